// The service engine's share storage: one share tree (Storage) per folder included in the backup
// configuration, kept current from folder scans and watch events, saved in the file database
// ("shareinfo_<client id>.xml" in the configuration folder) and reported to the server as share-info
// documents. One per process (Instance).
//
// Every change to the trees, the share table and the sync and dirty states happens on the worker
// thread "ShareStorageThread", one pass (RunSyncStep) at least every 5 s and at once after a state
// change, the whole pass under the engine lock. Other threads hand work over through the request
// holder (its own lock, taken inside the engine lock, never around it) or through events:
//
//   storage.Start();                       // loads the database, scans the shares, runs the passes
//   storage.RequestSendShareInfo(false);   // any thread: a complete document at the next pass
//   storage.QueueNodeUpdate(path, true);   // any thread: the file is stored
//   storage.OnShutdown();                  // writes the database when it is older than the trees
//
// The operations under "worker thread" require the engine lock, which the pass holds; tests may run
// the worker's steps (OnThreadStart, RunSyncStep, OnThreadStop) on their own thread instead. Whichever
// thread calls OnThreadStart owns the steps until the next OnThreadStart: the steps and the pass's own
// work (the change queue, the share-info sending) check that they run there.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/LogFile.h"
#include "Core/RFThread.h"
#include "Core/ThreadChecker.h"
#include "Core/TimeTool.h"
#include "FileSystem/FileSystemWatcher.h"
#include "FileSystem/FileSytemNotification.h"
#include "FileSystem/ShareStatistics.h"
#include "FileSystem/ShareStorageRequests.h"
#include "FileSystem/ShareinfoFiltering.h"
#include "FileSystem/Storage.h"
#include "Core/engine/EngineForServices.h"
#include "backup/TarvoBackupConfiguration.h"

class CXmlWriter;
class XMLElement;

