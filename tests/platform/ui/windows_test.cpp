// The layer's windowing over Qt, seen through a dialog procedure as a Windows program sees it: a
// template's controls at their dialog-unit places, messages posted in order and dropped for a window
// that is gone, timers that fire and stop, a nested modal loop that keeps delivering, modal loops that a
// quit message ends, and dialog units at two densities.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "afxwin.h"
#include "win_commctrl.h"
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
  EXPECT_EQ(client.right, 300);  // 200 units of the dialog face at 96 dpi: 1.5 pixels each, as on Windows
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

// A quit message ends the modal loops it finds, innermost first, as if each dialog had been closed
// without an answer, whether another thread posts it or a handler inside the dialog does. It stays
// queued for the thread's own loop, and a dialog opened after it does not wait for the user.
TEST_F(LayerWindowsTest, AQuitEndsTheModalLoopsAndStaysForTheThreadsOwnLoop) {
  const DWORD uiThread = GetCurrentThreadId();
  std::thread poster;
  const struct {
    const char* name;
    std::function<void(HWND)> quit;
  } cases[] = {
      {"posted by another thread",
       [&](HWND) {
         poster = std::thread([uiThread] {
           std::this_thread::sleep_for(std::chrono::milliseconds(50));  // once the dialog's loop runs
           PostThreadMessageW(uiThread, WM_QUIT, 7, 0);
         });
       }},
      {"posted by a handler of the dialog", [](HWND dialog) { PostMessageW(dialog, kStep, 0, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    INT_PTR inner = -1, afterwards = -1;
    bool initialisedAfterwards = false;
    DialogRun outer;
    outer.init = [](HWND dialog) { SetTimer(dialog, 5, 10, nullptr); };
    outer.handle = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) {
      if (message != WM_TIMER || wParam != 5) return false;
      KillTimer(dialog, 5);
      DialogRun nested;
      nested.init = c.quit;
      nested.handle = [](HWND, UINT m, WPARAM, LPARAM) {
        if (m != kStep) return false;
        PostQuitMessage(7);
        return true;
      };
      inner = RunDialog(nested, dialog);
      DialogRun later;
      later.init = [&](HWND) { initialisedAfterwards = true; };
      afterwards = RunDialog(later, dialog);
      return true;
    };
    EXPECT_EQ(RunDialog(outer), 0);  // not -2: the guard timer did not have to end it
    if (poster.joinable()) poster.join();
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(afterwards, 0);
    EXPECT_TRUE(initialisedAfterwards);
    MSG quit{};
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(quit.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "one quit, not one per loop";
  }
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

// An extended template of the style and size in dialog units with its items (id, class name, style, x,
// y, cx, cy), "MS Shell Dlg" 8.
struct Item {
  WORD id;
  std::wstring className;
  DWORD style;
  short x, y, cx, cy;
};
std::vector<WORD> TemplateOf(DWORD style, short cx, short cy, const std::vector<Item>& items) {
  std::vector<WORD> t = {1, 0xFFFF, 0, 0, 0, 0, static_cast<WORD>(style | DS_SETFONT), static_cast<WORD>(style >> 16),
                         static_cast<WORD>(items.size()), 0, 0, static_cast<WORD>(cx), static_cast<WORD>(cy), 0, 0, 0,
                         8, 400, 0x0100};
  for (wchar_t c : std::wstring(L"MS Shell Dlg")) t.push_back(static_cast<WORD>(c));
  t.push_back(0);
  for (const Item& item : items) {
    while (t.size() % 2) t.push_back(0);
    const DWORD itemStyle = item.style | WS_CHILD;
    std::vector<WORD> head = {0, 0, 0, 0, static_cast<WORD>(itemStyle), static_cast<WORD>(itemStyle >> 16),
                              static_cast<WORD>(item.x), static_cast<WORD>(item.y), static_cast<WORD>(item.cx),
                              static_cast<WORD>(item.cy), item.id, 0};
    t.insert(t.end(), head.begin(), head.end());
    for (wchar_t c : item.className) t.push_back(static_cast<WORD>(c));
    t.insert(t.end(), {0, 0, 0});  // class end, empty title, no extra data
  }
  return t;
}

// Records what a modeless dialog's procedure is handed, by window.
struct ModelessRecord {
  std::vector<std::pair<HWND, UINT>> seen;  // WM_INITDIALOG, WM_DESTROY, kRecord
};

INT_PTR CALLBACK ModelessProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
  auto* record = reinterpret_cast<ModelessRecord*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  if (!record) return 0;
  if (message == WM_INITDIALOG || message == WM_DESTROY || message == kRecord) record->seen.emplace_back(dialog, message);
  return message == WM_INITDIALOG ? TRUE : 0;
}

// Delivers what is posted until the condition holds; false after 10 s.
bool PumpUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) platform::ui::ProcessEvents(20);
  return done();
}

TEST_F(LayerWindowsTest, AModelessDialogLivesUntilDestroyedWithThePagesEmbeddedInIt) {
  ModelessRecord record;
  const std::vector<WORD> outer = TemplateOf(0x80000000 | 0x00C00000, 200, 120,
                                             {{IDCANCEL, L"Button", WS_VISIBLE, 140, 100, 50, 14}});
  const std::vector<WORD> inner = TemplateOf(WS_CHILD, 190, 70, {{11, L"msctls_progress32", WS_VISIBLE, 5, 5, 100, 8}});
  HWND window = CreateDialogIndirectParamW(nullptr, outer.data(), nullptr, ModelessProc, reinterpret_cast<LPARAM>(&record));
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));  // no WS_VISIBLE: hidden until shown
  HWND page = CreateDialogIndirectParamW(nullptr, inner.data(), window, ModelessProc, reinterpret_cast<LPARAM>(&record));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(GetParent(page), window);
  // A child page needs a parent.
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, inner.data(), nullptr, ModelessProc, 0), nullptr);

  // Posted messages arrive while the loop runs; EndDialog (Cancel) only hides the window. A page without
  // WS_VISIBLE stays hidden when its parent shows.
  ShowWindow(window, SW_SHOW);
  EXPECT_FALSE(IsWindowVisible(page));
  ShowWindow(page, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(page));
  PostMessageW(page, kRecord, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return record.seen.size() == 3; }));
  EndDialog(window, IDCANCEL);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(IsWindowVisible(window));

  // The progress bar keeps its position inside its range.
  HWND bar = GetDlgItem(page, 11);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
  SendMessageW(bar, PBM_SETPOS, 30, 0);
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 150, 0), 30);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 100);
  SendMessageW(bar, PBM_SETRANGE32, 0, 400);
  SendMessageW(bar, PBM_SETPOS, 150, 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 150);

  // The dialog goes with its page, the page told first; a message posted to it is dropped.
  PostMessageW(page, kRecord, 0, 0);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(page));
  ASSERT_EQ(record.seen.size(), 5u);
  EXPECT_EQ(record.seen[3], std::make_pair(page, WM_DESTROY));
  EXPECT_EQ(record.seen[4], std::make_pair(window, WM_DESTROY));
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(GetLastError(), 1400u);
  for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  EXPECT_EQ(record.seen.size(), 5u);
}

