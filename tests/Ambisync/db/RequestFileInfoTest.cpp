// The question for a locally deleted file whose upload had started but whose server file id never
// came, against a real store file and a scheduler on a clock the test moves.
#include <gtest/gtest.h>

#include <string>

#include "CommandTestSupport.h"
#include "command/CommandKinds.h"
#include "command/RequestFileInfoCommand.h"

namespace tarvo::sync::test {
namespace {

using Info = CRequestFileInfoCommand;

class RequestFileInfoTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    Scheduler().NotifyConnected(true);
    // up.txt in Docs, removed locally while its first upload ran.
    Row(20, 10, ITEM_FILE, "'up.txt'", "'Up.txt'", AGENT_OBSOLETE, FLAG_UPLOAD);
  }
  void Evaluate(int64_t id) {
    CSmartPtr<CSyncItem> item = m_Store.GetItem(id);
    ASSERT_TRUE(item);
    Scheduler().UpdateItemCommands(*item);
    Advance(0);
  }
  size_t SentOf(const char* name) {
    size_t count = 0;
    for (const RecordingCommandEngine::Sent& sent : m_Engine.sent) count += sent.body.find(name) != std::string::npos;
    return count;
  }
  void AnswerLast(uint32_t type, const std::string& response) {
    m_Engine.Answer(type, m_Engine.nextMessageId - 1, response);
    Advance(0);
  }
};

TEST_F(RequestFileInfoTest, TheFileIsAskedForByItsParentAndServerName) {
  Evaluate(20);
  Evaluate(20);
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(m_Engine.sent[0].type, Info::kRequestFileInfo);
  ParameterMap body;
  ASSERT_TRUE(ParseRequestXml(m_Engine.sent[0].body, body));
  EXPECT_NE(m_Engine.sent[0].body.find("cl_sync_req_file_info"), std::string::npos);
  EXPECT_EQ(body, (ParameterMap{{"parentid", "f-10"}, {"filename", "Up.txt"}}));
}

TEST_F(RequestFileInfoTest, AFullCommitGivesTheIdAndLutAndLeadsToTheDelete) {
  Evaluate(20);
  AnswerLast(CUpdateScheduler::kCommitResponse,
             "<?xml version=\"1.0\"?><request><parameters><fileid>f-20</fileid><lut>l-7</lut>"
             "<timestamp>1650000000</timestamp><filesize>12</filesize></parameters></request>");
  EXPECT_EQ(State(20), std::to_string(AGENT_OBSOLETE) + " 0 up.txt Up.txt f-20");
  EXPECT_EQ(Text("select srv_lut from sync_items where id=20"), "l-7");
  EXPECT_EQ(Scheduler().FindCommand(20, kinds::RequestFileInfo), nullptr);
  EXPECT_NE(Scheduler().FindCommand(20, kinds::DeleteItemCommand), nullptr);
}

// A commit that lacks one of the four leaves the id unset and only clears the upload flag; the file
// then counts as never sent and is deleted without the server.
TEST_F(RequestFileInfoTest, AnIncompleteCommitOnlyClearsTheUploadFlag) {
  Evaluate(20);
  AnswerLast(CUpdateScheduler::kCommitResponse,
             "<request><parameters><fileid>f-20</fileid><lut>l-7</lut><timestamp>1</timestamp></parameters></request>");
  EXPECT_EQ(State(20), "<no row>");
  EXPECT_EQ(m_Engine.sent.size(), 1u) << "nothing goes to the server for a file it never had";
}

TEST_F(RequestFileInfoTest, NotFoundDropsTheObsoleteRowWithoutAnotherRequest) {
  Evaluate(20);
  AnswerLast(CUpdateScheduler::kErrorResponse, "NOT_FOUND;no such file");
  EXPECT_EQ(State(20), "<no row>");
  Advance(60);
  EXPECT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(Scheduler().FindCommand(20, kinds::RequestFileInfo), nullptr);
}

TEST_F(RequestFileInfoTest, AnotherRefusalIsAskedAgainAfterFiveSeconds) {
  Evaluate(20);
  AnswerLast(CUpdateScheduler::kErrorResponse, "FAILURE;busy");
  Advance(4);
  EXPECT_EQ(SentOf("cl_sync_req_file_info"), 1u);
  Advance(1.5);
  EXPECT_EQ(SentOf("cl_sync_req_file_info"), 2u);
  EXPECT_EQ(State(20), std::to_string(AGENT_OBSOLETE) + " " + std::to_string(FLAG_UPLOAD) + " up.txt Up.txt -");
}

TEST_F(RequestFileInfoTest, AParentNewOnTheServerEndsTheCommandWithoutARequest) {
  Row(30, 10, ITEM_FOLDER, "'New'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(31, 30, ITEM_FILE, "'n.txt'", "null", AGENT_OBSOLETE, FLAG_UPLOAD);
  Evaluate(31);
  EXPECT_EQ(SentOf("cl_sync_req_file_info"), 0u);
  EXPECT_EQ(Scheduler().FindCommand(31, kinds::RequestFileInfo), nullptr);
}

}  // namespace
}  // namespace tarvo::sync::test
