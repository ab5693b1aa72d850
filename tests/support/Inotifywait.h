// inotifywait -m -r as a reference watcher for tests and benchmarks: started on a folder, ready once it
// says its watches are established, its event lines ("<EVENTS> <path>") read one by one, ended with
// the object. Header-only: the benchmarks use it too.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace tarvo::test {

class InotifywaitProcess {
 public:
  // events: inotifywait's -e list ("create,delete").
  InotifywaitProcess(const std::string& folder, const std::string& events) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {"inotifywait", "-m", "-r", "-e", events.c_str(), "--format", "%e %w%f", folder.c_str(), nullptr};
    if (posix_spawnp(&m_pid, "inotifywait", &actions, nullptr, const_cast<char**>(argv), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    m_out = fdopen(fds[0], "r");
    std::string line;
    while (m_pid > 0 && ReadLine(line))
      if (line.find("Watches established") != std::string::npos) return;
    Stop();
  }
  // Ends the process and closes its output: no thread may still read it.
  ~InotifywaitProcess() {
    Stop();
    if (m_out) std::fclose(m_out);
  }
  InotifywaitProcess(const InotifywaitProcess&) = delete;
  InotifywaitProcess& operator=(const InotifywaitProcess&) = delete;

  bool Ready() const { return m_pid > 0; }

  // The next line without its line feed; false once the output ended.
  bool ReadLine(std::string& line) {
    char text[4096];
    if (!m_out || !std::fgets(text, sizeof text, m_out)) return false;
    line = text;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }

  // Ends the process; a reader of its lines then meets the end of the output.
  void Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  FILE* m_out = nullptr;
};

}  // namespace tarvo::test
