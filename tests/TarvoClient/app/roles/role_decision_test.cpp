// The hub's role decision and the client engine, in this process: the service command's role, the
// interactive role with the service engine in this process (a real handshake over the pipes, the
// client engine's new handshake after an account setup), and the Windows
// service of the layer's service table found running, stopped or unusable (the elevated starts go to
// a stand-in elevator that records them).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AgentTestSupport.h"
#include "Core/engine/MaintenanceThread.h"
#include "Core/PlatformSupport.h"
#include "Core/RegistryKey.h"
#include "Core/ServiceControl.h"
#include "app/ApplicationMutex.h"
#include "app/ClientEngine.h"
#include "app/ServiceEngine.h"
#include "app/SystemServices.h"
#include "config/ServerAddresses.h"
#include "platform_settings.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "winreg.h"
#include "winsvc.h"

namespace tarvo::test {
namespace {

namespace fs = std::filesystem;

class RoleDecisionTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    m_elevatorRecord = Posix("elevator.txt");
    const std::string elevator = Posix("elevator.sh");
    std::ofstream(elevator) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << m_elevatorRecord << "'\n";
    fs::permissions(elevator, fs::perms::owner_all);
    setenv("TARVO_ELEVATOR", elevator.c_str(), 1);
    platform::ReloadSettings();
    // Without a brand the agent's service name would be empty, which every service name contains: the
    // agent key names the service instead (system and instance name alike).
    CRegistryKey(Settings().GetAgentLocation()).SetValue(std::wstring(L"tarvoagent.test"), L"ServiceName");
    ASSERT_EQ(Settings().GetInstanceName(false), L"tarvoagent.test");
    m_mutexes = std::make_unique<CApplicationMutex>();
    m_hub = std::make_unique<CSystemServices>();
  }
  void TearDown() override {
    if (m_started) m_hub->Stop();
    m_hub.reset();
    m_mutexes.reset();
    unsetenv("TARVO_ELEVATOR");
    AgentTest::TearDown();
  }
  // The rest of the start-up once the roles are decided.
  void StartHub() {
    m_hub->AddEngine(new CMaintenanceThread);
    m_hub->StartGlobalEngines();
    m_hub->BindToConfiguration();
    m_started = true;
    m_hub->Start();
  }
  // An entry of the layer's service table under the agent's instance name; with builtIn its image path
  // is removed, so that starting and stopping change only its state.
  void InstallService(DWORD startType, bool builtIn) {
    ScopedElevation elevated;
    InstallTestService(Settings().GetInstanceName(false), startType, L"C:\\none.exe -service", builtIn, false);
  }
  std::wstring ServiceModeValue() {
    std::wstring value = L"<absent>";
    PlatformSupport::m_pSingleton->ReadString(Settings().GetRegistryLocation(L"configuration"), L"$ServiceMode", value);
    return value;
  }
  std::vector<std::string> ElevatedStarts() {
    std::vector<std::string> lines;
    std::ifstream in(m_elevatorRecord);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  CClientEngine* Client() { return static_cast<CClientEngine*>(m_hub->ClientEngine()); }
  std::wstring LogName() {
    const std::wstring name = m_hub->GetLogFileName();
    const size_t slash = name.rfind(L'\\');
    EXPECT_EQ(name.substr(0, slash), Settings().GetConfigFolder());
    return name.substr(slash + 1);
  }

  // The layer lets a process change the service table only with full rights.
  struct ScopedElevation {
    ScopedElevation() {
      setenv("TARVO_ELEVATED", "1", 1);
      platform::ReloadSettings();
    }
    ~ScopedElevation() {
      setenv("TARVO_ELEVATED", "0", 1);
      platform::ReloadSettings();
    }
  };

  std::unique_ptr<CApplicationMutex> m_mutexes;
  std::unique_ptr<CSystemServices> m_hub;
  std::string m_elevatorRecord;
  bool m_started = false;
};

TEST_F(RoleDecisionTest, TheServiceCommandHasOnlyTheServiceEngine) {
  ASSERT_TRUE(m_hub->CreateEngines(true, L"C:\\brand\\agent.brand"));
  EXPECT_TRUE(m_hub->HasServiceEngine());
  EXPECT_FALSE(m_hub->HasClientEngine());
  EXPECT_EQ(LogName(), L"TarvoService.log");
  EXPECT_EQ(m_hub->ServiceEngine()->GetServicePipeName(), CServiceEngineBase::ServicePipeNameOf(L"", true, 0));
  LinkRecorder seen;
  m_hub->ServiceEngine()->GetScoreboard().Subscribe(&seen);
  StartHub();
  EXPECT_TRUE(seen.WaitForScore(L"bool.runMode.client_server", L"1"));
  EXPECT_TRUE(seen.WaitForScore(L"filename.brand", L"C:\\brand\\agent.brand"));
  m_hub->ServiceEngine()->GetScoreboard().Unsubscribe(&seen);
  EXPECT_TRUE(ElevatedStarts().empty());
  // The server's request for the service's state document.
  std::wstring report;
  m_hub->WriteServiceReport(report);
  EXPECT_NE(ReadFileBytes(PosixOf(report).substr(Box().DriveC().size() + 1)).find("<DebugOutput>"), std::string::npos)
      << _W2S(report);
}

// No Windows service: the service role runs in this process, and the client engine is connected to it
// once Start returns.
class InProcessAgentTest : public RoleDecisionTest {
 protected:
  void SetUp() override {
    RoleDecisionTest::SetUp();
    // An installed agent has its client id in the credential store: the share storage loads the
    // credentials again when its thread starts, and an id held only in memory would be gone.
    Settings().SetClientID(L"0");
    ASSERT_TRUE(SaveClientID(Settings(), L""));
    ASSERT_TRUE(m_hub->CreateEngines(false, L"C:\\brand\\agent.brand"));
    ASSERT_TRUE(m_hub->HasServiceEngine() && m_hub->HasClientEngine());
    m_hub->ClientEngine()->GetScoreboard().Subscribe(&clientSeen);
    StartHub();
  }
  void TearDown() override {
    if (m_hub) m_hub->ClientEngine()->GetScoreboard().Unsubscribe(&clientSeen);
    RoleDecisionTest::TearDown();
  }
  // Waits for a journal line of the client engine.
  bool WaitForJournal(const std::wstring& message) {
    return clientSeen.WaitUntil([&] { return Locked_JournalCount(message) > 0; });
  }
  // Journal lines with the message so far; Locked_ under the recorder's lock.
  size_t Locked_JournalCount(const std::wstring& message) {
    size_t count = 0;
    for (const auto& envelope : clientSeen.notifications) {
      CScoreboardParameterList list;
      count += envelope.GetName() == L"notify.journalling.item" && envelope.GetObject(list) &&
               list.GetString(L"msg") == message;
    }
    return count;
  }
  LinkRecorder clientSeen;
};

TEST_F(InProcessAgentTest, TheServiceRunsHereAndTheClientIsConnectedWhenStartReturns) {
  EXPECT_EQ(ServiceModeValue(), L"0");
  EXPECT_FALSE(Logged("Service detected"));
  EXPECT_TRUE(ElevatedStarts().empty());
  EXPECT_EQ(LogName(), L"TarvoClient.log");
  EXPECT_EQ(Client()->GetServicePipeName(),
            CServiceEngineBase::ServicePipeNameOf(L"", false, GetCurrentProcessId()));
  EXPECT_EQ(Client()->GetConnectionState(), 2);
  EXPECT_EQ(Client()->GetRcId(), L"0");
  EXPECT_FALSE(Client()->IsSetupRequired());
  EXPECT_TRUE(clientSeen.WaitForScore(L"enum.runMode.connect_state", L"2"));
  // The mode decided is published before Start makes it client-server.
  EXPECT_TRUE(clientSeen.WaitForScore(L"bool.runMode.client_server", L"0"));
  EXPECT_TRUE(m_hub->m_RunModeClientServer);
  for (const char* line : {"CONNECTED TO SERVICE PROCESS", "*** PEER CONNECTED ***", "RECEIVED CONNECT REQUEST FROM UI"})
    EXPECT_TRUE(Logged(line)) << line;
}

TEST_F(InProcessAgentTest, AnAccountSetupIsSentAndAnsweredWithTheNewClientId) {
  Client()->SendAgentSetup(L"ann@example.com", L"4711", L"K-93ab");
  ASSERT_TRUE(WaitForJournal(L"Client ID: 4711"));
  EXPECT_EQ(Settings().ClientID(), L"4711");
  EXPECT_EQ(m_hub->ServiceEngine()->GetSettings().GetUsername(), L"ann@example.com");
  EXPECT_TRUE(clientSeen.WaitForScore(L"agent.key", L"K-93ab"));
  EXPECT_TRUE(Logged("AgentSetup: user = ann@example.com, rcid = 4711"));
  EXPECT_GE(CountLogged("RECEIVED CONNECT REQUEST FROM UI"), 2u);
}

TEST_F(RoleDecisionTest, ARunningWindowsServiceIsUsedAndNoServiceEngineIsMadeHere) {
  InstallService(SERVICE_DEMAND_START, true);
  {
    ScopedElevation elevated;
    ASSERT_TRUE(StartNamedService(Settings().GetInstanceName(false)));
  }
  ASSERT_TRUE(m_hub->CreateEngines(false, L"C:\\b"));
  EXPECT_FALSE(m_hub->HasServiceEngine());
  EXPECT_TRUE(m_hub->HasClientEngine());
  EXPECT_EQ(LogName(), L"TarvoUI.log");
  EXPECT_TRUE(m_hub->m_RunModeClientServer);
  EXPECT_TRUE(Logged("Service detected, running as debug: false"));
  EXPECT_TRUE(Logged(" running? true"));
  EXPECT_TRUE(ElevatedStarts().empty());
  m_hub->ClientEngine()->OnInitInstance();
  EXPECT_EQ(m_hub->ClientEngine()->GetServicePipeName(), CServiceEngineBase::ServicePipeNameOf(L"", true, 0));
  // No service engine here: no state document.
  std::wstring report = L"unchanged";
  m_hub->WriteServiceReport(report);
  EXPECT_EQ(report, L"unchanged");
}

TEST_F(RoleDecisionTest, AStuckServiceIsRepairedOnceThenReplacedByAServiceEngineHere) {
  // Installed but disabled: the probe cannot start it.
  InstallService(SERVICE_DISABLED, true);
  Settings().SetServiceMode(true);
  const DWORD start = GetTickCount();
  ASSERT_TRUE(m_hub->CreateEngines(false, L"C:\\b"));
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 5000u);
  EXPECT_TRUE(m_hub->HasServiceEngine() && m_hub->HasClientEngine());
  EXPECT_FALSE(m_hub->m_RunModeClientServer);
  EXPECT_EQ(ServiceModeValue(), L"0");
  const std::vector<std::string> starts = ElevatedStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].find("fixService"), std::string::npos) << starts[0];
  EXPECT_EQ(CountLogged(" enabled? false"), 2u);
}

TEST_F(RoleDecisionTest, AnInstalledStoppedServiceIsStartedElevatedAndAskedAgain) {
  InstallService(SERVICE_DEMAND_START, true);
  EXPECT_TRUE(CClientEngine::ProbeWindowsService());
  const std::vector<std::string> starts = ElevatedStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].find("-serviceStart"), std::string::npos) << starts[0];
  // The stand-in elevator started nothing: the service still does not run.
  EXPECT_TRUE(Logged("\"isRunning\""));
}

}  // namespace
}  // namespace tarvo::test
