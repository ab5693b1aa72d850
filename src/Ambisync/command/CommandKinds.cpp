/*
 * Decides which commands a sync item needs from its type, status, flags and ids, and pairs each of
 * these tests with a function that creates the command. RegisterCommandKinds enters the pairs into
 * the command factory, with Test and Create as adapters that give every kind the same two
 * signatures. Several tests are tuned to each other, so that an item refused by one is taken up by
 * another; a change to one condition has to be checked against its neighbours. The command that
 * settles conflicts is also defined here.
 */
#include "command/CommandKinds.h"

#include <string>

#include "base/SyncLog.h"
#include "command/Command.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandFactory.h"
#include "command/ConflictResolver.h"
#include "command/CreateFolderCommand.h"
#include "command/CreateFolderRequest.h"
#include "command/DeleteItemCommand.h"
#include "command/DownloadFileRequest.h"
#include "command/DownloadRequestCommand.h"
#include "command/LockCommands.h"
#include "command/RecoveryCheckCommand.h"
#include "command/RenameItemNotification.h"
#include "command/RenameItemRequest.h"
#include "command/RequestFileInfoCommand.h"
#include "command/ServerDeleteCommands.h"
#include "command/UploadFileCommand.h"
#include "command/UpdateScheduler.h"
#include "db/FileLock.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "store/SyncStore.h"
#include "windows/ValidFileName.h"

namespace tarvo::sync {

namespace kinds {
// The extern declarations in the header give these const arrays external linkage. Without them
// each array would be private to this file, and other files could not name the address that
// identifies the kind.
const char ConflictResolveCommand[] = "ConflictResolveCommand";
const char RecoveryCheckCommand[] = "RecoveryCheckCommand";
const char CreateFolderCommand[] = "CreateFolderCommand";
const char CreateFolderRequest[] = "CreateFolderRequest";
const char DeleteFileRequest[] = "DeleteFileRequest";
const char DeleteFolderRequest[] = "DeleteFolderRequest";
const char DeleteProjectCommand[] = "DeleteProjectCommand";
const char DeleteItemCommand[] = "DeleteItemCommand";
const char DownloadFile[] = "DownloadFile";
const char DownloadRequest[] = "DownloadRequest";
const char LockFileRequest[] = "LockFileRequest";
const char RenameItemNotification[] = "RenameItemNotification";
const char RequestRenameRequest[] = "RequestRenameRequest";
const char RequestFileInfo[] = "RequestFileInfo";
const char UploadFileCommand[] = "UploadFileCommand";
}  // namespace kinds

namespace {

template <class Command>
CCommand* Create(CCommandContext* context) {
  return new Command(context->ItemId());
}

// A local item that stands in conflict with a server change is renamed aside.
class CConflictResolveCommand : public CServerCommand {
 public:
  using CServerCommand::CServerCommand;
  const char* Name() const override { return kinds::ConflictResolveCommand; }

 protected:
  void Execute(CCommandContext& context) override {
    // An item that lost its conflict flag since the command was made is finished without touching
    // the disk. A failed Resolve is tried again after 60 s as long as RetryCount() is below 10.
    if ((context.GetItem()->GetFlags() & FLAG_CONFLICT) == 0 || CConflictResolver(context).Resolve()) {
      Finish();
    } else if (RetryCount() < kAttempts) {
      Delay(kRetryDelay);
    } else {
      // No end of tries: the user hears of the file, which stays as it is here, neither uploaded nor
      // replaced; a change of it (or the next scan) brings a new command.
      std::string path;
      context.Engine().Store()->GetItemPath(*context.GetItem(), path);
      LogCritical("Sync cannot resolve conflict after " + std::to_string(RetryCount()) + " attempts: " + path);
      NotifyAlert(false, path + ": the conflict with the server's version could not be settled; the file is kept "
                               "as it is on this computer");
      Finish();
    }
  }

