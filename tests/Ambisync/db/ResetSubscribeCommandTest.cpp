// The reset announcement and the project subscription against a real store file, a recording host and
// a scheduler on a clock the test moves: what is sent when, what the answers leave in sync_properties,
// and the one result the host hears per subscription.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "command/ResetSubscribeCommands.h"
#include "engine/EngineTestSupport.h"

namespace tarvo::sync::test {
namespace {

// Records the caller's parameters with each subscribe result.
class SubscribeHost : public RecordingCallback {
 public:
  // The base call records the text line that Results() reads and handedBack takes the parameters,
  // so entry n of both belongs to the same result.
  void OnSubscribeResult(const std::string& projectId, const ParameterMap& parameters, int32_t result) override {
    RecordingCallback::OnSubscribeResult(projectId, parameters, result);
    handedBack.push_back(parameters);
  }
  std::vector<ParameterMap> handedBack;
};

// Binds the recording engine to the recording host, so a test plays the server with
// m_Engine.Answer and reads what the host heard through Results().
class ResetSubscribeTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    m_Engine.host = &m_Core;
  }
  // A reset is pending: the property is set and no project is stored.
  void PendingReset() {
    // The store of the base fixture already holds a project, and a stored project alone makes the
    // reset command finish without a request, so its row has to go first.
    m_Db.executenonquery("delete from sync_projects");
    m_Store.SetReset(true);
    m_Store.SetRecoveryPending(true);
  }
  // Gives the reset value, then the recovery value, with "-" for a row that does not exist. "1 1"
  // is a pending reset and "0 0" a confirmed one.
  std::string Properties() {
    return Text("select ifnull((select value from sync_properties where name='reset'),'-')||' '||"
                "ifnull((select value from sync_properties where name='recovery'),'-')");
  }
  static ParameterMap BodyOf(const std::string& body) {
    ParameterMap parameters;
    EXPECT_TRUE(ParseRequestXml(body, parameters)) << body;
    return parameters;
  }
  // The reset command is found by a fixed id and name, so null means that it has finished and left
  // the scheduler.
  CCommand* Reset() { return Scheduler().FindCommand(CResetUpdateCommand::kCommandId, CResetUpdateCommand::kName); }
  // Queues the command, lets the scheduler run once without moving the clock, and looks up the
  // command that waits for the last message id handed out. Null means that nothing was sent yet or
  // that no command waits for that id.
  CCommand* Subscribe(const std::string& projectId, const ParameterMap& parameters = {}) {
    Scheduler().AddCommand(new CSubscribeUpdateCommand(projectId, parameters));
    Advance(0);
    return m_Engine.sent.empty() ? nullptr : Scheduler().FindByMessageId(m_Engine.nextMessageId - 1);
  }
  std::vector<std::string> Results() { return m_Host.Calls("OnSubscribeResult"); }

  // Must stay declared before m_Core, which is built from a reference to it: members are
  // constructed in this order and destroyed in reverse.
  SubscribeHost m_Host;
  HostCoreClient m_Core{m_Host};
};

