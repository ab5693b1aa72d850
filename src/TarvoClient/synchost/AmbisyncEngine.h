// CAmbisyncEngine is the service role's host of the sync-engine library "Ambisync.dll". It loads the
// library at run time from the agent's own folder (by absolute path, never through a search path),
// takes its one interface object from the export "GetMainInterface", starts it with a settings record
// that carries the host itself as the library's callback, and stops and unloads it at shutdown. What
// the library asks of the agent arrives through IAmbisyncCallback; what the agent tells the library
// (server messages, answers, file-system events) goes through the forwarding operations.
//
//   CAmbisyncEngine host;                       // g_pAmbisyncEngine() == &host
//   host.StartEngine(L"C:\\Users\\me\\Projects");
//   host.OnCommConnected();                     // waits up to 5000 ms for the library's start status
//   ...
//   host.StopEngine();                          // Stop, Release, then the library is unloaded
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/engine/RequestQueue.h"
#include "db/AmbisyncInterface.h"
#include "FileSystem/share/ProjectFileEvents.h"
#include "protocol/FileInboxRequest.h"
#include "protocol/TransferOwners.h"
#include "synchost/AmbisyncFolderHandler.h"
#include "synchost/ProjectSyncFileData.h"
#include "synchost/SmartFileCache.h"
#include "synchost/SyncProjectList.h"
#include "synchost/SyncPushManager.h"
#include "synchost/SyncReports.h"
#include "win_types.h"

class CXmlWriter;


// The two-way sync protocol service family as the host reaches it while that family runs.
class IAmbisyncServices {
 public:
  virtual ~IAmbisyncServices() = default;
  // Hands a download to the file inbox; true when the inbox registered it and will tell the request's
  // owner how it ends.
  virtual bool BeginDownload(FileInboxRequest& request) = 0;
  // A transfer the library reports finished; the relay has nothing to do (false).
  virtual bool OnTransferDone(uint32_t transferId, uint32_t unused) = 0;
  // Answers the server message of the id with the error word.
  virtual bool SendTransferError(const std::wstring& error, int32_t messageId) = 0;
};

