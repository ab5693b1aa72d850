#include "command/CommandKinds.h"

#include "command/Command.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandFactory.h"
#include "command/ConflictResolver.h"
#include "db/SyncItemStatus.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace kinds {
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

// A kind whose own step is not built yet: it finishes at its first step.
template <const char* kName>
class CStandInCommand : public CAgentItemCommand {
 public:
  using CAgentItemCommand::CAgentItemCommand;
  const char* Name() const override { return kName; }

 protected:
  void Execute(CCommandContext&) override { Finish(); }
  void OnCommit(CCommandContext&, const std::string&) override { Finish(); }
  void OnError(CCommandContext&, ResponseCode, const std::string&) override { Finish(); }
};

template <const char* kName>
CCommand* CreateStandIn(CCommandContext* context) {
  return new CStandInCommand<kName>(context->ItemId());
}

bool NotNeeded(CCommandContext*) { return false; }

// A local item that stands in conflict with a server change is renamed aside.
class CConflictResolveCommand : public CAgentItemCommand {
 public:
  using CAgentItemCommand::CAgentItemCommand;
  const char* Name() const override { return kinds::ConflictResolveCommand; }

  static bool Test(CCommandContext* context) {
    const CSmartPtr<CSyncItem>& item = context->GetItem();
    return item && item->GetStatus() == AGENT_DIRTY && (item->GetFlags() & FLAG_CONFLICT) != 0;
  }
  static CCommand* Create(CCommandContext* context) { return new CConflictResolveCommand(context->ItemId()); }

 protected:
  void Execute(CCommandContext& context) override {
    if ((context.GetItem()->GetFlags() & FLAG_CONFLICT) == 0 || CConflictResolver(context).Resolve()) {
      Finish();
    } else {
      Delay(kRetryDelay);
    }
  }
  void OnCommit(CCommandContext&, const std::string&) override {}
  void OnError(CCommandContext&, ResponseCode, const std::string&) override {}

 private:
  static constexpr double kRetryDelay = 60;
};

// A local folder waits to be created on the server: dirty, its own content or a new name to send,
// no conflict, and no folder above it about to go.
bool NeedsCreateFolder(CCommandContext* context) {
  const CSmartPtr<CSyncItem>& item = context->GetItem();
  if (!item || item->GetItemType() != ITEM_FOLDER || item->GetStatus() != AGENT_DIRTY) return false;
  const uint32_t flags = item->GetFlags();
  if ((flags & FLAG_NOTIFY_DIRTY) == 0 && (flags & FLAG_NOTIFY_RENAME) != 0) return false;
  if ((flags & FLAG_CONFLICT) != 0) return false;
  CSyncStore* store = context->Engine().Store();
  return store != nullptr && !store->HasObsoleteAncestor(*item);
}

template <const char* kName>
void RegisterStandIn(bool (*test)(CCommandContext*) = NotNeeded) {
  CCommandFactory::Register(kName, test, CreateStandIn<kName>);
}

}  // namespace

void RegisterCommandKinds() {
  using namespace kinds;
  CCommandFactory::Register(ConflictResolveCommand, CConflictResolveCommand::Test, CConflictResolveCommand::Create);
  RegisterStandIn<RecoveryCheckCommand>();
  PlaceholderItem();
  RegisterStandIn<CreateFolderCommand>(NeedsCreateFolder);
  RegisterStandIn<CreateFolderRequest>();
  RegisterStandIn<DeleteFileRequest>();
  RegisterStandIn<DeleteFolderRequest>();
  RegisterStandIn<DeleteProjectCommand>();
  RegisterStandIn<DeleteItemCommand>();
  RegisterStandIn<DownloadFile>();
  RegisterStandIn<DownloadRequest>();
  RegisterStandIn<LockFileRequest>();
  RegisterStandIn<RenameItemNotification>();
  RegisterStandIn<RequestRenameRequest>();
  RegisterStandIn<RequestFileInfo>();
  RegisterStandIn<UploadFileCommand>();
}

}  // namespace tarvo::sync
