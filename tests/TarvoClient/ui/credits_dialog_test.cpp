// The credits dialog: its lines scroll up on the dialog's timer and start again from below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "UiTestSupport.h"
#include "ui/CreditsDialog.h"

namespace tarvo::test {
namespace {

using CreditsDialogTest = UiTest;

int Lightness(COLORREF c) { return (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000; }

// How far the lines' pixels stand from the ground in lightness (0 to 255), the credits painted as they
// stand now over the control's client area.
int LinesContrast(CStarWarsCtrl& credits, HWND control, COLORREF ground) {
  RECT box{};
  GetClientRect(control, &box);
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP picture = CreateCompatibleBitmap(nullptr, box.right, box.bottom);
  HGDIOBJ before = SelectObject(memory, picture);
  credits.Paint(control, memory, box);
  int contrast = 0;
  for (int y = 0; y < box.bottom; ++y)
    for (int x = 0; x < box.right; ++x) {
      const COLORREF c = GetPixel(memory, x, y);
      if (c != 0xFFFFFFFF) contrast = std::max(contrast, std::abs(Lightness(c) - Lightness(ground)));
    }
  SelectObject(memory, before);
  DeleteDC(memory);
  DeleteObject(picture);
  return contrast;
}

// The credits with the dialog's ground of a brand: the lines stand out from it, light or dark.
class GroundedCredits : public Scripted<CCreditsDialog> {
 public:
  COLORREF ground = RGB(255, 255, 255);
  COLORREF GetBackgroundColor() override { return ground; }
};

TEST_F(CreditsDialogTest, TheLinesStandOutFromALightOrADarkGround) {
  for (COLORREF ground : {RGB(255, 255, 255), RGB(0, 0, 160), RGB(40, 40, 40), RGB(250, 240, 120)}) {
    SCOPED_TRACE(ground);
    GroundedCredits dialog;
    dialog.ground = ground;
    int contrast = 0;
    dialog.script = [&](auto& d) {
      KillTimer(d.m_hWnd, kCreditsTimer);
      RECT box{};
      GetClientRect(d.GetDlgItem(IDC_CREDITS), &box);
      d.Credits().SetStepSize(box.bottom - 4);
      d.Credits().Step();
      contrast = LinesContrast(d.Credits(), d.GetDlgItem(IDC_CREDITS), ground);
      d.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_GT(contrast, 150);
  }
}

// Ends the dialog once the credits have risen past the given offset.
class WatchedCredits : public Scripted<CCreditsDialog> {
 public:
  int until = 20;
  int seen = 0;
  void OnTimer(UINT_PTR id) override {
    Scripted<CCreditsDialog>::OnTimer(id);
    if (id == kCreditsTimer && Credits().GetOffset() >= until) {
      seen = Credits().GetOffset();
      EndDialog(IDOK);
    }
  }
};

TEST_F(CreditsDialogTest, TheLinesRiseOnTheTimerAndTheCloseButtonSaysOk) {
  WatchedCredits credits;
  std::wstring okText;
  size_t lines = 0;
  credits.script = [&](auto& d) {
    okText = TextOf(d.GetDlgItem(IDOK));
    lines = d.Credits().GetLines().size();
  };
  EXPECT_EQ(credits.DoModal(), IDOK);
  EXPECT_GE(credits.seen, 20);
  EXPECT_EQ(okText, L"OK");
  EXPECT_EQ(lines, 10u);  // the list's end marker is not a line
}

TEST_F(CreditsDialogTest, AfterTheLastLineHasLeftTheLinesStartAgainFromBelow) {
  CStarWarsCtrl control;
  control.AddTextLine(L"one & two");
  control.SetStepSize(7);
  control.Step();
  control.Step();
  EXPECT_EQ(control.GetOffset(), 14);  // unbound: it only counts
  int previous = 0;
  bool wrapped = false;
  Scripted<CCreditsDialog> dialog;
  dialog.script = [&](auto& d) {
    CStarWarsCtrl& credits = d.Credits();
    credits.SetStepSize(50);
    for (int i = 0; i < 200 && !wrapped; ++i) {
      previous = credits.GetOffset();
      credits.Step();
      wrapped = credits.GetOffset() < previous;
    }
    d.EndDialog(IDOK);
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(dialog.Credits().GetOffset(), 0);
}

}  // namespace
}  // namespace tarvo::test

#include "WindowChecks.h"

namespace tarvo::test {
namespace {

// The credits on a real display with the agent's own brand, once the lines stand wholly in their box:
// readable on the panel, whole, inside the window.
class CreditsDialogOnScreen : public OnScreen<CreditsDialogTest> {};

TEST_F(CreditsDialogOnScreen, TheLinesAreReadableInTheirBox) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  Scripted<CCreditsDialog> dialog;
  bool looked = false;
  dialog.script = [&](auto& d) {
    looked = true;
    KillTimer(d.m_hWnd, kCreditsTimer);  // the lines stand still for the look
    CStarWarsCtrl& credits = d.Credits();
    RECT box{};
    GetClientRect(d.GetDlgItem(IDC_CREDITS), &box);
    credits.SetStepSize(box.bottom - 4);
    credits.Step();
    ExpectProgramWindowLooksRight(d.m_hWnd, "Credits");
    // The lines stand out from the panel.
    EXPECT_GT(LinesContrast(credits, d.GetDlgItem(IDC_CREDITS), d.GetBackgroundColor()), 150);
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(looked);
}

}  // namespace
}  // namespace tarvo::test
