// The announcement of local folders and projects against a real store file and a scheduler on a clock
// the test moves: what is sent for which row, what the server's commit leaves in the rows, and how the
// refusals are retried, numbered or reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "command/CommandKinds.h"
#include "command/CreateFolderCommand.h"
#include "db/SyncProjects.h"

namespace tarvo::sync::test {
namespace {

using Create = CCreateFolderCommand;
// Folder stores this as the row's mtime, and the request must carry it back as its timestamp.
constexpr int64_t kMtime = 1'650'000'000;

// Folder and NewProject write rows that wait to be announced, Evaluate queues and runs their
// command, and AnswerLast plays the server's reply to the request that Last shows.
class CreateFolderTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    Scheduler().NotifyConnected(true);
  }
  // A folder the user created under the parent.
  void Folder(int64_t id, int64_t parentId, const std::string& name, uint32_t flags = FLAG_NOTIFY_DIRTY,
              const std::string& fileId = "null") {
    // The null server name marks a folder the server has not named yet. The name gets its quotes
    // here, whereas fileId goes in as SQL text, so a caller passes null or a value with its own
    // quotes.
    Row(id, parentId, ITEM_FOLDER, "'" + name + "'", "null", AGENT_DIRTY, flags, fileId);
    m_Db.executenonquery("update sync_items set mtime=" + std::to_string(kMtime) + " where id=" + std::to_string(id));
  }
  // A project root the user created in the master project folder, with its project row.
  void NewProject(int64_t id, const std::string& name) {
    AddProject(id, name);
    // AddProject writes a project the server knows; dropping the server name and setting the dirty
    // status and flag turn it into one still to be announced.
    m_Db.executenonquery("update sync_items set server_name=null,status=" + std::to_string(AGENT_DIRTY) +
                         ",flags=" + std::to_string(FLAG_NOTIFY_DIRTY) + " where id=" + std::to_string(id));
  }
  // A failed ASSERT_TRUE leaves only this helper, not the test that called it. Advance(0) runs the
  // commands that are due now, so a request may already be sent on return.
  void Evaluate(int64_t id) {
    CSmartPtr<CSyncItem> item = m_Store.GetItem(id);
    ASSERT_TRUE(item);
    Scheduler().UpdateItemCommands(*item);
    Advance(0);
  }
  CCommand* CommandOf(int64_t id) { return Scheduler().FindCommand(id, kinds::CreateFolderCommand); }
  static ParameterMap BodyOf(const std::string& body) {
    ParameterMap parameters;
    EXPECT_TRUE(ParseRequestXml(body, parameters)) << body;
    return parameters;
  }
  // Needs at least one sent message, as back() on an empty container is undefined.
  const RecordingCommandEngine::Sent& Last() { return m_Engine.sent.back(); }
  void AnswerLast(uint32_t type, const std::string& response) {
    // The reply goes to the newest message id, so a request must be answered before another one is
    // sent.
    m_Engine.Answer(type, m_Engine.nextMessageId - 1, response);
  }
};

TEST_F(CreateFolderTest, FolderRequestCarriesItsIdsAndTheCommitRecordsThemAndFreesTheChildren) {
  Folder(20, 10, "Reports");
  Folder(21, 20, "2024");  // waits for its parent to be known to the server
  // The child is evaluated first, while its parent has no file id to send as parentid, so nothing
  // may go out yet.
  Evaluate(21);
  EXPECT_TRUE(m_Engine.sent.empty());
  Evaluate(20);
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(Last().type, Create::kCreateFolderRequest);
  EXPECT_NE(Last().body.find("cl_sync_create_folder"), std::string::npos);
  // The whole map is compared, so a folder without a file id or a conflict record must send
  // neither fileid nor conflictid.
  EXPECT_EQ(BodyOf(Last().body), (ParameterMap{{"projectid", "p-1"},
                                               {"parentid", "f-10"},
                                               {"folder", "Reports"},
                                               {"timestamp", std::to_string(kMtime)}}));

  // The commit's folderid becomes the row's file id and its permissions are stored; the flags are
  // cleared and the command ends.
  AnswerLast(CUpdateScheduler::kCommitResponse, "folderid:f-20,permissions:50");
  EXPECT_EQ(State(20), std::to_string(IN_SYNC) + " 0 Reports - f-20");
  EXPECT_EQ(Text("select permissions from sync_items where id=20"), "50");
  EXPECT_EQ(CommandOf(20), nullptr);
  // The child is not evaluated again: the parent's commit is enough to make its waiting command
  // due.
  Advance(0);
  ASSERT_EQ(m_Engine.sent.size(), 2u) << "the child goes now";
  EXPECT_EQ(BodyOf(Last().body).at("parentid"), "f-20");
  EXPECT_EQ(BodyOf(Last().body).at("folder"), "2024");
}

