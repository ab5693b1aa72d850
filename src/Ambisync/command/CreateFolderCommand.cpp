/*
 * Announces a local folder to the server, as a new project when it is a root folder and as a
 * folder below its parent otherwise. Execute checks the item again and sends one request; the
 * answer arrives in OnCommit, which records the server's id and wakes the children, or in OnError,
 * which waits, tries another project name or gives up. m_SentName and m_NameCounter carry the name
 * from the request to its answer, so the commit does not depend on the item's name at that later
 * time.
 */
#include "command/CreateFolderCommand.h"

#include <exception>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandKinds.h"
#include "command/ProjectNames.h"
#include "command/UpdateScheduler.h"
#include "db/CoreClient.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "db/SyncProjects.h"
#include "db/TableRecords.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

// The server holds the item: in sync or being changed from there, or a local change of an item it
// already knows.
bool IsKnownToServer(const CSyncItem& item) {
  const int32_t status = item.GetStatus();
  if (status == IN_SYNC || status == SERVER_DIRTY || status == PENDING_UPDATE) return true;
  return status == AGENT_DIRTY && item.HasSrvFileId() && !item.HasFlag(FLAG_NOTIFY_DIRTY);
}

const std::string* Find(const ParameterMap& parameters, const char* name) {
  const auto it = parameters.find(name);
  return it == parameters.end() ? nullptr : &it->second;
}

constexpr double kNotFoundDelay = 60;
constexpr double kOutOfProjectsDelay = 1800;
constexpr double kRetryDelay = 5;

}  // namespace

const char* CCreateFolderCommand::Name() const { return kinds::CreateFolderCommand; }

void CCreateFolderCommand::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore& store = *context.Engine().Store();
  // The item may have changed since the command was made, so the conditions of the kind's test are
  // judged again on its present state.
  if (!item->IsFolder() || item->GetStatus() != AGENT_DIRTY) {
    Finish();
    return;
  }
  // A new name alone goes with the rename notification.
  if (!item->HasFlag(FLAG_NOTIFY_DIRTY) && item->HasFlag(FLAG_NOTIFY_RENAME)) {
    Finish();
    return;
  }
  if (item->HasFlag(FLAG_CONFLICT) || store.HasObsoleteAncestor(*item)) {
    Finish();
    return;
  }
  if (store.GetEffectivePermissions(*item) < PERM_CREATE) {
    // The denial is reported only while the parent folder is valid; otherwise the command ends
    // without a message.
    if (store.IsParentFolderValid(*item)) store.NotifyPermissionDenied(*item, PERM_CREATE);
    Finish();
    return;
  }
  if (WaitForSibling(context)) return;
  if (!CanSendRequest(context)) return;
  if (item->IsProjectRoot()) {
    // Each run starts again from the plain name. A counter left from an earlier run would make
    // OnCommit add a number to a name that was sent without one.
    m_NameCounter = 0;
    SendCreateProject(context, item->GetName());
    return;
  }
  // The request names the parent by its server id, so a folder waits for its parent to be
  // recorded; the parent's own OnCommit then has its children evaluated. Roots have no parent and
  // were handled above.
  if (!store.IsParentFolderValid(*item)) {
    Finish();
    return;
  }
  SendCreateFolder(context);
}

void CCreateFolderCommand::SendCreateProject(CCommandContext& context, const std::string& projectName) {
  // Keeps the item's name, not projectName, which may already carry a number. With "Plans" and
  // counter 2, OnCommit records "Plans" and then renames the project to "Plans 2".
  m_SentName = context.GetItem()->GetName();
  SendRequest(context, kCreateProjectRequest, "cl_sync_create_project", ParameterMap{{"project", projectName}});
}

void CCreateFolderCommand::SendCreateFolder(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore& store = *context.Engine().Store();
  ParameterMap parameters{{"projectid", store.GetProjectId(item)},
                          {"parentid", store.GetParentServerFileId(*item)},
                          {"folder", item->GetName()},
                          {"timestamp", std::to_string(item->GetMtime())}};
  // A folder the server has no id for goes without "fileid", and "conflictid" is sent only when
  // the item has a conflict record.
  if (item->HasSrvFileId()) parameters["fileid"] = item->GetSrvFileId();
  if (const CSmartPtr<CConflictRecord> conflict = CConflictRecord::Find(*context.Engine().Database(), item->GetId())) {
    parameters["conflictid"] = conflict->GetFileId();
  }
  m_SentName = item->GetName();
  SendRequest(context, kCreateFolderRequest, "cl_sync_create_folder", parameters);
}

