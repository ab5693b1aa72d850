// The boundary between the sync-engine library and the agent that loads it. The library exports one
// function, GetMainInterface, which returns its one interface object as an IAmbisync; the host drives
// the library through it and hands it, in the settings record of Initialize, its own IAmbisyncCallback,
// through which the library reaches the host. Both interfaces keep their operations in a fixed slot
// order (the order below), which both sides build against; neither has a destructor among them.
//
// Texts cross the boundary as narrow UTF-8 strings, maps as ParameterMap, lists as standard
// containers, all by reference or pointer and valid during the call only: each side copies what it
// keeps, and neither frees the other's memory. No exception crosses the boundary in either direction.
//
// The host's order of calls: GetMainInterface, Initialize, Start, any operations, Stop, Release.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/ParameterMap.h"

#define AMBISYNC_EXPORT __attribute__((visibility("default")))

class IAmbisyncCallback;

// The host's settings, read once by Initialize. Every text is UTF-8.
struct SAmbisyncSettings {
  IAmbisyncCallback* pCallback = nullptr;  // borrowed: must outlive the library's use of it
  std::string configFolder;                // the folder of the library's own files (its database)
  std::string clientId;
  std::string userName;  // the user's full name, or the e-mail address without one
  std::string projectFolder;  // the master project folder
  std::string cacheFolderName;  // ".cache"
  std::string trashFolderName;  // ".trash"
  std::string projectDropFolder;
  std::string projectsFilter;  // comma-separated wildcard patterns of names not to synchronise
  std::string fullName;        // may be empty
  std::string reserved;        // left empty by the host, not read
  int64_t userId = 0;
  // The agent's setting "sync_delete_confirm_threshold" as its text: empty for the default (100 files),
  // "0" never to ask for a confirmation of local deletions.
  std::string deleteConfirmThreshold;
  // The quiet period of local deletions in seconds (a delete waits until nothing else was deleted for
  // that long); 0 for the library's own 10 s. Only a trial run's agent shortens it.
  int32_t deleteQuietSeconds = 0;
  // How long a download refused for want of room waits before room is looked for again, in seconds; 0
  // for the library's own 30 s. Only a trial run's agent shortens it.
  int32_t roomWaitSeconds = 0;
  // How long a recovery check waits for the scanner of its project (on a wake while a scan may still
  // run, and between two looks while it runs), in seconds; 0 for the library's own 10 s and 20 s. Only a
  // trial run's agent shortens it.
  int32_t recoveryWaitSeconds = 0;
};

// One permission violation as the host sees it.
struct SyncViolationRecord {
  int64_t syncItemId = -1;  // -1 until the record names an item
  std::string path;
  std::string srvFileId;
  int32_t permissions = 0;  // 5, 10, 20, 30, 40, 50, 60, 70 or 100; 0 for anything else
  std::vector<int32_t> actionList;  // codes 1 to 6 (0 for anything else), in order
  std::string param;
  int32_t selection = 0;         // 1 to 6, else 0
  int32_t permissionDenied = 0;  // 1 none, 2 to 6 the denied operation
};

// The host's form of a download request: where to write the file the server sends.
struct SDownloadFileRequest {
  uint64_t fileId = 0;      // the engine's 32-bit transfer id, upper half 0
  uint32_t messageId = 0;   // the server message that asked for the download
  std::string cachePath;    // the file to write the downloaded bytes into
  std::string targetPath;   // the item's local path
  int64_t mtime = 0;        // seconds since 1970, as announced
  int64_t offset = 0;       // where the download starts
  int64_t size = 0;         // as announced
  std::string metainfo;
  std::string md5;
  std::string changedByFullName;
};

