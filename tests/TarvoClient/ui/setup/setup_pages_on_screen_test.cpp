// The wizard's pages on a real display with the agent's own brand, as a person meets them: each page's
// title, headline, texts and buttons read from its widgets, everything inside the window and no text
// cut or lying over another, and its screenshot saved; the Sign In page's message as keys are typed,
// and the options page's choice at first sight and with a folder picked.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MenuChecks.h"
#include "SetupTestSupport.h"
#include "UiTestSupport.h"
#include "WaitUntil.h"
#include "WindowChecks.h"
#include "ui/setup/AccountPages.h"
#include "ui/setup/OptionsPage.h"
#include "ui/setup/TwoFactorPages.h"
#include "ui/setup/WebPages.h"
#include "win_framewindow.h"
#include "win_popup.h"

namespace {

using namespace tarvo::test;

// A what's-new page on a computer without the .NET 4 runtime (there is none on this system).
class WhatsNewWithoutRuntime : public CSetupWhatsNew {
 public:
  using CSetupWhatsNew::CSetupWhatsNew;

 protected:
  bool IsRuntimeInstalled() override { return false; }
};

struct PageCase {
  const char* name;
  // Runs the page with the check inside its modal loop; the state its button gave.
  std::function<int(ScriptedHandler&, const std::function<void(HWND)>&)> run;
  const wchar_t* title;
  const wchar_t* headline;
  std::vector<std::wstring> texts;  // among the children's texts
  int buttonId;
  const wchar_t* button;
  int result;  // the state the button gives
};

template <class Page, class... Args>
int RunPage(int state, int next, const std::function<void(HWND)>& check, Args&&... args) {
  Scripted<Page> page(std::forward<Args>(args)...);
  page.script = [&](Scripted<Page>& d) { check(d.m_hWnd); };
  BOOL finished = FALSE;
  return page.RunWizardPage(&finished, state, next, 0);
}

std::vector<PageCase> Cases() {
  return {
      {"SetupTeamChooserOnScreen",
       [](ScriptedHandler& controller, const std::function<void(HWND)>& check) {
         const std::vector<SetupTeamRecord> teams = {{L"4202", L"Example Co", L"ann@example.com", false},
                                                     {L"4201", L"Partner Co", L"ann@partner.example", true}};
         return RunPage<CSetupTeamChooser>(3, 6, check, &controller, teams);
       },
       L"Tarvo Desktop Agent - Agent Setup", L"Select Your Team",
       {L"Connection: Partner Co (ann@partner.example)", L"Example Co (ann@example.com)"}, IDOK, L"Next >>", 6},
      {"SetupLicencePageOnScreen",
       [](ScriptedHandler& controller, const std::function<void(HWND)>& check) {
         controller.SetValue(L"EULA", L"<h2>Licence of the Example service</h2><p>Use it kindly.</p>");
         return RunPage<CSetupLicenseStep>(7, 8, check, &controller);
       },
       L"Tarvo Desktop Agent - Agent Setup", L"Privacy Overview and License",
       {L"Please read the following Privacy Overview and End User License Agreement carefully.",
        L"Do you accept this privacy overview and license agreement?",
        L"I understand and accept the privacy overview and license terms.",
        L"I do not accept the privacy overview and license terms.", L"&Print", L"<< Back"},
       IDC_LICENSE_ACCEPT, L"I understand and accept the privacy overview and license terms.", 8},
      {"SetupOptionsPageOnScreen",
       [](ScriptedHandler& controller, const std::function<void(HWND)>& check) {
         return RunPage<CBrisknoteSetupDialog3>(13, 14, [&](HWND page) {
           EXPECT_TRUE(platform::ui::test::ShowsPicture(GetDlgItem(page, IDC_OPTIONS_PICTURE)));
           check(page);
         }, &controller);
       },
       L"Tarvo Desktop Agent - Agent Setup", L"Setup Options",
       {L"Choose what Tarvo should do on this computer:", L"Select other folder", L"Skip for now",
        L"By default, Tarvo backs up all file types.", L"To change any of these settings,\nclick the Tarvo System Tray icon:",
        L"<< Back", L"Cancel"},
       IDC_OPTIONS_SKIP, L"Skip for now", 14},
      {"SetupWhatsNewPageOnScreen",
       [](ScriptedHandler& controller, const std::function<void(HWND)>& check) {
         return RunPage<WhatsNewWithoutRuntime>(50, 51, check, &controller);
       },
       L"Tarvo Desktop Agent - Agent Setup", L"What's New",
       {L"Would you like to install Microsoft Office support now?"}, IDOK, L"OK", 51},
      {"SetupAnnouncementOnScreen",
       [](ScriptedHandler& controller, const std::function<void(HWND)>& check) {
         return RunPage<CSetupAnnouncement>(15, -10, check, &controller, std::wstring(L"https://127.0.0.1:1/none"), 1);
       },
       L"Tarvo Desktop Agent - Agent Setup", L"Congratulations, Setup Complete!", {}, IDOK, L"Finish", -10},
      {"UpdateAnnouncementOnScreen",
       [](ScriptedHandler& controller, const std::function<void(HWND)>& check) {
         return RunPage<CSetupAnnouncement>(34, 35, check, &controller, std::wstring(L"https://127.0.0.1:1/none"), 0);
       },
       L"Tarvo Desktop Agent - Announcement", L"About Tarvo", {}, IDOK, L"Close", 35},
  };
}

// The set-up on the display with the agent's own brand, as the installation has it beside the program.
class BrandedSetupOnScreen : public OnScreen<SetupTest> {
 protected:
  void SetUp() override {
    OnScreen<SetupTest>::SetUp();
    if (IsSkipped()) return;
    platform::test::SetStringResource(nullptr, 2, L"tarvo.brand");
    ASSERT_TRUE(m_brand.LoadBrand());
  }
  ScriptedHandler m_controller;
};

class SetupPagesOnScreen : public BrandedSetupOnScreen, public testing::WithParamInterface<PageCase> {};

TEST_P(SetupPagesOnScreen, ShowsItsTextsWholeInItsBrandsBand) {
  const PageCase& c = GetParam();
  bool looked = false;
  const int state = c.run(m_controller, [&](HWND page) {
    looked = true;
    EXPECT_EQ(TextOf(page), c.title);
    EXPECT_EQ(TextOf(GetDlgItem(page, IDC_HEADLINE)), c.headline);
    std::vector<std::wstring> texts = ShownTexts(page);
    if (HWND list = GetDlgItem(page, IDC_TEAM_LIST)) {
      for (const std::wstring& line : ListLines(list)) texts.push_back(line);
      SendMessageW(list, LB_SETCURSEL, 1, 0);
    }
    for (const std::wstring& text : c.texts) EXPECT_TRUE(Shows(texts, text)) << Narrow(text);
    EXPECT_TRUE(RawCaptions(page).empty());
    EXPECT_EQ(TextOf(GetDlgItem(page, c.buttonId)), c.button);
    ExpectWindowLooksRight(page, c.name);
    Click(page, c.buttonId);
    if (c.buttonId != IDOK) Click(page, IDOK);
  });
  EXPECT_TRUE(looked);
  EXPECT_EQ(state, c.result);
}

INSTANTIATE_TEST_SUITE_P(EachPage, SetupPagesOnScreen, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

class SetupStepsOnScreen : public BrandedSetupOnScreen {};

// The set-up as a person walks it, one step after another (templates of different heights): the first
// step opens in the middle of the screen's work area, not in its corner, and every later step has the
// first one's size in its place.
TEST_F(SetupStepsOnScreen, EveryStepHasOneSizeInOnePlace) {
  std::vector<RECT> frames;
  auto look = [&](HWND page) {
    platform::ui::ProcessEvents(50);
    frames.push_back(RectOf(page));
  };
  const std::vector<SetupTeamRecord> teams = {{L"4202", L"Example Co", L"ann@example.com", false}};
  RunPage<CSetupTeamChooser>(3, 6, [&](HWND page) {
    look(page);
    SendMessageW(GetDlgItem(page, IDC_TEAM_LIST), LB_SETCURSEL, 0, 0);
    Click(page, IDOK);
  }, &m_controller, teams);
  m_controller.SetValue(L"EULA", L"<p>Use it kindly.</p>");
  RunPage<CSetupLicenseStep>(7, 8, [&](HWND page) {
    look(page);
    Click(page, IDC_LICENSE_ACCEPT);
    Click(page, IDOK);
  }, &m_controller);
  RunPage<CBrisknoteSetupDialog3>(13, 14, [&](HWND page) {
    look(page);
    Click(page, IDC_OPTIONS_SKIP);
    Click(page, IDOK);
  }, &m_controller);
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(Describe(frames[i]), Describe(frames[0])) << "step " << i;
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  const RECT& first = frames[0];
  // The window manager's frame (its caption above) moves the middle by some pixels.
  EXPECT_NEAR((first.left + first.right) / 2, (work.left + work.right) / 2, 30) << Describe(first);
  EXPECT_NEAR((first.top + first.bottom) / 2, (work.top + work.bottom) / 2, 30) << Describe(first);
}

class SignInPageOnScreen : public BrandedSetupOnScreen {
 protected:
  // The person's keys to the page (xdotool's words, one run each), then the page's own handling of
  // them until the test holds (at most the time given).
  static bool TypeThenWait(const std::vector<std::string>& keys, const std::function<bool()>& until,
                           const std::string& what, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    for (const std::string& key : keys)
      if (!RunXdotool({key})) return false;
    return WaitUntil([&] {
      platform::ui::ProcessEvents(20);
      return until();
    }, limit, what);
  }
};

// The page opens waiting for the name: a Return that reaches it before anything was typed (a key meant
// for another window as the page came up) shows no message. Next on a name too short shows the name's
// message under its field, and the message goes as soon as the person types the name again.
TEST_F(SignInPageOnScreen, TheNamesMessageComesForANameGivenAndGoesAsItIsTyped) {
  bool looked = false;
  const int state = RunPage<CTarvoAccountVerify>(0, 2, [&](HWND page) {
    looked = true;
    HWND user = GetDlgItem(page, IDC_ACCOUNT_USER);
    EXPECT_EQ(TextOf(GetDlgItem(page, IDC_HEADLINE)), L"Sign In");
    ExpectWindowLooksRight(page, "SetupSignInFirstSight");
    ASSERT_TRUE(RunXdotool({"search --sync --onlyvisible --name 'Agent Setup' windowactivate --sync %1"}));
    // The Return, then a letter: once the letter shows, the Return was handled before it.
    ASSERT_TRUE(TypeThenWait({"key Return", "type a"}, [&] { return TextOf(user) == L"a"; }, "the letter typed"));
    EXPECT_FALSE(platform::ui::test::LastBalloonTip(user, nullptr, nullptr, nullptr)) << "a message at first sight";
    ASSERT_TRUE(TypeThenWait({"key Return"}, [&] { return platform::ui::test::BalloonTipShowing(user); },
                             "the name's message"));
    std::wstring text;
    EXPECT_TRUE(platform::ui::test::LastBalloonTip(user, nullptr, &text, nullptr));
    EXPECT_EQ(text, L"Username should have at least 2 characters");
    ExpectWindowLooksRight(page, "SetupSignInNameTooShort");
    ASSERT_TRUE(TypeThenWait({"type nn@example.com"}, [&] { return TextOf(user) == L"ann@example.com"; },
                             "the name typed again"));
    // The toolkit takes its tip away within a moment; a tip left alone would stay for 10 s and more.
    EXPECT_TRUE(TypeThenWait({}, [&] { return !platform::ui::test::BalloonTipShowing(user); },
                             "the message gone as the name was typed", std::chrono::seconds(3)));
    ExpectWindowLooksRight(page, "SetupSignInNameTyped");
    Click(page, IDCANCEL);
  }, &m_controller);
  EXPECT_TRUE(looked);
  EXPECT_EQ(state, -1);
}

class SetupOptionsOnScreen : public BrandedSetupOnScreen {};

// The agent's brand names no default folder: a new user starts on the documents folder of their own,
// and a folder picked instead shows as its whole path, shortened in its middle where it is long.
TEST_F(SetupOptionsOnScreen, ANewUserStartsOnTheDocumentsFolderAndSeesAPickedFolderWhole) {
  std::filesystem::create_directories(Posix("home/Documents"));
  const std::wstring picked = Win(L"home\\Documents\\Quarterly reports 2026\\Letters to customers");
  std::filesystem::create_directories(Posix("home/Documents/Quarterly reports 2026/Letters to customers"));
  platform::ui::test::SetFolderBrowserUser([&](platform::ui::test::FolderBrowserUser& user) {
    user.GoTo(picked);
    user.PressOk();
  });
  std::wstring shownPath;
  const int state = RunPage<CBrisknoteSetupDialog3>(13, 14, [&](HWND page) {
    HWND documents = GetDlgItem(page, IDC_OPTIONS_DEFAULT);
    EXPECT_TRUE(IsWindowVisible(documents));
    EXPECT_TRUE(Checked(page, IDC_OPTIONS_DEFAULT));
    EXPECT_FALSE(Checked(page, IDC_OPTIONS_OTHER));
    EXPECT_EQ(TextOf(documents), L"Documents");
    EXPECT_FALSE(Enabled(page, IDC_OPTIONS_BROWSE));
    ExpectWindowLooksRight(page, "SetupOptionsFirstSight");
    Click(page, IDC_OPTIONS_OTHER);
    Click(page, IDC_OPTIONS_BROWSE);
    HWND label = GetDlgItem(page, IDC_OPTIONS_FOLDER_LABEL);
    EXPECT_TRUE(IsWindowVisible(label));
    EXPECT_EQ(TextOf(label), picked);
    const RECT place = RectOf(label);
    for (const auto& shown : platform::ui::test::ShownTexts(page)) {
      POINT middle = {(shown.rect.left + shown.rect.right) / 2, (shown.rect.top + shown.rect.bottom) / 2};
      ClientToScreen(page, &middle);
      if (middle.x >= place.left && middle.x < place.right && middle.y >= place.top && middle.y < place.bottom)
        shownPath = shown.text;
    }
    ExpectWindowLooksRight(page, "SetupOptionsFolderPicked");
    Click(page, IDOK);
  }, &m_controller);
  platform::ui::test::SetFolderBrowserUser(nullptr);
  EXPECT_EQ(state, 14);
  EXPECT_EQ(m_controller.GetValue(L"ExtraShare"), picked);
  // The drive, the dots in the middle and the folder's own name.
  EXPECT_EQ(shownPath.rfind(L"C:\\home\\", 0), 0u) << Narrow(shownPath);
  EXPECT_NE(shownPath.find(L"...\\Letters to customers"), std::wstring::npos) << Narrow(shownPath);
}

}  // namespace
