// The update engine's side of the server's requests, the answers and transfer results of its own
// requests, and the host's requests and queries. Every entry point runs on the engine thread.
#include <cstring>

#include "base/SyncLog.h"
#include "command/RequestCodec.h"
#include "command/ResetSubscribeCommands.h"
#include "db/ConsistencyError.h"
#include "db/AmbisyncInterface.h"
#include "db/CoreClient.h"
#include "db/DownloadRequest.h"
#include "db/Sqlite3x.h"
#include "db/SyncItemStatus.h"
#include "engine/FileListCommand.h"
#include "engine/GenerateInitXml.h"
#include "engine/PartialInfoRequest.h"
#include "engine/ServerCreateRequests.h"
#include "engine/ServerDeleteRequests.h"
#include "engine/UpdateEngine.h"
#include "engine/UpdatePermissionsRequest.h"
#include "engine/UploadFileRequest.h"
#include "store/PermissionsUpdate.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

// Rethrows the stored exception to sort it by type; whatever is neither a file-exists nor a
// consistency error, a database error among them, becomes FAILURE. The pointer must hold an
// exception, so callers take it from std::current_exception() inside a catch block.
const char* CUpdateEngine::ServerRequestErrorCode(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CFileExistsError&) {
    return codes::FILE_EXIST;
  } catch (const CConsistencyError&) {
    return codes::SYNC_ERROR;
  } catch (...) {
    return codes::FAILURE;
  }
}

namespace {

// The server messages of the sync kinds, for the log.
const char* KindName(int32_t kind) {
  // The position in the table is the kind less one: kind 6 reads entry 5, "srv_sync_req_file". An
  // entry added or moved in the middle would shift the names of all kinds after it.
  static const char* const kNames[] = {"srv_sync_create_project",
                                       "srv_sync_delete_project",
                                       "srv_sync_create_folder",
                                       "srv_sync_delete_folder",
                                       "srv_sync_rename_folder",
                                       "srv_sync_req_file",
                                       "srv_sync_push_file",
                                       "srv_sync_delete_file",
                                       "srv_sync_rename_file",
                                       "srv_sync_req_init",
                                       "srv_sync_get_partialinfo",
                                       "srv_sync_notify_updates",
                                       "srv_sync_notify_updates_complete",
                                       "srv_sync_notify_new_project",
                                       "srv_sync_move_file",
                                       "srv_sync_move_folder",
                                       "srv_sync_req_reset",
                                       "srv_sync_lock_file",
                                       "srv_sync_unlock_file",
                                       "srv_sync_req_syncfilelist",
                                       "srv_sync_initiate_database_status",
                                       "srv_sync_update_permissions"};
  // The upper bound must follow the length of the table; a kind outside it gets a fixed text
  // instead of a read beyond the array.
  return kind >= 1 && kind <= 22 ? kNames[kind - 1] : "<UNKNOWN>";
}

}  // namespace

// ---- server requests and notifications

