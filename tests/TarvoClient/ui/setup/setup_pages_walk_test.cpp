// The setup walk against the web API's peer with the program's own pages, each driven as a user would.
#include <gtest/gtest.h>

#include <string>

#include "RecordingPrompt.h"
#include "SetupTestSupport.h"
#include "UiTestSupport.h"
#include "ui/setup/AccountPages.h"
#include "ui/setup/OptionsPage.h"
#include "ui/setup/TwoFactorPages.h"
#include "ui/setup/WebPages.h"

namespace {

using namespace tarvo::test;

// A page with a script that runs once it is open and then on a timer of its own every 20 ms until
// the script ends the page (a guard ends it after 20 s).
template <class Page>
class Driven : public Scripted<Page> {
 public:
  using Scripted<Page>::Scripted;
  std::function<bool(Driven&)> step;  // true when the page is done with
  void OnTimer(UINT_PTR id) override {
    if (id != kStep) return Scripted<Page>::OnTimer(id);
    if (step && step(*this)) KillTimer(this->m_hWnd, kStep);
  }
  int Drive(BOOL* finished, int state, int next, int previous) {
    this->script = [](Scripted<Page>& d) { SetTimer(d.m_hWnd, kStep, 20, nullptr); };
    return this->RunWizardPage(finished, state, next, previous);
  }
  static constexpr UINT_PTR kStep = 78;
};

// The handler with the program's pages, each driven by the test.
class DrivenHandler : public ScriptedHandler {
 public:
  RecordingPrompt* prompt = nullptr;
  std::vector<std::wstring> warnings;  // the page warnings shown, in order
  std::function<void()> onCode;        // runs when the two-factor page sends its code

 protected:
  // Waits until the page showed its warning (when one is pending), then does the page's part.
  template <class Page>
  int Run(Page& page, int state, int next, int previous, BOOL* finished, std::function<void(Page&)> act) {
    bool pending = !m_nextError.empty();
    page.step = [this, pending, act, ticks = 0](Page& d) mutable {
      if (pending && prompt->boxes.size() == warnings.size() && ++ticks < 500) return false;
      if (pending && prompt->boxes.size() > warnings.size()) warnings.push_back(prompt->boxes.back().text);
      act(d);
      return true;
    };
    return page.Drive(finished, state, next, previous);
  }
  int RunPage(int state, int next, int previous, BOOL* finished) override {
    shown.push_back(state);
    switch (state) {
      case STATE_ACCOUNT: {
        Driven<CTarvoAccountVerify> page(this);
        return Run<Driven<CTarvoAccountVerify>>(page, state, next, previous, finished, [](auto& d) {
          Type(d.m_hWnd, IDC_ACCOUNT_USER, L" ann@x.org ");
          Type(d.m_hWnd, IDC_ACCOUNT_PASSWORD, L"pw");
          Click(d.m_hWnd, IDOK);
        });
      }
      case STATE_SELECT_TEAM: {
        Driven<CSetupTeamChooser> page(this, GetTeams());
        return Run<Driven<CSetupTeamChooser>>(page, state, next, previous, finished, [](auto& d) {
          SendMessageW(GetDlgItem(d.m_hWnd, IDC_TEAM_LIST), LB_SETCURSEL, 1, 0);  // "Other (...)" sorts second
          Click(d.m_hWnd, IDOK);
        });
      }
      case STATE_EULA: {
        Driven<CSetupLicenseStep> page(this);
        return Run<Driven<CSetupLicenseStep>>(page, state, next, previous, finished, [](auto& d) {
          Click(d.m_hWnd, IDC_LICENSE_ACCEPT);
          Click(d.m_hWnd, IDOK);
        });
      }
      case STATE_2FA: {
        Driven<CSetup2FactorAuthentication> page(this, GetChallenge());
        return Run<Driven<CSetup2FactorAuthentication>>(page, state, next, previous, finished, [this](auto& d) {
          if (onCode) onCode();
          Type(d.m_hWnd, IDC_2FA_CODE, L"654321");
          Click(d.m_hWnd, IDOK);
        });
      }
      case STATE_OPTIONS: {
        Driven<CBrisknoteSetupDialog3> page(this);
        return Run<Driven<CBrisknoteSetupDialog3>>(page, state, next, previous, finished, [](auto& d) {
          Click(d.m_hWnd, IDC_OPTIONS_SKIP);
          Click(d.m_hWnd, IDOK);
        });
      }
    }
    return STATE_CANCELLED;
  }
};

TEST_F(SetupTest, TheProgramsPagesWalkFromTheAccountToTheStoredIdentity) {
  RecordingPrompt prompt;
  InstalledPrompt installed(&prompt);
  setenv("TEST_BRAND_CODE", "null", 1);
  Reply("getMultiTeamAccounts", Accounts({{"42", "Co", "ann@x.org"}, {"43", "Other", "ann@other.org"}}));
  Reply("getEULA", "<r><responseCode>0</responseCode><commandResponse><eulaInHtml>&lt;p&gt;Terms&lt;/p&gt;"
                   "</eulaInHtml></commandResponse></r>");
  Reply("allocateRemoteClientId", Code(107, "<type>TOTP</type>"));
  DrivenHandler handler;
  handler.prompt = &prompt;
  handler.onCode = [this] { Reply("allocateRemoteClientId", Grant()); };
  ASSERT_TRUE(handler.RunSetup(m_agentSettings, m_agentBackup));

  // Account, team, licence, the code after 107 (its text shown on the page), the options.
  EXPECT_EQ(handler.shown, (std::vector<int>{0, 3, 7, 10, 13}));
  EXPECT_EQ(handler.warnings, (std::vector<std::wstring>{L"Invalid Authorization Code. Please try again."}));
  auto requests = Requests();
  EXPECT_TRUE(AnyRequestHas(requests, "command=getMultiTeamAccounts&") && AnyRequestHas(requests, "username=ann%40x%2Eorg"));
  EXPECT_TRUE(AnyRequestHas(requests, "command=acceptEULA&") && AnyRequestHas(requests, "userId=43"));
  EXPECT_TRUE(AnyRequestHas(requests, "&selectedUserId=43&twoFAcode=654321&username=ann%40other%2Eorg"));
  EXPECT_EQ(m_agentSettings.GetUsername(), L"43");
  EXPECT_EQ(m_agentSettings.GetCompanyName(), L"Other");
  EXPECT_EQ(m_agentSettings.GetEmail(), L"ann@other.org");
  EXPECT_TRUE(m_agentSettings.GetAutostart());
  EXPECT_EQ(handler.setups.size(), 2u);
  EXPECT_TRUE(Logged("Setup State Change: f -> fffffff6"));
}

}  // namespace
