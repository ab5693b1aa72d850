// The service engine against a client of the test's own over real pipes: the handshake and what
// follows it, a "connect" naming no client pipe, the online state broadcast once per change, the
// service commands (the Windows service of the layer's service table, the shadow-copy service's pipe
// served by the test), "agentSetup", and the data folder wiped at start.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <fstream>
#include <thread>

#include "AgentTestSupport.h"
#include "OtherUser.h"
#include "Core/ServiceControl.h"
#include "app/ServiceEngine.h"
#include "FileSystem/share/ShareStorage.h"
#include "app/SystemServices.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/BrandInterface.h"
#include "pipes/NamedPipe.h"
#include "platform_settings.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/ScoreboardStorageReport.h"
#include "storage/VssServerApi.h"
#include "winreg.h"
#include "winsvc.h"

namespace tarvo::test {
namespace {

namespace fs = std::filesystem;

// A client engine of the test: it listens on a client pipe name of the agent's form and keeps the
// parameters of each "connectionAccepted".
class AcceptRecorder : public TestTopEngine {
 public:
  AcceptRecorder(CSystemServices* hub, const std::wstring& pipeName) : TestTopEngine(hub, "client", pipeName) {}
  void OnInitInstance() override {
    TestTopEngine::OnInitInstance();
    m_Dispatcher.RegisterHandler(L"connectionAccepted", this);
  }
  void OnPipeRequest(const std::wstring& name, const XMLElement& data, const std::string& text) override {
    if (name == L"connectionAccepted") {
      CScoreboardParameterList list;
      list.ReadXml(data);
      std::lock_guard<std::mutex> guard(m_lock);
      accepted.push_back(list);
    }
    TestTopEngine::OnPipeRequest(name, data, text);
  }
  std::vector<CScoreboardParameterList> accepted;  // under m_lock
};

class ServiceEngineTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // Stopping a Windows service needs full rights.
    setenv("TARVO_ELEVATED", "1", 1);
    platform::ReloadSettings();
    m_hub = std::make_unique<CSystemServices>();
  }
  void TearDown() override {
    if (m_client) m_client->Stop();
    if (m_service) m_service->Stop();
    m_hub.reset();
    m_ownedClient.reset();
    AgentTest::TearDown();
  }
  // The service engine, running.
  void StartService(bool inProcess = true) {
    m_service = new CServiceEngine(m_hub.get(), inProcess);
    m_hub->AttachServiceEngine(m_service);
    m_service->OnInitInstance();
    m_service->BindToConfiguration();
    m_service->CreateEngines(true);
  }
  // The test's client, running on a pipe of the client form, known to the hub as the client engine when
  // asked (a process with both engines).
  void StartClient(bool attach) {
    m_clientPipe = CServiceEngineBase::ClientPipeNameOf(L"", 4000000000LL + GetCurrentProcessId());
    m_client = new AcceptRecorder(m_hub.get(), m_clientPipe);
    if (attach)
      m_hub->AttachClientEngine(m_client);
    else
      m_ownedClient.reset(m_client);
    m_client->OnInitInstance();
    m_client->GetPipeClient().SetServerAddress(m_service->GetServicePipeName());
    m_client->CreateEngines(true);
  }
  bool SendConnect(const std::wstring& host) {
    CScoreboardParameterList list;
    list.SetString(L"host", host);
    return m_client->SendRequest(L"connect", list);
  }
  // Posts a service command on the service engine's scoreboard.
  void Post(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& parameters = {}) {
    CScoreboardParameterList list;
    list.SetString(L"name", name);
    for (const auto& [key, value] : parameters) list.SetString(key, value);
    m_service->GetScoreboard().PostNotification(&list);
  }
  // Waits until the service scoreboard has delivered everything posted before: a notification reaches
  // every subscriber before the next one is delivered (a score would come ahead of them).
  void FlushService(const std::wstring& mark) {
    LinkRecorder seen;
    m_service->GetScoreboard().Subscribe(&seen);
    Post(L"test.flush." + mark);
    CScoreboardNotification found;
    EXPECT_TRUE(seen.WaitForNotification(L"test.flush." + mark, &found));
    m_service->GetScoreboard().Unsubscribe(&seen);
  }

