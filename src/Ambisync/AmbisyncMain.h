// The library's one interface object. The host drives the library through its IAmbisync face; the
// engine reaches the host through its CAmbisyncCoreClient and CItemStatusClient faces, which translate
// each call into the host's callback with the host's value sets. While it holds an engine core it is
// also the library's log route (every thread's log lines reach the host's callback through it) and
// its source of the host's file information.
//
// Lifecycle, driven by one host thread: GetMainInterface creates it, Initialize builds the engine
// core, Start starts the scanner and engine threads, Stop ends them, Release destroys the object.
// Every other operation may come from any host thread; before Initialize they do nothing.
#pragma once

#include <memory>

#include "db/AmbisyncInterface.h"
#include "db/CoreClient.h"
#include "engine/MyWatcher.h"
#include "SyncCore.h"
#include "base/SyncLog.h"

namespace tarvo::sync {

class AmbisyncMain : public IAmbisync,
                     public CAmbisyncCoreClient,
                     private CItemStatusClient,
                     private ILogSink,
                     private IHostFileInfo {
 public:
  // Becomes g_MainInterface.
  AmbisyncMain();
  // Clears g_MainInterface, removes the log route and destroys the core.
  virtual ~AmbisyncMain();
  AmbisyncMain(const AmbisyncMain&) = delete;
  AmbisyncMain& operator=(const AmbisyncMain&) = delete;

  // IAmbisync
  void Initialize(const SAmbisyncSettings* settings) override;
  bool Start() override;
  void Stop() override;
  void Release() override;
  void SetConnected(bool connected) override;
  void IncomingMessage(int32_t kind, uint32_t messageId, uint32_t unused, const ParameterMap* parameters) override;
  void RequestInit(uint32_t messageId, uint32_t unused, const ParameterMap* parameters) override;
  void HandleResponse(uint32_t messageType, uint64_t requestId, const char* data, uint32_t length) override;
  void SyncRequestFinished(uint64_t requestId, int32_t status, uint32_t unused, const char* signature) override;
  void ItemCreated(const std::string& path) override;
  void ItemChanged(const std::string& path) override;
  void ItemDeleted(const std::string& path) override;
  void ItemRenamed(const std::string& oldPath, const std::string& newPath) override;
  void PathChanged() override;
  void FileCacheCompleted(bool success, uint64_t requestId, const std::string& cachedPath, const std::string& mtime,
                          const std::string& size, const std::string& md5, const std::string& signature) override;
  void DownloadFinished(uint64_t requestId, int32_t status, const char* signature) override;
  void UploadFinished(uint64_t requestId, int32_t status, const ParameterMap* parameters) override;
  void UploadAborted(uint64_t requestId) override;
  void OperationInterrupted(uint64_t requestId) override;
  bool IsSystemFolderPath(const std::string& path, const std::string& otherPath) override;
  void RequestSyncStatus(const std::string& path) override;
  void RequestProjectList(uint32_t messageId, uint32_t unused, const ParameterMap* parameters) override;
  void SubscribeProject(const std::string& projectId, const ParameterMap* parameters) override;
  void UnsubscribeProject(const std::string& projectPath) override;
  void UnsubscribeProjectId(const std::string& projectId) override;
  void RequestAllProjects(const ParameterMap* parameters) override;
  void RequestNotSubscribedProjects(const ParameterMap* parameters) override;
  void RequestSubscribedProjects(const ParameterMap* parameters) override;
  void CommitKnownProjects() override;
  void RequestItemStatus(const std::string& path, const ParameterMap* parameters) override;
  void RequestSyncStatusList(const std::string& folder) override;
  void GetPathForFileId(const std::string& fileId, char* buffer, uint32_t size) override;
  void RequestLock(const std::string& path, const ParameterMap* parameters, int64_t expires) override;
  void RequestUnlock(const std::string& path, const ParameterMap* parameters) override;
  void RequestProcessItem(const std::string& path) override;
  void SetProjectFolder(const std::string& path) override;
  void RequestLockedItems() override;
  void ResponseDeleteRequest(int32_t response) override;
  void RestartEngine(bool rebuild) override;
  void GetPermissionsViolationList() override;
  void FixPermissions(const std::vector<SyncViolationRecord>* violations, const std::string& moveFolder) override;
  // The object's own operations after the host's table; nothing calls them through the interface.
  virtual void OnEngineEvent(int32_t, int32_t, int32_t, int32_t) {}
  virtual void NotifyOutOfQuota(const std::string& projectId, const std::string& name, int32_t value1,
                                int32_t value2);
  // The file-system identity of the path (0 when it cannot be read).
  virtual uint64_t GetFileId(const std::string& path);

  // CAmbisyncCoreClient
  void NotifySyncEngineStatus(int32_t status, const ParameterMap& parameters) override;
  CWatcherInterface* Watch(const std::string& folder, void* context, CWatcherClient* client) override;
  void EndWatch(CWatcherInterface* watcher) override;
  void SendReply(uint32_t messageType, uint32_t messageId, const char* data, uint32_t length,
                 uint32_t flags) override;
  void SendFileReply(uint32_t messageType, uint32_t messageId, const std::string& path, bool temporary,
                     uint32_t flags) override;
  uint32_t SendRequest(uint32_t messageType, const char* data, uint32_t length, uint32_t flags) override;
  void RequestCacheFile(uint64_t requestId, const std::string& path, int64_t mtime, int64_t size) override;
  void RequestPushFile(uint64_t requestId, const std::string& path, const std::string& cachedPath, int64_t offset,
                       const std::string& body, const std::string& md5) override;
  void AbortPush(uint64_t requestId, const std::string& path) override;
  void RequestDownloadFile(const SDownloadRequestData& request) override;
  void NotifyTransferDone(uint32_t transferId) override;
  void RequestDeleteConfirmation(const std::string& path, int32_t files, int32_t folders) override;
  void NotifyIllegalFileDeletes(const std::string& path, int32_t files, int32_t folders) override;
  void NotifyNewProjects() override;
  void NotifyProjectListChanged() override;
  void OnProjectList(int32_t result, const SProjectListResponse& response) override;
  void OnSubscribeResult(const std::string& projectId, const ParameterMap& parameters, int32_t result) override;
  void NotifyQuotaWarning(const std::string& projectId, const std::string& name, bool outOfQuota) override;
  void NotifyCachingErrors(const std::vector<std::string>& paths, int32_t count) override;
  void UpdateTransferProgress(const STransferProgress& progress) override;
  void OnLockResult(const ParameterMap& parameters, int32_t result) override;

  // The engine's item-status face.
  CItemStatusClient& StatusClient() { return *this; }

 private:
  // CItemStatusClient
  void OnItemStatusChanged(const SItemStatusRecord& record) override;
  void OnSyncStatusList(const SSyncStatusList& list) override;
  void OnItemStatus(const std::string& path, const ParameterMap& parameters, const SSyncItemInfo& info) override;
  void NotifyConflict(const std::string& oldName, const std::string& newName) override;
  void NotifyFileNotSynced(int32_t reason, const std::string& path) override;
  void NotifyViolationError(int32_t kind, int64_t id, const std::string& file) override;

  // ILogSink, IHostFileInfo: the host's callback while there is one.
  void LogCritical(const std::string& text) override;
  void LogError(const std::string& text) override;
  void LogInfo(const std::string& text) override;
  void NotifyAlert(bool logOnly, const std::string& text) override;
  int GetFileInfo(const std::string& path, int64_t* mtime) override;

  IAmbisyncCallback& Callback() { return *core->pCallback; }
  // The current configuration, or null before Start.
  CSmartPtr<CSyncConfig> CurrentConfig();
  CSmartPtr<CSyncConfig> BuildConfig();
  // Under violationsLock: converts the stored list and hands it to the host.
  void DeliverViolations();

  std::unique_ptr<SSyncCore> core;  // null until Initialize
  CMutex violationsLock;            // guards violations
  CSmartPtr<perms::CViolationList> violations;
  // settings and config are read by host threads (IsSystemFolderPath) while another host thread may
  // move the project folder; configLock guards both.
  CMutex configLock;
  SAmbisyncSettings settings;
  CSmartPtr<CSyncConfig> config;
};

// The one interface object, while it exists.
extern AmbisyncMain* g_MainInterface;

// A line of the interface object's trace: a log-only alert (NotifyAlert).
void Trace(const std::string& text);

}  // namespace tarvo::sync
