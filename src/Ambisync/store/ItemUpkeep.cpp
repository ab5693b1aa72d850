// The store's small item operations that the others build on: child lists, watcher and node ids, the
// disabled flag, unsynchronised children and the revival of a deleted tree.
#include "store/ProgressManager.h"
#include "base/SyncLog.h"
#include "db/SyncDatabase.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

void CSyncStore::CountUpdate() {
  if (m_Progress) m_Progress->OnUpdateReceived();
}

std::vector<CSmartPtr<CSyncItem>> CSyncStore::AllItems(sqlite3x::sqlite3_command& select) {
  std::vector<CSmartPtr<CSyncItem>> items;
  sqlite3x::sqlite3_reader row = select.executereader();
  while (row.read()) items.push_back(new CSyncItem(row));
  return items;
}

std::vector<CSmartPtr<CSyncItem>> CSyncStore::ChildItems(int64_t parentId) {
  sqlite3x::sqlite3_command select(*m_Db, "select * from sync_items where parent_id=?");
  select.bind(1, parentId);
  return AllItems(select);
}

CSyncItemList CSyncStore::GetChildren(int64_t parentId) {
  CSyncItemList list;
  for (const CSmartPtr<CSyncItem>& child : ChildItems(parentId)) list += child;
  return list;
}

// ---- ids, flags, collections

// An id belongs to one row (a node id to one row of its folder): any other row that holds it gives it up
// first, on the caller's connection and so in its transaction, also when the item held no id before.
void CSyncStore::SetWatcherId(CSyncItem& item, int64_t watcherId) {
  if (watcherId == 0 || (item.HasWatcherId() && item.GetWatcherId() == watcherId)) return;
  ClearWatcherId(watcherId);
  item.SetWatcherId(watcherId);
}

void CSyncStore::SetNodeId(CSyncItem& item, int64_t nodeId) {
  if (nodeId == 0 || (item.HasNodeId() && item.GetNodeId() == nodeId)) return;
  sqlite3x::sqlite3_command clear(*m_Db, "update sync_items set node_id=null where parent_id=? and node_id=?");
  clear.bind(1, item.GetParentId());
  clear.bind(2, nodeId);
  clear.executenonquery();
  item.SetNodeId(nodeId);
}

void CSyncStore::ClearDuplicateNodeId(const CSyncItem& item) {
  sqlite3x::sqlite3_command clear(*m_Db, "update sync_items set node_id=null where node_id=? and parent_id=? and id!=?");
  clear.bind(1, item.GetNodeId());
  clear.bind(2, item.GetParentId());
  clear.bind(3, item.GetId());
  clear.executenonquery();
}

void CSyncStore::ClearWatcherId(int64_t watcherId) {
  sqlite3x::sqlite3_command clear(*m_Db, "update sync_items set watcher_id=null where watcher_id=?");
  clear.bind(1, watcherId);
  clear.executenonquery();
}

void CSyncStore::SetDisabled(CSyncItem& item, bool disabled) {
  if (disabled && !item.HasFlag(FLAG_DISABLED)) {
    item.AddFlags(FLAG_DISABLED);
    LogCritical("Set disabled ***: " + item.ToString());
  } else if (!disabled && item.HasFlag(FLAG_DISABLED)) {
    item.RemoveFlags(FLAG_DISABLED);
    LogCritical("Reset disabled: " + item.ToString());
  }
  UpdateItem(item, NO_SYNC_OPERATION);
}

void CSyncStore::CollectUnsyncedChildren(int64_t parentId, bool recursive, CSyncItemList& list) {
  for (const CSmartPtr<CSyncItem>& child : ChildItems(parentId)) {
    const int32_t status = child->GetStatus();
    if (status == AGENT_DIRTY || status == SERVER_DIRTY || status == AGENT_OBSOLETE || status == PENDING_DELETE ||
        status == PENDING_UPDATE) {
      list += child;
    }
    if (recursive && child->IsFolder() && status != AGENT_OBSOLETE) {
      CollectUnsyncedChildren(child->GetId(), true, list);
    }
  }
}

void CSyncStore::ReviveDeletedTree(CSyncItemList& list, const CSmartPtr<CSyncItem>& item, bool dropFileIds) {
  const int32_t status = item->GetStatus();
  if (status != IN_SYNC && status != AGENT_DIRTY && status != DIRTY_REJECTED && status != PENDING_UPDATE) {
    DeleteItem(*item);
    return;
  }
  item->AcceptServerName();
  item->SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  item->ClearMd5();
  item->ClearSignature();
  if (dropFileIds) item->ClearSrvFileId();
  UpdateItem(*item, NO_SYNC_OPERATION);
  list.AppendOnce(item);
  if (!item->IsFolder()) return;
  const bool dropBelow = dropFileIds || !item->HasSrvFileId() || item->GetParentId() == 0;
  for (const CSmartPtr<CSyncItem>& child : ChildItems(item->GetId())) ReviveDeletedTree(list, child, dropBelow);
}

}  // namespace tarvo::sync
