// The sync store over a database filled with plain SQL, its reports caught by a recording item-status
// client; what it wrote is read back with plain SQL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "db/SyncProjects.h"

namespace tarvo::sync::test {
namespace {

// Checks what the sync store writes, reports and finds when items are created, updated, deleted
// and looked up. The tests put rows in with plain SQL, call m_Store, and compare the reports
// collected by m_Client, the text caught by m_Log and the rows read back through Text. The tests
// share a small tree: project root 1 at C:\Projects\Plans, folder 10 named Docs, and the file 12
// added in SetUp. Reports pile up in m_Client, so a test clears them before a step whose reports
// it checks alone. Items already loaded do not follow SQL changes and have to be fetched again.
class SyncStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    m_Db.executenonquery("update sync_items set server_name='Docs' where id=10");
    // The names and extra columns are pasted into the SQL, hence the inner quotes and the leading
    // commas. Item 12 holds node id 5 in folder 10, and several tests take that id away or look it
    // up.
    Item(12, 10, ITEM_FILE, "'Report.doc'", "'Report.doc'", ",node_id", ",5");
  }
  // Fills in the columns an insert requires but leaves the id and the node and watcher ids unset.
  // The local and server names start out equal.
  static CSmartPtr<CSyncItem> NewItem(int64_t parentId, int32_t type, const std::string& name) {
    CSmartPtr<CSyncItem> item = new CSyncItem(type, name);
    item->SetParentId(parentId);
    item->SetServerName(name);
    item->SetMtime(0);
    item->SetSize(0);
    item->SetStatus(IN_SYNC);
    item->SetPermissions(60);
    item->SetFlags(0);
    return item;
  }
};

TEST_F(SyncStoreTest, CreateItemTakesTheNodeIdOnlyWithinItsFolder) {
  Item(20, 1, ITEM_FOLDER, "'Other'", "'Other'");
  Item(21, 20, ITEM_FILE, "'x'", "'x'", ",node_id", ",5");
  CSmartPtr<CSyncItem> item = NewItem(10, ITEM_FILE, "New.doc");
  // Items 12 and 21 both hold node id 5, but only 12 lies in the new item's folder 10. So 12 loses
  // the id and 21 in folder 20 keeps it.
  item->SetNodeId(5);
  m_Store.CreateItem(*item);
  EXPECT_EQ(Text("select node_id from sync_items where id=12"), "NULL");
  EXPECT_EQ(Text("select node_id from sync_items where id=21"), "5");
  EXPECT_EQ(Text("select node_id from sync_items where id=" + std::to_string(item->GetId())), "5");
  // The single report is for the new item; item 12 lost its node id without being reported.
  EXPECT_EQ(m_Client.Changes(), std::to_string(item->GetId()) + "/0/0");
  EXPECT_EQ(m_Client.changes[0].itemType, ITEM_FILE);

  // A refused insert is logged with the item and goes on; nothing is reported.
  CSmartPtr<CSyncItem> bare = new CSyncItem(ITEM_FILE, "bare");
  EXPECT_THROW(m_Store.CreateItem(*bare), sqlite3x::database_error);
  EXPECT_TRUE(m_Log.Has("error", "Sync db insert exception: [19: NOT NULL constraint failed"));
  EXPECT_TRUE(m_Log.Has("error", "] item file id=<n/a> parent_id=<n/a> name=bare"));
  // The one report left is that of the earlier successful create.
  EXPECT_EQ(m_Client.changes.size(), 1u);
}

