#include "command/CreateFolderRequest.h"

#include <string>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandKinds.h"
#include "command/UpdateScheduler.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {

// The status's name for the log; "<UNKNOWN>" past the last file status.
const char* CreatedFolderStatusText(os::EStatusCode status) {
  return static_cast<int>(status) >= 0 && static_cast<int>(status) <= 12 ? os::StatusName(status) : "<UNKNOWN>";
}

}  // namespace

const char* CCreateFolderRequest::Name() const { return kinds::CreateFolderRequest; }

void CCreateFolderRequest::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore& store = *context.Engine().Store();
  if (!item->IsFolder() || item->IsProjectRoot() || item->GetStatus() != SERVER_DIRTY ||
      !item->HasFlag(FLAG_REQ_UPDATE)) {
    Finish();
    return;
  }
  if (item->HasFlag(FLAG_CONFLICT) && store.IsWaitingForSibling(*item)) {
    Delay(kSiblingDelay);
    return;
  }
  std::string path;
  store.GetItemPath(*item, path);
  os::EStatusCode status = os::CreateFolder(context.Engine().MasterProjectFolder(), path);
  const std::string parentPath = GetParentPath(path);
  // The system names no reason for a refused folder: a parent that is not there yet is one.
  if (status == os::PERMISSION_NOT_ALLOWED && !os::IsFolder(parentPath)) status = os::FILE_NOT_FOUND;
  LogCritical("Sync: create " + path + ": " + item->ToString() + ", retry count " + std::to_string(m_RetryCount) +
              " -> " + CreatedFolderStatusText(status));
  switch (status) {
    case os::SUCCESS: {
      CSyncDatabase* db = context.Engine().Database();
      sqlite3x::sqlite3_transaction transaction(*db);
      store.ConfirmFolderCreated(*item, path);
      transaction.commit();
      context.Engine().ExpectLocalChange(item->GetId(), item->GetMtime(), item->GetSize());
      context.Engine().Scheduler().ProcessChildren(*item);
      FinishAndUpdate(context);
      return;
    }
    case os::FILE_NOT_FOUND:
    case os::INVALID_PATH:
    case os::INVALID_FILENAME:
      LogInfo("Sync scheduler: item ID " + std::to_string(item->GetId()) + ": suspending until parent is created");
      Finish();
      return;
    case os::FILE_EXISTS_ERROR:
      if (os::IsLinkAt(path)) {
        // A link is never followed nor replaced, and no scan makes it an item: trying again would only
        // find it again. The user is told; its removal (a watcher event) brings the folder.
        store.NotifyLinkInTheWay(*item, path);
        Finish();
        return;
      }
      Delay(kExistsDelay);
      if (m_RetryCount % kScanEvery == 0) context.Engine().QueueRescan(parentPath);
      return;
    default:
      RetryAfterFileError(status);
      return;
  }
}

}  // namespace tarvo::sync
