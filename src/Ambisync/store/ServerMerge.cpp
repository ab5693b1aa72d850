// The store's side of the server's requests: an announced item merged with what the agent has, the
// server's renames with the name clashes they cause, and the confirmations and deletes that follow.
#include "base/SyncLog.h"
#include "base/Utf8NoCase.h"
#include "db/ConsistencyError.h"
#include "db/FileLock.h"
#include "db/SyncDatabase.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

// Both items have a server file id and it is the same.
bool SameFileId(const CSyncItem& a, const CSyncItem& b) {
  return a.HasSrvFileId() && b.HasSrvFileId() && a.GetSrvFileId() == b.GetSrvFileId();
}

// The item takes the announced server state and then its server file id.
void TakeAnnounced(CSyncItem& item, const CSyncItem& announced) {
  item.TakeServerState(announced);
  if (announced.HasSrvFileId()) item.SetSrvFileId(announced.GetSrvFileId());
}

}  // namespace

CSmartPtr<CSyncItem> CSyncStore::FindMatchForServerItem(const CSyncItem& announced) {
  if (announced.HasSrvFileId()) {
    if (CSmartPtr<CSyncItem> found = GetItemByFileId(announced.GetSrvFileId())) return found;
  }
  sqlite3x::sqlite3_command select(*m_Db,
                                   "select * from sync_items where parent_id=?1 and (ifnull(server_name, name)=?2 "
                                   "collate utf8ci or name=?2 collate utf8ci)");
  select.bind(1, announced.GetParentId());
  select.bind(2, announced.GetServerSideName());
  sqlite3x::sqlite3_reader row = select.executereader();
  if (!row.read()) return nullptr;
  CSmartPtr<CSyncItem> match = new CSyncItem(row);
  // A row without server name matched by its local name; a further row is the better match.
  if (!match->HasServerName() && row.read()) match = new CSyncItem(row);
  return match;
}

bool CSyncStore::IsSameFileVersion(const CSyncItem& local, const CSyncItem& announced, int64_t expectedSize,
                                   int64_t expectedMtime) {
  if (local.GetItemType() != ITEM_FILE || announced.GetItemType() != ITEM_FILE) return false;
  if (local.GetSize() == expectedSize && local.GetMtime() == expectedMtime && SameFileId(local, announced)) {
    return true;
  }
  return local.GetSize() == announced.GetSize() && local.GetMtime() == announced.GetMtime() &&
         (!local.HasSrvFileId() || SameFileId(local, announced));
}

