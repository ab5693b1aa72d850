#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "dbghelp.h"
#include "windows.h"

namespace {

LONG WINAPI FilterThatNeverReturns(EXCEPTION_POINTERS*) {
  for (;;) pause();
}

// A report that cannot finish (its filter waits for a lock the fault left held, say) ends the process
// once the time limit has passed, instead of leaving it hung.
TEST(CrashFilter, AFilterThatNeverReturnsEndsTheProcessByTheAlarm) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer changes how a fault signal ends the process";
#endif
  pid_t pid = fork();
  if (pid == 0) {
    platform::test::SetCrashReportTimeLimit(1);
    SetUnhandledExceptionFilter(FilterThatNeverReturns);
    raise(SIGSEGV);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGALRM);
}

}  // namespace
