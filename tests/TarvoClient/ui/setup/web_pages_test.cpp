/*
 * Opens two setup wizard pages, the licence and the announcement, on a scripted handler and works
 * them as a user would. Each fixture's Run gives the page a lambda, starts it with RunWizardPage
 * and hands back the state the page ended with. The lambda clicks the controls, and its last click
 * leaves the page. What the peer server was asked for is read from Requests() after the run, which
 * is how the tests tell a page that only shows HTML from one that loads what the HTML names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RecordingPrompt.h"
#include "SetupTestSupport.h"
#include "UiTestSupport.h"
#include "config/StringTable.h"
#include "ui/setup/WebPages.h"
#include "win_htmlview.h"

namespace {

using tarvo::test::Scripted;
using tarvo::test::SetupTest;
using namespace tarvo::test;

class LicencePageTest : public SetupTest {
 protected:
  // Ends with 8 after OK, 0 after Back and -1 after a confirmed cancel. The finished flag is
  // dropped, since these tests judge the run by its state alone.
  int Run(const std::function<void(Scripted<CSetupLicenseStep>&)>& script) {
    Scripted<CSetupLicenseStep> page(&m_controller);
    page.script = script;
    BOOL finished = FALSE;
    return page.RunWizardPage(&finished, 7, 8, 0);
  }
  // Outlives each page that Run builds, so a value set before the run, such as EULA, is there when
  // the page opens.
  tarvo::test::ScriptedHandler m_controller;
};

TEST_F(LicencePageTest, NextWaitsForAcceptAndTheServersHtmlFetchesAndRunsNothing) {
  // The page names an image and a style sheet on the peer, and a script: none of them is loaded or run.
  std::string base = m_server.Base();
  // Both addresses lead to the test's own server, so a fetch of either one would show up in
  // Requests().
  m_controller.SetValue(L"EULA", L"<html><head><link rel='stylesheet' href='" + std::wstring(base.begin(), base.end()) +
                                     L"/TarvoWebApi?command=css'></head><body><p>Terms &amp; <b>conditions</b></p>"
                                     L"<img src='" + std::wstring(base.begin(), base.end()) +
                                     L"/TarvoWebApi?command=img'><script>document.write('ran')</script></body></html>");
  int state = Run([](Scripted<CSetupLicenseStep>& d) {
    std::wstring text = HtmlViewGetText(d.GetView());
    EXPECT_NE(text.find(L"Terms & conditions"), std::wstring::npos) << std::string(text.begin(), text.end());
    // Catches both failures at once: the script's output and its source shown as text would each
    // contain these letters.
    EXPECT_EQ(text.find(L"ran"), std::wstring::npos);
    EXPECT_FALSE(Enabled(d.m_hWnd, IDOK));
    Click(d.m_hWnd, IDC_LICENSE_ACCEPT);
    EXPECT_TRUE(Enabled(d.m_hWnd, IDOK));
    // Declining after accepting must take the acceptance back, so OK is disabled again and the
    // accept button loses its mark.
    Click(d.m_hWnd, IDC_LICENSE_DECLINE);
    EXPECT_FALSE(Enabled(d.m_hWnd, IDOK));
    EXPECT_FALSE(Checked(d.m_hWnd, IDC_LICENSE_ACCEPT));
    Click(d.m_hWnd, IDC_LICENSE_ACCEPT);
    Click(d.m_hWnd, IDOK);
  });
  EXPECT_EQ(state, 8);
  EXPECT_FALSE(AnyRequestHas(Requests(), "command=css") || AnyRequestHas(Requests(), "command=img"));
}

TEST_F(LicencePageTest, BackGoesToTheAccountPageAndCancelAsksFirst) {
  EXPECT_EQ(Run([](Scripted<CSetupLicenseStep>& d) { Click(d.m_hWnd, IDC_WIZARD_BACK); }), 0);

  tarvo::test::RecordingPrompt no(IDNO);
  {
    tarvo::test::InstalledPrompt installed(&no);
    bool stayed = false;
    tarvo::test::RecordingPrompt yes(IDYES);
    EXPECT_EQ(Run([&](Scripted<CSetupLicenseStep>& d) {
                Click(d.m_hWnd, IDCANCEL);
                // Read between the two clicks, because the second one is confirmed and closes the
                // page.
                stayed = IsWindow(d.m_hWnd) && IsWindowVisible(d.m_hWnd);
                tarvo::test::InstalledPrompt second(&yes);
                Click(d.m_hWnd, IDCANCEL);
              }),
              -1);
    EXPECT_TRUE(stayed);
    ASSERT_EQ(no.boxes.size(), 1u);
    // rfind with position 0 tests only the start of the text, so the box may say more after the
    // question.
    EXPECT_EQ(no.boxes[0].text.rfind(L"Are you sure you want to cancel?", 0), 0u);
    EXPECT_EQ(yes.boxes.size(), 1u);
  }
}

// The window bears the set-up's title as every step does; the agreement's own title heads the print.
TEST_F(LicencePageTest, PrintingWritesTheAgreementWithItsTitle) {
  m_controller.SetValue(L"EULA", L"<p>Licence text</p>");
  SetUIString(L"ui.dialog.setup.title", L"Example - Agent Setup");
  const std::wstring title = L"Terms & Conditions &p";  // printed as it is, not as page codes
  SetUIString(L"ui.dialog.eula.title", title);
  std::string pdf = Posix("licence.pdf");
  platform::ui::test::SetPrintToFile(pdf);
  std::wstring shownTitle;
  Run([&](Scripted<CSetupLicenseStep>& d) {
    shownTitle = platform::ui::test::ShownText(d.m_hWnd);
    EXPECT_TRUE(d.Print());
    Click(d.m_hWnd, IDC_WIZARD_BACK);
  });
  // Comes before the first ASSERT, which would leave the test at once and skip this call.
  platform::ui::test::SetPrintToFile("");
  ASSERT_TRUE(std::filesystem::exists(pdf));
  EXPECT_EQ(ReadFileBytes("licence.pdf").substr(0, 5), "%PDF-");
  auto pages = platform::ui::test::LastPrintedPageTexts();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0][0], title);
  EXPECT_FALSE(pages[0][3].empty());  // the local date and time
  EXPECT_EQ(shownTitle, L"Example - Agent Setup");
}

class AnnouncementPageTest : public SetupTest {
 protected:
  int Run(const std::wstring& address, int finishMode, BOOL& finished,
          const std::function<void(Scripted<CSetupAnnouncement>&)>& script) {
    Scripted<CSetupAnnouncement> page(&m_controller, address, finishMode);
    page.script = script;
    // Cleared first, so a TRUE seen by the caller was set by this run.
    finished = FALSE;
    // The third argument is the state OK leads to: -10 with a finish mode, 35 without.
    return page.RunWizardPage(&finished, finishMode ? 15 : 34, finishMode ? -10 : 35, 0);
  }
  tarvo::test::ScriptedHandler m_controller;
};

TEST_F(AnnouncementPageTest, AnHttpsAnnouncementIsFetchedAndFinishEndsTheSetupRun) {
  // The server is restarted before Base() is read, so the image and the announcement both carry
  // the running server's address.
  m_server.Stop();
  StartServer(true, true);
  Reply("news", "<h1>Spring &amp; summer</h1><img src='" + m_server.Base() + "/TarvoWebApi?command=img'>");
  std::string address = m_server.Base() + "/TarvoWebApi?command=news&clientId=x";
  BOOL finished = FALSE;
  int state = Run(std::wstring(address.begin(), address.end()), 1, finished, [](Scripted<CSetupAnnouncement>& d) {
    EXPECT_EQ(HtmlViewGetText(d.GetView()).find(L"Spring & summer"), 0u);
    EXPECT_EQ(tarvo::test::TextOf(GetDlgItem(d.m_hWnd, IDOK)), GetUIString(L"ui.dialog.wizard.finish", L""));
    Click(d.m_hWnd, IDOK);
  });
  EXPECT_EQ(state, -10);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(AnyRequestHas(Requests(), "command=news"));
  EXPECT_FALSE(AnyRequestHas(Requests(), "command=img"));
}

// The upgrade run's announcement: an http address is not fetched, the message stays, Close ends the run.
TEST_F(AnnouncementPageTest, AnAddressThatIsNotHttpsIsNotFetchedAndCloseEndsTheUpgradeRun) {
  Reply("news", "<h1>Plain</h1>");
  BOOL finished = FALSE;
  std::string address = m_server.Base() + "/TarvoWebApi?command=news&clientId=x";  // http://
  int state = Run(std::wstring(address.begin(), address.end()), 0, finished, [](Scripted<CSetupAnnouncement>& d) {
    EXPECT_EQ(HtmlViewGetText(d.GetView()), GetUIString(L"ui.dialog.setup_announcement.message", L""));
    EXPECT_EQ(tarvo::test::TextOf(GetDlgItem(d.m_hWnd, IDOK)), GetUIString(L"common.close", L""));
    Click(d.m_hWnd, IDOK);
  });
  EXPECT_EQ(state, 35);
  EXPECT_TRUE(finished);
  // Stronger than looking for command=news: no request of any kind may reach the server.
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