// Ids are unique: an item taking a watcher id or a node id takes it from the row that held it, whether
// or not the item held an id before (node ids within the folder only), and the row it took it from
// is written in the same transaction: rolled back together, both rows are as before.
TEST_F(SyncStoreTest, TakingAnIdTakesItFromItsOldOwner) {
  Item(13, 10, ITEM_FILE, "'Notes.doc'", "'Notes.doc'", ",watcher_id", ",7");
  Item(20, 1, ITEM_FOLDER, "'Other'", "'Other'");
  Item(21, 20, ITEM_FILE, "'x'", "'x'", ",node_id", ",5");
  Item(14, 10, ITEM_FILE, "'Plain.doc'", "'Plain.doc'");  // holds no id
  // Lists the ids of the rows whose given column is set, in ascending order and separated by
  // spaces, so a change of owner shows up in one string.
  auto owners = [&](const char* column) {
    return Text(std::string("select group_concat(id, ' ') from (select id from sync_items where ") + column +
                " is not null order by id)");
  };
  {
    // This transaction is never committed, so leaving the block rolls it back.
    sqlite3x::sqlite3_transaction transaction(m_Db);
    CSmartPtr<CSyncItem> plain = m_Store.GetItem(14);
    // Item 14 held neither id. It takes watcher id 7 from item 13, and then node id 5 from item 12
    // in the same folder.
    m_Store.SetWatcherId(*plain, 7);
    m_Store.SetNodeId(*plain, 5);
    m_Store.UpdateItem(*plain, NO_SYNC_OPERATION);
    EXPECT_EQ(owners("watcher_id"), "14");
    EXPECT_EQ(owners("node_id"), "14 21");  // 21 holds 5 in another folder
  }
  // The rollback gives back both the ids taken from 13 and 12 and those written to 14.
  EXPECT_EQ(owners("watcher_id"), "13");
  EXPECT_EQ(owners("node_id"), "12 21");

  sqlite3x::sqlite3_transaction transaction(m_Db);
  // Item 14 is loaded again because the object from the block above went with it and the row holds
  // no ids after the rollback.
  CSmartPtr<CSyncItem> plain = m_Store.GetItem(14);
  m_Store.SetWatcherId(*plain, 7);
  m_Store.SetNodeId(*plain, 5);
  m_Store.UpdateItem(*plain, NO_SYNC_OPERATION);
  transaction.commit();
  EXPECT_EQ(owners("watcher_id"), "14");
  EXPECT_EQ(owners("node_id"), "14 21");
  EXPECT_EQ(Text("select watcher_id||' '||node_id from sync_items where id=14"), "7 5");
}

TEST_F(SyncStoreTest, UpdateItemReportsStatusLockOrOperation) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since none of the lambdas in the table captures
    // anything.
    void (*change)(CSyncItem&);
    int32_t operation;
    bool reported;
  };
  // Each case changes one thing. Renaming alone is not reported, while the last case changes no
  // column and is reported for its operation only.
  const Case cases[] = {
      {"name only", [](CSyncItem& item) { item.SetName("Renamed.doc"); }, 0, false},
      {"status", [](CSyncItem& item) { item.SetStatus(AGENT_DIRTY); }, 0, true},
      {"lock id", [](CSyncItem& item) { item.SetLockId(3); }, 0, true},  // its row is made below
      {"operation alone", [](CSyncItem&) {}, SRV_FILE_UPDATED, true},
  };
  m_Db.executenonquery("insert into file_locks (item_id,lock_id,holder,expires,status,lock_time) "
                       "values (12,3,'x',0,1,0)");
  // The cases build on each other: item 12 is reloaded every time and keeps the changes of the
  // earlier cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_Client.changes.clear();
    CSmartPtr<CSyncItem> item = m_Store.GetItem(12);
    c.change(*item);
    m_Store.UpdateItem(*item, c.operation);
    // The item itself; a status change also brings its folders in as they start to show it.
    ASSERT_EQ(!m_Client.changes.empty(), c.reported);
    if (c.reported) {
      EXPECT_EQ(m_Client.changes[0].id, 12);
    }
  }
  // The name, status 1 and lock id 3 joined together: all three changes have reached the row.
  EXPECT_EQ(Text("select name||status||lock_id from sync_items where id=12"), "Renamed.doc13");

  // A write that fails is logged with the item and goes on, unreported.
  m_Client.changes.clear();
  // The item is loaded while its row still exists, so the object keeps id 12 after the row is
  // deleted.
  CSmartPtr<CSyncItem> gone = m_Store.GetItem(12);
  m_Db.executenonquery("delete from sync_items where id=12");
  // Gives the update a modified column to write; without one no statement would run and the
  // missing row would go unnoticed.
  gone->SetStatus(IN_SYNC);
  EXPECT_THROW(m_Store.UpdateItem(*gone, SRV_FILE_UPDATED), sqlite3x::database_error);
  EXPECT_TRUE(m_Log.Has("error", "Sync db update exception: [1: update of non-existent sync_item] item file id=12"));
  EXPECT_TRUE(m_Client.changes.empty());
}

