// The top-level engine base: its pipe names, the scoreboard link between two engines over real pipes
// (mirrored without echo), a failed send, requests no role handles, and a stop without a peer.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "EngineTestSupport.h"
#include "ServiceEngineTestSupport.h"
#include "scoreboard/ScoreboardParameterList.h"

namespace tarvo::test {
namespace {

using LinkTexts = std::vector<std::string>;

bool AnyContains(const LinkTexts& texts, const std::string& prefix, const std::string& part) {
  for (const auto& text : texts)
    if (text.rfind(prefix, 0) == 0 && text.find(part) != std::string::npos) return true;
  return false;
}

size_t CountOf(const LinkTexts& texts, const std::string& text) {
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

TEST(ServiceEnginePipeNames, ServiceAndClientForms) {
  EXPECT_EQ(CServiceEngineBase::ServicePipeNameOf(L"P", false, 6700), L"\\\\.\\pipe\\P$1a2c");
  EXPECT_EQ(CServiceEngineBase::ServicePipeNameOf(L"P", true, 6700), L"\\\\.\\pipe\\P$SYSTEM");
  EXPECT_EQ(CServiceEngineBase::ServicePipeNameOf(L"P", false, 0xABCDEF01u), L"\\\\.\\pipe\\P$abcdef01");
  EXPECT_EQ(CServiceEngineBase::ClientPipeNameOf(L"C", 1700000000), L"\\\\.\\pipe\\C$1700000000");
  EXPECT_EQ(CServiceEngineBase::ClientPipeNameOf(L"C", 7), L"\\\\.\\pipe\\C$7");
  // Only the lower 32 bits of the clock, unsigned.
  EXPECT_EQ(CServiceEngineBase::ClientPipeNameOf(L"C", 0x100000005LL), L"\\\\.\\pipe\\C$5");
  EXPECT_EQ(CServiceEngineBase::ClientPipeNameOf(L"C", 0xFFFFFFFFLL), L"\\\\.\\pipe\\C$4294967295");

  // The made names read this process and the clock now (no brand here: the brand text is empty).
  const int64_t before = std::time(nullptr);
  const std::wstring client = CServiceEngineBase::MakeClientPipeName();
  const int64_t after = std::time(nullptr);
  ASSERT_EQ(client.rfind(L"\\\\.\\pipe\\$", 0), 0u) << _W2S(client);
  const int64_t seconds = std::stoll(client.substr(10));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_EQ(CServiceEngineBase::MakeServicePipeName(false),
            CServiceEngineBase::ServicePipeNameOf(L"", false, GetCurrentProcessId()));
}

// Two running engines whose pipe clients point at each other's pipe.
class ServiceEngineLinkTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Sink().SetLevel(6);
    a = std::make_unique<TestTopEngine>(nullptr, "server", TestPipeName(L"a"));
    b = std::make_unique<TestTopEngine>(nullptr, "client", TestPipeName(L"b"));
    for (TestTopEngine* engine : {a.get(), b.get()}) {
      engine->OnInitInstance();
      engine->BindToConfiguration();
    }
    a->GetPipeClient().SetServerAddress(b->GetServicePipeName());
    b->GetPipeClient().SetServerAddress(a->GetServicePipeName());
    a->GetScoreboard().Subscribe(&aSeen);
    b->GetScoreboard().Subscribe(&bSeen);
    a->CreateEngines(true);
    b->CreateEngines(true);
  }
  void TearDown() override {
    a->GetScoreboard().Unsubscribe(&aSeen);
    b->GetScoreboard().Unsubscribe(&bSeen);
    a->Stop();
    b->Stop();
    a.reset();
    b.reset();
    EngineTest::TearDown();
  }
  // A score of b that reaches a shows that a has received everything b forwarded before it.
  void FlushBToA(const std::wstring& mark) {
    b->GetScoreboard().SetScore(mark, L"1", false);
    ASSERT_TRUE(aSeen.WaitForScore(mark, L"1"));
  }