  std::unique_ptr<CSystemServices> m_hub;
  CServiceEngine* m_service = nullptr;  // owned by the hub
  AcceptRecorder* m_client = nullptr;   // owned by the hub or by m_ownedClient
  std::unique_ptr<AcceptRecorder> m_ownedClient;
  std::wstring m_clientPipe;
};

TEST_F(ServiceEngineTest, ListensOnThePipeOfItsKind) {
  CServiceEngine system(nullptr, false);
  EXPECT_EQ(system.GetServicePipeName(), CServiceEngineBase::ServicePipeNameOf(L"", true, 0));
  CServiceEngine inProcess(nullptr, true);
  EXPECT_EQ(inProcess.GetServicePipeName(), CServiceEngineBase::ServicePipeNameOf(L"", false, GetCurrentProcessId()));
}

TEST_F(ServiceEngineTest, TheServiceEngineKeepsTheBackupConfigurationThatTheShareIndexAsks) {
  StartService();
  // The scanner and the share trees ask this instance which files and folders to take.
  EXPECT_EQ(ServiceBackupConfiguration(), &m_service->GetBackupConfiguration());
}

TEST_F(ServiceEngineTest, AConnectIsAnsweredAtTheHostThenEveryScoreAndTheSettingsFollow) {
  StartService();
  // The share storage's worker loads the stored credentials as it starts (none here: the client id
  // becomes empty); the test's id is set once it has.
  ASSERT_TRUE(ShareStorage::Instance() && ShareStorage::Instance()->WaitInitCompleted(10000));
  Settings().SetClientID(L"0");
  m_service->GetScoreboard().SetScore(L"text.before.connect", L"here", false);
  StartClient(false);
  LinkRecorder clientSeen;
  m_client->GetScoreboard().Subscribe(&clientSeen);
  ASSERT_TRUE(SendConnect(m_clientPipe));
  ASSERT_TRUE(m_client->WaitForRequest(L"connectionAccepted"));
  CScoreboardParameterList accepted;
  m_client->WaitUntil([&] { return accepted = m_client->accepted.front(), true; });
  EXPECT_EQ(accepted.GetString(L"host"), m_clientPipe);
  EXPECT_EQ(accepted.GetString(L"result"), L"ok");
  // A client id of "0" is not empty: no setup is required.
  EXPECT_EQ(accepted.GetString(L"rcid"), L"0");
  EXPECT_EQ(accepted.GetString(L"setupRequired"), L"0");
  EXPECT_EQ(accepted.GetString(L"installtype"), Settings().GetDeploymentString());
  EXPECT_TRUE(accepted.HasParameter(L"installtype"));
  EXPECT_EQ(accepted.GetString(L"commRunning"), L"0");
  EXPECT_EQ(accepted.GetString(L"commConnected"), L"0");

  EXPECT_TRUE(clientSeen.WaitForScore(L"text.before.connect", L"here"));
  CScoreboardNotification report;
  EXPECT_TRUE(clientSeen.WaitForNotification(L"$configuration", &report));
  for (const char* line : {"**** {CONNECT} UI Connect Request: ", "RECEIVED CONNECT REQUEST FROM UI",
                           "setupRequired: false", "UpdatePeerStatus: true"})
    EXPECT_TRUE(Logged(line)) << line;
  m_client->GetScoreboard().Unsubscribe(&clientSeen);
}

TEST_F(ServiceEngineTest, AConnectNamingNoClientPipeIsNotAnswered) {
  StartService();
  StartClient(false);
  for (const std::wstring& host : {std::wstring(), std::wstring(L"\\\\otherhost\\pipe\\$123"),
                                   std::wstring(L"\\\\.\\pipe\\Tarvo$Umbrahost"), m_clientPipe + L"x"})
    ASSERT_TRUE(SendConnect(host)) << _W2S(host);
  // The refusals are logged on the listener before the next message is read.
  ASSERT_TRUE(SendConnect(m_clientPipe));
  ASSERT_TRUE(m_client->WaitForRequest(L"connectionAccepted"));
  EXPECT_EQ(CountLogged("Connect refused, not a client pipe name: "), 4u);
  m_client->WaitUntil([&] { return m_client->accepted.size() == 1; });
  EXPECT_EQ(m_client->accepted.size(), 1u);
}