CSyncItemList CSyncStore::MergeServerItem(const CSmartPtr<CSyncItem>& announced, int64_t expectedMtime,
                                          int64_t expectedSize) {
  MakeUniqueServerName(*announced);
  CSyncItemList result;
  CSmartPtr<CSyncItem> existing = FindMatchForServerItem(*announced);
  if (!existing) {
    CreateItem(*announced);
    result += announced;
    return result;
  }
  if (SameFileId(*existing, *announced) && existing->GetItemType() != announced->GetItemType()) {
    throw CConsistencyError("Item type mismatch", existing->GetId());
  }
  switch (existing->GetStatus()) {
    case IN_SYNC:
      // A null id counts as the empty text.
      if (existing->GetSrvFileId() != announced->GetSrvFileId()) {
        throw CConsistencyError("Update of item with different fileid", existing->GetId());
      }
      if (announced->IsFolder()) return result;
      existing->TakeServerState(*announced);
      UpdateItem(*existing, NO_SYNC_OPERATION);
      result += existing;
      return result;

    case AGENT_DIRTY:
    case DIRTY_REJECTED:
      break;  // below

    case SERVER_DIRTY:
    case PENDING_UPDATE:
      if (existing->HasFlag(FLAG_REQ_RENAME) && announced->HasSrvFileId() && !SameFileId(*existing, *announced)) {
        // The name is about to go to another item: the announced one gets a row of its own.
        announced->AddFlags(FLAG_CONFLICT);
        CreateItem(*announced);
        result += existing;
        result += announced;
        return result;
      }
      TakeAnnounced(*existing, *announced);
      UpdateItem(*existing, NO_SYNC_OPERATION);
      result += existing;
      if (existing->IsFolder()) result += PropagateFilePermissions(existing);
      return result;

    case AGENT_OBSOLETE:
      DeleteItem(*existing);
      CreateItem(*announced);
      result += announced;
      return result;

    case NEW_PLACEHOLDER:
      existing->CopyValidColumns(*announced);
      UpdateItem(*existing, NO_SYNC_OPERATION);
      result += existing;
      return result;

    case PENDING_DELETE:
      if (!existing->HasName()) {
        DeleteItem(*existing);
      } else if (existing->GetItemType() == announced->GetItemType() &&
                 EqualUtf8NoCase(existing->GetName(), announced->GetServerSideName())) {
        // The pending delete is cancelled: the item takes the server's state.
        if (announced->HasSrvFileId()) existing->SetSrvFileId(announced->GetSrvFileId());
        if (announced->HasSrvLut()) existing->SetSrvLut(announced->GetSrvLut());
        existing->TakeServerState(*announced);
        UpdateItem(*existing, NO_SYNC_OPERATION);
        result += existing;
        if (existing->IsFolder()) result += PropagateFilePermissions(existing);
        return result;
      } else if (SameFileId(*existing, *announced)) {
        existing->ResetServerIdentity();
        UpdateItem(*existing, NO_SYNC_OPERATION);
      }
      CreateItem(*announced);
      result += announced;
      return result;

    default:
      LogError("Sync error: existing " + existing->ToString() + ", new " + announced->ToString());
      throw CConsistencyError("Request create item which already exists", existing->GetId());
  }

  // The local item has changes of its own (AgentDirty or DirtyRejected).
  if (IsSameFileVersion(*existing, *announced, expectedSize, expectedMtime)) {
    TakeAnnounced(*existing, *announced);
    UpdateItem(*existing, NO_SYNC_OPERATION);
    result += existing;
    return result;
  }
  if (existing->IsFolder() && announced->IsFolder()) {
    if (!existing->HasSrvFileId()) {
      // The agent created the folder and the server reports one of that name: one folder.
      LogCritical("Sync: folder merge: existing " + existing->ToString() + " new " + announced->ToString());
      existing->SetStatusAndFlags(IN_SYNC, FLAG_MERGE);
      existing->ClearServerName();
      existing->SetSrvFileId(announced->GetSrvFileId());
      existing->SetSrvLut(announced->GetSrvLut());
      existing->SetPermissions(announced->GetPermissions());
      existing->SetServerRename(announced->GetServerSideName());
      UpdateItem(*existing, NO_SYNC_OPERATION);
      result += existing;
      result += PropagateFilePermissions(existing);
      return result;
    }
    if (SameFileId(*existing, *announced)) {
      result += existing;
      return result;
    }
    // Two server folders of one name.
    announced->AddFlags(FLAG_CONFLICT);
    CreateItem(*announced);
    existing->AddFlags(FLAG_CONFLICT);
    UpdateItem(*existing, NO_SYNC_OPERATION);
    result += existing;
    result += announced;
    AddConflictRecord(existing->GetId(), announced->GetSrvFileId());
    return result;
  }

  // Two files of different content, or a file and a folder: the local item stays as a new local item in
  // conflict, the server's gets a row of its own, and a lock moves with the server's file.
  existing->ResetServerIdentity();
  existing->SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  existing->AddFlags(FLAG_CONFLICT);
  CSmartPtr<CFileLock> lock;
  if (existing->HasLockId()) {
    lock = CFileLock::Find(*m_Db, existing->GetId());
    existing->ClearLockId();  // the lock row goes with it (trigger)
  }
  UpdateItem(*existing, NO_SYNC_OPERATION);
  announced->AddFlags(FLAG_CONFLICT);
  CreateItem(*announced);
  if (lock) {
    CFileLock(announced->GetId(), lock->GetLockId(), lock->GetHolder(), lock->GetExpires(), lock->GetLockTime(),
              lock->GetStatus())
        .Create(*m_Db);
    announced->SetLockId(lock->GetLockId());
    UpdateItem(*announced, NO_SYNC_OPERATION);
  }
  AddConflictRecord(existing->GetId(), announced->GetSrvFileId());
  result += existing;
  result += announced;
  return result;
}

CSyncItemList CSyncStore::ApplyServerRename(const CSmartPtr<CSyncItem>& item, const std::string& newServerName) {
  CSyncItemList result;
  item->SetServerName(newServerName);
  // A name the server renames to is taken as it is (a numbered one of a clash gets its own again).
  if (item->HasSrvName()) item->ClearSrvName();
  switch (item->GetStatus()) {
    case IN_SYNC:
    case NEW_PLACEHOLDER:
      item->SetStatusAndFlags(SERVER_DIRTY, FLAG_REQ_RENAME);
      result = ResolveServerNameConflict(item);
      break;
    case AGENT_DIRTY:
    case DIRTY_REJECTED:
      item->SetStatus(AGENT_DIRTY);
      if (!item->HasFlag(FLAG_NOTIFY_DIRTY)) {
        item->SetStatusAndFlags(SERVER_DIRTY, FLAG_REQ_RENAME);
      } else {
        item->RemoveFlags(FLAG_NOTIFY_RENAME);
        item->AddFlags(FLAG_REQ_RENAME);
      }
      result = ResolveServerNameConflict(item);
      break;
    case SERVER_DIRTY:
    case PENDING_UPDATE:
      if (item->GetEffectiveName() != newServerName) item->AddFlags(FLAG_REQ_RENAME);
      result = ResolveServerNameConflict(item);
      break;
    case AGENT_OBSOLETE:
    case PENDING_DELETE: {
      std::string path;
      GetItemPath(*item, path);
      LogCritical("Request rename ignored for " + path + ": " + item->ToString());
      break;
    }
  }
  if (item->IsModified()) {
    UpdateItem(*item, NO_SYNC_OPERATION);
    result += item;
  }
  // Shown on disk under its server name: the cached path is stale.
  if (!item->HasName()) m_PathCache.DropItem(*item);
  if (item->GetParentId() == 0) RenameProject(*item, newServerName);
  return result;
}

