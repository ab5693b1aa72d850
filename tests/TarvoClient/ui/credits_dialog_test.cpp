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
