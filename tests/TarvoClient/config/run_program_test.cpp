// RunProgram and StartCrashUploader: the started program (and the elevator of an elevated start) report
// their arguments through a FIFO, so the test waits on the data, not on a clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Core/StringUtil.h"
#include "Sandbox.h"
#include "config/TarvoClientSettings.h"
#include "platform_settings.h"
#include "windows.h"

namespace {

// Started as the crash uploader of the test below, this program only reports its command line through
// the FIFO it was given and ends before any test runs.
const bool g_ranAsCrashUploader = [] {
  const char* fifo = std::getenv("TARVO_TEST_CRASH_FIFO");
  if (!fifo) return false;
  std::wstring line = GetCommandLineW();
  std::string utf8 = _W2S(line);
  int fd = open(fifo, O_WRONLY | O_CLOEXEC);
  if (fd >= 0 && write(fd, utf8.data(), utf8.size()) == static_cast<ssize_t>(utf8.size())) _exit(0);
  _exit(1);
  return true;
}();

class RunProgramTest : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // The program writes its arguments, one per line, into tools\rec.fifo; the elevator writes its own
    // into tools\elevator.args and then runs them.
    WriteFileBytes("tools\\rec", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.fifo\"\n");
    WriteFileBytes("tools\\elevator",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\nexec \"$@\"\n");
    chmod(Posix("tools\\rec").c_str(), 0755);
    chmod(Posix("tools\\elevator").c_str(), 0755);
    setenv("TARVO_ELEVATOR", Posix("tools\\elevator").c_str(), 1);
    setenv("TARVO_ELEVATED", "0", 1);
    platform::ReloadSettings();
  }
  void TearDown() override {
    if (m_fifo >= 0) close(m_fifo);
    for (const char* name : {"TARVO_ELEVATOR", "TARVO_ELEVATED", "TARVO_OS", "TARVO_TEST_CRASH_FIFO",
                           "TARVO_DRIVE_B"})
      unsetenv(name);
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
  // Makes the FIFO and opens its reading end, so a writer's open does not block.
  void OpenFifo(const std::string& posix) {
    ASSERT_EQ(mkfifo(posix.c_str(), 0600), 0);
    m_fifo = open(posix.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(m_fifo, 0);
  }
  // What one writer puts into the FIFO up to its close, waited for with a generous bound.
  std::string ReadFifo() {
    std::string out;
    for (;;) {
      pollfd p{m_fifo, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) {
        ADD_FAILURE() << "the program did not report";
        break;
      }
      char buffer[4096];
      ssize_t n = read(m_fifo, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        break;
      }
    }
    return out;
  }

 private:
  int m_fifo = -1;
};

TEST_F(RunProgramTest, OpensUnlessElevatedOnAWindowsWithElevation) {
  struct Case {
    bool elevated;
    const char* os;  // TARVO_OS, null: the default 6.1
    bool throughElevator;
  };
  const Case cases[] = {{false, nullptr, false}, {true, nullptr, true}, {true, "5.1.2600;sp=3", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.elevated ? "elevated " : "") + (c.os ? c.os : "default OS"));
    if (c.os) setenv("TARVO_OS", c.os, 1);
    OpenFifo(Posix("tools\\rec.fifo"));
    EXPECT_TRUE(RunProgram(c.elevated, L"C:\\tools\\rec.exe", L"-installService \"a b\""));
    EXPECT_EQ(ReadFifo(), "-installService\na b\n");
    EXPECT_EQ(ReadFileBytes("tools\\elevator.args"),
              c.throughElevator ? Posix("tools\\rec") + "\n-installService\na b\n" : "<missing>");
    TearDown();
    SetUp();
  }
}

TEST_F(RunProgramTest, AFailedStartIsNotReported) {
  EXPECT_TRUE(RunProgram(false, L"C:\\tools\\missing.exe", L""));
  setenv("TARVO_ELEVATOR", Posix("tools\\no-elevator").c_str(), 1);
  EXPECT_TRUE(RunProgram(true, L"C:\\tools\\rec.exe", L""));
}

// The crash uploader is this very test program started with "-crash".
TEST_F(RunProgramTest, CrashUploaderIsThisExecutableWithCrash) {
  // The executable's folder becomes drive B:, so its module path is a Windows path that maps back.
  std::string self(4096, '\0');
  self.resize(static_cast<size_t>(readlink("/proc/self/exe", self.data(), self.size())));
  setenv("TARVO_DRIVE_B", self.substr(0, self.rfind('/')).c_str(), 1);
  platform::ReloadSettings();
  std::string fifo = Posix("crash.fifo");
  OpenFifo(fifo);
  setenv("TARVO_TEST_CRASH_FIFO", fifo.c_str(), 1);
  StartCrashUploader();
  std::string line = ReadFifo();
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(_S2W(line).c_str(), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::wstring> args(argv, argv + count);
  LocalFree(argv);
  ASSERT_EQ(args.size(), 2u) << line;
  EXPECT_EQ(args[1], L"-crash");
  EXPECT_EQ(args[0], _S2W(self));
}

}  // namespace