// The host's form of one item's status.
struct SItemStatusInfo {
  int64_t syncItemId = 0;
  int32_t status = 1;  // 1 to 7 the engine's statuses 0 (in sync) to 6, 8 anything else
  std::string lockOwner;
  int64_t lockTime = 0;
  std::string changedBy;
  int32_t lockStatus = 0;  // 0 not locked, 1 locked, 2 released
  std::string fileid;
  int32_t permissions = 0;       // a permission level, or 0
  int32_t permissionDenied = 1;  // 1 none, 2 to 6 the denied operation
  int32_t overallState = 0;      // 0 in sync, 1 pending, 2 denied or rejected, 3 locked, 4 locked by another
};

// The statuses of a folder's children, keyed by the child's local name.
struct SWSyncStatusNotificationList {
  std::string folder;
  std::map<std::string, SItemStatusInfo> items;
};

// One project of a project list.
struct SWProjectEntry {
  std::string projectId;
  std::string name;
  std::string owner;
  std::string localPath;
  int64_t totalSize = 0;
  int32_t totalFiles = 0;
  int32_t totalFolders = 0;
  bool readOnly = false;
  bool subscribed = false;
  bool known = false;
  bool outOfQuota = false;
};

// The answer to a project-list request: the result (0 succeeded, 1 not connected, 2 invalid response),
// the request's parameters as the host sent them, and the projects.
struct SWProjectList {
  int32_t result = 0;
  tarvo::sync::ParameterMap parameters;
  std::vector<SWProjectEntry> projects;
};

// The engine's state for the host: the sync error (0 none) and its parameters.
struct SSyncEngineStatus {
  int32_t status = 0;
  tarvo::sync::ParameterMap parameters;
};

class AMBISYNC_EXPORT IAmbisyncBase {};