TEST_F(CreateFolderTest, KnownIdsAndConflictRecordsAreSent) {
  Folder(20, 10, "Again", FLAG_NOTIFY_DIRTY, "'f-old'");
  m_Store.AddConflictRecord(20, "f-conflict");
  Evaluate(20);
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  const ParameterMap sent = BodyOf(Last().body);
  EXPECT_EQ(sent.at("fileid"), "f-old");
  EXPECT_EQ(sent.at("conflictid"), "f-conflict");
}

TEST_F(CreateFolderTest, OnlyTheExactYesMarksAMerge) {
  const char* const answers[] = {"merge:Y", "merge:y", "merge:Yes", "merge:N", ""};
  int64_t id = 30;
  for (const char* merge : answers) {
    ++id;
    Folder(id, 10, "Merged" + std::to_string(id));
    Evaluate(id);
    // The comma is added only when a merge field follows: the first round answers
    // "folderid:f-31,merge:Y", the last just "folderid:f-35".
    AnswerLast(CUpdateScheduler::kCommitResponse, "folderid:f-" + std::to_string(id) + (*merge ? "," : "") + merge);
    const bool merged = std::string(merge) == "merge:Y";
    EXPECT_EQ(Text("select flags from sync_items where id=" + std::to_string(id)),
              std::to_string(merged ? uint32_t{FLAG_MERGE} : 0u))
        << merge;
  }
}

TEST_F(CreateFolderTest, RowsThatAreNotANewFolderToAnnounceSendNothing) {
  struct SCase {
    const char* what;
    uint32_t flags;
    int32_t parentPermissions;
  };
  const SCase cases[] = {
      {"a new name alone goes with the rename notification", FLAG_NOTIFY_RENAME, 60},
      {"a folder in conflict", FLAG_NOTIFY_DIRTY | FLAG_CONFLICT, 60},
      {"a folder the user may not create", FLAG_NOTIFY_DIRTY, 40},
  };
  int64_t id = 40;
  for (const SCase& c : cases) {
    // Set anew in each round, because the right to create is read from the parent, folder 10, and
    // not from the new row.
    m_Db.executenonquery("update sync_items set permissions=" + std::to_string(c.parentPermissions) + " where id=10");
    ++id;
    Folder(id, 10, "Skipped" + std::to_string(id), c.flags);
    // Added directly and not through UpdateItemCommands, so that the command's own step has to
    // turn the row down.
    Scheduler().AddCommand(new Create(id));
    Advance(0);
    EXPECT_TRUE(m_Engine.sent.empty()) << c.what;
    EXPECT_EQ(CommandOf(id), nullptr) << c.what;
    EXPECT_EQ(State(id).substr(0, 1), std::to_string(AGENT_DIRTY)) << c.what;
  }
  // Only the third row, 43, is reported to the user; the rename and the conflict end without a
  // word.
  EXPECT_EQ(m_Client.violations,
            (std::vector<std::string>{std::to_string(CREATE_PERMISSIONS_DENIED) + ":43:C:\\Projects\\Plans\\Docs\\Skipped43"}));
}

