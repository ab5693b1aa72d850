// The console: raw key reads with the end of input reading as Alt+F4, control events from signals on a
// thread of their own, and the console's device names in the C run time.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "Sandbox.h"
#include "windows.h"

namespace {

// Replaces standard input by a pipe holding the bytes (then its end) for the object's life.
class InputFromBytes {
 public:
  explicit InputFromBytes(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    m_saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
  }
  ~InputFromBytes() {
    dup2(m_saved, 0);
    close(m_saved);
  }

 private:
  int m_saved = -1;
};

TEST(Console, KeysAreRawBytesAndTheEndOfInputReadsAsAltF4) {
  EXPECT_TRUE(AllocConsole());
  InputFromBytes input("x\n");
  EXPECT_NE(_kbhit(), 0);
  EXPECT_EQ(_getch(), 'x');
  EXPECT_EQ(_getch(), 10);
  EXPECT_NE(_kbhit(), 0) << "the end of input counts as a key, so press-a-key loops end";
  EXPECT_EQ(_getch(), 0);
  EXPECT_NE(_kbhit(), 0);
  EXPECT_EQ(_getch(), 107);
  EXPECT_EQ(_getch(), 0) << "and again on each further pair of calls";
  EXPECT_EQ(_getch(), 107);
  EXPECT_TRUE(FreeConsole());
}

std::atomic<int> g_events{0};
std::atomic<DWORD> g_lastType{0xFFFF};
std::atomic<DWORD> g_handlerThread{0};
HANDLE g_handled = nullptr;

BOOL WINAPI RecordingHandler(DWORD type) {
  g_lastType = type;
  g_handlerThread = GetCurrentThreadId();
  ++g_events;
  SetEvent(g_handled);
  return TRUE;
}

BOOL WINAPI DecliningHandler(DWORD) { return FALSE; }

TEST(Console, SignalsRunTheHandlersOnANewThread) {
  g_handled = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(SetConsoleCtrlHandler(RecordingHandler, TRUE));
  // Added last, asked first: it declines, so the recording handler gets the event.
  ASSERT_TRUE(SetConsoleCtrlHandler(DecliningHandler, TRUE));
  const struct {
    int sig;
    DWORD type;
  } cases[] = {{SIGINT, CTRL_C_EVENT},
               {SIGQUIT, CTRL_BREAK_EVENT},
               {SIGHUP, CTRL_CLOSE_EVENT},
               {SIGTERM, CTRL_SHUTDOWN_EVENT}};
  for (const auto& c : cases) {
    g_lastType = 0xFFFF;
    kill(getpid(), c.sig);
    ASSERT_EQ(WaitForSingleObject(g_handled, 20000), WAIT_OBJECT_0) << c.sig;
    EXPECT_EQ(g_lastType.load(), c.type);
    EXPECT_NE(g_handlerThread.load(), GetCurrentThreadId());
  }

  // A null handler makes Ctrl+C ignored; the handlers still get the other events.
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
  int before = g_events;
  // kill delivers to this unblocking thread before it returns, so SIGINT is seen before SIGHUP.
  kill(getpid(), SIGINT);
  kill(getpid(), SIGHUP);
  ASSERT_EQ(WaitForSingleObject(g_handled, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(g_lastType.load(), CTRL_CLOSE_EVENT);
  EXPECT_EQ(g_events - before, 1);
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));

  EXPECT_TRUE(SetConsoleCtrlHandler(DecliningHandler, FALSE));
  EXPECT_TRUE(SetConsoleCtrlHandler(RecordingHandler, FALSE));
  EXPECT_FALSE(SetConsoleCtrlHandler(RecordingHandler, FALSE)) << "not registered any more";
  CloseHandle(g_handled);
}

// Runs in C:\ and goes back to the folder it started in, which outlives the sandbox.
class ConsoleDevices : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    ASSERT_NE(getcwd(m_saved, sizeof m_saved), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
  }
  void TearDown() override {
    EXPECT_EQ(chdir(m_saved), 0);
    SandboxTest::TearDown();
  }

 private:
  char m_saved[4096] = {0};
};

TEST_F(ConsoleDevices, OpenTheTerminalOrTheStandardStreamsNeverAFile) {
  FILE* out = _wfopen(L"CONOUT$", L"w");
  ASSERT_NE(out, nullptr);
  EXPECT_GE(fputs("", out), 0);
  EXPECT_EQ(fclose(out), 0);
  FILE* in = _wfopen(L"conin$", L"r");
  ASSERT_NE(in, nullptr);
  fclose(in);
  EXPECT_EQ(ReadFileBytes("CONOUT$"), "<missing>");
  EXPECT_EQ(ReadFileBytes("conin$"), "<missing>");
}

}  // namespace
