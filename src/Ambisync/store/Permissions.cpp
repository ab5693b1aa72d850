// The permission levels of items and the store's answers to permission questions: the level that
// applies to a change, the kind of refusal a pending change meets, and how a refusal reaches the host.
#include "db/CoreClient.h"
#include "base/SyncLog.h"
#include "db/ConsistencyError.h"
#include "db/SyncDatabase.h"
#include "db/SyncProjects.h"
#include "store/SyncStore.h"

#include "windows/ValidFileName.h"
namespace tarvo::sync {

// The flag is set only after the loop, so an exception on the way leaves it clear and the next
// call starts again. It is set even when the select finds nothing.
void CSyncStore::ReportRejectedProjects() {
  if (m_RejectedRootsReported) return;
  CSyncItemList roots;
  {
    sqlite3x::sqlite3_command select(*m_Db, "select * from sync_items where parent_id=0 and item_type=? and status=?");
    select.bind(1, int32_t{ITEM_FOLDER});
    select.bind(2, int32_t{DIRTY_REJECTED});
    AppendAll(select, roots);
  }
  for (CSyncItem* root = roots.Head().Get(); root; root = root->Next().Get()) {
    std::string path;
    GetItemPath(*root, path);
    if (m_StatusClient) m_StatusClient->NotifyViolationError(CREATE_PROJECT_PERMISSIONS_DENIED, root->GetId(), path);
  }
  m_RejectedRootsReported = true;
}

CSyncItemList CSyncStore::SetPermissions(const CSmartPtr<CSyncItem>& item, int32_t level) {
  CSyncItemList list;
  // Equal levels end the call only while the column is valid; otherwise the level is written even
  // if the getter already returns it.
  if (item->IsColumnValid(CSyncItem::COL_PERMISSIONS) && item->GetPermissions() == level) return list;
  item->SetPermissions(level);
  UpdateItem(*item, NO_SYNC_OPERATION);
  list += item;
  list += PropagateFilePermissions(item);
  return list;
}

// Goes one level deep: files directly in the folder take its level, subfolders keep theirs. The
// list returned is collected after the updates and is not the list of rows changed here.
CSyncItemList CSyncStore::PropagateFilePermissions(const CSmartPtr<CSyncItem>& folder) {
  sqlite3x::sqlite3_command select(*m_Db,
                                   "select * from sync_items where parent_id=? and item_type=? and permissions!=?");
  select.bind(1, folder->GetId());
  select.bind(2, int32_t{ITEM_FILE});
  select.bind(3, folder->GetPermissions());
  for (const CSmartPtr<CSyncItem>& file : AllItems(select)) {
    file->SetPermissions(folder->GetPermissions());
    UpdateItem(*file, NO_SYNC_OPERATION);
  }
  CSyncItemList list;
  CollectUnsyncedChildren(folder->GetId(), false, list);
  return list;
}

// A change to a folder is judged by its parent's level, not its own: a folder at PERM_DELETE below
// one at PERM_UPDATE yields PERM_UPDATE. With parent 0 there is no level above to apply, so
// PERM_DELETE is given.
int32_t CSyncStore::GetEffectivePermissions(const CSyncItem& item) {
  if (!item.IsFolder()) return item.GetPermissions();
  if (item.GetParentId() == 0) return PERM_DELETE;
  return CSyncItem(*m_Db, item.GetParentId()).GetPermissions();
}

int32_t CSyncStore::GetViolationKind(const CSyncItem& item, int32_t level) {
  const int32_t status = item.GetStatus();
  if (status == AGENT_OBSOLETE) {
    return item.HasSrvFileId() && level < PERM_DELETE ? DELETE_PERMISSIONS_DENIED : NO_PERMISSIONS_DENIED;
  }
  if ((status == AGENT_DIRTY || status == DIRTY_REJECTED) && item.HasName() && !IsNameOthersCanMake(item.GetName())) {
    // A local name other members cannot take is never sent: it is shown as the creation, or the
    // rename, that the server does not get.
    if (!item.HasSrvFileId()) return CREATE_PERMISSIONS_DENIED;
    // With a server id and no rename flagged, the name alone is no refusal; the level checks below
    // decide.
    if (item.HasFlag(FLAG_NOTIFY_RENAME)) return RENAME_PERMISSIONS_DENIED;
  }
  if (!item.HasSrvFileId()) {
    // A rejected creation stays refused whatever the level is now; one still waiting is refused
    // only below PERM_CREATE.
    const bool refused = status == DIRTY_REJECTED || (status == AGENT_DIRTY && level < PERM_CREATE);
    return refused ? CREATE_PERMISSIONS_DENIED : NO_PERMISSIONS_DENIED;
  }
  // SERVER_DIRTY passes too, because an item with a server change can still carry the flags of a
  // local one.
  if (status != AGENT_DIRTY && status != DIRTY_REJECTED && status != SERVER_DIRTY) return NO_PERMISSIONS_DENIED;
  // The update is tested before the rename, so an item with both flags reports only the update
  // below PERM_UPDATE, and the rename from PERM_UPDATE up to just below PERM_CREATE.
  if (level < PERM_UPDATE && item.HasFlag(FLAG_NOTIFY_DIRTY)) return UPDATE_PERMISSIONS_DENIED;
  if (level < PERM_CREATE && item.HasFlag(FLAG_NOTIFY_RENAME)) return RENAME_PERMISSIONS_DENIED;
  return NO_PERMISSIONS_DENIED;
}

// DELETE_PERMISSIONS_DENIED is the fallback for a needed level that is neither PERM_UPDATE or
// lower nor PERM_CREATE. The log line is written even without a status client.
void CSyncStore::NotifyPermissionDenied(const CSyncItem& item, int32_t neededLevel) {
  int32_t kind = DELETE_PERMISSIONS_DENIED;
  if (neededLevel < PERM_UPDATE + 1) {
    kind = UPDATE_PERMISSIONS_DENIED;
  } else if (neededLevel == PERM_CREATE) {
    kind = item.HasSrvFileId() ? RENAME_PERMISSIONS_DENIED : CREATE_PERMISSIONS_DENIED;
  }
  std::string path;
  GetItemPath(item, path);
  LogInfo(std::string("Sync: ") + PermissionDeniedKindText(kind) + " (" + PermissionLevelText(neededLevel) +
          ") denied " + path);
  if (m_StatusClient) m_StatusClient->NotifyViolationError(kind, item.GetId(), path);
}

void CSyncStore::NotifyNameOthersCannotMake(const CSyncItem& item) {
  if (!item.HasName() || IsNameOthersCanMake(item.GetName())) return;
  // The kind depends on the status, so an unfit name on an item with no refused change is not
  // reported.
  const int32_t kind = GetViolationKind(item, GetEffectivePermissions(item));
  if (kind == NO_PERMISSIONS_DENIED) return;
  std::string path;
  GetItemPath(item, path);
  LogCritical("Sync: not synchronised, other members cannot have this name: " + path);
  if (m_StatusClient) m_StatusClient->NotifyViolationError(kind, item.GetId(), path);
}

void CSyncStore::NotifyLinkInTheWay(const CSyncItem& item, const std::string& path) {
  // Reports once per path, not per item: a second item at the same path stays silent.
  if (!m_LinksReported.insert(path).second) return;
  LogCritical("Sync: not synchronised, a link stands where the server's item goes: " + path);
  if (m_StatusClient) m_StatusClient->NotifyViolationError(CREATE_PERMISSIONS_DENIED, item.GetId(), path);
}

}  // namespace tarvo::sync
