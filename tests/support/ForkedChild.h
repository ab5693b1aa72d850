// A second process for tests of what processes share (named mutexes and their lock files): forked from
// the test, it runs every one-byte command it is sent through a handler and sends back the handler's
// one-byte answer; the command 'q' ends it.
//
//   ForkedChild child([](char command) { return command == 'w' ? Try() : '?'; });
//   ASSERT_TRUE(child.Started());
//   EXPECT_EQ(child.Send('w'), 'O');
//   child.Kill();   // ends it without any clean-up, as a crash would
//
// Fork it before the test opens the objects under test, so that the child shares none of the test's
// in-process objects (a named mutex's lock file opened before the fork would be one lock in both).
// The child ends with _exit, so nothing of the test program runs down in it.
#pragma once

#include <csignal>
#include <functional>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::test {

class ForkedChild {
 public:
  explicit ForkedChild(std::function<char(char)> handler) {
    // One socket pair rather than two pipes: sending to a child that is gone fails with an error
    // (MSG_NOSIGNAL) instead of ending the test program with SIGPIPE.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(ends[0]);
      char command;
      while (::recv(ends[1], &command, 1, 0) == 1 && command != 'q') {
        char answer = handler(command);
        if (::send(ends[1], &answer, 1, MSG_NOSIGNAL) != 1) break;
      }
      _exit(0);
    }
    close(ends[1]);
    if (m_pid < 0) {
      close(ends[0]);
      return;
    }
    m_socket = ends[0];
  }
  ~ForkedChild() {
    if (m_pid > 0) {
      char quit = 'q';
      if (::send(m_socket, &quit, 1, MSG_NOSIGNAL) != 1) kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_socket >= 0) close(m_socket);
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool Started() const { return m_pid > 0; }
  // The child's answer to the command, or '-' when it is gone.
  char Send(char command) {
    char answer;
    if (m_pid <= 0 || ::send(m_socket, &command, 1, MSG_NOSIGNAL) != 1 || ::recv(m_socket, &answer, 1, 0) != 1)
      return '-';
    return answer;
  }
  // Ends the child at once, without letting it release anything, and reaps it.
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_socket = -1;  // the test's end
};

}  // namespace tarvo::test
