// The local rename told to the server, on real rows of a sync database: the request and its commit,
// a rename back, names exchanged in a cycle, a project name the server refuses, a newer name after a
// refusal and a rename without the permission to make it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "CommandTestSupport.h"
#include "command/CommandKinds.h"
#include "command/ProjectNames.h"
#include "command/RenameItemNotification.h"
#include "command/RequestCodec.h"

namespace tarvo::sync::test {
namespace {

class RenameNotification : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    Scheduler().NotifyConnected(true);
  }
  // A file of Docs in sync.
  void File(int64_t id, const std::string& name, int32_t permissions = 60) {
    Row(id, 10, ITEM_FILE, "'" + name + "'", "null", IN_SYNC, 0, "'f-" + std::to_string(id) + "'");
    m_Db.executenonquery("update sync_items set permissions=" + std::to_string(permissions) +
                         " where id=" + std::to_string(id));
  }
  // The user renames the item, as the engine records it; the scheduler evaluates what changed.
  void RenameLocally(int64_t id, const std::string& newName) {
    const CSyncItemList list = m_Store.RenameLocalItem(m_Store.GetItem(id), newName);
    for (CSyncItem* item = list.Head().Get(); item; item = item->Next().Get()) Scheduler().UpdateItemCommands(*item);
    Advance(0);
  }
  void Evaluate(int64_t id) {
    Scheduler().UpdateItemCommands(*m_Store.GetItem(id));
    Advance(0);
  }
  const CCommand* Command(int64_t id) { return Scheduler().FindCommand(id, kinds::RenameItemNotification); }
  // The body of the last request sent, as its parameters.
  ParameterMap LastBody() {
    ParameterMap parameters;
    if (m_Engine.sent.empty()) {
      ADD_FAILURE() << "no request sent";
      return parameters;
    }
    EXPECT_TRUE(ParseRequestXml(m_Engine.sent.back().body, parameters));
    return parameters;
  }
  void AnswerLast(const std::string& response) {
    m_Engine.Answer(CUpdateScheduler::kCommitResponse, m_Engine.nextMessageId - 1, response);
    Advance(0);
  }
  // The server refuses the last request with the code.
  void RefuseLast(const std::string& code) {
    m_Engine.Answer(CUpdateScheduler::kErrorResponse, m_Engine.nextMessageId - 1, code + ";refused");
    Advance(0);
  }
};

TEST_F(RenameNotification, ACaseChangeIsSentAndItsCommitPutsTheFileInSync) {
  File(20, "a.txt");
  RenameLocally(20, "A.txt");
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(m_Engine.sent[0].type, 162u);
  const ParameterMap expected{{"projectid", "p-1"}, {"fileid", "f-20"}, {"filename", "a.txt"}, {"newname", "A.txt"}};
  EXPECT_EQ(LastBody(), expected);

  AnswerLast("ok:1");
  EXPECT_EQ(State(20), "0 0 A.txt - f-20");
  EXPECT_EQ(Command(20), nullptr);
}

TEST_F(RenameNotification, AFolderRenameCarriesTheFolderNameAndItsChildrenFollow) {
  Row(30, 10, ITEM_FOLDER, "'Old'", "null", IN_SYNC, 0, "'f-30'");
  RenameLocally(30, "New");
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(m_Engine.sent[0].type, 163u);
  const ParameterMap expected{{"projectid", "p-1"}, {"fileid", "f-30"}, {"folder", "Old"}, {"newname", "New"}};
  EXPECT_EQ(LastBody(), expected);
  AnswerLast("ok:1");
  EXPECT_EQ(State(30), "0 0 New - f-30");
}

TEST_F(RenameNotification, ARenameBackToTheServersNameSendsNothing) {
  Row(20, 10, ITEM_FILE, "'b.txt'", "'b.txt'", AGENT_DIRTY, FLAG_NOTIFY_RENAME, "'f-20'");
  Evaluate(20);
  EXPECT_TRUE(m_Engine.sent.empty());
  EXPECT_TRUE(m_Log.Has("error", "Sync rename command for same name: "));
  EXPECT_EQ(State(20), "0 0 b.txt - f-20");
  EXPECT_EQ(Command(20), nullptr);
}

