// The interface object's engine-side faces: each engine notification becomes one call of the host's
// callback, with the host's value sets and record forms. Every call runs on the engine component's
// thread that makes it, after Initialize.
#include "AmbisyncMain.h"
#include "HostRecords.h"

namespace tarvo::sync {

// Callback() dereferences core, so these five work only while a core exists. Initialize therefore
// builds the core before it registers the object as log sink and file-information source, and the
// destructor removes both registrations before it frees the core.
void AmbisyncMain::LogCritical(const std::string& text) { Callback().LogCritical(text); }
void AmbisyncMain::LogError(const std::string& text) { Callback().LogError(text); }
void AmbisyncMain::LogInfo(const std::string& text) { Callback().LogInfo(text); }
void AmbisyncMain::NotifyAlert(bool logOnly, const std::string& text) { Callback().NotifyAlert(logOnly, text); }
int AmbisyncMain::GetFileInfo(const std::string& path, int64_t* mtime) { return Callback().GetFileInfo(path, mtime); }

void AmbisyncMain::NotifySyncEngineStatus(int32_t status, const ParameterMap& parameters) {
  SSyncEngineStatus hostStatus;
  hostStatus.status = HostEngineStatus(status);
  hostStatus.parameters = parameters;
  Callback().NotifySyncEngineStatus(hostStatus);
}

CWatcherInterface* AmbisyncMain::Watch(const std::string& folder, void* context, CWatcherClient* client) {
  // The host is asked on each call, and before watcherLock is taken, so its code does not run
  // under that lock. The watcher is built with the folder, context and client of the call that
  // creates it; a second call for another folder tells the host about that folder but returns the
  // same pointer.
  Callback().Watch(folder);
  CMutexLock hold(core->watcherLock);
  // One watcher serves every watched folder; a later request only asks the host to watch.
  if (!core->pWatcher) core->pWatcher = std::make_shared<CMyWatcher>(folder, context, client);
  return core->pWatcher.get();
}

void AmbisyncMain::EndWatch(CWatcherInterface* watcher) {
  // Declared outside the locked block so that this reference is dropped after watcherLock is
  // released, not under it.
  std::shared_ptr<CWatcherInterface> ended;
  {
    CMutexLock hold(core->watcherLock);
    // Null, or a pointer that is not the current watcher, changes nothing. After the swap
    // core->pWatcher is null, and the next Watch builds a new one.
    if (watcher == nullptr || core->pWatcher.get() != watcher) return;
    ended.swap(core->pWatcher);
  }
  // Destroyed here unless a host thread is still handing it an event; then when that call ends.
}

void AmbisyncMain::SendReply(uint32_t messageType, uint32_t messageId, const char* data, uint32_t length,
                             uint32_t flags) {
  Callback().SendReply(messageType, messageId, data, length, flags);
}

void AmbisyncMain::SendFileReply(uint32_t messageType, uint32_t messageId, const std::string& path, bool temporary,
                                 uint32_t flags) {
  Callback().SendFileReply(messageType, messageId, path, temporary, flags);
}

uint32_t AmbisyncMain::SendRequest(uint32_t messageType, const char* data, uint32_t length, uint32_t flags) {
  return Callback().SendRequest(messageType, data, length, flags);
}

void AmbisyncMain::RequestCacheFile(uint64_t requestId, const std::string& path, int64_t mtime, int64_t size) {
  Trace("Request Caching " + path);
  Callback().RequestCacheFile(requestId, path, mtime, size);
}

void AmbisyncMain::RequestPushFile(uint64_t requestId, const std::string& path, const std::string& cachedPath,
                                   int64_t offset, const std::string& body, const std::string& md5) {
  Trace("Request Push " + path);
  Callback().RequestPushFile(requestId, path, cachedPath, offset, body, md5);
}

void AmbisyncMain::AbortPush(uint64_t requestId, const std::string& path) {
  Trace("abort push rid=" + std::to_string(requestId) + "   " + path);
  Callback().AbortPush(requestId, path);
}

void AmbisyncMain::RequestDownloadFile(const SDownloadRequestData& data) {
  // The record lives in this stack frame and the host gets its address, so the pointer is valid
  // only until the callback returns. A field added to SDownloadRequestData reaches the host only
  // once it is copied here too.
  SDownloadFileRequest request;
  request.fileId = data.fileId;
  request.messageId = data.messageId;
  request.cachePath = data.cachePath;
  request.targetPath = data.targetPath;
  request.mtime = data.mtime;
  request.offset = data.offset;
  request.size = data.size;
  request.metainfo = data.metainfo;
  request.md5 = data.md5;
  request.changedByFullName = data.changedByFullName;
  Callback().RequestDownloadFile(&request);
}

void AmbisyncMain::NotifyTransferDone(uint32_t transferId) { Callback().NotifyTransferDone(transferId); }

void AmbisyncMain::RequestDeleteConfirmation(const std::string& path, int32_t files, int32_t folders) {
  Callback().RequestDeleteConfirmation(path, files, folders);
}

void AmbisyncMain::NotifyIllegalFileDeletes(const std::string& path, int32_t files, int32_t folders) {
  Callback().NotifyIllegalFileDeletes(path, files, folders);
}

void AmbisyncMain::NotifyNewProjects() { Callback().NotifyNewProjects(); }

void AmbisyncMain::NotifyProjectListChanged() { Callback().NotifyProjectListChanged(); }

void AmbisyncMain::OnProjectList(int32_t result, const SProjectListResponse& response) {
  SWProjectList list;
  list.result = result;
  list.parameters = response.parameters;
  list.projects = response.projects;
  Callback().OnProjectList(list);
}

void AmbisyncMain::OnSubscribeResult(const std::string& projectId, const ParameterMap& parameters, int32_t result) {
  Callback().OnSubscribeResult(projectId, parameters, result);
}

void AmbisyncMain::NotifyQuotaWarning(const std::string& projectId, const std::string& name, bool outOfQuota) {
  Callback().NotifyQuotaWarning(projectId, name, outOfQuota);
}

void AmbisyncMain::NotifyCachingErrors(const std::vector<std::string>& paths, int32_t count) {
  Callback().NotifyCachingErrors(paths, count);
}

void AmbisyncMain::UpdateTransferProgress(const STransferProgress& progress) {
  Callback().UpdateTransferProgress(progress.receiveCount, static_cast<int64_t>(progress.receiveBytes),
                                    progress.sendCount, static_cast<int64_t>(progress.sendBytes));
}

void AmbisyncMain::OnLockResult(const ParameterMap& parameters, int32_t result) {
  int32_t hostResult = HostLockResult(result);
  // A number that HostLockResult changes is traced as unknown, with the "filename" parameter or,
  // when that is missing, an empty name. The host still gets its callback, with the replaced
  // number.
  if (hostResult != result) {
    auto name = parameters.find("filename");
    Trace("unknown Lock result on " + (name != parameters.end() ? name->second : std::string()));
  }
  Callback().OnLockResult(parameters, static_cast<IAmbisyncCallback::EWLockRequestResult>(hostResult));
}

void AmbisyncMain::OnItemStatusChanged(const SItemStatusRecord& record) {
  // Held through the host calls below, so GetPermissionsViolationList cannot replace the list
  // between SettleViolation working on it and DeliverViolations handing it out.
  CMutexLock hold(violationsLock);
  // With no stored list the answer is 0 and only the item status goes out. Answer 2 sends
  // NotifyViolationsChanged before the status; answer 1 sends the whole list after it.
  int32_t answer = violations ? SettleViolation(*violations, record.id, record.status) : 0;
  if (answer == 2) Callback().NotifyViolationsChanged();
  SItemStatusInfo info = HostStatusInfo(record.status, record.lock, record.permissions, record.permissionDenied);
  info.syncItemId = record.id;
  info.changedBy = record.lastModifiedBy;
  Callback().NotifyItemStatus(record.path, info.overallState, record.operation, info);
  if (answer == 1) DeliverViolations();
}

void AmbisyncMain::OnSyncStatusList(const SSyncStatusList& list) {
  SWSyncStatusNotificationList hostList;
  hostList.folder = list.folder;
  for (const auto& [name, entry] : list.entries) {
    // The same conversion as in OnItemStatusChanged, except that syncItemId is not set and keeps
    // its default. The info is moved into the list, so changedBy has to be filled before that.
    SItemStatusInfo info = HostStatusInfo(entry.status, entry.lock, entry.permissions, entry.permissionDenied);
    info.changedBy = entry.lastModifiedBy;
    hostList.items.emplace(name, std::move(info));
  }
  Callback().OnSyncStatusList(hostList);
}

void AmbisyncMain::OnItemStatus(const std::string& path, const ParameterMap& parameters, const SSyncItemInfo& item) {
  SItemStatusInfo info;
  // The engine's 0 to 7 become 1 to 8, so 3 goes out as 4. A value outside that range, such as -1
  // or 9, leaves status at its default.
  if (item.status >= 0 && item.status <= 7) info.status = item.status + 1;
  // Only lock state 1 is translated, to 2; other states leave lockStatus at its default, while
  // owner and time are copied in either case.
  if (item.lockState == 1) info.lockStatus = 2;
  info.lockOwner = item.lockOwner;
  info.lockTime = item.lockTime;
  info.changedBy = item.changedBy;
  Callback().OnItemStatus(path, parameters, info);
}

void AmbisyncMain::NotifyConflict(const std::string& oldName, const std::string& newName) {
  Callback().NotifyConflict(oldName, newName);
}

// Reason 0 goes out as 1 and reason 1 as 2; other numbers pass unchanged.
void AmbisyncMain::NotifyFileNotSynced(int32_t reason, const std::string& path) {
  // The host numbers the two reasons from 1.
  Callback().NotifyFileNotSynced(reason == 0 ? 1 : reason == 1 ? 2 : reason, path);
}

void AmbisyncMain::NotifyViolationError(int32_t kind, int64_t id, const std::string& file) {
  // Kinds 1 to 5 move up by one, so 1 goes out as 2 and 5 as 6; a number outside that range, 0
  // included, passes unchanged.
  Callback().NotifyViolationError(kind >= 1 && kind <= 5 ? kind + 1 : kind, id, file);
}

}  // namespace tarvo::sync
