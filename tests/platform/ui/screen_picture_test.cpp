// The layer's windows on a real X display (Xvfb with a window manager and a tray): a modeless dialog
// framed and placed by the window manager inside the screen, and the screen picture of what it shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XDisplay.h"
#include "win_framewindow.h"
#include "win_message.h"
#include "win_popup.h"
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

namespace {

// The middle of a rectangle.
POINT Middle(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Opens the captioned dialog for the owner (none: the screen) and waits until the screen shows it.
HWND OpenDialog(HWND owner) {
  static const std::vector<WORD> form = CaptionedTemplate();
  HWND dialog = CreateDialogIndirectParamW(nullptr, form.data(), owner, PlainProc, 0);
  for (int i = 0; i < 20; ++i) platform::ui::ProcessEvents(20);
  return dialog;
}

}  // namespace

// A dialog the program does not place opens in the middle of its owner while the owner is shown, else in
// the middle of the screen's work area; never at the screen's corner.
TEST(LayerWindowsOnScreen, ADialogOpensCentredOnItsShownOwnerElseOnTheWorkArea) {
  tarvo::test::XDisplay display;
  if (!display.Available()) GTEST_SKIP() << display.Reason();
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  HWND owner = OpenDialog(nullptr);
  ASSERT_NE(owner, nullptr);
  RECT frame{};
  ASSERT_TRUE(GetWindowRect(owner, &frame));
  // The window manager's caption moves the middle by its height at most.
  EXPECT_NEAR(Middle(frame).x, Middle(work).x, 30);
  EXPECT_NEAR(Middle(frame).y, Middle(work).y, 30);

  SetWindowPos(owner, nullptr, 40, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  for (int i = 0; i < 20; ++i) platform::ui::ProcessEvents(20);
  ASSERT_TRUE(GetWindowRect(owner, &frame));
  HWND onOwner = OpenDialog(owner);
  RECT shown{};
  ASSERT_TRUE(GetWindowRect(onOwner, &shown));
  EXPECT_NEAR(Middle(shown).x, Middle(frame).x, 30) << "owner at " << frame.left << "," << frame.top;
  EXPECT_NEAR(Middle(shown).y, Middle(frame).y, 30);
  DestroyWindow(onOwner);

  ShowWindow(owner, SW_HIDE);
  HWND hiddenOwner = OpenDialog(owner);
  ASSERT_TRUE(GetWindowRect(hiddenOwner, &shown));
  EXPECT_NEAR(Middle(shown).x, Middle(work).x, 30);
  EXPECT_NEAR(Middle(shown).y, Middle(work).y, 30);
  DestroyWindow(hiddenOwner);
  DestroyWindow(owner);
}
