// Shell execution: verbs through a recording launcher, executables started directly, "runas" through a
// recording elevator or directly when elevated, and the failure results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Sandbox.h"
#include "platform_settings.h"
#include "windows.h"

namespace {

// The tests replace the host's launcher, elevator and print command with small scripts that record
// their arguments, then call the shell functions and read the records. SetUp writes the scripts
// and points the settings at them; TearDown takes the settings back before the sandbox goes.
// RunAndWait covers calls that yield a process, while results without one are checked on
// ShellExecuteW directly. A record that reads "<missing>" shows that its script did not run, so a
// test that makes a second call removes the old records first where their absence matters.
class Shell : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // Each script writes its arguments, one per line, to <script>.args; the elevator then runs them.
    WriteScript("tools\\launcher", "");
    // exec replaces the elevator's process with the program, so the exit code the caller sees is
    // the program's own.
    WriteScript("tools\\elevator", "exec \"$@\"\n");
    // The code 4 differs from the launcher's 0, so it also tells which of the two ran.
    WriteScript("tools\\prog", "exit 4\n");
    WriteFileBytes("docs\\a.txt", "text");
    setenv("TARVO_LAUNCHER", Posix("tools\\launcher").c_str(), 1);
    setenv("TARVO_ELEVATOR", Posix("tools\\elevator").c_str(), 1);
    setenv("TARVO_ELEVATED", "0", 1);
    // No script is written at this path here; the print test adds its own.
    setenv("TARVO_LP", Posix("tools\\lp").c_str(), 1);
    platform::ReloadSettings();
  }
  void TearDown() override {
    // The variables go before the reload, or the settings would keep pointing at scripts of a
    // sandbox that is about to end.
    for (const char* name : {"TARVO_LAUNCHER", "TARVO_ELEVATOR", "TARVO_ELEVATED", "TARVO_LP"}) unsetenv(name);
    platform::ReloadSettings();
    SandboxTest::TearDown();
  }
  void WriteScript(const std::string& relative, const std::string& tail) {
    // The record is named after "$0" and is truncated at each run, so it holds the latest call
    // only. One line per argument shows where the arguments were split.
    WriteFileBytes(relative, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n" + tail);
    // The scripts are started as programs, which needs the execute bit.
    chmod(Posix(relative).c_str(), 0755);
  }
  // Runs the verb with a process handle, waits for the process and returns its exit code.
  DWORD RunAndWait(const wchar_t* verb, const std::wstring& file, const wchar_t* parameters = nullptr) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // SEE_MASK_NOCLOSEPROCESS makes the call hand over the process handle; the caller then owns it
    // and has to close it.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
      ADD_FAILURE() << "ShellExecuteExW failed with " << GetLastError();
      // No script here exits with this value, so the caller's comparison fails as well.
      return 0xDEAD;
    }
    // By the Windows convention values above 32 mean success and smaller ones are error codes.
    EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
    EXPECT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return code;
  }
};

