// The store's file locks: a lock row of file_locks per locked item, pointed to by the item's lock_id,
// its states while a lock or unlock waits to be reported, and the split of a locked file that has local
// changes into the server's locked copy and a new local one.
#include "db/CoreClient.h"
#include "base/SyncConfig.h"
#include "base/SyncLog.h"
#include "db/FileLock.h"
#include "db/SyncDatabase.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

int32_t LockedOperation(bool fromServer) { return fromServer ? SRV_FILE_LOCKED : CL_FILE_LOCKED; }
int32_t UnlockedOperation(bool fromServer) { return fromServer ? SRV_FILE_UNLOCKED : CL_FILE_UNLOCKED; }

}  // namespace

// Records a lock in file_locks and on the item, updating the row if the item already has a lock
// and creating one otherwise. A change the host has yet to hear of is stored as a waiting status,
// which ConfirmLockState later settles.
void CSyncStore::SetLock(CSyncItem& item, bool fromServer, int64_t lockId, int64_t holderUserId,
                         const std::string& holder, int64_t lockTime, int64_t expires) {
  // Without a configuration no user is known, and the lock counts as someone else's.
  const bool own = m_Config && holderUserId == m_Config->UserId();
  int32_t operation = NO_SYNC_OPERATION;
  if (item.HasLockId()) {
    CFileLock lock(*m_Db, item.GetId());
    lock.SetLockId(lockId);
    lock.SetHolder(holder);
    lock.SetExpires(expires);
    lock.SetLockTime(lockTime);
    // A lock the host already knows in that form is reported now; any other waits for its report.
    if (own) {
      // For the user's own lock the settled status is FILE_LOCK_UNLOCKED, because it does not bar
      // this user from the file. For another holder it is FILE_LOCK_LOCKED.
      if (lock.GetStatus() == FILE_LOCK_UNLOCKED) {
        operation = LockedOperation(fromServer);
      } else {
        lock.SetStatus(fromServer ? FILE_LOCK_UNLOCK_OWN_SRV : FILE_LOCK_UNLOCK_OWN_CL);
      }
    } else if (lock.GetStatus() == FILE_LOCK_LOCKED) {
      operation = LockedOperation(fromServer);
    } else {
      lock.SetStatus(fromServer ? FILE_LOCK_LOCK_SRV : FILE_LOCK_LOCK_CL);
    }
    lock.Update(*m_Db);
    // Writing the item reports the operation along with it. With an unchanged lock id there is
    // nothing to write, so a separate report is sent, and only if the lock is not waiting.
    if (item.GetLockId() != lockId) {
      item.SetLockId(lockId);
      UpdateItem(item, operation);
    } else if (operation != NO_SYNC_OPERATION) {
      Report(item, operation);
    }
    return;
  }
  // A new lock of the user's own is settled and reported at once; one held by another user first
  // waits as server side or client side.
  const int32_t status = own ? FILE_LOCK_UNLOCKED : fromServer ? FILE_LOCK_LOCK_SRV : FILE_LOCK_LOCK_CL;
  if (own) operation = LockedOperation(fromServer);
  CFileLock(item.GetId(), lockId, holder, expires, lockTime, status).Create(*m_Db);
  item.SetLockId(lockId);
  UpdateItem(item, operation);
}

// Unlocks in two steps if the host knows the file as locked, and in one step for any other status.
void CSyncStore::UnlockFile(CSyncItem& item, bool fromServer) {
  if (!item.HasLockId()) return;
  CFileLock lock(*m_Db, item.GetId());
  LogInfo("Sync unlock file [" + lock.ToString() + "]");
  if (lock.GetStatus() == FILE_LOCK_LOCKED) {
    // The item keeps its lock id until the unlock is reported.
    lock.SetStatus(fromServer ? FILE_LOCK_UNLOCK_SRV : FILE_LOCK_UNLOCK_CL);
    lock.Update(*m_Db);
    return;
  }
  item.ClearLockId();
  UpdateItem(item, UnlockedOperation(fromServer));
}

// Clears the lock at once, without a waiting status. The side to report comes from the stored
// lock, as the caller does not pass one.
void CSyncStore::DeleteLock(CSyncItem& item) {
  if (!item.HasLockId()) return;
  CFileLock lock(*m_Db, item.GetId());
  LogInfo("Sync delete lock [" + lock.ToString() + "]");
  item.ClearLockId();
  UpdateItem(item, UnlockedOperation(lock.IsServerSide()));
}