TEST_F(ResetSubscribeTest, PendingResetIsSentRetriedAfterRefusalsAndClearedByTheCommit) {
  PendingReset();
  Scheduler().NotifyConnected(true);
  Scheduler().QueueReset();
  Advance(0);
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(m_Engine.sent[0].type, CResetUpdateCommand::kRequestType);
  EXPECT_NE(m_Engine.sent[0].body.find("cl_sync_req_reset"), std::string::npos) << m_Engine.sent[0].body;
  EXPECT_TRUE(BodyOf(m_Engine.sent[0].body).empty());

  // Refused twice: each refusal is logged and the request goes again 5 s later, not before.
  for (uint32_t refusal = 1; refusal <= 2; ++refusal) {
    // Each attempt takes a new message id, counted from 1, so refusal n answers message n and the
    // commit further down answers message 3.
    m_Engine.Answer(CUpdateScheduler::kErrorResponse, refusal, "INTERNAL_ERROR;busy");
    ASSERT_NE(Reset(), nullptr);
    EXPECT_EQ(Reset()->Due(), Now() + 5);
    EXPECT_EQ(Reset()->RetryCount(), static_cast<int32_t>(refusal));
    // Four seconds are one short of the delay, so the count of requests must not move; the next
    // second reaches the due time exactly.
    Advance(4);
    EXPECT_EQ(m_Engine.sent.size(), refusal);
    Advance(1);
    ASSERT_EQ(m_Engine.sent.size(), refusal + 1);
    EXPECT_EQ(m_Engine.sent.back().type, CResetUpdateCommand::kRequestType);
  }
  EXPECT_TRUE(m_Log.Has("error", "Sync reset request failed: INTERNAL_ERROR;busy"));
  // Refusals leave both properties set. Only the commit below may clear them, or a reset the
  // server never accepted would be lost.
  EXPECT_EQ(Properties(), "1 1");

  m_Engine.Answer(CUpdateScheduler::kCommitResponse, 3, "ok:1");
  EXPECT_EQ(Reset(), nullptr);
  EXPECT_EQ(Properties(), "0 0");
  // No project row was added since PendingReset, so the answer of IsEmpty cannot rest on the
  // project table alone; the properties the commit cleared make the difference.
  EXPECT_FALSE(m_Store.IsEmpty());

  // The reset is announced: a new command finishes at its first step.
  Scheduler().QueueReset();
  Advance(0);
  EXPECT_EQ(Reset(), nullptr);
  EXPECT_EQ(m_Engine.sent.size(), 3u);
}

TEST_F(ResetSubscribeTest, ResetNoLongerPendingFinishesWithoutARequest) {
  Scheduler().NotifyConnected(true);
  struct SCase {
    const char* what;
    const char* reset;  // the property's value, null for no row
    bool project;       // a project row is stored
  };
  // The project case has to come first: it relies on the project row of the base fixture, which
  // the later cases delete and nothing puts back.
  const SCase cases[] = {
      {"a project was created meanwhile", "1", true},
      {"the property was cleared", "0", false},
      {"the property was never written", nullptr, false},
  };
  for (const SCase& c : cases) {
    m_Db.executenonquery("delete from sync_properties where name='reset'");
    if (c.reset) m_Db.executenonquery(std::string("insert into sync_properties values ('reset','") + c.reset + "')");
    if (!c.project) m_Db.executenonquery("delete from sync_projects");
    Scheduler().QueueReset();
    Advance(0);
    EXPECT_EQ(Reset(), nullptr) << c.what;
    EXPECT_TRUE(m_Engine.sent.empty()) << c.what;
  }
}

TEST_F(ResetSubscribeTest, StartUpQueuesTheResetForAnEmptyStoreWhichWaitsForTheLink) {
  PendingReset();
  // Stopping and starting again replays the start of the program on the store just prepared. The
  // test never calls QueueReset itself, so the command found below was queued by Start.
  Scheduler().ClearCommands();
  Scheduler().Stop();
  Scheduler().Start(&m_Engine);
  Advance(0);
  ASSERT_NE(Reset(), nullptr);
  EXPECT_EQ(Reset()->Due(), CCommand::kWaiting);
  EXPECT_TRUE(m_Engine.sent.empty());

  Scheduler().NotifyConnected(true);
  Advance(0);
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(m_Engine.sent[0].type, CResetUpdateCommand::kRequestType);
}

