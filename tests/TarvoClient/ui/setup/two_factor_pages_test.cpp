/*
 * Opens the two-factor page and the what's-new page one at a time and works their controls from a
 * script that runs once the page is open. Each page gets a ScriptedHandler as its controller,
 * through which it exchanges named values with the test. RunWizardPage returns when the script, or
 * a timer the script starts, clicks a button, and its result is the next state. The tests then
 * check that state, the controller's values and the markup of the page's message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "SetupTestSupport.h"
#include "UiTestSupport.h"
#include "WaitUntil.h"
#include "ui/setup/TwoFactorPages.h"

namespace {

using tarvo::test::Scripted;
using tarvo::test::SetupTest;
using namespace tarvo::test;

// Runs the page as state 10 with 9 as the next state and 0 as the previous one, so a result of 9
// means OK was taken. The script has to end the page with a click, or Run does not return. The
// controller belongs to the fixture: values set before Run reach the page, and those the page
// writes can be read afterwards.
class TwoFactorPageTest : public SetupTest {
 protected:
  int Run(const TarvoWebApi::TwoFactorChallenge& challenge,
          const std::function<void(Scripted<CSetup2FactorAuthentication>&)>& script) {
    Scripted<CSetup2FactorAuthentication> page(&m_controller, challenge);
    page.script = script;
    BOOL finished = FALSE;
    return page.RunWizardPage(&finished, 10, 9, 0);
  }
  ScriptedHandler m_controller;
};

TEST_F(TwoFactorPageTest, OkFollowsTheFieldAndACodeOfSpacesIsSentAsTyped) {
  int state = Run({0, L""}, [](Scripted<CSetup2FactorAuthentication>& d) {
    EXPECT_FALSE(Enabled(d.m_hWnd, IDOK));
    Type(d.m_hWnd, IDC_2FA_CODE, L"12");
    EXPECT_TRUE(Enabled(d.m_hWnd, IDOK));
    Type(d.m_hWnd, IDC_2FA_CODE, L"");
    EXPECT_FALSE(Enabled(d.m_hWnd, IDOK));
    // Spaces count as content: they enable OK and reach the controller untrimmed.
    Type(d.m_hWnd, IDC_2FA_CODE, L"   ");
    EXPECT_TRUE(Enabled(d.m_hWnd, IDOK));
    Click(d.m_hWnd, IDOK);
  });
  EXPECT_EQ(state, 9);
  EXPECT_EQ(m_controller.GetValue(L"twoFAcode"), L"   ");
}

// The message by method, with the account's values escaped into the markup.
TEST_F(TwoFactorPageTest, TheMessageShowsTheAccountOrWhereTheCodeWasSent) {
  // Both values hold characters with a meaning in markup, so <b> must show up as &lt;b&gt; and &
  // as &amp;.
  m_controller.SetValue(L"email", L"ann<b>@x.org");
  m_controller.SetValue(L"company", L"AT&T");
  // Kind 0 names the account and not the phone number, kind 1 the number and not the account, and
  // kind 2 has no text block at all, which is why its markup is not parsed below.
  struct Case {
    int kind;
    std::vector<std::wstring> present, absent;
  } cases[] = {
      {0, {L"<Bold>ann&lt;b&gt;@x.org</Bold>", L"Foreground='gray'><Bold>AT&amp;T</Bold>",
           GetUIString(L"ui.dialog.2fa.msg_totp", L"")}, {L"+1 555"}},
      {1, {L"<Bold>+1 555 &lt;0100&gt;</Bold>", GetUIString(L"ui.dialog.2fa.msg_sms", L"")}, {L"ann"}},
      {2, {}, {L"ann", L"555", L"TextBlock"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Copied out by the script because the page is gone once Run returns.
    std::wstring markup;
    Run({c.kind, L"+1 555 <0100>"}, [&](Scripted<CSetup2FactorAuthentication>& d) {
      markup = d.Message().GetMarkupText();
      if (c.kind != 2) {
        EXPECT_NE(d.Message().GetElement(), nullptr) << "the markup parses";
      }
      Click(d.m_hWnd, IDCANCEL);
    });
    for (const std::wstring& piece : c.present) EXPECT_NE(markup.find(piece), std::wstring::npos) << std::string(piece.begin(), piece.end());
    for (const std::wstring& piece : c.absent) EXPECT_EQ(markup.find(piece), std::wstring::npos) << std::string(piece.begin(), piece.end());
  }
}

// A page whose runtime check the test answers.
class TestWhatsNew : public CSetupWhatsNew {
 public:
  using CSetupWhatsNew::CSetupWhatsNew;
  bool runtime = true;
  // Counts the calls, so a test can tell a repeated look from the one made on opening.
  int checks = 0;
  std::function<void(TestWhatsNew&)> tick;  // the test's own timer 77

  // Timer 77 goes to the test and every other id to the page, whose own poll would stop working if
  // it were swallowed here.
  void OnTimer(UINT_PTR id) override {
    if (id == 77 && tick) tick(*this);
    else CSetupWhatsNew::OnTimer(id);
  }

 protected:
  bool IsRuntimeInstalled() override {
    ++checks;
    return runtime;
  }
};

class WhatsNewPageTest : public SetupTest {
 protected:
  ScriptedHandler m_controller;
};

TEST_F(WhatsNewPageTest, TheChoiceFollowsTheBox) {
  Scripted<TestWhatsNew> page(&m_controller);
  page.script = [this](Scripted<TestWhatsNew>& d) {
    EXPECT_TRUE(Enabled(d.m_hWnd, IDC_WHATS_NEW_CHOICE));
    EXPECT_TRUE(Checked(d.m_hWnd, IDC_WHATS_NEW_CHOICE));
    // The value is written as soon as the page opens, before any click.
    EXPECT_EQ(m_controller.GetValue(L"enable_plugin"), L"true");
    EXPECT_EQ(d.Message().GetMarkupText().find(L".NET"), std::wstring::npos);
    Click(d.m_hWnd, IDC_WHATS_NEW_CHOICE);
    EXPECT_EQ(m_controller.GetValue(L"enable_plugin"), L"false");
    Click(d.m_hWnd, IDC_WHATS_NEW_CHOICE);
    EXPECT_EQ(m_controller.GetValue(L"enable_plugin"), L"true");
    // The third click leaves the box unticked, so the value after OK is "false" and differs from
    // the one the page started with.
    Click(d.m_hWnd, IDC_WHATS_NEW_CHOICE);
    Click(d.m_hWnd, IDOK);
  };
  BOOL finished = FALSE;
  EXPECT_EQ(page.RunWizardPage(&finished, 50, 51, 0), 51);
  EXPECT_EQ(m_controller.GetValue(L"enable_plugin"), L"false");
}

// Without the runtime the box is unticked and disabled and the add-in is not taken; the page looks
// again on its timer (every 10 s; shortened here) and offers the box once the runtime is there.
TEST_F(WhatsNewPageTest, WithoutTheRuntimeTheBoxIsOffUntilThePollFindsIt) {
  Scripted<TestWhatsNew> page(&m_controller);
  EXPECT_EQ(page.GetPollInterval(), 10000u);
  // Must come before the page runs; at the real 10 s the first poll would fall at about the time
  // the test gives up.
  page.SetPollIntervalForTests(50);
  page.runtime = false;
  bool offered = false;
  int ticks = 0;
  page.script = [&](Scripted<TestWhatsNew>& d) {
    EXPECT_FALSE(Enabled(d.m_hWnd, IDC_WHATS_NEW_CHOICE));
    EXPECT_FALSE(Checked(d.m_hWnd, IDC_WHATS_NEW_CHOICE));
    EXPECT_EQ(m_controller.GetValue(L"enable_plugin"), L"false");
    EXPECT_NE(d.Message().GetMarkupText().find(L"Microsoft .NET 4.0 must be installed"), std::wstring::npos);
    d.runtime = true;  // installed while the page is open
    SetTimer(d.m_hWnd, 77, 20, nullptr);
  };
  // Looks every 20 ms and closes the page when the box is offered, or after some 500 looks (about
  // 10 s), so a poll that finds nothing fails the test instead of hanging it.
  page.tick = [&](TestWhatsNew& d) {
    offered = Enabled(d.m_hWnd, IDC_WHATS_NEW_CHOICE) && Checked(d.m_hWnd, IDC_WHATS_NEW_CHOICE);
    if (offered || ++ticks > 500) {
      KillTimer(d.m_hWnd, 77);
      Click(d.m_hWnd, IDOK);
    }
  };
  BOOL finished = FALSE;
  EXPECT_EQ(page.RunWizardPage(&finished, 50, 51, 0), 51);
  EXPECT_TRUE(offered);
  EXPECT_EQ(m_controller.GetValue(L"enable_plugin"), L"true");
  // One look on opening finds no runtime, and at least one more must have found it.
  EXPECT_GE(page.checks, 2);
}

// Without the runtime, the message's link opens the runtime's download page.
TEST_F(WhatsNewPageTest, TheDownloadLinkOpensTheRuntimesDownloadPage) {
  // Stands in for the program that opens addresses and records its first argument. The text goes
  // to a temporary name and is then renamed, so the waiting test cannot read a half-written file.
  WriteFileBytes("tools/launcher", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
  chmod(Posix("tools/launcher").c_str(), 0755);
  setenv("TARVO_LAUNCHER", Posix("tools/launcher").c_str(), 1);
  // The settings are read again so that the changed environment variable takes effect; the same is
  // done after it is removed.
  platform::ReloadSettings();
  Scripted<TestWhatsNew> page(&m_controller);
  page.runtime = false;
  bool clicked = false;
  page.script = [&](Scripted<TestWhatsNew>& d) {
    HWND control = GetDlgItem(d.m_hWnd, IDC_SETUP_MESSAGE);
    UpdateWindow(control);  // the link's place is known once it is drawn
    RECT client{};
    GetClientRect(control, &client);
    // Tries points two pixels apart until one lies on the link; the flag in both conditions stops
    // the two loops after a single click.
    for (LONG y = 0; y < client.bottom && !clicked; y += 2)
      for (LONG x = 0; x < client.right && !clicked; x += 2)
        if (!d.Message().HyperlinkAt({x, y}).empty()) {
          platform::ui::test::ClickAt(control, {x, y});
          clicked = true;
        }
    Click(d.m_hWnd, IDOK);
  };
  BOOL finished = FALSE;
  page.RunWizardPage(&finished, 50, 51, 0);
  EXPECT_TRUE(clicked);
  std::string launched;
  // The launcher runs as its own process and may finish after the page has closed; "<missing>" is
  // what the read gives until its file exists.
  tarvo::test::WaitUntil([&] {
    launched = ReadFileBytes("tools/launcher.args");
    return launched != "<missing>";
  }, std::chrono::seconds(20), "the launcher's file tools/launcher.args");
  unsetenv("TARVO_LAUNCHER");
  platform::ReloadSettings();
  EXPECT_EQ(launched, "https://dotnet.microsoft.com/download/dotnet-framework/net40");
}

}  // namespace
