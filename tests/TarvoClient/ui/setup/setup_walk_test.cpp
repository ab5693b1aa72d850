/*
 * Walks the setup state machine from the account page to the end of the run, with a page function
 * given by the test answering for each page and returning the state to go to next. Canned replies
 * stand for the web API; each must be in place before the call it answers, so one test swaps a
 * reply from inside its page function. RunSetup works on the fixture's settings and backup
 * configuration. Afterwards the tests compare the handler's records of pages, errors and stored
 * setups with the requests sent, the log and the settings. The address filter is checked apart,
 * without a run.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "SetupTestSupport.h"
#include "config/FeatureManager.h"
#include "config/StringTable.h"

namespace {

using tarvo::test::ScriptedHandler;
using tarvo::test::SetupTest;
using namespace tarvo::test;
using State = CAccountHandler::State;

TEST_F(SetupTest, OneTeamGoesStraightToTheLicenceStepAndTheFinishedRunStoresItsResults) {
  ScriptedHandler handler;
  // The agent starts with a filter that differs from the one the options page sets, so the
  // comparison at the end can tell a configuration written back from one left alone.
  std::list<std::wstring> filters = {L"*.old"};
  m_agentBackup.SetFilters(filters);
  handler.page = [](ScriptedHandler& h, int state, int next, int previous, BOOL* finished) {
    if (state == State::STATE_OPTIONS) h.GetBackupConfiguration().SetFilters({L"*.tmp"});
    return NextEverywhere(h, state, next, previous, finished);
  };
  // Set before the run to show that storing the results leaves a setting the setup does not ask
  // for as it was.
  m_agentSettings.SetLanguageFile(L"de.xml");
  ASSERT_TRUE(handler.RunSetup(m_agentSettings, m_agentBackup));

  // Pages are recorded as decimal numbers, but the log writes states in hex: f is 15, and fffffff6
  // is -10 as a 32-bit value. States 2, 6 and 9 pass without a page, so they appear in the log
  // alone.
  EXPECT_EQ(handler.shown, (std::vector<int>{0, 13}));
  EXPECT_TRUE(Logged("Setup State Change: 0 -> 2"));
  EXPECT_TRUE(Logged("Setup State Change: 2 -> 6"));
  EXPECT_TRUE(Logged("Setup State Change: 6 -> 9"));
  EXPECT_TRUE(Logged("Setup State Change: f -> fffffff6"));
  EXPECT_FALSE(m_settings->IsSetupActive());
  // Stored in state 14 and again when the run finished: "agentSetup" goes twice.
  std::array<std::wstring, 3> setup = {L"42", L"777", L"K3Y"};
  EXPECT_EQ(handler.setups, (std::vector<std::array<std::wstring, 3>>{setup, setup}));
  EXPECT_EQ(handler.hardConnects, 1);
  EXPECT_EQ(m_agentSettings.GetUsername(), L"42");
  EXPECT_EQ(m_agentSettings.GetEmail(), L"ann@x.org");
  EXPECT_EQ(m_agentSettings.GetCompanyName(), L"Co");
  EXPECT_EQ(m_agentSettings.GetLanguageFile(), L"de.xml");
  EXPECT_FALSE(m_agentSettings.GetGuestStatus());
  std::wstring domain;
  EXPECT_TRUE(m_client->GetClusterDomain(domain));
  EXPECT_EQ(domain, L"d.example");
  EXPECT_EQ(m_client->GetString(L"acct_up_bandwidth") + L"/" + m_client->GetString(L"acct_down_bandwidth"), L"10/20");
  // The agent's backup configuration is the working copy the options page edited.
  std::list<std::wstring> stored;
  m_agentBackup.GetFilters(stored);
  EXPECT_EQ(stored, (std::list<std::wstring>{L"*.tmp"}));
  // The allocation asked for the team's member with the computer's name; no licence was accepted.
  auto requests = Requests();
  EXPECT_TRUE(AnyRequestHas(requests, "command=allocateRemoteClientId&"));
  EXPECT_TRUE(AnyRequestHas(requests, "&selectedUserId=42&username=ann%40x%2Eorg"));
  EXPECT_FALSE(AnyRequestHas(requests, "command=acceptEULA"));
  EXPECT_TRUE(AnyRequestHas(requests, "command=getAccountSecurityRoles&") && AnyRequestHas(requests, "userid=42"));
}

// Each answer of the allocation: the pages that follow, the error the first of them shows.
TEST_F(SetupTest, TheAllocationsCodesLeadToTheirPagesWithTheirTexts) {
  // The pages are the whole walk, and the error is the text waiting when its second page opens.
  // Codes 107, 110 and 106 lead to the two-factor page (10), while 108 and 999 go back to the
  // account page (0). An unknown code is put into the text as a number.
  struct Case {
    int code;
    std::vector<int> pages;
    std::wstring error;
  } cases[] = {
      {107, {0, 10, 13}, L"Invalid Authorization Code. Please try again."},
      {110, {0, 10, 13}, L"Authorization Code Expired. Please try again with a new code."},
      {106, {0, 10, 13}, L""},
      {108, {0, 0, 13}, L"2FA setup required before you may install this agent."},
      {999, {0, 0, 13}, L"Unknown Error: 999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Reply("allocateRemoteClientId", Code(c.code, "<type>TOTP</type><data>https://2fa.example/setup</data>"));
    ScriptedHandler handler;
    // The current page is already in the shown list when this runs, so a size of 2 means the
    // second page. The reply has to change here: the next allocation would otherwise get the same
    // code again, and the walk would not reach page 13.
    handler.page = [this](ScriptedHandler& h, int state, int next, int previous, BOOL* finished) {
      if (h.shown.size() == 2) {  // the second page: the code is answered, the next allocation succeeds
        Reply("allocateRemoteClientId", Grant());
        if (state == State::STATE_2FA) h.SetValue(L"twoFAcode", L"123456");
      }
      return NextEverywhere(h, state, next, previous, finished);
    };
    EXPECT_TRUE(handler.RunSetup(m_agentSettings, m_agentBackup));
    EXPECT_EQ(handler.shown, c.pages);
    // There is one entry per page, an empty one where no error was pending. The size is asserted
    // because the next line reads entry 1.
    ASSERT_EQ(handler.errors.size(), c.pages.size());
    EXPECT_EQ(handler.errors[1], c.error);
    // Every reply in the table carries the address in its data, yet it is opened for 108 alone.
    EXPECT_EQ(handler.opened, c.code == 108 ? std::vector<std::wstring>{L"https://2fa.example/setup"}
                                            : std::vector<std::wstring>{});
    // The value set on the two-factor page must travel with the allocation that follows it.
    if (c.pages[1] == State::STATE_2FA) {
      EXPECT_TRUE(AnyRequestHas(Requests(), "&twoFAcode=123456&"));
    }
    // Code 106 has no text, so there is no log line to look for. Copying the wide text character
    // by character into a narrow string works because the texts are plain ASCII.
    if (!c.error.empty()) {
      EXPECT_TRUE(Logged("SetNextError: " + std::string(c.error.begin(), c.error.end())));
    }
  }
}

// An empty account list is a successful answer, so the error comes from the setup itself and not
// from the call. The second showing of the account page is cancelled, which ends the run in state
// -1, logged as ffffffff, with nothing stored.
TEST_F(SetupTest, NoTeamShowsTheAccountPageAgainAndCancellingEndsTheRunUnstored) {
  Reply("getMultiTeamAccounts", Accounts({}));
  ScriptedHandler handler;
  handler.page = [](ScriptedHandler& h, int state, int next, int previous, BOOL* finished) {
    return h.shown.size() == 2 ? State::STATE_CANCELLED : NextEverywhere(h, state, next, previous, finished);
  };
  m_settings->SetSetupActive(false);
  EXPECT_FALSE(handler.RunSetup(m_agentSettings, m_agentBackup));
  EXPECT_EQ(handler.shown, (std::vector<int>{0, 0}));
  EXPECT_EQ(handler.errors[1], L"Cannot install agent, you have no valid accounts");
  EXPECT_TRUE(handler.setups.empty());
  EXPECT_EQ(m_agentSettings.GetUsername(), L"");
  EXPECT_FALSE(m_settings->IsSetupActive());
  EXPECT_TRUE(Logged("Setup State Change: 0 -> ffffffff"));

  // A failing accounts call shows its text there too.
  Reply("getMultiTeamAccounts", Code(8));
  ScriptedHandler again;
  // The function can be shared because it captures nothing and counts pages through the handler
  // passed to it, so the second run starts from its own empty list.
  again.page = handler.page;
  EXPECT_FALSE(again.RunSetup(m_agentSettings, m_agentBackup));
  EXPECT_EQ(again.errors[1], GetUIString(L"error.invalidpassword", L""));
}

TEST_F(SetupTest, SeveralTeamsGoToTheChooserAndARoleFourteenMakesAGuest) {
  Reply("getMultiTeamAccounts", Accounts({{"42", "Co", "ann@x.org"}, {"43", "Other", "ann@other.org"}}));
  // One reply serves the roles call of both teams, which is why both become guests: the list {3,
  // 14} contains role 14.
  Reply("getAccountSecurityRoles", Roles({3, 14}));
  ScriptedHandler handler;
  handler.page = [](ScriptedHandler& h, int state, int next, int previous, BOOL* finished) {
    // Does the chooser's part: the three values of the picked team must be set before going on,
    // because the stored user and company come from them. Picking the second entry shows that the
    // choice counts and not the first team.
    if (state == State::STATE_SELECT_TEAM) {
      EXPECT_EQ(h.GetTeams().size(), 2u);
      h.SetValue(L"username", h.GetTeams()[1].userId);
      h.SetValue(L"company", h.GetTeams()[1].companyName);
      h.SetValue(L"email", h.GetTeams()[1].email);
    }
    return NextEverywhere(h, state, next, previous, finished);
  };
  ASSERT_TRUE(handler.RunSetup(m_agentSettings, m_agentBackup));
  EXPECT_EQ(handler.shown, (std::vector<int>{0, 3, 13}));
  EXPECT_TRUE(handler.GetTeams()[0].guest && handler.GetTeams()[1].guest);
  EXPECT_EQ(handler.GetTeams()[1].email, L"ann@other.org");
  EXPECT_EQ(m_agentSettings.GetUsername(), L"43");
  EXPECT_EQ(m_agentSettings.GetCompanyName(), L"Other");

  // A roles call that fails leaves the teams not guests.
  Reply("getAccountSecurityRoles", Code(2));
  // The chooser is far enough for this check, as the teams and their guest flags are filled in
  // before it opens; cancelling there makes RunSetup return false.
  ScriptedHandler again;
  again.page = [](ScriptedHandler& h, int state, int next, int previous, BOOL* finished) {
    return state == State::STATE_SELECT_TEAM ? State::STATE_CANCELLED : NextEverywhere(h, state, next, previous, finished);
  };
  EXPECT_FALSE(again.RunSetup(m_agentSettings, m_agentBackup));
  EXPECT_FALSE(again.GetTeams()[0].guest || again.GetTeams()[1].guest);
}

// Going back from the first licence page gives the walk 0, 7, 0, 7, 13. The account page notes the
// email and user name on each visit, and a bare "|" on the second one means that both were erased
// on the way back.
TEST_F(SetupTest, ALicenceIsShownAndAcceptedAndBackOnItErasesTheAccountValues) {
  Reply("getEULA", "<r><responseCode>0</responseCode><commandResponse><eulaInHtml>&lt;p&gt;Terms&lt;/p&gt;"
                   "</eulaInHtml></commandResponse></r>");
  Reply("acceptEULA", Code(5));  // a failing acceptance goes on all the same
  ScriptedHandler handler;
  std::vector<std::wstring> emails;
  handler.page = [&](ScriptedHandler& h, int state, int next, int previous, BOOL* finished) {
    if (state == State::STATE_ACCOUNT) emails.push_back(h.GetValue(L"email") + L"|" + h.GetValue(L"username"));
    if (state == State::STATE_EULA) {
      // The reply carries the markup escaped, so &lt;p&gt; must arrive here as a real tag.
      EXPECT_EQ(h.GetValue(L"EULA"), L"<p>Terms</p>");
      // The current visit is already counted, so 1 means the first time on the licence page; the
      // second time the count is 2 and the walk goes on.
      if (std::count(h.shown.begin(), h.shown.end(), State::STATE_EULA) == 1) return previous;
    }
    return NextEverywhere(h, state, next, previous, finished);
  };
  ASSERT_TRUE(handler.RunSetup(m_agentSettings, m_agentBackup));
  EXPECT_EQ(handler.shown, (std::vector<int>{0, 7, 0, 7, 13}));
  EXPECT_EQ(emails, (std::vector<std::wstring>{L"|", L"|"}));
  EXPECT_TRUE(AnyRequestHas(Requests(), "command=acceptEULA&"));
  EXPECT_EQ(handler.setups.size(), 2u);
}

// With this brand the run ends from state 13 (d in the log) without showing the options page.
// States 14 and 15 are not reached, which leaves a single store, no hard connect and the
// announcement still waiting. Neither the old filter nor the one set on the working copy survives
// in the agent's configuration.
TEST_F(SetupTest, ANewAgentSetupBrandStoresOnceAndClearsTheBackupConfiguration) {
  setenv("TEST_BRAND_NEW_SETUP", "1", 1);
  m_agentBackup.SetFilters({L"*.old"});
  ScriptedHandler handler;
  handler.page = [](ScriptedHandler& h, int state, int next, int previous, BOOL* finished) {
    h.GetBackupConfiguration().SetFilters({L"*.tmp"});
    return NextEverywhere(h, state, next, previous, finished);
  };
  m_settings->SetAnnouncement(L"<b>News</b>");
  ASSERT_TRUE(handler.RunSetup(m_agentSettings, m_agentBackup));
  EXPECT_EQ(handler.shown, (std::vector<int>{0}));
  EXPECT_EQ(handler.setups.size(), 1u);
  EXPECT_EQ(handler.hardConnects, 0);
  EXPECT_TRUE(Logged("Setup State Change: d -> fffffff6"));
  std::list<std::wstring> stored;
  m_agentBackup.GetFilters(stored);
  EXPECT_TRUE(stored.empty());
  // The call succeeds only if the run left the announcement in place.
  std::wstring left;
  EXPECT_TRUE(m_settings->TakeAnnouncement(left)) << "no announcement is taken";
}

TEST_F(SetupTest, TheAnnouncementPageFinishesTheRunAndCancellingItReturnsFalse) {
  // The announcement is set anew for each run. Both runs show the same pages, but the cancelled
  // one stores once, in state 14, because the second store belongs to a finished run.
  for (bool cancel : {false, true}) {
    m_settings->SetAnnouncement(L"<b>News</b>");
    ScriptedHandler handler;
    handler.page = [cancel](ScriptedHandler& h, int state, int next, int previous, BOOL* finished) {
      if (state == State::STATE_ANNOUNCEMENT) {
        EXPECT_EQ(h.GetAnnouncement(), L"<b>News</b>");
        // The cast keeps both return statements of the lambda at int; without it the return type
        // could not be deduced.
        if (cancel) return int(State::STATE_CANCELLED);
        *finished = TRUE;
      }
      return NextEverywhere(h, state, next, previous, finished);
    };
    EXPECT_EQ(handler.RunSetup(m_agentSettings, m_agentBackup), !cancel);
    EXPECT_EQ(handler.shown, (std::vector<int>{0, 13, 15}));
    EXPECT_EQ(handler.setups.size(), cancel ? 1u : 2u);
  }
}

TEST_F(SetupTest, GuestStatusAndTheFeatureSwitchesFollowTheGrant) {
  CFeatureManager features(nullptr);
  SetFeatureManager(&features);
  SetServiceSettings(m_client.get());
  // A guest needs both backup "N" and a quota of "0" or empty. The quota "00" does not count, so
  // it is not compared as a number. In the cache text the digit after the leading 2 follows sync,
  // L follows locking and B follows backup; with sync off the L part is left out even though
  // locking is "Y", as in 20B1R0.
  struct Case {
    std::string quota, backup, sync, locking;
    bool guest;
    std::wstring cache;
  } cases[] = {
      {"0", "N", "Y", "Y", true, L"21L1B0R0"},
      {"", "N", "Y", "N", true, L"21L0B0R0"},
      {"00", "N", "Y", "N", false, L"21L0B0R0"},
      {"0", "Y", "N", "Y", false, L"20B1R0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quota + c.backup + c.sync + c.locking);
    // Emptied so that a row cannot pass on the text the row before it left behind.
    m_client->SetString(L"feature_cache", L"");
    Reply("allocateRemoteClientId", Grant(c.quota, c.backup));
    Reply("getComputerCapabilities", "<r><responseCode>0</responseCode><commandResponse><sync_enabled>" + c.sync +
                                         "</sync_enabled><sync_file_locking>" + c.locking +
                                         "</sync_file_locking></commandResponse></r>");
    ScriptedHandler handler;
    handler.serviceEngine = true;
    handler.page = NextEverywhere;
    ASSERT_TRUE(handler.RunSetup(m_agentSettings, m_agentBackup));
    EXPECT_EQ(m_agentSettings.GetGuestStatus(), c.guest);
    EXPECT_EQ(m_client->GetFeatureCache(), c.cache);
  }
  // The feature manager is a local of this test, so the global pointer to it must be cleared
  // before it goes out of scope.
  SetServiceSettings(nullptr);
  SetFeatureManager(nullptr);
}

// The scheme is matched without regard to case, and a bare "https:" with nothing after it is
// refused, as is an empty address.
TEST(SetupAddress, OnlyHttpsAndMailtoAddressesAreOpened) {
  struct Case {
    const wchar_t* address;
    bool safe;
  } cases[] = {
      {L"https://2fa.example/setup", true}, {L"HTTPS://2fa.example/", true}, {L"mailto:help@x.org", true},
      {L"http://2fa.example/", false},      {L"file:///etc/passwd", false},  {L"C:\\Windows\\calc.exe", false},
      {L"", false},                         {L"https:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeSetupAddress(c.address), c.safe) << std::wstring(c.address).size();
}

}  // namespace