  std::unique_ptr<TestTopEngine> a, b;
  LinkRecorder aSeen, bSeen;
};

TEST_F(ServiceEngineLinkTest, AScoreReachesThePeerAsRemoteAndIsNotSentBack) {
  a->GetScoreboard().SetScore(L"test.mirror", L"42", false);
  CScoreboardScore arrived;
  ASSERT_TRUE(bSeen.WaitForScore(L"test.mirror", L"42", &arrived));
  EXPECT_TRUE(arrived.remote);
  EXPECT_EQ(b->GetScoreboard().GetScore(L"test.mirror", L""), L"42");
  FlushBToA(L"test.flush");

  // b's pipe carried a's change in; a's pipe never carried it back.
  const LinkTexts bLog = b->DrainLog();
  EXPECT_TRUE(AnyContains(bLog, "in $ScoreChanged ", "test.mirror")) << ::testing::PrintToString(bLog);
  const LinkTexts aLog = a->DrainLog();
  EXPECT_TRUE(AnyContains(aLog, "out $ScoreChanged ", "test.mirror"));
  EXPECT_FALSE(AnyContains(aLog, "in ", "test.mirror")) << ::testing::PrintToString(aLog);
  EXPECT_TRUE(Has(Logged("CSE"), "{$ScoreChanged} ScoreReceived: test.mirror/42"));
  EXPECT_FALSE(HasPrefix(Logged("CRS"), "Check Failed"));
}

TEST_F(ServiceEngineLinkTest, ANotificationReachesThePeersSubscribersUnderItsNameAndType) {
  CScoreboardParameterList list;
  list.SetString(L"name", L"test.note");
  list.SetString(L"detail", L"a <b> & \"c\"");
  a->GetScoreboard().PostNotification(&list);
  CScoreboardNotification arrived;
  ASSERT_TRUE(bSeen.WaitForNotification(L"test.note", &arrived));
  EXPECT_EQ(arrived.GetType(), L"CParameterList");
  EXPECT_TRUE(arrived.IsRemote());
  CScoreboardParameterList read;
  ASSERT_TRUE(arrived.GetObject(read));
  EXPECT_EQ(read.GetString(L"detail"), L"a <b> & \"c\"");
  FlushBToA(L"test.flush");
  EXPECT_FALSE(AnyContains(a->DrainLog(), "in $StatusReport", "test.note"));
  EXPECT_TRUE(Has(Logged("CSE"), "{$StatusReport} StatusReceived: test.note/CParameterList"));
}

TEST_F(ServiceEngineLinkTest, RequestsNoRoleHandlesAreLoggedAndDropped) {
  const std::string filler(80, 'x');
  // Not registered: the dispatcher logs it and the engine never sees it. Registered but left to the
  // base: the engine's name and the message's first 50 bytes.
  const std::string unknown = "<request name=\"nobody\"><data>" + filler + "</data></request>";
  const std::string unhandled = "<request name=\"agentStart\"><data>" + filler + "</data></request>";
  CNamedPipeBase sender;
  ASSERT_TRUE(sender.Send(a->GetServicePipeName(), unknown));
  ASSERT_TRUE(sender.Send(a->GetServicePipeName(), unhandled));
  ASSERT_TRUE(a->WaitForRequest(L"agentStart"));
  EXPECT_EQ(std::count(a->requests.begin(), a->requests.end(), L"nobody"), 0);
  EXPECT_TRUE(Has(Logged("NPS"), "No dispatcher found for message: nobody"));
  EXPECT_EQ(Logged("SEB"), LinkTexts{"server unhandled message: " + unhandled.substr(0, 50)});
}

TEST_F(EngineTest, AFailedSendIsReportedOnceThenRequestsFailSilently) {
  Sink().SetLevel(6);
  TestTopEngine engine(nullptr, "client", TestPipeName(L"alone"));
  engine.GetPipeClient().SetServerAddress(TestPipeName(L"nobody-serves"));
  CScoreboardParameterList list;
  list.SetString(L"name", L"x");
  EXPECT_FALSE(engine.SendRequest(L"$ScoreChanged", list));
  EXPECT_EQ(engine.GetPipeClient().GetServerAddress(), L"");
  EXPECT_EQ(engine.peerChanges, std::vector<bool>{false});
  // No address now: false at once, nothing sent, logged or reported again.
  EXPECT_FALSE(engine.SendRequest(L"$ScoreChanged", list));
  EXPECT_FALSE(engine.SendRawRequest(L"$StatusReport", "<a/>"));
  EXPECT_EQ(CountOf(Logged("CSB"), "Named Pipe Send Error!!!!"), 1u);
  EXPECT_FALSE(HasPrefix(Logged("CSB"), "UpdatePeerStatus: "));  // only an arrival is logged
  EXPECT_EQ(engine.peerChanges.size(), 1u);
  EXPECT_EQ(engine.DrainLog().size(), 1u);
}

TEST_F(EngineTest, AStopWithoutPeerStopsSubEnginesInReverseAndTheListener) {
  auto engine = std::make_unique<TestTopEngine>(nullptr, "server", TestPipeName(L"stop"));
  engine->GetContainer().AddEngine(new JournalEngine(journal, "A"));
  engine->GetContainer().AddEngine(new JournalEngine(journal, "B"));
  engine->OnInitInstance();
  engine->BindToConfiguration();
  EXPECT_FALSE(engine->IsStarted());
  engine->CreateEngines(true);
  EXPECT_TRUE(engine->IsStarted());
  EXPECT_EQ(engine->GetClientPipeName().rfind(L"\\\\.\\pipe\\$", 0), 0u);
  // The listener serves the service pipe.
  EXPECT_TRUE(CNamedPipeBase().Send(engine->GetServicePipeName(), "$test$"));
  engine->Stop();
  EXPECT_EQ(journal.Entries(), (LinkTexts{"start A", "start B", "stop B", "stop A", "destroy B", "destroy A"}));
  EXPECT_FALSE(CNamedPipe(engine->GetServicePipeName(), nullptr).SendAndCheckOk("$test$", 100) == CNamedPipe::kOk);
  engine.reset();
  EXPECT_FALSE(HasPrefix(Logged("CRS"), "Check Failed"));
}

TEST_F(EngineTest, AnEmptyPipeNameIsReportedAndReturned) {
  TestTopEngine engine(nullptr, "client", L"");
  EXPECT_EQ(engine.GetServicePipeName(), L"");
  EXPECT_EQ(engine.GetClientPipeName(), L"");
  const LinkTexts checks = Logged("CRS");
  EXPECT_TRUE(AnyContains(checks, "Check Failed", "m_ServicePipeName.length() > 0"));
  EXPECT_TRUE(AnyContains(checks, "Check Failed", "m_ClientPipeName.length() > 0"));
}

}  // namespace
}  // namespace tarvo::test
