// The headline as the user meets it: the connection row with its status image by id, the user's name and
// company, the login error or the time online, the red notices of row 4 and the dashboard link, the
// service-process and stopping states, and the user's texts shown as text.
#include <ctime>

#include "PanelTestSupport.h"
#include "frame/HeadlineStatus.h"

namespace tarvo::test {
namespace {

class HeadlinePanelTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    m_settings->SetFullName(L"Ann Lee");
    m_settings->SetCompanyName(L"Brook Ltd");
    m_settings->SetEmail(L"ann@brook.example");
    headline.Initialize();
    headline.SetRowColor(0x333333, -1);
  }
  // Online (status 3, communication running) for the seconds, with the other scores.
  void Online(int64_t seconds, const std::vector<std::pair<std::wstring, std::wstring>>& more = {}) {
    auto scores = more;
    scores.push_back({L"enum.online.status", L"3"});
    scores.push_back({L"enum.comm.active", L"2"});
    scores.push_back({L"time_t.logon", std::to_wstring(static_cast<int64_t>(std::time(nullptr)) - seconds)});
    SetScores(scores);
  }
  // An account quota of 1000 bytes with the given total of this computer.
  void SetQuota(int64_t thisComputer) {
    QuotaRecord quota;
    quota.totalQuota = 1000;
    quota.totalThisComputer = thisComputer;
    quota.totalOtherComputers = 200;
    backup.SetQuota(quota);
  }
  std::wstring Row(int row) const { return headline.GetRowRef(row); }
  static void AttachHeadline(CMarkupStatic& panel, HWND window) { static_cast<CHeadlineStatus&>(panel).Attach(window); }

  CHeadlineStatus headline{&host};
};

TEST_F(HeadlinePanelTest, OnlineShowsTheComputerAndTheUser) {
  Online(10);
  headline.Update();
  EXPECT_EQ(Row(1), L"desk7 online");
  EXPECT_EQ(Row(2), L"Ann Lee (Brook Ltd)");
  EXPECT_EQ(Row(3), L"");
  EXPECT_EQ(Row(4), L"");
  EXPECT_EQ(headline.GetStatusImage(), Image(5, 16));
  const std::wstring markup = headline.GetMarkupText();
  ASSERT_NE(headline.GetElement(), nullptr) << "the document parses";
  EXPECT_NE(markup.find(Image(5, 16) + L"<TextBlock Background='#00FFFFFF' Foreground='#00333333'"), std::wstring::npos);
  EXPECT_NE(markup.find(L"<Bold>desk7 online</Bold>"), std::wstring::npos);

  m_settings->SetCompanyName(L"");
  headline.Update();
  EXPECT_EQ(Row(2), L"Ann Lee ");
  m_settings->SetFullName(L"");
  headline.Update();
  EXPECT_EQ(Row(2), L"ann@brook.example ");
  // A user's text is shown as it is written.
  m_settings->SetFullName(L"A<B & Co");
  headline.Update();
  EXPECT_EQ(Row(2), L"A&lt;B &amp; Co ");
  ASSERT_NE(headline.GetElement(), nullptr);
  EXPECT_NE(headline.GetMarkupText().find(L"<Bold>A&lt;B &amp; Co </Bold>"), std::wstring::npos);
}

