// The records of sync_items, sync_projects, conflict_records, deleted_files and project_info against a
// database this store created. Which columns an update writes is seen by "update of <column>" triggers
// of the test, which fire exactly for the columns named in the statement's set list.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>

#include "LogCapture.h"
#include "SyncDbTestSupport.h"
#include "db/ConsistencyError.h"
#include "db/SyncItems.h"
#include "db/SyncProjects.h"
#include "db/TableRecords.h"

namespace tarvo::sync::test {
namespace {

// Runs the record classes against a real database and checks the traces they leave: the rows, the
// columns an update names, and the log text caught by m_Log. SetUp opens the database and creates
// the temp table seen. A test typically inserts its records, calls WatchUpdates, changes a record
// and then reads Written, which also empties seen for the next step. Sync items and projects mark
// their modified columns and run no update without a mark, so a test has to change something
// before it can expect a statement.
class SyncRecords : public SyncDbTest {
 protected:
  void SetUp() override {
    SyncDbTest::SetUp();
    m_Db.Open(DbPath(), false, false);
    m_Db.executenonquery("create temp table seen (col text)");
  }
  // Records the columns that updates of the table write, from now on.
  void WatchUpdates(const std::string& table, std::initializer_list<const char*> columns) {
    // Trigger names are built from table and column, as in seen_sync_items_name, so watching the
    // same column twice in one test fails on the duplicate name.
    for (const char* column : columns) {
      m_Db.executenonquery(std::string("create temp trigger seen_") + table + "_" + column + " after update of " +
                           column + " on main." + table + " begin insert into seen values ('" + column + "'); end");
    }
  }
  // The columns written since the last call, in the order the triggers fired.
  std::string Written() {
    std::string columns;
    sqlite3x::sqlite3_command select(m_Db, "select col from seen order by rowid");
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) columns += (columns.empty() ? "" : ",") + row.getstring(0);
    // The reader is finished before seen is emptied, so the select is no longer open on the table
    // when the delete runs.
    row.close();
    m_Db.executenonquery("delete from seen");
    return columns;
  }
  static CSmartPtr<CSyncItem> NewFile(const std::string& name) {
    CSmartPtr<CSyncItem> item = new CSyncItem(ITEM_FILE, name);
    // No test here creates a folder for parent id 1; the insert goes through all the same. The id
    // is left unset so that Insert assigns one.
    item->SetParentId(1);
    item->SetMtime(100);
    item->SetSize(5);
    item->SetStatus(IN_SYNC);
    item->SetPermissions(PERM_DELETE);
    item->SetFlags(0);
    return item;
  }
  // Turns a throw into a string, so that one EXPECT_EQ checks both that the call threw and with
  // which text. A call that does not throw yields a marker that matches none of the expected
  // messages.
  template <typename Call>
  static std::string ErrorOf(Call call) {
    try {
      call();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "<nothing thrown>";
  }

  LogCapture m_Log;
  CSyncDatabase m_Db;
};

TEST_F(SyncRecords, ItemUpdateWritesExactlyTheModifiedColumns) {
  CSmartPtr<CSyncItem> item = NewFile("a.txt");
  item->Insert(m_Db);
  EXPECT_EQ(item->GetId(), 1);
  // A successful insert clears the marks. If they stayed, the first update would write every
  // column set by NewFile and not just the two changed below.
  EXPECT_EQ(item->ModifiedColumns(), 0u);
  WatchUpdates("sync_items", {"id", "parent_id", "name", "server_name", "mtime", "status", "flags", "md5"});

  item->SetStatus(AGENT_DIRTY);
  item->SetName("b.txt");
  item->Update(m_Db);
  // Status was set before name, yet name comes first: the result follows the order of the list
  // given to WatchUpdates, not the order of the setters.
  EXPECT_EQ(Written(), "name,status");
  EXPECT_TRUE(m_Log.Has("critical", "Update sync item: file id=1 parent_id=1 name=b.txt"));

  // Nothing modified: no statement at all, so not even a gone row is noticed.
  m_Db.executenonquery("delete from sync_items");
  item->Update(m_Db);
  EXPECT_EQ(Written(), "");

  item->SetFlags(9);
  // Now a column is marked, so the statement runs, matches no row and throws. The mark survives
  // the failure, which means that a later Update would try to write flags again.
  EXPECT_EQ(ErrorOf([&] { item->Update(m_Db); }), "update of non-existent sync_item");
  EXPECT_TRUE(item->IsColumnModified(CSyncItem::COL_FLAGS));
}

// Flag bits and a requested status that change nothing write nothing; an assignment always writes.
TEST_F(SyncRecords, StateRulesMarkOnlyWhatTheyChange) {
  CSmartPtr<CSyncItem> item = NewFile("a.txt");
  item->SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  item->Insert(m_Db);
  // Loading a fresh object gives a record without marks, so whatever Written returns comes from
  // the calls on loaded alone.
  CSyncItem loaded(m_Db, item->GetId());
  WatchUpdates("sync_items", {"status", "flags", "mtime", "md5", "signature"});
  loaded.RequestStatus(AGENT_DIRTY);
  loaded.AddFlags(FLAG_NOTIFY_DIRTY);  // already set
  loaded.RemoveFlags(FLAG_UPLOAD);     // not set
  // Assigning the same mtime still marks it, and marks md5 and signature along with it. That is
  // why three columns are written although no value of mtime changed.
  loaded.SetMtime(loaded.GetMtime());
  loaded.Update(m_Db);
  EXPECT_EQ(Written(), "mtime,md5,signature");
}

TEST_F(SyncRecords, ClearedColumnIsWrittenAsNullAndLoadsNotValid) {
  CSmartPtr<CSyncItem> item = NewFile("a.txt");
  item->SetId(42);  // a given id is kept
  item->SetMd5("abc");
  item->Insert(m_Db);
  EXPECT_EQ(item->GetId(), 42);
  // Clearing counts as a modification: the update writes NULL, and the loaded record then reports
  // the column as not valid.
  item->ClearMd5();
  item->Update(m_Db);
  EXPECT_EQ(m_Db.executeint("select count(*) from sync_items where id=42 and md5 is null"), 1);
  CSyncItem loaded(m_Db, 42);
  EXPECT_FALSE(loaded.HasMd5());
  EXPECT_TRUE(loaded.HasName());
  EXPECT_EQ(loaded.ModifiedColumns(), 0u);
  // An item without its NOT NULL columns is refused and keeps having no id.
  CSyncItem bare(ITEM_FILE, "x");
  EXPECT_THROW(bare.Insert(m_Db), sqlite3x::database_error);
  EXPECT_FALSE(bare.HasId());

  try {
    // The loading constructor throws when the id has no row, and the error carries the id that was
    // asked for. FAIL leaves the test if construction succeeds.
    CSyncItem missing(m_Db, 7);
    FAIL();
  } catch (const CConsistencyError& error) {
    EXPECT_STREQ(error.what(), "Sync Item not found");
    EXPECT_EQ(error.ItemId(), 7);
  }
  // Delete removes the row and also clears the id in the object. The log line still shows id=42,
  // so its text is made before the id is cleared.
  loaded.Delete(m_Db);
  EXPECT_FALSE(loaded.HasId());
  EXPECT_EQ(m_Db.executeint("select count(*) from sync_items"), 0);
  EXPECT_TRUE(m_Log.Has("critical", "Delete sync item: file id=42"));
}

TEST_F(SyncRecords, ItemTextNamesStatusFlagsAndPermissions) {
  CSyncItem item(ITEM_FOLDER, "Docs");
  // 9 is no known status and 61 no known permission value, so both print as <UNKNOWN>. As flags, 9
  // is 1 + 8 and prints as conflict and req-update. Columns that were not set print as <n/a>.
  item.SetStatus(9);
  item.SetFlags(9);
  item.SetPermissions(61);
  EXPECT_EQ(item.ToString(),
            "folder id=<n/a> parent_id=<n/a> name=Docs server_name=<n/a> size=<n/a> mtime=<n/a> node_id=<n/a> "
            "watcher_id=<n/a> status=<UNKNOWN> flags=9{conflict,req-update} srv_file_id=<n/a> srv_lut=<n/a> "
            "srv_last_mod_user=<n/a> lock_id=<n/a> md5=<n/a> signature=<n/a> permissions=<UNKNOWN>");
  CSyncItem file = *NewFile("a.txt");
  // The four bits add up to 5185 = 4096 + 1024 + 64 + 1. Their names appear in the order fixed by
  // the text function, whatever the order in this expression.
  file.SetFlags(FLAG_UPLOAD | FLAG_MISSING | FLAG_CONFLICT | FLAG_NOTIFY_DIRTY);
  const std::string text = file.ToString();
  EXPECT_NE(text.find(" status=InSync flags=5185{conflict,missing,notify-dirty,upload} "), std::string::npos) << text;
  EXPECT_NE(text.find(" permissions=PERM_DELETE"), std::string::npos);
  EXPECT_EQ(SyncItemFlagsText(0), "0{}");
}

TEST_F(SyncRecords, ProjectWithoutOwnerIsStoredWithNullsAndInvalidPermissions) {
  CSyncProject project;
  // Folder id 5 has no row in sync_items. The project can be inserted regardless, but
  // GetRootFolder below fails because of it.
  project.SetFolderId(5);
  project.SetName("Plans");
  project.SetPath("C:\\Projects");
  project.Insert(m_Db);
  EXPECT_EQ(project.ToString(),
            " id=1 folder_id=5 name=Plans path=C:\\Projects owner=<n/a> quota_status=<n/a> "
            "permissions=INVALID_PERMISSIONS");
  EXPECT_TRUE(m_Log.Has("error", "Create project:  id=1 folder_id=5"));
  EXPECT_EQ(m_Db.executeint("select count(*) from sync_projects where owner is null and quota_status is null and "
                            "permissions=-1"),
            1);
  EXPECT_EQ(ErrorOf([&] { project.GetRootFolder(m_Db); }), "Sync Item not found");
  EXPECT_EQ(ErrorOf([&] { CSyncProject().Load(m_Db, 99); }), "nothing to read");

  WatchUpdates("sync_projects", {"id", "folder_id", "name", "path", "owner", "permissions"});
  // Nothing was set since the insert, so no column is written.
  project.Update(m_Db);
  EXPECT_EQ(Written(), "");
  project.SetPermissions(READ_WRITE);
  // The owner is already NULL, but clearing it marks the column anyway, and owner appears among
  // the written columns.
  project.ClearOwner();
  project.Update(m_Db);
  EXPECT_EQ(Written(), "owner,permissions");
  project.Delete(m_Db);
  EXPECT_FALSE(project.HasId());
  project.SetName("Gone");
  // Delete cleared the id, so it is put back by hand. Together with the mark from SetName this
  // makes the update run and find no row.
  project.SetId(1);
  EXPECT_EQ(ErrorOf([&] { project.Update(m_Db); }), "update of non-existent sync_project");
}

TEST_F(SyncRecords, SetPathOfAllRewritesEveryProject) {
  CSyncProject::SetPathOfAll(m_Db, "D:\\Empty");  // no rows: no failure
  for (int i = 0; i < 3; ++i) {
    CSyncProject project;
    project.SetFolderId(i);
    project.SetName("P" + std::to_string(i));
    // Each project starts with a path of its own, C:\Old0 to C:\Old2, so a count of 3 afterwards
    // can only come from the rewrite.
    project.SetPath("C:\\Old" + std::to_string(i));
    project.Insert(m_Db);
  }
  CSyncProject::SetPathOfAll(m_Db, "D:\\New");
  EXPECT_EQ(m_Db.executeint("select count(*) from sync_projects where path='D:\\New'"), 3);
}

TEST_F(SyncRecords, DeletedFileUpdateStampsLastUpdateAndNamesBoth) {
  CDeletedFile empty;
  EXPECT_EQ(empty.ToString(),
            " id=<n/a> original_path=<n/a> name=<n/a> watcher_id=<n/a> mtime=<n/a> size=<n/a> last_update=<n/a>");
  CDeletedFile file;
  file.SetOriginalPath("C:\\Projects\\Plans\\a.txt");
  file.SetName("a.txt");
  file.SetMtime(100);
  file.SetSize(5);
  file.Create(m_Db);
  EXPECT_EQ(file.GetId(), 1);
  // The test never sets last_update; Create fills it in.
  EXPECT_GT(file.GetLastUpdate(), 0);
  EXPECT_TRUE(m_Log.Has("error", "Create deleted file:  id=1 original_path=C:\\Projects\\Plans\\a.txt"));

  WatchUpdates("deleted_files", {"id", "original_path", "name", "mtime", "last_update"});
  file.SetName("a (2).txt");
  file.Update(m_Db);
  // Only the name was set; Update adds last_update by itself.
  EXPECT_EQ(Written(), "name,last_update");
  ASSERT_TRUE(CDeletedFile::FindByName(m_Db, "a (2).txt"));
  EXPECT_FALSE(CDeletedFile::FindByName(m_Db, "A (2).TXT"));  // names compare exactly

  CDeletedFile twin;
  twin.SetOriginalPath("x");
  twin.SetName("a (2).txt");
  twin.SetMtime(1);
  twin.SetSize(1);
  EXPECT_THROW(twin.Create(m_Db), sqlite3x::database_error);  // unique name
  // Deleting by name works on the table and leaves the object alone: file still holds id 1, so its
  // next update runs against a missing row.
  CDeletedFile::DeleteByName(m_Db, "a (2).txt");
  EXPECT_EQ(m_Db.executeint("select count(*) from deleted_files"), 0);
  file.SetSize(6);
  EXPECT_EQ(ErrorOf([&] { file.Update(m_Db); }), "update of non-existent deleted_files");
  EXPECT_EQ(ErrorOf([&] { CDeletedFile().LoadByKey(m_Db, 1); }), "nothing to read");
}

TEST_F(SyncRecords, ConflictRecordReplacesAndKeepsAGivenTime) {
  CConflictRecord first(7, "f7");
  // A time set beforehand is kept, as the log text created=1234 shows. The second record has none
  // and gets one from Create, which has to be later than 1234.
  first.SetCreated(1234);
  first.Create(m_Db);
  CConflictRecord second(7, "f7b");
  // Both records have the key 7, so this create replaces the first row instead of failing on a
  // duplicate key.
  second.Create(m_Db);
  CSmartPtr<CConflictRecord> found = CConflictRecord::Find(m_Db, 7);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetFileId(), "f7b");
  EXPECT_GT(found->GetCreated(), 1234);
  EXPECT_TRUE(m_Log.Has("info", "Create conflict record:  sync_item_id=7 file_id=f7 created=1234"));
  EXPECT_FALSE(CConflictRecord::Find(m_Db, 8));
  CConflictRecord gone(8, "x");
  gone.Delete(m_Db);  // no row: no error, the key is cleared
  EXPECT_FALSE(gone.IsColumnValid(CConflictRecord::COL_SYNC_ITEM_ID));
  EXPECT_TRUE(m_Log.Has("info", "Delete conflict record:  sync_item_id=8"));
}

// Names are found through the utf8ci index whatever their case and composition, and the index built
// under one locale of the process is read the same under another.
TEST_F(SyncRecords, NamesCompareThroughUtf8ciIndependentOfTheLocale) {
  // The string returned by setlocale may be overwritten by the next call, so it is copied before
  // the locale is changed.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  // The rows get the ids 1 to 4 in this order, which the sort check below relies on. Both accented
  // names are stored in composed form, while two of the probes use a base letter plus a combining
  // mark.
  for (const char* name : {"Caf\xC3\xA9.txt", "Zebra.txt", "apple.txt", "\xC3\x84pfel.txt"}) NewFile(name)->Insert(m_Db);
  std::setlocale(LC_ALL, "C.UTF-8");
  sqlite3x::sqlite3_command select(m_Db, "select id from sync_items where parent_id=? and name=?");
  for (const char* probe : {"CAFE\xCC\x81.TXT", "caf\xC3\x89.txt", "ZEBRA.TXT", "A\xCC\x88PFEL.txt"}) {
    select.bind(1, int64_t{1});
    select.bind(2, std::string(probe));
    // executeint64 throws when the select yields no row, so not throwing means that the name was
    // found.
    EXPECT_NO_THROW(select.executeint64()) << probe;
  }
  // Case and composition are folded, but the accent counts: Cafe without it matches nothing.
  select.bind(2, std::string("Cafe.txt"));
  EXPECT_THROW(select.executeint64(), sqlite3x::database_error);
  // The folded ä is the single code unit U+00E4, above z at U+007A, so id 4 comes last. Compared
  // in decomposed form it would start with a plain a and sort before Zebra.
  EXPECT_EQ(m_Db.executestring("select group_concat(id) from (select id from sync_items order by name)"), "3,1,2,4");  // by code unit, folded
  // The locale belongs to the whole process, so it is restored for the tests that run afterwards.
  std::setlocale(LC_ALL, saved.c_str());
}

// Every column of project_info but the key needs a value: the insert names all ten, so the table's
// defaults do not apply.
TEST_F(SyncRecords, ProjectInfoMissingAnyColumnFailsOnNotNull) {
  // Each round leaves out one column. This relies on the COL_ values from COL_NAME to
  // COL_OUT_OF_QUOTA being consecutive, with the key outside that range.
  for (int missing = CProjectInfo::COL_NAME; missing <= CProjectInfo::COL_OUT_OF_QUOTA; ++missing) {
    CProjectInfo info;
    info.SetFileId("f" + std::to_string(missing));
    if (missing != CProjectInfo::COL_NAME) info.SetName("Plans");
    if (missing != CProjectInfo::COL_OWNER) info.SetOwner("ann");
    // 1 << 33 is 8589934592, too large for 32 bits, so the text check at the end also shows that
    // the size is stored and read in full.
    if (missing != CProjectInfo::COL_TOTAL_SIZE) info.SetTotalSize(int64_t{1} << 33);
    if (missing != CProjectInfo::COL_TOTAL_FILES) info.SetTotalFiles(2);
    if (missing != CProjectInfo::COL_TOTAL_FOLDERS) info.SetTotalFolders(1);
    if (missing != CProjectInfo::COL_READONLY) info.SetReadonly(true);
    if (missing != CProjectInfo::COL_SUBSCRIBED) info.SetSubscribed(true);
    if (missing != CProjectInfo::COL_KNOWN) info.SetKnown(false);
    if (missing != CProjectInfo::COL_OUT_OF_QUOTA) info.SetOutOfQuota(false);
    try {
      info.Create(m_Db);
      FAIL() << "column " << missing;
    } catch (const sqlite3x::database_error& error) {
      // The extended code packs the reason above the primary code: 19 + 5 * 256 = 1299.
      EXPECT_EQ(error.extended_code(), 1299) << "column " << missing;  // SQLITE_CONSTRAINT_NOTNULL
      EXPECT_TRUE(info.IsModified());
    }
  }
  EXPECT_EQ(m_Db.executeint("select count(*) from project_info"), 0);

  CProjectInfo info;
  info.SetFileId("p1");
  info.SetName("Plans");
  info.SetOwner("ann");
  info.SetTotalSize(int64_t{1} << 33);
  // The four setters share one signature, so they can be called through a list of member pointers.
  // All flags start as true, which makes the one cleared by Unsubscribe stand out.
  for (auto set : {&CProjectInfo::SetReadonly, &CProjectInfo::SetSubscribed, &CProjectInfo::SetKnown,
                   &CProjectInfo::SetOutOfQuota}) {
    (info.*set)(true);
  }
  info.SetTotalFiles(2);
  info.SetTotalFolders(1);
  info.Create(m_Db);
  // Unsubscribe changes the row and not info, so the record is loaded again before its text is
  // checked.
  CProjectInfo::Unsubscribe(m_Db, "p1");
  CSmartPtr<CProjectInfo> found = CProjectInfo::Find(m_Db, "p1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ToString(),
            " fileid=p1 name=Plans owner=ann total_size=8589934592 total_files=2 total_folders=1 readonly=1 "
            "subscribed=0 known=1 out_of_quota=1");
  EXPECT_EQ(ErrorOf([&] { CProjectInfo().LoadByKey(m_Db, "p2"); }), "nothing to read");
}

}  // namespace
}  // namespace tarvo::sync::test
