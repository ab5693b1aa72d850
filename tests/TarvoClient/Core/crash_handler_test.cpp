#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/CrashHandler.h"
#include "Sandbox.h"
#include "windows.h"

namespace {

// Under ThreadSanitizer the tests do not run: its runtime calls a program's signal handlers itself and
// ignores the default action a handler restores for its own signal, so a crashing child would end
// through the handler's _exit instead of by its signal.
class CrashReportTest : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer changes how a fault signal ends the process";
#endif
    SandboxTest::SetUp();
  }
};

// Forks a child that sets the dump folder and then runs the fault; returns the child's wait status.
template <class Fault>
int RunCrashingChild(const std::wstring& folder, Fault fault) {
  pid_t pid = fork();
  if (pid == 0) {
    CrashHandler::SetDumpFolder(folder.c_str());
    fault();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The fault of the first test: a store through a null pointer. The undefined-behaviour checks of a
// checking build would report it and end the child themselves; the test wants the fault itself.
__attribute__((no_sanitize("undefined"))) void StoreThroughNull() {
  volatile int* p = nullptr;
  *p = 1;
}

std::string OnlyReportIn(const std::string& folder, std::string& name) {
  std::string text;
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    ++count;
    name = e.path().filename().string();
    std::ifstream in(e.path());
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  return count == 1 ? text : std::string();
}

TEST_F(CrashReportTest, ACrashingChildLeavesItsReportUnderTheDumpName) {
  std::filesystem::create_directories(Posix("dumps"));
  const char* secret = "hunter2-secret-value";
  volatile const char* keep = secret;
  (void)keep;
  time_t before = time(nullptr);
  int status = RunCrashingChild(Win(L"dumps"), StoreThroughNull);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV) << "the fault still ends the process";
  std::string name;
  std::string report = OnlyReportIn(Posix("dumps"), name);
  ASSERT_FALSE(report.empty());
  // "<seconds since 1970>-55.dmp"
  long seconds = std::stol(name.substr(0, name.find('-')));
  EXPECT_GE(seconds, static_cast<long>(before));
  EXPECT_EQ(name.substr(name.find('-')), "-55.dmp");
  struct stat st {};
  ASSERT_EQ(stat(Posix("dumps/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the report is its owner's alone";
  EXPECT_NE(report.find("code: 0xC0000005"), std::string::npos) << report;
  EXPECT_NE(report.find("fault address: 0x0000000000000000"), std::string::npos);
  EXPECT_NE(report.find("version: 4.3.0.55"), std::string::npos);
  EXPECT_NE(report.find("backtrace:"), std::string::npos);
  EXPECT_EQ(report.find(secret), std::string::npos) << "no memory contents";
}

TEST_F(CrashReportTest, AbortAndTerminateReachTheReportToo) {
  std::filesystem::create_directories(Posix("abort"));
  int status = RunCrashingChild(Win(L"abort"), [] { std::terminate(); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  std::string name;
  EXPECT_NE(OnlyReportIn(Posix("abort"), name).find("code: 0xC0000409"), std::string::npos);
}

TEST_F(CrashReportTest, AMissingDumpFolderLeavesNoReportAndStillEndsTheProcess) {
  int status = RunCrashingChild(Win(L"no-such-folder"), [] { raise(SIGFPE); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGFPE);
  EXPECT_FALSE(std::filesystem::exists(Posix("no-such-folder")));
}

}  // namespace