TEST_F(SyncStoreTest, RenamedFoldersAndRootsAreResolvedAnew) {
  std::string path;
  // Resolving the path once before the renames matters: the later checks then show that no result
  // from before them is used again.
  m_Store.GetItemPath(*m_Store.GetItem(12), path);
  EXPECT_EQ(path, "C:\\Projects\\Plans\\Docs\\Report.doc");

  CSmartPtr<CSyncItem> root = m_Store.GetItem(1);
  root->SetName("Plans 2");
  // Item 12 itself is not touched by either rename. Its path changes because the names of its root
  // and its folder do.
  m_Store.UpdateItem(*root, CL_PROJECT_RENAME);
  CSmartPtr<CSyncItem> docs = m_Store.GetItem(10);
  docs->SetName("Papers");
  m_Store.UpdateItem(*docs, NO_SYNC_OPERATION);
  m_Store.GetItemPath(*m_Store.GetItem(12), path);
  EXPECT_EQ(path, "C:\\Projects\\Plans 2\\Papers\\Report.doc");
  // Path lookup ignores case in every renamed part. The old path finds nothing, which IdOf shows
  // as 0.
  EXPECT_EQ(IdOf(m_Store.GetItemByPath("C:\\Projects\\plans 2\\PAPERS\\report.doc")), 12);
  EXPECT_EQ(IdOf(m_Store.GetItemByPath("C:\\Projects\\Plans\\Docs\\Report.doc")), 0);
}

TEST_F(SyncStoreTest, DeletingAFolderReportsItsLockedFilesWithTheLockGone) {
  Item(30, 10, ITEM_FOLDER, "'Sub'", "'Sub'");
  Item(31, 30, ITEM_FILE, "'locked.txt'", "'locked.txt'", ",lock_id", ",77");
  // An unlocked file next to the locked one, to show that it is deleted without a report.
  Item(32, 30, ITEM_FILE, "'plain.txt'", "'plain.txt'");
  m_Db.executenonquery("insert into file_locks values (31,77,'alice',0,1,100)");
  // The lock is seen as active while it stands.
  m_Store.UpdateItem(*m_Store.GetItem(31), SRV_FILE_LOCKED);
  EXPECT_EQ(m_Client.Changes(), "31/18/1");
  m_Client.changes.clear();

  // Removes the whole subtree of folder 10 together with the lock row. Of all the deleted items
  // only 31 is reported, and its last field has gone from 1 to 0.
  m_Store.DeleteItem(*m_Store.GetItem(10));
  EXPECT_EQ(m_Client.Changes(), "31/0/0");
  EXPECT_EQ(Text("select count(*) from sync_items where id!=1"), "0");
  EXPECT_EQ(Text("select count(*) from file_locks"), "0");
  EXPECT_EQ(IdOf(m_Store.GetItemByPath("C:\\Projects\\Plans\\Docs")), 0);
  EXPECT_TRUE(m_Log.Has("critical", "Delete sync item: folder id=10"));
}

