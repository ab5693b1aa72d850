// The 3G warning as the user meets it: its texts in the markup, the brand's short name as its title,
// "Yes" ending it with OK and "No" with Cancel.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/UIStrings.h"
#include "ui/WirelessDongleWarningDialog.h"

namespace tarvo::test {
namespace {

class WirelessWarningTest : public UiTest {};

TEST_F(WirelessWarningTest, YesAndNoAnswerTheQuestionTheMarkupAsks) {
  SetUIString(L"ui.dialog.3g_warning.question", L"Back up <here> & now?");
  for (int button : {IDOK, IDCANCEL}) {
    Scripted<CWirelessDongleWarningDialog> dialog(nullptr);
    std::wstring markup, yes, no, title;
    dialog.script = [&](Scripted<CWirelessDongleWarningDialog>& d) {
      markup = d.Message().GetMarkupText();
      yes = TextOf(d.GetDlgItem(IDOK));
      no = TextOf(d.GetDlgItem(IDCANCEL));
      title = TextOf(d.m_hWnd);
      platform::ui::test::Click(d.GetDlgItem(button));
    };
    EXPECT_EQ(dialog.DoModal(), button);
    EXPECT_EQ(yes, L"Yes");
    EXPECT_EQ(no, L"No");
    EXPECT_EQ(title, GetUIString(L"ui.dialog.3g_warning.title", L""));
    EXPECT_NE(markup.find(L"<Bold>WARNING:</Bold> You may incur additional data usage"), std::wstring::npos) << markup;
    // A text of the string table is shown as text, not taken for markup.
    EXPECT_NE(markup.find(L"<Bold>Back up &lt;here&gt; &amp; now?</Bold>"), std::wstring::npos) << markup;
  }
}

}  // namespace
}  // namespace tarvo::test

#include "WindowChecks.h"

namespace tarvo::test {
namespace {

// The warning on a real display with the agent's own brand and the built-in texts: its picture, the
// wrapped warning, the gap and the question one under the other inside the window.
class WirelessWarningOnScreen : public OnScreen<WirelessWarningTest> {};

TEST_F(WirelessWarningOnScreen, TheQuestionStandsBelowTheWarning) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  LoadBuiltInStrings();
  Scripted<CWirelessDongleWarningDialog> dialog(nullptr);
  bool looked = false;
  dialog.script = [&](Scripted<CWirelessDongleWarningDialog>& d) {
    looked = true;
    ExpectProgramWindowLooksRight(d.m_hWnd, "WirelessWarning");
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(looked);
}

}  // namespace
}  // namespace tarvo::test