TEST_F(Shell, VerbsOnDocumentsFoldersAndAddressesGoToTheLauncher) {
  struct Case {
    const wchar_t* verb;
    std::wstring file;
    std::string launched;
  };
  // The expected paths show what is resolved on the way: "C:\DOCS\A.TXT" finds the file in its
  // real case, and "C:\docs\" loses its closing backslash. Addresses must arrive unchanged, quotes
  // and "&" included.
  const Case cases[] = {
      {L"open", L"C:\\docs\\a.txt", Posix("docs\\a.txt")},
      {nullptr, L"C:\\DOCS\\A.TXT", Posix("docs\\a.txt")},
      {L"edit", L"C:\\docs\\a.txt", Posix("docs\\a.txt")},
      {L"explore", L"C:\\docs", Posix("docs")},
      {L"open", L"C:\\docs\\", Posix("docs")},
      {L"open", L"https://example.com/p?a=1&b=\"2\"", "https://example.com/p?a=1&b=\"2\""},
      {L"open", L"mailto:someone@example.com", "mailto:someone@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file.begin(), c.file.end()));
    EXPECT_EQ(RunAndWait(c.verb, c.file), 0u);
    EXPECT_EQ(ReadFileBytes("tools\\launcher.args"), c.launched + "\n");
  }
}

TEST_F(Shell, ExplorerSelectsItemsAndExploresFolders) {
  // The name holds a space and a comma, because the text after "/select," must be taken as one
  // path and not be split at either.
  WriteFileBytes("docs\\b c,d.txt", "text");
  EXPECT_EQ(RunAndWait(L"open", L"explorer.exe", L"/select,\"C:\\docs\\b c,d.txt\""), 0u);
  EXPECT_EQ(ReadFileBytes("tools\\launcher.args"), "--select\n" + Posix("docs\\b c,d.txt") + "\n");
  EXPECT_EQ(RunAndWait(nullptr, L"C:\\Windows\\explorer.exe", L"C:\\docs"), 0u);
  EXPECT_EQ(ReadFileBytes("tools\\launcher.args"), Posix("docs") + "\n");
  // Selecting an item that does not exist is reported as file not found instead of being handed to
  // the launcher.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"explorer.exe", L"/select,\"C:\\docs\\x\"",
                                                    L".", SW_SHOWNORMAL)),
            SE_ERR_FNF);
  // Restarting Explorer has no counterpart: success, nothing started.
  std::remove(Posix("tools\\launcher.args").c_str());
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"C:\\Windows\\explorer.exe", nullptr, nullptr,
                                                    SW_SHOWNORMAL)),
            32);
  EXPECT_EQ(ReadFileBytes("tools\\launcher.args"), "<missing>");
}

TEST_F(Shell, ExecutablesRunDirectlyWithTheirParameters) {
  // The script is called "prog" without an extension, so "prog.exe" has to find it. The parameters
  // split by the Windows rules: "a b" loses its quotes and stays one argument, and c\"d keeps a
  // literal quote.
  EXPECT_EQ(RunAndWait(L"open", L"C:\\tools\\prog.exe", L"-crash \"a b\" c\\\"d"), 4u);
  EXPECT_EQ(ReadFileBytes("tools\\prog.args"), "-crash\na b\nc\"d\n");
  EXPECT_EQ(ReadFileBytes("tools\\launcher.args"), "<missing>");
}

TEST_F(Shell, RunasGoesThroughTheElevatorUnlessElevated) {
  EXPECT_EQ(RunAndWait(L"runas", L"C:\\tools\\prog.exe", L"-serviceStart \"x y\""), 4u) << "the program's code";
  // The elevator receives the host path of the program first and its arguments after it, already
  // split, so it can run them as they stand.
  EXPECT_EQ(ReadFileBytes("tools\\elevator.args"), Posix("tools\\prog") + "\n-serviceStart\nx y\n");
  EXPECT_EQ(ReadFileBytes("tools\\prog.args"), "-serviceStart\nx y\n");

  // Both records are left from the first run and would otherwise pass for results of the second.
  std::remove(Posix("tools\\elevator.args").c_str());
  std::remove(Posix("tools\\prog.args").c_str());
  // Set without a reload: the rest of the test holds only if the new value is seen at the next
  // call.
  setenv("TARVO_ELEVATED", "1", 1);
  EXPECT_EQ(RunAndWait(L"runas", L"C:\\tools\\prog", L"-installHelper"), 4u);
  EXPECT_EQ(ReadFileBytes("tools\\elevator.args"), "<missing>");
  EXPECT_EQ(ReadFileBytes("tools\\prog.args"), "-installHelper\n");
}

