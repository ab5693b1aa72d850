// The server's confirmations of creates, renames, deletes and uploads, as the rows and the host's
// reports show them.
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "db/ConsistencyError.h"

namespace tarvo::sync::test {
namespace {

using ServerCommitsTest = StoreTest;

TEST_F(ServerCommitsTest, FolderCreateTakesTheServerAnswer) {
  Row(20, 10, ITEM_FOLDER, "'New'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-20'");
  CSmartPtr<CSyncItem> folder = m_Store.GetItem(20);
  // An empty file id keeps the one the item had; the name the server reports is the local one.
  m_Store.CommitFolderCreate(*folder, "", "New", true);
  EXPECT_EQ(State(20), "0 4 New - f-20");  // in sync, with the merge flag
  EXPECT_TRUE(m_Client.Reported(20, CL_FOLDER_CREATE));

  // Another name from the server: the local name stays and a rename is to be sent.
  Row(21, 10, ITEM_FOLDER, "'Mine'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  m_Store.CommitFolderCreate(*m_Store.GetItem(21), "f-21", "Mine (2)", true);
  EXPECT_EQ(State(21), "1 " + std::to_string(FLAG_NOTIFY_RENAME | FLAG_MERGE) + " Mine - f-21");

  // A project root: the project takes the name too.
  AddProject(2, "Plans2");
  m_Db.executenonquery("update sync_items set server_name=null, status=1, flags=1024 where id=2");
  m_Store.CommitFolderCreate(*m_Store.GetItem(2), "p-2", "Plans2", false);
  EXPECT_EQ(State(2), "0 0 Plans2 - p-2");
  EXPECT_TRUE(m_Client.Reported(2, CL_PROJECT_CREATE));
  EXPECT_EQ(Text("select name from sync_projects where folder_id=2"), "Plans2");
}

TEST_F(ServerCommitsTest, CreateCollidingOnTheServerIdEndsInConflictNotInAFailedTransaction) {
  Row(30, 10, ITEM_FOLDER, "'Same'", "null", IN_SYNC, 0, "'f-30'");
  Row(31, 10, ITEM_FOLDER, "'SAME'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  m_Db.executenonquery("begin;");
  m_Store.CommitFolderCreate(*m_Store.GetItem(31), "f-30", "SAME", false);
  m_Db.executenonquery("commit;");
  EXPECT_EQ(State(31), "1 1041 SAME - -");  // 0x411: conflict, force-conflict, notify-dirty
  EXPECT_EQ(State(30), "0 0 Same - f-30");
  EXPECT_EQ(Text("select sync_item_id||' '||file_id from conflict_records"), "31 f-30");

  // A write error of another kind goes on to the command.
  CSmartPtr<CSyncItem> gone = m_Store.GetItem(31);
  m_Db.executenonquery("delete from sync_items where id=31");
  EXPECT_THROW(m_Store.CommitFolderCreate(*gone, "f-31", "SAME", false), sqlite3x::database_error);
}

TEST_F(ServerCommitsTest, UploadSettlesOnlyWhatWasSent) {
  struct Case {
    const char* what;
    uint32_t flags;
    int64_t uploadedSize;
    const char* serverName;
    const char* state;
    int64_t uploadedChangeTime = 0;  // the file's change time is 500
  };
  const Case cases[] = {
      {"unchanged", FLAG_NOTIFY_DIRTY | FLAG_UPLOAD, 100, "a.txt", "0 0 a.txt - f-40"},
      {"changed during the upload", FLAG_NOTIFY_DIRTY | FLAG_UPLOAD, 99, "a.txt", "1 1024 a.txt - f-40"},
      {"a rename still to send", FLAG_NOTIFY_DIRTY | FLAG_UPLOAD, 100, "old.txt", "1 2048 a.txt - f-40"},
      {"in conflict", FLAG_CONFLICT | FLAG_NOTIFY_DIRTY | FLAG_UPLOAD, 100, "a.txt", "1 1025 a.txt - f-40"},
      {"the same change time", FLAG_NOTIFY_DIRTY | FLAG_UPLOAD, 100, "a.txt", "0 0 a.txt - f-40", 500},
      {"rewritten during the upload, time and size put back", FLAG_NOTIFY_DIRTY | FLAG_UPLOAD, 100, "a.txt",
       "1 1024 a.txt - f-40", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_Db.executenonquery("delete from sync_items where id=40");
    Row(40, 10, ITEM_FILE, "'a.txt'", "null", AGENT_DIRTY, c.flags);
    m_Db.executenonquery("update sync_items set size=100, mtime=7, change_time=500 where id=40");
    m_Client.changes.clear();
    m_Store.CommitUpload(*m_Store.GetItem(40), "f-40", "lut-9", c.serverName, 7, c.uploadedSize, c.uploadedChangeTime);
    EXPECT_EQ(State(40), c.state);
    EXPECT_EQ(Text("select srv_lut from sync_items where id=40"), "lut-9");
    EXPECT_TRUE(m_Client.Reported(40, CL_FILE_UPLOADED));
  }
}

TEST_F(ServerCommitsTest, DeleteConfirmationsByStatus) {
  // In sync: a new local item that keeps its file id.
  Row(50, 10, ITEM_FILE, "'in.txt'", "null", IN_SYNC, 0, "'f-50'", ",md5", ",'m'");
  EXPECT_EQ(Ids(m_Store.CommitItemDelete(m_Store.GetItem(50))), "50");
  EXPECT_EQ(State(50), "1 1024 in.txt - f-50");
  EXPECT_EQ(Text("select ifnull(md5,'-') from sync_items where id=50"), "-");
  EXPECT_TRUE(m_Client.Reported(50, CL_FILE_DELETE));

  // Deleted locally, or pending delete (reported as the server's file delete, also for a folder): gone.
  Row(51, 10, ITEM_FILE, "'obs.txt'", "null", AGENT_OBSOLETE, 0, "'f-51'");
  Row(52, 10, ITEM_FOLDER, "'Pend'", "null", PENDING_DELETE, 0, "'f-52'");
  Row(53, 52, ITEM_FILE, "'below.txt'", "null", PENDING_DELETE, 0, "'f-53'");
  EXPECT_TRUE(m_Store.CommitItemDelete(m_Store.GetItem(51)).IsEmpty());
  EXPECT_TRUE(m_Store.CommitItemDelete(m_Store.GetItem(52)).IsEmpty());
  EXPECT_EQ(Count("select count() from sync_items where id in (51,52,53)"), 0);
  EXPECT_TRUE(m_Client.Reported(51, CL_FILE_DELETE));
  EXPECT_TRUE(m_Client.Reported(52, SRV_FILE_DELETE));

  // Any other status forgets the server side.
  Row(54, 10, ITEM_FILE, "'dirty.txt'", "'srv.txt'", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-54'");
  m_Store.CommitItemDelete(m_Store.GetItem(54));
  EXPECT_EQ(State(54), "1 1024 dirty.txt - -");
}

TEST_F(ServerCommitsTest, ProjectDeleteOfARootInSyncRevivesTheTreeWithoutFileIds) {
  Row(60, 10, ITEM_FILE, "'keep.txt'", "null", IN_SYNC, 0, "'f-60'");
  Row(61, 10, ITEM_FILE, "'new.txt'", "null", SERVER_DIRTY, 0, "'f-61'");
  Row(62, 1, ITEM_FILE, "'top.txt'", "null", PENDING_UPDATE, 0, "'f-62'");
  const std::string revived = Ids(m_Store.CommitProjectDelete(m_Store.GetItem(1)));
  EXPECT_EQ(revived.substr(0, 1), "1");
  EXPECT_EQ(State(1), "1 1024 Plans - -");
  EXPECT_EQ(State(10), "1 1024 Docs - -");
  EXPECT_EQ(State(60), "1 1024 keep.txt - -");
  EXPECT_EQ(State(62), "1 1024 top.txt - -");
  EXPECT_EQ(State(61), "<no row>");
  EXPECT_TRUE(m_Client.Reported(1, CL_PROJECT_DELETE));

  // A pending-delete root without a local name goes with its project.
  m_Db.executenonquery("update sync_items set status=6, name=null, server_name='Plans' where id=1");
  m_Store.CommitProjectDelete(m_Store.GetItem(1));
  EXPECT_EQ(Count("select count() from sync_items"), 0);
  EXPECT_EQ(Count("select count() from sync_projects"), 0);
}

TEST_F(ServerCommitsTest, UploadFlagRefusalsAndRejectedAncestors) {
  Row(70, 10, ITEM_FILE, "'up.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-70'");
  CSmartPtr<CSyncItem> item = m_Store.GetItem(70);
  m_Store.MarkUploading(*item);
  EXPECT_EQ(State(70), "1 5120 up.txt - f-70");
  // A server-dirty sibling of its name puts the ended upload into conflict.
  Row(71, 10, ITEM_FILE, "null", "'up.txt'", SERVER_DIRTY, 0, "'f-71'");
  m_Store.OnUploadEnded(*item);
  EXPECT_EQ(State(70), "1 1025 up.txt - f-70");
  m_Store.MarkRejected(*item);
  EXPECT_EQ(State(70), "4 1025 up.txt - f-70");
  // A new item without server id that the upload left obsolete goes.
  Row(72, 10, ITEM_FILE, "'x.txt'", "null", AGENT_OBSOLETE, FLAG_UPLOAD);
  m_Store.OnUploadEnded(*m_Store.GetItem(72));
  EXPECT_EQ(State(72), "<no row>");

  // Rejected new folders above the item, up to the first folder the server knows.
  Row(80, 10, ITEM_FOLDER, "'R'", "null", DIRTY_REJECTED, 0);
  Row(81, 80, ITEM_FOLDER, "'S'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(82, 81, ITEM_FILE, "'t'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  EXPECT_TRUE(m_Store.HasRejectedNewAncestor(*m_Store.GetItem(82)));
  EXPECT_FALSE(m_Store.HasRejectedNewAncestor(*m_Store.GetItem(80)));  // its own row is not looked at
  m_Db.executenonquery("update sync_items set srv_file_id='f-81' where id=81");
  EXPECT_FALSE(m_Store.HasRejectedNewAncestor(*m_Store.GetItem(82)));
  m_Db.executenonquery("update sync_items set parent_id=999 where id=81");
  EXPECT_EQ(ConsistencyErrorOf([&] { m_Store.HasRejectedNewAncestor(*m_Store.GetItem(81)); }),
            "Sync Item not found #999");
}

}  // namespace
}  // namespace tarvo::sync::test
