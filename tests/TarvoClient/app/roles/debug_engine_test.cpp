// The remote debug engine: the service state document as a file (sections in order, handlers by name,
// no credentials, the message log only in developer debug mode), the handler map, and the answer to the
// user interface's request.
#include <gtest/gtest.h>

#include <filesystem>

#include "AgentTestSupport.h"
#include "Core/XmlWriter.h"
#include "app/DebugEngine.h"
#include "app/SystemServices.h"
#include "desktop/DesktopIntegrationHandler.h"
#include "protocol/network/BandwidthController.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "synchost/ProjectSyncService.h"

namespace tarvo::test {
namespace {

// Writes one empty element named after its tag.
class TaggedSection : public IServerDebugSupport {
 public:
  explicit TaggedSection(const char* tag) : m_tag(tag) {}
  void WriteDebugXml(const std::wstring&, CXmlWriter& writer) override {
    writer.StartElement(m_tag, true);
    writer.EndElement();
  }

 private:
  std::string m_tag;
};

class DebugEngineTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    m_hub = std::make_unique<CSystemServices>();
    m_service = new TestTopEngine(m_hub.get(), "server", TestPipeName(L"dbg"));
    m_debug = new CDebugEngine(m_service);
    AddEngines();
    m_service->GetContainer().AddEngine(m_debug);
    m_hub->AttachServiceEngine(m_service);
    m_service->OnInitInstance();
    m_service->CreateEngines(true);
  }
  void TearDown() override {
    m_service->Stop();
    m_hub.reset();
    AgentTest::TearDown();
  }
  // The sub-engines that stand before the debug engine in the container, as the service engine's do.
  virtual void AddEngines() {}
  // The document's bytes, with the path it was written to.
  std::string Document(std::wstring* written = nullptr) {
    std::wstring path;
    m_debug->DebugOutput(path);
    if (written) *written = path;
    return ReadFileBytes(PosixOf(path).substr(Box().DriveC().size() + 1));
  }

  // Each piece stands in the document after the one before it.
  static void ExpectInOrder(const std::string& doc, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const auto& piece : pieces) {
      const size_t found = doc.find(piece, at);
      ASSERT_NE(found, std::string::npos) << piece << " after " << at << " in\n" << doc;
      at = found + piece.size();
    }
  }

  std::unique_ptr<CSystemServices> m_hub;
  TestTopEngine* m_service = nullptr;  // owned by the hub
  CDebugEngine* m_debug = nullptr;     // owned by the service engine's container
};

TEST_F(DebugEngineTest, TheDocumentListsHandlersByNameThenTheSectionsAndNoCredentials) {
  TaggedSection di("di-section"), bandwidth("bandwidth-section"), sync("sync-section");
  m_debug->AddDebugHandler(L"di", &di);
  m_debug->AddDebugHandler(L"CBandwidthController", &bandwidth);
  m_debug->AddDebugHandler(L"CProjectSyncService", &sync);
  LinkRecorder seen;
  m_service->GetScoreboard().Subscribe(&seen);
  m_service->GetScoreboard().SetAgentKey(L"KEY-7f3a91");
  m_service->GetScoreboard().SetScore(L"text.visible", L"shown-value", false);
  // Scores reach the table on the scoreboard's thread, the later one after the earlier.
  ASSERT_TRUE(seen.WaitForScore(L"text.visible", L"shown-value"));
  m_service->GetScoreboard().Unsubscribe(&seen);
  m_service->GetSettings().SetValue(L"proxy_password", L"PW-55c2e0", false);
  m_service->GetSettings().SetValue(L"username", L"ann@example.com", false);

  std::wstring path;
  const std::string doc = Document(&path);
  EXPECT_EQ(doc.rfind("<?xml", 0), 0u) << doc;
  // In the data folder, named "...$service.xml".
  const std::wstring data = Settings().GetDataFolder() + L"\\";
  EXPECT_EQ(path.rfind(data, 0), 0u) << _W2S(path);
  EXPECT_EQ(path.substr(path.size() - 12), L"$service.xml");

  const std::vector<std::string> order = {
      "<DebugOutput>", "<DebugRequest reqName=\"CBandwidthController\"><bandwidth-section>",
      "<DebugRequest reqName=\"CProjectSyncService\"><sync-section>", "<DebugRequest reqName=\"di\"><di-section>",
      "<scoreboard>", "shown-value", "</scoreboard>", "<backupConfig>", "<configuration>", "ann@example.com",
      "</configuration>", "<networkConfig>", "</DebugOutput>"};
  size_t at = 0;
  for (const auto& piece : order) {
    size_t found = doc.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after " << at << " in\n" << doc;
    at = found + piece.size();
  }
  EXPECT_NE(doc.find("key=\"agent.key\""), std::string::npos);
  for (const char* secret : {"KEY-7f3a91", "PW-55c2e0", "proxy_password", "<messageLog>"})
    EXPECT_EQ(doc.find(secret), std::string::npos) << secret;
}