TEST_F(SyncStoreTest, DeletingAProjectRootKeepsItsProjectInfoUnsubscribed) {
  m_Db.executenonquery("insert into project_info (fileid,name,owner,total_size,total_files,total_folders,readonly,"
                       "subscribed,known,out_of_quota) values ('p-1','Plans','me',0,0,0,0,1,1,0)");
  // Deleting the root item takes the project and all its items with it, whereas the project_info
  // row stays.
  m_Store.DeleteItem(*m_Store.GetItem(1));
  EXPECT_EQ(Text("select count(*) from sync_projects"), "0");
  EXPECT_EQ(Text("select count(*) from sync_items"), "0");
  // The two digits are subscribed = 0 and known = 1: only the subscription is withdrawn.
  EXPECT_EQ(Text("select subscribed||known from project_info where fileid='p-1'"), "01");
  EXPECT_FALSE(m_Store.GetProjectByFolderId(1));
  EXPECT_FALSE(m_Store.HasProjects());
}

TEST_F(SyncStoreTest, LookupsByIdsAndNames) {
  Item(40, 10, ITEM_FILE, "'watched'", "'watched'", ",watcher_id", ",900");
  EXPECT_EQ(IdOf(m_Store.GetItemByFileId("f-10")), 10);
  // File ids compare exactly, and so do local names below, while a lookup by server name ignores
  // case.
  EXPECT_EQ(IdOf(m_Store.GetItemByFileId("F-10")), 0);
  EXPECT_EQ(IdOf(m_Store.GetItemByWatcherId(900)), 40);
  EXPECT_EQ(IdOf(m_Store.GetItemByNodeId(10, 5)), 12);
  // A node id counts only together with its folder: item 12 holds 5 in folder 10, so asking in
  // folder 1 finds nothing.
  EXPECT_EQ(IdOf(m_Store.GetItemByNodeId(1, 5)), 0);
  EXPECT_EQ(IdOf(m_Store.GetItemByLocalName(10, "Report.doc")), 12);
  EXPECT_EQ(IdOf(m_Store.GetItemByLocalName(10, "report.doc")), 0);
  EXPECT_EQ(IdOf(m_Store.GetItemByServerName(10, "report.DOC")), 12);
  EXPECT_FALSE(m_Store.GetItem(999));

  // Events: by node id in the path's folder, else by path; without a path by watcher id.
  EXPECT_FALSE(m_Store.FindItem("", 0, 5));
  // No item has this path. Its folder is Docs, where node id 5 belongs to item 12, so a renamed
  // file is still recognised.
  EXPECT_EQ(IdOf(m_Store.FindItem("C:\\Projects\\Plans\\Docs\\moved-away.doc", 0, 5)), 12);
  // Nothing in Docs has node id 6, so the path decides.
  EXPECT_EQ(IdOf(m_Store.FindItem("C:\\Projects\\Plans\\Docs\\watched", 0, 6)), 40);
  EXPECT_EQ(IdOf(m_Store.FindItem("", 900, 0)), 40);

  EXPECT_EQ(m_Store.GetParentServerFileId(*m_Store.GetItem(12)), "f-10");
  // The root's parent id is 0, which has no row, so there is no file id to read and the call
  // throws.
  EXPECT_THROW(m_Store.GetParentServerFileId(*m_Store.GetItem(1)), sqlite3x::database_error);
  EXPECT_EQ(m_Store.GetProjectId(m_Store.GetItem(12)), "p-1");
  EXPECT_EQ(m_Store.GetProjectIdOfItemId(12), "p-1");
  EXPECT_EQ(m_Store.GetProjectIdOfItemId(1), "p-1");
  // The number after # is the item id carried by the exception, added by ConsistencyErrorOf.
  EXPECT_EQ(ConsistencyErrorOf([&] { m_Store.GetProjectIdOfItemId(999); }), "Project ID not found #999");
}