void CUpdateEngine::OnServerRequest(int32_t kind, uint32_t messageId, const ParameterMap& parameters) {
  // Kinds are sorted in stages. This first switch takes those that are handled whether or not the
  // engine runs, or that need no answer; then unknown kinds are dropped, a stopped engine answers
  // as unavailable, and the rest go to their handlers. A kind that leaves by break goes on to the
  // checks below.
  switch (kind) {
    // The start and the end of the server's updates are acknowledged even while the engine is
    // stopped; only the progress manager's count of them depends on its running.
    case 12:
      if (IsRunning()) m_ProgressManager.OnReceivedUpdatesStart();
      Acknowledge(messageId);
      return;
    case 13:
      if (IsRunning()) m_ProgressManager.OnReceivedUpdatesComplete();
      Acknowledge(messageId);
      return;
    case 14:
      OnNewProjectNotification(messageId, parameters);
      return;
    case 7:
      // When stopped, the break leads to the running check below, which answers
      // RESOURCE_UNAVAILABLE.
      if (!IsRunning()) break;
      CUploadFileRequest::Handle(*this, messageId, parameters);
      return;
    case 15:
    case 16:
    case 17:
      // The interface object drops these before they get here.
      LogError("unhandled response message!!!");
      return;
    default:
      break;
  }
  // Tested before the running check, so a kind outside 1 to 22 is logged and gets no answer in
  // either state. From here on kind is within the range.
  if (kind < 1 || kind > 22) {
    LogError("unhandled response message!!!");
    return;
  }
  if (!IsRunning()) {
    // A permissions update is not answered while the engine does not run.
    if (kind != 22) SendErrorResponse(messageId, codes::RESOURCE_UNAVAILABLE);
    return;
  }
  // Files and folders share one handler; the type passed here is compared there with the type of
  // the stored item, and a mismatch is answered with SYNC_ERROR.
  if (kind == 5 || kind == 9) {
    HandleRenameRequest(messageId, parameters, kind == 9 ? ITEM_FILE : ITEM_FOLDER);
    return;
  }
  // The delete handler names its own kinds. It has to be asked before the switch below, which has
  // no case for kinds 2, 4 and 8 and would answer them as unavailable.
  if (CServerDeleteRequests::Handles(kind)) {
    CServerDeleteRequests::Handle(*this, kind, messageId, parameters);
    return;
  }
  switch (kind) {
    case 1:
      CServerCreateRequests::HandleCreateProject(*this, messageId, parameters);
      return;
    case 3:
      CServerCreateRequests::HandleCreateFolder(*this, messageId, parameters);
      return;
    case 10: {
      CGenerateInitXml generator(*this);
      generator.HandleRequest(messageId, parameters);
      return;
    }
    case 11:
      CPartialInfoRequest::Handle(*this, messageId, parameters);
      return;
    case 18:
      ProcessLockFileRequest(messageId, parameters);
      return;
    case 19:
      ProcessUnlockFileRequest(messageId, parameters);
      return;
    case 20:
      // The message ID goes along with the command, as this function sends no answer of its own
      // for the file list.
      Guarded("CFileListCommand", [&] { m_Scheduler.AddCommand(new CFileListCommand(*this, messageId)); });
      return;
    case 21:
      HandleDatabaseStatusRequest(messageId, parameters);
      return;
    case 22:
      CUpdatePermissionsRequest::HandleRequest(*this, messageId, parameters);
      return;
    default:
      break;
  }
  // Every kind of 1 to 22 has its handler above, and a download (6) comes through OnDownloadFileRequest;
  // should one arrive here anyway, it is answered as unavailable, so that the server never waits for an
  // answer that does not come.
  LogError(std::string("Sync server request not handled: ") + KindName(kind) + " (kind " +
           std::to_string(kind) + ") msg ID " + std::to_string(messageId));
  SendErrorResponse(messageId, codes::RESOURCE_UNAVAILABLE);
}

// Fills the host's download record from the server's request, holding the record's lock until the
// return. ApplyDownloadFileRequest answers the refusals it finds itself; only an exception out of
// it is answered here.
void CUpdateEngine::OnDownloadFileRequest(uint32_t messageId, const ParameterMap& parameters,
                                          SFileCacheDownloadRequest* request) {
  // The host thread that waits for this call does not touch the record meanwhile.
  CMutexLock hold(request->lock);
  if (!IsRunning()) {
    // Kind 6 has no case of its own in OnServerRequest, so with the engine stopped it ends at the
    // running check and is answered with RESOURCE_UNAVAILABLE.
    OnServerRequest(6, messageId, parameters);
    return;
  }
  // The server hears of an error exactly once, with the code of its kind.
  const char* answer = nullptr;
  Guarded("CDownloadFileRequest", [&] {
    try {
      ApplyDownloadFileRequest(messageId, parameters, request);
    } catch (...) {
      // Set only by an exception. After a normal return the answer stays null, even when the
      // request was refused, so no second error is sent.
      answer = ServerRequestErrorCode(std::current_exception());
      throw;
    }
  });
  if (answer == nullptr) return;
  // The exception may have come when the record was partly filled. It is marked invalid while the
  // lock is still held, before the server gets its error.
  request->valid = false;
  SendErrorResponse(messageId, answer);
}

// Sent through the common dispatch with no parameters, so that a stopped engine answers it as it
// does other requests.
void CUpdateEngine::OnSyncFileListRequest(uint32_t messageId) { OnServerRequest(20, messageId, {}); }

// Acknowledged first, and also when the engine is stopped. The parameters are not read: the
// notification only makes the project manager ask the server for the projects.
void CUpdateEngine::OnNewProjectNotification(uint32_t messageId, const ParameterMap&) {
  Acknowledge(messageId);
  if (IsRunning()) m_ProjectManager.RequestProjectsFromServer();
}

