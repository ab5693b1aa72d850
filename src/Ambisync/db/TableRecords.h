// The records of the sync database's small tables: conflict_records (CConflictRecord, the server file id
// kept for an item in conflict), deleted_files (CDeletedFile, a file kept in the sync trash folder) and
// project_info (CProjectInfo, one project of the server's project list). Column bookkeeping as every
// record (SqliteRecord.h). Each operation takes the store's open connection; a record holds none.
//
//   CSmartPtr<CProjectInfo> info = CProjectInfo::Find(db, fileId);   // null when there is no row
//   CConflictRecord(itemId, fileId).Create(db);                       // inserts or replaces, "created" now
//
// Failures throw sqlite3x::database_error; a failed Create or Update keeps the modified mask, so the next
// attempt writes the same columns. Used on the engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ReferenceCounted.h"
#include "db/SqliteRecord.h"

// One project of the server's list, in the host's own form (AmbisyncInterface.h).
struct SWProjectEntry;

namespace tarvo::sync {

using SProjectListEntry = SWProjectEntry;

class CConflictRecord : public CSqliteRecordBase, public CReferenceCounted {
 public:
  enum EColumn { COL_SYNC_ITEM_ID, COL_FILE_ID, COL_CREATED };

  CConflictRecord(int64_t syncItemId, const std::string& fileId);
  explicit CConflictRecord(const sqlite3x::sqlite3_reader& row);

  void Load(const sqlite3x::sqlite3_reader& row);
  // The row of the item; none throws database_error "nothing to read" and leaves the record unchanged.
  void LoadByKey(sqlite3x::sqlite3_connection& db, int64_t syncItemId);
  // The row of the item, or null.
  static CSmartPtr<CConflictRecord> Find(sqlite3x::sqlite3_connection& db, int64_t syncItemId);
  // Inserts, replacing the item's earlier record; "created" becomes now unless it holds a value.
  void Create(sqlite3x::sqlite3_connection& db);
  // Writes the modified columns; a gone row throws "update of non-existent conflict_records".
  void Update(sqlite3x::sqlite3_connection& db);
  // Deletes the row (a missing one is no error); the key becomes 0 and not valid.
  void Delete(sqlite3x::sqlite3_connection& db);
  // " sync_item_id=... file_id=... created=...", "<n/a>" for a NULL column.
  std::string ToString() const;

  int64_t GetSyncItemId() const { return m_SyncItemId; }
  const std::string& GetFileId() const { return m_FileId; }
  int64_t GetCreated() const { return m_Created; }
  void SetSyncItemId(int64_t value) { SetColumn(COL_SYNC_ITEM_ID, m_SyncItemId, value); }
  void SetFileId(const std::string& value) { SetColumn(COL_FILE_ID, m_FileId, value); }
  void SetCreated(int64_t value) { SetColumn(COL_CREATED, m_Created, value); }

 private:
  static constexpr int kColumnCount = 3;
  using SColumnTable = SRecordColumnTable<kColumnCount>;
  SColumnTable Columns() const;

  int64_t m_SyncItemId = 0;
  std::string m_FileId;
  int64_t m_Created = 0;
};

class CDeletedFile : public CSqliteRecordBase, public CReferenceCounted {
 public:
  enum EColumn { COL_ID, COL_ORIGINAL_PATH, COL_NAME, COL_WATCHER_ID, COL_MTIME, COL_SIZE, COL_LAST_UPDATE };

  CDeletedFile() = default;
  explicit CDeletedFile(const sqlite3x::sqlite3_reader& row);

  void Load(const sqlite3x::sqlite3_reader& row);
  // The row with the id; none throws database_error "nothing to read" and leaves the record unchanged.
  void LoadByKey(sqlite3x::sqlite3_connection& db, int64_t id);
  // The first row with that name in the trash folder, or null.
  static CSmartPtr<CDeletedFile> FindByName(sqlite3x::sqlite3_connection& db, const std::string& name);
  // Deletes the rows with that name; no log line, no check.
  static void DeleteByName(sqlite3x::sqlite3_connection& db, const std::string& name);
  // Inserts; last_update becomes now unless set since the last write; the id becomes the new row's.
  void Create(sqlite3x::sqlite3_connection& db);
  // Writes the modified columns, last_update now unless set since the last write; a gone row throws
  // "update of non-existent deleted_files".
  void Update(sqlite3x::sqlite3_connection& db);
  // Deletes the row (a missing one is no error); the id becomes 0 and not valid.
  void Delete(sqlite3x::sqlite3_connection& db);
  // " id=... original_path=... name=... watcher_id=... mtime=... size=... last_update=...".
  std::string ToString() const;

  int64_t GetId() const { return m_Id; }
  const std::string& GetOriginalPath() const { return m_OriginalPath; }
  const std::string& GetName() const { return m_Name; }
  int64_t GetWatcherId() const { return m_WatcherId; }
  int64_t GetMtime() const { return m_Mtime; }
  int64_t GetSize() const { return m_Size; }
  int64_t GetLastUpdate() const { return m_LastUpdate; }
  void SetId(int64_t value) { SetColumn(COL_ID, m_Id, value); }
  void SetOriginalPath(const std::string& value) { SetColumn(COL_ORIGINAL_PATH, m_OriginalPath, value); }
  void SetName(const std::string& value) { SetColumn(COL_NAME, m_Name, value); }
  void SetWatcherId(int64_t value) { SetColumn(COL_WATCHER_ID, m_WatcherId, value); }
  void SetMtime(int64_t value) { SetColumn(COL_MTIME, m_Mtime, value); }
  void SetSize(int64_t value) { SetColumn(COL_SIZE, m_Size, value); }
  void SetLastUpdate(int64_t value) { SetColumn(COL_LAST_UPDATE, m_LastUpdate, value); }
  void ClearWatcherId() { ClearColumn(COL_WATCHER_ID, m_WatcherId); }

