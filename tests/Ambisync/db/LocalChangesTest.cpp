// Local entries of the disk applied to the store, and projects created and unsubscribed locally.
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "windows/ValidFileName.h"
#include "windows/FileEntry.h"

namespace tarvo::sync::test {
namespace {

SFileEntry LocalFile(const std::string& name, uint64_t size, int64_t mtime) {
  SFileEntry entry;
  entry.name = name;
  entry.size = size;
  entry.mtime = mtime;
  return entry;
}

// The folder mode is what tells the store that this entry is a folder; size, mtime and fileId stay
// at the defaults of SFileEntry.
SFileEntry LocalFolder(const std::string& name) {
  SFileEntry entry;
  entry.name = name;
  entry.mode = SFileEntry::kFolderMode;
  return entry;
}

// Builds on the rows of StoreTest, project root 1 (Plans) with folder 10 (Docs) below it. The
// State() strings in these tests read status, flags, name, server_name and srv_file_id, with "-"
// for a null column.
class LocalChangesTest : public StoreTest {
 protected:
  // Passes 0 as the watcher id, so an item has to be found by its path or by the node id inside
  // the entry. LocalEntriesByStatus calls the store directly because it needs a real watcher id.
  CSyncItemList Apply(const std::string& path, const SFileEntry& entry) {
    return m_Store.ProcessLocalEntry(SPathSplit(path), 0, entry, true);
  }
  // Searches local names only, in whatever folder, so an item whose local name was cleared is not
  // found. A missing row gives 0, because std::stoll would throw on "<no row>".
  int64_t IdOfName(const std::string& name) {
    const std::string id = Text("select id from sync_items where name='" + name + "'");
    return id == "<no row>" ? 0 : std::stoll(id);
  }
};

// Docs (10) and Deep (14) both wait for deletion when a file appears inside Deep. Reviving Deep
// alone would leave it below a folder still to be deleted, so the whole chain up to the in-sync
// root goes back to status 1. Both folders lose their server file id and are treated as new.
TEST_F(LocalChangesTest, NewFileInAPendingDeleteFolderRevivesTheFolderChain) {
  m_Db.executenonquery("update sync_items set status=6 where id=10");
  Row(14, 10, ITEM_FOLDER, "'Deep'", "null", PENDING_DELETE, 0, "'f-14'");
  Row(15, 14, ITEM_FILE, "'refused.txt'", "null", DIRTY_REJECTED, 0);
  CSyncItemList result = Apply("C:\\Projects\\Plans\\Docs\\Deep\\new.txt", LocalFile("new.txt", 3, 30));
  const int64_t created = IdOfName("new.txt");
  ASSERT_NE(created, 0);
  // The ids are compared in list order: the folders come from the top down, before the new file
  // they hold.
  EXPECT_EQ(Ids(result), "10 14 15 " + std::to_string(created));
  // New local folders again: no server columns.
  EXPECT_EQ(State(10), "1 1024 Docs - -");
  EXPECT_EQ(State(14), "1 1024 Deep - -");
  // The refused file is revived with its folder: status 4 becomes 1, while its flags stay 0.
  EXPECT_EQ(State(15), "1 0 refused.txt - -");
  EXPECT_EQ(State(created), "1 1024 new.txt - -");
  EXPECT_EQ(State(1), "0 0 Plans Plans p-1");
}

// Unsubscribing marks rows instead of deleting them, so the project still has its three rows
// afterwards. The mark makes the store turn down later disk entries and makes a repeated
// unsubscribe a no-op.
TEST_F(LocalChangesTest, UnsubscribedProjectTakesNoNewItemsAndIsMarkedOnce) {
  Row(12, 10, ITEM_FILE, "'a.txt'", "null", IN_SYNC, 0, "'f-12'");
  const uint32_t counted = m_Progress.UpdateCount();
  // Three rows change, but the list holds the root alone and the progress count rises by one for
  // the whole project.
  EXPECT_EQ(Ids(m_Store.UnsubscribeProject("C:\\Projects\\Plans")), "1");
  EXPECT_EQ(m_Progress.UpdateCount(), counted + 1);
  // Every row gets status 6 and flag 16384. The root carries 32768 as well: 16384 + 32768 = 49152.
  EXPECT_EQ(Text("select group_concat(id||':'||status||':'||flags, ' ') from sync_items"),
            "1:6:49152 10:6:16384 12:6:16384");

  // The parent folder Docs still has its row, so it is the mark on the project, not a missing
  // parent, that stops this entry.
  EXPECT_TRUE(Apply("C:\\Projects\\Plans\\Docs\\b.txt", LocalFile("b.txt", 1, 1)).IsEmpty());
  EXPECT_EQ(Count("select count() from sync_items"), 3);
  EXPECT_TRUE(m_Log.Has("critical", "Sync: ignore new item in unsubscribed project: "));

  // The second unsubscribe finds it marked: nothing marked, nothing counted.
  EXPECT_TRUE(m_Store.UnsubscribeProject("C:\\Projects\\Plans").IsEmpty());
  EXPECT_TRUE(m_Store.UnsubscribeProjectId("p-1").IsEmpty());
  EXPECT_EQ(m_Progress.UpdateCount(), counted + 1);
  // A folder inside a project is no project path: it is logged and nothing is marked.
  EXPECT_TRUE(m_Store.UnsubscribeProject("C:\\Projects\\Plans\\Docs").IsEmpty());
  EXPECT_TRUE(m_Log.Has("info", "sync: invalid path to project"));
}

// The project is known from project_info only and has no row in sync_items to mark. The store
// therefore makes a root for it, which gives the unsubscribe an item to hang on.
TEST_F(LocalChangesTest, UnsubscribeByIdOfAProjectWithoutRootMakesAPlaceholder) {
  m_Db.executenonquery("insert into project_info (fileid,name,owner,readonly,subscribed) values ('p-9','Far','ann',0,1)");
  CSyncItemList result = m_Store.UnsubscribeProjectId("p-9");
  const int64_t root = IdOfFileId("p-9");
  EXPECT_EQ(Ids(result), std::to_string(root));
  // The placeholder is a top-level folder (parent 0, type 2) that was never on disk, so it has a
  // server name but no local one. It gets status 3 with flag 16384, not the status 6 of a project
  // that has a root.
  EXPECT_EQ(Text("select parent_id||' '||item_type||' '||status||' '||flags||' '||ifnull(name,'-')||' '||server_name||"
                 "' '||permissions from sync_items where id=" + std::to_string(root)),
            "0 2 3 16384 - Far 60");
  // The project path stays empty, as there is no local folder.
  EXPECT_EQ(Text("select name||'|'||path from sync_projects where folder_id=" + std::to_string(root)), "Far|");
  EXPECT_TRUE(m_Store.UnsubscribeProjectId("p-unknown").IsEmpty());
}

// The disk reports an edit while row 16 still waits for the server's newer version. Taking either
// side would lose the other, so the row is split: 16 keeps the server id, and a new row takes the
// local name and content.
TEST_F(LocalChangesTest, EditOfAFileWithAPendingServerUpdateKeepsBothCopies) {
  Row(16, 10, ITEM_FILE, "'r.doc'", "'R.doc'", SERVER_DIRTY, FLAG_REQ_UPDATE, "'f-16'");
  CSyncItemList result = Apply("C:\\Projects\\Plans\\Docs\\r.doc", LocalFile("r.doc", 10, 99));
  const int64_t local = IdOfName("r.doc");
  ASSERT_NE(local, 16);
  EXPECT_EQ(Ids(result), std::to_string(local) + " 16");
  // The server's copy waits without local name; the local copy is a new item; the names match without
  // case, so both are in conflict, linked by one record.
  EXPECT_EQ(State(16), "2 9 - R.doc f-16");
  // Flags 1025 are the pending local change (1024) plus the same conflict bit (1).
  EXPECT_EQ(State(local), "1 1025 r.doc - -");
  // The record sits on the local item and names its counterpart by the server's file id.
  EXPECT_EQ(Text("select group_concat(sync_item_id||' '||file_id) from conflict_records"),
            std::to_string(local) + " f-16");
}

// Runs one disk entry against a single stored row for each case. Row and entry both have mtime 7,
// so a differing size is the only sign of an edit: 6 against 5 gives status 1 with flag 1024,
// while 5 against 5 leaves the row alone.
TEST_F(LocalChangesTest, LocalEntriesByStatus) {
  struct Case {
    const char* what;
    int32_t status;
    uint32_t flags;
    // Both stored names are SQL literals, quotes or null included; entryName is plain text.
    const char* name;        // stored
    const char* serverName;  // stored
    const char* entryName;
    uint64_t size;           // of the entry (the row has 5)
    const char* state;
    // Whether the item comes back in the result list. A placeholder settles to the same state as
    // an obsolete item but is not listed.
    bool listed;
  };
  const Case cases[] = {
      {"in sync, edited", IN_SYNC, 0, "'a'", "null", "a", 6, "1 1024 a - f-20", true},
      {"in sync, unchanged", IN_SYNC, 0, "'a'", "null", "a", 5, "0 0 a - f-20", false},
      {"renamed back to the server name", SERVER_DIRTY, 0, "'b'", "'a'", "a", 5, "0 0 a - f-20", true},
      {"server rename confirmed by the disk", SERVER_DIRTY, FLAG_REQ_RENAME, "'a'", "'b'", "b", 5, "0 0 b - f-20", true},
      {"obsolete comes back", AGENT_OBSOLETE, 0, "null", "'a'", "a", 5, "0 0 a - f-20", true},
      {"placeholder", NEW_PLACEHOLDER, 0, "null", "'a'", "a", 5, "0 0 a - f-20", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Row 20 is inserted anew for each case, so the one before has to go first.
    m_Db.executenonquery("delete from sync_items where parent_id=10");
    // The watcher knows the file under its id, whatever its names.
    Row(20, 10, ITEM_FILE, c.name, c.serverName, c.status, c.flags, "'f-20'", ",watcher_id", ",77");
    m_Db.executenonquery("update sync_items set size=5, mtime=7 where id=20");
    CSyncItemList result = m_Store.ProcessLocalEntry(
        SPathSplit(std::string("C:\\Projects\\Plans\\Docs\\") + c.entryName), 77, LocalFile(c.entryName, c.size, 7),
        true);
    EXPECT_EQ(State(20), c.state);
    EXPECT_EQ(Ids(result), c.listed ? "20" : "");
  }
}

// The file's row is not turned into a folder. It becomes obsolete under its server id, with its
// name moved to server_name, and the folder gets a row of its own. The old file is listed before
// the folder that takes its name.
TEST_F(LocalChangesTest, FileReplacedByAFolderOfTheSameName) {
  Row(21, 10, ITEM_FILE, "'x'", "null", IN_SYNC, 0, "'f-21'");
  CSyncItemList result = m_Store.ProcessLocalEntry(SPathSplit("C:\\Projects\\Plans\\Docs\\x"), 0, LocalFolder("x"), true);
  const int64_t folder = IdOfName("x");
  ASSERT_NE(folder, 21);
  EXPECT_EQ(Ids(result), "21 " + std::to_string(folder));
  EXPECT_EQ(State(21), "3 0 - x f-21");
  EXPECT_EQ(Text("select item_type||' '||status from sync_items where id=" + std::to_string(folder)), "2 1");
}

// Directly below the master folder only folders count, each as a new project; a loose file leaves
// no row.
TEST_F(LocalChangesTest, EntriesOfTheMasterProjectFolder) {
  EXPECT_TRUE(m_Store.ProcessProjectFolderEntry(SPathSplit("C:\\Projects\\loose.txt"), 0, LocalFile("loose.txt", 1, 1))
                  .IsEmpty());
  // The entry has no name, so the expected "Music" can only come from the path.
  SFileEntry folder = LocalFolder("");
  CSyncItemList result = m_Store.ProcessProjectFolderEntry(SPathSplit("C:\\Projects\\Music"), 0, folder);
  const int64_t root = IdOfName("Music");
  EXPECT_EQ(Ids(result), std::to_string(root));
  EXPECT_EQ(Text("select parent_id||' '||status||' '||flags||' '||permissions from sync_items where id=" +
                 std::to_string(root)),
            "0 1 1024 100");
  // The project's path is the folder that holds it, without the project's own name.
  EXPECT_EQ(Text("select name||'|'||path from sync_projects where folder_id=" + std::to_string(root)),
            "Music|C:\\Projects");
  EXPECT_EQ(Count("select count() from sync_items where name='loose.txt'"), 0);
}

// No row has the new path; node id 4711 ties the entry to row 10, which is renamed rather than
// created again. The old name moves to server_name, and flag 2048 marks the rename.
TEST_F(LocalChangesTest, FolderRenamedOnDiskIsFoundByItsNodeId) {
  m_Db.executenonquery("update sync_items set node_id=4711 where id=10");
  ASSERT_EQ(IdOf(m_Store.GetItemByPath("C:\\Projects\\Plans\\Docs")), 10);  // cached under the old name
  SFileEntry renamed = LocalFolder("Papers");
  renamed.fileId = 4711;
  CSyncItemList result = Apply("C:\\Projects\\Plans\\Papers", renamed);
  EXPECT_EQ(Ids(result), "10");
  EXPECT_EQ(State(10), "1 2048 Papers Docs f-10");
  EXPECT_EQ(IdOf(m_Store.GetItemByPath("C:\\Projects\\Plans\\Papers")), 10);
  // The old path was cached above, so this fails if the rename leaves the cache entry behind.
  EXPECT_EQ(IdOf(m_Store.GetItemByPath("C:\\Projects\\Plans\\Docs")), 0);
}

// An entry whose folder has no row is dropped, and the missing folder is not made up: only the
// root and Docs remain.
TEST_F(LocalChangesTest, MissingParentFolderIgnoresTheEntry) {
  EXPECT_TRUE(Apply("C:\\Projects\\Plans\\Nowhere\\a.txt", LocalFile("a.txt", 1, 1)).IsEmpty());
  EXPECT_TRUE(m_Log.Has("critical", "sync: IGNORED, parent folder not yet created for C:\\Projects\\Plans\\Nowhere\\a.txt"));
  EXPECT_EQ(Count("select count() from sync_items"), 2);
}

// What is left of a row once its file has vanished depends on whether the server's copy still
// matters. Surviving rows have their name moved to server_name.
TEST_F(LocalChangesTest, GoneLocalCopiesByStatus) {
  struct Case {
    const char* what;
    int32_t status;
    uint32_t flags;
    const char* state;
  };
  // In sync keeps FLAG_RECOVERY (32) and drops FLAG_MERGE. The changed file keeps 1024 + 4096 =
  // 5120 and loses its rename flag. A wanted update stays status 2 with flag 8, so it is still
  // fetched.
  const Case cases[] = {
      {"in sync", IN_SYNC, FLAG_RECOVERY | FLAG_MERGE, "3 32 - a f-30"},
      {"changed", AGENT_DIRTY, FLAG_NOTIFY_DIRTY | FLAG_UPLOAD | FLAG_NOTIFY_RENAME, "3 5120 - a f-30"},
      {"changed in conflict", AGENT_DIRTY, FLAG_CONFLICT, "<no row>"},
      {"update to fetch", SERVER_DIRTY, FLAG_REQ_UPDATE, "2 8 - a f-30"},
      {"placeholder", NEW_PLACEHOLDER, 0, "<no row>"},
      {"pending delete", PENDING_DELETE, 0, "<no row>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_Db.executenonquery("delete from sync_items where parent_id=10");
    Row(30, 10, ITEM_FILE, "'a'", "null", c.status, c.flags, "'f-30'");
    m_Store.OnLocalItemGone(m_Store.GetItem(30));
    EXPECT_EQ(State(30), c.state);
  }
  // The reports are not cleared between the cases, so one from any of them satisfies this.
  EXPECT_TRUE(m_Client.Reported(30, SRV_FILE_DELETE));
}

}  // namespace
}  // namespace tarvo::sync::test