// ---- transfer results

void CUpdateEngine::OnUploadRequestFinished(uint64_t requestId, int32_t status, const ParameterMap& parameters) {
  // The request ID of an upload is passed on as the item ID by which the scheduler finds whom the
  // result concerns. A status of 13 goes on as it is, while -1 and 14 both become FAILURE.
  if (!IsRunning()) return;
  Guarded("OnUploadRequestFinished", [&] {
    // A cache copy made for a later upload carries its path.
    const EFileResponseType type = parameters.count("cached-path") != 0 ? CACHE_RESPONSE : UPLOAD_RESPONSE;
    // The host's error flag (-1), or any other value beyond the file statuses and the interrupted
    // upload (13), is a failure.
    const os::EStatusCode code = status >= os::SUCCESS && status <= 13 ? static_cast<os::EStatusCode>(status) : os::FAILURE;
    m_Scheduler.OnFileResponse(static_cast<int64_t>(requestId), type, code, parameters);
  });
}

// The response type tells the abort from a failed upload; the status is FAILURE in both cases and
// there are no parameters to pass on.
void CUpdateEngine::OnUploadRequestAborted(uint64_t requestId) {
  if (!IsRunning()) return;
  Guarded("OnUploadRequestAborted", [&] {
    m_Scheduler.OnFileResponse(static_cast<int64_t>(requestId), UPLOAD_ABORTED, os::FAILURE, ParameterMap());
  });
}

// The host's transfer ids are 64 bits wide; the cache registered the low 32 bits of them.
void CUpdateEngine::OnDownloadRequestFinished(uint64_t requestId, int32_t status, const std::string& signature) {
  if (!IsRunning()) return;
  Guarded("OnDownloadRequestFinished", [&] {
    // The ID 0x100000007 becomes 7 here. ApplyDownloadFileRequest narrows transfer_fileid to 32
    // bits in the same way before registering it, and both must stay alike or a finished download
    // would not be matched.
    m_FileCache.OnDownloadFinished(static_cast<uint32_t>(requestId & 0xFFFFFFFFu),
                                   static_cast<os::EStatusCode>(status), signature);
  });
}

// ---- host requests and queries

void CUpdateEngine::RequestSyncStatus(const std::string& path) {
  // The status is reported by the store, not returned. A path without an item is only logged, and
  // the caller hears nothing.
  if (!IsRunning()) return;
  Guarded("RequestSyncStatus", [&] {
    if (CSmartPtr<CSyncItem> item = m_pStore->GetItemByPath(path)) {
      m_pStore->ReportItemStatus(*item);
    } else {
      LogError("RequestSyncStatus item not found: " + path);
    }
  });
}

void CUpdateEngine::RequestSyncStatusList(const std::string& path) {
  if (!IsRunning()) return;
  Guarded("RequestSyncStatusList", [&] {
    SSyncStatusList list;
    // The list goes to the client only when the store could fill it for this path and a client is
    // set.
    if (m_pStore->GetFolderStatusList(path, list) && m_pItemStatusClient) m_pItemStatusClient->OnSyncStatusList(list);
  });
}

// Works at once and hands its result back through the references. Callers must look at found
// before using info: it is cleared first and set as the very last step, so an exception halfway
// leaves it false even if some fields were already written.
void CUpdateEngine::GetSyncInfo(const std::string& path, SSyncItemInfo& info, bool& found) {
  found = false;
  if (!IsRunning()) return;
  Guarded("GetSyncInfo", [&] {
    CSmartPtr<CSyncItem> item = m_pStore->GetItemByPath(path);
    if (!item) {
      LogError("GetSyncInfo item not found: " + path);
      return;
    }
    info.status = item->GetStatus();
    // An item may lack either ID; 0 and an empty string then stand for "none".
    info.nodeId = item->HasNodeId() ? item->GetNodeId() : 0;
    info.serverFileId = item->HasSrvFileId() ? item->GetSrvFileId() : std::string();
    SLockInfo lock;
    m_pStore->GetLockInfo(*item, lock);
    info.lockState = lock.state;
    info.lockTime = lock.lockTime;
    info.lockExpiry = lock.expires;
    info.lockOwner = lock.holder;
    found = true;
  });
}

