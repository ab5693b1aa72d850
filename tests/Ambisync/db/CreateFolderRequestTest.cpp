// The command that makes a server's new folder on the disk, against a real store file, real folders and
// a scheduler on a clock the test moves: a row in conflict waits while a sibling holds its name, and a link
// in the way is left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CommandTestSupport.h"
#include "LogCapture.h"
#include "command/CommandKinds.h"
#include "command/CreateFolderRequest.h"

namespace tarvo::sync::test {
namespace {

class CreateFolderRequestTest : public CommandTest {
 protected:
  void Evaluate(int64_t id) {
    CSmartPtr<CSyncItem> item = m_Store.GetItem(id);
    ASSERT_TRUE(item);
    Scheduler().UpdateItemCommands(*item);
    Advance(0);
  }
  CCommand* CommandOf(int64_t id) { return Scheduler().FindCommand(id, kinds::CreateFolderRequest); }
};

TEST_F(CreateFolderRequestTest, AConflictingFolderWaitsWhileASiblingHoldsItsNameThenIsMade) {
  std::filesystem::create_directories(Posix("Projects\\Plans"));
  // The server's new Docs while the local Docs (10) still holds the name.
  Row(30, 1, ITEM_FOLDER, "null", "'Docs'", SERVER_DIRTY, FLAG_REQ_UPDATE | FLAG_CONFLICT, "'f-30'");
  Evaluate(30);
  ASSERT_NE(CommandOf(30), nullptr);
  EXPECT_EQ(CommandOf(30)->Due(), static_cast<double>(Now() + CCreateFolderRequest::kSiblingDelay));
  EXPECT_FALSE(std::filesystem::exists(Posix("Projects\\Plans\\Docs")));

  // The local folder moves aside; the next try makes the server's.
  m_Db.executenonquery("update sync_items set name='Docs (local)' where id=10");
  Advance(CCreateFolderRequest::kSiblingDelay);
  EXPECT_EQ(CommandOf(30), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(Posix("Projects\\Plans\\Docs")));
  EXPECT_EQ(State(30), std::to_string(IN_SYNC) + " 0 Docs - f-30");
  EXPECT_EQ(m_Engine.expected, std::vector<int64_t>{30}) << "the engine knows the new folder is its own";
  EXPECT_TRUE(m_Client.Reported(30, SRV_FOLDER_CREATE));
}

// A project's folder swapped for a link to a folder outside the master project folder (which other users
// may change): the server's new folder is not made through it, and the row stays to be made.
TEST_F(CreateFolderRequestTest, NoFolderIsMadeThroughAFolderSwappedForALink) {
  m_Engine.masterFolder = "C:\\Projects";
  std::filesystem::create_directories(Posix("Outside"));
  std::filesystem::create_directories(Posix("Projects"));
  std::filesystem::create_directory_symlink(Posix("Outside"), Posix("Projects\\Plans"));
  Row(30, 1, ITEM_FOLDER, "null", "'Made'", SERVER_DIRTY, FLAG_REQ_UPDATE, "'f-30'");
  Evaluate(30);
  EXPECT_FALSE(std::filesystem::exists(Posix("Outside\\Made")));
  EXPECT_NE(State(30), std::to_string(IN_SYNC) + " 0 Made - f-30");
  EXPECT_TRUE(m_Engine.expected.empty());
}

// The master project folder itself swapped for a link by the owner of the folder that holds it (the
// user's home): the server's new folder is not made in the link's target, and the refusal is logged.
TEST_F(CreateFolderRequestTest, NoFolderIsMadeWhenTheMasterProjectFolderIsALink) {
  m_Engine.masterFolder = "C:\\Projects";
  std::filesystem::create_directories(Posix("Outside\\Plans"));
  std::filesystem::create_directory_symlink(Posix("Outside"), Posix("Projects"));
  Row(30, 1, ITEM_FOLDER, "null", "'Made'", SERVER_DIRTY, FLAG_REQ_UPDATE, "'f-30'");
  Evaluate(30);
  EXPECT_FALSE(std::filesystem::exists(Posix("Outside\\Plans\\Made")));
  EXPECT_NE(State(30), std::to_string(IN_SYNC) + " 0 Made - f-30");
  EXPECT_TRUE(m_Engine.expected.empty());
  bool logged = false;
  for (const auto& line : m_Log.Lines())
    logged = logged || (line.route == "critical" && line.text.rfind("Sync: create C:\\Projects\\Plans\\Made", 0) == 0 &&
                        line.text.find("-> PERMISSION_NOT_ALLOWED") != std::string::npos);
  EXPECT_TRUE(logged) << m_Log.Count();
}

// A link in the project where the server's folder goes: never followed nor replaced, reported once and
// not tried again; once it is gone, the folder is made.
TEST_F(CreateFolderRequestTest, ALinkWhereTheFolderGoesIsReportedOnceAndNotTriedAgain) {
  std::filesystem::create_directories(Posix("Elsewhere"));
  std::filesystem::create_directories(Posix("Projects\\Plans"));
  std::filesystem::create_directory_symlink(Posix("Elsewhere"), Posix("Projects\\Plans\\Linked"));
  Row(30, 1, ITEM_FOLDER, "null", "'Linked'", SERVER_DIRTY, FLAG_REQ_UPDATE, "'f-30'");
  Evaluate(30);
  EXPECT_EQ(CommandOf(30), nullptr);
  EXPECT_EQ(m_Client.violations,
            std::vector<std::string>{std::to_string(CREATE_PERMISSIONS_DENIED) + ":30:C:\\Projects\\Plans\\Linked"});
  EXPECT_TRUE(m_Log.Has("critical", "Sync: not synchronised, a link stands where the server's item goes: "
                                    "C:\\Projects\\Plans\\Linked"));
  // Evaluated again (its parent's children, a new session): one try, no second report.
  Evaluate(30);
  EXPECT_EQ(CommandOf(30), nullptr);
  EXPECT_EQ(m_Client.violations.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_symlink(Posix("Projects\\Plans\\Linked")));
  EXPECT_TRUE(std::filesystem::is_empty(Posix("Elsewhere")));

  std::filesystem::remove(Posix("Projects\\Plans\\Linked"));
  Evaluate(30);
  EXPECT_TRUE(std::filesystem::is_directory(Posix("Projects\\Plans\\Linked")));
  EXPECT_FALSE(std::filesystem::is_symlink(Posix("Projects\\Plans\\Linked")));
  EXPECT_EQ(State(30), std::to_string(IN_SYNC) + " 0 Linked - f-30");
}

}  // namespace
}  // namespace tarvo::sync::test