TEST_F(CreateFolderTest, ProjectNameTakenOnTheServerIsNumberedSkippingLocalNames) {
  NewProject(50, "Team");
  m_Db.executenonquery("update sync_items set permissions=10 where id=50");  // a new project always goes
  // A local project already holds this name, so the numbering below must step from "Team 1" to
  // "Team 3".
  AddProject(60, "Team 2");
  Evaluate(50);
  ASSERT_EQ(m_Engine.sent.size(), 1u);
  EXPECT_EQ(Last().type, Create::kCreateProjectRequest);
  EXPECT_NE(Last().body.find("cl_sync_create_project"), std::string::npos);
  EXPECT_EQ(BodyOf(Last().body), (ParameterMap{{"project", "Team"}}));

  std::vector<std::string> names;
  // Each refusal leads at once to a new request under another name, with no move of the clock.
  // Nine refusals use up the numbers 1 to 10 without the 2; three more go beyond them.
  for (int refusal = 0; refusal < 12; ++refusal) {
    AnswerLast(CUpdateScheduler::kErrorResponse, "EXISTS;taken");
    ASSERT_EQ(Last().type, Create::kCreateProjectRequest);
    names.push_back(BodyOf(Last().body).at("project"));
  }
  const std::vector<std::string> numbered = {"Team 1", "Team 3", "Team 4", "Team 5", "Team 6",
                                             "Team 7", "Team 8", "Team 9", "Team 10"};
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 9), numbered);
  // From the tenth refusal on, the number may be any from 10 to 999, so only the range is checked.
  // substr(5) skips "Team " with its space.
  for (size_t n = 9; n < names.size(); ++n) {
    const int number = std::stoi(names[n].substr(5));
    EXPECT_GE(number, 10) << names[n];
    EXPECT_LE(number, 999) << names[n];
  }

  AnswerLast(CUpdateScheduler::kCommitResponse, "projectid:p-50");
  // The accepted name goes to the project row alone. The folder's row stays "Team", so the two
  // names may differ from here on.
  EXPECT_EQ(State(50), std::to_string(IN_SYNC) + " 0 Team - p-50") << "the folder keeps its name";
  EXPECT_EQ(Text("select name from sync_projects where folder_id=50"), names.back());
  EXPECT_EQ(m_Engine.projectChanges, 1);
}

TEST_F(CreateFolderTest, RefusalsAreRetriedReportedOrGivenUp) {
  // NOT_FOUND: every 60 s, given up at the 15th.
  Folder(20, 10, "Late");
  Evaluate(20);
  // Runs one round fewer than kNotFoundRetries. The first request went out before the loop, so
  // after refusal n and its 60 seconds n + 1 requests have been sent.
  for (int refusal = 1; refusal < Create::kNotFoundRetries; ++refusal) {
    AnswerLast(CUpdateScheduler::kErrorResponse, "NOT_FOUND;parent");
    ASSERT_NE(CommandOf(20), nullptr) << refusal;
    EXPECT_EQ(CommandOf(20)->Due(), Now() + 60) << refusal;
    Advance(60);
    ASSERT_EQ(m_Engine.sent.size(), static_cast<size_t>(refusal + 1));
  }
  AnswerLast(CUpdateScheduler::kErrorResponse, "NOT_FOUND;parent");
  EXPECT_EQ(CommandOf(20), nullptr);
  // Giving up drops the command but leaves the row AGENT_DIRTY, since the server never took the
  // folder.
  EXPECT_EQ(State(20).substr(0, 1), std::to_string(AGENT_DIRTY));

  // PERMISSION_NOT_ALLOWED is reported with the kind of the row.
  Folder(21, 10, "Denied");
  Evaluate(21);
  AnswerLast(CUpdateScheduler::kErrorResponse, "PERMISSION_NOT_ALLOWED;no");
  NewProject(51, "Denied project");
  Evaluate(51);
  AnswerLast(CUpdateScheduler::kErrorResponse, "PERMISSION_NOT_ALLOWED;no");
  // The same refusal gives two violation codes, one for a folder and one for a project root.
  EXPECT_EQ(m_Client.violations,
            (std::vector<std::string>{std::to_string(CREATE_PERMISSIONS_DENIED) + ":21:C:\\Projects\\Plans\\Docs\\Denied",
                                      std::to_string(CREATE_PROJECT_PERMISSIONS_DENIED) +
                                          ":51:C:\\Projects\\Denied project"}));
  EXPECT_EQ(CommandOf(21), nullptr);
  EXPECT_EQ(CommandOf(51), nullptr);

  // OUT_OF_PROJECTS waits half an hour; a code the common handling does not take, 5 s.
  NewProject(52, "Too many");
  Evaluate(52);
  AnswerLast(CUpdateScheduler::kErrorResponse, "OUT_OF_PROJECTS;limit");
  ASSERT_NE(CommandOf(52), nullptr);
  // Due is a point in time and not a delay, hence the sum with Now().
  EXPECT_EQ(CommandOf(52)->Due(), Now() + 1800);
  Folder(22, 10, "Busy");
  // The command of project 52 is still waiting and the clock stands still, so the newest message
  // is the one of folder 22.
  Evaluate(22);
  AnswerLast(CUpdateScheduler::kErrorResponse, "FAILURE;broken");
  ASSERT_NE(CommandOf(22), nullptr);
  EXPECT_EQ(CommandOf(22)->Due(), Now() + 5);
}

}  // namespace
}  // namespace tarvo::sync::test
