// The store's read side: items by id, server file id, watcher id, node id, name and path, the sibling
// and name checks, the project ids and the folder status list.
#include "db/CoreClient.h"
#include "base/PathParts.h"
#include "base/SyncConfig.h"
#include "base/SyncLog.h"
#include "db/ConsistencyError.h"
#include "db/SyncDatabase.h"
#include "db/SyncProjects.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

// Reads one row at most. The selects passed here have no order by, so when several rows match,
// which one comes back is up to SQLite; callers rely on the match being unique or on any match
// being good enough. The parameters must be bound before the call.
CSmartPtr<CSyncItem> CSyncStore::FirstItem(sqlite3x::sqlite3_command& select) {
  sqlite3x::sqlite3_reader row = select.executereader();
  if (!row.read()) return nullptr;
  return new CSyncItem(row);
}

void CSyncStore::AppendAll(sqlite3x::sqlite3_command& select, CSyncItemList& list) {
  sqlite3x::sqlite3_reader row = select.executereader();
  while (row.read()) list.Append(new CSyncItem(row));
}

CSmartPtr<CSyncItem> CSyncStore::GetItem(int64_t id) {
  sqlite3x::sqlite3_command select(*m_Db, "select * from sync_items where id=?");
  select.bind(1, id);
  return FirstItem(select);
}

// The server file id is unique among the rows, so the first row is the only match. Rows whose id
// is still NULL are not found here, because an SQL comparison with NULL is never true.
CSmartPtr<CSyncItem> CSyncStore::GetItemByFileId(const std::string& fileId) {
  sqlite3x::sqlite3_command select(*m_Db, "select * from sync_items where srv_file_id=?");
  select.bind(1, fileId);
  return FirstItem(select);
}

CSmartPtr<CSyncItem> CSyncStore::GetItemByWatcherId(int64_t watcherId) {
  sqlite3x::sqlite3_command select(*m_Db, "select * from sync_items where watcher_id=?");
  select.bind(1, watcherId);
  return FirstItem(select);
}

// A node id is looked up only within one folder, matching SetNodeId, which keeps it unique only
// among the rows of the item's folder.
CSmartPtr<CSyncItem> CSyncStore::GetItemByNodeId(int64_t parentId, int64_t nodeId) {
  sqlite3x::sqlite3_command select(*m_Db, "select * from sync_items where parent_id=? and node_id=?");
  select.bind(1, parentId);
  select.bind(2, nodeId);
  return FirstItem(select);
}

CSmartPtr<CSyncItem> CSyncStore::GetItemByLocalName(int64_t parentId, const std::string& name) {
  // The comparison is on an expression, so the columns' utf8ci does not apply: exact bytes.
  sqlite3x::sqlite3_command select(*m_Db, "select * from sync_items where parent_id=? and ifnull(name,server_name)=?");
  select.bind(1, parentId);
  select.bind(2, name);
  return FirstItem(select);
}

CSmartPtr<CSyncItem> CSyncStore::GetItemByServerName(int64_t parentId, const std::string& name) {
  // The collation has to be spelled out: ifnull() yields an expression, which does not inherit
  // utf8ci from its columns, and without it "Plan.doc" would not match "plan.doc".
  sqlite3x::sqlite3_command select(
      *m_Db, "select * from sync_items where parent_id=? and ifnull(server_name, name)=? collate utf8ci");
  select.bind(1, parentId);
  select.bind(2, name);
  return FirstItem(select);
}

CSmartPtr<CSyncItem> CSyncStore::FindItem(const std::string& path, int64_t watcherId, int64_t nodeId) {
  if (!path.empty()) {
    CSmartPtr<CSyncItem> found;
    std::string folderPath;
    std::string name;
    // The node id goes first because it survives a rename. When node 42 is stored as "old.txt" and
    // the event names "new.txt" in the same folder, the path finds nothing yet, but the node id
    // still leads to the old row.
    if (nodeId != 0 && SplitPath(path, folderPath, name)) {
      if (CSmartPtr<CSyncItem> folder = m_PathCache.GetItemByPath(folderPath)) {
        found = GetItemByNodeId(folder->GetId(), nodeId);
      }
    }
    // With a path given, the watcher id is not consulted, even when both lookups fail.
    return found ? found : m_PathCache.GetItemByPath(path);
  }
  if (watcherId != 0) return GetItemByWatcherId(watcherId);
  return nullptr;
}

