// The system-services hub: entering the engines, the primary engine, and the process-wide accessors
// with no hub, one engine and both.
#include <gtest/gtest.h>

#include <memory>

#include "../../config/ConfigTestSupport.h"
#include "Core/TextFile.h"
#include "EngineTestSupport.h"
#include "ServiceEngineTestSupport.h"
#include "app/SystemServices.h"
#include "config/TarvoClientSettings.h"

namespace tarvo::test {
namespace {

using SystemServicesTest = EngineTest;

// Every accessor answers "nothing" while the process has no hub.
void ExpectNoHub() {
  // Called before a hub is made and again after one is destroyed, so it also checks that the
  // destructor withdraws the hub from the process-wide accessors.
  EXPECT_EQ(g_SystemServices(), nullptr);
  EXPECT_FALSE(g_IsClient());
  EXPECT_FALSE(g_IsService());
  EXPECT_EQ(g_ClientEngine(), nullptr);
  EXPECT_EQ(g_ServiceEngine(), nullptr);
  EXPECT_EQ(g_Scoreboard(), nullptr);
  EXPECT_EQ(g_Settings(), nullptr);
  EXPECT_EQ(g_NetworkConfiguration(), nullptr);
  EXPECT_EQ(g_ServiceScoreboard(), nullptr);
  EXPECT_EQ(g_ServiceSettings(), nullptr);
  EXPECT_EQ(g_ClientSettings(), nullptr);
  EXPECT_EQ(g_FeatureManager(), nullptr);
}

// The accessors without an engine in their name follow the primary engine, which is the service
// engine whenever there is one, whatever the order of attaching. The client engine's objects stay
// reachable through the accessors that name it.
TEST_F(SystemServicesTest, WithBothEnginesTheProcessWideObjectsAreTheServiceEngines) {
  ExpectNoHub();
  {
    // The constructor registers the hub by itself. The inner scope ends its life before the log
    // and the empty accessors are checked.
    CSystemServices hub;
    EXPECT_EQ(g_SystemServices(), &hub);
    EXPECT_EQ(g_FeatureManager(), hub.GetFeatureManager());
    EXPECT_EQ(hub.GetEngineCount(), 0);
    EXPECT_EQ(hub.GetPrimaryEngine(), nullptr);
    // A hub without engines has no primary engine, so this is null although the hub exists.
    EXPECT_EQ(g_Scoreboard(), nullptr);
    EXPECT_TRUE(hub.m_RunModeClientServer);

    // The client engine entered first still comes second.
    auto* client = new TestTopEngine(&hub, "client", TestPipeName(L"hc"));
    // The test does not delete the engines: once attached they belong to the hub, which destroys
    // them with itself. Their pipe names differ because both live in one process.
    auto* service = new TestTopEngine(&hub, "server", TestPipeName(L"hs"));
    hub.AttachClientEngine(client);
    hub.AttachServiceEngine(service);
    EXPECT_EQ(hub.GetEngineCount(), 2);
    EXPECT_EQ(hub.ServiceEngine(), service);
    EXPECT_EQ(hub.ClientEngine(), client);
    EXPECT_TRUE(hub.HasServiceEngine() && hub.HasClientEngine());
    EXPECT_EQ(hub.GetPrimaryEngine(), service);

    EXPECT_EQ(g_Scoreboard(), &service->GetScoreboard());
    EXPECT_EQ(g_Settings(), &service->GetSettings());
    EXPECT_EQ(g_NetworkConfiguration(), &service->GetNetworkConfiguration());
    EXPECT_EQ(g_ServiceScoreboard(), &service->GetScoreboard());
    EXPECT_EQ(g_ServiceSettings(), &service->GetSettings());
    EXPECT_EQ(g_ServiceNetworkConfiguration(), &service->GetNetworkConfiguration());
    EXPECT_EQ(g_ServiceBackupConfiguration(), &service->GetBackupConfiguration());
    EXPECT_EQ(g_ClientEngineScoreboard(), &client->GetScoreboard());
    EXPECT_EQ(g_ClientSettings(), &client->GetSettings());
    EXPECT_EQ(g_ClientNetworkConfiguration(), &client->GetNetworkConfiguration());
    EXPECT_EQ(g_ClientBackupConfiguration(), &client->GetBackupConfiguration());
    EXPECT_TRUE(g_IsClient());
    EXPECT_TRUE(g_IsService());
    EXPECT_FALSE(g_IsServiceOnly());

    // The tick reaches each top-level engine's sub-engines (here through a container with no queue:
    // nothing runs, nothing fails).
    hub.OnMaintenanceTimer(L"systemServices");
  }
  // The log keeps the order of the Attach calls, client first, although the service engine ranks
  // first in the hub. The exact comparison also shows that destroying the hub adds no line here.
  EXPECT_EQ(Logged("CSS"), (std::vector<std::string>{"Attaching Client Engine", "Attaching Service Engine"}));
  ExpectNoHub();
  EXPECT_FALSE(HasPrefix(Logged("CRS"), "Check Failed"));
}

// The primary falls back to the client engine, but the accessors that name the service do not:
// they give null instead of the client's objects.
TEST_F(SystemServicesTest, WithOnlyTheClientEngineItIsThePrimary) {
  CSystemServices hub;
  auto* client = new TestTopEngine(&hub, "client", TestPipeName(L"oc"));
  hub.AttachClientEngine(client);
  EXPECT_EQ(hub.GetEngineCount(), 1);
  EXPECT_EQ(hub.GetPrimaryEngine(), client);
  EXPECT_EQ(g_Scoreboard(), &client->GetScoreboard());
  EXPECT_EQ(g_Settings(), &client->GetSettings());
  EXPECT_EQ(g_ServiceEngine(), nullptr);
  EXPECT_EQ(g_ServiceScoreboard(), nullptr);
  EXPECT_EQ(g_ServiceNetworkConfiguration(), nullptr);
  EXPECT_FALSE(g_IsService());
  EXPECT_TRUE(g_IsClient());
  EXPECT_FALSE(g_IsServiceOnly());
}

// Service only means a service engine and no client engine; the test with both engines gets false
// from the same accessor.
TEST_F(SystemServicesTest, WithOnlyTheServiceEngineTheProcessIsServiceOnly) {
  CSystemServices hub;
  auto* service = new TestTopEngine(&hub, "server", TestPipeName(L"os"));
  hub.AttachServiceEngine(service);
  EXPECT_EQ(g_Scoreboard(), &service->GetScoreboard());
  EXPECT_EQ(g_ClientEngine(), nullptr);
  EXPECT_EQ(g_ClientEngineScoreboard(), nullptr);
  EXPECT_FALSE(g_IsClient());
  EXPECT_TRUE(g_IsServiceOnly());
}

TEST_F(SystemServicesTest, EnginesGoInKeyOrderBeforeTheProcessWideContainer) {
  {
    // The scope destroys the hub before the journal is read, and the journal belongs to the
    // fixture, so it outlives the engines that write to it.
    CSystemServices hub;
    hub.AddEngine(new JournalEngine(journal, "process-wide"));
    auto* client = new TestTopEngine(&hub, "client", TestPipeName(L"kc"));
    auto* service = new TestTopEngine(&hub, "server", TestPipeName(L"ks"));
    // Placed in the top-level engine's own container, a sub-engine writes its entry when that
    // engine is taken down, which makes the order visible.
    client->GetContainer().AddEngine(new JournalEngine(journal, "client-sub"));
    service->GetContainer().AddEngine(new JournalEngine(journal, "service-sub"));
    hub.AttachClientEngine(client);
    hub.AttachServiceEngine(service);
  }
  // The process-wide engine goes last, so it is still there while the sub-engines of both
  // top-level engines are destroyed.
  EXPECT_EQ(journal.Entries(),
            (std::vector<std::string>{"destroy service-sub", "destroy client-sub", "destroy process-wide"}));
}

// In developer debug mode a pipe message no handler takes is saved, and the hub has the file offered on
// the process's main scoreboard.
class SystemServicesProblemTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    m_settings = std::make_unique<TarvoClientSettings>(false);
    m_settings->Init();
    m_settings->SetDebug(DeveloperModeCode());
    // A failed assertion in SetUp keeps the test body from running, so the test cannot go on
    // without developer debug mode.
    ASSERT_TRUE(m_settings->IsDeveloperDebug());
  }
  void TearDown() override {
    // Needs the settings object, so it comes before the reset. The hub is local to the test body
    // and is already gone by now.
    m_settings->ClearDebug();
    m_settings.reset();
    ConfigTest::TearDown();
  }
  std::unique_ptr<TarvoClientSettings> m_settings;
};

