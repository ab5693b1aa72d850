#include "store/FolderStatusManager.h"

#include "CoreClient.h"
#include "db/FileLock.h"
#include "db/SyncItems.h"
#include "store/SyncOperation.h"

namespace tarvo::sync {

namespace {

// The item's lock as the host sees it: none without a lock id or lock row, 1 while active, 2 otherwise.
SItemLockState LockStateOf(sqlite3x::sqlite3_connection& db, const CSyncItem& item) {
  SItemLockState state;
  if (!item.HasLockId()) return state;
  sqlite3x::sqlite3_command select(db, "select * from file_locks where item_id=?");
  select.bind(1, item.GetId());
  sqlite3x::sqlite3_reader row = select.executereader();
  if (!row.read()) return state;
  CFileLock lock;
  lock.Load(row);
  state.state = lock.IsActive() ? 1 : 2;
  state.lockTime = lock.GetLockTime();
  state.expires = lock.GetExpires();
  state.holder = lock.GetHolder();
  return state;
}

}  // namespace

CFolderStatusManager::CFolderStatusManager(sqlite3x::sqlite3_connection& db, CSyncStore& store,
                                           CItemStatusClient* client)
    : m_Db(db), m_Store(store), m_Client(client) {}

bool CFolderStatusManager::IsUnsynced(int32_t status) {
  return status == AGENT_DIRTY || status == SERVER_DIRTY || status == PENDING_UPDATE;
}

void CFolderStatusManager::Init() {
  m_Unsynced.clear();
  sqlite3x::sqlite3_command select(m_Db, "select id, parent_id from sync_items where status in (?,?,?)");
  select.bind(1, int32_t{AGENT_DIRTY});
  select.bind(2, int32_t{SERVER_DIRTY});
  select.bind(3, int32_t{PENDING_UPDATE});
  sqlite3x::sqlite3_reader row = select.executereader();
  while (row.read()) m_Unsynced[row.getint64(1)].insert(row.getint64(0));
}

void CFolderStatusManager::Record(const CSyncItem& item) {
  if (IsUnsynced(item.GetStatus())) {
    m_Unsynced[item.GetParentId()].insert(item.GetId());
    return;
  }
  auto folder = m_Unsynced.find(item.GetParentId());
  if (folder == m_Unsynced.end()) return;
  folder->second.erase(item.GetId());
  if (folder->second.empty()) m_Unsynced.erase(folder);
}

void CFolderStatusManager::UpdateItemStatus(const CSyncItem& item, int32_t operation) {
  if (m_Client) {
    SItemStatusRecord record;
    record.lastModifiedBy = item.GetSrvLastModUser();
    record.id = item.GetId();
    record.itemType = item.GetItemType();
    record.status = item.GetStatus();
    record.lock = LockStateOf(m_Db, item);
    record.operation = operation;
    record.permissions = item.GetPermissions();
    m_Client->OnItemStatusChanged(record);
  }
  Record(item);
}

void CFolderStatusManager::UpdateItem(const CSyncItem& item, int32_t operation) {
  if (item.GetItemType() != ITEM_FOLDER || !HasUnsynced(item.GetId())) {
    UpdateItemStatus(item, operation);
    return;
  }
  if (operation != NO_SYNC_OPERATION) UpdateItemStatus(item, operation);
  if (item.IsObsoleteOrPendingDelete()) m_Unsynced.erase(item.GetId());
}

void CFolderStatusManager::FillStatusEntry(const CSyncItem& child, SSyncStatusEntry& entry) {
  entry.status = child.GetStatus();
  entry.lastModifiedBy = child.GetSrvLastModUser();
  entry.lock = LockStateOf(m_Db, child);
  entry.itemType = child.GetItemType();
  entry.permissions = child.GetPermissions();
}

}  // namespace tarvo::sync
