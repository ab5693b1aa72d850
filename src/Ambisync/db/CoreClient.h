// The engine's two ways to the host. The engine never calls the host's IAmbisyncCallback itself: it
// calls CAmbisyncCoreClient (notifications and requests of the engine core) and CItemStatusClient
// (item-status notifications), which the interface object implements by translating each call into the
// host's value sets and record forms. The records below are the engine's forms of what it reports.
//
// Every operation runs on the calling engine component's thread (mostly the engine thread) and calls
// the host synchronously.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/AmbisyncInterface.h"
#include "db/DownloadRequest.h"
#include "base/ParameterMap.h"

namespace tarvo::sync {

class CWatcherClient;
class CWatcherInterface;

// An item's lock as the engine knows it: state 0 no lock record, 1 locked, 2 unlocked or released by
// its owner; the other fields are zero and empty with state 0.
struct SItemLockState {
  int32_t state = 0;
  int64_t lockTime = 0;
  int64_t expires = 0;
  std::string holder;
};

// One item's status change.
struct SItemStatusRecord {
  std::string path;
  std::string lastModifiedBy;
  int64_t id = 0;
  int32_t itemType = 0;
  int32_t status = 0;  // the item statuses 0 (in sync) to 7
  SItemLockState lock;
  int32_t operation = 0;  // the sync operation that caused the change (0 none)
  int32_t permissions = 0;
  int32_t permissionDenied = 0;  // 0 none, 1 to 5 the denied operation
};

// One child of a folder's status list.
struct SSyncStatusEntry {
  int32_t status = 0;
  std::string lastModifiedBy;
  SItemLockState lock;
  int32_t itemType = 0;
  int32_t permissions = 0;
  int32_t permissionDenied = 0;
};

// The statuses of a folder's children, keyed by local name.
struct SSyncStatusList {
  std::string folder;
  std::map<std::string, SSyncStatusEntry> entries;
};

// The answer to an item-status query.
struct SSyncItemInfo {
  int32_t status = 0;
  int64_t nodeId = 0;
  std::string serverFileId;
  int32_t lockState = 0;  // 0 none, 1 locked
  int64_t lockTime = 0;
  int64_t lockExpiry = 0;
  std::string lockOwner;
  std::string changedBy;
};

// One project of a project list: the engine fills the host's own form.
using SProjectListEntry = SWProjectEntry;

struct SProjectListResponse {
  ParameterMap parameters;  // the request's parameters, carried back to the host
  int32_t acceptMode = -1;
  std::vector<SProjectListEntry> projects;
};

// The transfers under way, as the progress manager reports them.
struct STransferProgress {
  uint64_t receiveBytes = 0;
  uint64_t sendBytes = 0;
  int32_t receiveCount = 0;
  int32_t sendCount = 0;
};

class CAmbisyncCoreClient {
 public:
  // The sync error (0 none); the host numbers 3 and 5 the other way round.
  virtual void NotifySyncEngineStatus(int32_t status, const ParameterMap& parameters) = 0;
  // Asks the host to watch the folder and returns the core's one watcher object, made for the folder,
  // context and client on the first call (null when it cannot be made). Borrowed: EndWatch ends it.
  virtual CWatcherInterface* Watch(const std::string& folder, void* context, CWatcherClient* client) = 0;
  // Destroys the watcher when it is the core's current one; any other object is left alone.
  virtual void EndWatch(CWatcherInterface* watcher) = 0;
  virtual void SendReply(uint32_t messageType, uint32_t messageId, const char* data, uint32_t length,
                         uint32_t flags) = 0;
  virtual void SendFileReply(uint32_t messageType, uint32_t messageId, const std::string& path, bool temporary,
                             uint32_t flags) = 0;
  // The message id of the request the host sent.
  virtual uint32_t SendRequest(uint32_t messageType, const char* data, uint32_t length, uint32_t flags) = 0;
  virtual void RequestCacheFile(uint64_t requestId, const std::string& path, int64_t mtime, int64_t size) = 0;
  virtual void RequestPushFile(uint64_t requestId, const std::string& path, const std::string& cachedPath,
                               int64_t offset, const std::string& body, const std::string& md5) = 0;
  virtual void AbortPush(uint64_t requestId, const std::string& path) = 0;
  virtual void RequestDownloadFile(const SDownloadRequestData& request) = 0;
  virtual void NotifyTransferDone(uint32_t transferId) = 0;
  virtual void RequestDeleteConfirmation(const std::string& path, int32_t files, int32_t folders) = 0;
  virtual void NotifyIllegalFileDeletes(const std::string& path, int32_t files, int32_t folders) = 0;
  virtual void NotifyNewProjects() = 0;
  virtual void NotifyProjectListChanged() = 0;
  virtual void OnProjectList(int32_t result, const SProjectListResponse& response) = 0;
  virtual void OnSubscribeResult(const std::string& projectId, const ParameterMap& parameters, int32_t result) = 0;
  virtual void NotifyQuotaWarning(const std::string& projectId, const std::string& name, bool outOfQuota) = 0;
  virtual void NotifyCachingErrors(const std::vector<std::string>& paths, int32_t count) = 0;
  virtual void UpdateTransferProgress(const STransferProgress& progress) = 0;
  // Lock results 0 to 5; any other value reaches the host as 1 (failed).
  virtual void OnLockResult(const ParameterMap& parameters, int32_t result) = 0;

 protected:
  ~CAmbisyncCoreClient() = default;
};

class CItemStatusClient {
 public:
  virtual void OnItemStatusChanged(const SItemStatusRecord& record) = 0;
  virtual void OnSyncStatusList(const SSyncStatusList& list) = 0;
  virtual void OnItemStatus(const std::string& path, const ParameterMap& parameters, const SSyncItemInfo& info) = 0;
  virtual void NotifyConflict(const std::string& oldName, const std::string& newName) = 0;
  // 0 the file lies in the master project folder itself, 1 its project is not synchronised automatically.
  virtual void NotifyFileNotSynced(int32_t reason, const std::string& path) = 0;
  virtual void NotifyViolationError(int32_t kind, int64_t id, const std::string& file) = 0;

 protected:
  ~CItemStatusClient() = default;
};

}  // namespace tarvo::sync