TEST_F(ServiceEngineTest, TheOnlineStateIsBroadcastOncePerTickTheLatestWinning) {
  StartService();
  auto status = [&](const wchar_t* value) { m_service->OnScoreChanged(CScoreboardScore{L"enum.online.status", value}); };
  status(L"3");
  status(L"1");
  m_service->OnMaintenanceTimer();
  EXPECT_EQ(CountLogged("UpdateAgentConnect: false"), 1u);
  EXPECT_EQ(CountLogged("UpdateAgentConnect: true"), 0u);
  m_service->OnMaintenanceTimer();
  status(L"3");
  m_service->OnMaintenanceTimer();
  m_service->OnMaintenanceTimer();
  EXPECT_EQ(CountLogged("UpdateAgentConnect: true"), 1u);
  EXPECT_EQ(CountLogged("UpdateAgentConnect: false"), 1u);
}

// The agent's Windows service, built into the layer's service table, and the shadow-copy service's
// pipe, whose requests the test records.
class ServiceCommandTest : public ServiceEngineTest {
 protected:
  void SetUp() override {
    ServiceEngineTest::SetUp();
    m_name = Settings().GetInstanceName(false);
    InstallTestService(m_name, SERVICE_DEMAND_START, L"C:\\none.exe -service", true, true);
    ASSERT_TRUE(IsServiceRunning(m_name));
    m_vssPipe = std::make_unique<CNamedPipe>(GetShadowCopyServicePipeName(), nullptr);
    m_vssThread = std::thread([this] { m_vssPipe->Listen(&ServiceCommandTest::Record, this); });
    ASSERT_TRUE(WaitForPipe(L"\\\\.\\pipe\\" + GetShadowCopyServicePipeName(), 5));
  }
  void TearDown() override {
    m_vssPipe->Stop();
    m_vssThread.join();
    ServiceEngineTest::TearDown();
  }
  static void Record(const std::string& message, std::string& reply, void* context) {
    auto* self = static_cast<ServiceCommandTest*>(context);
    std::lock_guard<std::mutex> guard(self->m_lock);
    if (message != "$test$") self->m_vssRequests.push_back(message.substr(message.find('|') + 1));
    reply = "OK";
    self->m_changed.notify_all();
  }
  bool WaitForVss(const std::string& request) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(10), [&] {
      return std::find(m_vssRequests.begin(), m_vssRequests.end(), request) != m_vssRequests.end();
    });
  }

  std::wstring m_name;
  std::unique_ptr<CNamedPipe> m_vssPipe;
  std::thread m_vssThread;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_vssRequests;  // under m_lock
};

TEST_F(ServiceCommandTest, StopWithAClientEngineHereLeavesTheWindowsServiceButEndsShadowCopies) {
  StartService();
  StartClient(true);
  Post(L"service_stop");
  ASSERT_TRUE(WaitForVss("Shutdown"));
  FlushService(L"1");
  EXPECT_TRUE(IsServiceRunning(m_name));
}

TEST_F(ServiceCommandTest, StopAndRestartInAServiceProcessStopTheInstalledService) {
  StartService(false);
  Settings().SetRestartOnExit(true);
  Post(L"service_stop");
  ASSERT_TRUE(WaitForVss("Shutdown"));
  FlushService(L"1");
  EXPECT_FALSE(IsServiceRunning(m_name));
  EXPECT_FALSE(Settings().IsRestartOnExit());

  ASSERT_TRUE(StartNamedService(m_name));
  Post(L"service_restart");
  FlushService(L"2");
  EXPECT_FALSE(IsServiceRunning(m_name));
  EXPECT_TRUE(Settings().IsRestartOnExit());
}