TEST_F(Shell, RunasWithoutAnElevatorIsCancelled) {
  setenv("TARVO_ELEVATOR", Posix("tools\\no-such-elevator").c_str(), 1);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"runas";
  info.lpFile = L"C:\\tools\\prog.exe";
  info.nShow = SW_SHOWNORMAL;
  // A missing elevator looks to the caller like a user who declined the prompt: ERROR_CANCELLED,
  // access denied in hInstApp and no process handle to close.
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), SE_ERR_ACCESSDENIED);
  EXPECT_EQ(info.hProcess, nullptr);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"runas", L"C:\\tools\\prog.exe", nullptr, nullptr,
                                                    SW_SHOW)),
            SE_ERR_ACCESSDENIED);
  // The program must not be started without elevation as a fallback.
  EXPECT_EQ(ReadFileBytes("tools\\prog.args"), "<missing>");
}

TEST_F(Shell, ResultsOfShellExecute) {
  struct Case {
    const wchar_t* verb;
    const wchar_t* file;
    INT_PTR result;  // 33: any success
  };
  // A missing file and a missing folder give different codes. The unknown verb is tried on a file
  // that exists, so that the verb is what fails. "true" has no folder and is to be found as a
  // command of the host.
  const Case cases[] = {
      {L"open", L"C:\\docs\\missing.txt", SE_ERR_FNF},
      {L"open", L"C:\\nofolder\\a.txt", SE_ERR_PNF},
      {L"edit", L"C:\\docs\\missing.txt", SE_ERR_FNF},
      {L"frobnicate", L"C:\\docs\\a.txt", SE_ERR_NOASSOC},
      {L"open", L"", SE_ERR_FNF},
      {L"open", L"true", 33},
      {L"print", L"C:\\docs\\missing.txt", SE_ERR_FNF},
      {L"print", L"C:\\docs", SE_ERR_ACCESSDENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file, c.file + wcslen(c.file)));
    INT_PTR result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, c.verb, c.file, L"", nullptr, SW_SHOW));
    // A successful call may return different values above 32, so just the range is checked.
    if (c.result > 32) {
      EXPECT_GT(result, 32);
    } else {
      EXPECT_EQ(result, c.result);
    }
  }
  // Without a launcher a document has no program to open it.
  setenv("TARVO_LAUNCHER", Posix("tools\\no-such-launcher").c_str(), 1);
  // The same document opens in the launcher test above, so only the missing launcher can make the
  // difference.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"C:\\docs\\a.txt", nullptr, nullptr, 5)),
            SE_ERR_NOASSOC);
}

// "print" hands the file to the spooler's command and returns once the command has queued it: the
// command's exit code decides, and without a command there is no print handler.
TEST_F(Shell, PrintQueuesTheFileThroughTheSpoolerCommandAndWaitsForIt) {
  // Space, semicolon and "$(x)" would each be acted on if the name passed through a shell command
  // line.
  WriteFileBytes("docs\\my report; $(x).pdf", "%PDF");
  // The stand-in keeps a copy of what it was given, as the spooler does, before it ends.
  WriteScript("tools\\lp", "cp \"$1\" \"$0.copy\"\n");
  INT_PTR result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"print", L"C:\\docs\\my report; $(x).pdf", L"", L".", SW_MINIMIZE));
  EXPECT_GT(result, 32);
  // No shell saw the name: it arrived as one argument, and the copy exists when the call returns.
  EXPECT_EQ(ReadFileBytes("tools\\lp.args"), Posix("docs\\my report; $(x).pdf") + "\n");
  // The script copies before it ends, so a call that returned without waiting could find no copy
  // yet.
  EXPECT_EQ(ReadFileBytes("tools\\lp.copy"), "%PDF");

  WriteScript("tools\\lp", "exit 1\n");
  EXPECT_LE(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"print", L"C:\\docs\\a.txt", L"", L".", SW_MINIMIZE)),
            32);
  setenv("TARVO_LP", Posix("tools\\no-such-lp").c_str(), 1);
  // Cleared so that the code read below is sure to come from this call.
  SetLastError(0);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"print", L"C:\\docs\\a.txt", L"", L".", SW_MINIMIZE)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(GetLastError(), 1155u);
}

}  // namespace

