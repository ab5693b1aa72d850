// Permission violations found in the store and the fixes the user chooses, on real files in the
// sandbox and the rows as plain SQL reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "StoreTestSupport.h"
#include "store/PermissionsUpdate.h"

namespace tarvo::sync::test {
namespace {

using perms::CPermissionsUpdate;
using perms::CViolation;
using perms::CViolationList;

class RecordingScheduler : public CPermissionsUpdate::IScheduler {
 public:
  bool IsUploadPermissionDenied(int64_t itemId) override { return denied.count(itemId) != 0; }
  void UpdateItemCommands(const CSmartPtr<CSyncItem>& item) override {
    planned += (planned.empty() ? "" : " ") + std::to_string(item->GetId());
  }
  std::set<int64_t> denied;
  std::string planned;
};

class PermissionsUpdateTest : public StoreTest {
 protected:
  // "id:kind:selection/actions" of every violation.
  std::string Violations() {
    CViolationList list;
    m_Update.CollectViolations(list);
    std::string text;
    for (size_t i = 0; i < list.Count(); ++i) {
      const CViolation& v = *list.At(i);
      text += (text.empty() ? "" : " ") + std::to_string(v.syncItemId) + ":" + std::to_string(v.permissionDenied) +
              ":" + std::to_string(v.selection) + "/";
      for (int32_t action : v.actions) text += std::to_string(action);
    }
    return text;
  }
  void Fix(int64_t id, int32_t selection, const std::string& parameter = "") {
    CViolationList list;
    CSmartPtr<CViolation> violation = new CViolation();
    violation->syncItemId = id;
    violation->selection = selection;
    violation->parameter = parameter;
    list.Append(violation);
    m_Update.FixViolations(list, "C:\\Moved");
  }
  void SetLevel(int64_t id, int32_t level) {
    m_Db.executenonquery("update sync_items set permissions=" + std::to_string(level) + " where id=" +
                         std::to_string(id));
  }

