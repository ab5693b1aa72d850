// Server items merged into the store: what rows stand afterwards, read back with plain SQL.
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "db/ConsistencyError.h"

namespace tarvo::sync::test {
namespace {

// The expected texts of State read status, flags, local name, server name and file id, with "-"
// for null. Status 0 is in sync, 1 a local change, 2 a server change and 6 a pending delete. Among
// the flags 1 is conflict, 2 a rename to apply, 4 merged, 8 an update to fetch and 1024 a local
// change to send, so "1 1025" is a local change in conflict.
class ServerMergeTest : public StoreTest {
 protected:
  // Every row of the table in one text, to tell that nothing was written.
  std::string Snapshot() {
    // Each nullable column needs its ifnull: in SQL a null operand makes the whole concatenation
    // null, and group_concat skips nulls, so such a row would drop out of the text unnoticed.
    return Text("select group_concat(id||':'||status||':'||flags||':'||ifnull(name,'-')||':'||ifnull(server_name,'-')"
                "||':'||ifnull(srv_file_id,'-'), ';') from sync_items");
  }
};

TEST_F(ServerMergeTest, ServerFolderMergesIntoTheFolderTheAgentHasNotSent) {
  struct Case {
    const char* announcedName;
    const char* state;
  };
  // In the second case flags 6 are 4 for the merge plus 2 for the rename, and the local name stays
  // "Sub" until that rename is applied.
  const Case cases[] = {
      {"Sub", "0 4 Sub - f-20"},    // one folder, InSync with the merge flag
      {"sub", "2 6 Sub sub f-20"},  // only the case differs: the server's name is to be applied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announcedName);
    m_Db.executenonquery("delete from sync_items where parent_id=10");
    Row(20, 10, ITEM_FOLDER, "'Sub'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
    CSyncItemList result = m_Store.MergeServerItem(Announced(10, ITEM_FOLDER, c.announcedName, "f-20"), 0, -1);
    EXPECT_EQ(Ids(result), "20");
    EXPECT_EQ(State(20), c.state);
    // The announced folder gets no row of its own; the local row takes over its file id.
    EXPECT_EQ(Count("select count() from sync_items where parent_id=10"), 1);
  }
  EXPECT_TRUE(m_Log.Has("critical", "Sync: folder merge: existing folder id=20"));
}

TEST_F(ServerMergeTest, TwoServerFoldersOfOneNameStandInConflict) {
  // Unlike the folder in the test before, this one already has a file id, so it cannot take over
  // f-22 and the two must stand side by side.
  Row(21, 10, ITEM_FOLDER, "'Sub'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-21'");
  CSyncItemList result = m_Store.MergeServerItem(Announced(10, ITEM_FOLDER, "Sub", "f-22"), 0, -1);
  const int64_t announced = IdOfFileId("f-22");
  EXPECT_EQ(Ids(result), "21 " + std::to_string(announced));
  EXPECT_EQ(State(21), "1 1025 Sub - f-21");
  // The server's folder has only a server name, because nothing with that name was created locally
  // for it. The conflict record below ties it to the local row by its file id.
  EXPECT_EQ(State(announced), "2 1 - Sub f-22");
  EXPECT_EQ(Text("select sync_item_id||' '||file_id from conflict_records"), "21 f-22");
}

TEST_F(ServerMergeTest, LockOfAChangedLocalFileMovesToTheServerFile) {
  Row(30, 10, ITEM_FILE, "'a.txt'", "'a.txt'", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-30'", ",lock_id,md5", ",7,'m'");
  m_Db.executenonquery("insert into file_locks values (30,7,'bob',0,1,100)");
  CSyncItemList result = m_Store.MergeServerItem(Announced(10, ITEM_FILE, "a.txt", "f-31", 5, 50), 0, -1);
  const int64_t announced = IdOfFileId("f-31");
  EXPECT_EQ(Ids(result), "30 " + std::to_string(announced));
  // The local file is a new local item in conflict, without server identity or lock.
  EXPECT_EQ(State(30), "1 1025 a.txt - -");
  EXPECT_EQ(Text("select ifnull(lock_id,'-')||' '||ifnull(md5,'-') from sync_items where id=30"), "- -");
  EXPECT_EQ(State(announced), "2 1 - a.txt f-31");
  EXPECT_EQ(Text("select lock_id from sync_items where id=" + std::to_string(announced)), "7");
  // The text covers the whole lock table, so a lock left behind on item 30 would show up as a
  // second entry. Only the item id may change; holder, expiry, status and time move along as they
  // were.
  EXPECT_EQ(Text("select group_concat(item_id||' '||lock_id||' '||holder||' '||expires||' '||status||' '||lock_time)"
                 " from file_locks"),
            std::to_string(announced) + " 7 bob 0 1 100");
  EXPECT_EQ(Text("select sync_item_id||' '||file_id from conflict_records"), "30 f-31");
}

TEST_F(ServerMergeTest, RefusedMergesWriteNothing) {
  struct Case {
    const char* what;
    int32_t status;
    const char* fileId;   // of the local item
    int32_t announcedType;
    const char* error;
  };
  // The local file id in the first case is null, which for an item in sync still counts as
  // different from f-41. A placeholder without an id is accepted in a later test, so the status
  // decides here.
  const Case cases[] = {
      {"InSync namesake with another file id", IN_SYNC, "null", ITEM_FILE, "Update of item with different fileid #40"},
      {"same file id, other type", AGENT_DIRTY, "'f-41'", ITEM_FOLDER, "Item type mismatch #40"},
      {"status out of range", 9, "'f-41'", ITEM_FILE, "Request create item which already exists #40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_Db.executenonquery("delete from sync_items where parent_id=10");
    Row(40, 10, ITEM_FILE, "'b.txt'", "null", c.status, 0, c.fileId);
    // Taken after the row is inserted, so that the comparison covers only what the refused merge
    // did.
    const std::string before = Snapshot();
    EXPECT_EQ(ConsistencyErrorOf([&] {
                m_Store.MergeServerItem(Announced(10, c.announcedType, "b.txt", "f-41"), 0, -1);
              }),
              c.error);
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_TRUE(m_Log.Has("error", "Sync error: existing file id=40"));
}

TEST_F(ServerMergeTest, AnnouncedFolderOverTheSameFolderInSyncWritesNothing) {
  Row(23, 10, ITEM_FOLDER, "'Same'", "null", IN_SYNC, 0, "'f-23'");
  const std::string before = Snapshot();
  // The empty list says that no item changed. A file in sync is treated otherwise: its content may
  // be new, so the next test expects an update to fetch even under the same name and id.
  EXPECT_TRUE(m_Store.MergeServerItem(Announced(10, ITEM_FOLDER, "Same", "f-23"), 0, -1).IsEmpty());
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ServerMergeTest, LocalItemTakesTheServerStateByItsStatus) {
  struct Case {
    const char* what;
    int32_t type;
    int32_t status;
    uint32_t flags;
    const char* fileId;
    int32_t announcedType;
    const char* announcedName;
    const char* localState;       // afterwards
    const char* announcedState;   // the announced item's own row, when it gets one
  };
  // Flags 10 are 8 for the update plus 2 for the rename from c.txt to C.TXT. A pending delete is
  // taken back only by an item of its own type; for a folder of that name it stays at 6 and the
  // folder gets a new row. An obsolete row is not revived even when the file id matches: it goes,
  // and the announced file starts afresh.
  const Case cases[] = {
      // Expected version matches: no conflict, the server content is to be fetched.
      {"same version", ITEM_FILE, AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-50'", ITEM_FILE, "c.txt", "2 8 c.txt c.txt f-50",
       nullptr},
      {"InSync file", ITEM_FILE, IN_SYNC, 0, "'f-50'", ITEM_FILE, "c.txt", "2 8 c.txt c.txt f-50", nullptr},
      {"placeholder", ITEM_FILE, NEW_PLACEHOLDER, 0, "null", ITEM_FILE, "c.txt", "2 0 c.txt c.txt f-50", nullptr},
      {"pending delete, other case", ITEM_FILE, PENDING_DELETE, 0, "null", ITEM_FILE, "C.TXT",
       "2 10 c.txt C.TXT f-50", nullptr},
      {"pending delete, other type", ITEM_FILE, PENDING_DELETE, 0, "null", ITEM_FOLDER, "c.txt", "6 0 c.txt - -",
       "2 0 - c.txt f-50"},
      {"obsolete", ITEM_FILE, AGENT_OBSOLETE, 0, "'f-50'", ITEM_FILE, "c.txt", "<no row>", "2 0 - c.txt f-50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_Db.executenonquery("delete from sync_items where parent_id=10");
    Row(50, 10, c.type, "'c.txt'", "null", c.status, c.flags, c.fileId);
    m_Db.executenonquery("update sync_items set size=5, mtime=50 where id=50");
    // The last two arguments, 50 and 5, equal the time and size just written to the row, which is
    // what makes the expected version match. The announced 9 and 90 differ from them on purpose.
    m_Store.MergeServerItem(Announced(10, c.announcedType, c.announcedName, "f-50", 9, 90), 50, 5);
    EXPECT_EQ(State(50), c.localState);
    // Looks up which row holds f-50 after the merge: the local row if it took the server's state,
    // otherwise the row made for the announced item.
    const int64_t own = IdOfFileId("f-50");
    if (c.announcedState) {
      ASSERT_NE(own, 50);
      EXPECT_EQ(State(own), c.announcedState);
    } else {
      EXPECT_EQ(own, 50);
    }
  }
}

TEST_F(ServerMergeTest, ServerRenameAndTheNameItClashesWith) {
  Row(60, 10, ITEM_FILE, "'old.txt'", "null", IN_SYNC, 0, "'f-60'");
  Row(61, 10, ITEM_FILE, "'mine.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(62, 10, ITEM_FILE, "'held.txt'", "null", NEW_PLACEHOLDER, 0);

  // A free name: the server's rename waits to be applied locally.
  CSyncItemList result = m_Store.ApplyServerRename(m_Store.GetItem(60), "new.txt");
  EXPECT_EQ(Ids(result), "60");
  EXPECT_EQ(State(60), "2 2 old.txt new.txt f-60");

  // A name a local change holds: both in conflict, recorded.
  result = m_Store.ApplyServerRename(m_Store.GetItem(60), "Mine.txt");
  EXPECT_EQ(Ids(result), "61 60");
  EXPECT_EQ(State(61), "1 1025 mine.txt - -");
  EXPECT_EQ(State(60), "2 3 old.txt Mine.txt f-60");
  EXPECT_EQ(Text("select sync_item_id||' '||file_id from conflict_records"), "61 f-60");

  // A placeholder cannot give way.
  const std::string before = State(60);
  // The rename is tried twice, once for the type of the exception and once for its text. The
  // second try meets the same state only because the first wrote nothing, which the last check
  // confirms for the row.
  EXPECT_THROW(m_Store.ApplyServerRename(m_Store.GetItem(60), "held.txt"), CFileExistsError);
  EXPECT_EQ(ConsistencyErrorOf([&] { m_Store.ApplyServerRename(m_Store.GetItem(60), "held.txt"); }),
            "Invalid conflict item #62");
  EXPECT_EQ(State(60), before);
}

TEST_F(ServerMergeTest, ServerRenameOfPendingDeleteItemsIsOnlyRecorded) {
  Row(63, 10, ITEM_FILE, "'gone.txt'", "null", PENDING_DELETE, 0, "'f-63'");
  CSyncItemList result = m_Store.ApplyServerRename(m_Store.GetItem(63), "other.txt");
  EXPECT_EQ(Ids(result), "63");
  // Status 6 and flags 0 stay, so no rename is requested for a file that is about to go; only the
  // server name is noted.
  EXPECT_EQ(State(63), "6 0 gone.txt other.txt f-63");
  EXPECT_TRUE(m_Log.Has("critical", "Request rename ignored for C:\\Projects\\Plans\\Docs\\gone.txt: file id=63"));

  // A project root renames its project too, whatever its status.
  m_Db.executenonquery("update sync_items set status=6 where id=1");
  m_Store.ApplyServerRename(m_Store.GetItem(1), "Budget");
  EXPECT_EQ(Text("select name from sync_projects where folder_id=1"), "Budget");
}

TEST_F(ServerMergeTest, ServerDeleteKeepsALocalCopyThatDiffersFromTheDeletedOne) {
  struct Case {
    const char* what;
    int32_t status;
    const char* lut;
    const char* md5;     // of the request (null: none given)
    int64_t mtime;       // expected by the request
    const char* state;
  };
  // The row holds L1, digest m1, time 50 and size 5. "6 0" lets the delete go ahead, "1 1024"
  // keeps the file as a local change to send. A local change or another last update keeps it at
  // once. A digest in the request then decides alone, so m1 passes although time 51 differs from
  // 50; without one the time must match.
  const Case cases[] = {
      {"another last update", IN_SYNC, "L2", nullptr, 50, "1 1024"},
      {"the deleted version", IN_SYNC, "L1", nullptr, 50, "6 0"},
      {"another time", IN_SYNC, "L1", nullptr, 51, "1 1024"},
      {"another digest", IN_SYNC, "L1", "other", 50, "1 1024"},
      {"the same digest", IN_SYNC, "L1", "m1", 51, "6 0"},
      {"a local change", AGENT_DIRTY, "L1", nullptr, 50, "1 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_Db.executenonquery("delete from sync_items where parent_id=10");
    Row(70, 10, ITEM_FILE, "'d.txt'", "null", c.status, 0, "'f-70'", ",srv_lut,md5", ",'L1','m1'");
    m_Db.executenonquery("update sync_items set size=5, mtime=50 where id=70");
    const uint32_t counted = m_Progress.UpdateCount();
    const std::string md5 = c.md5 ? c.md5 : "";
    // A null pointer, not an empty string, says that the request carried no digest.
    m_Store.ApplyServerFileDelete(*m_Store.GetItem(70), c.lut, c.mtime, 5, c.md5 ? &md5 : nullptr);
    EXPECT_EQ(Text("select status||' '||flags from sync_items where id=70"), c.state);
    // The progress count rises by one in either outcome, whether the file is kept or deleted.
    EXPECT_EQ(m_Progress.UpdateCount(), counted + 1);
  }
}

TEST_F(ServerMergeTest, ConfirmationsSettleTheItem) {
  // Confirming moves the server name into the local name, empties the server name and takes away
  // only the rename flag, so 10 becomes 8.
  Row(80, 10, ITEM_FILE, "'a.txt'", "'b.txt'", SERVER_DIRTY, FLAG_REQ_RENAME | FLAG_REQ_UPDATE, "'f-80'");
  m_Store.ConfirmRename(*m_Store.GetItem(80));
  EXPECT_EQ(State(80), "2 8 b.txt - f-80");  // still an update to fetch

  // The folder created on disk: its node id comes from the disk and no sibling keeps it.
  WriteFileBytes("Projects\\Plans\\Docs\\New\\x", "");
  Row(81, 10, ITEM_FOLDER, "'New'", "null", SERVER_DIRTY, 0, "'f-81'");
  CSmartPtr<CSyncItem> folder = m_Store.GetItem(81);
  // The first call only serves to learn the node id from the disk. The twin is then given the same
  // id, and the second call has to take it away from the twin again.
  m_Store.ConfirmFolderCreated(*folder, "C:\\Projects\\Plans\\Docs\\New");
  ASSERT_TRUE(folder->HasNodeId());
  Row(82, 10, ITEM_FOLDER, "'Twin'", "null", IN_SYNC, 0, "null", ",node_id", "," + std::to_string(folder->GetNodeId()));
  m_Store.ConfirmFolderCreated(*folder, "C:\\Projects\\Plans\\Docs\\New");
  EXPECT_EQ(Text("select status from sync_items where id=81"), "0");
  EXPECT_EQ(Text("select node_id from sync_items where id=82"), "NULL");
  EXPECT_TRUE(m_Client.Reported(81, SRV_FOLDER_CREATE));
}

}  // namespace
}  // namespace tarvo::sync::test
