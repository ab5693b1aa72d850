// The communication-settings and settings-report families: srv_notify_comm_config acknowledged first and
// applied key by key (ping interval, share reporting with its scoreboard value, popup thresholds), and
// the settings document sent to the server, checked as the server reads its bytes (sha1sum for the
// hashed key), with the credential and private keys left out and one document per batch of changes.
#include <gtest/gtest.h>

#include "ServicesTestSupport.h"
#include "protocol/LoginReply.h"
#include "services/ConfigurationServices.h"
#include "services/PingServices.h"

namespace tarvo::test {
namespace {

// Puts a scoreboard of its own in place of the one the services post to, so a test can read back
// the scores a message caused. The board and its recorder are members, so they are gone with the
// fixture; TearDown has to take both out of use before that.
class ConfigServicesTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // The services are given a plain pointer to the member, which is why TearDown sets it back to
    // null.
    SetServiceScoreboard(&board);
    board.Subscribe(&scores);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the recorder leaves while the board is still
    // installed, then the services lose the board, and the base fixture goes last.
    board.Unsubscribe(&scores);
    SetServiceScoreboard(nullptr);
    ServicesTest::TearDown();
  }
  // The settings document as written straight to a file, uncompressed, without going through the
  // family's timer or the session. A failed write is only noted, so the read that follows still
  // runs.
  std::string Document() {
    const std::wstring path = Win(L"settings.xml");
    EXPECT_TRUE(CConfigurationServices::WriteConfigurationFile(path));
    return WinFileBytes(path);
  }
  // The score once everything queued on the scoreboard was taken in.
  int64_t Score(const wchar_t* key) {
    // Without this wait a read could return the earlier score, and a check that expects an
    // unchanged value would pass too soon.
    EXPECT_TRUE(scores.Sync(board));
    return board.GetIntScore(key);
  }
  // The settings document a cl_notify_configuration carries (compressed on its way).
  std::string SentDocument(const CTarvoMessage& message) { return Gunzip(WinFileBytes(message.GetFileName())); }
  RecordingScoreboard board;
  ScoreRecorder scores;
};

// Each message carries a different subset of the keys, and the keys it leaves out are checked to
// have kept their values.
TEST_F(ConfigServicesTest, CommConfigIsAcknowledgedFirstAndAppliesOnlyWhatItCarries) {
  auto* ping = dynamic_cast<CPingServices*>(dispatcher->GetService(L"ping"));
  ASSERT_NE(ping, nullptr);
  // A starting value that no message here carries, so COM_PING=300 proves the interval untouched
  // and COM_PING=70 proves it applied.
  ping->SetPingInterval(300);
  int32_t idle = 0;

  session.Clear();
  Dispatch(srv_notify_comm_config, Parameters({{L"popup_fl_threshold", L"7"}}));
  EXPECT_EQ(session.Answers(), std::vector<std::string>{"ok 40 "});
  EXPECT_EQ(m_configuration.GetInt(L"popup_fl_threshold"), 7);
  // Not in this message, so it stays at 100 until the next one brings 250.
  EXPECT_EQ(m_configuration.GetInt(L"popup_mb_threshold"), 100);
  // A search from position 0 that returns 0 means the text starts with the interval; what follows
  // in the status is left open.
  EXPECT_EQ(ping->BuildDynamicStatus(idle).rfind("COM_PING=300;", 0), 0u);
  EXPECT_EQ(Score(L"seconds.sync.interval"), 0);

  Dispatch(srv_notify_comm_config, Parameters({{L"ping-interval", L"70"}, {L"shareinfo-interval", L"900"},
                                               {L"popup_mb_threshold", L"250"}}));
  EXPECT_EQ(ping->BuildDynamicStatus(idle).rfind("COM_PING=70;", 0), 0u);
  EXPECT_EQ(Score(L"seconds.sync.interval"), 900);
  EXPECT_EQ(m_configuration.GetInt(L"popup_mb_threshold"), 250);

  // The word "stop" in place of a number becomes the score -1, which is distinct from the 0 read
  // before any interval arrived.
  Dispatch(srv_notify_comm_config, Parameters({{L"shareinfo-interval", L"stop"}}));
  EXPECT_EQ(Score(L"seconds.sync.interval"), -1);

  // Not a parameter list: nothing applied, still acknowledged.
  session.Clear();
  Dispatch(srv_notify_comm_config, L"<<garbage");
  EXPECT_EQ(session.Answers(), std::vector<std::string>{"ok 40 "});
  // Still the -1 left by "stop": an unreadable payload does not reset the interval either.
  EXPECT_EQ(Score(L"seconds.sync.interval"), -1);
}