TEST_F(ServiceEngineTest, NotificationsReachTheirSubEnginesAndTheConnectionRequests) {
  Settings().SetClientID(L"");
  StartService();
  m_service->GetSettings().SetValue(L"dont_show_welcome", L"true", false);
  m_service->GetSettings().SetValue(L"show_welcome", L"true", false);
  m_service->GetSettings().SetProjectsFolderPath(L"C:\\Projects");
  // The share storage without its worker, holding one share of an included folder: the commands' work
  // stays where the test can see it.
  ShareStorage* shares = ShareStorage::Instance();
  ASSERT_NE(shares, nullptr);
  shares->Enable(false);
  fs::create_directories(PosixOf(L"C:\\Docs"));
  m_service->GetBackupConfiguration().IncludeFolder(L"C:\\Docs");
  {
    CSLockGuard guard(shares);
    shares->AddStorage(L"Docs", L"C:\\Docs", false, L"");
  }
  Post(L"sharestorage_rescan_all", {{L"flag", L"1"}});
  Post(L"sharestorage_do_sync", {{L"flag", L"no"}});
  Post(L"sharestorage_agent_init");
  Post(L"request_reset_dontshow");
  Post(L"forced_unlock", {{L"file", L"C:\\Projects\\a\\b.doc"}, {L"silent", L"true"}});
  Post(L"forced_unlock", {{L"file", L"C:\\Projects\\..\\Windows\\x.dll"}});
  Post(L"forced_unlock", {{L"file", L"C:\\ProjectsElsewhere\\c.doc"}});
  Post(L"connectAgent", {{L"reconnect", L"1"}});
  Post(L"send_cl_error", {{L"msgid", L"77"}, {L"msg", L"bad"}});
  Post(L"unknown_command");
  FlushService(L"1");
  EXPECT_EQ(shares->Requests().TakeRequestedMode(), sm_Init);
  ShareSyncState state;
  std::wstring reason;
  EXPECT_TRUE(shares->Requests().PopStateRequest(state, reason));
  EXPECT_EQ(state, SS_XML_GENERATION);
  // The connection requests run on the queue: Stop waits for them.
  m_service->Stop();
  m_hub.reset();
  m_service = nullptr;
  EXPECT_TRUE(Logged("RequestScan C:\\Docs"));
  EXPECT_EQ(CountLogged("\"false\" @ServiceEngine"), 1u);
  EXPECT_TRUE(Logged("Unlock request deferred (offline): C:\\Projects\\a\\b.doc"));
  EXPECT_EQ(CountLogged("forced_unlock refused, not inside the projects folder: "), 2u);
  EXPECT_TRUE(Logged("ConnectAgent aborted, no valid client id"));
  // The link never ran (no client id), so the reply is refused without the not-logged-in line.
  EXPECT_FALSE(Logged("sent while agent not logged in"));
}

// The reports on the service scoreboard (the storage progress is posted every second) are not the
// engine's commands: they are not read as parameter lists, so no "suspicious xml" file is saved and no
// check fails for them.
TEST_F(ServiceEngineTest, ReportsOnTheScoreboardAreNotTakenForCommands) {
  Sink().SetLevel(3);
  CScoreboardNotification::ForgetSavedTextsForTests();
  StartService();
  CScoreboardStorageReport report;
  report.AddActiveFile(L"C:\\Docs\\a.doc", 1, 2, 50, L"");
  for (int i = 0; i < 3; ++i) report.PostTo(&m_service->GetScoreboard());
  FlushService(L"reports");
  EXPECT_EQ(CountLogged("suspicious xml saved to: "), 0u);
  EXPECT_EQ(CountLogged("@ScoreboardNotification:90"), 0u);
}

TEST_F(ServiceEngineTest, AgentSetupStoresTheAccountOnlyWhenComplete) {
  StartService();
  StartClient(false);
  CScoreboardParameterList incomplete;
  incomplete.SetString(L"rcid", L"4711");
  incomplete.SetString(L"user", L"ann@example.com");
  ASSERT_TRUE(m_client->SendRequest(L"agentSetup", incomplete));
  CScoreboardParameterList setup = incomplete;
  setup.SetString(L"key", L"K-0d1e");
  ASSERT_TRUE(m_client->SendRequest(L"agentSetup", setup));
  LinkRecorder seen;
  m_service->GetScoreboard().Subscribe(&seen);
  ASSERT_TRUE(seen.WaitForScore(L"agent.key", L"K-0d1e"));
  m_service->GetScoreboard().Unsubscribe(&seen);
  EXPECT_EQ(Settings().ClientID(), L"4711");
  EXPECT_EQ(m_service->GetSettings().GetUsername(), L"ann@example.com");
  EXPECT_EQ(CountLogged("AgentSetup refused"), 1u);
  EXPECT_TRUE(Logged("authKey.length() > 0"));
  EXPECT_FALSE(Logged("K-0d1e"));
}