class CAmbisyncEngine : public IAmbisyncCallback,
                        public CSLockable,
                        public ISmartFileCacheOwner,
                        public ISyncPushOwner,
                        public IFileInboxNotification,
                        public IFileInboxStatusNotification,
                        public IProjectFileEvents {
 public:
  CAmbisyncEngine();
  virtual ~CAmbisyncEngine();
  CAmbisyncEngine(const CAmbisyncEngine&) = delete;
  CAmbisyncEngine& operator=(const CAmbisyncEngine&) = delete;

  // ---- Loading and lifecycle
  // Attaches the library and starts it on the projects folder; nothing when two-way sync is off or the
  // library cannot be attached.
  void StartEngine(const std::wstring& projectsFolder);
  // Stops the library, releases its object and unloads it.
  void StopEngine();
  // Loads the library and takes its interface object; true when one is attached afterwards.
  bool AttachEngine();
  // Releases the interface object, then unloads the library. True.
  bool DetachEngine();
  // The server link came up: starts the library when it does not run yet, tells it, and waits up to
  // 5000 ms for its start status; only a good start (0) lets project lists be asked for.
  void OnCommConnected();
  void OnCommDisconnected();
  // The client engine connected or went: the locking report is posted again in both cases.
  void OnPeerConnected(bool connected);
  // Moves the library to a new projects folder and waits up to 5000 ms for its start status. True.
  bool ConfigureNewMpf(const std::wstring& projectsFolder);
  // Whether the library runs and reported a good start after the link came up.
  bool IsRunningAndConnected();
  void RestartEngine(bool rebuild);
  // The user's answer to a delete confirmation (0 recover the deleted items, 1 commit the deletions).
  void OnConfirmDeleteResponse(int response, bool hold);
  void OperationInterrupted(int64_t requestId) override;
  bool IsAttached() const { return m_pEngine != nullptr; }
  // For tests: the engine object (borrowed, no library file) running on the projects folder; the host
  // hears of sync uploads and reads its deferred locks as after StartEngine (null: no longer).
  void UseEngineForTests(IAmbisync* engine, const std::wstring& projectsFolder);
  bool IsCommConnected() const { return m_bCommConnected.load(); }
  // The last engine status the library reported: -1 before the first report, 0 for a good one.
  int32_t LastStatus() const { return m_LastStatus.load(); }

  // The two-way sync service family started (borrowed until DetachServices) or stopped.
  void AttachServices(IAmbisyncServices* services);
  void DetachServices();
  bool HasServices() const { return m_pServices != nullptr; }

  // ---- Forwarding server messages and file-system events
  // A server message of a sync kind; false without an engine (the server is then answered
  // "SYNC_NOT_AVAILABLE").
  bool ForwardIncomingMessage(int32_t kind, uint32_t messageId, uint32_t unused,
                              const tarvo::sync::ParameterMap& parameters);
  // The server's answer to a request of the library.
  void ForwardResponse(uint32_t messageType, uint64_t messageId, const char* data, uint32_t length);
  // File-system events of the share storage's watcher: true when passed to the library (consumed).
  bool OnItemCreated(const std::wstring& path) override;
  bool OnItemChanged(const std::wstring& path) override;
  bool OnItemDeleted(const std::wstring& path) override;
  bool OnItemRenamed(const std::wstring& oldPath, const std::wstring& newPath) override;
  // Whether the path is the projects folder or lies below it, outside the cache and trash folders and
  // not a watcher exception (exact, case-sensitive comparisons).
  bool IsProjectFile(const std::wstring& path);
  void AddWatcherException(const std::wstring& path);
  bool IsWatcherException(const std::wstring& path);
  // The server's answer to a push of the file (context: the push message's 64-bit context): the library
  // learns that the upload ended, failed for srv_error, with the answer's pairs.
  void OnSyncPushReply(uint64_t context, const std::wstring& path, bool failed, const std::string& answer);
  // Reads a push answer "key:value,key:value" into the map (a later key overwrites an earlier one);
  // false, with the line "Invalid sync response: " on "Amb", when a pair has no ":".
  static bool ParseSyncResponse(const std::string& text, tarvo::sync::ParameterMap& out);

  // ---- IAmbisyncCallback
  void LogCritical(const std::string& text) override;
  void LogError(const std::string& text) override;
  void LogWarning(const std::string& text) override;
  void LogInfo(const std::string& text) override;
  void SendReply(uint32_t messageType, uint32_t messageId, const char* data, uint32_t length,
                 uint32_t priority) override;
  void SendFileReply(uint32_t messageType, uint32_t messageId, const std::string& path, bool temporary,
                     uint32_t priority) override;
  uint32_t SendRequest(uint32_t messageType, const char* data, uint32_t length, uint32_t priority) override;
  bool Watch(const std::string& folder) override;
  bool EndWatch(const std::string& folder) override;
  void RequestCacheFile(uint64_t requestId, const std::string& path, int64_t mtime, int64_t size) override;
  void RequestPushFile(uint64_t requestId, const std::string& path, const std::string& cachedPath, int64_t offset,
                       const std::string& body, const std::string& md5) override;
  void RequestDownloadFile(const SDownloadFileRequest* request) override;
  void NotifyTransferDone(uint32_t transferId) override;
  void AbortPush(uint64_t requestId, const std::string& path) override;
  void Reserved14() override {}
  void Reserved15() override {}
  void NotifyAlert(bool ok, const std::string& path) override;
  int32_t GetFileInfo(const std::string& path, int64_t* mtime) override;
  void NotifyItemStatus(const std::string& path, int32_t overallState, int32_t operation,
                        const SItemStatusInfo& info) override;
  void UpdateTransferProgress(int64_t downloadFiles, int64_t downloadBytes, int64_t uploadFiles,
                              int64_t uploadBytes) override;
  void NotifyNewProjects() override;
  void OnProjectList(const SWProjectList& list) override;
  void OnSubscribeResult(const std::string& projectId, const tarvo::sync::ParameterMap& parameters,
                         int32_t result) override;
  void NotifyQuotaWarning(const std::string& projectId, const std::string& name, bool outOfQuota) override;
  void OnSyncStatusList(const SWSyncStatusNotificationList& list) override;
  void OnItemStatus(const std::string& path, const tarvo::sync::ParameterMap& parameters,
                    const SItemStatusInfo& info) override;
  void NotifyConflict(const std::string& oldName, const std::string& newName) override;
  void NotifyFileNotSynced(int32_t kind, const std::string& path) override;
  void NotifyViolationError(int32_t kind, int64_t id, const std::string& file) override;
  void NotifyOutOfQuota(const std::string& projectId, const std::string& name, int32_t value1,
                        int32_t value2) override;
  void NotifyProjectListChanged() override;
  void NotifySyncEngineStatus(const SSyncEngineStatus& status) override;
  void OnLockResult(const tarvo::sync::ParameterMap& parameters, EWLockRequestResult result) override;
  void RequestDeleteConfirmation(const std::string& path, int32_t files, int32_t folders) override;
  void NotifyIllegalFileDeletes(const std::string& path, int32_t files, int32_t folders) override;
  void NotifyNewViolations(const std::vector<SyncViolationRecord>& violations) override;
  void NotifyViolationsChanged() override;
  void NotifyCachingErrors(const std::vector<std::string>& paths, int32_t count) override;

  // ---- Own operations
  virtual void RequestLockedItems();
  virtual void ResponseDeleteRequest(int32_t response);
  // The smart file cache's outcomes (on its thread): the library learns of the copy, its digest and
  // the document signature, or of the failure.
  void NotifyFileCacheAcquisitionOK(const SmartFileCacheItem& item) override;
  void NotifyFileCacheAcquisitionFailed(const SmartFileCacheItem& item) override;
  // The connection's view of sync uploads (messages flagged for the sync host).
  virtual void OnPushQueued(const std::wstring& path);
  virtual void OnPushProgress(const std::wstring& path, uint32_t bytes);
  virtual void OnPushDone(const std::wstring& path, int32_t result);
  void AbortUpload(int64_t requestId) override;
  virtual void NotifyFileError(const std::wstring& path, const std::wstring& error);
  // The connection controller released held messages (srv_continue_chunking).
  void ReleasePushHold() { m_Pushes.ReleaseHold(); }
  // The communications thread cancelled the chunked send of a pushed file.
  void EnablePushHold() { m_Pushes.EnableHold(); }
  // The maintenance tick of the project-sync service.
  void UpdateProgress() { m_Progress.Update(); }
  void WriteDebugXml(CXmlWriter& writer);
  // ---- The file inbox's side of a download the library asked for
  void OnFileTransferComplete(CFileInboxTransfer& transfer, bool* keepFile) override;
  void OnFileTransferFailed(CFileInboxTransfer& transfer, uint64_t bytesReceived, bool* keepFile) override;
  void OnFileTransferProgress(CFileInboxTransfer& transfer, uint32_t bytesWritten) override;
  // Runs on the host's queue: the library learns how the download ended.
  void FinishDownload(uint64_t requestId, int32_t status, const std::string& text);

  // ---- The desktop integration
  // Registers the folder handler (borrowed) that receives the item and folder statuses from now on.
  void SetFolderHandler(IAmbisyncFolderHandler* handler);
  // Withdraws the handler when it is the registered one, and returns only once no delivery to it runs
  // any more; a folder's statuses still queued then are dropped.
  void RemoveFolderHandler(IAmbisyncFolderHandler* handler);
  // Asks the library for the item's status, answered through the folder handler's NotifyFileStatus:
  // true when asked, false when the library is not running and connected, or the path is the projects
  // folder itself or no project file.
  bool RequestFileStatus(const std::wstring& path);
  // Asks the library to process the item again (upload a changed file, place a waiting version):
  // true when asked, false without a library.
  bool ProcessItem(const std::wstring& path);
  // Asks the library for the item's status on behalf of the callback, whose OnSyncInfo gets the
  // parameters back with the item's status (on a library thread). False without a library, and for
  // parameters that name "CALLBACK" (the host's own key). The callback stays registered until
  // CancelItemStatus; an answer for a callback not registered (any more) is dropped.
  bool RequestItemStatus(const std::wstring& path, const CParameterList& parameters,
                         IRequestSyncInfoCallback* callback);
  // The path of the library's item with the file id: the whole path, empty when the library does not
  // know the id; "-2" without a library. Blocks until the library's engine thread answered.
  std::wstring GetPathForFileId(const std::wstring& fileId);
  // Asks the library to look at the item again (its commands are decided afresh). False without a
  // library.
  bool RequestProcessItem(const std::wstring& path);
  // Withdraws the callback; returns once no answer to it runs any more.
  void CancelItemStatus(IRequestSyncInfoCallback* callback);
  // Asks the library for the statuses of the folder's items, delivered to the folder handler's
  // OnFolderStatus through the global request queue. Nothing without a library.
  void RequestSyncStatusList(const std::wstring& folder);
  // Asks the library to lock or unlock the file ("filename", "op" "l" or "u", "silent"); the result
  // comes through OnLockResult. A request made while the agent is offline is deferred: kept per path
  // in "deferred_locks.xml" of the configuration folder (an opposite request cancels it, answered 0;
  // otherwise it is answered -1) and sent at the next link-up.
  void LockFile(const std::wstring& path, bool silent);
  void UnlockFile(const std::wstring& path, bool silent);
  // The deferred requests by path: true for a lock, false for an unlock.
  std::map<std::wstring, bool> DeferredLocks();
  // Hands a folder's statuses to the folder handler registered now (the queued "HandleStatusList").
  void DeliverFolderStatus(const SDIStatusList& list);

  // ---- Project requests, subscriptions and violations
  // Project-list requests: the notification is answered exactly once (at once with false and no
  // projects when refused).
  void RequestAllProjects(IProjectFetchNotification* notification, const std::wstring& reason);
  void RequestSubscribedProjects(IProjectFetchNotification* notification, const std::wstring& reason);
  void RequestNotSubscribedProjects(IProjectFetchNotification* notification, const std::wstring& reason);
  // Withdraws the pending requests of the notification (not destroyed: the caller owns it again); true
  // when one was pending.
  bool CancelProjectRequest(IProjectFetchNotification* notification);
  // Destroys the pending notifications that answer the list.
  void ForgetProjectList(CSyncProjectList* list);
  size_t PendingProjectRequests();
  void CommitKnownProjects();
  // One-time set-up of the project drop folder: the brand's drop project is subscribed when it exists
  // and is not yet; the known projects are committed in every case.
  void ConfigureDrop();
  void SubscribeProject(const std::wstring& id, const std::wstring& name);
  void UnsubscribeProject(const std::wstring& projectPath);
  void UnsubscribeProjectId(const SyncProjectRecord& record, const std::string& id);
  void UpdateSubscriptions(const std::map<std::wstring, std::wstring>& subscribe, const std::set<std::wstring>& unsubscribe);
  void GetPermissionsViolationList(std::vector<SyncViolationRecord>& out);
  int32_t FixPermissions(const std::vector<SyncViolationRecord>& violations, const std::wstring& moveFolder);
  void ReloadSyncViolations();

  // The locked items as the library reported them since the start.
  CLockingReportHolder& LockReport() { return m_LockReport; }
  CProjectSyncFileData& Progress() { return m_Progress; }
  CSyncPushManager& Pushes() { return m_Pushes; }
  // The smart file cache, made by StartEngine (or UseCacheForTests); null before.
  CSmartFileCache* Cache() { return m_Cache.get(); }
  // For tests: a smart file cache on the folder (its thread not started).
  CSmartFileCache* UseCacheForTests(const std::wstring& cacheFolder, const std::wstring& configFolder);

 protected:
  // The library file: "Ambisync.dll" in the agent's own folder, as an absolute path.
  virtual std::wstring LibraryPath();
  // Whether two-way sync is enabled (the feature switch '2').
  virtual bool IsSyncEnabled();
  // Waits up to the milliseconds for the library's start status; true when it came.
  virtual bool WaitForStartStatus(DWORD milliseconds);
  // The wall clock in whole seconds since 1970.
  virtual int64_t NowSeconds();

  EventObject& StartEvent() { return m_StartEvent; }

 private:
  std::wstring LongForm(const std::wstring& path);
  void EnsureRequestQueue();
  // Posts the library's answer to a download to the host's queue (in order behind the cache requests).
  void PostDownloadFinished(uint64_t requestId, int32_t status, const std::string& text);
  // The deferred requests: entered or cancelled under the host lock, then answered through the global
  // request queue; the file is written whole after every change.
  int32_t Defer(const std::wstring& path, bool lock, const tarvo::sync::ParameterMap& parameters);
  void LoadDeferredLocks();
  void SaveDeferredLocks();  // under the host lock
  void SendDeferredLocks(bool connected);
  std::wstring DeferredLocksPath() const;
  // Enters the notification under a new request id and returns the request's parameters.
  tarvo::sync::ParameterMap RegisterProjectRequest(IProjectFetchNotification* notification, const std::wstring& label);
  // Answers every project list still pending with a failure (the library is stopped).
  void FailPendingProjectRequests();
  // Sets the projects folder with its trash and cache folders, and tells the file cache.
  void UseProjectsFolder(const std::wstring& projectsFolder);

  HMODULE m_hSyncEngine = nullptr;
  std::atomic<IAmbisyncServices*> m_pServices{nullptr};
  IAmbisync* m_pEngine = nullptr;
  EventObject m_Running{true};
  std::wstring m_TrashFolder;
  std::wstring m_CacheFolder;
  std::wstring m_ConfigFolder;
  std::wstring m_ProjectsFolder;
  std::set<std::wstring> m_WatcherExceptions;  // under the host lock
  std::atomic<bool> m_bConnected{false};
  std::atomic<bool> m_bCommConnected{false};
  CRequestQueue m_RequestQueue{"AmbisyncRQ", 1};
  bool m_QueueStarted = false;
  EventObject m_StartEvent{true};
  // Written by the library's thread, read after the start-up wait (also after its time-out).
  std::atomic<int32_t> m_StartStatus{-1};
  std::atomic<int32_t> m_LastStatus{-1};
  CProjectSyncFileData m_Progress;
  CSyncPushManager m_Pushes{this, &m_Progress};
  std::unique_ptr<CSmartFileCache> m_Cache;
  // Pending project-list requests by id: (label, notification owned until answered); under the host lock.
  std::map<int64_t, std::pair<std::wstring, IProjectFetchNotification*>> m_ProjectRequests;
  int64_t m_ProjectRequestCounter = 0;
  std::vector<SyncViolationRecord> m_Violations;  // under the host lock
  CLockingReportHolder m_LockReport;
  struct DeferredLock {
    bool lock = false;
    tarvo::sync::ParameterMap parameters;
  };
  std::map<std::wstring, DeferredLock> m_DeferredLocks;  // under the host lock
  // The desktop integration's receivers. Deliveries hold the lock shared while they call one; a
  // withdrawal takes it exclusively, so it waits for the deliveries under way.
  std::shared_mutex m_DIReceiversLock;
  IAmbisyncFolderHandler* m_pFolderHandler = nullptr;     // under m_DIReceiversLock; borrowed
  // The item-status requests under way by their token (sent as "CALLBACK" instead of an address, so
  // what comes back through the library picks an entry of this table and nothing else).
  std::map<uint64_t, IRequestSyncInfoCallback*> m_SyncInfoCallbacks;  // under m_DIReceiversLock; borrowed
  uint64_t m_SyncInfoToken = 0;                                       // under m_DIReceiversLock

  // The host as the protocol's owner of sync uploads (registered while the library runs).
  class TransferOwners : public IChunkedTransferOwners {
   public:
    explicit TransferOwners(CAmbisyncEngine* host) : m_host(host) {}
    void ReportBackupError(const std::wstring&, const std::wstring&) override {}
    void PostSendComplete(const std::wstring&) override {}
    void OnPushProgress(const std::wstring& memo, uint64_t bytes) override {
      // A pass that sent nothing is no progress; the send's end comes as OnPushDone.
      if (bytes > 0) m_host->OnPushProgress(memo, static_cast<uint32_t>(bytes));
    }
    void NotifyFileError(const std::wstring& memo, const std::wstring& reason) override {
      m_host->NotifyFileError(memo, reason);
    }
    void OnPushDone(const std::wstring& memo, bool aborted) override { m_host->OnPushDone(memo, aborted ? 1 : 0); }
    void OnContinueChunking() override { m_host->ReleasePushHold(); }

   private:
    CAmbisyncEngine* m_host;
  };
  TransferOwners m_TransferOwners{this};
};

// The process's host, or null while none exists.
CAmbisyncEngine* g_pAmbisyncEngine();
