#include "command/DeleteItemCommand.h"

#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandKinds.h"
#include "command/UpdateScheduler.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/ProgressManager.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

bool IsRootItem(const CSyncItem& item) { return item.IsFolder() && item.GetParentId() == 0; }

// The items whose commands the list names are evaluated again.
void Reevaluate(CCommandContext& context, const CSyncItemList& list) {
  if (!list.IsEmpty()) context.Engine().Scheduler().ProcessItems(list);
}

}  // namespace

// ---- CDeleteItemCommand

const char* CDeleteItemCommand::Name() const { return kinds::DeleteItemCommand; }

void CDeleteItemCommand::Wake(CCommandContext& context) {
  WakeNow();
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  if (!item || !item->HasSrvFileId()) return;
  const double delay = context.Engine().ComputeDeleteDelay(*item);
  if (delay > 0) Delay(delay);
}

void CDeleteItemCommand::Abort(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  // The item came back: what lies below a folder is wanted again. With the request out, the commit
  // keeps the row and hands its children back.
  if (item && item->GetStatus() == IN_SYNC && m_MessageId == 0 && item->IsFolder()) {
    context.Engine().Scheduler().ReloadFolderHierarchy(*item);
  }
  CAgentItemCommand::Abort(context);
}

void CDeleteItemCommand::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  CSyncDatabase* db = context.Engine().Database();
  if (!item || store == nullptr || db == nullptr || item->GetStatus() != AGENT_OBSOLETE || IsRootItem(*item) ||
      (!item->IsFolder() && !item->HasSrvFileId() && item->HasFlag(FLAG_UPLOAD))) {
    Finish();
    return;
  }
  if (!item->HasSrvFileId()) {
    // The server never knew the item: only its row goes. Items of its name may have waited for it.
    CSyncItemList named = store->GetItemsNamed(*item, item->GetServerSideName());
    sqlite3x::sqlite3_transaction transaction(*db);
    store->DeleteItem(*item);
    transaction.commit();
    Finish();
    Reevaluate(context, named);
    return;
  }
  const CSmartPtr<CSyncItem>& parent = context.LoadParent();
  if ((parent && (parent->GetStatus() == PENDING_DELETE || parent->GetStatus() == AGENT_OBSOLETE)) ||
      item->HasFlag(FLAG_RECOVERY)) {
    // The parent's deletion, or the recovery, covers the item.
    Finish();
    return;
  }
  if (store->GetEffectivePermissions(*item) < PERM_DELETE) {
    store->NotifyPermissionDenied(*item, PERM_DELETE);
    Finish();
    return;
  }
  const double delay = context.Engine().ComputeDeleteDelay(*item);
  if (delay > 0) {
    Delay(delay);
    return;
  }
  if (store->IsItemLocked(*item)) {
    Delay(kLockedDelay);
    return;
  }
  if (item->IsFolder()) {
    // The folder's delete takes all it holds on the server, also the files other members added that
    // have not arrived here yet: then the folder comes back with them and the rest goes item by item.
    sqlite3x::sqlite3_transaction transaction(*db);
    CSyncItemList kept = store->KeepUnplacedServerItems(item);
    transaction.commit();
    if (!kept.IsEmpty()) {
      Finish();
      Reevaluate(context, kept);
      return;
    }
  }
  if (!CanSendRequest(context)) return;
  ParameterMap parameters{{"projectid", store->GetProjectId(item)}, {"fileid", item->GetSrvFileId()}};
  if (item->IsFolder()) {
    SendRequest(context, kDeleteFolder, "cl_sync_delete_folder", parameters);
    // The deletes below wait for nothing now: the folder's covers them.
    if (item->HasId()) context.Engine().Scheduler().RequeueSubtree(item->GetId());
  } else {
    parameters["lut"] = item->HasSrvLut() ? item->GetSrvLut() : "0";
    SendRequest(context, kDeleteFile, "cl_sync_delete_file", parameters);
  }
}

void CDeleteItemCommand::CommitLocally(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  CSyncDatabase* db = context.Engine().Database();
  if (!item || store == nullptr || db == nullptr) {
    Finish();
    return;
  }
  sqlite3x::sqlite3_transaction transaction(*db);
  CSyncItemList changed = store->CommitItemDelete(item);
  transaction.commit();
  Finish();
  Reevaluate(context, changed);
  // A folder's deletion can change what is left to upload below it.
  if (item->GetItemType() == ITEM_FOLDER) context.Engine().ProgressManager().OnUpdateReceived();
}

void CDeleteItemCommand::OnCommit(CCommandContext& context, const std::string&) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  // Items of the folder that carry the name may have waited for it to be free.
  CSyncItemList named;
  if (item && store != nullptr) named = store->GetItemsNamed(*item, item->GetServerSideName());
  CommitLocally(context);
  Reevaluate(context, named);
}

void CDeleteItemCommand::OnError(CCommandContext& context, ResponseCode code, const std::string&) {
  if (HandleReject(context, code)) return;
  CommitLocally(context);
}

// ---- CDeleteProjectCommand

const char* CDeleteProjectCommand::Name() const { return kinds::DeleteProjectCommand; }

void CDeleteProjectCommand::Abort(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  if (item && item->GetStatus() == IN_SYNC && m_MessageId == 0) {
    context.Engine().Scheduler().ReloadFolderHierarchy(*item);
  }
  CAgentItemCommand::Abort(context);
}

void CDeleteProjectCommand::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem> root = context.GetItem();
  const bool wanted = root && IsRootItem(*root) &&
                      (root->GetStatus() == AGENT_OBSOLETE ||
                       (root->GetStatus() == PENDING_DELETE && root->HasFlag(FLAG_SEND_UNSUBSCRIBE)));
  if (!wanted || context.Engine().Store() == nullptr) {
    Finish();
    return;
  }
  if (!root->HasSrvFileId()) {
    // A project the server never knew: nothing to tell it.
    OnCommit(context, std::string());
    return;
  }
  if (!CanSendRequest(context)) return;
  SendRequest(context, kDeleteProject, "cl_sync_delete_project",
              ParameterMap{{"projectid", root->GetSrvFileId()}, {"project", root->GetServerSideName()}});
}

void CDeleteProjectCommand::CommitLocally(CCommandContext& context) {
  const CSmartPtr<CSyncItem> root = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  CSyncDatabase* db = context.Engine().Database();
  if (!root || store == nullptr || db == nullptr) {
    Finish();
    return;
  }
  sqlite3x::sqlite3_transaction transaction(*db);
  CSyncItemList changed = store->CommitProjectDelete(root);
  transaction.commit();
  context.Engine().ProjectsChanged();
  context.Engine().ProgressManager().OnUpdateReceived();
  Finish();
  context.Engine().Scheduler().RescheduleDirtyRoots();
  Reevaluate(context, changed);
  // The root itself, when its row stays.
  if (CSmartPtr<CSyncItem> kept = store->GetItem(root->GetId())) context.Engine().Scheduler().UpdateItemCommands(*kept);
}

void CDeleteProjectCommand::OnCommit(CCommandContext& context, const std::string&) { CommitLocally(context); }

void CDeleteProjectCommand::OnError(CCommandContext& context, ResponseCode code, const std::string&) {
  if (HandleReject(context, code)) return;
  CommitLocally(context);
}

}  // namespace tarvo::sync