TEST_F(SyncStoreTest, SiblingAndAncestorChecks) {
  Item(50, 10, ITEM_FILE, "'Twice'", "'twice'");
  Item(51, 10, ITEM_FILE, "'b'", "'Twice'");
  m_Db.executenonquery("update sync_items set status=2 where id in (50,51)");
  CSmartPtr<CSyncItem> report = m_Store.GetItem(12);
  CSyncItemList named = m_Store.GetItemsNamed(*report, "TWICE");
  std::string ids;
  for (CSyncItem* item = named.Head().Get(); item; item = item->Next().Get()) ids += std::to_string(item->GetId()) + " ";
  // Item 50 appears twice because both its local name Twice and its server name twice match; 51
  // matches by its server name only.
  EXPECT_EQ(ids, "50 50 51 ");

  // The first ServerDirty row with the name is the item itself: null, though 51 would match.
  EXPECT_FALSE(m_Store.FindServerDirtySiblingNamed(*m_Store.GetItem(50), "Twice"));
  EXPECT_EQ(IdOf(m_Store.FindServerDirtySiblingNamed(*report, "Twice")), 50);
  EXPECT_EQ(IdOf(m_Store.FindOtherWithLocalName(*report, "TWICE")), 50);
  EXPECT_FALSE(m_Store.FindOtherWithLocalName(*report, "report.doc"));  // the item itself does not count
  CSyncItemList same = m_Store.GetSiblingsWithSameName(*m_Store.GetItem(50));
  EXPECT_EQ(IdOf(same.Head()), 51);
  EXPECT_FALSE(same.Head()->Next());

  // A local item in AgentDirty meets an AgentDirty sibling holding its name on the server.
  m_Db.executenonquery("update sync_items set status=1 where id in (12,51)");
  m_Db.executenonquery("update sync_items set server_name='Report.doc' where id=51");
  // Item 12 is fetched again because report still has the status from before the SQL update.
  EXPECT_EQ(IdOf(m_Store.FindSiblingWithServerName(*m_Store.GetItem(12))), 51);
  EXPECT_FALSE(m_Store.FindSiblingWithServerName(*m_Store.GetItem(50)));  // not AgentDirty
  // Puts item 51 back to status 2 and server name Twice, which the waiting check further down
  // needs.
  m_Db.executenonquery("update sync_items set status=2, server_name='Twice' where id=51");

  // The root has no parent row and still counts as valid; an item with the missing parent 999 does
  // not.
  EXPECT_TRUE(m_Store.IsParentFolderValid(*m_Store.GetItem(1)));
  EXPECT_TRUE(m_Store.IsParentFolderValid(*report));
  CSyncItem orphan(ITEM_FILE, "o");
  orphan.SetParentId(999);
  EXPECT_FALSE(m_Store.IsParentFolderValid(orphan));

  // A conflicting item waits while a sibling holds its server-side name, else loses the flag.
  m_Db.executenonquery("update sync_items set flags=1 where id=51");
  CSmartPtr<CSyncItem> waiting = m_Store.GetItem(51);
  // Item 51 has the server name Twice, which sibling 50 currently holds as its local name.
  EXPECT_TRUE(m_Store.IsWaitingForSibling(*waiting));
  EXPECT_TRUE(m_Log.Has("critical", " waits for file id=50"));
  m_Db.executenonquery("update sync_items set name='gone' where id=50");
  // Despite its name this call can write: once no sibling is in the way, it removes the conflict
  // flag from the row. Item 50 still has the server name twice, so it is the local name that
  // blocks.
  EXPECT_FALSE(m_Store.IsWaitingForSibling(*waiting));
  EXPECT_EQ(Text("select flags from sync_items where id=51"), "0");

  m_Db.executenonquery("update sync_items set status=3 where id=10");
  EXPECT_TRUE(m_Store.HasObsoleteAncestor(*report));
  EXPECT_FALSE(m_Store.HasObsoleteAncestor(*m_Store.GetItem(10)));  // its own status does not count
  EXPECT_FALSE(m_Store.HasObsoleteAncestor(*m_Store.GetItem(1)));
  m_Db.executenonquery("delete from sync_items where id=10");
  // The loaded report still points to parent 10, whose row is gone. A break in the chain of
  // parents throws, naming the missing id, and is not taken as a no.
  EXPECT_EQ(ConsistencyErrorOf([&] { m_Store.HasObsoleteAncestor(*report); }), "Sync item not found #10");
}