void CCreateFolderCommand::OnCommit(CCommandContext& context, const std::string& response) {
  ParameterMap parameters;
  ParseResponse(response, parameters);
  CSyncItem& item = *context.GetItem();
  CSyncStore& store = *context.Engine().Store();
  const bool root = item.IsProjectRoot();
  const std::string* merge = Find(parameters, "merge");
  const bool merged = merge != nullptr && *merge == "Y";
  const std::string* folderId = Find(parameters, root ? "projectid" : "folderid");
  if (root && (folderId == nullptr || folderId->empty())) {
    // A project without its id cannot be recorded: the row stays a local folder to announce.
    LogError("Invalid cl_sync_create_project response: " + response);
    Finish();
    return;
  }
  // The creation, the numbered name and the permissions are saved together. An exception before
  // commit() rolls all of it back, so no project is left recorded under the name without its
  // number.
  sqlite3x::sqlite3_transaction transaction(*context.Engine().Database());
  if (root) {
    store.CommitProjectCreate(item, *folderId, m_SentName, merged);
    if (m_NameCounter != 0) store.RenameProject(item, m_SentName + " " + std::to_string(m_NameCounter));
  } else {
    // Unlike a project, a folder is committed even when the answer has no id, with an empty string
    // in its place.
    store.CommitFolderCreate(item, folderId ? *folderId : std::string(), m_SentName, merged);
  }
  if (const std::string* permissions = Find(parameters, "permissions")) {
    store.SetPermissions(context.GetItem(), static_cast<int32_t>(ParseInt64(*permissions)));
  }
  transaction.commit();
  // Called after commit(), so that the project list read again includes the new project.
  if (root) context.Engine().ProjectsChanged();
  context.Engine().Scheduler().ProcessChildren(item);
  FinishAndUpdate(context);
}

void CCreateFolderCommand::OnError(CCommandContext& context, ResponseCode code, const std::string&) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  const bool root = item->IsProjectRoot();
  if (code == codes::NOT_FOUND) {
    // Tried again every 60 s until m_RetryCount reaches kNotFoundRetries, then dropped.
    if (m_RetryCount < kNotFoundRetries) {
      Delay(kNotFoundDelay);
    } else {
      Finish();
    }
  } else if (code == codes::PERMISSION_NOT_ALLOWED) {
    CSyncStore& store = *context.Engine().Store();
    if (CItemStatusClient* client = store.StatusClient()) {
      std::string path;
      store.GetItemPath(*item, path);
      client->NotifyViolationError(root ? CREATE_PROJECT_PERMISSIONS_DENIED : CREATE_PERMISSIONS_DENIED,
                                   item->GetId(), path);
    }
    Finish();
  } else if (root && code == codes::EXISTS) {
    // A taken project name is answered at once with a new request under another name, without a
    // delay. The code has this meaning for roots only; for a folder it falls through to
    // HandleReject.
    SendCreateProject(context, MakeUniqueProjectName(m_NameCounter, context, item->GetName()));
  } else if (root && code == codes::OUT_OF_PROJECTS) {
    Delay(kOutOfProjectsDelay);
  } else if (!HandleReject(context, code)) {
    // Reached only when HandleReject does not take the code; the command then runs again after 5
    // s.
    Delay(kRetryDelay);
  }
}

void CCreateFolderCommand::Abort(CCommandContext& context) {
  CAgentItemCommand::Abort(context);
  // The children that waited for a parent the server knows after all are evaluated again.
  try {
    const CSmartPtr<CSyncItem>& item = context.GetItem();
    // By the time of an abort the item may be missing or have no id, and then there are no
    // children to evaluate. Errors are logged here rather than passed on to the caller of Abort.
    if (item && item->HasId() && IsKnownToServer(*item)) context.Engine().Scheduler().ProcessChildren(*item);
  } catch (const std::exception& error) {
    LogError(std::string(Name()) + " abort: item ID " + std::to_string(m_ItemId) + " failed: " + error.what());
  }
}

}  // namespace tarvo::sync