TEST_F(DebugEngineTest, ASecondHandlerOfANameReplacesTheFirstAndRemovingTakesEveryName) {
  TaggedSection first("first"), second("second"), twice("twice");
  m_debug->AddDebugHandler(L"x", &first);
  m_debug->AddDebugHandler(L"x", &second);
  m_debug->AddDebugHandler(L"p", &twice);
  m_debug->AddDebugHandler(L"q", &twice);
  std::string doc = Document();
  EXPECT_EQ(doc.find("<first>"), std::string::npos);
  EXPECT_NE(doc.find("<DebugRequest reqName=\"x\"><second>"), std::string::npos);
  EXPECT_NE(doc.find("<DebugRequest reqName=\"q\"><twice>"), std::string::npos);

  m_debug->RemoveDebugHandler(&twice);
  doc = Document();
  EXPECT_EQ(doc.find("<twice>"), std::string::npos);
  EXPECT_NE(doc.find("<second>"), std::string::npos);
}

TEST_F(DebugEngineTest, TheMessageLogIsWrittenOnlyInDeveloperDebugMode) {
  Settings().SetDebug(DeveloperModeCode());
  ASSERT_TRUE(Settings().IsDeveloperDebug());
  const std::string doc = Document();
  Settings().ClearDebug();
  const size_t log = doc.find("<messageLog>");
  ASSERT_NE(log, std::string::npos) << doc;
  EXPECT_GT(log, doc.find("<networkConfig>"));
  EXPECT_EQ(Document().find("<messageLog>"), std::string::npos);
}

TEST_F(DebugEngineTest, ARequestOfTheInterfaceIsAnsweredOnceWithAnExistingFile) {
  LinkRecorder seen;
  m_service->GetScoreboard().Subscribe(&seen);
  CScoreboardParameterList request;
  request.SetString(L"name", L"remoteDebugRequest");
  m_service->GetScoreboard().PostNotification(&request);

  CScoreboardNotification response;
  ASSERT_TRUE(seen.WaitForNotification(L"remoteDebugResponse", &response));
  CScoreboardParameterList answer;
  ASSERT_TRUE(response.GetObject(answer));
  const std::wstring file = answer.GetString(L"file");
  EXPECT_TRUE(std::filesystem::is_regular_file(PosixOf(file))) << _W2S(file);
  EXPECT_EQ(file.substr(file.size() - 12), L"$service.xml");

  // A score set after the answer arrives after it: by then a second answer would have come too.
  m_service->GetScoreboard().SetScore(L"test.flush", L"1", false);
  ASSERT_TRUE(seen.WaitForScore(L"test.flush", L"1"));
  size_t answers = 0;
  seen.WaitUntil([&] {
    for (const auto& envelope : seen.notifications) answers += envelope.GetName() == L"remoteDebugResponse";
    return true;
  });
  EXPECT_EQ(answers, 1u);
  m_service->GetScoreboard().Unsubscribe(&seen);
}

// The project sync service, a sibling of the debug engine, registers its section when it starts.
class ProjectSyncDebugTest : public DebugEngineTest {
 protected:
  void AddEngines() override {
    m_sync = new CProjectSyncService(m_service);
    m_service->GetContainer().AddEngine(m_sync);
  }
  CProjectSyncService* m_sync = nullptr;  // owned by the service engine's container
};

TEST_F(ProjectSyncDebugTest, TheServiceWritesItsReportsAndTheHostWhileItRunsAndNothingAfterItsShutdown) {
  const std::string doc = Document();
  const std::vector<std::string> order = {
      "<DebugRequest reqName=\"CProjectSyncService\"><CScoreboardSyncProjectReport>", "</CScoreboardSyncProjectReport>",
      "<CScoreboardSyncReport>", "</CScoreboardSyncReport>", "<CAmbisyncEngine><Folders ", "<CSmartFileCache>",
      "<CSyncPushManager>", "</CAmbisyncEngine>", "</DebugRequest>", "<scoreboard>"};
  ExpectInOrder(doc, order);

  m_sync->OnShutdown();
  const std::string after = Document();
  EXPECT_EQ(after.find("CProjectSyncService"), std::string::npos) << after;
  EXPECT_EQ(after.find("<CAmbisyncEngine>"), std::string::npos) << after;
  EXPECT_NE(after.find("<scoreboard>"), std::string::npos) << after;
}

// The bandwidth controller and the desktop integration, siblings of the debug engine, register their
// sections when they start and withdraw them at their shutdown.
class EngineSectionsDebugTest : public DebugEngineTest {
 protected:
  void AddEngines() override {
    m_bandwidth = new CBandwidthController(m_service);
    m_service->GetContainer().AddEngine(m_bandwidth);
    m_desktop = new CDesktopIntegrationHandler(m_service);
    m_desktop->SetPipeNameForTests(TestPipeName(L"dbgdi"));
    m_service->GetContainer().AddEngine(m_desktop);
  }
  CBandwidthController* m_bandwidth = nullptr;  // owned by the service engine's container
  CDesktopIntegrationHandler* m_desktop = nullptr;
};

TEST_F(EngineSectionsDebugTest, BandwidthAndDesktopIntegrationSectionsComeAndGoWithTheirEngines) {
  const std::string doc = Document();
  const std::vector<std::string> order = {"<DebugRequest reqName=\"CBandwidthController\"><inboundBW ", "<outbound ",
                                          "</DebugRequest>", "<DebugRequest reqName=\"di\">", "</DebugRequest>",
                                          "<scoreboard>"};
  ExpectInOrder(doc, order);

  m_bandwidth->OnShutdown();
  m_desktop->OnShutdown();
  const std::string after = Document();
  EXPECT_EQ(after.find("reqName=\"CBandwidthController\""), std::string::npos) << after;
  EXPECT_EQ(after.find("reqName=\"di\""), std::string::npos) << after;
}

}  // namespace
}  // namespace tarvo::test