// A multi-line edit holds lines: "\r\n" ends one (a lone "\n" shows nothing, as on Windows) and the
// program reads back the very text it set, whole even beyond the limit of what the user may type. A
// single-line edit is one line.
// A window's handle is the address of its object, which a window made later may be given again: a
// message posted to a window that went before it was delivered reaches no window made since, whatever
// handle that window got (a dialog closed with its own message waiting, and the next dialog opened, would
// otherwise run it).
TEST_F(LayerWindowsTest, AMessageForAWindowThatWentNeverReachesTheWindowGivenItsHandle) {
  const std::vector<WORD> bare = TemplateOf(0x80000000, 100, 50, {});
  ModelessRecord record;
  auto make = [&] {
    return CreateDialogIndirectParamW(nullptr, bare.data(), nullptr, ModelessProc, reinterpret_cast<LPARAM>(&record));
  };
  HWND gone = make();
  ASSERT_NE(gone, nullptr);
  ASSERT_TRUE(PostMessageW(gone, kRecord, 1, 0));
  ASSERT_TRUE(DestroyWindow(gone));
  // New windows until one is given the handle again; each is kept, so that its own memory is not the
  // next one's.
  std::vector<HWND> made;
  HWND heir = nullptr;
  for (int i = 0; i < 200 && !heir; ++i) {
    made.push_back(make());
    ASSERT_NE(made.back(), nullptr);
    if (made.back() == gone) heir = gone;
  }
  auto records = [&] {
    return std::count(record.seen.begin(), record.seen.end(), std::make_pair(heir, kRecord));
  };
  if (heir) {
    ASSERT_TRUE(PostMessageW(heir, kRecord, 2, 0));
    ASSERT_TRUE(PumpUntil([&] { return records() >= 1; }));
    for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
    EXPECT_EQ(records(), 1) << "the window that has the handle now gets its own message alone";
  }
  for (HWND window : made) DestroyWindow(window);
  for (int i = 0; i < 3; ++i) platform::ui::ProcessEvents(0);
  if (!heir) GTEST_SKIP() << "no window was given a handle again (an allocator that holds freed memory back)";
}

TEST_F(LayerWindowsTest, AMultiLineEditHoldsLinesAndGivesBackTheProgramsText) {
  ModelessRecord record;
  const std::vector<WORD> units =
      TemplateOf(0x80000000 | 0x00C00000, 200, 120,
                 {{12, L"Edit", WS_VISIBLE | ES_MULTILINE | ES_AUTOHSCROLL | WS_VSCROLL, 5, 5, 190, 60},
                  {13, L"Edit", WS_VISIBLE, 5, 70, 190, 12}});
  HWND window = CreateDialogIndirectParamW(nullptr, units.data(), nullptr, ModelessProc, reinterpret_cast<LPARAM>(&record));
  ASSERT_NE(window, nullptr);
  HWND lines = GetDlgItem(window, 12);
  HWND single = GetDlgItem(window, 13);
  const std::wstring text = L"<a>\r\n<b>x</b>\r\n\n</a>";
  SetWindowTextW(lines, text.c_str());
  EXPECT_EQ(SendMessageW(lines, EM_GETLINECOUNT, 0, 0), 3);
  wchar_t back[64] = {0};
  GetWindowTextW(lines, back, 64);
  EXPECT_EQ(std::wstring(back), text);
  EXPECT_EQ(GetWindowTextLengthW(lines), static_cast<int>(text.size()));
  EXPECT_EQ(platform::ui::test::ShownText(lines), text);

  SendMessageW(lines, EM_LIMITTEXT, 8, 0);
  SetWindowTextW(lines, L"0123456789\r\nmore");
  EXPECT_EQ(SendMessageW(lines, EM_GETLINECOUNT, 0, 0), 2) << "the program's text is whole";

  SetWindowTextW(single, L"one\r\ntwo");
  EXPECT_EQ(SendMessageW(single, EM_GETLINECOUNT, 0, 0), 1);
  DestroyWindow(window);
}

}  // namespace
