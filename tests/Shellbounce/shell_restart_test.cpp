// The shell restart over dummy shells: copies of sleep named explorer.exe in the sandbox's Windows
// folder (one that ends when asked, one that ignores it) and one in another folder; the waits run on a
// fake clock. The program itself: its output without a shell, its exit code 0 whatever the arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CommandOutput.h"
#include "Sandbox.h"
#include "ShellRestart.h"
#include "WaitUntil.h"
#include "platform_settings.h"
#include "tlhelp32.h"

namespace tarvo::test {
namespace {

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

class ShellRestart : public SandboxTest {
 protected:
  void TearDown() override {
    for (HANDLE process : m_started) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 20000);
      CloseHandle(process);
    }
    SandboxTest::TearDown();
  }
  // A copy of sleep under C: by that name.
  void CopySleep(const std::string& relative) {
    WriteFileBytes(relative, CommandOutput("cat /bin/sleep"));
    chmod(Posix(relative).c_str(), 0755);
  }
  // Starts the command line and waits until the process runs the program (its first module; empty: no
  // wait).
  DWORD Start(const std::wstring& line, const std::wstring& program) {
    std::wstring text = line;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    EXPECT_TRUE(CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &info));
    if (!info.hProcess) return 0;
    CloseHandle(info.hThread);
    m_started.push_back(info.hProcess);
    if (program.empty()) return info.dwProcessId;
    WaitUntil(
        [&] {
          HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, info.dwProcessId);
          if (modules == INVALID_HANDLE_VALUE) return false;
          MODULEENTRY32W module = {};
          module.dwSize = sizeof module;
          bool runs = Module32FirstW(modules, &module) && program == module.szExePath;
          CloseHandle(modules);
          return runs;
        },
        std::chrono::seconds(20), "the dummy shell to run");
    return info.dwProcessId;
  }
  // The exit code once the process ended (259 while it runs).
  DWORD ExitCode(size_t index) {
    DWORD code = 0;
    GetExitCodeProcess(m_started[index], &code);
    return code;
  }
  std::vector<HANDLE> m_started;
};

