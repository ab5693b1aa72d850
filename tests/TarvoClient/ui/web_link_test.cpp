// The hyperlink static: its simple HTML as markup, the hand cursor, a click that opens the link, and a
// click that only reaches the parent while navigation is off.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "UiTestSupport.h"
#include "ui/TarvoDialog.h"
#include "ui/WebLink.h"
#include "win_thread.h"
#include "WaitUntil.h"

namespace tarvo::test {
namespace {

TEST(HtmlToMarkup, LinksBoldAndBreaksBecomeMarkupAndTextIsEscaped) {
  struct {
    const wchar_t* html;
    const wchar_t* markup;
  } cases[] = {
      {L"plain & simple", L"<TextBlock TextWrapping='Wrap'>plain &amp; simple</TextBlock>"},
      {L"Go <a href=\"https://x.test/a?b=1&c=2\">here</a>.",
       L"<TextBlock TextWrapping='Wrap'>Go <Hyperlink Tag='https://x.test/a?b=1&amp;c=2'>here</Hyperlink>.</TextBlock>"},
      {L"<B>bold</b><br>next <font color=red>x</font>",
       L"<TextBlock TextWrapping='Wrap'><Bold>bold</Bold><LineBreak/>next x</TextBlock>"},
      {L"<a href='it''s'>q</a> 1 < 2", L"<TextBlock TextWrapping='Wrap'><Hyperlink Tag='it'>q</Hyperlink> 1 &lt; 2</TextBlock>"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlToMarkup(c.html), c.markup);
}

class LinkPage : public Scripted<CTarvoDialog> {
 public:
  using Scripted<CTarvoDialog>::Scripted;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    if (LOWORD(wParam) == 1200) {
      commands.push_back(HIWORD(wParam));
      return TRUE;
    }
    return Scripted<CTarvoDialog>::OnCommand(wParam, lParam);
  }
  std::vector<WORD> commands;
};

class WebLinkTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    WriteFileBytes("tools/launcher", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
    chmod(Posix("tools/launcher").c_str(), 0755);
    setenv("TARVO_LAUNCHER", Posix("tools/launcher").c_str(), 1);
    platform::ReloadSettings();
  }
  void TearDown() override {
    unsetenv("TARVO_LAUNCHER");
    platform::ReloadSettings();
    UiTest::TearDown();
  }
  // Runs a page whose static shows a link, clicks the link and answers what the page saw.
  std::vector<WORD> ClickTheLink(bool noNavigate, bool& handCursor) {
    DialogTemplateWriter t(0x80000000, 0, 0, 200, 60, L"", L"MS Shell Dlg", 8);
    t.AddItem(1200, L"Static", WS_VISIBLE | SS_NOTIFY, 5, 5, 190, 20,
              L"Please <a href=\"https://x.test/signup\">sign up for an account</a> now");
    RegisteredDialog resource(9201, t.Units());
    LinkPage page(9201, FALSE, FALSE, nullptr);
    CWebLink link;
    link.m_bNoNavigate = noNavigate;
    page.script = [&](Scripted<CTarvoDialog>& d) {
      HWND control = d.GetDlgItem(1200);
      link.Attach(control);
      UpdateWindow(control);  // the link's place is known once it is drawn
      handCursor = platform::ui::test::CursorOf(control) == LoadCursorW(nullptr, IDC_HAND);
      for (int x = 0; x < 300; x += 2) {
        if (link.Markup().HyperlinkAt({x, 6}).empty()) continue;
        platform::ui::test::ClickAt(control, {x, 6});
        break;
      }
      d.EndDialog(IDOK);
    };
    page.DoModal();
    return page.commands;
  }
};

TEST_F(WebLinkTest, AClickOnTheLinkOpensItsAddress) {
  bool hand = false;
  EXPECT_TRUE(ClickTheLink(false, hand).empty());
  EXPECT_TRUE(hand);
  // The launcher runs on its own; its file appears once it has the address.
  std::string launched;
  tarvo::test::WaitUntil([&] {
    std::ifstream in(Posix("tools/launcher.args"));
    std::stringstream bytes;
    bytes << in.rdbuf();
    launched = bytes.str();
    return !launched.empty();
  }, std::chrono::seconds(20), "the launcher's file tools/launcher.args");
  EXPECT_EQ(launched, "https://x.test/signup");
}

TEST_F(WebLinkTest, WithNavigationOffTheClickReachesTheParentOnly) {
  bool hand = false;
  EXPECT_EQ(ClickTheLink(true, hand), std::vector<WORD>{STN_CLICKED});
  EXPECT_TRUE(hand);
  EXPECT_EQ(ReadFileBytes("tools/launcher.args"), "<missing>");
}

}  // namespace
}  // namespace tarvo::test