TEST_F(SyncStoreTest, FolderStatusListAndProperties) {
  SSyncStatusList list;
  // The folder that holds the projects is no item itself; its list has the projects as entries,
  // keyed by name.
  ASSERT_TRUE(m_Store.GetFolderStatusList("C:\\Projects", list));
  EXPECT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries.count("Plans"), 1u);
  SSyncStatusList docs;
  ASSERT_TRUE(m_Store.GetFolderStatusList("C:\\Projects\\Plans\\Docs", docs));
  EXPECT_EQ(docs.folder, "C:\\Projects\\Plans\\Docs");
  EXPECT_EQ(docs.entries.at("Report.doc").itemType, ITEM_FILE);
  SSyncStatusList none;
  // The path leads to a file, not a folder, so the call returns false and logs an error.
  EXPECT_FALSE(m_Store.GetFolderStatusList("C:\\Projects\\Plans\\Docs\\Report.doc", none));
  EXPECT_TRUE(m_Log.Has("error", "RequestSyncStatusList folder not found: C:\\Projects\\Plans\\Docs\\Report.doc"));

  EXPECT_FALSE(m_Store.IsEmpty());
  m_Store.SetReset(true);
  EXPECT_FALSE(m_Store.IsEmpty());  // a project is still there
  m_Db.executenonquery("delete from sync_projects");
  // The store counts as empty only with the reset mark set and no project left. Each condition
  // alone gives false, as the checks before and after show.
  EXPECT_TRUE(m_Store.IsEmpty());
  m_Store.SetRecoveryPending(true);
  // Ending the reset also clears the pending recovery that was set just before.
  m_Store.SetReset(false);
  EXPECT_FALSE(m_Store.IsRecoveryPending());
  EXPECT_FALSE(m_Store.IsEmpty());
  // Reading the folder before it was ever set throws; it does not return an empty path.
  EXPECT_THROW(m_Store.GetMasterProjectFolder(), sqlite3x::database_error);
  m_Store.SetMasterProjectFolder("C:\\Projects");
  EXPECT_EQ(Text("select value from sync_properties where name='master-project-folder'"), "C:\\Projects");
  EXPECT_FALSE(m_Store.IsMasterProjectFolderInvalid());
  m_Store.SetMasterProjectFolderInvalid();
  EXPECT_EQ(Text("select value from sync_properties where name='invalid-mpf'"), "1");
  EXPECT_TRUE(m_Store.IsProjectNameFree("Other"));
  Project(2, "Other", "C:\\Projects");
  // Project names compare without case, so OTHER is taken once Other exists.
  EXPECT_FALSE(m_Store.IsProjectNameFree("OTHER"));
}

TEST_F(SyncStoreTest, RejectedRootsAreReportedOncePerStore) {
  Project(2, "Refused", "C:\\Projects");
  m_Db.executenonquery("update sync_items set status=4 where id=2");
  // A separate store over the same database, with no reports made yet. Its second ResetCaches
  // finds the same root in status 4 and does not report it again.
  CSyncStore store(&m_Db, nullptr, &m_Client);
  store.ResetCaches();
  store.ResetCaches();
  EXPECT_EQ(m_Client.violations, std::vector<std::string>{"1:2:C:\\Projects\\Refused"});
}

TEST(SyncOperation, Texts) {
  EXPECT_STREQ(SyncOperationText(NO_SYNC_OPERATION), "NO_SYNC_OPERATION");
  EXPECT_STREQ(SyncOperationText(CL_PROJECT_CREATE), "CL_PROJECT_CREATE");
  EXPECT_STREQ(SyncOperationText(SRV_FILE_UPDATED), "SRV_FILE_UPDATED");
  // Numbers that stand for no operation, negative ones included, give <UNKNOWN>.
  EXPECT_STREQ(SyncOperationText(23), "<UNKNOWN>");
  EXPECT_STREQ(SyncOperationText(-1), "<UNKNOWN>");
}

}  // namespace
}  // namespace tarvo::sync::test