TEST_F(ShellRestart, ObedientAndStubbornShellsStoppedWithinTheBoundsAndTheShellStarted) {
  CopySleep("Windows\\Explorer.EXE");
  CopySleep("Other\\explorer.exe");
  const DWORD obedient = Start(Win(L"Windows\\Explorer.EXE") + L" 60", Win(L"Windows\\Explorer.EXE"));
  // Ignored signals stay ignored across exec: this one does not hear the quit.
  const DWORD stubborn = Start(L"sh -c \"trap '' TERM; exec \\\"$0\\\" 60\" " + Widen(Posix("Windows/Explorer.EXE")),
                               Win(L"Windows\\Explorer.EXE"));
  const DWORD elsewhere = Start(Win(L"Other\\explorer.exe") + L" 60", Win(L"Other\\explorer.exe"));
  ASSERT_TRUE(obedient && stubborn && elsewhere);

  CShellRestart restart;
  // The fake clock, per process waited for (the wait in progress is the last one recorded).
  std::map<DWORD, DWORD> waited;
  restart.SetSleepForTests([&](DWORD ms) {
    waited[restart.Waits().back().processId] += ms;
    Sleep(1);  // the obedient shell's end takes a moment of real time
  });
  std::vector<std::wstring> launched;
  restart.SetLaunchForTests([&launched](const std::wstring& program) { launched.push_back(program); });
  restart.Run();

  // A path differing only in case is the shell's: both were visited in every pass, then waited for.
  std::vector<DWORD> visits;
  for (const auto& wait : restart.Waits()) visits.push_back(wait.processId);
  std::vector<DWORD> expected;
  for (int pass = 0; pass < 21; ++pass) expected.insert(expected.end(), {obedient, stubborn});
  EXPECT_EQ(visits, expected);
  EXPECT_EQ(restart.Waits().back().limitMs, 10000u);
  EXPECT_EQ(waited[stubborn], 20u * 500u + 10000u) << "then it was terminated";
  EXPECT_LT(waited[obedient], 2000u) << "once it ended its waits cost nothing";
  ASSERT_EQ(WaitForSingleObject(m_started[0], 20000), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(m_started[1], 20000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(0), STATUS_CONTROL_C_EXIT) << "ended when asked";
  EXPECT_EQ(ExitCode(1), 0u) << "terminated with exit code 0";
  EXPECT_EQ(ExitCode(2), static_cast<DWORD>(STILL_ACTIVE)) << "the copy in another folder is untouched";
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  EXPECT_EQ(launched, std::vector<std::wstring>{std::wstring(windows) + L"\\explorer.exe"});
}

TEST_F(ShellRestart, WaitsPollAtOnceAndEvery100Milliseconds) {
  CopySleep("Windows\\explorer.exe");
  const DWORD running = Start(Win(L"Windows\\explorer.exe") + L" 60", Win(L"Windows\\explorer.exe"));
  CShellRestart restart;
  int sleeps = 0;
  restart.SetSleepForTests([&sleeps](DWORD ms) {
    EXPECT_EQ(ms, 100u);
    ++sleeps;
  });
  EXPECT_FALSE(restart.WaitForProcessEnd(running, 500));
  EXPECT_EQ(restart.Polls(), 6);
  EXPECT_EQ(sleeps, 5);
  EXPECT_FALSE(restart.WaitForProcessEnd(running, 550));
  EXPECT_EQ(sleeps, 10) << "the remainder is dropped";
  TerminateProcess(m_started[0], 1);
  WaitForSingleObject(m_started[0], 20000);
  EXPECT_TRUE(restart.WaitForProcessEnd(running, 10000));
  EXPECT_LE(restart.Polls(), 13) << "an ended process costs one poll at most";
  EXPECT_TRUE(restart.WaitForProcessEnd(0x7FFFFFF0u, 10000)) << "one that cannot be opened counts as ended";
  EXPECT_EQ(sleeps, 10);
}

// Root sees every process; the restart still touches only its own user's shells.
TEST_F(ShellRestart, AnotherUsersShellIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  // A folder another user may run a program from.
  const std::string folder = "/tmp/shellbounce-test-" + std::to_string(getpid());
  mkdir(folder.c_str(), 0755);
  const std::string program = folder + "/explorer.exe";
  CommandOutput("cp /bin/sleep '" + program + "' && chmod 755 '" + program + "'");
  // Its Windows form through drive Z: ("/").
  setenv("TARVO_DRIVE_Z", "/", 1);
  platform::ReloadSettings();
  std::wstring backslashed = L"Z:" + Widen(program);
  for (auto& ch : backslashed)
    if (ch == L'/') ch = L'\\';
  const DWORD foreign = Start(L"setpriv --reuid=65534 --regid=65534 --clear-groups " + Widen(program) + L" 60", L"");
  const DWORD own = Start(backslashed + L" 60", backslashed);
  ASSERT_TRUE(foreign && own);
  WaitUntil(
      [&] {
        char target[4096];
        ssize_t n = readlink(("/proc/" + std::to_string(foreign) + "/exe").c_str(), target, sizeof target - 1);
        return n > 0 && std::string(target, static_cast<size_t>(n)) == program;
      },
      std::chrono::seconds(20), "the other user's shell to run");

  CShellRestart restart;
  restart.SetReferencePathForTests(backslashed);
  restart.SetSleepForTests([](DWORD) { Sleep(1); });
  restart.SetLaunchForTests([](const std::wstring&) {});
  restart.Run();
  for (const auto& wait : restart.Waits()) EXPECT_EQ(wait.processId, own);
  ASSERT_EQ(WaitForSingleObject(m_started[1], 20000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(0), static_cast<DWORD>(STILL_ACTIVE)) << "the other user's shell runs on";
  TerminateProcess(m_started[0], 1);
  WaitForSingleObject(m_started[0], 20000);
  CommandOutput("rm -rf '" + folder + "'");
  unsetenv("TARVO_DRIVE_Z");
  platform::ReloadSettings();
}

TEST_F(ShellRestart, AFailedLaunchIsReportedAndStillCountsAsAttempted) {
  WriteFileBytes("Windows\\notes.txt", "no shell here");
  CShellRestart restart;
  restart.SetReferencePathForTests(Win(L"Windows\\missing.exe"));
  std::vector<std::string> failures;
  restart.SetFailureOutputForTests([&failures](const std::string& line) { failures.push_back(line); });
  EXPECT_TRUE(restart.StartShell());
  EXPECT_EQ(failures, std::vector<std::string>{"Shellbounce: the new shell did not start (error 2)\n"});
}

TEST_F(ShellRestart, ProgramWithoutAShellPrintsNotFoundLaunchesNothingAndEndsWithZero) {
  // The sandbox's Windows folder holds no explorer.exe; a launch would print its line.
  const std::string output = CommandOutput(std::string("'") + SHELLBOUNCE_PROGRAM + "' some ignored words; echo \"[$?]\"");
  EXPECT_EQ(output, "\nStopping Explorer...\nExplorer process not found\n[0]\n");
}

}  // namespace
}  // namespace tarvo::test
