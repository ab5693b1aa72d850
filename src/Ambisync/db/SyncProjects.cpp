/*
 * Keeps a subscribed project in step with its sync_projects row and finds the local folder it
 * stands for. The row functions share the column table from Columns, as the sync items do, and log
 * each write. The project stores only the parent path and the id of its root folder item, so the
 * full root path needs a database read of that item each time.
 */
#include "db/SyncProjects.h"

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "db/SyncItems.h"

namespace tarvo::sync {

const char* ProjectPermissionsText(int32_t permissions) {
  switch (permissions) {
    case INVALID_PERMISSIONS: return "INVALID_PERMISSIONS";
    case READ_ONLY: return "READ_ONLY";
    case READ_WRITE: return "READ_WRITE";
  }
  return "<UNKNOWN>";
}

const char* PermissionDeniedKindText(int32_t kind) {
  switch (kind) {
    case NO_PERMISSIONS_DENIED: return "NO_PERMISSIONS_DENIED";
    case CREATE_PROJECT_PERMISSIONS_DENIED: return "CREATE_PROJECT_PERMISSIONS_DENIED";
    case UPDATE_PERMISSIONS_DENIED: return "UPDATE_PERMISSIONS_DENIED";
    case CREATE_PERMISSIONS_DENIED: return "CREATE_PERMISSIONS_DENIED";
    case RENAME_PERMISSIONS_DENIED: return "RENAME_PERMISSIONS_DENIED";
    case DELETE_PERMISSIONS_DENIED: return "DELETE_PERMISSIONS_DENIED";
  }
  return "<UNKNOWN>";
}

// Set rather than left NULL, so an Insert without known rights writes -1.
CSyncProject::CSyncProject() { SetPermissions(INVALID_PERMISSIONS); }

CSyncProject::CSyncProject(const sqlite3x::sqlite3_reader& row) { Load(row); }

CSyncProject::SColumnTable CSyncProject::Columns() const {
  auto& self = const_cast<CSyncProject&>(*this);
  // The order must match EColumn and the table's columns, since loading and inserting go by
  // position.
  return {{RecordColumn("id", self.m_Id), RecordColumn("folder_id", self.m_FolderId),
           RecordColumn("name", self.m_Name), RecordColumn("path", self.m_Path), RecordColumn("owner", self.m_Owner),
           RecordColumn("quota_status", self.m_QuotaStatus), RecordColumn("permissions", self.m_Permissions)}};
}

void CSyncProject::Load(const sqlite3x::sqlite3_reader& row) { LoadRow(row, Columns()); }

void CSyncProject::Load(sqlite3x::sqlite3_connection& db, int64_t id) {
  sqlite3x::sqlite3_command select(db, "select * from sync_projects where id=?");
  select.bind(1, id);
  if (!LoadFirstRow(select, Columns())) throw sqlite3x::database_error("nothing to read");
}

void CSyncProject::Insert(sqlite3x::sqlite3_connection& db) {
  InsertRow(db, "insert into sync_projects values (?,?,?,?,?,?,?)", Columns());
  // The id is set before the mask is cleared, so a later Update does not write it as a change.
  SetColumn(COL_ID, m_Id, db.insertid());
  ClearModified();
  LogError("Create project: " + ToString());
}

void CSyncProject::Update(sqlite3x::sqlite3_connection& db) {
  if (!UpdateRow(db, "update sync_projects set ", " where id=?", Columns(), "update of non-existent sync_project")) {
    return;
  }
  LogError("Update project: " + ToString());
}

void CSyncProject::Delete(sqlite3x::sqlite3_connection& db) {
  DeleteRow(db, "delete from sync_projects where id=?", Columns());
  LogError("Delete project: " + ToString());
  ForgetKey(Columns());
}

std::string CSyncProject::ToString() const {
  const SColumnTable table = Columns();
  // COL_PERMISSIONS is 6 and serves as a count here: the six columns before it are printed
  // generically, and permissions follows as a name. This holds only while permissions is the last
  // column.
  std::string text = ColumnsText({table.columns, COL_PERMISSIONS});
  text += " permissions=";
  text += IsColumnValid(COL_PERMISSIONS) ? ProjectPermissionsText(m_Permissions) : "<n/a>";
  return text;
}

CSmartPtr<CSyncItem> CSyncProject::GetRootFolder(sqlite3x::sqlite3_connection& db) const {
  // Each call loads a new object, so changes made to one returned item are not seen in the next
  // until they are written with Update.
  return CSmartPtr<CSyncItem>(new CSyncItem(db, m_FolderId));
}

std::string CSyncProject::GetRootPath(sqlite3x::sqlite3_connection& db) const {
  // The temporary item lives until the call ends, which keeps the returned name reference valid. A
  // path of "C:\Work" and a root folder named "Plans" give "C:\Work\Plans".
  return MakeAbsolutePath(m_Path, GetRootFolder(db)->GetEffectiveName());
}

void CSyncProject::SetPathOfAll(sqlite3x::sqlite3_connection& db, const std::string& path) {
  // There is no where clause, and an empty table is no error. Projects already in memory keep
  // their old path; their Update does not write it back unless SetPath marked it.
  sqlite3x::sqlite3_command update(db, "update sync_projects set path=?");
  update.bind(1, path);
  update.executenonquery();
}

}  // namespace tarvo::sync
