/*
 * Takes files and folders off the disk once their rows are PENDING_DELETE, trying again while
 * something stands in the way. Both Execute methods check the row anew and finish without touching
 * the disk if it no longer asks for a deletion. Files go through the engine's trash. A folder is
 * first removed as if it were empty, and ClearFolder with its recursive ClearEntries comes in when
 * that reports content.
 */
#include "command/ServerDeleteCommands.h"

#include <vector>

#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandKinds.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {

// The statuses with which the object counts as gone from the disk.
bool IsGoneStatus(os::EStatusCode status) {
  // A missing file or path counts as success: the object is gone already, and another try could
  // achieve no more.
  return status == os::SUCCESS || status == os::FILE_NOT_FOUND || status == os::INVALID_PATH;
}

std::string DeleteLogLine(const char* what, const std::string& path, const CSyncItem& item, int32_t retries) {
  return std::string("Sync: ") + what + " " + path + ": " + item.ToString() + ", retry count " + std::to_string(retries);
}

}  // namespace

// ---- CDeleteFileRequest

const char* CDeleteFileRequest::Name() const { return kinds::DeleteFileRequest; }

void CDeleteFileRequest::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  if (store == nullptr || item->GetItemType() != ITEM_FILE || item->GetStatus() != PENDING_DELETE) {
    Finish();
    return;
  }
  std::string path;
  store->GetItemPath(*item, path);
  LogCritical(DeleteLogLine("delete", path, *item, m_RetryCount));
  const os::EStatusCode status = context.Engine().MoveToTrash(path, item->GetMtime(), item->GetSize());
  LogInfo("RemoveFile(" + path + "): " + os::StatusNameOrUnknown(status));
  if (IsGoneStatus(status)) {
    Finish();
  } else {
    RetryAfterFileError(status);
  }
}

// ---- CDeleteFolderRequest

const char* CDeleteFolderRequest::Name() const { return kinds::DeleteFolderRequest; }

os::EStatusCode CDeleteFolderRequest::RemoveFolder(const std::string& top, const std::string& path) {
  return os::RemoveEmptyFolder(top, path);
}

// Works depth first and goes on after an entry that stays, so one kept file does not hold back its
// neighbours. A folder that cannot be listed counts as not cleared.
bool CDeleteFolderRequest::ClearEntries(CCommandContext& context, const std::string& top, const std::string& path) {
  std::vector<os::SFolderEntry> entries;
  if (os::ListFolderEntries(top, path, entries) != os::SUCCESS) return false;
  // Taken without a null check: Execute has tested the store by now, and another caller of
  // ClearFolder must do the same.
  CSyncStore& store = *context.Engine().Store();
  bool cleared = true;
  for (const os::SFolderEntry& entry : entries) {
    const std::string child = path + "\\" + entry.name;
    if (entry.link && entry.folder) {
      // A link to a folder holds nothing of its own: it goes as itself, and what it points to stays.
      cleared = RemoveFolder(top, child) == os::SUCCESS && cleared;
    } else if (entry.folder) {
      // The order of the operands matters. RemoveFolder runs if the child's own content went, and
      // cleared stands last so that an earlier failure does not skip the work on this child.
      cleared = ClearEntries(context, top, child) && RemoveFolder(top, child) == os::SUCCESS && cleared;
    } else {
      // Only a file the server's deletion covers goes, and through the trash, which gives back one
      // changed since its last sync. A local change to send and a file the store does not know yet stay.
      const CSmartPtr<CSyncItem> item = store.GetItemByPathAndType(ITEM_FILE, child);
      if (!item || item->GetStatus() != PENDING_DELETE) {
        LogInfo("Sync folder delete keeps " + child + (item ? ": " + item->ToString() : std::string(": not in sync db")));
        cleared = false;
        continue;
      }
      const os::EStatusCode moved = context.Engine().MoveToTrash(child, item->GetMtime(), item->GetSize());
      // The move comes first in the expression for the same reason: it has to happen even when
      // cleared is already false.
      cleared = IsGoneStatus(moved) && cleared;
    }
  }
  return cleared;
}

os::EStatusCode CDeleteFolderRequest::ClearFolder(CCommandContext& context, const std::string& path) {
  LogCritical("Sync folder is not empty: trying to clear folder");
  const std::string master = context.Engine().MasterProjectFolder();
  ClearEntries(context, master, path);
  // The result of ClearEntries is not needed, since the removal itself shows whether anything is
  // left. Every refusal becomes NOT_EMPTY_ERROR, which leads Execute to its delay and scan instead
  // of RetryAfterFileError.
  const os::EStatusCode status = RemoveFolder(master, path);
  return IsGoneStatus(status) ? status : os::NOT_EMPTY_ERROR;
}

void CDeleteFolderRequest::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  if (store == nullptr || !item->IsFolder() || item->GetStatus() != PENDING_DELETE) {
    Finish();
    return;
  }
  std::string path;
  store->GetItemPath(*item, path);
  if (!item->HasFlag(FLAG_UNSUBSCRIBE)) {
    LogCritical(DeleteLogLine("delete", path, *item, m_RetryCount));
    os::EStatusCode status = RemoveFolder(context.Engine().MasterProjectFolder(), path);
    LogInfo("RemoveFolder(" + path + "): " + os::StatusNameOrUnknown(status));
    if (status == os::NOT_EMPTY_ERROR) status = ClearFolder(context, path);
    if (IsGoneStatus(status)) {
      Finish();
      return;
    }
    if (status == os::NOT_EMPTY_ERROR) {
      Delay(kRetryDelay);
      // Counts such as 0, 10 and 20 queue a scan; 11 to 19 do not.
      if (m_RetryCount % kScanEvery == 0) context.Engine().QueueRescan(path);
    } else {
      RetryAfterFileError(status);
    }
  } else {
    // An unsubscribed project's whole folder goes; below it only the project root is handled.
    if (item->GetParentId() != 0) {
      Finish();
      return;
    }
    const os::EStatusCode status = os::DeleteFolderTree(context.Engine().MasterProjectFolder(), path);
    LogCritical(DeleteLogLine("unsubscribe", path, *item, m_RetryCount) + " result " +
                os::StatusNameOrUnknown(status));
    if (IsGoneStatus(status)) {
      Finish();
      return;
    }
    Delay(kRetryDelay);
  }
  // Reached by the tries that failed, as the successful ones have returned. It replaces the delay
  // chosen above, whichever branch set it: with a count of 50 that delay stands, with 51 it
  // becomes 900 s.
  if (m_RetryCount > kPatientTries) Delay(kLongDelay);
}

}  // namespace tarvo::sync
