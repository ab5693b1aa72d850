// One row of sync_projects in memory: a subscribed project, whose files and folders are the sync items
// under its root folder item (folder_id). Column bookkeeping as every record (SqliteRecord.h): an
// update writes only the changed columns, a column without a value is NULL.
//
//   CSmartPtr<CSyncProject> project = new CSyncProject;
//   project->SetFolderId(root->GetId()); project->SetName("Plans"); project->SetPath(projectsFolder);
//   project->Insert(db);          // owner and quota_status NULL, permissions -1
//
// Used on the engine thread only; shared through CSmartPtr.
#pragma once

#include <cstdint>
#include <string>

#include "base/ReferenceCounted.h"
#include "db/SqliteRecord.h"

namespace tarvo::sync {

class CSyncItem;

// The user's rights on a project (sync_projects.permissions).
enum EProjectPermissions : int32_t {
  INVALID_PERMISSIONS = -1,
  READ_ONLY = 0,
  READ_WRITE = 1,
};

// What the user's permissions refused of a local change.
enum EPermissionDenied : int32_t {
  NO_PERMISSIONS_DENIED = 0,
  CREATE_PROJECT_PERMISSIONS_DENIED = 1,
  UPDATE_PERMISSIONS_DENIED = 2,
  CREATE_PERMISSIONS_DENIED = 3,
  RENAME_PERMISSIONS_DENIED = 4,
  DELETE_PERMISSIONS_DENIED = 5,
};

// "INVALID_PERMISSIONS", "READ_ONLY", "READ_WRITE"; "<UNKNOWN>" for any other value.
const char* ProjectPermissionsText(int32_t permissions);
// "NO_PERMISSIONS_DENIED" ... "DELETE_PERMISSIONS_DENIED"; "<UNKNOWN>" for any other value.
const char* PermissionDeniedKindText(int32_t kind);

class CSyncProject : public CSqliteRecordBase, public CReferenceCounted {
 public:
  enum EColumn { COL_ID, COL_FOLDER_ID, COL_NAME, COL_PATH, COL_OWNER, COL_QUOTA_STATUS, COL_PERMISSIONS };

  // Permissions -1 (set and modified), every other column NULL.
  CSyncProject();
  // Load(row).
  explicit CSyncProject(const sqlite3x::sqlite3_reader& row);

  // Clears both masks and reads the 7 columns of a "select * from sync_projects" row.
  void Load(const sqlite3x::sqlite3_reader& row);
  // The row with that id; none throws database_error "nothing to read".
  void Load(sqlite3x::sqlite3_connection& db, int64_t id);
  // Inserts the valid columns (the others NULL); the id becomes the new row's.
  void Insert(sqlite3x::sqlite3_connection& db);
  // Writes the modified columns; nothing when none is. A gone row throws database_error "update of
  // non-existent sync_project" and keeps the modified mask.
  void Update(sqlite3x::sqlite3_connection& db);
  // Deletes the row; the id becomes 0 and not valid.
  void Delete(sqlite3x::sqlite3_connection& db);
  // " id=... folder_id=... name=... path=... owner=... quota_status=... permissions=READ_WRITE", "<n/a>"
  // for a NULL column.
  std::string ToString() const;

  // The project's root folder item, loaded by folder_id; a missing row throws CConsistencyError
  // "Sync Item not found".
  CSmartPtr<CSyncItem> GetRootFolder(sqlite3x::sqlite3_connection& db) const;
  // The local path of the root folder: path, a backslash and the root folder's local name (its server
  // name while the local name is NULL). Throws as GetRootFolder.
  std::string GetRootPath(sqlite3x::sqlite3_connection& db) const;
  // Every project row takes the path (the master project folder moved).
  static void SetPathOfAll(sqlite3x::sqlite3_connection& db, const std::string& path);

  int64_t GetId() const { return m_Id; }
  int64_t GetFolderId() const { return m_FolderId; }
  const std::string& GetName() const { return m_Name; }
  const std::string& GetPath() const { return m_Path; }
  const std::string& GetOwner() const { return m_Owner; }
  const std::string& GetQuotaStatus() const { return m_QuotaStatus; }
  int32_t GetPermissions() const { return m_Permissions; }

  void SetId(int64_t value) { SetColumn(COL_ID, m_Id, value); }
  void SetFolderId(int64_t value) { SetColumn(COL_FOLDER_ID, m_FolderId, value); }
  void SetName(const std::string& value) { SetColumn(COL_NAME, m_Name, value); }
  void SetPath(const std::string& value) { SetColumn(COL_PATH, m_Path, value); }
  void SetOwner(const std::string& value) { SetColumn(COL_OWNER, m_Owner, value); }
  void SetQuotaStatus(const std::string& value) { SetColumn(COL_QUOTA_STATUS, m_QuotaStatus, value); }
  void SetPermissions(int32_t value) { SetColumn(COL_PERMISSIONS, m_Permissions, value); }

  void ClearOwner() { ClearColumn(COL_OWNER, m_Owner); }
  void ClearQuotaStatus() { ClearColumn(COL_QUOTA_STATUS, m_QuotaStatus); }

  bool HasId() const { return IsColumnValid(COL_ID); }
  bool HasOwner() const { return IsColumnValid(COL_OWNER); }
  bool HasQuotaStatus() const { return IsColumnValid(COL_QUOTA_STATUS); }

 private:
  static constexpr int kColumnCount = 7;
  using SColumnTable = SRecordColumnTable<kColumnCount>;
  SColumnTable Columns() const;

  int64_t m_Id = 0;
  int64_t m_FolderId = 0;
  std::string m_Name;
  std::string m_Path;
  std::string m_Owner;
  std::string m_QuotaStatus;
  int32_t m_Permissions = 0;
};

}  // namespace tarvo::sync
