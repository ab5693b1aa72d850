// The session controller's answers to the server's login replies: the refusal codes (error text, wait,
// reset or abort, the key wiped), the login delays that stretch the login timer until the fifth, and
// the journal line of a cl_error reply.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../scoreboard/ScoreboardTestSupport.h"
#include "../roles/AgentTestSupport.h"
#include "config/ClientConfiguration.h"
#include "protocol/ServerCtrl.h"

namespace tarvo::test {
namespace {

class SessionLoginTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    SetServiceSettings(&m_configuration);
    m_board = std::make_unique<CTarvoScoreboard>("server");
    m_board->Subscribe(&recorder);
    m_board->Start();
    SetServiceScoreboard(m_board.get());
  }
  void TearDown() override {
    SetServiceScoreboard(nullptr);
    m_board->Unsubscribe(&recorder);
    m_board->Stop();
    m_board.reset();
    SetServiceSettings(nullptr);
    AgentTest::TearDown();
  }
  CTarvoScoreboard& Board() { return *m_board; }
  CClientConfiguration& Configuration() { return m_configuration; }
  bool Posted(const std::wstring& name) {
    const std::vector<std::wstring> names = recorder.NotificationNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  ScoreRecorder recorder;

 private:
  CClientConfiguration m_configuration;
  std::unique_ptr<CTarvoScoreboard> m_board;
};

struct RefusalCase {
  const wchar_t* payload;
  int phase;              // after the refusal
  int64_t waitSeconds;    // in ST_REFUSED_WAIT
  const wchar_t* error;   // the server error text
  bool aborted;           // a hard disconnect was asked for
};

TEST_F(SessionLoginTest, RefusalCodesSetTheErrorAndWaitResetOrAbort) {
  const RefusalCase cases[] = {
      {L"WAIT_RETRY 2", ST_REFUSED_WAIT, 120, L"", false},
      {L"WAIT_RETRY 0", ST_IDLE, 0, L"", false},
      {L"WAIT_RETRY soon", ST_IDLE, 0, L"", false},
      {L"LOGIN_DENIED_SCRIPT Your company's policy does not allow this computer.", ST_IDLE, 0,
       L"Your company's policy does not allow this computer.", true},
      {L"ACCOUNT_UNDER_MAINTENANCE", ST_REFUSED_WAIT, 1800, L"ACCOUNT_UNDER_MAINTENANCE", false},
      {L"AGENT_DELETED", ST_REFUSED_WAIT, 3600, L"AGENT_DELETED", false},
      {L"ACCOUNT_DEACTIVATED", ST_IDLE, 0, L"ACCOUNT_DEACTIVATED", true},
      {L"LOGIN_ERROR", ST_IDLE, 0, L"AUTHENTICATION_FAILED", true},
      {L"SOMETHING_NEW with words", ST_REFUSED_WAIT, 10800, L"AUTHENTICATION_FAILED", false},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(_W2S(c.payload));
    ServerCtrl ctrl;
    ctrl.Init();
    recorder.Clear();
    Board().SetServerError(L"");
    ctrl.OnLoginRefused(c.payload);
    EXPECT_EQ(ctrl.GetPhase(), c.phase);
    if (c.phase == ST_REFUSED_WAIT) {
      EXPECT_EQ(ctrl.GetCloseWaitSeconds(), c.waitSeconds);
      ctrl.Step();
      ASSERT_TRUE(recorder.Sync(Board()));
      EXPECT_EQ(Board().GetOnlineStatus(), CON_AWATING_RETRY_CONNECT);
      EXPECT_EQ(ctrl.GetPhase(), ST_REFUSED_WAIT);  // the wait has not passed
    }
    ASSERT_TRUE(recorder.Sync(Board()));
    EXPECT_EQ(Board().GetServerError(), c.error);
    EXPECT_EQ(Posted(L"request.hard_disconnect"), c.aborted);
    ctrl.Shutdown();
  }
}

TEST_F(SessionLoginTest, BadHashWipesTheStoredKey) {
  Configuration().SetValue(L"username", L"ann", false);
  Settings().SetAuthorizationKey(L"ann", L"k-0123456789");
  ASSERT_EQ(Settings().GetAuthorizationKey(), L"k-0123456789");
  ServerCtrl ctrl;
  ctrl.Init();
  ctrl.OnLoginRefused(L"BAD_HASH");
  EXPECT_EQ(Settings().GetAuthorizationKey(), L"");
  EXPECT_EQ(ctrl.GetPhase(), ST_IDLE);
  // A fresh load finds no key either.
  TarvoClientSettings reloaded(false);
  reloaded.Init();
  reloaded.LoadCredentials(Configuration(), L"", L"ann", false);
  EXPECT_EQ(reloaded.GetAuthorizationKey(), L"");
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Board().GetServerError(), L"BAD_HASH");
  ctrl.Shutdown();
}

TEST_F(SessionLoginTest, FourDelaysStretchTheLoginTimerAndTheFifthEndsTheAttempt) {
  ServerCtrl ctrl;
  ctrl.Init();
  EXPECT_EQ(ctrl.GetLoginTimeout(), 15);
  for (int i = 0; i < 4; ++i) ctrl.OnLoginDelay(L"10;please wait");
  EXPECT_EQ(ctrl.GetLoginTimeout(), 55);
  ctrl.OnLoginDelay(L"10");
  EXPECT_EQ(ctrl.GetLoginTimeout(), 15);  // the attempt was reset, and with it the timer
  EXPECT_EQ(ctrl.GetPhase(), ST_IDLE);
  // A new attempt counts its delays from 0 again; a delay without a number adds nothing.
  ctrl.OnLoginDelay(L"later");
  ctrl.OnLoginDelay(L"7");
  EXPECT_EQ(ctrl.GetLoginTimeout(), 22);
  ctrl.Shutdown();
}

TEST_F(SessionLoginTest, ErrorReplyIsJournalledWithItsMessageId) {
  ServerCtrl ctrl;
  ctrl.Init();
  ctrl.SendError(L"NOT_SUPPORTED", 17);
  ASSERT_TRUE(recorder.Sync(Board()));
  std::vector<std::wstring> journal;
  for (const CScoreboardNotification& envelope : recorder.Notifications()) {
    if (envelope.GetName() != L"notify.journalling.item") continue;
    CScoreboardParameterList item;
    ASSERT_TRUE(envelope.GetObject(item));
    journal.push_back(item.GetString(L"type") + L"|" + item.GetString(L"msg"));
  }
  EXPECT_EQ(journal, std::vector<std::wstring>{L"Protocol|cl_error(17): NOT_SUPPORTED"});
  ctrl.Shutdown();
}

}  // namespace
}  // namespace tarvo::test