namespace {

using ShellTrash = tarvo::test::SandboxTest;

// The list is zero-separated and ends with an empty item. Callers put a zero after each path and
// c_str adds the last one. The string must outlive the call, which it does as the caller's
// argument. The default flags include FOF_ALLOWUNDO, which selects the trash; without it the
// deletion is final.
int Trash(const std::wstring& list, WORD flags = FOF_SILENT | FOF_RENAMEONCOLLISION | FOF_NOCONFIRMATION | FOF_ALLOWUNDO) {
  SHFILEOPSTRUCTW request{};
  request.wFunc = FO_DELETE;
  request.pFrom = list.c_str();
  request.fFlags = flags;
  return SHFileOperationW(&request);
}

TEST_F(ShellTrash, ALinkGoesToTheTrashAsItselfAndItsTargetStays) {
  WriteFileBytes("docs\\target.txt", "kept");
  ASSERT_EQ(symlink(Posix("docs\\target.txt").c_str(), Posix("docs\\link").c_str()), 0);
  // The list holds two items, each ended by a zero, and the list by a second one.
  EXPECT_EQ(Trash(std::wstring(L"C:\\docs\\link") + L'\0' + L"C:\\docs\\missing" + L'\0'), 2);
  struct stat st {};
  EXPECT_EQ(lstat(Posix("home\\.local\\share\\Trash\\files\\link").c_str(), &st), 0);
  // Moving what the link points to would leave a regular file here instead.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileBytes("docs\\target.txt"), "kept");
  // An item that was not moved must not leave a record in the trash.
  EXPECT_EQ(ReadFileBytes("home\\.local\\share\\Trash\\info\\missing.trashinfo"), "<missing>");
}

TEST_F(ShellTrash, RequestsItDoesNotCarryOutAreRefused) {
  WriteFileBytes("docs\\a.txt", "a");
  SHFILEOPSTRUCTW copy{};
  copy.wFunc = 2;  // FO_COPY
  const std::wstring list = std::wstring(L"C:\\docs\\a.txt") + L'\0';
  copy.pFrom = list.c_str();
  EXPECT_EQ(SHFileOperationW(&copy), 0x7C);
  // One zero plus the one from c_str is a list without items, refused with the same code as an
  // operation that is not carried out.
  EXPECT_EQ(Trash(std::wstring(1, L'\0')), 0x7C);
  EXPECT_EQ(ReadFileBytes("docs\\a.txt"), "a");
}

TEST_F(ShellTrash, WithoutUndoAFolderIsDeletedForGoodAndALinkInItAsItself) {
  constexpr WORD kForGood = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
  WriteFileBytes("kept\\target.txt", "kept");
  WriteFileBytes("docs\\sub\\deep\\b.txt", "b");
  WriteFileBytes("docs\\a.txt", "a");
  // The link leads out of the deleted folder; descending through it would delete "kept" as well.
  ASSERT_EQ(symlink(Posix("kept").c_str(), Posix("docs\\sub\\link").c_str()), 0);
  EXPECT_EQ(Trash(std::wstring(L"C:\\docs") + L'\0', kForGood), 0);
  struct stat st {};
  EXPECT_NE(lstat(Posix("docs").c_str(), &st), 0);
  EXPECT_EQ(ReadFileBytes("kept\\target.txt"), "kept");
  EXPECT_NE(lstat(Posix("home\\.local\\share\\Trash\\files\\docs").c_str(), &st), 0) << "not in the trash";
  // The folder is gone by now, so the same request reports a missing item.
  EXPECT_EQ(Trash(std::wstring(L"C:\\docs") + L'\0', kForGood), 2);
  // The root of a drive is refused as a whole; the read after it shows that nothing below was
  // touched.
  EXPECT_EQ(Trash(std::wstring(L"C:\\") + L'\0', kForGood), 0x74);
  EXPECT_EQ(ReadFileBytes("kept\\target.txt"), "kept");
}

}  // namespace
