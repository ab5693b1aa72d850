// The store's lifetime, its writes of item rows, its counts and its properties.
#include "store/SyncStore.h"

#include "db/CoreClient.h"
#include "base/SyncConfig.h"
#include "base/SyncLog.h"
#include "db/SyncDatabase.h"
#include "db/SyncProjects.h"
#include "db/TableRecords.h"

namespace tarvo::sync {

namespace {

// "[code: text] item <item text>" after the lead of a failed write.
std::string WriteErrorText(const char* lead, const sqlite3x::database_error& error, const CSyncItem& item) {
  return std::string(lead) + std::to_string(error.code()) + ": " + error.what() + "] item " + item.ToString();
}

}  // namespace

CSyncStore::CSyncStore(CSyncDatabase* db, CProgressManager* progress, CItemStatusClient* statusClient)
    : m_Db(db), m_Progress(progress), m_StatusClient(statusClient), m_PathCache(*db),
      m_FolderStatus(*db, *this, statusClient) {}

CSyncStore::~CSyncStore() = default;

void CSyncStore::SetConfiguration(const CSmartPtr<CSyncConfig>& config) { m_Config = config; }

// Needed when rows changed behind the caches, as after a rollback. The cached paths go first, then
// the projects are read again, and only then is the folder status set up anew.
void CSyncStore::ResetCaches() {
  m_PathCache.Reset();
  m_PathCache.ReloadProjects();
  m_FolderStatus.Init();
  ReportRejectedProjects();
}

// Folders and all other item types take different paths into the folder status, so both writers
// below report through here.
void CSyncStore::Report(const CSyncItem& item, int32_t operation) {
  if (item.GetItemType() == ITEM_FOLDER) {
    m_FolderStatus.UpdateItem(item, operation);
  } else {
    m_FolderStatus.UpdateItemStatus(item, operation);
  }
}

// The report comes last, so a failed insert or node id cleanup is logged and rethrown without the
// host hearing of the item. An error in the cleanup comes after the insert, so undoing the row is
// up to the caller's transaction.
void CSyncStore::CreateItem(CSyncItem& item) {
  try {
    item.Insert(*m_Db);
    // A node id names one item of a folder: an older holder in the same folder gives it up.
    if (item.HasNodeId()) ClearDuplicateNodeId(item);
  } catch (const sqlite3x::database_error& error) {
    LogError(WriteErrorText("Sync db insert exception: [", error, item));
    throw;
  }
  Report(item, NO_SYNC_OPERATION);
}

void CSyncStore::UpdateItem(CSyncItem& item, int32_t operation) {
  // Both answers are taken before the write, while the column marks still describe the pending
  // change. A file whose name alone changed, with NO_SYNC_OPERATION, is written without a report;
  // a folder in the same case also loses its cached path.
  const bool report = item.IsColumnModified(CSyncItem::COL_STATUS) || operation != NO_SYNC_OPERATION ||
                      item.IsColumnModified(CSyncItem::COL_LOCK_ID);
  const bool rename = item.GetItemType() == ITEM_FOLDER && item.IsColumnModified(CSyncItem::COL_NAME);
  try {
    item.Update(*m_Db);
  } catch (const sqlite3x::database_error& error) {
    LogError(WriteErrorText("Sync db update exception: [", error, item));
    throw;
  }
  // Reached only after a successful write, so a failed rename keeps the cached path that still
  // matches the row.
  if (rename) m_PathCache.DropItem(item);
  if (report) Report(item, operation);
}

// Works from the bottom up: the contents first, then for a root (parent id 0) the project row and
// the subscription, and the item's own row last. The project is looked up through the path cache,
// so this must come before DropItem.
void CSyncStore::DeleteItem(CSyncItem& item) {
  if (item.GetItemType() == ITEM_FOLDER) {
    DeleteChildren(item.GetId());
    if (item.GetParentId() == 0) {
      if (CSmartPtr<CSyncProject> project = m_PathCache.FindProjectByFolder(item.GetId())) project->Delete(*m_Db);
      if (item.HasSrvFileId()) CProjectInfo::Unsubscribe(*m_Db, item.GetSrvFileId());
    }
  }
  // Drops the cached paths and, for a project root, reloads the projects (its own row is gone now).
  m_PathCache.DropItem(item);
  item.Delete(*m_Db);
}

// Loads only the children that need work of their own; the rest go in the one delete at the end.
// With 2 subfolders, 1 locked file and 100 unlocked files, 3 rows are loaded and the delete
// removes 103.
void CSyncStore::DeleteChildren(int64_t folderId) {
  CSyncItemList children;
  {
    sqlite3x::sqlite3_command select(*m_Db,
                                     "select * from sync_items where parent_id=? and (item_type=? or lock_id is not null)");
    select.bind(1, folderId);
    select.bind(2, int32_t{ITEM_FOLDER});
    AppendAll(select, children);
  }
  // The select has ended with its block, so the recursion deletes from the table with no read of
  // this level still open.
  for (CSyncItem* child = children.Head().Get(); child; child = child->Next().Get()) {
    if (child->GetItemType() == ITEM_FOLDER) {
      DeleteChildren(child->GetId());
      continue;
    }
    // The host learns that the lock is gone; the row goes with the others below.
    child->ClearLockId();
    m_FolderStatus.UpdateItemStatus(*child, NO_SYNC_OPERATION);
  }
  sqlite3x::sqlite3_command remove(*m_Db, "delete from sync_items where parent_id=?");
  remove.bind(1, folderId);
  remove.executenonquery();
}

// ---- counts and properties

int64_t CSyncStore::ProjectCount() { return m_Db->executeint64("select count() from sync_projects"); }

bool CSyncStore::HasProjects() { return ProjectCount() > 0; }

// Having no projects is not enough: the reset mark must be set too, and it counts as "0" when it
// was never written.
bool CSyncStore::IsEmpty() { return GetProperty("reset", "0") == "1" && ProjectCount() == 0; }

bool CSyncStore::IsRecoveryPending() { return GetProperty("recovery", "0") == "1"; }

bool CSyncStore::IsMasterProjectFolderInvalid() { return GetProperty("invalid-mpf", "0") == "1"; }

void CSyncStore::SetMasterProjectFolderInvalid() { SetProperty("invalid-mpf", "1"); }

// Has no default, so it throws a database_error until a folder has been stored.
std::string CSyncStore::GetMasterProjectFolder() { return GetProperty("master-project-folder", nullptr); }

// Ending a reset also ends a pending recovery, while starting one leaves the recovery mark as it
// is.
void CSyncStore::SetReset(bool reset) {
  SetProperty("reset", reset ? "1" : "0");
  if (!reset) SetProperty("recovery", "0");
}

void CSyncStore::SetRecoveryPending(bool pending) { SetProperty("recovery", pending ? "1" : "0"); }

void CSyncStore::SetMasterProjectFolder(const std::string& path) { SetProperty("master-project-folder", path); }

bool CSyncStore::IsProjectNameFree(const std::string& name) {
  sqlite3x::sqlite3_command count(*m_Db, "select count() from sync_projects where name=?");
  count.bind(1, name);
  return count.executeint64() == 0;
}

// The default stands in only for a missing row; a stored empty value is returned as it is. A null
// default makes the property mandatory, and the check must precede the return, since a std::string
// cannot be built from null.
std::string CSyncStore::GetProperty(const char* name, const char* defaultValue) {
  sqlite3x::sqlite3_command select(*m_Db, "select value from sync_properties where name=?");
  select.bind(1, std::string(name));
  sqlite3x::sqlite3_reader row = select.executereader();
  if (row.read()) return row.getstring(0);
  if (!defaultValue) throw sqlite3x::database_error("nothing to read");
  return defaultValue;
}

// Replacing relies on a unique key on name; without one, each call would add another row.
void CSyncStore::SetProperty(const char* name, const std::string& value) {
  sqlite3x::sqlite3_command write(*m_Db, "insert or replace into sync_properties (name,value) values (?, ?)");
  write.bind(1, std::string(name));
  write.bind(2, value);
  write.executenonquery();
}

}  // namespace tarvo::sync
