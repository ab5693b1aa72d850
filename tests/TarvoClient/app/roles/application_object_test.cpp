// The application object in the service role, in this process: its start-up and exit, the service
// control events it is handed (pause, continue, power, device change) as the scoreboard, the volume
// table and the log see them.
#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "Core/RegistryKey.h"
#include "Core/VolumeManager.h"
#include "app/MyApp.h"
#include "app/SystemServices.h"
#include "dbt.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"

namespace tarvo::test {
namespace {

class ApplicationObjectTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // Without a brand the agent's service name would be empty: the agent key names it.
    CRegistryKey(Settings().GetAgentLocation()).SetValue(std::wstring(L"tarvoagent.test"), L"ServiceName");
    m_app = std::make_unique<CMyApp>();
    ASSERT_EQ(g_MyApp, m_app.get());
    ASSERT_TRUE(m_app->RunAsService(false));
    ASSERT_EQ(WaitForSingleObject(g_AppRunningEvent, 0), WAIT_OBJECT_0);
    m_scoreboard = g_ServiceScoreboard();
    ASSERT_NE(m_scoreboard, nullptr);
    m_scoreboard->Subscribe(&m_seen);
    m_roleLog = PosixOf(m_app->GetSystemServices()->GetLogFileName()).substr(Box().DriveC().size() + 1);
  }
  void TearDown() override {
    Exit();
    m_app.reset();
    EXPECT_EQ(g_MyApp, nullptr);
    AgentTest::TearDown();
  }
  // The scoreboard goes with the hub: the recorder leaves it first.
  int Exit() {
    if (m_scoreboard) m_scoreboard->Unsubscribe(&m_seen);
    m_scoreboard = nullptr;
    return m_app ? m_app->ExitInstance() : -1;
  }
  // The notifications of the name delivered so far; Locked_ under the recorder's lock.
  std::vector<CScoreboardParameterList> Locked_Named(const std::wstring& name) {
    std::vector<CScoreboardParameterList> found;
    for (const auto& envelope : m_seen.notifications) {
      CScoreboardParameterList list;
      if (envelope.GetName() == name && envelope.GetObject(list)) found.push_back(list);
    }
    return found;
  }
  // Waits for a journal item of type "Device" whose text begins with the prefix.
  bool WaitForDeviceJournal(const std::wstring& prefix) {
    return m_seen.WaitUntil([&] {
      for (auto& list : Locked_Named(L"notify.journalling.item"))
        if (list.GetString(L"type") == L"Device" && list.GetString(L"msg").rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  // Whether the share-storage sync requests so far are that many (read under the recorder's lock).
  bool SyncRequestsAre(size_t count) {
    return m_seen.WaitUntil([&] { return Locked_Named(L"sharestorage_do_sync").size() == count; });
  }
  // The log of the role, to which the start-up moved the process's log.
  std::string RoleLog() { return ReadFileBytes(m_roleLog); }

  std::unique_ptr<CMyApp> m_app;
  CTarvoScoreboard* m_scoreboard = nullptr;
  LinkRecorder m_seen;
  std::string m_roleLog;
};

TEST_F(ApplicationObjectTest, AVolumeArrivalMarksEachLetterAndAsksForOneSync) {
  DEV_BROADCAST_VOLUME volume{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, (1u << 4) | (1u << 5), 0};
  EXPECT_EQ(DriveLettersOfBroadcast(&volume), L"EF");
  m_app->HandleDeviceChange(DBT_DEVICEARRIVAL, &volume);
  ASSERT_TRUE(WaitForDeviceJournal(L"DeviceChange: DBT_DEVICEARRIVAL, "));
  EXPECT_EQ(CVolumeManager::Instance().GetVolumeState(L"E:\\"), CVolumeManager::vs_online);
  EXPECT_EQ(CVolumeManager::Instance().GetVolumeState(L"F:\\"), CVolumeManager::vs_online);

  // Another device type is only logged and journalled: no letters, no sync. The journal comes after the
  // arrival's sync request, so once it is seen the count of requests is final.
  DEV_BROADCAST_HDR port{sizeof(DEV_BROADCAST_HDR), 3, 0};
  EXPECT_EQ(DriveLettersOfBroadcast(&port), L"");
  m_app->HandleDeviceChange(DBT_DEVICEARRIVAL, &port);
  m_app->HandleDeviceChange(0x1234, nullptr);
  ASSERT_TRUE(WaitForDeviceJournal(L"DeviceChange: ?, 0"));
  EXPECT_TRUE(SyncRequestsAre(1));

  volume.dbcv_unitmask = 1u << 4;
  m_app->HandleDeviceChange(DBT_DEVICEREMOVECOMPLETE, &volume);
  ASSERT_TRUE(WaitForDeviceJournal(L"DeviceChange: DBT_DEVICEREMOVECOMPLETE, "));
  EXPECT_EQ(CVolumeManager::Instance().GetVolumeState(L"E:\\"), CVolumeManager::vs_offline);
  EXPECT_EQ(CVolumeManager::Instance().GetVolumeState(L"F:\\"), CVolumeManager::vs_online);
  EXPECT_TRUE(SyncRequestsAre(2));
}

TEST_F(ApplicationObjectTest, PauseAndContinueDisconnectAndReconnectTheAgent) {
  m_app->HandleServicePause();
  m_app->HandleServiceContinue();
  ASSERT_TRUE(m_seen.WaitUntil([&] {
    for (auto& list : Locked_Named(L"connectAgent"))
      if (list.GetString(L"reason") == L"CMyApp::HandleServiceContinue") return true;
    return false;
  }));
  EXPECT_TRUE(m_seen.WaitUntil([&] {
    auto disconnects = Locked_Named(L"disconnectAgent");
    return disconnects.size() == 1 && disconnects[0].GetString(L"reason") == L"CMyApp::HandleServicePause";
  }));
}

TEST_F(ApplicationObjectTest, PowerEventsAreLoggedInTheServiceRole) {
  for (DWORD type : {6u, 7u, 18u, 4u}) m_app->HandlePowerEvent(type, nullptr);
  const std::string log = RoleLog();
  for (const char* line : {"Received Power Notification: 6", "Received Power Notification: 7",
                           "Received Power Notification: 18", "Received Power Notification: 4"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(ApplicationObjectTest, TheServiceRoleExitAnswersZeroOnlyWhenARestartWasAsked) {
  EXPECT_NE(RoleLog().find("*** ENGINE ENABLED *** "), std::string::npos);
  Settings().SetRestartOnExit(true);
  EXPECT_EQ(Exit(), 0);
  EXPECT_EQ(WaitForSingleObject(g_AppRunningEvent, 0), WAIT_TIMEOUT);
  Settings().SetRestartOnExit(false);
  // A second exit only answers.
  EXPECT_EQ(Exit(), 1);
  EXPECT_NE(RoleLog().find("*** Shutdown Completed ***"), std::string::npos);
}

// A pure call, or the process's end, while the application runs is reported; after its exit neither is.
TEST_F(ApplicationObjectTest, PureCallsAndPrematureEndsAreReportedOnlyWhileTheAppRuns) {
  EXPECT_EQ(_get_purecall_handler(), &OnPureCall);
  auto count = [this](const std::string& text) {
    const std::string log = RoleLog();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  OnPureCall();
  OnPrematureExit();
  EXPECT_EQ(count("Assertion: \"Pure method called\""), 1u);
  EXPECT_EQ(count("Assertion: \"Premature app termination\""), 1u);
  Exit();
  OnPureCall();
  OnPrematureExit();
  EXPECT_EQ(count("Assertion: \"Pure method called\""), 1u);
  EXPECT_EQ(count("Assertion: \"Premature app termination\""), 1u);
}

TEST(DeviceEventNames, AreTheSystemsNames) {
  const std::pair<DWORD, const wchar_t*> cases[] = {
      {0x0007, L"DBT_DEVNODES_CHANGED"},     {0x0019, L"DBT_CONFIGCHANGECANCELED"},
      {0x8000, L"DBT_DEVICEARRIVAL"},        {0x8004, L"DBT_DEVICEREMOVECOMPLETE"},
      {0xFFFF, L"DBT_USERDEFINED"},          {0x8007, L"?"},
  };
  for (const auto& [type, name] : cases) EXPECT_STREQ(DeviceEventName(type), name) << type;
}

}  // namespace
}  // namespace tarvo::test