// A data folder path of 20 characters is kept at start, one of 21 is emptied; a link inside the folder
// is removed as itself and what it points to stays.
TEST_F(ServiceEngineTest, TheDataFolderIsWipedAtStartOnlyWhenItsPathIsLongerThan20) {
  // The configuration folder C:\aaa... whose data folder has the length.
  auto configFolderFor = [&](size_t dataLength) {
    Settings().SetConfigFolder(L"C:\\a");
    const size_t shortest = Settings().GetDataFolder().size();
    return L"C:\\" + std::wstring(1 + dataLength - shortest, L'a');
  };
  fs::create_directories(Posix("outside"));
  std::ofstream(Posix("outside/keep.txt")) << "keep";
  for (const bool wiped : {false, true}) {
    const size_t length = wiped ? 21 : 20;
    Settings().SetConfigFolder(configFolderFor(length));
    const std::wstring data = Settings().GetDataFolder();
    ASSERT_EQ(data.size(), length) << _W2S(data);
    const std::string posix = PosixOf(data);
    fs::create_directories(posix + "/sub");
    std::ofstream(posix + "/sub/cached.bin") << "x";
    fs::create_symlink(Posix("outside"), posix + "/link");
    {
      CServiceEngine engine(nullptr, true);
      engine.OnInitInstance();
    }
    EXPECT_EQ(fs::exists(posix + "/sub/cached.bin"), !wiped) << _W2S(data);
    EXPECT_TRUE(fs::is_directory(posix));
    EXPECT_EQ(fs::is_symlink(posix + "/link"), !wiped);
    EXPECT_TRUE(fs::exists(Posix("outside/keep.txt")));
  }
}

// The agent's own folders in the configuration folder tell of the user's files (the block hashes are
// named after the backed-up files, the push cache holds copies of them): the service, root in the
// user's configuration folder, leaves them to that user alone, those an earlier run left open too, and
// changes nothing through a link planted at a folder's name.
TEST_F(ServiceEngineTest, TheAgentsFoldersBelongToTheOwnerOfTheConfigurationFolderAlone) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
  const std::string config = Posix("ServiceFiles");
  for (const char* name : {"lfs", "push-cache", "cache"}) {
    fs::create_directories(config + "/" + name);
    ASSERT_EQ(chmod((config + "/" + name).c_str(), 0755), 0);
  }
  std::ofstream(config + "/lfs/Salaries 2026.xlsx.1767225600.hash") << "hashes";
  fs::create_directories(Posix("Elsewhere"));
  ASSERT_EQ(chmod(Posix("Elsewhere").c_str(), 0755), 0);
  GiveFolderToNobody(config, Box().Root());
  ASSERT_EQ(RunAsNobody("ln -s '" + Posix("Elsewhere") + "' '" + config + "/sync'"), 0);

  const mode_t mask = umask(022);
  Settings().SetConfigFolder(L"C:\\ServiceFiles");
  {
    CServiceEngine engine(nullptr, true);
    engine.OnInitInstance();
  }
  umask(mask);
  for (const char* name : {"Data", "lfs", "push-cache", "cache"}) {
    const std::string folder = config + "/" + name;
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    EXPECT_EQ(st.st_uid, kNobodyUid) << folder;
    EXPECT_NE(RunAsUser(kNobodyUid - 1, "ls '" + folder + "' 2>/dev/null"), 0) << "another user lists " << folder;
  }
  EXPECT_EQ(RunAsUser(kNobodyUid - 1, "ls '" + config + "' >/dev/null"), 0) << "the check itself reaches the folders";
  // The user's own processes (the interactive agent) still list them and make their files in them.
  EXPECT_EQ(RunAsNobody("ls '" + config + "/lfs' | grep -q Salaries && touch '" + config + "/Data/agent.tmp'"), 0);
  // The link stays a link; the folder it points to keeps its owner and rights.
  EXPECT_TRUE(fs::is_symlink(config + "/sync"));
  struct stat elsewhere {};
  ASSERT_EQ(stat(Posix("Elsewhere").c_str(), &elsewhere), 0);
  EXPECT_EQ(elsewhere.st_mode & 07777, 0755u);
  EXPECT_EQ(elsewhere.st_uid, 0u);
}

}  // namespace
}  // namespace tarvo::test
