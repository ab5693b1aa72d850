// The update engine: the single-threaded core of the sync engine. It owns the engine thread, the sync
// database and the store over it, the command scheduler, the progress manager and the table of expected
// local changes, and holds the run state: 0 stopped, 1 stopped with sync reported disabled to the
// server, 2 running. Every operation below runs on the engine thread (the engine proxy moves the host's
// calls there, and the engine's timers fire there); only Init and Halt are called on the host's thread.
//
//   engine.Init(&scanner, &coreClient, &statusClient, config);  // the thread starts, then StartEngine
//   ...                                                         // calls through CSyncCoreProxy
//   engine.Halt();                                              // StopEngine, then the thread ends
//
// A start opens the database of the master project folder and watches the folder; a failed start is
// tried again after 5 s, or after 3600 s when the folder is missing, owned by another client or new and
// not empty. While running, server requests go to their handlers (UpdateEngineRequests.cpp), and the watcher's
// events and the directory scanner's results are compared with the store (UpdateEngineScan.cpp). While
// stopped, server requests are answered "RESOURCE_UNAVAILABLE" (a permissions update gets nothing),
// notifications are acknowledged, and everything else is dropped. Every scan the engine orders goes to
// the directory scanner.
//
// No exception leaves the engine thread: each entry point runs guarded, and an error is classed and
// counted: a plain exception or a passing database error costs a rescan of the folder, a database error
// that needs a restart (or any error once 10 were counted) a restart, one that needs a rebuild (or 3
// serious ones) a restart whose start moves the database aside first. While stopped, an error only
// brings the next start forward to 5 s.
//
// Requests in flight are counted by their message ids (at most 7 at a time, the commands' limit): a
// reply frees its slot, a request that timed out frees it too (its late reply then frees nothing
// more), and a new connection frees all.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DirectoryScanner.h"
#include "MyWatcher.h"
#include "base/ParameterMap.h"
#include "base/ReferenceCounted.h"
#include "base/SyncConfig.h"
#include "command/CachingErrorList.h"
#include "command/CommandEngine.h"
#include "command/ObsoleteItems.h"
#include "command/UpdateScheduler.h"
#include "db/Permissions.h"
#include "db/SyncDatabase.h"
#include "engine/FileCache.h"
#include "engine/ProjectManager.h"
#include "engine/SyncEnums.h"
#include "engine/ThreadWithLoop.h"
#include "engine/TrashFolder.h"
#include "engine/WatcherDetector.h"
#include "store/ProgressManager.h"
#include "store/SyncDbRecovery.h"
#include "store/TransferMonitor.h"
#include "store/UpdatedItems.h"
#include "windows/StatusCode.h"
#include "windows/Timers.h"

