// The layer's windows on a real X display (Xvfb with a window manager and a tray): a modeless dialog
// framed and placed by the window manager inside the screen, and the screen picture of what it shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XDisplay.h"
#include "win_framewindow.h"
#include "win_message.h"
#include "win_sysinfo.h"
#include "win_window.h"

namespace {

// An extended template of 160 x 70 units, "MS Shell Dlg" 8, with a caption, one static and one button.
std::vector<WORD> CaptionedTemplate() {
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_SETFONT;
  std::vector<WORD> t = {1, 0xFFFF, 0, 0, 0, 0, static_cast<WORD>(style), static_cast<WORD>(style >> 16), 2, 0, 0, 160, 70, 0, 0};
  for (wchar_t c : std::wstring(L"Screen check")) t.push_back(static_cast<WORD>(c));
  t.push_back(0);
  t.insert(t.end(), {8, 400, 0x0100});
  for (wchar_t c : std::wstring(L"MS Shell Dlg")) t.push_back(static_cast<WORD>(c));
  t.push_back(0);
  // DLGITEMTEMPLATEEX: help id, extended style, style, place, id (a DWORD), class ordinal, title, no data.
  auto item = [&t](DWORD itemStyle, short x, short y, short cx, short cy, WORD id, WORD cls, const std::wstring& text) {
    if (t.size() % 2) t.push_back(0);
    t.insert(t.end(), {0, 0, 0, 0, static_cast<WORD>(itemStyle), static_cast<WORD>(itemStyle >> 16),
                       static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(cx), static_cast<WORD>(cy), id, 0,
                       0xFFFF, cls});
    for (wchar_t c : text) t.push_back(static_cast<WORD>(c));
    t.push_back(0);
    t.push_back(0);
  };
  item(WS_CHILD | WS_VISIBLE, 7, 7, 146, 10, 1001, 0x0082, L"The dialog's own words.");
  item(WS_CHILD | WS_VISIBLE | WS_TABSTOP, 55, 48, 50, 14, 1, 0x0080, L"OK");
  return t;
}

INT_PTR CALLBACK PlainProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

}  // namespace

TEST(LayerWindowsOnScreen, ADialogIsFramedInsideTheScreenAndItsPictureShowsIt) {
  tarvo::test::XDisplay display;
  if (!display.Available()) GTEST_SKIP() << display.Reason();
  const std::vector<WORD> form = CaptionedTemplate();
  HWND dialog = CreateDialogIndirectParamW(nullptr, form.data(), nullptr, PlainProc, 0);
  ASSERT_NE(dialog, nullptr);
  for (int i = 0; i < 20; ++i) platform::ui::ProcessEvents(20);

  RECT frame{};
  ASSERT_TRUE(GetWindowRect(dialog, &frame));
  EXPECT_GE(frame.left, 0);
  EXPECT_GE(frame.top, 0);
  EXPECT_LE(frame.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_LE(frame.bottom, GetSystemMetrics(SM_CYSCREEN));

  const std::string screen = tarvo::test::ScreenshotPath("LayerWindowsOnScreen");
  const std::string window = tarvo::test::ScreenshotPath("LayerWindowsOnScreen-dialog");
  EXPECT_TRUE(platform::ui::test::SaveScreenPicture(std::wstring(screen.begin(), screen.end()).c_str()));
  EXPECT_TRUE(platform::ui::test::SaveScreenPicture(std::wstring(window.begin(), window.end()).c_str(), dialog));
  DestroyWindow(dialog);
}