std::string CSyncStore::GetParentServerFileId(const CSyncItem& item) {
  sqlite3x::sqlite3_command select(*m_Db, "select srv_file_id from sync_items where id=?");
  select.bind(1, item.GetParentId());
  sqlite3x::sqlite3_reader row = select.executereader();
  if (!row.read()) throw sqlite3x::database_error("nothing to read");
  // A parent without a server file id yet is a normal state and gives "", while a parent without a
  // row throws above.
  return row.isnull(0) ? std::string() : row.getstring(0);
}

std::string CSyncStore::GetProjectId(const CSmartPtr<CSyncItem>& item) {
  if (item->GetParentId() == 0) return item->GetSrvFileId();
  return m_PathCache.GetProjectRoot(item)->GetSrvFileId();
}

// Climbs one row per step until parent id 0 marks the project root. For file 30 in folder 12 below
// root 5 it reads 30, 12 and 5, then returns the server file id of 5. It reads the rows directly,
// so unlike GetProjectId it needs neither an item object nor the path cache.
std::string CSyncStore::GetProjectIdOfItemId(int64_t itemId) {
  int64_t id = itemId;
  for (;;) {
    sqlite3x::sqlite3_command select(*m_Db, "select parent_id, srv_file_id from sync_items where id=?");
    select.bind(1, id);
    sqlite3x::sqlite3_reader row = select.executereader();
    if (!row.read()) throw CConsistencyError("Project ID not found", id);
    const int64_t parentId = row.getint64(0);
    if (parentId == 0) return row.isnull(1) ? std::string() : row.getstring(1);
    id = parentId;
  }
}

CSmartPtr<CSyncProject> CSyncStore::GetProjectByFolderId(int64_t folderId) const {
  return m_PathCache.FindProjectByFolder(folderId);
}

// ---- siblings and names

CSyncItemList CSyncStore::GetItemsNamed(const CSyncItem& item, const std::string& name) {
  CSyncItemList list;
  // Local name matches lead the list. A row with "a.txt" in both columns is appended by both
  // passes, so callers must cope with the duplicate. A row without a local name can only come from
  // the second pass.
  for (const char* sql : {"select * from sync_items where parent_id=?1 and name=?2",
                          "select * from sync_items where parent_id=?1 and server_name=?2"}) {
    sqlite3x::sqlite3_command select(*m_Db, sql);
    select.bind(1, item.GetParentId());
    select.bind(2, name);
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) {
      CSmartPtr<CSyncItem> other = new CSyncItem(row);
      // An announced item that is not stored yet has no id to compare, so nothing is skipped for
      // it.
      if (item.HasId() && other->GetId() == item.GetId()) continue;
      list.Append(other);
    }
  }
  return list;
}

CSmartPtr<CSyncItem> CSyncStore::FindOtherWithLocalName(const CSyncItem& item, const std::string& name) {
  sqlite3x::sqlite3_command select(
      *m_Db, "select * from sync_items where parent_id=? and id!=? and ifnull(name, server_name)=? collate utf8ci");
  select.bind(1, item.GetParentId());
  select.bind(2, item.GetId());
  select.bind(3, name);
  return ReadItemPreferringLocalName(select);
}

CSmartPtr<CSyncItem> CSyncStore::FindServerDirtySibling(const CSyncItem& item) {
  // With a rename still to be sent, the new name is the one that can clash on the server, so the
  // effective name is searched instead of the server-side one.
  const bool renamed = (item.GetFlags() & FLAG_NOTIFY_RENAME) != 0;
  return FindServerDirtySiblingNamed(item, renamed ? item.GetEffectiveName() : item.GetServerSideName());
}

CSmartPtr<CSyncItem> CSyncStore::FindServerDirtySiblingNamed(const CSyncItem& item, const std::string& name) {
  sqlite3x::sqlite3_command select(
      *m_Db, "select * from sync_items where parent_id=? and server_name=? and (status=? or status=?)");
  select.bind(1, item.GetParentId());
  select.bind(2, name);
  select.bind(3, int32_t{SERVER_DIRTY});
  select.bind(4, int32_t{PENDING_UPDATE});
  CSmartPtr<CSyncItem> found = FirstItem(select);
  if (found && found->GetId() == item.GetId()) return nullptr;
  return found;
}

// Not a pure query: when nothing blocks the item any more, its row is written, so call it where a
// write is allowed.
bool CSyncStore::IsWaitingForSibling(CSyncItem& item) {
  if ((item.GetFlags() & FLAG_CONFLICT) == 0) return false;
  CSmartPtr<CSyncItem> other;
  {
    // The inner block closes the select before UpdateItem writes to the same table. Only the name
    // column is compared, so a sibling that has no local name yet does not block the item.
    sqlite3x::sqlite3_command select(*m_Db, "select * from sync_items where parent_id=? and name=? and id!=?");
    select.bind(1, item.GetParentId());
    select.bind(2, item.GetServerSideName());
    select.bind(3, item.GetId());
    other = FirstItem(select);
  }
  if (other) {
    LogCritical("Sync item " + item.ToString() + " waits for " + other->ToString());
    return true;
  }
  item.RemoveFlags(FLAG_CONFLICT);
  UpdateItem(item, NO_SYNC_OPERATION);
  return false;
}