TEST_F(HeadlinePanelTest, TimeOnlineAndLoginErrorsInRowThree) {
  struct Case {
    int64_t seconds;
    const wchar_t* serverError;
    std::wstring row3;
  };
  const Case cases[] = {
      {59, L"", L""},
      {61, L"", L"Online for 1 minute "},
      {3 * 3600 + 5, L"", L"Online for 3 hours 5 seconds "},
      {90061, L"", L"Online for 1 day 1 hour 1 minute "},
      {90061, L"AGENT_TOO_OLD", L"This agent version is not supported.  Please update your agent."},
      {90061, L"SOMETHING_NEW", L"SOMETHING_NEW"},
      {10, L"<odd>", L"&lt;odd&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    Online(c.seconds, {{L"string.error.server", c.serverError}});
    headline.Update();
    EXPECT_EQ(Row(3), c.row3);
    EXPECT_NE(headline.GetElement(), nullptr) << "the document parses";
  }
  // Developer mode: the server's address while connecting or online, unless there is more to say.
  m_registry->SetDebug(DeveloperModeCode());
  Online(10, {{L"string.error.server", L""}, {L"string.connection.host", L"srv.example"}, {L"int.connection.port", L"443"}});
  headline.Update();
  EXPECT_EQ(Row(3), L"srv.example:443");
  SetScores({{L"enum.online.status", L"4"}});
  headline.Update();
  EXPECT_EQ(Row(3), L"");
  m_registry->SetAgentDisabled(true);
  headline.Update();
  EXPECT_EQ(Row(3), L"This desktop agent has been disabled.");
}

TEST_F(HeadlinePanelTest, ConnectionStatesInRowOne) {
  struct Case {
    int status, comm;
    const wchar_t* reason;
    std::wstring row1;
    int image;
  };
  const Case cases[] = {
      {0, 1, L"", L"Initiating secure connection", 3},
      {0, 2, L"", L"desk7 connecting...", 4},
      {0, 0, L"", L"desk7 disconnected", 3},
      {2, 2, L"", L"desk7 connecting...", 4},
      {4, 2, L"", L"Agent waiting to retry connection...", 3},
      {5, 2, L"disk_space", L"Error: not enough disk space", 3},
      {5, 2, L"backup_warning", L"Initiating secure connection", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row1);
    SetScores({{L"enum.online.status", std::to_wstring(c.status)}, {L"enum.comm.active", std::to_wstring(c.comm)},
               {L"string.connection.on_hold_reason", c.reason}});
    headline.Update();
    EXPECT_EQ(Row(1), c.row1);
    EXPECT_EQ(headline.GetStatusImage(), Image(c.image, 16));
  }
  // Stopping: the rows are cleared and row 1 says so.
  Online(100);
  SetScores({{L"enum.comm.active", L"3"}});
  headline.Update();
  EXPECT_EQ(Row(1), L"desk7 disconnecting...");
  EXPECT_EQ(Row(2), L"");
  EXPECT_EQ(headline.GetStatusImage(), Image(3, 16));
}

TEST_F(HeadlinePanelTest, ServiceProcessNotReachedLeavesRowOneAndRowFour) {
  Online(100, {{L"string.version.update", L"7.2"}});
  headline.Update();
  ASSERT_EQ(Row(2), L"Ann Lee (Brook Ltd)");
  ASSERT_NE(Row(3), L"");
  SetScores({{L"bool.runMode.client_server", L"1"}, {L"enum.runMode.connect_state", L"0"}});
  headline.Update();
  EXPECT_EQ(Row(1), L"Cannot connect to service process");
  EXPECT_EQ(Row(2), L"");
  EXPECT_EQ(Row(3), L"");
  EXPECT_EQ(Row(4), L"<Bold>7.2</Bold>");
  EXPECT_EQ(headline.GetStatusImage(), Image(3, 16));
  const std::wstring markup = headline.GetMarkupText();
  EXPECT_EQ(markup.find(L"Ann Lee"), std::wstring::npos) << "the cleared rows are drawn empty";
  SetScores({{L"enum.runMode.connect_state", L"1"}});
  headline.Update();
  EXPECT_EQ(Row(1), L"Connecting to service process...");
  EXPECT_EQ(headline.GetStatusImage(), Image(4, 16));
}

TEST_F(HeadlinePanelTest, RowFourNoticesInRed) {
  Online(120);
  headline.Update();
  const std::wstring before = Row(3);
  ASSERT_EQ(before, L"Online for 2 minutes ");

  // Storage full and a version at once: the version shows, row 3 keeps its text.
  SetQuota(800);
  Online(600, {{L"string.version.update", L"7.2 <beta>"}});
  headline.Update();
  EXPECT_EQ(Row(4), L"<Bold>7.2 &lt;beta&gt;</Bold>");
  EXPECT_EQ(Row(3), before);
  EXPECT_EQ(headline.GetRowColor(4), 0x0000FFu);
  EXPECT_NE(headline.GetMarkupText().find(L"Foreground='#00FF0000' VerticalAlignment='Top' HorizontalAlignment='Left' "
                                          L"FontSize='11'><Bold>7.2 &lt;beta&gt;</Bold>"),
            std::wstring::npos);
  EXPECT_NE(headline.GetElement(), nullptr) << "the document parses";

  // Downloading comes first.
  SetScores({{L"bool.updater.downloading", L"1"}});
  headline.Update();
  EXPECT_EQ(Row(4), L"<Bold>Downloading Update...</Bold>");

  // Storage full alone: the dashboard link, which a click opens.
  SetScores({{L"bool.updater.downloading", L"0"}, {L"string.version.update", L""}});
  headline.Update();
  EXPECT_EQ(Row(4), L"<Hyperlink Foreground=\"#00FF0000\"><Bold>Your account storage is full. Click here for details."
                    L"</Bold></Hyperlink>");
  ASSERT_TRUE(ClickTheLink(headline, AttachHeadline)) << "the link is drawn";
  EXPECT_EQ(host.opened, std::vector<std::wstring>{L"dashboard"});

  // Room left again (or no known quota): no notice.
  SetQuota(500);
  headline.Update();
  EXPECT_EQ(Row(4), L"");
  QuotaRecord unknown;
  unknown.totalQuota = -1;
  backup.SetQuota(unknown);
  headline.Update();
  EXPECT_EQ(Row(4), L"");
}

}  // namespace
}  // namespace tarvo::test
