// The ping family against a session that records its messages and disconnect requests, the settings
// store and a test clock: the exact status text, when a ping goes out, the free-space hysteresis, the
// time-out that asks for a reconnection, the server's answer and the local interval override.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "ServicesTestSupport.h"
#include "protocol/LoginReply.h"
#include "protocol/network/BandwidthControl.h"
#include "services/PingServices.h"

namespace tarvo::test {
namespace {

std::atomic<int64_t> g_now{1700000000};
int64_t TestNow() { return g_now.load(); }

class DisconnectRecorder : public AnswerRecorder {
 public:
  void RequestDisconnect(const std::wstring& reason) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_reasons.push_back(_W2S(reason));
  }
  std::vector<std::string> Reasons() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_reasons;
  }
  // Runs after each message is queued: the server's answer arriving before the sender's own step ends.
  bool SendToQueueOperator(const CTarvoMessage& message) override {
    const bool queued = AnswerRecorder::SendToQueueOperator(message);
    if (afterSend) afterSend();
    return queued;
  }
  std::function<void()> afterSend;

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_reasons;
};

class PingTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    TimeTool::SetClockForTests(&TestNow);
    m_clientSettings->SetClientID(L"417");
    m_clientSettings->SetServerTimeout(L"300");
    dispatcher = std::make_unique<CProtocolDispatcher>(nullptr, session, ServiceFamilies());
    ping = dynamic_cast<CPingServices*>(dispatcher->GetService(L"ping"));
    ASSERT_NE(ping, nullptr);
    ping->SetFreeSpaceSourceForTests([this](const std::wstring&) { return freeMegabytes.load() * 1048576; });
  }
  void TearDown() override {
    dispatcher.reset();
    TimeTool::SetClockForTests(nullptr);
    ProtocolTest::TearDown();
  }
  // The session starts and the server accepts the login.
  void StartAndLogIn() {
    ping->OnStart();
    ping->OnDisconnected();
    ping->OnLoggedIn(CServerAccountInfo());
  }
  // One second passes and the timer pass comes; the pings it sent.
  std::vector<std::string> Poll(int64_t seconds = 1) {
    session.Clear();
    g_now += seconds;
    ping->OnTimer();
    std::vector<std::string> texts;
    for (const CTarvoMessage& message : session.Messages()) {
      EXPECT_EQ(message.GetType(), ping_request);
      EXPECT_EQ(message.GetPriority(), 0);
      texts.push_back(_W2S(message.GetPayloadText()));
    }
    return texts;
  }
  void Answer(const std::wstring& payload) {
    CTarvoMessage response(ping_response);
    response.SetMessageId(9);
    response.SetPayloadText(payload);
    EXPECT_TRUE(dispatcher->DispatchMessage(response));
  }

  COutboundBandwidthControl outbound;  // 51,200 bytes per second: SPD=50
  std::atomic<uint64_t> freeMegabytes{20480};
  DisconnectRecorder session;
  std::unique_ptr<CProtocolDispatcher> dispatcher;
  CPingServices* ping = nullptr;
};

TEST_F(PingTest, TheFirstPollSendsTheStatusAndAnUnansweredPingEndsInAReconnection) {
  StartAndLogIn();
  const std::string expected = "RID=417;TG=0;AD=0;SVC=1;FREE_MB=20480;COM_PING=300;COM_SHR=-1;IDLE=-1;SPD=50;";
  EXPECT_EQ(Poll(), std::vector<std::string>{expected});
  // Unanswered: nothing more goes out, and no reconnection before 300 seconds.
  EXPECT_TRUE(Poll(298).empty());
  EXPECT_TRUE(Poll(1).empty());
  EXPECT_TRUE(session.Reasons().empty());
  EXPECT_TRUE(Poll(1).empty());
  EXPECT_EQ(session.Reasons(), std::vector<std::string>{"Timeout on ping request - Trying to reconnect"});
  // Asked again at every poll until the disconnection; after it the next poll pings at once.
  Poll();
  EXPECT_EQ(session.Reasons().size(), 2u);
  ping->OnDisconnected();
  EXPECT_EQ(Poll().size(), 1u);
}

TEST_F(PingTest, AnAnsweredPingIsRepeatedWhenTheIntervalExpiresOrSomethingChanged) {
  StartAndLogIn();
  ASSERT_EQ(Poll().size(), 1u);
  Answer(L"ok;300");
  EXPECT_TRUE(Poll().empty());
  EXPECT_TRUE(Poll(298).empty());
  EXPECT_EQ(Poll(1).size(), 1u);  // 300 s after the last ping
  Answer(L"ok;300");

  // Free space: 100 MB or less keeps the reported figure; more than 100 MB changes it and forces a ping.
  freeMegabytes = 20480 - 100;
  EXPECT_TRUE(Poll().empty());
  freeMegabytes = 20480 + 101;
  const std::vector<std::string> moved = Poll();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_NE(moved[0].find("FREE_MB=20581;"), std::string::npos) << moved[0];
  Answer(L"ok;300");

  // Idle: entering the idle state forces a ping that carries the idle seconds.
  ping->OnEnterIdle();
  g_now += 4;
  const std::vector<std::string> idle = Poll();
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_NE(idle[0].find("IDLE=5;"), std::string::npos) << idle[0];
  Answer(L"ok;300");

  // A settings change sets the send-now flag.
  EXPECT_TRUE(Poll().empty());
  ping->OnSettingChanged(L"configuration");
  EXPECT_EQ(Poll().size(), 1u);
}

TEST_F(PingTest, AnAnswerThatComesBeforeTheSendReturnsLetsTheNextPingGoOut) {
  StartAndLogIn();
  m_configuration.SetInt(L"ping_time_override", 3);
  ping->SetPingInterval(3);
  // The operator's thread takes the answer while the timer's thread is still in the send.
  session.afterSend = [this] { Answer(L"ok;300"); };
  ASSERT_EQ(Poll().size(), 1u);
  EXPECT_TRUE(Poll().empty());
  EXPECT_TRUE(Poll().empty());
  EXPECT_EQ(Poll().size(), 1u);  // 3 s after the answered ping
  session.afterSend = nullptr;
  EXPECT_EQ(Poll(3).size(), 1u);
  EXPECT_TRUE(Poll(3).empty());  // unanswered: no second one
  EXPECT_TRUE(session.Reasons().empty());
}

TEST_F(PingTest, TheAnswerStoresTheServerTimeOutAndTheLocalOverrideWins) {
  StartAndLogIn();
  Poll();
  Answer(L"x;600");
  EXPECT_EQ(m_clientSettings->GetServerTimeoutText(), L"600");
  Answer(L"no separator");
  EXPECT_EQ(m_clientSettings->GetServerTimeoutText(), L"");

  // The server's interval; a value below 1 is ignored.
  ping->SetPingInterval(120);
  ping->SetPingInterval(0);
  int32_t idle = 0;
  EXPECT_EQ(ping->BuildDynamicStatus(idle).rfind("COM_PING=120;", 0), 0u);

  m_configuration.SetInt(L"ping_time_override", 45);
  ping->SetPingInterval(120);
  EXPECT_EQ(ping->BuildDynamicStatus(idle).rfind("COM_PING=45;", 0), 0u);
  m_clientSettings->SetServerTimeout(L"300");
  ping->OnLoggedIn(CServerAccountInfo());
  EXPECT_EQ(ping->BuildDynamicStatus(idle).rfind("COM_PING=45;", 0), 0u);
}

}  // namespace
}  // namespace tarvo::test
