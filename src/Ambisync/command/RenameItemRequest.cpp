#include "command/RenameItemRequest.h"

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "base/Utf8NoCase.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandKinds.h"
#include "command/ConflictResolver.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"
#include "windows/ValidFileName.h"

namespace tarvo::sync {

bool IsAcceptableServerName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("\\/") != std::string::npos) return false;
  return MakeValidFileName(name) == name;
}

const char* CRenameItemRequest::Name() const { return kinds::RequestRenameRequest; }

void CRenameItemRequest::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  if (!item || store == nullptr || !item->HasFlag(FLAG_REQ_RENAME)) {
    Finish();
    return;
  }
  if (store->IsWaitingForSibling(*item)) {
    // The item keeps req-rename: a later evaluation makes the command again.
    if (m_RetryCount < kSiblingSteps) {
      Delay(kSiblingDelay);
    } else {
      Finish();
    }
    return;
  }
  DoRename(context);
}

void CRenameItemRequest::DoRename(CCommandContext& context) {
  if (!CheckRenameOrder(context)) {
    Delay(kStepDelay);
    return;
  }
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore& store = *context.Engine().Store();
  if (!IsAcceptableServerName(item->GetServerSideName())) {
    // A name that would lead out of the item's folder is never applied.
    LogError("Sync: rename refused, invalid name: " + item->ToString());
    Finish();
    return;
  }
  std::string oldPath;
  std::string parentPath;
  store.GetItemPath(*item, oldPath);
  store.GetParentFolderPath(*item, parentPath);
  const std::string newPath = MakeAbsolutePath(parentPath, item->GetServerSideName());
  LogCritical("Sync: rename " + oldPath + ": " + item->ToString() + ", retry count " + std::to_string(m_RetryCount));
  if (oldPath == newPath) {
    CSyncDatabase* db = context.Engine().Database();
    sqlite3x::sqlite3_transaction transaction(*db);
    store.ConfirmRename(*item);
    transaction.commit();
    Finish();
    return;
  }
  if (!EqualUtf8NoCase(oldPath, newPath) && os::FileExists(newPath)) {
    LogCritical("Sync: Rename request to existing item");
    RetryAfterFileError(os::FILE_EXISTS_ERROR);
    // Now and then the folder is scanned, so that the item in the way is picked up.
    if (m_RetryCount % 10 == 0) context.Engine().QueueRescan(parentPath);
    return;
  }
  const os::EStatusCode status = os::RenameFile(context.Engine().MasterProjectFolder(), oldPath, newPath);
  if (status == os::SUCCESS) {
    context.Engine().ExpectLocalChange(item->GetId(), item->GetMtime(), item->GetSize());
    Delay(kStepDelay);
  } else if ((status == os::FILE_NOT_FOUND || status == os::INVALID_PATH) && !os::FileExists(oldPath)) {
    LogInfo("Sync: file not found - ignore");
    Finish();
  } else if (status == os::FILE_NOT_FOUND || status == os::INVALID_PATH) {
    // The file is still there: the move failed for a reason the system did not name.
    RetryAfterFileError(os::FAILURE);
  } else {
    RetryAfterFileError(status);
  }
}

bool CRenameItemRequest::CheckRenameOrder(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore& store = *context.Engine().Store();
  const CSmartPtr<CSyncItem> occupant = store.FindOtherWithLocalName(*item, item->GetServerSideName());
  if (!occupant) return true;
  int64_t smallest = occupant->GetId();
  CSmartPtr<CSyncItem> current = occupant;
  // A walk that comes back to an item it saw ends there (a loop that does not hold this item).
  int32_t steps = 0;
  while (current) {
    if (!current->HasFlag(FLAG_REQ_RENAME)) break;
    if (current->GetId() < smallest) smallest = current->GetId();
    if (current->GetId() == item->GetId() ||
        EqualUtf8NoCase(current->GetServerSideName(), item->GetEffectiveName())) {
      if (occupant->GetId() == smallest) return CConflictResolver(context).ResolveLocalConflict(occupant);
      LogCritical("Sync: wait local conflict resolution");
      return false;
    }
    if (++steps > 1000) {
      current = nullptr;
      break;
    }
    current = store.FindOtherWithLocalName(*current, current->GetServerSideName());
  }
  if (m_RetryCount > 3 && current && current->GetStatus() == IN_SYNC &&
      EqualUtf8NoCase(current->GetEffectiveName(), item->GetServerSideName())) {
    // An item in sync, not being renamed, sits on the name: this item takes a free numbered one.
    CSyncDatabase* db = context.Engine().Database();
    sqlite3x::sqlite3_transaction transaction(*db);
    store.MakeUniqueServerName(*item);
    store.UpdateItem(*item, NO_SYNC_OPERATION);
    transaction.commit();
    return true;
  }
  LogCritical("Sync: wait for item " + occupant->ToString());
  return false;
}

}  // namespace tarvo::sync
