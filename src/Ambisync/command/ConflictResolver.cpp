/*
 * Moves a conflicting local item to a free conflict-copy name on disk, then brings the database in
 * line. Resolve and ResolveLocalConflict both rely on ComputeConflictName for the rename and
 * change the item's names only after it succeeded, so a failure leaves the row as it was. Resolve
 * goes on to have the commands of the item and its server-changed sibling worked out again.
 */
#include "command/ConflictResolver.h"

#include <cstdlib>

#include "windows/FileNames.h"
#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "windows/ValidFileName.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/UpdateScheduler.h"
#include "db/SyncItemStatus.h"
#include "store/SyncOperation.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {

// True when another item of the folder, not about to go, holds the name locally or on the server.
bool NameTaken(CSyncStore& store, const CSyncItem& item, const std::string& name) {
  const CSyncItemList named = store.GetItemsNamed(item, name);
  // Items about to go do not block a name. If the file of one is still on disk, the rename fails
  // with FILE_EXISTS_ERROR and the next name is tried.
  for (CSyncItem* other = named.Head().Get(); other; other = other->Next().Get()) {
    if (other->GetStatus() != PENDING_DELETE && other->GetStatus() != AGENT_OBSOLETE) return true;
  }
  return false;
}

}  // namespace

// The folder form treats nothing as an extension: "v1.2" with number 3 becomes "v1.2 3".
std::string MakeNumberedName(const std::string& name, int number) { return MakeFolderName(name, number, std::string()); }

std::string CConflictResolver::ConflictName(const std::string& name, bool folder, int number,
                                            const std::string& suffix) {
  return folder ? MakeFolderName(name, number, suffix) : MakeFileName(name, number, suffix);
}

bool CConflictResolver::ComputeConflictName(const CSmartPtr<CSyncItem>& item, std::string& newName) {
  ICommandEngine& engine = context.Engine();
  CSyncStore& store = *engine.Store();
  std::string source;
  store.GetItemPath(*item, source);
  std::string folder;
  store.GetParentFolderPath(*item, folder);
  const std::string suffix = engine.DisplayName();
  const bool isFolder = item->GetItemType() == ITEM_FOLDER;
  const size_t limit = os::MaxNameLength(folder);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Attempt 0 gives a name without a number and attempts 1 to 49 use their own number; from
    // attempt 50 on it is drawn from 0 to 32767.
    const int number = attempt < kCountedAttempts ? attempt : (std::rand() & 0x7FFF);
    // The user's name is of the user's choosing: whatever it holds, the copy is a valid plain name, and
    // short enough for the file system however long the item's own name is.
    const std::string candidate = MakeConflictCopyName(item->GetEffectiveName(), isFolder, number, suffix, limit);
    const std::string target = folder + "\\" + candidate;
    // A candidate that would lead out of the item's own folder ends the search instead of trying
    // the next one.
    if (SPathSplit(target).Folder() != folder) return false;
    if (NameTaken(store, *item, candidate)) continue;
    const os::EStatusCode status = os::RenameFile(engine.MasterProjectFolder(), source, target);
    // The rename itself is the test for a file on disk that the database does not know. Only this
    // result moves on to another name; other failures would meet the next name too.
    if (status == os::FILE_EXISTS_ERROR) continue;
    if (status != os::SUCCESS) return false;
    newName = candidate;
    engine.ExpectLocalChange(item->GetId(), 0, 0);
    if (isFolder) engine.QueueRescan(target);
    return true;
  }
  return false;
}

bool CConflictResolver::Resolve() {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  if (!item) return true;
  ICommandEngine& engine = context.Engine();
  CSyncStore& store = *engine.Store();
  CUpdateScheduler& scheduler = engine.Scheduler();
  const CSmartPtr<CSyncItem> sibling = store.FindServerDirtySibling(*item);
  // The sibling is gone and nothing forces a rename, so the item keeps its name and only the flags
  // are cleared.
  if (!sibling && (item->GetFlags() & FLAG_FORCE_CONFLICT) == 0) {
    item->RemoveFlags(FLAG_CONFLICT | FLAG_UPLOAD);
    store.UpdateItem(*item, NO_SYNC_OPERATION);
    scheduler.UpdateItemCommands(*item);
    return true;
  }
  std::string newName;
  if (!ComputeConflictName(item, newName)) return false;
  std::string folder;
  store.GetParentFolderPath(*item, folder);
  // Built before SetName, while the row still carries the old name that the log and the host are
  // told.
  const std::string oldPath = MakeAbsolutePath(folder, item->GetEffectiveName());
  LogCritical("Sync resolved conflict: " + oldPath + " -> " + newName);
  item->SetName(newName);
  item->RemoveFlags(FLAG_CONFLICT | FLAG_FORCE_CONFLICT | FLAG_UPLOAD);
  store.UpdateItem(*item, NO_SYNC_OPERATION);
  scheduler.UpdateItemCommands(*item);
  if (sibling) {
    // The local item was saved under its new name first, so the old name is free when the
    // sibling's commands are chosen.
    sibling->RemoveFlags(FLAG_CONFLICT | FLAG_UPLOAD);
    store.UpdateItem(*sibling, NO_SYNC_OPERATION);
    scheduler.UpdateItemCommands(*sibling);
  }
  engine.NotifyConflict(oldPath, newName);
  return true;
}

// Unlike Resolve, this leaves the flags alone and neither updates the item's commands nor notifies
// the host.
bool CConflictResolver::ResolveLocalConflict(const CSmartPtr<CSyncItem>& item) {
  const std::string before = item->ToString();
  std::string newName;
  if (!ComputeConflictName(item, newName)) return false;
  LogCritical("Sync resolved local conflict with " + before);
  // With FLAG_REQ_RENAME set the server name is left untouched and the new name goes into the
  // local one.
  if ((item->GetFlags() & FLAG_REQ_RENAME) == 0) {
    item->SetServerName(newName);
  } else {
    item->SetName(newName);
  }
  context.Engine().Store()->UpdateItem(*item, NO_SYNC_OPERATION);
  return true;
}

}  // namespace tarvo::sync