void CSyncStore::GetLockInfo(const CSyncItem& item, SLockInfo& info) {
  info = SLockInfo();
  if (!item.HasLockId()) return;
  CFileLock lock(*m_Db, item.GetId());
  // State 2 means a released lock and 1 one still in force; without a lock the caller gets the
  // defaults.
  info.state = lock.IsReleased() ? 2 : 1;
  info.lockTime = lock.GetLockTime();
  info.expires = lock.GetExpires();
  info.holder = lock.GetHolder();
}

bool CSyncStore::IsItemLocked(const CSyncItem& item) {
  if (!item.HasLockId()) return false;
  CSmartPtr<CFileLock> lock = CFileLock::Find(*m_Db, item.GetId());
  // A lock id whose row cannot be found counts as not locked.
  return lock && lock->IsActive();
}

void CSyncStore::ReportLockedItems() {
  CSyncItemList locked;
  {
    // The rows are collected and the statement is closed by this scope before any report goes out,
    // so no query is open while reports run.
    sqlite3x::sqlite3_command select(*m_Db, "select si.* from file_locks fl, sync_items si where si.id=fl.item_id");
    AppendAll(select, locked);
  }
  for (CSyncItem* item = locked.Head().Get(); item; item = item->Next().Get()) Report(*item, NO_SYNC_OPERATION);
}

// Settles a waiting lock once its state is confirmed. The side and ownership bits sit in the old
// status, so it is read before SetStatus overwrites it.
void CSyncStore::ConfirmLockState(CSyncItem& item, CFileLock& lock, bool locked) {
  const int32_t previous = lock.GetStatus();
  const bool server = (previous & CFileLock::kServerBit) != 0;
  int32_t operation;
  if (locked) {
    lock.SetStatus(FILE_LOCK_LOCKED);
    operation = LockedOperation(server);
  } else if (previous & CFileLock::kOwnBit) {
    lock.SetStatus(FILE_LOCK_UNLOCKED);
    operation = UnlockedOperation(server);
  } else {
    // DeleteLock updates the item and reports the unlock itself, so the write and report below are
    // skipped.
    DeleteLock(item);
    return;
  }
  lock.Update(*m_Db);
  Report(item, operation);
}

std::string CSyncStore::GetLockHolder(const CSyncItem& item) {
  if (!item.HasLockId()) return std::string();
  return CFileLock(*m_Db, item.GetId()).GetHolder();
}

// Acts only when the item has unsent changes and an active lock; otherwise the list is empty and
// nothing changes.
CSyncItemList CSyncStore::ResolveLockConflict(const CSmartPtr<CSyncItem>& item) {
  CSyncItemList list;
  if (!item->HasFlag(FLAG_NOTIFY_DIRTY) || !IsItemLocked(*item)) return list;
  LogCritical("Resolve lock conflict after lock: " + item->ToString());
  // Read before the item gives up its lock id, since the server copy's lock row is built from
  // these values.
  const CFileLock lock(*m_Db, item->GetId());

  // The server's copy keeps the server identity and the lock; the local changes become a new file.
  CSmartPtr<CSyncItem> serverCopy = new CSyncItem(item->GetParentId(), ITEM_FILE, item->GetServerSideName(),
                                                  item->GetSrvFileId(), item->GetSrvLut(), item->GetPermissions(),
                                                  FLAG_CONFLICT | FLAG_MISSING);
  // The constructor takes a value even when the item has none, so the absence has to be restored.
  if (!item->HasSrvLut()) serverCopy->ClearSrvLut();
  serverCopy->SetMtime(item->GetMtime());
  serverCopy->SetSize(item->GetSize());

  item->SetStatusAndFlags(AGENT_DIRTY, FLAG_CONFLICT | FLAG_NOTIFY_DIRTY);
  item->ResetServerIdentity();
  item->ClearLockId();
  m_PathCache.DropItem(*item);
  // The item is stored without its server identity before the copy is created with it, so two rows
  // never carry the same server file id.
  UpdateItem(*item, NO_SYNC_OPERATION);

  CreateItem(*serverCopy);
  // The lock row needs the id the copy gets from CreateItem, which is why the copy is written a
  // second time with its lock id.
  CFileLock(serverCopy->GetId(), lock.GetLockId(), lock.GetHolder(), lock.GetExpires(), lock.GetLockTime(),
            lock.GetStatus())
      .Create(*m_Db);
  serverCopy->SetLockId(lock.GetLockId());
  UpdateItem(*serverCopy, NO_SYNC_OPERATION);
  AddConflictRecord(serverCopy->GetId(), serverCopy->GetSrvFileId());
  list += item;
  list += serverCopy;
  return list;
}

}  // namespace tarvo::sync