 private:
  static constexpr double kRetryDelay = 60;
  static constexpr int32_t kAttempts = 10;
};

// ---- the kind tests: when a command of the kind must exist for the item

bool Has(const CSyncItem& item, uint32_t flags) { return (item.GetFlags() & flags) == flags; }
// Not the opposite of Has when several flags are given: with one of two flags set, both functions
// return false.
bool Lacks(const CSyncItem& item, uint32_t flags) { return (item.GetFlags() & flags) == 0; }
bool IsFile(const CSyncItem& item) { return item.GetItemType() == ITEM_FILE; }
bool IsFolder(const CSyncItem& item) { return item.GetItemType() == ITEM_FOLDER; }
bool IsRoot(const CSyncItem& item) { return IsFolder(item) && item.GetParentId() == 0; }

// A name other members cannot take never goes to the server (the item is reported as a violation).
bool SendsANameOthersCanMake(const CSyncItem& item) { return IsNameOthersCanMake(item.GetServerSideName()); }

// Without a store the answer is false, so neither a folder nor a file is announced while the
// engine has none.
bool NoObsoleteAncestor(CCommandContext& context, const CSyncItem& item) {
  CSyncStore* store = context.Engine().Store();
  return store != nullptr && !store->HasObsoleteAncestor(item);
}

// Runs the test on the context's item; no item, no command.
template <bool (*kTest)(CCommandContext&, const CSyncItem&)>
bool Test(CCommandContext* context) {
  const CSmartPtr<CSyncItem>& item = context->GetItem();
  return item && kTest(*context, *item);
}

// The tests for creating a folder, uploading and notifying a rename refuse FLAG_CONFLICT, so those
// commands come up only after this kind has cleared the flag and the item has been evaluated
// again.
bool NeedsConflictResolve(CCommandContext&, const CSyncItem& item) {
  return item.GetStatus() == AGENT_DIRTY && Has(item, FLAG_CONFLICT);
}

bool NeedsRecoveryCheck(CCommandContext&, const CSyncItem& item) { return IsRoot(item) && Has(item, FLAG_RECOVERY); }

// Dirty, with its own content or no new name alone to send, no conflict, nothing above it going away.
bool NeedsCreateFolder(CCommandContext& context, const CSyncItem& item) {
  if (!IsFolder(item) || item.GetStatus() != AGENT_DIRTY) return false;
  // With FLAG_NOTIFY_RENAME alone the folder is left to NeedsRenameNotification. With both flags,
  // or with neither, it belongs to this kind, and the create request carries its current name.
  if (Lacks(item, FLAG_NOTIFY_DIRTY) && Has(item, FLAG_NOTIFY_RENAME)) return false;
  return Lacks(item, FLAG_CONFLICT) && SendsANameOthersCanMake(item) && NoObsoleteAncestor(context, item);
}

bool NeedsCreateFolderRequest(CCommandContext&, const CSyncItem& item) {
  return IsFolder(item) && !IsRoot(item) && item.GetStatus() == SERVER_DIRTY && Has(item, FLAG_REQ_UPDATE);
}

bool NeedsDeleteFile(CCommandContext&, const CSyncItem& item) {
  return IsFile(item) && item.GetStatus() == PENDING_DELETE;
}

bool NeedsDeleteFolder(CCommandContext&, const CSyncItem& item) {
  return IsFolder(item) && item.GetStatus() == PENDING_DELETE;
}

bool NeedsDeleteProject(CCommandContext&, const CSyncItem& item) {
  if (!IsRoot(item)) return false;
  // A root in PENDING_DELETE also passes NeedsDeleteFolder, so with FLAG_SEND_UNSUBSCRIBE set it
  // needs commands of both kinds.
  return item.GetStatus() == AGENT_OBSOLETE || (item.GetStatus() == PENDING_DELETE && Has(item, FLAG_SEND_UNSUBSCRIBE));
}

// A file never sent to the server while its upload runs is left to the file-info request.
bool NeedsDeleteItem(CCommandContext&, const CSyncItem& item) {
  if (item.GetStatus() != AGENT_OBSOLETE || IsRoot(item)) return false;
  // A file is refused only when it has no server id and FLAG_UPLOAD is set, which is the case
  // NeedsFileInfo tests for. Folders pass whatever their flags; root folders were already left to
  // NeedsDeleteProject.
  return !IsFile(item) || item.HasSrvFileId() || Lacks(item, FLAG_UPLOAD);
}

bool NeedsDownloadFile(CCommandContext&, const CSyncItem& item) {
  if (!IsFile(item)) return false;
  // SERVER_DIRTY alone is not enough, it takes FLAG_REQ_UPDATE as well; PENDING_UPDATE needs no
  // flag.
  return (item.GetStatus() == SERVER_DIRTY && Has(item, FLAG_REQ_UPDATE)) || item.GetStatus() == PENDING_UPDATE;
}

bool NeedsDownloadRequest(CCommandContext&, const CSyncItem& item) {
  // This does not exclude NeedsDownloadFile: a SERVER_DIRTY file with both FLAG_MISSING and
  // FLAG_REQ_UPDATE can need both kinds.
  return IsFile(item) && item.GetStatus() == SERVER_DIRTY && Has(item, FLAG_MISSING) && item.HasSrvFileId() &&
         item.GetPermissions() >= PERM_ACCESS;
}

// A lock that expires, or one whose lock or unlock is still to be carried out.
bool NeedsLockFileRequest(CCommandContext& context, const CSyncItem& item) {
  CSyncDatabase* db = context.Engine().Database();
  // The lock id is looked at first, so the lock row is searched for only when the item has one. A
  // lock id without a row needs no command, nor does a lock with expiry 0 and neither the lock nor
  // the unlock bit set.
  if (!item.HasLockId() || db == nullptr) return false;
  const CSmartPtr<CFileLock> lock = CFileLock::Find(*db, item.GetId());
  return lock && (lock->GetExpires() != 0 || (lock->GetStatus() & (FILE_LOCK_LOCK_CL | CFileLock::kUnlockBit)) != 0);
}

bool NeedsRenameNotification(CCommandContext&, const CSyncItem& item) {
  // Files and folders are treated alike here. The server must already know the item by an id and a
  // name, and an item with FLAG_NOTIFY_DIRTY is left out because its create or upload request
  // covers it.
  return Has(item, FLAG_NOTIFY_RENAME) && Lacks(item, FLAG_NOTIFY_DIRTY | FLAG_CONFLICT) && item.HasName() &&
         item.HasServerName() && item.HasSrvFileId() && IsNameOthersCanMake(item.GetName());
}

bool NeedsRenameRequest(CCommandContext&, const CSyncItem& item) { return Has(item, FLAG_REQ_RENAME); }

bool NeedsFileInfo(CCommandContext& context, const CSyncItem& item) {
  // The answer depends on the scheduler as well as on the row. While an upload command exists for
  // the file, neither this kind nor NeedsDeleteItem applies, so the file has to be evaluated again
  // once that command is gone.
  return IsFile(item) && item.GetStatus() == AGENT_OBSOLETE && !item.HasSrvFileId() && Has(item, FLAG_UPLOAD) &&
         context.Engine().Scheduler().FindCommand(item.GetId(), kinds::UploadFileCommand) == nullptr;
}

bool NeedsUpload(CCommandContext& context, const CSyncItem& item) {
  if (!IsFile(item) || (item.GetStatus() != AGENT_DIRTY && item.GetStatus() != DIRTY_REJECTED)) return false;
  // Unlike a folder, a file needs FLAG_NOTIFY_DIRTY in every case; a dirty file without it has no
  // content to send.
  return Has(item, FLAG_NOTIFY_DIRTY) && Lacks(item, FLAG_CONFLICT) && SendsANameOthersCanMake(item) &&
         NoObsoleteAncestor(context, item);
}

// The test is a template argument, so Test<kTest> is an ordinary function whose address fits the
// plain function pointer the factory stores.
template <bool (*kTest)(CCommandContext&, const CSyncItem&), class Command>
void RegisterKind(const char* name) {
  CCommandFactory::Register(name, Test<kTest>, Create<Command>);
}

}  // namespace

// The order of the calls sets the indexes, from 0 for ConflictResolveCommand to 14 for
// UploadFileCommand. Inserting or moving a line shifts the indexes after it, and the total must
// stay within CCommandFactory::kCapacity.
void RegisterCommandKinds() {
  using namespace kinds;
  PlaceholderItem();
  RegisterKind<NeedsConflictResolve, CConflictResolveCommand>(ConflictResolveCommand);
  RegisterKind<NeedsRecoveryCheck, CRecoveryCheckCommand>(RecoveryCheckCommand);
  RegisterKind<NeedsCreateFolder, CCreateFolderCommand>(CreateFolderCommand);
  RegisterKind<NeedsCreateFolderRequest, CCreateFolderRequest>(CreateFolderRequest);
  RegisterKind<NeedsDeleteFile, CDeleteFileRequest>(DeleteFileRequest);
  RegisterKind<NeedsDeleteFolder, CDeleteFolderRequest>(DeleteFolderRequest);
  RegisterKind<NeedsDeleteProject, CDeleteProjectCommand>(DeleteProjectCommand);
  RegisterKind<NeedsDeleteItem, CDeleteItemCommand>(DeleteItemCommand);
  RegisterKind<NeedsDownloadFile, CDownloadFileRequest>(DownloadFile);
  RegisterKind<NeedsDownloadRequest, CDownloadRequestCommand>(DownloadRequest);
  RegisterKind<NeedsLockFileRequest, CLockFileRequest>(LockFileRequest);
  RegisterKind<NeedsRenameNotification, CRenameItemNotification>(RenameItemNotification);
  RegisterKind<NeedsRenameRequest, CRenameItemRequest>(RequestRenameRequest);
  RegisterKind<NeedsFileInfo, CRequestFileInfoCommand>(RequestFileInfo);
  RegisterKind<NeedsUpload, CUploadFileCommand>(UploadFileCommand);
}

}  // namespace tarvo::sync