// The answer to the host goes through the status client, with the request's parameters given back.
// For an unknown path or a stopped engine no answer is made.
void CUpdateEngine::RequestItemStatus(const std::string& path, const ParameterMap& parameters) {
  SSyncItemInfo info;
  bool found = false;
  GetSyncInfo(path, info, found);
  if (found && m_pItemStatusClient) m_pItemStatusClient->OnItemStatus(path, parameters, info);
}

// The path is written only when the item is found; otherwise the caller's string keeps what it
// held.
void CUpdateEngine::GetPathForFileId(const std::string& fileId, std::string& path) {
  if (!IsRunning()) return;
  Guarded("GetPathForFileId", [&] {
    if (CSmartPtr<CSyncItem> item = m_pStore->GetItemByFileId(fileId)) {
      m_pStore->GetItemPath(*item, path);
    } else {
      LogError("GetPathForFileId item not found: " + fileId);
    }
  });
}

// Puts the item through the same command update that follows a server lock or unlock.
void CUpdateEngine::RequestProcessItem(const std::string& path) {
  if (!IsRunning()) return;
  Guarded("RequestProcessItem", [&] {
    if (CSmartPtr<CSyncItem> item = m_pStore->GetItemByPath(path)) {
      m_Scheduler.UpdateItemCommands(item);
    } else {
      LogInfo("RequestProcessItem item not found: " + path);
    }
  });
}

void CUpdateEngine::RequestLockedItems() {
  if (!IsRunning()) return;
  Guarded("RequestLockedItems", [&] { m_pStore->ReportLockedItems(); });
}

// Only the two known responses act: one restores the missing items, the other confirms their
// deletion. Any other value changes nothing.
void CUpdateEngine::ResponseDeleteRequest(int32_t response) {
  if (!IsRunning()) return;
  Guarded("ResponseDeleteRequest", [&] {
    if (response == RECOVER_DELETED_ITEMS) {
      m_ObsoleteItems.RestoreMissingItems();
    } else if (response == COMMIT_DELETED_ITEMS) {
      m_ObsoleteItems.ConfirmDelete();
    }
  });
}

// The store's change is committed before the scheduler acts on the items it returns, so commands
// are not built on rows that could still be undone.
void CUpdateEngine::UnsubscribeProject(const std::string& path) {
  if (!IsRunning()) return;
  Guarded("UnsubscribeProject", [&] {
    sqlite3x::sqlite3_transaction transaction(m_Db);
    CSyncItemList list = m_pStore->UnsubscribeProject(path);
    transaction.commit();
    // With no items changed there is nothing to schedule, and the project manager is not told of a
    // change.
    if (list.IsEmpty()) return;
    m_Scheduler.ProcessItems(list);
    m_ProjectManager.OnProjectsChanged();
  });
}

// The same steps as UnsubscribeProject, with the project found by its ID instead of its local
// path.
void CUpdateEngine::UnsubscribeProjectId(const std::string& projectId) {
  if (!IsRunning()) return;
  Guarded("UnsubscribeProjectId", [&] {
    sqlite3x::sqlite3_transaction transaction(m_Db);
    CSyncItemList list = m_pStore->UnsubscribeProjectId(projectId);
    transaction.commit();
    if (list.IsEmpty()) return;
    m_Scheduler.ProcessItems(list);
    m_ProjectManager.OnProjectsChanged();
  });
}

// The flag is not used. With the engine stopped the caller's list pointer stays as it was;
// otherwise it is replaced by a new list before the collecting starts, so a failure on the way can
// leave a list that is not complete.
void CUpdateEngine::GetPermissionsViolationList(bool, CSmartPtr<perms::CViolationList>& list) {
  if (!IsRunning()) return;
  Guarded("GetPermissionsViolationList", [&] {
    list = new perms::CViolationList();
    perms::CPermissionsUpdate(m_Db, *m_pStore, &m_Scheduler, &m_ProgressManager).CollectViolations(*list);
  });
}

// The list is dereferenced below, so a null one is turned away together with a stopped engine.
void CUpdateEngine::FixPermissions(const CSmartPtr<perms::CViolationList>& list, const std::string& moveFolder) {
  if (!list || !IsRunning()) return;
  Guarded("FixPermissions", [&] {
    perms::CPermissionsUpdate(m_Db, *m_pStore, &m_Scheduler, &m_ProgressManager).FixViolations(*list, moveFolder);
  });
}