CSmartPtr<CSyncItem> CSyncStore::FindSiblingWithServerName(const CSyncItem& item) {
  if (item.GetStatus() != AGENT_DIRTY) return nullptr;
  std::string name;
  if ((item.GetFlags() & FLAG_NOTIFY_RENAME) != 0) {
    if (item.HasName()) name = item.GetName();
  } else {
    name = item.GetServerSideName();
  }
  // Finds a sibling that still holds the name on the server while its own local change is pending.
  // If the user deletes "a.txt" and renames "b.txt" to "a.txt", the call for the renamed item
  // searches "a.txt" and returns the AgentObsolete row.
  sqlite3x::sqlite3_command select(*m_Db,
                                   "select * from sync_items where parent_id=? and server_name=? and (status=? or "
                                   "status=? or (flags&?)!=0) and id!=?");
  select.bind(1, item.GetParentId());
  select.bind(2, name);
  select.bind(3, int32_t{AGENT_OBSOLETE});
  select.bind(4, int32_t{AGENT_DIRTY});
  select.bind(5, int32_t{FLAG_NOTIFY_RENAME});
  select.bind(6, item.GetId());
  return FirstItem(select);
}

CSyncItemList CSyncStore::GetSiblingsWithSameName(const CSyncItem& item) {
  CSyncItemList list;
  // ?3 is bound once and used for both columns; as this is a single select, a sibling matching by
  // both names is listed once, unlike in GetItemsNamed.
  sqlite3x::sqlite3_command select(
      *m_Db, "select * from sync_items where parent_id=?1 and id!=?2 and (server_name=?3 or name=?3)");
  select.bind(1, item.GetParentId());
  select.bind(2, item.GetId());
  select.bind(3, item.GetServerSideName());
  AppendAll(select, list);
  return list;
}

bool CSyncStore::IsParentFolderValid(const CSyncItem& item) {
  // Parent id 0 is the virtual folder of the project roots and has no row, so it must be accepted
  // before the lookup, which would otherwise report the root's parent as missing.
  if (item.GetParentId() == 0) return true;
  CSmartPtr<CSyncItem> parent = GetItem(item.GetParentId());
  return parent && parent->IsValidParent();
}

bool CSyncStore::HasObsoleteAncestor(const CSyncItem& item) {
  // The walk starts at the parent, so the item's own status does not count, and a project root
  // gives false without a query.
  for (int64_t id = item.GetParentId(); id != 0;) {
    sqlite3x::sqlite3_command select(*m_Db, "select status,parent_id from sync_items where id=?");
    select.bind(1, id);
    sqlite3x::sqlite3_reader row = select.executereader();
    if (!row.read()) throw CConsistencyError("Sync item not found", id);
    if (row.getint(0) == AGENT_OBSOLETE) return true;
    id = row.getint64(1);
  }
  return false;
}

bool CSyncStore::GetFolderStatusList(const std::string& folderPath, SSyncStatusList& list) {
  int64_t folderId = 0;
  bool found = false;
  if (CSmartPtr<CSyncItem> folder = m_PathCache.GetItemByPath(folderPath)) {
    // A file at the path leaves found false and ends in the error below, just like an unknown
    // path.
    found = folder->GetItemType() == ITEM_FOLDER;
    folderId = folder->GetId();
  } else {
    // The master project folder is the virtual parent (id 0) of every project root.
    found = m_Config && folderPath == m_Config->Folders().projectFolder;
  }
  if (!found) {
    LogError("RequestSyncStatusList folder not found: " + folderPath);
    return false;
  }
  list.folder = folderPath;
  sqlite3x::sqlite3_command select(*m_Db, "select * from sync_items where parent_id=?");
  select.bind(1, folderId);
  sqlite3x::sqlite3_reader row = select.executereader();
  while (row.read()) {
    const CSyncItem child(row);
    // Entries are keyed by effective name, so two children with the same one, such as a
    // conflicting pair, share a single entry.
    m_FolderStatus.FillStatusEntry(child, list.entries[child.GetEffectiveName()]);
  }
  return true;
}

}  // namespace tarvo::sync
