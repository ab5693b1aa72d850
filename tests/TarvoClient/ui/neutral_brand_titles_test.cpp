// The neutral brand names no product. The windows and boxes the agent shows under it are still titled
// with a name a person can read ("Desktop Agent"), never an empty caption or a lone " - Note".
#include <gtest/gtest.h>

#include "RecordingPrompt.h"
#include "UiTestSupport.h"
#include "ui/ProxyDialog.h"
#include "ui/TarvoMessageBox.h"
#include "ui/UIHelpers.h"

namespace tarvo::test {
namespace {

class NeutralBrandTitlesOnScreen : public OnScreen<UiTest> {};

TEST_F(NeutralBrandTitlesOnScreen, DialogsAndMessageBoxesAreTitledWithTheProductsStandIn) {
  ASSERT_EQ(Brand()->GetProductName(true), L"") << "the fixture's brand is the neutral one";

  // The branded message box: the short name, " - " and the message's own title.
  Scripted<CTarvoMessageBox> box(nullptr);
  std::wstring boxTitle;
  box.script = [&](Scripted<CTarvoMessageBox>& b) {
    boxTitle = platform::ui::test::ShownText(b.m_hWnd);
    EXPECT_TRUE(SaveScreenshot(b.m_hWnd, "NeutralBrandMessageBox"));
    platform::ui::test::Click(b.GetDlgItem(IDOK));
  };
  MessageBoxContent content;
  content.m_Title = L"Note";
  content.m_Text = L"<TextBlock>Your files are backed up.</TextBlock>";
  box.ShowOrQueue(content);
  EXPECT_EQ(boxTitle, L"Desktop Agent - Note");

  // A dialog titled with the long name alone.
  Scripted<CAutoProxyHelpDialog> help(nullptr);
  std::wstring helpTitle;
  help.script = [&](Scripted<CAutoProxyHelpDialog>& d) {
    helpTitle = platform::ui::test::ShownText(d.m_hWnd);
    EXPECT_TRUE(SaveScreenshot(d.m_hWnd, "NeutralBrandProxyHelp"));
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  help.DoModal();
  EXPECT_EQ(helpTitle, L"Desktop Agent");

  // A system message box asked for by a page.
  RecordingPrompt prompt;
  InstalledPrompt installed(&prompt);
  ShowUIMessageBox(L"common.ok", MB_OK);
  ASSERT_EQ(prompt.boxes.size(), 1u);
  EXPECT_EQ(prompt.boxes[0].caption, L"Desktop Agent");
}

}  // namespace
}  // namespace tarvo::test
