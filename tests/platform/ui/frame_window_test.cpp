// The layer's frame window on Qt's offscreen screen: the thread's message wait that delivers the
// interface's events, the procedure asked for its size limits and told of moves, sizes and showing, and
// the screen metrics of the interface's thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "win_framewindow.h"
#include "win_message.h"
#include "win_sysinfo.h"
#include "win_thread.h"
#include "win_window.h"

namespace {

constexpr UINT kFrameNote = WM_APP + 2;
constexpr UINT kFrameWoken = WM_APP + 5;

struct FrameRecord {
  std::vector<std::pair<UINT, LPARAM>> seen;  // message and lParam (wParam for WM_TIMER, WM_SHOWWINDOW)
  POINT fixed{0, 0};                         // non-zero: the only size the window may have
  DWORD loopThread = 0;
};

INT_PTR CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* record = reinterpret_cast<FrameRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!record) return 0;
  switch (message) {
    case WM_GETMINMAXINFO:
      if (record->fixed.x) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = record->fixed;
        info->ptMaxTrackSize = record->fixed;
      }
      return 0;
    case WM_TIMER: {
      KillTimer(window, wParam);
      record->seen.emplace_back(message, static_cast<LPARAM>(wParam));
      // Another thread's message to the loop's own queue ends the wait.
      const DWORD loop = record->loopThread;
      std::thread([loop] { PostThreadMessageW(loop, kFrameWoken, 0, 0); }).join();
      return 0;
    }
    case WM_SHOWWINDOW:
      record->seen.emplace_back(message, static_cast<LPARAM>(wParam));
      return 0;
    case kFrameNote:
    case WM_MOVE:
    case WM_SIZE:
      record->seen.emplace_back(message, lParam);
      return 0;
    default:
      return 0;
  }
}

class FrameWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    window = platform::ui::CreateFrameWindow(L"Frame", FrameProc, reinterpret_cast<LONG_PTR>(&record));
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { platform::ui::DestroyFrameWindow(window); }
  FrameRecord record;
  HWND window = nullptr;
};

// GetMessageW on the interface's thread delivers the frame's posted messages and timers while it waits
// for the thread's own queue, and a message another thread queues ends its wait.
TEST_F(FrameWindowTest, TheThreadsMessageWaitDeliversTheInterfacesEvents) {
  MSG msg{};
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
  record.loopThread = GetCurrentThreadId();
  ASSERT_TRUE(PostMessageW(window, kFrameNote, 0, 41));
  ASSERT_NE(SetTimer(window, 7, 10, nullptr), 0u);
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, kFrameWoken);
  const std::vector<std::pair<UINT, LPARAM>> expected = {{kFrameNote, 41}, {WM_TIMER, 7}};
  EXPECT_EQ(record.seen, expected);
}

// Messages posted to the frame wait until the thread delivers them: PeekMessageW takes them out first,
// oldest first and within the range asked for, also once the window is gone (so that their payloads can
// be freed), and what it took is never delivered; another window's messages keep their turn.
TEST_F(FrameWindowTest, PostedMessagesThatWaitAreTakenOutAlsoAfterTheWindowWent) {
  FrameRecord other;
  HWND second = platform::ui::CreateFrameWindow(L"Other", FrameProc, reinterpret_cast<LONG_PTR>(&other));
  ASSERT_NE(second, nullptr);
  MSG msg{};
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
  record.loopThread = other.loopThread = GetCurrentThreadId();
  ASSERT_TRUE(PostMessageW(window, kFrameNote, 0, 1));
  ASSERT_TRUE(PostMessageW(second, kFrameNote, 0, 2));
  ASSERT_TRUE(PostMessageW(window, WM_APP + 9, 0, 3));
  ASSERT_TRUE(PostMessageW(window, kFrameNote, 0, 4));
  ASSERT_TRUE(PeekMessageW(&msg, window, WM_APP + 9, WM_APP + 9, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, window);
  EXPECT_EQ(msg.lParam, 3);
  ASSERT_TRUE(platform::ui::DestroyFrameWindow(window));
  EXPECT_FALSE(PostMessageW(window, kFrameNote, 0, 5)) << "a window that went takes no posts";
  std::vector<LPARAM> taken;
  while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) taken.push_back(msg.lParam);
  EXPECT_EQ(taken, (std::vector<LPARAM>{1, 4}));
  // The other window's message is still delivered, and only it.
  ASSERT_NE(SetTimer(second, 7, 10, nullptr), 0u);
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  const std::vector<std::pair<UINT, LPARAM>> expected = {{kFrameNote, 2}, {WM_TIMER, 7}};
  EXPECT_EQ(other.seen, expected);
  EXPECT_TRUE(record.seen.empty());
  platform::ui::DestroyFrameWindow(second);
}

// The size limits the procedure gives bind the program's moves and resizes; a move or resize is told
// once, a call that changes nothing tells nothing; showing and hiding are told before they happen.
TEST_F(FrameWindowTest, TheProcedureGivesItsLimitsAndIsToldOfMovesSizesAndShowing) {
  record.fixed = {300, 200};
  ASSERT_TRUE(SetWindowPos(window, nullptr, 10, 20, 500, 500, SWP_NOZORDER));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(window, &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_EQ(r.bottom - r.top, 200);
  ASSERT_TRUE(SetWindowPos(window, nullptr, 10, 20, 300, 200, SWP_NOZORDER));
  ASSERT_TRUE(MoveWindow(window, 30, 20, 100, 100, FALSE));
  ShowWindow(window, SW_SHOW);
  ShowWindow(window, SW_SHOW);
  ShowWindow(window, SW_HIDE);
  const std::vector<std::pair<UINT, LPARAM>> expected = {{WM_MOVE, MAKELPARAM(10, 20)},
                                                         {WM_SIZE, MAKELPARAM(300, 200)},
                                                         {WM_MOVE, MAKELPARAM(30, 20)},
                                                         {WM_SHOWWINDOW, TRUE},
                                                         {WM_SHOWWINDOW, FALSE}};
  EXPECT_EQ(record.seen, expected);
}

// The screen's metrics on the interface's thread: the primary screen (the desktop window's rectangle),
// the virtual screen holding it, a frame and a caption; other threads get 0, as without an interface.
TEST_F(FrameWindowTest, ScreenMetricsComeFromTheScreenOnTheInterfacesThreadOnly) {
  RECT desktop{};
  ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desktop));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), desktop.right - desktop.left);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), desktop.bottom - desktop.top);
  EXPECT_GE(GetSystemMetrics(SM_CXVIRTUALSCREEN), desktop.right - desktop.left);
  EXPECT_GE(GetSystemMetrics(SM_CYVIRTUALSCREEN), desktop.bottom - desktop.top);
  EXPECT_GT(GetSystemMetrics(SM_CYCAPTION), 0);
  EXPECT_GE(GetSystemMetrics(SM_CXFRAME), 0);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  int elsewhere = -1;
  std::thread([&elsewhere] { elsewhere = GetSystemMetrics(SM_CXVIRTUALSCREEN); }).join();
  EXPECT_EQ(elsewhere, 0);
}

}  // namespace