// The library's interface object, in slot order. Unless said otherwise an operation copies its
// arguments, queues the work for the engine thread and returns at once; "waits" means it returns when
// the engine thread has run the work. Before Initialize every operation but Initialize and Release
// does nothing. A pointer to a map or list may be null (read as empty).
class AMBISYNC_EXPORT IAmbisync : public IAmbisyncBase {
 public:
  virtual void Initialize(const SAmbisyncSettings* settings) = 0;  // on the caller's thread
  virtual bool Start() = 0;    // starts the engine thread; true
  virtual void Stop() = 0;     // ends the engine thread after everything queued before
  virtual void Release() = 0;  // destroys the object; after Stop
  virtual void SetConnected(bool connected) = 0;
  // A server request of a sync kind (1 to 22; 15 to 17 and others are logged and dropped). Kind 6
  // (download) waits, and the host's download request arrives before it returns.
  virtual void IncomingMessage(int32_t kind, uint32_t messageId, uint32_t unused,
                               const tarvo::sync::ParameterMap* parameters) = 0;
  virtual void RequestInit(uint32_t messageId, uint32_t unused, const tarvo::sync::ParameterMap* parameters) = 0;
  // The server's answer to a request of the library: length bytes at data.
  virtual void HandleResponse(uint32_t messageType, uint64_t requestId, const char* data, uint32_t length) = 0;
  virtual void SyncRequestFinished(uint64_t requestId, int32_t status, uint32_t unused, const char* signature) = 0;
  // File-system events below the watched folder; dropped while the engine watches nothing.
  virtual void ItemCreated(const std::string& path) = 0;
  virtual void ItemChanged(const std::string& path) = 0;
  virtual void ItemDeleted(const std::string& path) = 0;
  virtual void ItemRenamed(const std::string& oldPath, const std::string& newPath) = 0;
  virtual void PathChanged() = 0;  // everything below the master project folder may have changed
  virtual void FileCacheCompleted(bool success, uint64_t requestId, const std::string& cachedPath,
                                  const std::string& mtime, const std::string& size, const std::string& md5,
                                  const std::string& signature) = 0;
  // The status is 0 when the file arrived, kDownloadOutOfDiskSpace when the volume it was written to is
  // full, any other value when the transfer failed or never began.
  virtual void DownloadFinished(uint64_t requestId, int32_t status, const char* signature) = 0;
  static constexpr int32_t kDownloadOutOfDiskSpace = 6;  // the library's OUT_OF_DISK_SPACE
  virtual void UploadFinished(uint64_t requestId, int32_t status, const tarvo::sync::ParameterMap* parameters) = 0;
  virtual void UploadAborted(uint64_t requestId) = 0;
  virtual void OperationInterrupted(uint64_t requestId) = 0;
  // Whether either path lies in the library's cache or trash folder; answered on the caller's thread.
  virtual bool IsSystemFolderPath(const std::string& path, const std::string& otherPath) = 0;
  virtual void RequestSyncStatus(const std::string& path) = 0;
  virtual void RequestProjectList(uint32_t messageId, uint32_t unused, const tarvo::sync::ParameterMap* parameters) = 0;
  virtual void SubscribeProject(const std::string& projectId, const tarvo::sync::ParameterMap* parameters) = 0;
  virtual void UnsubscribeProject(const std::string& projectPath) = 0;
  virtual void UnsubscribeProjectId(const std::string& projectId) = 0;
  // The three project-list requests overtake every call still queued; the answer (OnProjectList)
  // carries the parameters back.
  virtual void RequestAllProjects(const tarvo::sync::ParameterMap* parameters) = 0;
  virtual void RequestNotSubscribedProjects(const tarvo::sync::ParameterMap* parameters) = 0;
  virtual void RequestSubscribedProjects(const tarvo::sync::ParameterMap* parameters) = 0;
  virtual void CommitKnownProjects() = 0;
  virtual void RequestItemStatus(const std::string& path, const tarvo::sync::ParameterMap* parameters) = 0;
  virtual void RequestSyncStatusList(const std::string& folder) = 0;
  // Waits, overtaking the queue: the local path of the item with that server file id, with its NUL,
  // into the buffer; an empty text when there is none or it does not fit.
  virtual void GetPathForFileId(const std::string& fileId, char* buffer, uint32_t size) = 0;
  virtual void RequestLock(const std::string& path, const tarvo::sync::ParameterMap* parameters, int64_t expires) = 0;
  virtual void RequestUnlock(const std::string& path, const tarvo::sync::ParameterMap* parameters) = 0;
  virtual void RequestProcessItem(const std::string& path) = 0;
  virtual void SetProjectFolder(const std::string& path) = 0;
  virtual void RequestLockedItems() = 0;
  virtual void ResponseDeleteRequest(int32_t response) = 0;  // 0 recover, 1 commit; others ignored
  virtual void RestartEngine(bool rebuild) = 0;
  // Waits; the list arrives through NotifyNewViolations before it returns.
  virtual void GetPermissionsViolationList() = 0;
  virtual void FixPermissions(const std::vector<SyncViolationRecord>* violations, const std::string& moveFolder) = 0;
};

// The host's interface, in slot order. The library calls it from its engine thread, its directory
// scanner's thread and the host's own calling threads (log lines), so every operation must accept
// concurrent calls.
class AMBISYNC_EXPORT IAmbisyncCallback : public IAmbisyncBase {
 public:
  // The result of a lock or unlock request.
  enum EWLockRequestResult : int32_t {
    LR_SUCCEEDED = 0,
    LR_FAILED = 1,
    LR_NOT_FOUND = 2,
    LR_INVALID_ITEM = 3,
    LR_REJECTED = 4,
    LR_EXISTS = 5,
  };