class ShareStorage : public CFileSytemNotification,
                     public CTarvoEngineForServices,
                     public INotifyBackupConfigurationChange,
                     public CSLockable {
 public:
  // Shares by folder path, in ordinal (case-sensitive) order; owned.
  using StorageMap = std::map<std::wstring, std::unique_ptr<Storage>>;

  // owner: the service engine (borrowed, may be null). Becomes the process's instance.
  explicit ShareStorage(CServiceEngineBase* owner);
  // Stops the worker when it still runs; forgets the instance when it is this one.
  ~ShareStorage() override;

  static ShareStorage* Instance() { return m_pSingleton.load(); }

  // Engine slots. Start runs only with feature 'B' on: starts the change queue and the worker thread
  // (waiting 1 s for it). OnShutdown stops the change queue and the worker (5 s at most).
  void Start() override;
  void OnShutdown() override;
  // After a login or new account settings, with feature 'B': starts a stopped worker when on, stops a
  // running one when off.
  void Enable(bool on);
  // The worker thread runs (or its steps run on a test's thread).
  bool IsThreadRunning() const;
  // Waits up to the milliseconds for the start-up scans to be loaded; whether they were.
  bool WaitInitCompleted(DWORD milliseconds) const { return m_initCompleted.Wait(milliseconds); }

  // Requests from any thread; the worker does the work. Returns true.
  bool RequestSendShareInfo(bool changesOnly);
  // Normal-running only sets the sync-complete event; any other state is queued.
  void RequestSyncState(ShareSyncState state, const std::wstring& reason);
  // Tries the engine lock for 100 ms; changes from to to when the state is from.
  bool CompareAndSetSyncState(ShareSyncState from, ShareSyncState to, const std::wstring& reason);
  // Tries the engine lock for 500 ms; whether the state is normal-running.
  bool IsNormalRunning();
  // Under the engine lock: the sequence becomes "0".
  void ResetShareInfoSequence();
  // The share-info sequence; "0" while there is no engine.
  static std::wstring GetShareInfoSequence();
  CShareStorageExternalRequests& Requests() { return m_requests; }
  // Set once the server answered a share-info document (EndSyncOK, EndSyncFailed); the next pass
  // resets it.
  HANDLE GetSyncCompleteEvent() const { return m_syncComplete.GetHandle(); }
  void OnBackupConfigurationChanged(int kind) override;

  // Share-info documents and the server's answer.
  void EndSyncOK(const std::wstring& sequence);
  void EndSyncFailed();
  void SetShareInfoFilter(const std::wstring& xml);

  // Change handling from any thread.
  void RescanAll(bool force);
  void QueueNodeUpdate(const std::wstring& path, bool stored);
  void QueueMarkAllStored();
  void Watch(const std::wstring& path);
  void Unwatch(const std::wstring& path);

  // Folder-watch callbacks (the change queue's thread; the watch starts and stops on the notification
  // thread). They take no engine lock.
  void On_FileAdded(const std::wstring& path) override;
  void On_FileRemoved(const std::wstring& path) override;
  void On_FileNameChanged(const std::wstring& oldPath, const std::wstring& newPath) override;
  void On_FileModified(const std::wstring& path) override;
  // The watch lost changes under the folder (its queue overflowed): the folder is scanned again.
  void On_RescanNeeded(const std::wstring& folder) override;
  void On_WatchError(DWORD, const std::wstring&) override {}
  void On_WatchStarted(DWORD error, const std::wstring& folder) override;
  void On_WatchStopped(const std::wstring& folder) override;
  bool On_Filter(DWORD, const std::wstring&, const std::wstring*) override { return true; }

  // The texts of the states and modes ("" for an unused sync state value).
  static std::wstring SyncStateName(int32_t state);
  static std::wstring DirtyStateName(int32_t state);
  static std::wstring SyncModeName(int32_t mode);

  // ---- Worker thread (engine lock held) ----

  // The worker's start and end, and one pass: these three take the engine lock themselves.
  void OnThreadStart();
  void RunSyncStep();
  void OnThreadStop();
  // Asks the shell to redraw every included folder of the backup configuration with all below it.
  void NotifyIncludedFoldersChanged();

  ShareSyncState GetSyncState() const { return m_syncState; }
  const std::wstring& GetSyncReason() const { return m_reason; }
  ShareDirtyState GetDirtyState() const { return m_dirtyState; }
  ShareSyncMode GetSyncMode() const { return m_SyncMode; }
  const StorageMap& GetStorages() const { return m_storages; }
  const ShareStatistics& GetTotals() const { return m_totals; }

  // A failed check unless called on the worker; then ChangeSyncState.
  void SetSyncState(ShareSyncState state, const std::wstring& reason);
  void ChangeSyncState(ShareSyncState state, const std::wstring& reason);
  // Changes the state only when it is expected; whether it did.
  bool SetSyncStateIf(ShareSyncState expected, ShareSyncState state, const std::wstring& reason);
  // From another thread than the worker the change is queued.
  void SetDirtyState(ShareDirtyState dirty, const std::wstring& reason);
  void MarkXmlDirty(const std::wstring& reason);
  void MarkSyncDirty(const std::wstring& reason);
  void ClearXmlDirty(const std::wstring& reason);
  void ClearSyncDirty(const std::wstring& reason);
  bool IsXmlDirty() const { return m_dirtyState == DS_XML_DIRTY; }
  bool IsSyncDirty() const { return m_dirtyState >= DS_SYNC_DIRTY; }

  // Walks every share not marked for deletion, in table order.
  void ApplyNodeIterator(NodeIterator& iterator);
  void ApplyNodeModifier(NodeModifier& modifier);
  Storage* FindStorage(const std::wstring& path);
  // The first share not marked for deletion whose path is the path or contains it.
  Storage* FindStorageForPath(const std::wstring& path);
  void InitCompleted();
  void UpdateTotals();
  void UpdateStatusText();
  bool IsSyncIntervalElapsed();

  // The file database.
  std::wstring GetDatabasePath();
  bool LoadDatabase(const std::wstring& path);
  // Writes the database; whether it was written (a failure is logged and reported).
  bool SaveDatabase(const std::wstring& path);
  void FlushXml();
  void InitStorages();
  Storage* AddStorage(const std::wstring& name, const std::wstring& path, bool online, const std::wstring& volumeId);
  std::wstring MakeUniqueShareName(const std::wstring& name);

  // Share-info documents (the xml-generation state's action and its parts).
  bool GenerateXML(CXmlWriter& writer, bool changesOnly, bool forServer);
  void SendShareInfo();
  bool RunShareInfoFilter();
  bool HasDirtyNodes();
  void PurgeMarkedStorages();
  void EndSyncNoChange();
  // The confirmed document's picture becomes the stored one: every share not marked for deletion is
  // settled (Storage::AfterUpdate), so the next change document holds only later changes.
  void SettleReportedShares();

  // Change handling. RescanAllLocked is RescanAll for a caller that holds the engine lock.
  void RescanAllLocked(bool force);
  void ReconcileShares(bool& changed, bool& onlineChanged);
  bool LoadScans();
  bool ProcessChangeQueue();
  bool RequestScan(const std::wstring& path, bool withWatch);
  void MaintenanceScan();
  bool ThrottleWatcherFix(const std::wstring& path);
  // A share still flagged as watched whose watch the watcher no longer holds (ended by an error) is
  // flagged as not watched.
  void NoteDroppedWatch(Storage& storage, const std::wstring& path);
  bool IsPathAccepted(const std::wstring& path);

 private:
  class ShareStorageThread : public RFThread {
   public:
    explicit ShareStorageThread(ShareStorage* engine) : RFThread("ShareStorageThread", engine) {}
    bool ThreadMain() override;
    EventObject m_wake{false};
  };
  // The watchdog's values, touched only by the worker.
  struct Watchdog {
    int32_t lastState = SS_NORMAL_RUNNING;
    int32_t passes = 0;
    TimeTool since;
  };

  void RunWatchdog();
  void ApplyStateAction(ShareSyncState state);
  void DestroyStorages();
  // The score "bool.scan.active" and the state scores.
  void PublishDirtyState();
  void PublishSyncState();
  // Reads a share element's entries into the tree below its root, level by level without recursion;
  // false when the file cannot be trusted (a file entry holding entries, or entries nested deeper than
  // kMaxLoadDepth).
  bool LoadEntries(const XMLElement& share, Node* root, ShareStatistics& statistics);
  struct LoadFolder;
  // Reads one entry into the folder; the node added (null for a duplicate name). Sets broken for a file
  // entry that holds entries.
  Node* LoadEntry(const XMLElement& element, LoadFolder& folder, ShareStatistics& statistics, bool& broken);
  bool KeepLoading() const;

  static std::atomic<ShareStorage*> m_pSingleton;
  static Watchdog s_watchdog;

  LogClient m_log{"ShS"};
  CThreadChecker m_workerThread;  // the worker's steps, from OnThreadStart on
  StorageMap m_storages;
  std::wstring m_xmlFilename;
  CShareinfoFiltering m_filter;
  CChangeQueue m_changeQueue{this};
  CFileSystemWatcher m_watcher{&m_changeQueue};
  TimeTool m_flushTimer;
  TimeTool m_maintenanceTimer;
  ShareStatistics m_totals;
  EventObject m_initCompleted{true};
  EventObject m_syncComplete{true};
  ShareSyncState m_syncState = SS_STARTUP;
  std::wstring m_reason;
  ShareDirtyState m_dirtyState = DS_NONE;
  std::atomic<DWORD> m_SyncThreadID{0};
  CShareStorageExternalRequests m_requests;
  EventObject m_configurationChanged1{true};
  EventObject m_configurationChanged0{true};
  ShareSyncMode m_SyncMode = sm_Update;
  int64_t m_lastSendTime = -1;
  ShareStorageThread m_thread{this};
  std::wstring m_sendingFile;
  std::atomic<bool> m_workerActive{false};  // between OnThreadStart and the end of OnThreadStop
};

// The share storage's sequence as the session controller reads and changes it.
class CShareInfoSequence {
 public:
  // Neither empty nor "0".
  static bool IsValid(const std::wstring& sequence);
  static bool IsValid();
  static void Reset();
  static bool Equals(const std::wstring& sequence);
};