TEST_F(RenameNotification, TwoFilesSwappingNamesGoThroughATemporaryName) {
  File(20, "x.txt");
  File(21, "y.txt");
  // Both renames are on the rows before either command runs.
  m_Store.RenameLocalItem(m_Store.GetItem(20), "tmp.txt");
  m_Store.RenameLocalItem(m_Store.GetItem(21), "x.txt");
  m_Store.RenameLocalItem(m_Store.GetItem(20), "y.txt");
  EXPECT_EQ(State(20), "1 2048 y.txt x.txt f-20");
  EXPECT_EQ(State(21), "1 2048 x.txt y.txt f-21");
  Evaluate(21);
  Evaluate(20);

  // The smaller id breaks the cycle; the other waits.
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  const ParameterMap first = LastBody();
  EXPECT_EQ(first.at("fileid"), "f-20");
  EXPECT_EQ(first.at("filename"), "x.txt");
  EXPECT_TRUE(std::regex_match(first.at("newname"), std::regex("x\\.txt renamed ([0-9]|[1-9][0-9]{1,4})")))
      << first.at("newname");
  EXPECT_EQ(Command(21)->Due(), Now() + CRenameItemNotification::kChainDelay);
  EXPECT_TRUE(m_Log.Has("critical", "Sync: detected circular rename with "));

  AnswerLast("ok:1");
  EXPECT_EQ(State(20), "1 2048 y.txt " + first.at("newname") + " f-20");
  // x.txt is free on the server now: the second, which waited for it, takes it at once.
  ASSERT_EQ(m_Engine.sent.size(), 2u);
  EXPECT_EQ(LastBody().at("fileid"), "f-21");
  EXPECT_EQ(LastBody().at("newname"), "x.txt");
  // A second later the first still waits for y.txt; the second's commit frees it.
  Advance(1);
  EXPECT_EQ(m_Engine.sent.size(), 2u);
  EXPECT_TRUE(m_Log.Has("critical", "Sync: waits for item "));
  AnswerLast("ok:1");
  ASSERT_EQ(m_Engine.sent.size(), 3u);
  EXPECT_EQ(LastBody().at("fileid"), "f-20");
  EXPECT_EQ(LastBody().at("filename"), first.at("newname"));
  EXPECT_EQ(LastBody().at("newname"), "y.txt");
  AnswerLast("ok:1");
  EXPECT_EQ(State(20), "0 0 y.txt - f-20");
  EXPECT_EQ(State(21), "0 0 x.txt - f-21");
}

TEST_F(RenameNotification, ThreeRotatingNamesAreOneCycleBrokenByTheSmallestId) {
  File(20, "a");
  File(21, "b");
  File(22, "c");
  // 22 -> a, 21 -> c, 20 -> b, set on the rows directly.
  m_Db.executenonquery("update sync_items set status=1,flags=2048,server_name=name where id in (20,21,22)");
  m_Db.executenonquery("update sync_items set name='b' where id=20");
  m_Db.executenonquery("update sync_items set name='c' where id=21");
  m_Db.executenonquery("update sync_items set name='a' where id=22");
  Evaluate(22);
  Evaluate(21);
  Evaluate(20);
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(LastBody().at("fileid"), "f-20");
  EXPECT_EQ(LastBody().at("newname").rfind("a renamed ", 0), 0u);
}

TEST_F(RenameNotification, AProjectNameTakenOnTheServerIsNumberedSkippingLocalProjects) {
  AddProject(2, "Other 2");
  RenameLocally(1, "Other");
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(LastBody().at("folder"), "Plans");
  EXPECT_EQ(LastBody().at("newname"), "Other");
  RefuseLast("EXISTS");
  EXPECT_EQ(LastBody().at("newname"), "Other 1");
  RefuseLast("EXISTS");
  EXPECT_EQ(LastBody().at("newname"), "Other 3");
  AnswerLast("ok:1");
  // The folder keeps the user's name; the project's row takes the numbered one.
  EXPECT_EQ(Text("select name from sync_items where id=1"), "Other");
  EXPECT_EQ(Text("select name from sync_projects where folder_id=1"), "Other 3");
  EXPECT_EQ(m_Engine.projectChanges, 1);
}

TEST_F(RenameNotification, NumberedNamesGoUpToTenThenRandomBetweenTenAndNineHundredNinetyNine) {
  CSmartPtr<CSyncItem> root = m_Store.GetItem(1);
  CCommandContext context(m_Engine, 1, root);
  int32_t counter = 0;
  for (int expected = 1; expected <= 10; ++expected) {
    EXPECT_EQ(MakeUniqueProjectName(counter, context, "P"), "P " + std::to_string(expected));
  }
  for (int i = 0; i < 50; ++i) {
    MakeUniqueProjectName(counter, context, "P");
    EXPECT_GE(counter, 10);
    EXPECT_LE(counter, 999);
  }
}

TEST_F(RenameNotification, ExistsAfterAnotherLocalRenameSendsTheNewerNameAtOnce) {
  File(20, "a.txt");
  RenameLocally(20, "b.txt");
  m_Db.executenonquery("update sync_items set name='c.txt' where id=20");
  RefuseLast("EXISTS");
  ASSERT_EQ(m_Engine.sent.size(), 2u);
  EXPECT_EQ(LastBody().at("newname"), "c.txt");
  EXPECT_EQ(LastBody().at("filename"), "a.txt");
}

TEST_F(RenameNotification, DeletedOnTheServerRejectsTheItem) {
  File(20, "a.txt");
  RenameLocally(20, "b.txt");
  RefuseLast("DELETED");
  EXPECT_EQ(State(20), std::to_string(DIRTY_REJECTED) + " 2048 b.txt a.txt f-20");
  EXPECT_EQ(Command(20), nullptr);
}

TEST_F(RenameNotification, WithoutCreatePermissionNothingIsSentAndTheDenialIsReported) {
  File(20, "a.txt", PERM_UPDATE);
  RenameLocally(20, "b.txt");
  EXPECT_TRUE(m_Engine.sent.empty());
  EXPECT_EQ(State(20), "1 2048 b.txt a.txt f-20");
  EXPECT_EQ(Command(20), nullptr);
  ASSERT_EQ(m_Client.violations.size(), 1u);
}

}  // namespace
}  // namespace tarvo::sync::test