TEST_F(SystemServicesProblemTest, AnUnknownRequestIsSavedAndOfferedOnTheMainScoreboard) {
  CSystemServices hub;
  auto* service = new TestTopEngine(&hub, "server", TestPipeName(L"problem"));
  hub.AttachServiceEngine(service);
  LinkRecorder seen;
  // Subscribed before the engine starts and the message is sent, so the notification cannot slip
  // by before anyone listens.
  service->GetScoreboard().Subscribe(&seen);
  service->OnInitInstance();
  service->CreateEngines(true);

  const std::string message = "<request name=\"nobody\"><data>look</data></request>";
  // Goes through the engine's real pipe, from a temporary pipe object acting as the client; the
  // request name is one that no handler takes.
  ASSERT_TRUE(CNamedPipeBase().Send(service->GetServicePipeName(), message));
  CScoreboardNotification offered;
  // The message is handled apart from this call, so the test waits. The result is kept and
  // asserted after Unsubscribe and Stop, because a failed ASSERT returns at once and would leave
  // the recorder subscribed and the engine running.
  const bool arrived = seen.WaitForNotification(L"remoteDebugResponse", &offered);
  service->GetScoreboard().Unsubscribe(&seen);
  service->Stop();
  ASSERT_TRUE(arrived);
  CScoreboardParameterList list;
  ASSERT_TRUE(offered.GetObject(list));
  // The notification carries the path of the saved file, not the message, so the content is read
  // back from disk.
  const std::wstring path = list.GetString(L"file");
  ASSERT_FALSE(path.empty());
  CTextFile saved;
  ASSERT_TRUE(saved.Load(path));
  // The request must be saved exactly as sent, with nothing added or reformatted.
  EXPECT_EQ(saved.content, message);
  EXPECT_TRUE(Logged("problem xml saved: " + _W2S(path)));
}

}  // namespace
}  // namespace tarvo::test