  virtual void LogCritical(const std::string& text) = 0;
  virtual void LogError(const std::string& text) = 0;
  virtual void LogWarning(const std::string& text) = 0;  // not called by the library
  virtual void LogInfo(const std::string& text) = 0;
  virtual void SendReply(uint32_t messageType, uint32_t messageId, const char* data, uint32_t length,
                         uint32_t flags) = 0;
  virtual void SendFileReply(uint32_t messageType, uint32_t messageId, const std::string& path, bool temporary,
                             uint32_t flags) = 0;
  // Returns the message id of the request it sent.
  virtual uint32_t SendRequest(uint32_t messageType, const char* data, uint32_t length, uint32_t flags) = 0;
  virtual bool Watch(const std::string& folder) = 0;
  virtual bool EndWatch(const std::string& folder) = 0;  // not called by the library
  virtual void RequestCacheFile(uint64_t requestId, const std::string& path, int64_t mtime, int64_t size) = 0;
  virtual void RequestPushFile(uint64_t requestId, const std::string& path, const std::string& cachedPath,
                               int64_t offset, const std::string& body, const std::string& md5) = 0;
  virtual void RequestDownloadFile(const SDownloadFileRequest* request) = 0;
  virtual void NotifyTransferDone(uint32_t transferId) = 0;
  virtual void AbortPush(uint64_t requestId, const std::string& path) = 0;
  virtual void Reserved14() = 0;  // not called
  virtual void Reserved15() = 0;  // not called
  // logOnly: the text is a trace line for the log; otherwise an alert the host also shows the user.
  virtual void NotifyAlert(bool logOnly, const std::string& text) = 0;
  // When the host knows the file, writes its modification time (seconds since 1970) and returns 0;
  // else returns -1 and leaves it.
  virtual int32_t GetFileInfo(const std::string& path, int64_t* mtime) = 0;
  virtual void NotifyItemStatus(const std::string& path, int32_t overallState, int32_t operation,
                                const SItemStatusInfo& info) = 0;
  virtual void UpdateTransferProgress(int64_t downloadFiles, int64_t downloadBytes, int64_t uploadFiles,
                                      int64_t uploadBytes) = 0;
  virtual void NotifyNewProjects() = 0;
  virtual void OnProjectList(const SWProjectList& list) = 0;
  virtual void OnSubscribeResult(const std::string& projectId, const tarvo::sync::ParameterMap& parameters,
                                 int32_t result) = 0;
  virtual void NotifyQuotaWarning(const std::string& projectId, const std::string& name, bool outOfQuota) = 0;
  virtual void OnSyncStatusList(const SWSyncStatusNotificationList& list) = 0;
  virtual void OnItemStatus(const std::string& path, const tarvo::sync::ParameterMap& parameters,
                            const SItemStatusInfo& info) = 0;
  virtual void NotifyConflict(const std::string& oldName, const std::string& newName) = 0;
  virtual void NotifyFileNotSynced(int32_t kind, const std::string& path) = 0;  // 1 master folder, 2 not auto-synced
  virtual void NotifyViolationError(int32_t kind, int64_t id, const std::string& file) = 0;
  virtual void NotifyOutOfQuota(const std::string& projectId, const std::string& name, int32_t value1,
                                int32_t value2) = 0;
  virtual void NotifyProjectListChanged() = 0;
  virtual void NotifySyncEngineStatus(const SSyncEngineStatus& status) = 0;
  virtual void OnLockResult(const tarvo::sync::ParameterMap& parameters, EWLockRequestResult result) = 0;
  // Answered, at once or later, through IAmbisync::ResponseDeleteRequest.
  virtual void RequestDeleteConfirmation(const std::string& path, int32_t files, int32_t folders) = 0;
  virtual void NotifyIllegalFileDeletes(const std::string& path, int32_t files, int32_t folders) = 0;
  virtual void NotifyNewViolations(const std::vector<SyncViolationRecord>& violations) = 0;
  // The host reads the list again (GetPermissionsViolationList), after returning.
  virtual void NotifyViolationsChanged() = 0;
  virtual void NotifyCachingErrors(const std::vector<std::string>& paths, int32_t count) = 0;
};

// The library's only export: its interface object, the same one until Release; null when it cannot be
// made.
extern "C" AMBISYNC_EXPORT IAmbisync* GetMainInterface();