namespace tarvo::sync {

class CAmbisyncCoreClient;
class CItemStatusClient;
class CConsistencyError;
class CDirectoryScanner;
class CSyncItem;
class CSyncStore;
struct SFileCacheDownloadRequest;
struct SSyncItemInfo;

class CUpdateEngine : private CWatcherClient,
                      private tarvo::CDirectoryScannerClient,
                      public ICommandEngine,
                      private IProgressEngine,
                      private CTrashFolderClient,
                      public CSyncDbRecovery::IEngine,
                      private CWatcherDetectorClient {
 public:
  // The run states.
  static constexpr int32_t kStopped = 0;
  static constexpr int32_t kDisabledReported = 1;
  static constexpr int32_t kRunning = 2;
  // Seconds before a failed start is tried again, and after the folder errors 1, 6 and 7.
  static constexpr double kRetryDelay = 5;
  static constexpr double kFolderRetryDelay = 3600;
  // A restart asked for while stopped.
  static constexpr double kRestartDelay = 1;
  static constexpr double kErrorResetDelay = 600;
  static constexpr double kMpfCheckPeriod = 60;
  static constexpr double kExpectedChangesPeriod = 150;
  // The error count that makes the next start rebuild the database, and the one from which each error
  // restarts the engine.
  static constexpr int32_t kRebuildErrors = 15;
  static constexpr int32_t kRestartErrors = 10;
  // cl_sync_req_setsyncstate.
  static constexpr uint32_t kSyncStateRequest = 196;

  CUpdateEngine();
  // Halts the engine first.
  ~CUpdateEngine();
  CUpdateEngine(const CUpdateEngine&) = delete;
  CUpdateEngine& operator=(const CUpdateEngine&) = delete;

  // Host thread. Logs "Sync core init", keeps the scanner and the two clients (borrowed, until Halt)
  // and the frozen configuration, queues OnThreadStarted and starts the engine thread. False when the
  // thread could not be started: the engine then stays uninitialised and never runs, and waited calls
  // return at once.
  bool Init(CDirectoryScanner* scanner, CAmbisyncCoreClient* coreClient, CItemStatusClient* statusClient,
            const CSmartPtr<CSyncConfig>& config);
  // Host thread, never the engine thread. Queues StopEngine, ends the engine thread after everything
  // queued before, forgets the scanner and the core client and logs "Sync core halted". Returns at once
  // when the engine was not initialised.
  void Halt();

  // Runs the body as the guarded operation of that name: an exception goes to the error handlers (and
  // the engine acts on it); false then.
  bool Guarded(const char* name, const std::function<void()>& body);
  // The code a server request is refused with when its handling ended in the exception: a file in the
  // way FILE_EXIST, another inconsistency SYNC_ERROR, a database error or anything else FAILURE.
  static const char* ServerRequestErrorCode(std::exception_ptr error);

  // Between Init and Halt.
  bool IsInitialised() const { return m_pCoreClient != nullptr; }
  // Whether the engine thread takes calls from its queue.
  bool IsThreadRunning() { return m_Thread.Running().IsSet(); }
  CThreadWithLoop& Thread() { return m_Thread; }

  // ---- engine thread from here on

  int32_t State() const { return m_State; }
  bool IsRunning() const override { return m_State == kRunning; }
  ESyncError SyncError() const { return m_SyncError; }
  int32_t Errors() const { return m_Errors; }
  int32_t SeriousErrors() const { return m_SeriousErrors; }
  int32_t ProjectRecoveryCount() const { return m_ProjectRecoveryCount; }
  const CSmartPtr<CSyncConfig>& Config() const { return m_pConfig; }
  // Null outside Init and Halt.
  CAmbisyncCoreClient* CoreClient() const override { return m_pCoreClient; }
  CProjectManager& ProjectManager() { return m_ProjectManager; }
  TransferMonitor& Transfers() override { return m_TransferMonitor; }
  CCachingErrorList& CachingErrors() override { return m_CachingErrors; }
  bool IsProjectOutOfQuota(const std::string& projectId) override;
  std::string MasterProjectFolder() override;

  // The first call on the engine thread: a fresh store over the database, then StartEngine.
  void OnThreadStarted();
  // Opens the projects and starts the components; a failure reports sync disabled (once) and leaves
  // the retry armed.
  void StartEngine();
  // Stops the components and the projects; reports nothing to the server.
  void StopEngine();
  // StopEngine, the scheduler's commands dropped, StartEngine.
  void Restart();
  // The host's restart: with rebuild the next start rebuilds the database; at once while running,
  // 1 s later otherwise.
  void RestartEngine(bool rebuild);
  // A new configuration: while stopped, a start; a new master project folder, a restart; a folder
  // option turned on or other filters, a recursive rescan of the folder; else nothing.
  void UpdateConfig(const CSmartPtr<CSyncConfig>& config);
  // The server link came up or went down.
  void SetConnected(bool connected);
  // Reports sync on or off to the server (only while the link is up; off only once while stopped).
  void SendSyncState(bool enabled);
  // A project rebuild finished; the last one clears the recovery mark and begins the sync again.
  void DecreaseProjectRecoveryCount();
  // One more project rebuild runs: logs "Project recovery count <n>".
  void CountProjectRecovery();
  // The server's "srv_sync_initiate_database_status": answered at once, then the project of
  // "projectid" (every subscribed one without it) is rebuilt, from scratch only for "repair"="full".
  void HandleDatabaseStatusRequest(uint32_t messageId, const ParameterMap& parameters);
  // The server no longer subscribes the project: its folder tree becomes PendingDelete. False when
  // there is no such project.
  bool SetProjectPendingDelete(const std::string& projectId);

  // Counts one more request in flight and sends the body as a message of the type (priority 0); the
  // message id.
  uint32_t SendServerRequest(uint32_t messageType, const std::string& body);
  // Logs "Sync error: " and the code, then answers the server message with a reply of type 4 whose
  // body is the code text (without terminator).
  void SendErrorResponse(uint32_t messageId, const char* code);
  // The empty reply of type 32 to the server message.
  void SendCommitResponse(uint32_t messageId);

  // Server requests, by sync kind. While stopped, 1 to 11 and 18 to 21 are answered
  // "RESOURCE_UNAVAILABLE" and 22 gets no answer; 12 to 14 are acknowledged in every state.
  void OnServerRequest(int32_t kind, uint32_t messageId, const ParameterMap& parameters);
  // Kind 6: fills the download record (under its lock) when the host is to download the file. While
  // running, ApplyDownloadFileRequest; an exception out of it is handled as the guarded operation
  // "CDownloadFileRequest" and answered "FAILURE", "FILE_EXIST" or "SYNC_ERROR" (the record invalid).
  void OnDownloadFileRequest(uint32_t messageId, const ParameterMap& parameters, SFileCacheDownloadRequest* request);
  // The server's download request (UpdateEngineDownloads.cpp): the parameters, the parent folder and the
  // free space (500 MiB must stay free after the download) are checked, the server's version is recorded
  // in the store and the download registered with the download file cache, which makes the record
  // valid. A refusal is answered with an error reply; an accepted download gets no reply here (the
  // host's download follows).
  void ApplyDownloadFileRequest(uint32_t messageId, const ParameterMap& parameters, SFileCacheDownloadRequest* request);
  // Bytes that must stay free on the drive of the master project folder after a download.
  static constexpr int64_t kKeepFreeBytes = 524'288'000;
  // Kind 20 takes the message id only.
  void OnSyncFileListRequest(uint32_t messageId);
  // Kind 14 and the host's request for a fresh project list.
  void OnNewProjectNotification(uint32_t messageId, const ParameterMap& parameters);

  // A reply to one of the engine's requests: frees its slot, then goes to the handler that waits for
  // it or to the command that sent it.
  void HandleResponseMessage(uint32_t messageType, uint32_t messageId, const std::string& body);
  // The status is the host's (0, -1) or the library's own (0, 2, 13), passed unchanged.
  void OnUploadRequestFinished(uint64_t requestId, int32_t status, const ParameterMap& parameters);
  void OnUploadRequestAborted(uint64_t requestId);
  void OnDownloadRequestFinished(uint64_t requestId, int32_t status, const std::string& signature);

  // The host's requests and queries (UpdateEngineRequests.cpp); while stopped they do nothing, and a
  // waited one leaves its result empty.
  void RequestSyncStatus(const std::string& path);
  void RequestSyncStatusList(const std::string& path);
  void RequestItemStatus(const std::string& path, const ParameterMap& parameters);
  void GetSyncInfo(const std::string& path, SSyncItemInfo& info, bool& found);
  void GetPathForFileId(const std::string& fileId, std::string& path);
  void RequestProcessItem(const std::string& path);
  void RequestLockedItems();
  void ResponseDeleteRequest(int32_t response);
  void UnsubscribeProject(const std::string& path);
  void UnsubscribeProjectId(const std::string& projectId);
  void GetPermissionsViolationList(bool flag, CSmartPtr<perms::CViolationList>& list);
  void FixPermissions(const CSmartPtr<perms::CViolationList>& list, const std::string& moveFolder);
  void SubscribeProject(const std::string& projectId, const ParameterMap& parameters);
  void RequestAllProjects(const ParameterMap& parameters);
  void RequestNotSubscribedProjects(const ParameterMap& parameters);
  void RequestSubscribedProjects(const ParameterMap& parameters);
  void CommitKnownProjects();
  void RequestLock(const std::string& path, int64_t expires, const ParameterMap& parameters);
  void RequestUnlock(const std::string& path, const ParameterMap& parameters);

  // ---- file locks (UpdateEngineLocks.cpp)

  // The host locks or unlocks the file at the path: the command that asks the server is queued; a path
  // without item, or a lock or unlock of the file already under way, fails at once (LR_FAILED).
  void RequestLockFile(const std::string& path, int64_t expires, const ParameterMap& parameters);
  void RequestUnlockFile(const std::string& path, const ParameterMap& parameters);
  // The server tells of a lock set or released on the file of "fileid" ("srv_sync_lock_file",
  // "srv_sync_unlock_file"): recorded in the store, answered, and the item's commands evaluated (which
  // applies the lock to the local file). Every request is answered, a refusal with its error code.
  void ProcessLockFileRequest(uint32_t messageId, const ParameterMap& parameters);
  void ProcessUnlockFileRequest(uint32_t messageId, const ParameterMap& parameters);
  // A server's lock or unlock of a file by "fileid": the change applied in one transaction, the request
  // committed, or answered with its error exactly once.
  void ApplyServerLockRequest(const char* operation, uint32_t messageId, const ParameterMap& parameters,
                              const std::function<void(CSyncItem&)>& apply);

  // ---- the disk against the store (UpdateEngineScan.cpp)

  // A scan result outside the trash folder: the folder's items are matched with its entries.
  void HandleScanResult(const CSmartPtr<CDirectoryScannerResult>& result);
  // A created or changed path.
  void ProcessItemEvent(const std::string& path, int64_t watcherId, const SFileEntry& entry);
  // Whether the entry at path is a link, which is neither followed nor synced (logged once per path).
  bool IsLinkLeftAlone(const std::string& path, const SFileEntry& entry);
  // The item's file or folder is gone: out of sync, and the quiet period starts again.
  void OnItemMissing(const CSmartPtr<CSyncItem>& item);
  // A deleted path.
  void HandleItemDeleted(const std::string& path, int64_t watcherId, const SFileEntry& entry);
  // The user renamed the item at the path (found by the watcher id without a path) to the new name: the
  // new name is recorded for the server, or the item leaves sync when the filters refuse the name.
  void HandleItemRenamed(const std::string& path, int64_t watcherId, const std::string& newName);
  // The server renamed the item of "fileid" to "newname" (item type 1 a file, 2 a folder): the name is
  // recorded, the server answered, and the local rename follows through the item's commands.
  void HandleRenameRequest(uint32_t messageId, const ParameterMap& parameters, int32_t itemType);
  // Whether a file of the name is synchronised (the configured name filter).
  bool IsFileNameAccepted(const std::string& name) const;
  // False when the path lies in a folder the folder configuration leaves out of sync.
  bool IsFolderAccepted(const std::string& path) const;
  // The deleted items below the folder come back from the server (the host chose to restore).
  void RestoreMissingChildren(int64_t folderId);
  CObsoleteItems& ObsoleteItems() { return m_ObsoleteItems; }
  // A folder with no item whose result keeps arriving is scanned again at most this many times, each
  // after a delay that doubles from the first.
  static constexpr int32_t kUnknownFolderRescans = 5;
  static constexpr double kUnknownFolderFirstDelay = 2;

  // ---- ICommandEngine and CSyncDbRecovery::IEngine
  CSyncStore* Store() override { return m_pStore.get(); }
  CSyncDatabase* Database() override { return m_Db.is_open() ? &m_Db : nullptr; }
  void NoteObsoleteItems() override { m_ObsoleteItems.Touch(); }
  CUpdateScheduler& Scheduler() override { return m_Scheduler; }
  uint32_t OutstandingRequests() const override { return static_cast<uint32_t>(m_OutstandingRequests); }
  uint32_t SendRequest(uint32_t messageType, const std::string& body) override {
    return SendServerRequest(messageType, body);
  }
  // A timed-out request frees its slot; the commands waiting for one are woken after the current step.
  void ForgetRequest(uint32_t messageId) override;
  void RebuildProject(const std::string& projectId, bool rebuild, const std::string& reason) override;
  void CheckRecovery(int64_t rootId) override;
  void DropCachedDownloads(int64_t itemId) override;
  bool IsScanning(const std::string& path) override;
  bool GenerateInitXml(int64_t rootId, std::string& document, uint32_t& leftOutRecoveryItems) override;
  bool IsProjectSubscribed(const std::string& projectId) override;
  // The project list shows the project of the root unsubscribed: its recovery check reconciles it.
  void RequestProjectReconcile(int64_t rootId);
  bool HasPendingDownload(int64_t itemId) override;
  std::string DisplayName() override { return m_pConfig ? m_pConfig->DisplayName() : std::string(); }
  void ExpectLocalChange(int64_t itemId, int64_t mtime, int64_t size) override {
    m_UpdatedItems.Expect(itemId, mtime, size);
  }
  void QueueRescan(const std::string& folderPath) override { RequestScan(folderPath, true); }
  void NotifyConflict(const std::string& oldPath, const std::string& newName) override;
  double ComputeDeleteDelay(const CSyncItem& item) override;
  void ProjectsChanged() override { m_ProjectManager.OnProjectsChanged(); }
  // The download side (UpdateEngineDownloads.cpp).
  int32_t PlaceDownloadedFile(CSyncItem& item, bool evenIfMoved) override;
  // Blocks the engine thread for the pause (500 ms), then posts the response to the scheduler.
  void RequeueFileResponse(int64_t itemId, EFileResponseType type, os::EStatusCode status,
                           const ParameterMap& parameters) override;
  void NoteDownloadOutOfRoom(int64_t itemId) override;
  bool HasRoomForDownload(const CSyncItem& item) override;
  // Whether a download of that many bytes fits now (the drive's reserve, the cache folder's volume).
  bool FitsNow(int64_t size);
  // Seconds the server is not asked again for a file whose download found no room.
  static constexpr double kOutOfRoomWait = 30;
  // That wait, or the shorter one a trial run's configuration gives.
  double RoomWait() const override;
  double RecoveryWait() const override { return m_pConfig ? m_pConfig->GetRecoveryWaitSeconds() : 0; }

  // ---- CSyncDbRecovery::IEngine (the rest)
  void ReloadFolderHierarchy(CSyncItem& folder) override { m_Scheduler.ReloadFolderHierarchy(folder); }
  void UpdateItemCommands(const CSmartPtr<CSyncItem>& item) override { m_Scheduler.UpdateItemCommands(item); }
  // Answered by the download file cache.
  bool CheckCachedCopy(const CSyncItem& item, int64_t size, int64_t mtime, const std::string& lut) override;
  bool IsTransferInProgress(const CSyncItem& item, const std::string& lut) override;

  // Starts the recovery of the project (all projects for an empty id) from the server, for the reason.
  void RequestRecovery(const std::string& reason, const std::string& projectId = std::string());

  // The table of expected local changes and the progress manager (engine thread).
  CUpdatedItems& UpdatedItems() { return m_UpdatedItems; }
  CProgressManager& ProgressManager() override { return m_ProgressManager; }
  // The download file cache (engine thread).
  CFileCache& FileCache() { return m_FileCache; }
  // The sync trash (engine thread), and the engine's way into it for the commands.
  CTrashFolder& TrashFolder() { return m_TrashFolder; }
  os::EStatusCode MoveToTrash(const std::string& path, int64_t mtime, int64_t size) override {
    return m_TrashFolder.MoveToTrash(path, mtime, size);
  }
  // A file the user changed before it went into the trash comes back from there: to its old path
  // when its item is on its way out and the path is free, else beside it under a conflict name
  // ("<stem> (<full name>)<ext>", then numbered 1 to 99, the stem shortened where the name would be too
  // long) that the host hears of. When no such name can be had there, it goes into the master project
  // folder under one and the host hears of that path; false only when it stays in the trash (the host
  // is told of the trash file then).
  bool UndeleteFile(const std::string& trashFile, const std::string& originalPath);
  // Moves the file into the folder under the first free conflict name of the original's name (fitted
  // to the file system's limit): SUCCESS with the name placed, FILE_EXISTS_ERROR when all are taken,
  // else the status of the failed move.
  os::EStatusCode PlaceUnderConflictName(const std::string& file, const std::string& folder, const std::string& name,
                                         std::string& placed);
  // The proof of the master project folder's watch (engine thread).
  CWatcherDetector& WatcherDetector() { return m_WatcherDetector; }

  // Tests only: sees every scan request of the engine (folder, recursive) before it goes to the
  // directory scanner (when there is one), and every scan result the engine thread took while running,
  // once it has been processed.
  void SetScanRequestsForTests(std::function<void(const std::string&, bool)> receiver) {
    m_ScanRequestsForTests = std::move(receiver);
  }
  void SetScanResultsForTests(std::function<void(const CDirectoryScannerResult&)> receiver) {
    m_ScanResultsForTests = std::move(receiver);
  }
  // Tests only: the free bytes of a drive (the path's), instead of the system's answer; an empty
  // function restores it.
  void SetFreeDiskSpaceForTests(std::function<uint64_t(const std::string&)> source) {
    m_FreeDiskSpaceForTests = std::move(source);
  }
  // Tests only: the pause before a file response is queued again (milliseconds).
  void SetRequeuePauseForTests(uint32_t milliseconds) { m_RequeuePauseMs = milliseconds; }

 private:
  // ---- IProgressEngine
  bool IsConnected() const override { return m_Scheduler.IsConnected(); }
  uint32_t SendCountedRequest(uint32_t messageType) override { return SendServerRequest(messageType, std::string()); }
  void ExpectResponse(uint32_t messageId, std::function<void(const std::string&)> handler) override {
    m_ResponseHandlers[messageId] = std::move(handler);
  }
  void GetPendingUploadTotals(int64_t& files, int64_t& bytes) override;
  void UpdateTransferProgress(const STransferProgress& progress) override;
  void ClearAbandonedTransfers() override { m_Scheduler.ClearAbandonedTransfers(); }

  // ---- CTrashFolderClient (UpdateEngineTrash.cpp)
  void RequestScanTrashFolder(const std::string& trashFolder) override;
  bool OnDeletedFileModified(const std::string& trashFile, const std::string& originalPath) override;
  bool IsFiltered(const std::string& path) override;

  // ---- CWatcherClient: the watcher's events, while running (UpdateEngineScan.cpp)
  void OnWatcherNotifyItemCreated(const std::string& path, int64_t watcherId, const SFileEntry& entry) override;
  void OnWatcherNotifyItemChanged(const std::string& path, int64_t watcherId, const SFileEntry& entry) override;
  void OnWatcherNotifyItemDeleted(const std::string& path, int64_t watcherId, const SFileEntry& entry) override;
  void OnWatcherNotifyItemRenamed(const std::string& path, int64_t watcherId, const std::string& newName) override;
  void OnWatcherNotifyPathChanged(const std::string& path, bool recursive) override;
  void OnSyncResetAnnounced() override { m_ProjectManager.RestoreListedProjects(); }
  // Logged once per path and reported to the user as a creation the server does not get.
  void OnWatcherNotifyItemUnreadable(const std::string& path) override;

  // ---- CDirectoryScannerClient
  // Drops a scan of the cache folder or of anything below it; the trash folder is scanned.
  bool IgnoreScan(const std::string& path, const SFileEntry& entry) override;
  std::string ScanRoot() override;
  // Scanner thread: posts the result to the engine thread (OnScanResult).
  void OnDirectoryScanCompleted(const CSmartPtr<CDirectoryScannerResult>& result) override;
  // Engine thread: a result while running; a failed scan is logged and restarts the quiet period, the
  // trash folder's goes to the trash, any other to HandleScanResult.
  void OnScanResult(const CSmartPtr<CDirectoryScannerResult>& result);

  // ---- scan processing (UpdateEngineScan.cpp)
  struct SScanMatch {
    CSmartPtr<CSyncItem> item;   // null: the entry is new
    const SFileEntry* entry = nullptr;  // null: the item is gone
  };
  void ProcessFolderScan(const CSmartPtr<CDirectoryScannerResult>& result, const CSmartPtr<CSyncItem>& folder);
  void ProcessMpfScan(const CSmartPtr<CDirectoryScannerResult>& result);
  // The pairs of the folder's items and the result's entries; empty (and the folder queued again) when
  // the result is older than the engine's own last write into the folder.
  std::vector<SScanMatch> MatchScanEntries(const CSmartPtr<CDirectoryScannerResult>& result,
                                           std::vector<CSmartPtr<CSyncItem>> items);
  void UpdateItemFromScan(const CSmartPtr<CSyncItem>& item, const SFileEntry& entry);
  void AddItemFromScan(const CSmartPtr<CDirectoryScannerResult>& result, const CSmartPtr<CSyncItem>& folder,
                       const SFileEntry& entry);
  void AddMpfEntryFromScan(const CSmartPtr<CDirectoryScannerResult>& result, const SFileEntry& entry);
  bool NameStillMatches(const CSyncItem& item, const SFileEntry& entry) const;
  // Applies the matches in one transaction.
  template <class NewEntry>
  void ApplyMatches(const std::vector<SScanMatch>& matches, NewEntry addEntry);
  // "Scan IGNORED": the folder is queued again later, a bounded number of times.
  void RequeueUnknownFolder(const std::string& path);
  void OnUnknownFolderTimer(CTarget&);
  // The server's downloads refused for want of room (nothing of them recorded): each file is asked for
  // again (cl_sync_req_file) once it fits, looked at every kOutOfRoomWait seconds.
  void RememberRefusedForRoom(const ParameterMap& parameters);
  void OnRoomTimer(CTarget&);
  // The watcher detection's outcome. Success: the store keeps the folder as the one whose watch was
  // proven. Failure: the folder is marked invalid, the engine stops, reports SYNC_ERROR_MPF_INVALID_WATCHER
  // (the proven folder) or SYNC_ERROR_MPF_INVALID_PATH (another one) and tells the server sync is off;
  // it starts again after kFolderRetryDelay.
  void OnWatcherDetected(bool success) override;
  // The re-evaluation of the store's returned items; true when one is a folder in sync or dirty.
  bool UpdateCommands(const CSyncItemList& items);
  // Decides which projects are rebuilt from the server and queues their rebuild commands.
  void RebuildProjects(bool fullRebuild, const std::string& projectId, const std::string& reason);

  // ---- projects (UpdateEngineProjects.cpp)
  // Opens the database, makes sure the master project folder exists and is watched; false (with the
  // retry armed) when the start must wait.
  bool InitializeProjects();
  // Stops the watcher and closes the database.
  void HaltProjects();
  bool OpenSyncStore();
  // Opens the database file (asking for a reset or a recovery), points the projects at the folder and
  // loads the store; a database error goes on to the caller.
  void OpenDatabase(bool reset, bool recovery);
  // After a reset: moves an old folder that is not empty aside; false (error 4) when it cannot be.
  bool PrepareMasterProjectFolder();
  // Closes the database and moves its file to the first free backup name.
  void DeleteSyncDatabase();
  // No visible entry whose name does not begin with "."; a folder that cannot be listed is not empty.
  static bool IsFolderEmpty(const std::string& folder);
  bool CreateMasterProjectFolder();
  bool StartWatcher();
  void StopWatcher();
  std::string GetDatabasePath() const;
  void CloseDatabase();

  // The sync of the opened projects begins: a recovery, or a scan of the folder.
  void BeginSync();
  // Keeps the error as the engine's and tells the host.
  void ReportSyncError(ESyncError error, const ParameterMap& parameters = ParameterMap());
  // Asks the directory scanner for a scan of the folder.
  void RequestScan(const std::string& folder, bool recursive);
  // Stops what StartEngine started (the scheduler's timer, the expected-changes timer).
  void StopComponents();
  // The error handlers of the guarded operations (where: the operation's name, site: its number).
  void OnDatabaseError(const char* where, int32_t site, const sqlite3x::database_error& error);
  void OnConsistencyError(const char* where, int32_t site, const CConsistencyError& error);
  void OnRecoveryError(const char* where, int32_t site, const CSyncDbRecoveryError& error);
  void OnException(const char* where, int32_t site, const std::exception& error);
  void OnUnknownException(const char* where, int32_t site);
  // Logs the text and keeps it as the next recovery's reason; then, while stopped, a start in 5 s;
  // while running, a restart once the error count reached 10 (15 after a rebuild-class error), else a
  // rescan of the whole folder.
  void HandleEngineError(const std::string& text, bool restart, bool rebuild);
  // Runs a stop step: an exception is only logged (critical) with the step's name.
  static void LoggedStep(const char* name, const std::function<void()>& body);
  // Frees the request's slot; false when it was not in flight.
  bool FreeRequest(uint32_t messageId);
  // The empty acknowledgement of a server notification.
  void Acknowledge(uint32_t messageId) { SendCommitResponse(messageId); }

  void OnRestartTimer(CTarget&);
  void OnErrorResetTimer(CTarget&);
  void CheckMasterProjectFolder(CTarget&);
  void FullRescan(CTarget&);

  // What the download file cache uses of the engine. A member of its own: the cache's Store() returns
  // a reference where the commands' returns a pointer.
  class CFileCacheOwner final : public IFileCacheOwner {
   public:
    explicit CFileCacheOwner(CUpdateEngine& engine) : m_Engine(engine) {}
    CSyncStore& Store() override { return *m_Engine.m_pStore; }
    sqlite3x::sqlite3_connection& Connection() override { return m_Engine.m_Db; }
    CUpdatedItems& UpdatedItems() override { return m_Engine.m_UpdatedItems; }
    void NotifyTransferDone(uint32_t transferId) override;
    void OnFileResponse(int64_t itemId, EFileResponseType type, os::EStatusCode status,
                        const ParameterMap& parameters) override {
      m_Engine.m_Scheduler.OnFileResponse(itemId, type, status, parameters);
    }
    os::EStatusCode UpdateFile(const std::string& target, int64_t mtime, int64_t size,
                               const std::string& cachePath, bool oldExpected) override;

   private:
    CUpdateEngine& m_Engine;
  };

  CDirectoryScanner* m_pScanner = nullptr;
  CAmbisyncCoreClient* m_pCoreClient = nullptr;
  CItemStatusClient* m_pItemStatusClient = nullptr;
  std::set<std::string> m_UnreadableReported;  // paths of unreadable names the user was told of
  std::set<std::string> m_LinksLogged;         // links in the projects folder already logged
  CSmartPtr<CSyncConfig> m_pConfig;
  CThreadWithLoop m_Thread;
  CSyncDatabase m_Db;
  std::unique_ptr<CSyncStore> m_pStore;
  CWatcherInterface* m_pWatcher = nullptr;
  int32_t m_State = kStopped;
  ESyncError m_SyncError = SYNC_ERROR_NONE;
  int32_t m_OutstandingRequests = 0;
  int32_t m_InitRetries = 0;
  int32_t m_Errors = 0;
  int32_t m_SeriousErrors = 0;
  int32_t m_ProjectRecoveryCount = 0;
  bool m_Starting = false;  // inside StartEngine
  std::string m_RecoveryReason;
  CTarget m_RestartTimer{this, &CUpdateEngine::OnRestartTimer};
  CTarget m_ErrorResetTimer{this, &CUpdateEngine::OnErrorResetTimer};
  CTarget m_MpfCheckTimer{this, &CUpdateEngine::CheckMasterProjectFolder};
  CTarget m_RescanTimer{this, &CUpdateEngine::FullRescan};
  CUpdateScheduler m_Scheduler;
  CFileCacheOwner m_FileCacheOwner{*this};
  CFileCache m_FileCache;  // after its owner: its destruction stops it, which may notify the host
  CTrashFolder m_TrashFolder;
  CWatcherDetector m_WatcherDetector;
  CUpdatedItems m_UpdatedItems;
  CProgressManager m_ProgressManager;
  CProjectManager m_ProjectManager{*this};

  // What the obsolete-items tracker uses of the engine.
  class CObsoleteItemsOwner final : public IObsoleteItemsOwner {
   public:
    explicit CObsoleteItemsOwner(CUpdateEngine& engine) : m_Engine(engine) {}
    CSyncStore* Store() override { return m_Engine.Store(); }
    CSyncDatabase* Database() override { return m_Engine.Database(); }
    CUpdateScheduler& Scheduler() override { return m_Engine.m_Scheduler; }
    int64_t DeleteConfirmationThreshold() override {
      return m_Engine.m_pConfig ? m_Engine.m_pConfig->GetDeleteConfirmationThreshold() : 0;
    }
    int64_t QuietSeconds() override {
      const int32_t seconds = m_Engine.m_pConfig ? m_Engine.m_pConfig->GetDeleteQuietSeconds() : 0;
      return seconds > 0 ? seconds : CObsoleteItems::kQuietSeconds;
    }
    std::string MasterProjectFolder() override { return m_Engine.MasterProjectFolder(); }
    void RequestDeleteConfirmation(const std::string& path, int32_t files, int32_t folders) override;
    void NotifyIllegalFileDeletes(const std::string& path, int32_t files, int32_t folders) override;
    void PostRestoreMissingChildren(int64_t folderId) override;

   private:
    CUpdateEngine& m_Engine;
  };
  CObsoleteItemsOwner m_ObsoleteItemsOwner{*this};
  CObsoleteItems m_ObsoleteItems{m_ObsoleteItemsOwner};
  // The folders without item whose scans came back, with the rescans they had.
  struct SUnknownFolder {
    int32_t rescans = 0;
    double due = 0;  // SyncNow of the next scan, 0 when none is waiting
  };
  std::map<std::string, SUnknownFolder> m_UnknownFolders;
  CTarget m_UnknownFolderTimer{this, &CUpdateEngine::OnUnknownFolderTimer};
  TransferMonitor m_TransferMonitor;
  CCachingErrorList m_CachingErrors{*this};
  // The message ids of the requests in flight; m_OutstandingRequests is their number.
  std::set<uint32_t> m_RequestsInFlight;
  std::map<uint32_t, std::function<void(const std::string&)>> m_ResponseHandlers;
  std::function<void(const std::string&, bool)> m_ScanRequestsForTests;
  std::function<void(const CDirectoryScannerResult&)> m_ScanResultsForTests;
  // Free bytes where the path lies: on its drive, or (wholeFolder) on the volume of the folder itself
  // (without limit when the folder cannot be asked).
  uint64_t FreeBytes(const std::string& path, bool wholeFolder);
  std::function<uint64_t(const std::string&)> m_FreeDiskSpaceForTests;
  // When each item's download last failed for want of room (engine clock).
  std::map<int64_t, double> m_OutOfRoomAt;
  // The downloads refused for want of room, by server file id: what cl_sync_req_file names of each.
  struct SRefusedDownload {
    int64_t mtime = 0;
    int64_t size = 0;
    std::string lut;
  };
  std::map<std::string, SRefusedDownload> m_RefusedForRoom;
  CTarget m_RoomTimer{this, &CUpdateEngine::OnRoomTimer};
  bool m_RoomTimerArmed = false;
  // Files whose download came for a row that never held a local file: placed without waiting for a
  // moved local file.
  std::set<int64_t> m_NeverHeldLocally;
  uint32_t m_RequeuePauseMs = 500;
};

}  // namespace tarvo::sync