// Nothing is sent from here: the subscription is queued as a command that carries the project ID
// and the host's parameters.
void CUpdateEngine::SubscribeProject(const std::string& projectId, const ParameterMap& parameters) {
  if (!IsRunning()) return;
  Guarded("SubscribeProject", [&] { m_Scheduler.AddCommand(new CSubscribeUpdateCommand(projectId, parameters)); });
}

void CUpdateEngine::RequestAllProjects(const ParameterMap& parameters) {
  if (IsRunning()) m_ProjectManager.RequestAllProjects(parameters);
}
void CUpdateEngine::RequestNotSubscribedProjects(const ParameterMap& parameters) {
  if (IsRunning()) m_ProjectManager.RequestNotSubscribedProjects(parameters);
}
void CUpdateEngine::RequestSubscribedProjects(const ParameterMap& parameters) {
  if (IsRunning()) m_ProjectManager.RequestSubscribedProjects(parameters);
}

void CUpdateEngine::CommitKnownProjects() {
  if (!IsRunning()) return;
  // Marks every row of the table, not only new ones; running it again leaves the same result.
  Guarded("CommitKnownProjects", [&] { m_Db.executenonquery("update project_info set known=1"); });
}

// A request that could not be queued fails at once, so that the host always hears of it.
void CUpdateEngine::RequestLock(const std::string& path, int64_t expires, const ParameterMap& parameters) {
  if (!IsRunning()) return;
  // RequestLockFile reports its own refusals and then returns normally, so this failure is sent
  // only when Guarded says that the body did not complete. That keeps it to one result for a
  // request.
  if (!Guarded("RequestLockFile", [&] { RequestLockFile(path, expires, parameters); }) && m_pCoreClient) {
    m_pCoreClient->OnLockResult(parameters, IAmbisyncCallback::LR_FAILED);
  }
}

void CUpdateEngine::RequestUnlock(const std::string& path, const ParameterMap& parameters) {
  if (!IsRunning()) return;
  // The same rule as in RequestLock: only a call that did not complete is reported here.
  if (!Guarded("RequestUnlockFile", [&] { RequestUnlockFile(path, parameters); }) && m_pCoreClient) {
    m_pCoreClient->OnLockResult(parameters, IAmbisyncCallback::LR_FAILED);
  }
}

// ---- the obsolete items' way to the host

void CUpdateEngine::CObsoleteItemsOwner::RequestDeleteConfirmation(const std::string& path, int32_t files,
                                                                    int32_t folders) {
  // Without a core client the question is dropped, and no response is made up in its place.
  if (m_Engine.m_pCoreClient) m_Engine.m_pCoreClient->RequestDeleteConfirmation(path, files, folders);
}

void CUpdateEngine::CObsoleteItemsOwner::NotifyIllegalFileDeletes(const std::string& path, int32_t files,
                                                                   int32_t folders) {
  if (m_Engine.m_pCoreClient) m_Engine.m_pCoreClient->NotifyIllegalFileDeletes(path, files, folders);
}

void CUpdateEngine::CObsoleteItemsOwner::PostRestoreMissingChildren(int64_t folderId) {
  // The lambda takes the engine itself and not this owner object, and the folder by its ID. The
  // engine must outlive the calls queued on its thread.
  CUpdateEngine& engine = m_Engine;
  engine.m_Thread.Post([&engine, folderId] { engine.RestoreMissingChildren(folderId); });
}

double CUpdateEngine::ComputeDeleteDelay(const CSyncItem& item) { return m_ObsoleteItems.ComputeDelay(item); }

// Reached through the queue, so the engine may have stopped since the call was posted; it is
// therefore checked again here. The restored rows are committed before the scheduler gets them.
void CUpdateEngine::RestoreMissingChildren(int64_t folderId) {
  if (!IsRunning()) return;
  Guarded("RestoreMissingChildren", [&] {
    CSyncItemList list;
    sqlite3x::sqlite3_transaction transaction(m_Db);
    m_pStore->RestoreMissingChildren(list, folderId);
    transaction.commit();
    m_Scheduler.ProcessItems(list);
  });
}

}  // namespace tarvo::sync