// The excluded keys share one marker value, so a single search shows that no value leaked; the
// search by name then shows that no empty element was left behind for them either.
TEST_F(ConfigServicesTest, TheDocumentLeavesOutSecretsAndPrivateKeysAndHashesDummy) {
  for (const wchar_t* key : {L"password", L"proxy_password", L"ticket", L"loglevel", L"filters", L"$beta_updates4.11",
                             L"$Restart", L"@hidden"})
    m_configuration.SetString(key, L"secret-value");
  m_configuration.SetString(L"dummy", L"abc");
  m_configuration.SetString(L"desktop_name", L"A&B <pc>");
  const std::string document = Document();
  EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>", 0), 0u) << document;
  EXPECT_EQ(document.find("secret-value"), std::string::npos) << document;
  // The last two entries have no closing quote on purpose: they match the beginning of a name, so
  // a setting starting with $ or @ is caught whatever follows.
  for (const char* key : {"\"password\"", "\"proxy_password\"", "\"ticket\"", "\"loglevel\"", "\"filters\"", "\"$",
                          "\"@"})
    EXPECT_EQ(document.find(std::string("name=") + key), std::string::npos) << key;
  // Of these only desktop_name is set in this test; the others have to appear without having been
  // changed here.
  for (const char* key : {"default_restore_folder", "print_enable", "desktop_name", "limited_backup",
                          "remote_access_enable"})
    EXPECT_NE(document.find(std::string("<setting name=\"") + key + "\">"), std::string::npos) << key << document;
  EXPECT_NE(document.find("<setting name=\"desktop_name\">A&amp;B &lt;pc&gt;</setting>"), std::string::npos) << document;
  // The expected digest comes from an outside tool rather than from the client's own hashing, so a
  // mistake there cannot cancel itself out.
  const std::string digest = DigestBy("sha1sum", "abc");
  EXPECT_NE(document.find("<setting name=\"dummy\" fmt=\"sha-1\">" + digest + "</setting>"), std::string::npos)
      << document;
  EXPECT_NE(document.find("<configuration>"), std::string::npos);
  EXPECT_NE(document.find("<settings>"), std::string::npos);
}

// A login or a change only makes a document due, and the next timer pass sends it. The second
// OnTimer of each pair shows that sending clears the mark.
TEST_F(ConfigServicesTest, OneDocumentGoesPerLoginOrBatchOfChanges) {
  IProtocolDispatcherInterface* family = dispatcher->GetService(L"configuration");
  ASSERT_NE(family, nullptr);
  family->OnStart();
  session.Clear();
  family->OnTimer();
  // Starting the family is no reason to send: without a login or a change the timer pass stays
  // silent.
  EXPECT_TRUE(session.Messages().empty());

  family->OnLoggedIn(CServerAccountInfo());
  family->OnTimer();
  family->OnTimer();
  std::vector<CTarvoMessage> sent = session.Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetType(), cl_notify_configuration);
  EXPECT_EQ(sent[0].GetPriority(), 5);
  EXPECT_NE(SentDocument(sent[0]).find("<setting name=\"print_enable\">"), std::string::npos);

  session.Clear();
  // Three changes over two maintenance passes, with no timer pass of the family in between, still
  // give one document. It is written when it is sent, so desktop_name reads "two" and the value
  // "one" never leaves.
  m_configuration.SetString(L"desktop_name", L"one");
  m_configuration.SetString(L"limited_backup", L"1");
  m_configuration.OnMaintenanceTimer(L"test");
  m_configuration.SetString(L"desktop_name", L"two");
  m_configuration.OnMaintenanceTimer(L"test");
  family->OnTimer();
  family->OnTimer();
  sent = session.Messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(SentDocument(sent[0]).find("<setting name=\"desktop_name\">two</setting>"),
            std::string::npos);

  // Not watched after the stop.
  family->OnStop();
  // The same change and passes that produced a document above, now without effect.
  session.Clear();
  m_configuration.SetString(L"desktop_name", L"three");
  m_configuration.OnMaintenanceTimer(L"test");
  family->OnTimer();
  EXPECT_TRUE(session.Messages().empty());
}

}  // namespace
}  // namespace tarvo::test
