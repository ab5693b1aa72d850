// One row of file_locks: the server lock of a locked sync item, keyed by the item's id. The record
// writes every column on insert and update (a column never given a value is written as 0 or empty
// text, never NULL); the database drops the row with its item or when the item loses its lock id.
//
//   CFileLock lock(itemId, lockId, "alice", expires, lockTime, FILE_LOCK_LOCKED);
//   lock.Create(db);
//   if (CFileLock(db, itemId).IsActive()) ...   // locked, not released, not expired
//
// Failures throw sqlite3x::database_error; a failed Update keeps the modified mask. Engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ReferenceCounted.h"
#include "db/SqliteRecord.h"

namespace tarvo::sync {

// Lock states, made of bits: 1 locked, 16 being locked, 32 being unlocked, 64 on the server's side,
// 128 released by its own holder.
enum EFileLockStatus : int32_t {
  FILE_LOCK_UNLOCKED = 0,
  FILE_LOCK_LOCKED = 1,
  FILE_LOCK_LOCK_CL = 16,
  FILE_LOCK_UNLOCK_CL = 32,
  FILE_LOCK_LOCK_SRV = 16 + 64,
  FILE_LOCK_UNLOCK_SRV = 32 + 64,
  FILE_LOCK_UNLOCK_OWN_CL = 32 + 128,
  FILE_LOCK_UNLOCK_OWN_SRV = 32 + 64 + 128,
};

class CFileLock : public CSqliteRecordBase, public CReferenceCounted {
 public:
  enum EColumn { COL_ITEM_ID, COL_LOCK_ID, COL_HOLDER, COL_EXPIRES, COL_STATUS, COL_LOCK_TIME };
  static constexpr int32_t kUnlockBit = 32;
  static constexpr int32_t kServerBit = 64;
  static constexpr int32_t kOwnBit = 128;

  // Both masks clear, every value 0 or empty.
  CFileLock() = default;
  // Every column valid and modified. Note the order: lock_time before status.
  CFileLock(int64_t itemId, int64_t lockId, const std::string& holder, int64_t expires, int64_t lockTime,
            int32_t status);
  // LoadByKey(db, itemId): throws "nothing to read" when the item has no lock row.
  CFileLock(sqlite3x::sqlite3_connection& db, int64_t itemId);

  void Load(const sqlite3x::sqlite3_reader& row);
  // The lock row of the item; none throws database_error "nothing to read" and leaves the record as it was.
  void LoadByKey(sqlite3x::sqlite3_connection& db, int64_t itemId);
  // The lock row of the item, or null.
  static CSmartPtr<CFileLock> Find(sqlite3x::sqlite3_connection& db, int64_t itemId);
  // Inserts all six columns whatever their bits; a second row for the item, or a lock id another row
  // holds, fails on the table's constraints.
  void Create(sqlite3x::sqlite3_connection& db);
  // Nothing when no column is modified; otherwise writes all five non-key columns. A missing row throws
  // "update of non-existent file_lock" and keeps the modified mask.
  void Update(sqlite3x::sqlite3_connection& db);
  // Deletes the row; the item id becomes 0 and not valid.
  void Delete(sqlite3x::sqlite3_connection& db);
  // " item_id=... lock_id=... holder=... expires=... status=FILE_LOCK_LOCKED lock_time=...".
  std::string ToString() const;
  // The state's name; "<UNKNOWN>" for a value that is no state.
  static const char* GetStatusName(int32_t status);

  // A lock that holds now: not unlocked, not being unlocked, not expired.
  bool IsActive() const;
  bool IsActiveAt(int64_t now) const;
  // expires is set (not 0) and not later than the time.
  bool IsExpired(int64_t now) const { return m_Expires != 0 && m_Expires <= now; }
  bool IsReleased() const { return m_Status == FILE_LOCK_UNLOCKED || (m_Status & kOwnBit) != 0; }
  bool IsServerSide() const { return (m_Status & kServerBit) != 0; }
  bool IsOwn() const { return (m_Status & kOwnBit) != 0; }
  bool HasStatus(int32_t bits) const { return (m_Status & bits) == bits; }

  // The earliest expiry among the locks that expire; 0 when none does.
  static int64_t GetNextExpiry(sqlite3x::sqlite3_connection& db);
  // Appends the item id of every lock that expires at or before the time, in the order the rows come.
  static void GetExpiredLocks(sqlite3x::sqlite3_connection& db, int64_t now, std::vector<int64_t>& itemIds);

  int64_t GetItemId() const { return m_ItemId; }
  int64_t GetLockId() const { return m_LockId; }
  const std::string& GetHolder() const { return m_Holder; }
  int64_t GetExpires() const { return m_Expires; }
  int32_t GetStatus() const { return m_Status; }
  int64_t GetLockTime() const { return m_LockTime; }
  void SetItemId(int64_t value) { SetColumn(COL_ITEM_ID, m_ItemId, value); }
  void SetLockId(int64_t value) { SetColumn(COL_LOCK_ID, m_LockId, value); }
  void SetHolder(const std::string& value) { SetColumn(COL_HOLDER, m_Holder, value); }
  void SetExpires(int64_t value) { SetColumn(COL_EXPIRES, m_Expires, value); }
  void SetStatus(int32_t value) { SetColumn(COL_STATUS, m_Status, value); }
  void SetLockTime(int64_t value) { SetColumn(COL_LOCK_TIME, m_LockTime, value); }

 private:
  static constexpr int kColumnCount = 6;
  using SColumnTable = SRecordColumnTable<kColumnCount>;
  SColumnTable Columns() const;

  int64_t m_ItemId = 0;
  int64_t m_LockId = 0;
  std::string m_Holder;
  int64_t m_Expires = 0;
  int32_t m_Status = 0;
  int64_t m_LockTime = 0;
};

}  // namespace tarvo::sync