CSyncItemList CSyncStore::ResolveServerNameConflict(const CSmartPtr<CSyncItem>& item) {
  CSyncItemList result;
  CSmartPtr<CSyncItem> other = FindOtherWithLocalName(*item, item->GetServerName());
  // No clash, or the other item is about to take another name.
  if (!other || (other->HasFlag(FLAG_REQ_RENAME) && !EqualUtf8NoCase(other->GetServerSideName(), item->GetServerName()))) {
    UpdateItem(*item, NO_SYNC_OPERATION);
    result += item;
    return result;
  }
  switch (other->GetStatus()) {
    case IN_SYNC:
    case SERVER_DIRTY:
    case PENDING_UPDATE:
      if (!item->HasFlag(FLAG_REQ_RENAME)) break;
      LogCritical("Sync: internal name conflict with: " + other->ToString());
      UpdateItem(*item, NO_SYNC_OPERATION);
      result += item;
      return result;
    case AGENT_OBSOLETE:
      UpdateItem(*item, NO_SYNC_OPERATION);
      result += item;
      return result;
    case AGENT_DIRTY:
    case DIRTY_REJECTED:
      other->SetStatus(AGENT_DIRTY);
      other->AddFlags(FLAG_CONFLICT);
      item->AddFlags(FLAG_CONFLICT);
      UpdateItem(*other, NO_SYNC_OPERATION);
      UpdateItem(*item, NO_SYNC_OPERATION);
      AddConflictRecord(other->GetId(), item->GetSrvFileId());
      result += other;
      result += item;
      return result;
    case PENDING_DELETE:
      other->ResetServerIdentity();
      item->AddFlags(FLAG_CONFLICT);
      UpdateItem(*other, NO_SYNC_OPERATION);
      UpdateItem(*item, NO_SYNC_OPERATION);
      result += other;
      result += item;
      return result;
  }
  LogError("Sync error: conflict " + other->ToString() + ", update item " + item->ToString());
  throw CFileExistsError("Invalid conflict item", other->GetId());
}

void CSyncStore::ConfirmRename(CSyncItem& item) {
  item.RemoveFlags(FLAG_REQ_RENAME | FLAG_NOTIFY_RENAME);
  if (item.HasServerName()) {
    item.SetName(item.GetServerName());
    item.ClearServerName();
  }
  if (item.GetStatus() == SERVER_DIRTY && !item.HasFlag(FLAG_REQ_UPDATE)) item.SetStatus(IN_SYNC);
  UpdateItem(item, NO_SYNC_OPERATION);
}

void CSyncStore::ConfirmFolderCreated(CSyncItem& item, const std::string& localPath) {
  // An unreadable entry leaves times and node id as they are.
  item.RefreshFromDisk(localPath);
  item.SetInSync();
  UpdateItem(item, SRV_FOLDER_CREATE);
  if (item.HasNodeId()) ClearDuplicateNodeId(item);
}

void CSyncStore::ConfirmFileUpdated(CSyncItem& item) {
  item.SetInSync();
  UpdateItem(item, SRV_FILE_UPDATED);
  if (item.HasNodeId()) ClearDuplicateNodeId(item);
}

void CSyncStore::SetPendingUpdate(CSyncItem& item) {
  item.RemoveFlags(FLAG_REQ_UPDATE);
  item.SetStatus(PENDING_UPDATE);
  UpdateItem(item, NO_SYNC_OPERATION);
}

void CSyncStore::ApplyServerFileDelete(CSyncItem& item, const std::string& lut, int64_t expectedMtime,
                                       int64_t expectedSize, const std::string* expectedMd5) {
  if (item.RequestStatus(PENDING_DELETE) == PENDING_DELETE) {
    // The server deleted another version than the agent holds: the local file is kept as a change.
    bool keep;
    if (item.HasSrvLut() && item.GetSrvLut() != lut) {
      keep = true;
    } else if (expectedMd5) {
      keep = item.HasMd5() && (!item.HasSignature() || item.GetSignature() == item.GetMd5()) &&
             item.GetMd5() != *expectedMd5;
    } else {
      keep = item.GetMtime() != expectedMtime || item.GetSize() != expectedSize;
    }
    if (keep) {
      item.SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
      item.ClearMd5();
      item.ClearSignature();
    }
  }
  UpdateItem(item, NO_SYNC_OPERATION);
  CountUpdate();
}

}  // namespace tarvo::sync