TEST_F(ResetSubscribeTest, SubscribeAnswersGiveOneResultWithTheCallersParameters) {
  Scheduler().NotifyConnected(true);
  struct SCase {
    uint32_t answer;
    const char* response;
    int32_t result;
  };
  // The code in front of ";" picks the result: NOT_FOUND gives 3 and EXISTS gives 2, while other
  // refusals give 1 and a commit gives 0. Without the ";" even a known word counts as 1.
  const SCase cases[] = {
      {CUpdateScheduler::kCommitResponse, "ok:1", 0},
      {CUpdateScheduler::kErrorResponse, "NOT_FOUND;no such project", 3},
      {CUpdateScheduler::kErrorResponse, "EXISTS;already there", 2},
      {CUpdateScheduler::kErrorResponse, "EXISTS", 1},  // no ";": not a code
      {CUpdateScheduler::kErrorResponse, "NOT_FOUND", 1},
      {CUpdateScheduler::kErrorResponse, "PERMISSION_NOT_ALLOWED;no", 1},
      {CUpdateScheduler::kErrorResponse, ";", 1},
  };
  size_t n = 0;
  for (const SCase& c : cases) {
    const ParameterMap parameters{{"name", "Project " + std::to_string(n)}, {"src", "tray"}};
    const std::string projectId = "p-" + std::to_string(100 + n);
    CCommand* command = Subscribe(projectId, parameters);
    ASSERT_NE(command, nullptr) << c.response;
    // A negative key cannot meet the positive row ids under which commands for items are looked
    // up.
    EXPECT_LT(command->Key(), 0) << "a key of its own";
    ASSERT_EQ(m_Engine.sent.size(), n + 1);
    EXPECT_EQ(m_Engine.sent[n].type, CSubscribeUpdateCommand::kRequestType);
    EXPECT_NE(m_Engine.sent[n].body.find("cl_sync_subscribe"), std::string::npos);
    // Only the project id travels to the server. The caller's name and src stay with the command
    // and come back through the host, which handedBack checks below.
    EXPECT_EQ(BodyOf(m_Engine.sent[n].body), (ParameterMap{{"projectid", projectId}}));
    EXPECT_TRUE(m_Log.Has("info", "Sync Subscribe Project " + projectId));

    m_Engine.Answer(c.answer, m_Engine.nextMessageId - 1, c.response);
    ASSERT_EQ(Results().size(), n + 1) << c.response;
    EXPECT_EQ(Results()[n], "OnSubscribeResult " + projectId + " " + std::to_string(c.result)) << c.response;
    EXPECT_EQ(m_Host.handedBack[n], parameters);
    EXPECT_EQ(Scheduler().FindByMessageId(m_Engine.nextMessageId - 1), nullptr) << "finished";
    ++n;
  }
  EXPECT_TRUE(m_Log.Has("error", "Cannot subscribe project: NOT_FOUND;no such project"));
  EXPECT_EQ(Scheduler().CommandCount(), 0u);
}

TEST_F(ResetSubscribeTest, AStoredProjectIsAlreadySubscribedUnlessItIsBeingDeleted) {
  Scheduler().NotifyConnected(true);
  // Here the command ends at its first step and reports 2, the same result as an EXISTS refusal,
  // without asking the server.
  EXPECT_EQ(Subscribe("p-1"), nullptr);  // the root of Plans
  EXPECT_TRUE(m_Engine.sent.empty());
  EXPECT_EQ(Results(), (std::vector<std::string>{"OnSubscribeResult p-1 2"}));
  EXPECT_EQ(Scheduler().CommandCount(), 0u);

  // A root on its way out is subscribed again.
  m_Db.executenonquery("update sync_items set status=" + std::to_string(PENDING_DELETE) + " where id=1");
  ASSERT_NE(Subscribe("p-1"), nullptr);
  EXPECT_EQ(m_Engine.sent.size(), 1u);
  // Still the one result of the first call: the second subscription has been sent but not
  // answered.
  EXPECT_EQ(Results().size(), 1u);
}

TEST_F(ResetSubscribeTest, SubscribeWhileDisconnectedSendsOnlyWhenTheLinkComesBack) {
  Scheduler().AddCommand(new CSubscribeUpdateCommand("p-7", {}));
  Advance(0);
  // An hour offline neither sends the request nor ends the command with a result; it stays queued
  // until the link is reported.
  Advance(3600);
  EXPECT_TRUE(m_Engine.sent.empty());
  EXPECT_TRUE(Results().empty());
  ASSERT_EQ(Scheduler().CommandCount(), 1u);

  Scheduler().NotifyConnected(true);
  Advance(0);
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(BodyOf(m_Engine.sent[0].body), (ParameterMap{{"projectid", "p-7"}}));
  m_Engine.Answer(CUpdateScheduler::kCommitResponse, 1, "ok:1");
  EXPECT_EQ(Results(), (std::vector<std::string>{"OnSubscribeResult p-7 0"}));
}

}  // namespace
}  // namespace tarvo::sync::test
