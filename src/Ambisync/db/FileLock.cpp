/*
 * Keeps a lock record and its file_locks row in step. One column table, built by Columns(), serves
 * loading, deleting and logging, while Create and Update bind the members by hand. Update acts
 * only when a setter has marked a change, and a successful write clears the marks. Whether a lock
 * holds is computed from its state bits and expiry time; two static queries find the next expiry
 * and the overdue locks without loading records.
 */
#include "db/FileLock.h"

#include <ctime>

#include "base/SyncLog.h"

namespace tarvo::sync {

CFileLock::CFileLock(int64_t itemId, int64_t lockId, const std::string& holder, int64_t expires, int64_t lockTime,
                     int32_t status) {
  // The setters, unlike plain initialisers, mark each column valid and modified.
  SetItemId(itemId);
  SetLockId(lockId);
  SetHolder(holder);
  SetExpires(expires);
  SetStatus(status);
  SetLockTime(lockTime);
}

CFileLock::CFileLock(sqlite3x::sqlite3_connection& db, int64_t itemId) { LoadByKey(db, itemId); }

CFileLock::SColumnTable CFileLock::Columns() const {
  // The table refers to the members themselves, since loading writes through it; the cast lets
  // ToString use it on a const record. Its order must be that of EColumn, which indexes it.
  auto& self = const_cast<CFileLock&>(*this);
  return {{RecordColumn("item_id", self.m_ItemId), RecordColumn("lock_id", self.m_LockId),
           RecordColumn("holder", self.m_Holder), RecordColumn("expires", self.m_Expires),
           RecordColumn("status", self.m_Status), RecordColumn("lock_time", self.m_LockTime)}};
}

void CFileLock::Load(const sqlite3x::sqlite3_reader& row) { LoadRow(row, Columns()); }

void CFileLock::LoadByKey(sqlite3x::sqlite3_connection& db, int64_t itemId) {
  sqlite3x::sqlite3_command select(db, "select * from file_locks where item_id=?");
  select.bind(1, itemId);
  if (!LoadFirstRow(select, Columns())) throw sqlite3x::database_error("nothing to read");
}

CSmartPtr<CFileLock> CFileLock::Find(sqlite3x::sqlite3_connection& db, int64_t itemId) {
  sqlite3x::sqlite3_command select(db, "select * from file_locks where item_id=?");
  select.bind(1, itemId);
  CSmartPtr<CFileLock> lock = new CFileLock;
  if (!lock->LoadFirstRow(select, lock->Columns())) return nullptr;
  return lock;
}

void CFileLock::Create(sqlite3x::sqlite3_connection& db) {
  // No column names are given, so the values go in by the table's own column order; a column added
  // to file_locks makes this insert fail until it is bound too.
  sqlite3x::sqlite3_command insert(db, "insert into file_locks values (?,?,?,?,?,?)");
  insert.bind(1, m_ItemId);
  insert.bind(2, m_LockId);
  insert.bind(3, m_Holder);
  insert.bind(4, m_Expires);
  insert.bind(5, m_Status);
  insert.bind(6, m_LockTime);
  insert.executenonquery();
  ClearModified();
  LogInfo("Create file_lock: " + ToString());
}

void CFileLock::Update(sqlite3x::sqlite3_connection& db) {
  if (!IsModified()) return;
  sqlite3x::sqlite3_command update(
      db, "update file_locks set lock_id=?, holder=?, expires=?, status=?, lock_time=? where item_id=?");
  update.bind(1, m_LockId);
  update.bind(2, m_Holder);
  update.bind(3, m_Expires);
  update.bind(4, m_Status);
  update.bind(5, m_LockTime);
  update.bind(6, m_ItemId);
  update.executenonquery();
  // SQLite counts a matched row even when its values stay the same, so 0 means the row is missing.
  // Throwing before ClearModified keeps the changes marked.
  if (db.changes() == 0) throw sqlite3x::database_error("update of non-existent file_lock");
  LogInfo("Update file_lock: " + ToString());
  ClearModified();
}

void CFileLock::Delete(sqlite3x::sqlite3_connection& db) {
  DeleteRow(db, "delete from file_locks where item_id=?", Columns());
  // Logged before ForgetKey, which would take the item id out of the text.
  LogInfo("Delete file_lock: " + ToString());
  ForgetKey(Columns());
}

std::string CFileLock::ToString() const {
  const SColumnTable table = Columns();
  // COL_STATUS is 4 and serves as a length here: the four columns before it are written
  // generically, then the status by name.
  std::string text = ColumnsText({table.columns, COL_STATUS});
  text += " status=";
  text += IsColumnValid(COL_STATUS) ? GetStatusName(m_Status) : "<n/a>";
  text += " lock_time=";
  AppendColumnValue(text, COL_LOCK_TIME, table.columns[COL_LOCK_TIME]);
  return text;
}

const char* CFileLock::GetStatusName(int32_t status) {
  switch (status) {
    case FILE_LOCK_UNLOCKED: return "FILE_LOCK_UNLOCKED";
    case FILE_LOCK_LOCKED: return "FILE_LOCK_LOCKED";
    case FILE_LOCK_LOCK_CL: return "FILE_LOCK_LOCK_CL";
    case FILE_LOCK_UNLOCK_CL: return "FILE_LOCK_UNLOCK_CL";
    case FILE_LOCK_LOCK_SRV: return "FILE_LOCK_LOCK_SRV";
    case FILE_LOCK_UNLOCK_SRV: return "FILE_LOCK_UNLOCK_SRV";
    case FILE_LOCK_UNLOCK_OWN_CL: return "FILE_LOCK_UNLOCK_OWN_CL";
    case FILE_LOCK_UNLOCK_OWN_SRV: return "FILE_LOCK_UNLOCK_OWN_SRV";
  }
  return "<UNKNOWN>";
}

bool CFileLock::IsActive() const { return IsActiveAt(static_cast<int64_t>(std::time(nullptr))); }

bool CFileLock::IsActiveAt(int64_t now) const {
  // A lock still being taken counts as active: 16 + 64 = 80 lacks bit 32. One being released does
  // not: 32 + 64 = 96 has it.
  return m_Status != FILE_LOCK_UNLOCKED && (m_Status & kUnlockBit) == 0 && !IsExpired(now);
}

int64_t CFileLock::GetNextExpiry(sqlite3x::sqlite3_connection& db) {
  // Without the filter, a lock that never expires, stored as 0, would sort first.
  sqlite3x::sqlite3_command select(db, "select expires from file_locks where expires!=0 order by expires limit 1");
  sqlite3x::sqlite3_reader row = select.executereader();
  return row.read() ? row.getint64(0) : 0;
}

void CFileLock::GetExpiredLocks(sqlite3x::sqlite3_connection& db, int64_t now, std::vector<int64_t>& itemIds) {
  // Same rule as IsExpired, bound included: a lock expiring at 500 is listed when now is 500.
  sqlite3x::sqlite3_command select(db, "select item_id from file_locks where expires!=0 and expires<=?");
  select.bind(1, now);
  sqlite3x::sqlite3_reader row = select.executereader();
  while (row.read()) itemIds.push_back(row.getint64(0));
}

}  // namespace tarvo::sync
