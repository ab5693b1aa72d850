// The layer's windowing over Qt, seen through a dialog procedure as a Windows program sees it: a
// template's controls at their dialog-unit places, messages posted in order and dropped for a window
// that is gone, timers that fire and stop, a nested modal loop that keeps delivering, and dialog units
// at two densities.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "afxwin.h"
#include "win_error.h"
#include "win_window.h"

namespace {

constexpr UINT kStep = WM_APP + 1;
constexpr UINT kRecord = WM_APP + 2;

// A dialog run by a procedure whose behaviour the test gives.
struct DialogRun {
  std::function<void(HWND)> init;                          // on WM_INITDIALOG
  std::function<bool(HWND, UINT, WPARAM, LPARAM)> handle;  // others; true when handled
  std::vector<std::pair<UINT, WPARAM>> seen;
};

INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
  auto* run = reinterpret_cast<DialogRun*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  if (!run) return 0;
  if (message == WM_INITDIALOG) {
    SetTimer(dialog, 999, 20000, nullptr);  // guard: a test that fails to end its dialog ends it here
    if (run->init) run->init(dialog);
    return TRUE;
  }
  if (message == WM_TIMER && wParam == 999) {
    EndDialog(dialog, -2);
    return TRUE;
  }
  if (message == kRecord || message == WM_TIMER) run->seen.emplace_back(message, wParam);
  return run->handle && run->handle(dialog, message, wParam, lParam);
}

// An extended template: 200 x 100 units, "MS Shell Dlg" 8, an OK button at (10, 20) 50 x 14.
std::vector<WORD> Template() {
  std::vector<WORD> t = {1, 0xFFFF, 0, 0, 0, 0, 0x0048, 0x8000, 1, 0, 0, 200, 100, 0, 0, L'T', 0, 8, 400, 0x0100};
  for (wchar_t c : std::wstring(L"MS Shell Dlg")) t.push_back(static_cast<WORD>(c));
  t.push_back(0);
  if (t.size() % 2) t.push_back(0);
  std::vector<WORD> item = {0, 0, 0, 0, 0x0001, 0x5000, 10, 20, 50, 14, IDOK, 0, 0xFFFF, 0x0080, L'O', L'K', 0, 0};
  t.insert(t.end(), item.begin(), item.end());
  return t;
}

INT_PTR RunDialog(DialogRun& run, HWND parent = nullptr) {
  static const std::vector<WORD> units = Template();
  return DialogBoxIndirectParamW(nullptr, units.data(), parent, Proc, reinterpret_cast<LPARAM>(&run));
}

class LayerWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  void TearDown() override { platform::ui::test::SetLogPixels(0); }
};

TEST_F(LayerWindowsTest, TheTemplatesControlsSitAtTheirDialogUnitPlaces) {
  DialogRun run;
  RECT expected{}, button{}, client{};
  std::wstring caption;
  run.init = [&](HWND dialog) {
    expected = {10, 20, 60, 34};
    MapDialogRect(dialog, &expected);
    HWND ok = GetDlgItem(dialog, IDOK);
    GetWindowRect(ok, &button);
    POINT topLeft{button.left, button.top}, bottomRight{button.right, button.bottom};
    ScreenToClient(dialog, &topLeft);
    ScreenToClient(dialog, &bottomRight);
    button = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    GetClientRect(dialog, &client);
    wchar_t text[16] = {0};
    GetWindowTextW(ok, text, 16);
    caption = text;
    EndDialog(dialog, 7);
  };
  EXPECT_EQ(RunDialog(run), 7);
  EXPECT_EQ(button.left, expected.left);
  EXPECT_EQ(button.top, expected.top);
  EXPECT_EQ(button.right, expected.right);
  EXPECT_EQ(button.bottom, expected.bottom);
  EXPECT_GT(client.right, 300);  // 200 units of a sans face at 96 dpi
  EXPECT_EQ(caption, L"OK");
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, nullptr, nullptr, Proc, 0), -1);
}

TEST_F(LayerWindowsTest, DialogUnitsGrowWithTheDensity) {
  LONG width[2] = {0, 0};
  int i = 0;
  for (int dpi : {96, 120}) {
    platform::ui::test::SetLogPixels(dpi);
    DialogRun run;
    run.init = [&](HWND dialog) {
      RECT r = {0, 0, 400, 8};
      MapDialogRect(dialog, &r);
      width[i] = r.right;
      EXPECT_GE(r.bottom, dpi == 96 ? 12 : 15);
      EndDialog(dialog, IDOK);
    };
    RunDialog(run);
    ++i;
  }
  EXPECT_GT(width[1], width[0]);
}

