// The credits dialog: its lines scroll up on the dialog's timer and start again from below.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/CreditsDialog.h"

namespace tarvo::test {
namespace {

using CreditsDialogTest = UiTest;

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
// readable (dark on the light panel), whole, inside the window.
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
    ExpectBandsClear(d.m_hWnd, BasicLogoHeight(), "Credits");
    ExpectWindowLooksRight(d.m_hWnd, "Credits");
    // The lines are painted in a dark colour on the light panel: their darkest pixels nearly black.
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP picture = CreateCompatibleBitmap(nullptr, box.right, box.bottom);
    HGDIOBJ before = SelectObject(memory, picture);
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(memory, &box, white);
    DeleteObject(white);
    credits.Paint(d.GetDlgItem(IDC_CREDITS), memory, box);
    int darkest = 255 * 3;
    for (int y = 0; y < box.bottom; ++y)
      for (int x = 0; x < box.right; ++x) {
        const COLORREF c = GetPixel(memory, x, y);
        if (c != 0xFFFFFFFF) darkest = std::min(darkest, GetRValue(c) + GetGValue(c) + GetBValue(c));
      }
    SelectObject(memory, before);
    DeleteDC(memory);
    DeleteObject(picture);
    EXPECT_LT(darkest, 150) << "the darkest pixel of the lines";
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(looked);
}

}  // namespace
}  // namespace tarvo::test
