// CFilePushManager: the service-role engine that serves every file the server wants pushed. The server
// names them in a push list ("srv_notify_push_list", the complete wanted set) or one by one (a file
// request that needs a push). Each file is one push item (PushItem.h) in m_PushList; the engine thread
// "FilePushManager" moves every item one step along the pipeline every 5 s (RunPass): it lets the file
// settle, has a copier thread (CopierThread.h) copy it into the push cache ("<configuration
// folder>\push-cache\<MD5 of the path>"), from a shadow copy when it never settles, and sends the copy
// (or its delta) as one "cl_file_push" through the communications thread, one push in flight at a time.
// The server's "srv_ok" removes the item, its "srv_error" sends the item back to settle. At shutdown the
// list is saved to "push-cache.xml" so that pushes resume after a restart.
//
//   CFilePushManager* manager = CFilePushManager::Instance();   // one per process
//   manager->HandlePushList(root, priority);                    // the server's handlers
//   manager->OnPushOK(request);                                 // the acknowledged "cl_file_push"
//
// Locks. One lock (m_lock, not re-entrant) guards the push list, the thread table, the two push-list
// values, the changed and stopping flags and the process-wide retry delay. Long work (copying, hashing,
// talking to the shadow-copy service, sending) runs on copies of the items taken with SelectItems and put
// back with StoreItem, so the lock is held only to select and store, and to start a copier thread
// together with storing its item's Copying state (the start is waited for 500 ms at most; the thread
// needs the lock to store its result, which that state therefore never overwrites). The storage
// manager's lock comes before this one (its report calls AddStatusReport); nothing here calls the
// storage manager, the shadow-copy manager, the server link or a copier thread's stop-and-wait while
// holding m_lock.
//
// Copier threads. A thread enters the table when it announces its start and leaves it when it announces
// its end (it then deletes itself) or when the watchdog or the shutdown takes it out: the manager then
// owns it, stops it outside the lock and frees it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "transfer/push/CopierThread.h"
#include "Core/engine/EngineForServices.h"
#include "transfer/push/PushItem.h"
#include "transfer/push/PushItemList.h"
#include "transfer/push/PushStatusTexts.h"
#include "transfer/push/StorageManager.h"
#include "protocol/TarvoMessage.h"
#include "storage/VssManager.h"

class LogClient;
class XMLElement;

// The log channel "FPM" of the manager and its pipeline pass.
LogClient& FilePushLog();

