// The shadow-copy service program run as its own process for a test: started from UMBRAHOST_PROGRAM,
// ready once it says it serves its pipe, and ended with a "Shutdown" request (its exit status checked).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "win_pipe.h"
#include "windows.h"

namespace tarvo::test {

class UmbrahostProcess {
 public:
  // Starts the program; Serving says whether it came up.
  UmbrahostProcess() {
    int out[2];
    if (pipe(out) != 0) return;
    m_child = fork();
    if (m_child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(UMBRAHOST_PROGRAM, UMBRAHOST_PROGRAM, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    if (m_child < 0) {
      close(out[0]);
      return;
    }
    // The program says so once it serves its pipe.
    FILE* output = fdopen(out[0], "r");
    char line[256] = {0};
    m_serving = fgets(line, sizeof line, output) != nullptr && std::string(line) == "Umbrahost: serving\n";
    fclose(output);
  }
  ~UmbrahostProcess() {
    if (m_child <= 0) return;
    Request("t|Shutdown");
    int status = -1;
    waitpid(m_child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  UmbrahostProcess(const UmbrahostProcess&) = delete;
  UmbrahostProcess& operator=(const UmbrahostProcess&) = delete;

  bool Serving() const { return m_serving; }

  // One request to the service's pipe; its reply, or "<failed>".
  static std::string Request(const std::string& text) {
    char reply[65536];
    DWORD got = 0;
    if (!CallNamedPipeW(L"\\\\.\\pipe\\Tarvo$Umbrahost", const_cast<char*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1), reply, sizeof reply, &got, 5000))
      return "<failed>";
    return std::string(reply, got > 0 && reply[got - 1] == '\0' ? got - 1 : got);
  }

 private:
  pid_t m_child = -1;
  bool m_serving = false;
};

}  // namespace tarvo::test
