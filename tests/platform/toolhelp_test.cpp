// Toolhelp snapshots over /proc (a child's entry, its thread and its executable as the first module),
// WM_QUIT posted to another process's thread, and the windows the user's processes made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "tlhelp32.h"
#include "windows.h"

namespace {

class Toolhelp : public tarvo::test::SandboxTest {};

// The open files of a folder: a file this process holds open counts, under whatever name it has now; a
// link in the folder to an open file does not, and neither does a folder that is itself a link.
TEST_F(Toolhelp, OpenFilesOfAFolderAreFoundByTheirInodeAndNeverThroughALink) {
  std::filesystem::create_directories(Posix("Trash"));
  WriteFileBytes("Trash\\held.txt", "held");
  WriteFileBytes("Trash\\free.txt", "free");
  WriteFileBytes("outside.txt", "outside");
  // Opened before the rename below, so the name used here is stale by the time of the query;
  // free.txt is never opened and must not be listed.
  const int held = ::open(Posix("Trash/held.txt").c_str(), O_RDONLY | O_CLOEXEC);
  const int outside = ::open(Posix("outside.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_GE(outside, 0);
  // The link's target is open, so a lookup that followed links would wrongly list link.txt.
  std::filesystem::create_symlink(Posix("outside.txt"), Posix("Trash/link.txt"));
  std::filesystem::rename(Posix("Trash/held.txt"), Posix("Trash/renamed.txt"));
  std::filesystem::create_directory_symlink(Posix("Trash"), Posix("LinkedTrash"));

  std::vector<std::wstring> names;
  ASSERT_TRUE(platform::GetOpenFileNamesInFolder(L"C:\\Trash", names));
  EXPECT_EQ(names, std::vector<std::wstring>{L"renamed.txt"});
  EXPECT_FALSE(platform::GetOpenFileNamesInFolder(L"C:\\LinkedTrash", names));
  EXPECT_FALSE(platform::GetOpenFileNamesInFolder(L"C:\\Missing", names));
  ::close(held);
  ::close(outside);
  // A folder with no open files still succeeds with an empty list, unlike the refused folders
  // above.
  ASSERT_TRUE(platform::GetOpenFileNamesInFolder(L"C:\\Trash", names));
  EXPECT_TRUE(names.empty());
}

TEST_F(Toolhelp, ChildSeenWithItsThreadAndExecutableAndEndedByAQuitToItsThread) {
  // CreateProcessW may write to its command line, so this is an array and not a literal.
  wchar_t line[] = L"sleep 60";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child));
  CloseHandle(child.hThread);

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W process = {};
  EXPECT_FALSE(Process32FirstW(snapshot, &process)) << "dwSize not set";
  process.dwSize = sizeof process;
  bool found = false, self = false;
  for (BOOL more = Process32FirstW(snapshot, &process); more; more = Process32NextW(snapshot, &process)) {
    if (process.th32ProcessID == GetCurrentProcessId()) self = true;
    if (process.th32ProcessID != child.dwProcessId) continue;
    found = true;
    EXPECT_EQ(process.th32ParentProcessID, GetCurrentProcessId());
    EXPECT_EQ(process.cntThreads, 1u);
  }
  // Read before another call can overwrite it: the walk ended because the entries ran out.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(found && self);
  THREADENTRY32 thread = {};
  thread.dwSize = sizeof thread;
  DWORD childThread = 0;
  // A thread snapshot covers the whole system whatever process id it was given, so the owner has
  // to be matched here.
  for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread))
    if (thread.th32OwnerProcessID == child.dwProcessId) childThread = thread.th32ThreadID;
  // On Linux a process's main thread has the process's own id.
  EXPECT_EQ(childThread, child.dwProcessId) << "its main thread";
  CloseHandle(snapshot);

  HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, child.dwProcessId);
  ASSERT_NE(modules, INVALID_HANDLE_VALUE);
  MODULEENTRY32W module = {};
  module.dwSize = sizeof module;
  ASSERT_TRUE(Module32FirstW(modules, &module));
  std::wstring path = module.szExePath;
  EXPECT_EQ(path.substr(path.find_last_of(L'\\') + 1), L"sleep");
  EXPECT_EQ(path[1], L':');
  EXPECT_FALSE(Module32NextW(modules, &module));
  CloseHandle(modules);

  EXPECT_FALSE(PostThreadMessageW(childThread, 0x0401, 0, 0)) << "only a quit reaches another process";
  EXPECT_TRUE(PostThreadMessageW(childThread, WM_QUIT, 0, 0));
  // The 20 seconds are shorter than the child's 60, so a child that ignored the quit times out
  // here instead of ending by itself.
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
  EXPECT_EQ(code, STATUS_CONTROL_C_EXIT);
  CloseHandle(child.hProcess);
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, child.dwProcessId), INVALID_HANDLE_VALUE) << "gone";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Toolhelp, WindowsOfTheUsersProcessesAreListedWithTheirOwner) {
  HWND window = CreateWindowExW(0, L"c", L"Toolhelp test window", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The callback is a plain function pointer and its lambda cannot capture, so the state travels
  // through the LPARAM.
  struct Seen {
    HWND wanted;
    bool found;
  } seen = {window, false};
  EXPECT_TRUE(EnumWindows(
      [](HWND w, LPARAM p) {
        auto* s = reinterpret_cast<Seen*>(p);
        if (w == s->wanted) s->found = true;
        // Goes on even after a match, because a callback that stops the walk makes EnumWindows
        // return FALSE.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen)));
  EXPECT_TRUE(seen.found);
  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(window, &process), GetCurrentThreadId());
  EXPECT_EQ(process, GetCurrentProcessId());
  DestroyWindow(window);
  // The variable still holds this process's id, so the 0 below shows that the failed call
  // overwrites it.
  EXPECT_EQ(GetWindowThreadProcessId(window, &process), 0u);
  EXPECT_EQ(process, 0u);
}

}  // namespace
