/*
 * Drives the account page and the team chooser the way a user does and checks the state the wizard
 * gets back, the values stored and what is refused. Run builds a fresh page over the fixture's
 * m_controller, lets the test's script type and click inside it, and returns the state given by
 * the button that closed it. Values in m_controller outlive the page, so tests fill it before Run
 * and read it afterwards. Brand variants come from environment variables, which have to be set
 * before Run. A script must end on a button that closes the page, or Run does not return.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "RecordingPrompt.h"
#include "SetupTestSupport.h"
#include "UiTestSupport.h"
#include "ui/BrandPicture.h"
#include "ui/setup/AccountPages.h"

namespace {

using tarvo::test::Scripted;
using tarvo::test::SetupTest;
using namespace tarvo::test;

// The controller belongs to the fixture and the page to one Run, so a second Run in the same test
// starts with new controls but sees what the first one stored.
class AccountPageTest : public SetupTest {
 protected:
  // Runs the account page for state 0 with the script; the state its button gave.
  int Run(const std::function<void(Scripted<CTarvoAccountVerify>&)>& script) {
    Scripted<CTarvoAccountVerify> page(&m_controller);
    page.script = script;
    BOOL finished = FALSE;
    // State 0 with 2 as next and 0 as previous: an accepted OK gives 2 and Cancel gives -1, so the
    // result tells the two apart.
    return page.RunWizardPage(&finished, 0, 2, 0);
  }
  tarvo::test::ScriptedHandler m_controller;
};

// Next with the typed texts: the refusal, or the trimmed values stored and the next state.
TEST_F(AccountPageTest, NextTrimsBothFieldsAndRefusesTheFirstTooShortOne) {
  setenv("TEST_BRAND_CODE", "null", 1);
  // Lengths count after trimming: "a " is one character and refused although its password is fine,
  // and " p  " becomes "p" and is refused too. With both fields short, the user name is the one
  // reported. In the last row the tab and outer spaces go, but the space inside "s3 cret" stays.
  struct Case {
    std::wstring user, password, refusal;
    int state;
  } cases[] = {
      {L"a ", L"secret", L"ui.dialog.step1.errname", -1},
      {L" ", L"", L"ui.dialog.step1.errname", -1},
      {L" ann@x.org ", L" p  ", L"ui.dialog.step1.errpass1", -1},
      {L"\tann@x.org ", L"  s3 cret ", L"", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user.begin(), c.user.end()));
    // The controller is shared by all rows, so a password stored by one row would spoil the
    // HasValue check of a later refused one.
    m_controller.EraseValue(L"password");
    // A value no row expects: if the script did not run, the accepted row's empty refusal could
    // not match by accident.
    std::wstring refusal = L"-";
    int state = Run([&](Scripted<CTarvoAccountVerify>& d) {
      Type(d.m_hWnd, IDC_ACCOUNT_USER, c.user);
      Type(d.m_hWnd, IDC_ACCOUNT_PASSWORD, c.password);
      Click(d.m_hWnd, IDOK);
      refusal = d.GetRefusal();
      // A refused page needs Cancel to end Run, which yields the -1 of the table. After an
      // accepted OK the state is already 2, so Cancel is left out.
      if (IsWindow(d.m_hWnd) && !refusal.empty()) Click(d.m_hWnd, IDCANCEL);  // the page stayed open
    });
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(refusal, c.refusal);
    if (c.state == 2) {
      EXPECT_EQ(m_controller.GetValue(L"email"), L"ann@x.org");
      EXPECT_EQ(m_controller.GetValue(L"password"), L"s3 cret");
    } else {
      // Holds for the third row as well, where the user name was good: a refused Next stores no
      // password.
      EXPECT_FALSE(m_controller.HasValue(L"password"));
    }
  }
}

TEST_F(AccountPageTest, TheUserFieldStartsWithTheEmail) {
  // Set before Run, because the script already finds the field filled.
  m_controller.SetValue(L"email", L"ann@x.org");
  Run([](Scripted<CTarvoAccountVerify>& d) {
    EXPECT_EQ(tarvo::test::TextOf(GetDlgItem(d.m_hWnd, IDC_ACCOUNT_USER)), L"ann@x.org");
    Click(d.m_hWnd, IDCANCEL);
  });
}

// For qev, OK waits for the terms box and follows it.
TEST_F(AccountPageTest, ForQevOkWaitsForTheTermsBox) {
  setenv("TEST_BRAND_CODE", "qev", 1);
  int state = Run([](Scripted<CTarvoAccountVerify>& d) {
    HWND ok = GetDlgItem(d.m_hWnd, IDOK);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(d.m_hWnd, IDC_ACCOUNT_ACCEPT_TERMS)));
    EXPECT_FALSE(IsWindowEnabled(ok));
    Click(d.m_hWnd, IDC_ACCOUNT_ACCEPT_TERMS);
    EXPECT_TRUE(Checked(d.m_hWnd, IDC_ACCOUNT_ACCEPT_TERMS));
    EXPECT_TRUE(IsWindowEnabled(ok));
    Click(d.m_hWnd, IDC_ACCOUNT_ACCEPT_TERMS);
    EXPECT_FALSE(IsWindowEnabled(ok));
    // Third click on the box: on, off, on again. It has to end ticked, since OK is disabled
    // otherwise and the page could not be finished.
    Click(d.m_hWnd, IDC_ACCOUNT_ACCEPT_TERMS);
    Type(d.m_hWnd, IDC_ACCOUNT_USER, L"ann@x.org");
    Type(d.m_hWnd, IDC_ACCOUNT_PASSWORD, L"pw");
    Click(d.m_hWnd, IDOK);
  });
  EXPECT_EQ(state, 2);

  // Another brand code on a new page: the box is hidden, so OK must be enabled from the start or
  // the user could not go on.
  setenv("TEST_BRAND_CODE", "vuq", 1);
  Run([](Scripted<CTarvoAccountVerify>& d) {
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(d.m_hWnd, IDC_ACCOUNT_ACCEPT_TERMS)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d.m_hWnd, IDOK)));
    Click(d.m_hWnd, IDCANCEL);
  });
}

// The addresses the link shows anywhere on its control (drawn first: the places are known then).
std::set<std::wstring> AddressesShown(HWND control, const CWebLink& link) {
  UpdateWindow(control);
  RECT client{};
  GetClientRect(control, &client);
  // Many points hit the same link, and the set folds them into one address. Comparing with a
  // one-element set therefore also shows that no second address was found, and an empty set means
  // no link was hit.
  std::set<std::wstring> addresses;
  // Every second pixel in both directions is enough to hit a line of text and saves three quarters
  // of the lookups.
  for (LONG y = 0; y < client.bottom; y += 2)
    for (LONG x = 0; x < client.right; x += 2)
      if (std::wstring at = link.Markup().HyperlinkAt({x, y}); !at.empty()) addresses.insert(at);
  return addresses;
}

TEST_F(AccountPageTest, TheBrandMessageAndThePartnerTermsLinkToTheBrandsAddresses) {
  setenv("TEST_BRAND_CODE", "qev", 1);
  setenv("TEST_BRAND_MESSAGES", "1", 1);
  SetUIString(L"brand.message", L"News && offers");
  std::set<std::wstring> message, terms;
  std::wstring termsMarkup;
  bool messageShown = false, termsShown = false;
  Run([&](Scripted<CTarvoAccountVerify>& d) {
    messageShown = IsWindowVisible(GetDlgItem(d.m_hWnd, IDC_ACCOUNT_BRAND_MESSAGE));
    termsShown = IsWindowVisible(GetDlgItem(d.m_hWnd, IDC_ACCOUNT_TERMS_LINK));
    // Read while the page is open, because the lookup needs the live control; the results are
    // compared after Run.
    message = AddressesShown(GetDlgItem(d.m_hWnd, IDC_ACCOUNT_BRAND_MESSAGE), d.BrandMessageLink());
    terms = AddressesShown(GetDlgItem(d.m_hWnd, IDC_ACCOUNT_TERMS_LINK), d.TermsLink());
    termsMarkup = d.TermsLink().Markup().GetMarkupText();
    Click(d.m_hWnd, IDCANCEL);
  });
  // Needed before the second Run, and also for later tests: the fixture's TearDown clears the
  // brand code and var variables but not this one.
  unsetenv("TEST_BRAND_MESSAGES");
  EXPECT_TRUE(messageShown);
  EXPECT_TRUE(termsShown);
  EXPECT_EQ(message, std::set<std::wstring>{L"https://brook.example/news"});
  // The ampersand and the quotes of the query must come back as plain characters, although the
  // markup holds such characters escaped.
  EXPECT_EQ(terms, std::set<std::wstring>{L"https://brook.example/terms?a=1&b='2'"});
  // The brand's text as it is, "&&" as "&".
  EXPECT_NE(termsMarkup.find(L">Read the terms &amp; conditions &lt;here&gt;</Hyperlink>"), std::wstring::npos)
      << std::string(termsMarkup.begin(), termsMarkup.end());

  // Without a brand message nothing shows; without links the texts would be plain.
  Run([&](Scripted<CTarvoAccountVerify>& d) {
    messageShown = IsWindowVisible(GetDlgItem(d.m_hWnd, IDC_ACCOUNT_BRAND_MESSAGE));
    termsMarkup = d.TermsLink().Markup().GetMarkupText();
    Click(d.m_hWnd, IDCANCEL);
  });
  EXPECT_FALSE(messageShown);
  // The brand code is still qev and brand.message is still set, so the missing variable alone
  // empties the terms link and hides the message.
  EXPECT_EQ(termsMarkup, L"");
}

TEST_F(AccountPageTest, TheSignUpLinkIsHiddenForVarAndPartnerBrands) {
  // The third row differs from the first in the var flag alone, which is enough to hide the link.
  // The rows after it leave the flag at 0, so there the brand code hides it.
  struct Case {
    const char* code;
    const char* var;
    bool shown;
  } cases[] = {
      {"null", "0", true}, {"qev", "0", true}, {"null", "1", false}, {"vuq", "0", false},
      {"ruz", "0", false}, {"xod", "0", false}, {"mip", "0", false}, {"lek", "0", false}, {"dax", "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + c.var);
    setenv("TEST_BRAND_CODE", c.code, 1);
    setenv("TEST_BRAND_VAR", c.var, 1);
    Run([&](Scripted<CTarvoAccountVerify>& d) {
      EXPECT_EQ(IsWindowVisible(GetDlgItem(d.m_hWnd, IDC_ACCOUNT_SIGN_UP)) != FALSE, c.shown);
      Click(d.m_hWnd, IDCANCEL);
    });
  }
  // The sign-up page is the service's https address.
  EXPECT_EQ(CTarvoAccountVerify::SignUpAddress().rfind(L"https://", 0), 0u);
  // 7 is the length of "/signup", so this compares the end of the address.
  EXPECT_EQ(CTarvoAccountVerify::SignUpAddress().substr(CTarvoAccountVerify::SignUpAddress().size() - 7), L"/signup");
}

// Runs the chooser as state 3 with 6 as next, so 6 means a team was taken and -1 that the page was
// cancelled.
class TeamChooserTest : public SetupTest {
 protected:
  int Run(const std::vector<SetupTeamRecord>& teams, const std::function<void(Scripted<CSetupTeamChooser>&)>& script) {
    Scripted<CSetupTeamChooser> page(&m_controller, teams);
    page.script = script;
    BOOL finished = FALSE;
    return page.RunWizardPage(&finished, 3, 6, 0);
  }
  // The list's lines in their order.
  static std::vector<std::wstring> Lines(HWND dialog) { return ListLines(GetDlgItem(dialog, IDC_TEAM_LIST)); }
  tarvo::test::ScriptedHandler m_controller;
};

TEST_F(TeamChooserTest, GuestLinesBeginWithTheLabelAndOfEqualLinesTheFirstRecordWins) {
  std::vector<SetupTeamRecord> teams = {
      {L"7", L"Co", L"mail", true}, {L"8", L"Co", L"mail", true}, {L"9", L"Alpha", L"a@x.org", false}};
  int state = Run(teams, [](Scripted<CSetupTeamChooser>& d) {
    EXPECT_EQ(Lines(d.m_hWnd), (std::vector<std::wstring>{L"Alpha (a@x.org)", L"Connection: Co (mail)",
                                                           L"Connection: Co (mail)"}));
    EXPECT_EQ(SendMessageW(GetDlgItem(d.m_hWnd, IDC_TEAM_LIST), LB_GETCURSEL, 0, 0), LB_ERR) << "nothing selected";
    // Index 2 is the second of the two equal lines and record 8 would be its natural match, yet 7
    // is expected below: records with the same line cannot be told apart, and the earlier one is
    // used.
    SendMessageW(GetDlgItem(d.m_hWnd, IDC_TEAM_LIST), LB_SETCURSEL, 2, 0);
    Click(d.m_hWnd, IDOK);
  });
  EXPECT_EQ(state, 6);
  EXPECT_EQ(m_controller.GetValue(L"username"), L"7");
  EXPECT_EQ(m_controller.GetValue(L"company"), L"Co");
  EXPECT_EQ(m_controller.GetValue(L"email"), L"mail");
}

TEST_F(TeamChooserTest, WithoutASelectionThePageSaysSoAndStays) {
  // Records the message box, so the test can count the boxes and read their text.
  tarvo::test::RecordingPrompt prompt;
  tarvo::test::InstalledPrompt installed(&prompt);
  std::vector<SetupTeamRecord> teams = {{L"7", L"Co", L"mail", false}, {L"", L"Empty", L"e", false}};
  for (int select : {-1, 1}) {  // no line; a line whose record has no user id
    // Emptied for each round, so the count of one below covers this round's refusal alone.
    prompt.boxes.clear();
    int state = Run(teams, [select](Scripted<CSetupTeamChooser>& d) {
      // For -1 nothing is sent and the list stays as it opened, with no line selected. Index 1 is
      // "Empty", which sorts after "Co".
      if (select >= 0) SendMessageW(GetDlgItem(d.m_hWnd, IDC_TEAM_LIST), LB_SETCURSEL, static_cast<WPARAM>(select), 0);
      Click(d.m_hWnd, IDOK);
      EXPECT_EQ(d.GetRefusal(), L"You must select a team.");
      Click(d.m_hWnd, IDCANCEL);
    });
    EXPECT_EQ(state, -1);
    // Stops the test here if no box came, since boxes[0] would then read past the end of the
    // vector.
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0].text, L"You must select a team.");
    EXPECT_FALSE(m_controller.HasValue(L"username"));
  }
}

}  // namespace

#include "WindowChecks.h"

namespace {

// The account page on a real display, as the setup wizard shows it with the brand's logo: the
// headline in the logo's band, the fields between it and the buttons, every text whole.
class AccountPageOnScreen : public OnScreen<AccountPageTest> {};

TEST_F(AccountPageOnScreen, TheHeadlineStandsInTheLogosBandAndTheFieldsBelowIt) {
  // The checks live inside the script, so without this flag a script that did not run would let
  // the test pass.
  bool looked = false;
  Run([&](Scripted<CTarvoAccountVerify>& d) {
    looked = true;
    CBrandPicture logo;
    BITMAP bitmap{};
    // EXPECT rather than ASSERT: a failing ASSERT would leave the script before the Cancel click
    // and the page would stay open.
    EXPECT_TRUE(Brand()->LoadLogo(logoBasic, logo));
    EXPECT_TRUE(GetObjectW(logo.GetBitmap(), sizeof bitmap, &bitmap));
    // The band's height is taken from the loaded logo, so the check follows the brand's picture
    // instead of a fixed number.
    ExpectBandsClear(d.m_hWnd, bitmap.bmHeight, "AccountPage");
    ExpectWindowLooksRight(d.m_hWnd, "AccountPage");
    Click(d.m_hWnd, IDCANCEL);
  });
  EXPECT_TRUE(looked);
}

}  // namespace
