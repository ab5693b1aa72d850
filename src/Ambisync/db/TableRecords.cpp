/*
 * Maps rows of three small SQLite tables to record objects and back. Each record describes its
 * fields once, in Columns(), and the shared load, insert, update, delete and text helpers work
 * from that table, so the methods here add little more than SQL, timestamps and log lines. Setters
 * mark which columns hold a value and which changed since the last write, and the writing methods
 * rely on those marks. Nothing is cached: each database call runs its statement on the connection
 * passed in.
 */
#include "db/TableRecords.h"

#include <ctime>

#include "base/SyncLog.h"

namespace tarvo::sync {

namespace {

const char* const kSelectConflictRecord = "select * from conflict_records where sync_item_id=?";
const char* const kSelectProjectInfo = "select * from project_info where fileid=?";

// Whole seconds since 1970, so two records written within the same second get the same time.
int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// The error a record raises itself when its select finds no row.
[[noreturn]] void ThrowNothingToRead() { throw sqlite3x::database_error("nothing to read"); }

}  // namespace

// ---- CConflictRecord

CConflictRecord::CConflictRecord(int64_t syncItemId, const std::string& fileId) {
  // Set through the setters, not an initializer list, so that both columns count as holding a
  // value. "created" is left without one, which is what makes Create fill it in.
  SetSyncItemId(syncItemId);
  SetFileId(fileId);
}

CConflictRecord::CConflictRecord(const sqlite3x::sqlite3_reader& row) { Load(row); }

// One table serves both directions: LoadRow fills the fields through it, while the const ToString
// only reads them, hence the const_cast. Entries must stand in EColumn order, because setters mark
// a column by its enum number. Keep the key first: DeleteRow and ForgetKey are given the table but
// no key index.
CConflictRecord::SColumnTable CConflictRecord::Columns() const {
  auto& self = const_cast<CConflictRecord&>(*this);
  return {{RecordColumn("sync_item_id", self.m_SyncItemId), RecordColumn("file_id", self.m_FileId),
           RecordColumn("created", self.m_Created)}};
}

void CConflictRecord::Load(const sqlite3x::sqlite3_reader& row) { LoadRow(row, Columns()); }

void CConflictRecord::LoadByKey(sqlite3x::sqlite3_connection& db, int64_t syncItemId) {
  sqlite3x::sqlite3_command select(db, kSelectConflictRecord);
  // SQLite numbers placeholders from 1, whereas EColumn starts at 0.
  select.bind(1, syncItemId);
  if (!LoadFirstRow(select, Columns())) ThrowNothingToRead();
}

CSmartPtr<CConflictRecord> CConflictRecord::Find(sqlite3x::sqlite3_connection& db, int64_t syncItemId) {
  sqlite3x::sqlite3_command select(db, kSelectConflictRecord);
  select.bind(1, syncItemId);
  return NewFromFirstRow<CConflictRecord>(select);
}

void CConflictRecord::Create(sqlite3x::sqlite3_connection& db) {
  // Tests for a value, not for a change, so a record loaded with created=100 and stored again
  // keeps 100. A retry after a failed insert likewise keeps the time of the first attempt.
  if (!IsColumnValid(COL_CREATED)) SetCreated(NowSeconds());
  // SQLite replaces a row only where a unique or primary key clashes, so this relies on such a key
  // on sync_item_id. The named columns follow the order of Columns().
  InsertRow(db, "insert or replace into conflict_records (sync_item_id,file_id,created) values (?,?,?)", Columns());
  ClearModified();
  LogInfo("Create conflict record: " + ToString());
}

void CConflictRecord::Update(sqlite3x::sqlite3_connection& db) {
  if (UpdateRow(db, "update conflict_records set ", " where sync_item_id=?", Columns(),
                "update of non-existent conflict_records")) {
    LogInfo("Update conflict record: " + ToString());
  }
}

void CConflictRecord::Delete(sqlite3x::sqlite3_connection& db) {
  DeleteRow(db, "delete from conflict_records where sync_item_id=?", Columns());
  // Logged before ForgetKey, otherwise the line would no longer show which item was deleted.
  LogInfo("Delete conflict record: " + ToString());
  ForgetKey(Columns());
}

std::string CConflictRecord::ToString() const { return ColumnsText(Columns()); }

// ---- CDeletedFile

CDeletedFile::CDeletedFile(const sqlite3x::sqlite3_reader& row) { Load(row); }

CDeletedFile::SColumnTable CDeletedFile::Columns() const {
  auto& self = const_cast<CDeletedFile&>(*this);
  // Create inserts without naming columns, so this order must also be the column order of the
  // table itself. A column added to the table needs an entry here, an EColumn value, a larger
  // kColumnCount and one more placeholder in Create.
  return {{RecordColumn("id", self.m_Id), RecordColumn("original_path", self.m_OriginalPath),
           RecordColumn("name", self.m_Name), RecordColumn("watcher_id", self.m_WatcherId),
           RecordColumn("mtime", self.m_Mtime), RecordColumn("size", self.m_Size),
           RecordColumn("last_update", self.m_LastUpdate)}};
}

void CDeletedFile::Load(const sqlite3x::sqlite3_reader& row) { LoadRow(row, Columns()); }

void CDeletedFile::LoadByKey(sqlite3x::sqlite3_connection& db, int64_t id) {
  sqlite3x::sqlite3_command select(db, "select * from deleted_files where id=?");
  select.bind(1, id);
  if (!LoadFirstRow(select, Columns())) ThrowNothingToRead();
}

CSmartPtr<CDeletedFile> CDeletedFile::FindByName(sqlite3x::sqlite3_connection& db, const std::string& name) {
  // Names may repeat and the query has no "order by", so SQLite decides which of several matching
  // rows comes first.
  sqlite3x::sqlite3_command select(db, "select * from deleted_files where name=?");
  select.bind(1, name);
  return NewFromFirstRow<CDeletedFile>(select);
}

void CDeletedFile::DeleteByName(sqlite3x::sqlite3_connection& db, const std::string& name) {
  sqlite3x::sqlite3_command remove(db, "delete from deleted_files where name=?");
  remove.bind(1, name);
  remove.executenonquery();
}

void CDeletedFile::StampLastUpdate() {
  // Tests for a change, not for a value: a loaded record already holds its old last_update, which
  // must not be written again as if current. With 100 loaded and only the name set, the row gets
  // the present time; after SetLastUpdate(500) it gets 500.
  if (!IsColumnModified(COL_LAST_UPDATE)) SetLastUpdate(NowSeconds());
}

void CDeletedFile::Create(sqlite3x::sqlite3_connection& db) {
  StampLastUpdate();
  InsertRow(db, "insert into deleted_files values (?,?,?,?,?,?,?)", Columns());
  // insertid gives the connection's latest insert, so no other insert may come between. SetColumn
  // marks the id as modified, therefore ClearModified has to follow; otherwise the next Update
  // would write the id too.
  SetColumn(COL_ID, m_Id, db.insertid());
  ClearModified();
  LogError("Create deleted file: " + ToString());
}

void CDeletedFile::Update(sqlite3x::sqlite3_connection& db) {
  // Must precede the stamp, which itself modifies a column: without this check an Update of an
  // unchanged record would still write a row.
  if (!IsModified()) return;
  StampLastUpdate();
  UpdateRow(db, "update deleted_files set ", " where id=?", Columns(), "update of non-existent deleted_files");
  LogError("Update deleted file: " + ToString());
}

void CDeletedFile::Delete(sqlite3x::sqlite3_connection& db) {
  DeleteRow(db, "delete from deleted_files where id=?", Columns());
  LogError("Delete deleted file: " + ToString());
  ForgetKey(Columns());
}

std::string CDeletedFile::ToString() const { return ColumnsText(Columns()); }

// ---- CProjectInfo

CProjectInfo::CProjectInfo(const sqlite3x::sqlite3_reader& row) { Load(row); }

CProjectInfo::SColumnTable CProjectInfo::Columns() const {
  auto& self = const_cast<CProjectInfo&>(*this);
  return {{RecordColumn("fileid", self.m_FileId), RecordColumn("name", self.m_Name),
           RecordColumn("owner", self.m_Owner), RecordColumn("total_size", self.m_TotalSize),
           RecordColumn("total_files", self.m_TotalFiles), RecordColumn("total_folders", self.m_TotalFolders),
           RecordColumn("readonly", self.m_Readonly), RecordColumn("subscribed", self.m_Subscribed),
           RecordColumn("known", self.m_Known), RecordColumn("out_of_quota", self.m_OutOfQuota)}};
}

void CProjectInfo::Load(const sqlite3x::sqlite3_reader& row) { LoadRow(row, Columns()); }

void CProjectInfo::LoadByKey(sqlite3x::sqlite3_connection& db, const std::string& fileId) {
  sqlite3x::sqlite3_command select(db, kSelectProjectInfo);
  select.bind(1, fileId);
  if (!LoadFirstRow(select, Columns())) ThrowNothingToRead();
}

CSmartPtr<CProjectInfo> CProjectInfo::Find(sqlite3x::sqlite3_connection& db, const std::string& fileId) {
  sqlite3x::sqlite3_command select(db, kSelectProjectInfo);
  select.bind(1, fileId);
  return NewFromFirstRow<CProjectInfo>(select);
}

void CProjectInfo::Unsubscribe(sqlite3x::sqlite3_connection& db, const std::string& fileId) {
  // Goes straight to the table, so a CProjectInfo already in memory keeps its old subscribed
  // value. Its later Update leaves the 0 in place unless subscribed was set on that object.
  sqlite3x::sqlite3_command update(db, "update project_info set subscribed=? where fileid=?");
  update.bind(1, int32_t{0});
  update.bind(2, fileId);
  update.executenonquery();
}

void CProjectInfo::Create(sqlite3x::sqlite3_connection& db) {
  InsertRow(db,
            "insert into project_info (fileid,name,owner,total_size,total_files,total_folders,readonly,subscribed,"
            "known,out_of_quota) values (?,?,?,?,?,?,?,?,?,?)",
            Columns());
  // From here on the record equals its row, so a following Update has only later changes to write.
  ClearModified();
  LogError("Create project_info: " + ToString());
}

void CProjectInfo::Update(sqlite3x::sqlite3_connection& db) {
  if (UpdateRow(db, "update project_info set ", " where fileid=?", Columns(), "update of non-existent project_info")) {
    LogError("Update project_info: " + ToString());
  }
}

void CProjectInfo::Delete(sqlite3x::sqlite3_connection& db) {
  DeleteRow(db, "delete from project_info where fileid=?", Columns());
  LogError("Delete project_info: " + ToString());
  ForgetKey(Columns());
}

std::string CProjectInfo::ToString() const { return ColumnsText(Columns()); }

}  // namespace tarvo::sync
