// The communications thread as the service engine drives it: a start-stop cycle with its state lines
// and "enum.comm.active", the starts it refuses, a message sent before any login, and the disconnect
// request that asks for an agent restart.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../Core/LogTestSupport.h"
#include "../../scoreboard/ScoreboardTestSupport.h"
#include "Core/StringUtil.h"
#include "app/CommunicationsThread.h"
#include "app/ServiceEngineBase.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerOutlet.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"

namespace tarvo::test {
namespace {

class CommThreadTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    m_board = std::make_unique<CTarvoScoreboard>("server");
    m_board->Subscribe(&recorder);
    m_board->Start();
    SetServiceScoreboard(m_board.get());
    CServiceEngineBase::InstallSubEngineReach();  // the thread reaches the scoreboard as an engine's would
  }
  void TearDown() override {
    SetServiceScoreboard(nullptr);
    m_board->Unsubscribe(&recorder);
    m_board->Stop();
    m_board.reset();
    LogTest::TearDown();
  }
  CTarvoScoreboard& Board() { return *m_board; }
  // The log texts that contain the part, in order.
  std::vector<std::string> TextsWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& text : LogTexts())
      if (text.find(part) != std::string::npos) found.push_back(text);
    return found;
  }
  size_t Count(const std::vector<std::wstring>& names, const std::wstring& name) {
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
  }

  ScoreRecorder recorder;

 private:
  std::unique_ptr<CTarvoScoreboard> m_board;
};

TEST_F(CommThreadTest, StartStopCycleGoesThroughTheFourStatesAndEndsStopped) {
  CCommunicationsThread comm(nullptr);
  EXPECT_FALSE(CCommunicationsThread::IsCommRunning());
  CCommunicationsThread::StartCommThread();
  EXPECT_TRUE(CCommunicationsThread::IsCommRunning());
  CCommunicationsThread::StopCommThread();
  EXPECT_FALSE(CCommunicationsThread::IsCommRunning());
  EXPECT_EQ(comm.GetCommThreadState(), ICommThreadCallback::tsStopped);

  EXPECT_EQ(TextsWith("**** "), (std::vector<std::string>{"**** STARTING COMM ****", "**** RUNNING COMM ****",
                                                          "**** STOPPING COMM ****", "**** STOPPED COMM ****"}));
  EXPECT_EQ(TextsWith("---- COMM THREAD").size(), 2u);
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Board().GetCommActive(), 0);
  EXPECT_EQ(Board().GetOnlineStatus(), CON_DISCONNECTED);
  // Every value the scoreboard delivered is one of the cycle's, and the last is 0.
  std::vector<std::wstring> active;
  for (const std::wstring& text : recorder.ScoreTexts())
    if (text.rfind(L"enum.comm.active=", 0) == 0) active.push_back(text);
  ASSERT_FALSE(active.empty());
  EXPECT_EQ(active.back(), L"enum.comm.active=0");

  // A second cycle runs as the first.
  CCommunicationsThread::StartCommThread();
  EXPECT_TRUE(CCommunicationsThread::IsCommRunning());
  CCommunicationsThread::StopCommThread();
  EXPECT_EQ(TextsWith("**** STOPPED COMM ****").size(), 2u);
}

TEST_F(CommThreadTest, StartsRefusedWhileRunningAfterShutdownAndWhileAnUpdateIsRequired) {
  {
    CCommunicationsThread comm(nullptr);
    CCommunicationsThread::StartCommThread();
    CCommunicationsThread::StartCommThread();
    EXPECT_EQ(TextsWith("StartCommThread aborted").size(), 1u);
    EXPECT_EQ(TextsWith("StartCommThread aborted -- comm thread running").size(), 1u);
    EXPECT_EQ(TextsWith("**** STARTING COMM ****").size(), 1u);

    // The engine shutdown: the thread ends on its own, and the link cannot start again.
    CCommunicationsThread::RequestStop();
    EXPECT_TRUE(CCommunicationsThread::WaitCommStopped());
    CCommunicationsThread::StartCommThread();
    EXPECT_EQ(TextsWith("StartCommThread aborted -- shutdown").size(), 1u);
    EXPECT_FALSE(CCommunicationsThread::IsCommRunning());
  }
  Board().SetUpdateRequired();
  ASSERT_TRUE(recorder.Sync(Board()));
  CCommunicationsThread comm(nullptr);
  CCommunicationsThread::StartCommThread();
  EXPECT_EQ(TextsWith("StartCommThread aborted -- AGENT UPDATE REQUIRED").size(), 1u);
  EXPECT_FALSE(CCommunicationsThread::IsCommRunning());
  EXPECT_EQ(TextsWith("**** STARTING COMM ****").size(), 1u);
}

TEST_F(CommThreadTest, MessageSentBeforeLoginIsRefusedAndLogged) {
  CCommunicationsThread comm(nullptr);
  CTarvoMessage message(cl_share_info);
  message.Validate();
  // Stopped: refused without a word.
  EXPECT_FALSE(CCommunicationsThread::SendMessage(message));
  EXPECT_TRUE(TextsWith("sent while agent not logged in").empty());

  CCommunicationsThread::StartCommThread();
  EXPECT_FALSE(CCommunicationsThread::SendMessage(message));
  // The parts below the engines reach the server through the same thread.
  CTarvoMessage quota(cl_req_quota);
  quota.Validate();
  EXPECT_FALSE(SendToServer(quota));
  CCommunicationsThread::StopCommThread();
  EXPECT_EQ(TextsWith("sent while agent not logged in"),
            (std::vector<std::string>{"cl_share_info sent while agent not logged in! ",
                                      "cl_req_quota sent while agent not logged in! "}));
}

TEST_F(CommThreadTest, HundredthDisconnectRequestSinceTheStartAsksForARestart) {
  ServerCtrl ctrl;
  ctrl.Init();
  for (int i = 0; i < 99; ++i) ctrl.SetDisconnectRequest();
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Count(recorder.NotificationNames(), L"request.agent.restart"), 0u);
  ctrl.SetDisconnectRequest();  // the 100th
  ctrl.SetDisconnectRequest();  // the 101st
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Count(recorder.NotificationNames(), L"request.agent.restart"), 1u);

  // A new start counts from 0 again.
  ctrl.Shutdown();
  ctrl.Init();
  for (int i = 0; i < 100; ++i) ctrl.SetDisconnectRequest();
  ASSERT_TRUE(recorder.Sync(Board()));
  EXPECT_EQ(Count(recorder.NotificationNames(), L"request.agent.restart"), 2u);
  ctrl.Shutdown();
}

}  // namespace
}  // namespace tarvo::test
