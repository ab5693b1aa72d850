// The sync set-up question as the user meets it: the size and the disk share inside the texts, texts
// shown as text, Yes and No.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "config/DisplayFormats.h"
#include "ui/SyncSetupDialog.h"

namespace tarvo::test {
namespace {

TEST_F(UiTest, SyncSetupShowsTheSizeAndShareAndAnswersYesOrNo) {
  SetUIString(L"ui.dialog.sync_setup.msg1", L"Your account contains %size% in R&D files.");
  SetUIString(L"ui.dialog.sync_setup.msg2", L"Syncing will consume %percent% of your free disk space on %drive%.");
  SetUIString(L"ui.dialog.sync_setup.msg4", L"Click on <Settings...>.");
  for (int button : {IDOK, IDCANCEL}) {
    Scripted<CSyncSetupDialog> dialog(int64_t{3} << 30, 61, L"C:");
    std::wstring message, hint;
    dialog.script = [&](Scripted<CSyncSetupDialog>& d) {
      message = d.GetMessageMarkup();
      hint = d.GetHintMarkup();
      platform::ui::test::Click(d.GetDlgItem(button));
    };
    EXPECT_EQ(dialog.DoModal(), button);
    EXPECT_NE(message.find(L"<Bold>Your account contains " + FormatFileSize(int64_t{3} << 30) +
                           L" in R&amp;D files.</Bold>&#160;&#160;<Bold>Syncing will consume 61% of your free disk "
                           L"space on C:.</Bold>"),
              std::wstring::npos)
        << message;
    EXPECT_NE(hint.find(L">Click on &lt;Settings...&gt;.</TextBlock>"), std::wstring::npos) << hint;
  }
}

}  // namespace
}  // namespace tarvo::test
