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

// An object whose constructor calls its own pure function through a base pointer.
struct PureBase {
  PureBase();
  virtual ~PureBase() = default;
  virtual int Value() = 0;
};
struct PureDerived : PureBase {
  int Value() override { return 1; }
};
__attribute__((noinline)) int CallValue(PureBase* object) { return object->Value(); }
PureBase::PureBase() { CallValue(this); }

int g_pureCallPipe = -1;
void PureCallHandler() {
  char seen = 'P';
  ssize_t ignored = write(g_pureCallPipe, &seen, 1);
  (void)ignored;
}

// A pure virtual call reaches the installed handler, then the process aborts.
TEST(PureCall, ReachesTheHandlerThenAborts) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    g_pureCallPipe = ends[1];
    _set_purecall_handler(PureCallHandler);
    PureDerived object;
    _exit(0);
  }
  close(ends[1]);
  char seen = 0;
  EXPECT_EQ(read(ends[0], &seen, 1), 1);
  EXPECT_EQ(seen, 'P');
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

}  // namespace
