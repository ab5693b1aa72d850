// Registered messages, global atoms and posts between two real processes of one user over the bus.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "ForkedChild.h"
#include "Sandbox.h"
#include "windows.h"

namespace {

using tarvo::test::ForkedChild;
using tarvo::test::SandboxTest;

class WindowMessages : public SandboxTest {};

constexpr wchar_t kChildTitle[] = L"Child Agent Window";

// A second process: 'w' makes its window, 'x' destroys it, 'r' registers the message name in other
// letter case and answers 'O' when it gets the same number, 'a' reads the atom, 'd' deletes it, 'm'
// answers 'O' when the next message of its queue is the one expected ('N' when none waits).
struct Expected {
  UINT number = 0;
  ATOM atom = 0;
  std::wstring atomText;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

ForkedChild MessageChild(const Expected& expected) {
  return ForkedChild([expected, window = HWND(nullptr)](char command) mutable {
    switch (command) {
      case 'w':
        window = CreateWindowExW(0, L"Agent", kChildTitle, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        return window ? 'O' : 'X';
      case 'x': return DestroyWindow(window) ? 'O' : 'X';
      case 'r': return RegisterWindowMessageW(L"tarvo_uri_COMMAND") == expected.number ? 'O' : 'X';
      case 'a': {
        wchar_t text[300] = {0};
        UINT length = GlobalGetAtomNameW(expected.atom, text, 300);
        return length == expected.atomText.size() && text == expected.atomText ? 'O' : 'X';
      }
      case 'd': return GlobalDeleteAtom(expected.atom) == 0 ? 'O' : 'X';
      case 'm': {
        MSG msg{};
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return 'N';
        return msg.hwnd == window && msg.message == expected.number && msg.wParam == expected.wParam &&
                       msg.lParam == expected.lParam
                   ? 'O'
                   : 'X';
      }
    }
    return '?';
  });
}

TEST_F(WindowMessages, TwoProcessesShareNumbersAndAtomsOfUpTo255Characters) {
  Expected expected;
  expected.number = RegisterWindowMessageW(L"Tarvo_URI_COMMAND");
  ASSERT_GE(expected.number, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(L"TARVO_URI_COMMAND"), expected.number);
  EXPECT_NE(RegisterWindowMessageW(L"Tarvo_ADD_COMMAND"), expected.number);

  expected.atomText = L"C:\\" + std::wstring(252, L'p');
  ASSERT_EQ(expected.atomText.size(), 255u);
  expected.atom = GlobalAddAtomW(expected.atomText.c_str());
  ASSERT_NE(expected.atom, 0);
  SetLastError(0);
  EXPECT_EQ(GlobalAddAtomW((expected.atomText + L"q").c_str()), 0) << "256 characters do not fit";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GlobalAddAtomW(L""), 0);

  ForkedChild child = MessageChild(expected);
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.Send('r'), 'O');
  EXPECT_EQ(child.Send('a'), 'O');
  // Counted: added twice here, so one delete in the other process leaves it; the second takes it.
  EXPECT_EQ(GlobalAddAtomW(expected.atomText.c_str()), expected.atom) << "the same text, the same atom";
  EXPECT_EQ(child.Send('d'), 'O');
  EXPECT_EQ(child.Send('a'), 'O');
  EXPECT_EQ(child.Send('d'), 'O');
  wchar_t text[300];
  EXPECT_EQ(GlobalGetAtomNameW(expected.atom, text, 300), 0u);
  EXPECT_EQ(child.Send('d'), 'X') << "a deleted atom cannot be deleted again";
}

TEST_F(WindowMessages, PostsReachAWindowOfAnotherProcessByItsTitleAndBroadcastReachesAll) {
  Expected expected;
  expected.number = RegisterWindowMessageW(L"Tarvo_URI_COMMAND");
  expected.wParam = 7;
  expected.lParam = -9;
  ForkedChild child = MessageChild(expected);
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(FindWindowW(nullptr, kChildTitle), nullptr);
  ASSERT_EQ(child.Send('w'), 'O');
  HWND found = FindWindowW(nullptr, kChildTitle);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(FindWindowW(nullptr, L"child agent window"), nullptr) << "the title is compared exactly";

  EXPECT_EQ(child.Send('m'), 'N');
  ASSERT_TRUE(PostMessageW(found, expected.number, 7, -9));
  EXPECT_EQ(child.Send('m'), 'O');

  // A broadcast reaches this process's window and the other's.
  HWND mine = CreateWindowExW(0, L"Agent", L"Own Window", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(FindWindowW(nullptr, L"Own Window"), mine);
  ASSERT_TRUE(PostMessageW(HWND_BROADCAST, expected.number, 7, -9));
  EXPECT_EQ(child.Send('m'), 'O');
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, mine);
  EXPECT_EQ(msg.message, expected.number);
  EXPECT_EQ(msg.lParam, -9);

  // A window that went, or whose process died, is not found and takes no posts.
  EXPECT_EQ(child.Send('x'), 'O');
  EXPECT_EQ(FindWindowW(nullptr, kChildTitle), nullptr);
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(found, expected.number, 1, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  ASSERT_EQ(child.Send('w'), 'O');
  found = FindWindowW(nullptr, kChildTitle);
  ASSERT_NE(found, nullptr);
  child.Kill();
  EXPECT_EQ(FindWindowW(nullptr, kChildTitle), nullptr);
  EXPECT_FALSE(PostMessageW(found, expected.number, 1, 2));
  EXPECT_TRUE(DestroyWindow(mine));
  EXPECT_FALSE(DestroyWindow(mine));
}

TEST_F(WindowMessages, AProcessOfAnotherUserCannotPost) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  HWND mine = CreateWindowExW(0, L"Agent", L"Own Window", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  const std::string socket = Box().Root() + "/run/user-0/wm-" + std::to_string(getpid()) + ".sock";
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ForkedChild other([mine](char command) {
    if (command != 'p') return '?';
    if (setuid(65534) != 0) return 'S';
    return PostMessageW(mine, 0x8123, 1, 2) ? 'O' : 'X';
  });
  ASSERT_TRUE(other.Started());
  EXPECT_EQ(other.Send('p'), 'X');
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(mine);
}

// A user-<uid> folder that someone else made first in a runtime folder anyone can write (the non-root
// default is /tmp/tarvo-runtime), with a link where the bus file goes: the layer refuses it rather than
// open or change a file through it; in a runtime folder of its own it sets the folder aside and makes
// its own.
TEST_F(WindowMessages, ASquattedBusFolderIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  namespace fs = std::filesystem;
  const std::string runtime = Box().Root() + "/run";
  const std::string folder = runtime + "/user-0";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string victim = Box().Root() + "/victim";
  std::ofstream(victim) << "keep";
  chmod(victim.c_str(), 0644);
  fs::create_symlink(victim, folder + "/bus.db");
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  chmod(folder.c_str(), 0777);
  chmod(runtime.c_str(), 01777);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegisterWindowMessageW(L"TarvoSquat"), 0u);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the folder " + folder + " is not owned by uid 0"), std::string::npos) << said;
  struct stat st {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "the link's target keeps its mode";
  EXPECT_EQ(st.st_size, 4);

  chmod(runtime.c_str(), 0755);
  testing::internal::CaptureStderr();
  EXPECT_NE(RegisterWindowMessageW(L"TarvoSquat"), 0u);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(lstat((folder + "/bus.db").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(WindowMessages, ThreadQueuesEndWithQuitAndFilterByNumber) {
  SetLastError(0);
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_FALSE(PostThreadMessageW(other, 0x8001, 0, 0)) << "a thread without a queue";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

  DWORD worker = 0;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<UINT> seen;
  std::thread loop([&] {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    worker = GetCurrentThreadId();
    SetEvent(ready);
    while (GetMessageW(&msg, nullptr, 0, 0)) seen.push_back(msg.message);
    seen.push_back(static_cast<UINT>(msg.wParam));
  });
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(PostThreadMessageW(worker, 0x8001, 0, 0));
  EXPECT_TRUE(PostThreadMessageW(worker, 0x8002, 0, 0));
  EXPECT_TRUE(PostThreadMessageW(worker, WM_QUIT, 5, 0));
  loop.join();
  EXPECT_EQ(seen, (std::vector<UINT>{0x8001, 0x8002, 5}));
  CloseHandle(ready);

  // A filter leaves other numbers waiting, in order; WM_QUIT passes every filter.
  MSG msg{};
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), 0x8001, 1, 0));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), 0x9000, 2, 0));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0x9000, 0x9000, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  PostQuitMessage(3);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, 0x8001u);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0x9000, 0x9000, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  // A loop that drains one window's messages (a window torn down at the exit) leaves the thread's quit
  // message for the thread's own loop, which then ends.
  PostQuitMessage(4);
  HWND someWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  EXPECT_FALSE(PeekMessageW(&msg, someWindow, 0, 0, PM_REMOVE));
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 4u);
}

}  // namespace