TEST_F(LayerWindowsTest, PostsArriveInOrderFromAnyThreadAndAButtonClickIsACommand) {
  DialogRun run;
  run.init = [](HWND dialog) {
    for (WPARAM n = 1; n <= 3; ++n) PostMessageW(dialog, kRecord, n, 0);
    std::thread([dialog] {
      for (WPARAM n = 4; n <= 6; ++n) PostMessageW(dialog, kRecord, n, 0);
      PostMessageW(dialog, kStep, 0, 0);
    }).join();
  };
  run.handle = [](HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == kStep) platform::ui::test::Click(GetDlgItem(dialog, IDOK));
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) EndDialog(dialog, IDOK);
    return message == kStep || message == WM_COMMAND;
  };
  EXPECT_EQ(RunDialog(run), IDOK);
  std::vector<std::pair<UINT, WPARAM>> expected;
  for (WPARAM n = 1; n <= 6; ++n) expected.emplace_back(kRecord, n);
  EXPECT_EQ(run.seen, expected);
}

TEST_F(LayerWindowsTest, AMessageForADestroyedWindowIsDroppedAndAPostToItFails) {
  HWND gone = nullptr;
  DialogRun first;
  first.init = [&](HWND dialog) {
    gone = dialog;
    PostMessageW(dialog, kRecord, 1, 0);
    EndDialog(dialog, IDOK);  // ends before the post is delivered
  };
  RunDialog(first);
  EXPECT_FALSE(IsWindow(gone));
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(gone, kRecord, 2, 0));
  EXPECT_EQ(GetLastError(), 1400u);
  // A later dialog's loop delivers what is still queued: nothing reaches the first.
  DialogRun second;
  second.init = [](HWND dialog) { PostMessageW(dialog, kStep, 0, 0); };
  second.handle = [](HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == kStep) EndDialog(dialog, IDOK);
    return message == kStep;
  };
  RunDialog(second);
  EXPECT_TRUE(first.seen.empty());
}

TEST_F(LayerWindowsTest, ATimerFiresUntilKilledAndANestedModalLoopKeepsDelivering) {
  DialogRun outer;
  int fired = 0, firedWhileInnerOpen = 0;
  bool innerOpen = false;
  outer.init = [](HWND dialog) { SetTimer(dialog, 5, 10, nullptr); };
  outer.handle = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == kStep) {
      EndDialog(dialog, IDOK);
      return true;
    }
    if (message != WM_TIMER || wParam != 5) return false;
    ++fired;
    if (innerOpen) ++firedWhileInnerOpen;
    if (fired == 2) {
      // The outer dialog's timer goes on firing while an inner dialog runs on top of it; the inner one
      // ends once the outer timer has stopped.
      DialogRun inner;
      inner.init = [](HWND innerDialog) { SetTimer(innerDialog, 6, 5, nullptr); };
      inner.handle = [&](HWND innerDialog, UINT m, WPARAM, LPARAM) {
        if (m == WM_TIMER && fired >= 4) EndDialog(innerDialog, IDOK);
        return m == WM_TIMER;
      };
      innerOpen = true;
      RunDialog(inner, dialog);
      innerOpen = false;
      PostMessageW(dialog, kStep, 0, 0);
    }
    if (fired == 4) KillTimer(dialog, 5);
    return true;
  };
  EXPECT_EQ(RunDialog(outer), IDOK);
  EXPECT_EQ(fired, 4);
  EXPECT_EQ(firedWhileInnerOpen, 2);
}

TEST_F(LayerWindowsTest, TheWaitCursorShowsOverTheProgramUntilTheCursorBeforeIsBack) {
  DialogRun run;
  HCURSOR during = nullptr, nested = nullptr;
  bool after = true;
  run.init = [&](HWND dialog) {
    {
      CWaitCursor wait;
      during = platform::ui::test::ShownCursor();
      {
        CWaitCursor again;  // nested: still waiting when the inner one ends
      }
      nested = platform::ui::test::ShownCursor();
    }
    after = platform::ui::test::ShownCursor() != nullptr || GetCursor() == LoadCursorW(nullptr, IDC_WAIT);
    EndDialog(dialog, IDOK);
  };
  EXPECT_EQ(RunDialog(run), IDOK);
  EXPECT_EQ(during, LoadCursorW(nullptr, IDC_WAIT));
  EXPECT_EQ(nested, LoadCursorW(nullptr, IDC_WAIT));
  EXPECT_FALSE(after);
}

}  // namespace