  RecordingScheduler m_Scheduler;
  CPermissionsUpdate m_Update{m_Db, m_Store, &m_Scheduler, &m_Progress};
};

TEST_F(PermissionsUpdateTest, OnlyTheTopOfANewOrDeletedTreeIsReported) {
  // A new folder with new files under Docs, where the user may only update.
  SetLevel(10, PERM_UPDATE);
  Row(20, 10, ITEM_FOLDER, "'New'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(21, 20, ITEM_FILE, "'a.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(22, 20, ITEM_FILE, "'b.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  SetLevel(21, PERM_UPDATE);
  SetLevel(22, PERM_UPDATE);
  EXPECT_EQ(Violations(), "20:3:3/31");

  // A deleted server folder under PERM_CREATE: the folder alone; a deleted root is never a violation.
  m_Db.executenonquery("delete from sync_items where id>=20");
  SetLevel(10, PERM_CREATE);
  Row(30, 10, ITEM_FOLDER, "'Gone'", "null", AGENT_OBSOLETE, 0, "'f-30'");
  Row(31, 30, ITEM_FILE, "'c.txt'", "null", AGENT_OBSOLETE, 0, "'f-31'");
  SetLevel(31, PERM_CREATE);
  m_Db.executenonquery("update sync_items set status=3 where id=1");
  EXPECT_EQ(Violations(), "");
  m_Db.executenonquery("update sync_items set status=0 where id=1");
  EXPECT_EQ(Violations(), "30:5:4/4");
}

TEST_F(PermissionsUpdateTest, UpdatesWaitForTheRefusedUploadRenamesCarryTheServerName) {
  Row(20, 10, ITEM_FILE, "'edited.txt'", "'edited.txt'", AGENT_DIRTY, FLAG_NOTIFY_DIRTY | FLAG_NOTIFY_RENAME,
      "'f-20'");
  SetLevel(20, PERM_VIEW);
  EXPECT_EQ(Violations(), "");
  m_Scheduler.denied.insert(20);
  EXPECT_EQ(Violations(), "20:2:6/65");

  Row(21, 10, ITEM_FILE, "'new name.txt'", "'old name.txt'", AGENT_DIRTY, FLAG_NOTIFY_RENAME, "'f-21'");
  SetLevel(21, PERM_UPDATE);
  CViolationList list;
  m_Update.CollectViolations(list);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.At(1)->permissionDenied, RENAME_PERMISSIONS_DENIED);
  EXPECT_EQ(list.At(1)->parameter, "old name.txt");
  EXPECT_EQ(list.At(1)->path, "C:\\Projects\\Plans\\Docs\\new name.txt");

  // The rename fix brings the server's name back.
  Fix(21, perms::ACTION_RENAME);
  EXPECT_EQ(State(21), "2 2 new name.txt old name.txt f-21");
  EXPECT_EQ(m_Scheduler.planned, "21");
}

// A local name other members cannot have is a violation whatever the permissions: a new item's as a
// creation the server does not get (move or delete it), a renamed one's as a rename (back to the
// server's name); the names they can have are none.
TEST_F(PermissionsUpdateTest, NamesOtherMembersCannotHaveAreViolations) {
  Row(20, 10, ITEM_FILE, "'CON'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(21, 10, ITEM_FILE, "'trailing dot.'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(22, 10, ITEM_FILE, "'nul.txt'", "'notes.txt'", AGENT_DIRTY, FLAG_NOTIFY_RENAME, "'f-22'");
  Row(23, 10, ITEM_FILE, "'.profile'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(24, 10, ITEM_FILE, "'plain.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  EXPECT_EQ(Violations(), "20:3:3/31 21:3:3/31 22:4:2/2");
  CViolationList list;
  m_Update.CollectViolations(list);
  EXPECT_EQ(list.At(2)->parameter, "notes.txt");
}

TEST_F(PermissionsUpdateTest, MovesTakeTheNextFreeNumberedName) {
  Row(20, 10, ITEM_FILE, "'report.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  WriteFileBytes("Moved\\report.txt", "there first");
  for (const char* content : {"one", "two"}) {
    WriteFileBytes("Projects\\Plans\\Docs\\report.txt", content);
    Fix(20, perms::ACTION_MOVE);
  }
  EXPECT_EQ(ReadFileBytes("Moved\\report.txt"), "there first");
  EXPECT_EQ(ReadFileBytes("Moved\\report 1.txt"), "one");
  EXPECT_EQ(ReadFileBytes("Moved\\report 2.txt"), "two");
  EXPECT_TRUE(m_Log.Has("critical", "Sync moved file: C:\\Projects\\Plans\\Docs\\report.txt -> C:\\Moved\\report 2.txt"));
  EXPECT_EQ(State(20), "1 1024 report.txt - -");

  // A folder is numbered at its end; a target in the parameter wins over the move folder.
  Row(21, 10, ITEM_FOLDER, "'New.d'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  std::filesystem::create_directories(Posix("Projects\\Plans\\Docs\\New.d"));
  std::filesystem::create_directories(Posix("Elsewhere\\New.d"));
  Fix(21, perms::ACTION_MOVE, "C:\\Elsewhere");
  EXPECT_TRUE(std::filesystem::is_directory(Posix("Elsewhere\\New.d 1")));

  // A failure is logged with its status; an item gone meanwhile is skipped, and the update still counts.
  Fix(20, perms::ACTION_MOVE);
  EXPECT_TRUE(m_Log.Has("critical", "Sync move file C:\\Projects\\Plans\\Docs\\report.txt failed: FILE_NOT_FOUND"));
  const uint32_t before = m_Progress.UpdateCount();
  Fix(999, perms::ACTION_MOVE);
  EXPECT_EQ(m_Progress.UpdateCount(), before + 1);
}

TEST_F(PermissionsUpdateTest, AMoveNeverGoesThroughAFolderSwappedForALink) {
  Row(20, 10, ITEM_FILE, "'report.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  WriteFileBytes("Outside\\report.txt", "not the user's");
  std::filesystem::create_directories(Posix("Moved"));
  std::filesystem::create_directories(Posix("Projects\\Plans"));
  std::filesystem::remove_all(Posix("Projects\\Plans\\Docs"));
  std::filesystem::create_directory_symlink(Posix("Outside"), Posix("Projects\\Plans\\Docs"));
  Fix(20, perms::ACTION_MOVE);
  EXPECT_EQ(ReadFileBytes("Outside\\report.txt"), "not the user's");
  EXPECT_FALSE(std::filesystem::exists(Posix("Moved\\report.txt")));
  EXPECT_TRUE(m_Log.Has("critical", "Sync move file C:\\Projects\\Plans\\Docs\\report.txt failed: PERMISSION_NOT_ALLOWED"));
}

TEST_F(PermissionsUpdateTest, CreateFixRestoresTheServerTreeInOneTransaction) {
  Row(20, 10, ITEM_FOLDER, "'Gone'", "null", AGENT_OBSOLETE, 0, "'f-20'");
  Row(21, 20, ITEM_FILE, "'known.txt'", "null", AGENT_OBSOLETE, 0, "'f-21'");
  Row(22, 20, ITEM_FOLDER, "'NewSub'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(23, 22, ITEM_FILE, "'below.txt'", "null", IN_SYNC, 0, "'f-23'");
  Row(24, 22, ITEM_FILE, "'obs.txt'", "null", AGENT_OBSOLETE, 0, "'f-24'");
  Fix(20, perms::ACTION_CREATE);
  EXPECT_EQ(State(20), "2 8 - Gone f-20");
  EXPECT_EQ(State(21), "2 64 - known.txt f-21");
  EXPECT_EQ(State(22), "6 0 NewSub - -");
  EXPECT_EQ(State(23), "6 0 below.txt - -");
  EXPECT_EQ(State(24), "3 0 obs.txt - f-24");
  EXPECT_EQ(m_Scheduler.planned, "20 21 22 23 24");

  // A failure in the middle leaves every row as it was.
  m_Db.executenonquery("update sync_items set status=3, flags=0, name=server_name, server_name=null "
                       "where id in (20,21)");
  m_Db.executenonquery("update sync_items set status=0, srv_file_id='f-23b' where id=23");
  m_Db.executenonquery("update sync_items set status=1, srv_file_id='f-22' where id=22");
  m_Db.executenonquery("create trigger refuse before update of status on sync_items when new.id=23 "
                       "begin select raise(abort,'refused'); end");
  EXPECT_THROW(Fix(20, perms::ACTION_CREATE), sqlite3x::database_error);
  EXPECT_EQ(State(20), "3 0 Gone - f-20");
  EXPECT_EQ(State(21), "3 0 known.txt - f-21");
}

}  // namespace
}  // namespace tarvo::sync::test