class CFilePushManager : public CTarvoEngineForServices,
                         public IMessageSendNotification,
                         public IPushCopyOwner,
                         public IPushStatusSource,
                         public IVssPushItems {
 public:
  // Hands a finished message to the server link; false when it was not taken.
  using MessageSender = std::function<bool(CTarvoMessage&)>;

  // Asserts that no other manager exists and publishes this one (Instance). owner: the service engine
  // (borrowed, may be null).
  explicit CFilePushManager(CServiceEngineBase* owner);
  // StopThreads, releases the shadow copies and withdraws Instance.
  ~CFilePushManager() override;
  static CFilePushManager* Instance();
  // Stops the engine thread, then every copier thread (each waited for, then freed). A derived class
  // calls it in its own destructor when its overrides must not run on a half-destroyed object.
  void StopThreads();

  // ---- Engine
  // The push cache folder, the Windows service "VSS", the saved list (LoadState), the engine thread.
  void Start() override;
  // Asks the engine thread to stop, releases every shadow copy, saves the list (SaveState).
  void OnShutdown() override;

  // ---- The server's requests (the handlers' threads)
  // The push list document (root "request", child "files" with "priority" and "giveup_minutes", one
  // "file" per wanted file): the list becomes exactly those files; repeated ones keep their progress.
  void HandlePushList(const XMLElement& root, int32_t priority);
  // One file the server asked for: an existing item only takes the offset and priority; a new one the
  // priority and give-up minutes of the last push list. A missing file is logged and not added.
  void RequestFilePush(const std::wstring& path, int64_t offset, int64_t fileSize, int64_t timeStamp,
                       int32_t priority, const std::wstring& serverMd5);
  // Drops the item of the path (its cached copy and shadow copy go with it); nothing without one.
  void CancelPush(const std::wstring& path);
  // The server confirmed the push of request (its memo is the requested file): the item goes, the
  // storage manager hears of the completion and the delta record is committed, even without an item.
  void OnPushOK(const CMessageEnvelope& request);
  // The server refused it with response's text: an existing file calms again at the end of the list,
  // a deleted one is dropped and reported to the storage manager; the delta record is forgotten.
  void OnPushFailed(const CTarvoMessage& response, const CMessageEnvelope& request);
  // 15 s with recheck when the user becomes idle, -1 without when active again; calming items come due
  // now on a recheck. An unchanged value changes nothing.
  void SetRetryDelay(int64_t seconds, bool recheck);
  // A new server connection: the list is marked changed, so the next passes log it whole at Trace. The
  // pipeline itself goes on as it was.
  void RequestUpdate();

  // ---- Other engines
  bool HasPushItem(const std::wstring& path) override;
  // One active-file row per item not in state Sent (the storage manager's report).
  void AddStatusReport(CScoreboardStorageReport& report) override;
  // Asks the shadow-copy service to shut down ("service_stop").
  static void ShutdownShadowCopyService();

  // ---- Copier threads (their own threads)
  void OnCopyProgress(const std::wstring& requestedFile, int percent) override;
  void OnDeltaProgress(const std::wstring& requestedFile, int percent) override;
  void OnThreadStarted(CCopierThread* thread) override;
  void OnThreadEnded(CCopierThread* thread) override;
  // Assigns the copy to its master (found by the requested file; none: nothing happens).
  void StoreItem(const CPushItem& copy) override;
  // A push's last packet went out (the end of a chunked push, or a whole file sent with its request):
  // from then on only its answer is awaited.
  void OnMessageSent(const CMessageEnvelope& envelope) override;
  // A push whose answer will not come (its connection was lost, or it aged out of the outstanding
  // requests): its item, when still Sent, is ready to send again, so the pipeline does not wait for good.
  void OnMessageUnanswered(const CMessageEnvelope& request) override;

  // ---- The pass (the engine thread; public for tests and the benchmark, which drive it directly)
  void RunPass();
  // Copies of the items in the state that are due at now (next time 0 or not after it); now 0: all.
  bool SelectItems(PushState state, int64_t now, std::vector<CPushItem>& items);

  // "<push cache folder><MD5 of the path>".
  std::wstring CachePathFor(const std::wstring& path) const;
  const std::wstring& PushCacheFolder() const { return m_PushCacheFolder; }
  // "<configuration folder>\push-cache.xml".
  static std::wstring StateFilePath();
  // Copies of every item, in list order.
  std::vector<CPushItem> Items();
  // The number of items, of all or of one state (without copying them).
  size_t ItemCount();
  size_t ItemCount(PushState state);
  size_t ThreadTableSize();

  // For tests and the benchmark: where the pass sends its messages (default the communications thread).
  void SetMessageSender(MessageSender sender);
  // For tests: the shadow-copy service pipe of the managers made from now on.
  static void SetShadowCopyPipeForTests(const std::wstring& pipeName);
  // For tests: the milliseconds between passes (5000); tests that drive RunPass themselves lengthen it.
  static DWORD SetPassIntervalForTests(DWORD milliseconds);

 private:
  // The pacing a trial run's registry values ask for (TarvoClientSettings::GetTrialPushPacing), if any.
  static void ApplyTrialPacing();
  class MyThread : public RFThread {
   public:
    explicit MyThread(CFilePushManager* manager) : RFThread("FilePushManager", nullptr), m_manager(manager) {}
    // Stops the thread while this part of the object still exists: a thread that has only just begun
    // calls ThreadMain after the running event is set.
    ~MyThread() override { StopThread(); }
    bool ThreadMain() override;

   private:
    CFilePushManager* m_manager;
  };
  using PushList = std::vector<CPushItem>;

  // Start unless the engine thread runs (a request after a shutdown).
  void StartIfStopped();
  // What the storage manager hears of the uploads (m_lock not held: its lock comes first).
  static void StorageBeginStorage(const std::wstring& path, int64_t offset, int64_t size);
  static void StoragePostSendComplete(const std::wstring& path);
  static void StorageReportBackupError(const std::wstring& path, const std::wstring& reason);
  static void StorageReportUploadAborted(const std::wstring& path);

  // ---- List operations (m_lock held)
  using Entry = CPushItemList::Entry;
  // The master of the path (null: none).
  Entry* FindItem(const std::wstring& path);
  // Appends the new item to list (a temporary list, or with master the manager's list).
  bool _LoadPushListItem(PushList* list, const std::wstring& path, int64_t fileSize, int64_t timeStamp,
                         int64_t offset, int32_t priority, int32_t giveUpMinutes, const std::wstring& serverMd5);
  // Removes the item with its cached copy; the file's shadow copy is released by the caller outside the
  // lock (the path is appended to released).
  void EraseItem(Entry* item, std::vector<std::wstring>& released);
  void MoveToEnd(Entry* item);
  void DumpList(const PushList& list, const std::wstring& title, bool logEmpty);
  void DumpList(const CPushItemList& list, const std::wstring& title, bool logEmpty);
  void DumpIfChanged();
  void CleanCache();
  void SaveState();
  void LoadState();
  // Tells the shadow-copy manager that the files are no longer read (m_lock not held).
  void ReleaseShadowCopies(const std::vector<std::wstring>& paths);

  // ---- The pass's steps
  void PassNewItems();
  void PassCalmingItems();
  void PassAcquiringItems();
  void PassShadowItems();
  void PassSending();
  void ReportErrors();
  void Housekeeping();
  void StopDelinquentThreads();
  bool VerifyResume(const CPushItem& item, const std::wstring& cachePath);
  bool PrepareCache(const std::wstring& requestedFile, std::wstring& cachePath);
  // Both give the copier thread to start (StartAndStoreCopy), or null when the item took another step.
  CCopierThread* AcquireItem(CPushItem& item);
  CCopierThread* StartShadowCopyThread(CPushItem& item);
  // Starts the copy on the item and stores the item, both under the lock.
  void StartAndStoreCopy(CPushItem& item, CCopierThread* thread, bool shadow);
  void Locked_StoreItem(const CPushItem& copy, std::vector<std::wstring>& released);
  // Sends one ready item. True when the link took it: the item was stored as Sent before the hand-over
  // and is the link's from then on. False when it did not go: the caller stores the copy's new state.
  bool SendItem(CPushItem& item);
  bool OkToAquire(const CPushItem& item);
  // Whether a copy into the cache runs (the bytes of the copying items, as OkToAquire counts them).
  bool CopyInFlight();
  // A copy of the first due item of the state in list order from fromOrder on, and its order.
  bool SelectFirstDue(PushState state, int64_t now, uint64_t fromOrder, CPushItem& item, uint64_t& order);
  bool OkToSend();
  int64_t CacheAllowance(int64_t bytesInUse);
  // Takes every thread out of the table (they are the caller's from then on) and refuses new ones.
  std::vector<CCopierThread*> TakeAllThreads();
  // Stops each thread (waiting outside the lock), then frees it.
  static void StopAndFree(const std::vector<CCopierThread*>& threads);

  static CFilePushManager* m_pSingleton;

  CSLockable m_startLock;               // guards m_pThread; taken before m_lock
  CSLockable m_lock;
  std::wstring m_PushCacheFolder;
  CPushItemList m_PushList;             // under m_lock
  std::vector<CCopierThread*> m_Threads;  // under m_lock; not owned while listed (see the header comment)
  // Under m_lock: threads a pass started that have not announced themselves yet, so that a shutdown
  // finds them even when their item is gone.
  std::vector<CCopierThread*> m_Starting;
  std::unique_ptr<CVssManager> m_pVssManager;
  CPushStatusTexts m_StatusTexts;       // under m_lock
  int32_t m_MaxAcquireTime = 0;         // under m_lock
  int32_t m_MessagePriority = 0;        // under m_lock
  bool m_Changed = false;               // under m_lock
  // Under m_lock, while tracing: the items changed since the last dump (DumpIfChanged), by path.
  std::set<std::wstring> m_ChangedPaths;
  bool m_Stopping = false;              // under m_lock: no thread enters the table any more
  // The engine thread's: the figures of the last "Push List Size" line.
  size_t m_LoggedListSize = 0;
  size_t m_LoggedThreads = 0;
  MessageSender m_SendMessage;          // set before the engine thread starts
  std::unique_ptr<MyThread> m_pThread;
};