 private:
  static constexpr int kColumnCount = 7;
  using SColumnTable = SRecordColumnTable<kColumnCount>;
  SColumnTable Columns() const;
  // last_update becomes now unless it was set since the last write.
  void StampLastUpdate();

  int64_t m_Id = 0;
  std::string m_OriginalPath;
  std::string m_Name;
  int64_t m_WatcherId = 0;
  int64_t m_Mtime = 0;
  int64_t m_Size = 0;
  int64_t m_LastUpdate = 0;
};

class CProjectInfo : public CSqliteRecordBase, public CReferenceCounted {
 public:
  enum EColumn {
    COL_FILEID, COL_NAME, COL_OWNER, COL_TOTAL_SIZE, COL_TOTAL_FILES, COL_TOTAL_FOLDERS, COL_READONLY,
    COL_SUBSCRIBED, COL_KNOWN, COL_OUT_OF_QUOTA,
  };

  CProjectInfo() = default;
  explicit CProjectInfo(const sqlite3x::sqlite3_reader& row);

  void Load(const sqlite3x::sqlite3_reader& row);
  // The row of the file id; none throws database_error "nothing to read" and leaves the record unchanged.
  void LoadByKey(sqlite3x::sqlite3_connection& db, const std::string& fileId);
  // The row of the file id, or null.
  static CSmartPtr<CProjectInfo> Find(sqlite3x::sqlite3_connection& db, const std::string& fileId);
  // The project is no longer subscribed (subscribed 0); no log line, no check.
  static void Unsubscribe(sqlite3x::sqlite3_connection& db, const std::string& fileId);
  // Inserts all ten columns, those without a value as NULL: every column must be given one (the table's
  // defaults do not apply), or the insert fails on NOT NULL.
  void Create(sqlite3x::sqlite3_connection& db);
  // Writes the modified columns; a gone row throws "update of non-existent project_info".
  void Update(sqlite3x::sqlite3_connection& db);
  // Deletes the row (a missing one is no error); the file id becomes empty and not valid.
  void Delete(sqlite3x::sqlite3_connection& db);
  // " fileid=... name=... owner=... total_size=... total_files=... total_folders=... readonly=1 ...".
  std::string ToString() const;

  // Sets every column but fileid and known from the entry, each marked modified whether it changed or not.
  void SetFromListEntry(const SProjectListEntry& entry);
  // Every stored project becomes known.
  static void MarkAllKnown(sqlite3x::sqlite3_connection& db);
  // Makes project_info equal to the server's list, in one transaction: a listed project that is stored
  // is updated and its entry takes the stored known; a new one is created, known when subscribed; a
  // stored one the list lacks is deleted. When the table was empty and a new project is subscribed,
  // every row and every entry become known. On a failure the transaction is rolled back (the table keeps
  // its rows), the entries' known changed so far stay changed, and the error goes on.
  static void UpdateProjectList(sqlite3x::sqlite3_connection& db, std::vector<SProjectListEntry>& list);

  const std::string& GetFileId() const { return m_FileId; }
  const std::string& GetName() const { return m_Name; }
  const std::string& GetOwner() const { return m_Owner; }
  int64_t GetTotalSize() const { return m_TotalSize; }
  int32_t GetTotalFiles() const { return m_TotalFiles; }
  int32_t GetTotalFolders() const { return m_TotalFolders; }
  bool GetReadonly() const { return m_Readonly; }
  bool GetSubscribed() const { return m_Subscribed; }
  bool GetKnown() const { return m_Known; }
  bool GetOutOfQuota() const { return m_OutOfQuota; }
  void SetFileId(const std::string& value) { SetColumn(COL_FILEID, m_FileId, value); }
  void SetName(const std::string& value) { SetColumn(COL_NAME, m_Name, value); }
  void SetOwner(const std::string& value) { SetColumn(COL_OWNER, m_Owner, value); }
  void SetTotalSize(int64_t value) { SetColumn(COL_TOTAL_SIZE, m_TotalSize, value); }
  void SetTotalFiles(int32_t value) { SetColumn(COL_TOTAL_FILES, m_TotalFiles, value); }
  void SetTotalFolders(int32_t value) { SetColumn(COL_TOTAL_FOLDERS, m_TotalFolders, value); }
  void SetReadonly(bool value) { SetColumn(COL_READONLY, m_Readonly, value); }
  void SetSubscribed(bool value) { SetColumn(COL_SUBSCRIBED, m_Subscribed, value); }
  void SetKnown(bool value) { SetColumn(COL_KNOWN, m_Known, value); }
  void SetOutOfQuota(bool value) { SetColumn(COL_OUT_OF_QUOTA, m_OutOfQuota, value); }

 private:
  static constexpr int kColumnCount = 10;
  using SColumnTable = SRecordColumnTable<kColumnCount>;
  SColumnTable Columns() const;

  std::string m_FileId;
  std::string m_Name;
  std::string m_Owner;
  int64_t m_TotalSize = 0;
  int32_t m_TotalFiles = 0;
  int32_t m_TotalFolders = 0;
  bool m_Readonly = false;
  bool m_Subscribed = false;
  bool m_Known = false;
  bool m_OutOfQuota = false;
};

}  // namespace tarvo::sync
