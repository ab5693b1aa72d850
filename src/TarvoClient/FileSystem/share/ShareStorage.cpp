/*
 * Runs the worker thread that looks after the shares' trees, saves them to the database file and
 * reports them to the server. Other threads mostly leave requests in m_requests or set an event;
 * each pass of the worker collects these under the engine's lock and then carries out the action
 * of the current sync state. A dirty level records what is still owed: a database write, or a
 * report as well. A successful report settles the trees and leads to a flush, a failed one to a
 * complete report with sequence "0". OnThreadStart must come before the first pass, because it
 * loads the trees and records the worker's thread id.
 */
#include "FileSystem/share/ShareStorage.h"

#include <ctime>

#include "Core/Check.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "FileSystem/FileScanner.h"
#include "config/ClientConfiguration.h"
#include "config/DesktopIntegrationServices.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

std::atomic<ShareStorage*> ShareStorage::m_pSingleton{nullptr};
ShareStorage::Watchdog ShareStorage::s_watchdog;

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

CFileScanner* Scanner() { return CFileScanner::GetInstance(); }

// Marks every node stored now.
class MarkAllStoredIterator : public NodeIterator {
 public:
  void Visit(Node* node) override { node->SetStoreStateUp(1, Now()); }
};

}  // namespace

ShareStorage::ShareStorage(CServiceEngineBase* owner) : CTarvoEngineForServices(owner, L"ShareStorage") {
  m_pSingleton.store(this);
}

ShareStorage::~ShareStorage() {
  OnShutdown();
  ShareStorage* self = this;
  // Clears the pointer only if it still names this engine, so a later one that has registered
  // itself stays reachable.
  m_pSingleton.compare_exchange_strong(self, nullptr);
}

// ---- Lifecycle

void ShareStorage::Start() {
  CFeatureManager* features = g_FeatureManager();
  if (!features || !features->IsEnabled(L'B')) return;
  // Cleared before the thread starts, so that nobody takes the completion of an earlier run for
  // this one.
  m_initCompleted.Reset();
  m_changeQueue.Start();
  m_thread.WaitStartThread(1000);
}

void ShareStorage::OnShutdown() {
  // The stop request has to precede the wake. A worker woken earlier could run its pass, see no
  // request and sleep again for up to five seconds while StopThread waits.
  m_changeQueue.Stop();
  m_thread.RequestStop();
  m_thread.m_wake.Set();
  m_thread.StopThread();
}

void ShareStorage::Enable(bool on) {
  bool running = m_thread.IsRunning();
  if (on && !running)
    Start();
  else if (!on && running)
    OnShutdown();
}

// m_workerActive covers the stretch in which the worker still saves and releases its data,
// whatever the thread object says.
bool ShareStorage::IsThreadRunning() const { return m_thread.IsRunning() || m_workerActive.load(); }

// Loads the database, waits for the startup scans to end and then runs passes until stopped. COM
// is initialized and released on this same thread, around all of the engine's work.
bool ShareStorage::ShareStorageThread::ThreadMain() {
  ShareStorage* engine = static_cast<ShareStorage*>(GetData());
  CoInitialize(nullptr);
  engine->OnThreadStart();
  // A second after the database is loaded the shell redraws the backed-up folders' overlays.
  if (IdleWait(1000)) engine->NotifyIncludedFoldersChanged();
  while (KeepRunning()) {
    CFileScanner* scanner = Scanner();
    // Without a scanner there is nothing to wait for, so the passes begin at once.
    if (!scanner || !scanner->IsScanRunning()) break;
    if (CTarvoScoreboard* board = engine->Scoreboard()) board->SetScore(L"message.debug", L"Running Startup Scans", true);
    IdleWait(500);
  }
  if (CTarvoScoreboard* board = engine->Scoreboard()) board->SetDebugMessage(L"Loading Scans");
  if (KeepRunning()) {
    HANDLE wake = m_wake.GetHandle();
    // The timeout gives a pass at least about every five seconds when nobody sets the wake event.
    // A stop request is looked at after the pass, so the worker finishes one more step before it
    // leaves.
    while (!g_ShuttingDown.load()) {
      WaitForHandles(&wake, 1, 5000, false);
      engine->RunSyncStep();
      if (!KeepRunning()) break;
    }
  }
  engine->OnThreadStop();
  CoUninitialize();
  return true;
}

void ShareStorage::OnThreadStart() {
  m_workerThread.Detach();  // each run of the worker starts here
  TARVO_CHECK_THREAD(m_workerThread, "ShareStorage::OnThreadStart");
  m_workerActive.store(true);
  m_initCompleted.Reset();
  m_dirtyState = DS_NONE;
  m_syncState = SS_STARTUP;
  // CShareInfoSequence treats "0" as invalid, so a new run does not build on the sequence of the
  // last one.
  m_requests.SetSequence(L"0");
  if (CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration()) configuration->AddChangeListener(this);
  // Needed before the calls below: SetSyncState checks this id, and SetDirtyState would queue the
  // mark instead of applying it if the ids differed.
  m_SyncThreadID.store(GetCurrentThreadId());
  {
    CSLockGuard guard(this);
    SetSyncState(SS_STARTUP, L"SS:E:1");
    MarkSyncDirty(L"ES");
  }
  CTarvoScoreboard* board = Scoreboard();
  if (board) {
    board->PostJournalItem(L"Storage", L"Loading XML");
    board->SetScore(L"text.init.current", L"<b>Startup:</b> Loading file database", false);
  }
  CClientConfiguration* configuration = g_Settings();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (configuration && settings)
    settings->LoadCredentials(*configuration, configuration->GetIpHostAddress(), configuration->GetUsername(),
                              configuration->GetDisableEncryption());
  {
    CSLockGuard guard(this);
    InitStorages();
  }
  if (board) {
    board->SetScore(L"text.init.current", L"<b>Startup:</b> File database loaded", false);
    board->PostJournalItem(L"Storage", L"Starting Scans");
  }
  {
    CSLockGuard guard(this);
    m_SyncMode = sm_Update;
    // A negative time makes IsSyncIntervalElapsed true, so the first report after a start need not
    // wait for the interval.
    m_lastSendTime = -1;
    SetSyncState(SS_NORMAL_RUNNING, L"Startup");
  }
  m_maintenanceTimer.SetTimeout(300);
  m_maintenanceTimer.Start();
}

void ShareStorage::NotifyIncludedFoldersChanged() {
  IncludedFolderMap folders;
  if (CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration()) configuration->GetIncludedFolders(folders);
  for (const auto& [path, name] : folders) NotifyShellFolderChanged(path, true);
}

void ShareStorage::OnThreadStop() {
  TARVO_CHECK_THREAD(m_workerThread, "ShareStorage::OnThreadStop");
  {
    // The order is fixed: the trees are saved while they exist, the watches end while the map
    // still holds their paths, and only then is the map emptied.
    CSLockGuard guard(this);
    SetSyncState(SS_SHUTDOWN, L"SS:ES:1");
    CTarvoScoreboard* board = Scoreboard();
    // A write that fails here is not retried: the next start loads the previous database.
    if (IsXmlDirty()) {
      if (board) board->PostJournalItem(L"Storage", L"Saving XML");
      FlushXml();
    }
    if (board) board->PostJournalItem(L"Storage", L"Releasing store data & stopping watchers");
    for (const auto& [path, storage] : m_storages) m_watcher.EndWatch(path);
    DestroyStorages();
  }
  if (CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration())
    configuration->RemoveChangeListener(this);
  // Lowered last, so IsThreadRunning stays true until the trees are gone and the listener is
  // removed.
  m_workerActive.store(false);
}

// ---- Requests from other threads

bool ShareStorage::RequestSendShareInfo(bool changesOnly) {
  // The mode goes in before the state request, since a pass takes the mode first. The other way
  // round, the worker could start the report with the old mode.
  m_requests.RequestMode(changesOnly);
  m_requests.PushStateRequest(SS_XML_GENERATION, L"External");
  if (!changesOnly) m_requests.PushDirtyRequest(DS_SYNC_DIRTY, L"External");
  return true;
}

void ShareStorage::RequestSyncState(ShareSyncState state, const std::wstring& reason) {
  // A return to normal goes through an event, not the queue. Queued states are taken only during
  // normal running, so such a request would never be reached from any other state.
  if (state == SS_NORMAL_RUNNING) {
    m_syncComplete.Set();
    return;
  }
  m_requests.PushStateRequest(state, reason);
}

// Lets another thread change the state without the thread check of SetSyncState, which is why it
// takes the lock itself. False means either a busy lock or a state other than the expected one.
bool ShareStorage::CompareAndSetSyncState(ShareSyncState from, ShareSyncState to, const std::wstring& reason) {
  CSTryLockGuard guard(*this);
  // The state is compared only once the lock is held; the order of the two tests ensures that.
  if (!guard.TryLock(100) || m_syncState != from) return false;
  ChangeSyncState(to, reason);
  return true;
}

// False is no proof of another state: a lock that stays busy gives the same answer.
bool ShareStorage::IsNormalRunning() {
  CSTryLockGuard guard(*this);
  return guard.TryLock(500) && m_syncState == SS_NORMAL_RUNNING;
}

void ShareStorage::ResetShareInfoSequence() {
  CSLockGuard guard(this);
  m_requests.SetSequence(L"0");
}

std::wstring ShareStorage::GetShareInfoSequence() {
  ShareStorage* engine = Instance();
  return engine ? engine->m_requests.GetSequence() : std::wstring(L"0");
}

void ShareStorage::OnBackupConfigurationChanged(int kind) {
  // Only sets an event, leaving the rescan to the worker's next pass in normal running. Kinds
  // other than 0 and 1 are ignored.
  if (kind == 1)
    m_configurationChanged1.Set();
  else if (kind == 0)
    m_configurationChanged0.Set();
}

// ---- Names

std::wstring ShareStorage::SyncStateName(int32_t state) {
  switch (state) {
    case SS_STARTUP: return L"startup";
    case SS_NORMAL_RUNNING: return L"normal-running";
    case SS_BUSY: return L"busy";
    case SS_SYNC_REQUESTED: return L"sync-requested";
    case SS_SYNCING: return L"syncing";
    case SS_FLUSH_XML: return L"flushXML";
    case SS_SHUTDOWN: return L"shutdown";
    case SS_XML_GENERATION: return L"xml-generation";
    case SS_XML_GENERATION_COMPLETED: return L"xml-generation-completed";
    case SS_SYNC_COMPLETE_OK: return L"sync-complete-ok";
    case SS_SYNC_FAILED: return L"sync-failed";
    default: break;
  }
  Check(false, "state name", __LINE__, __FILE__);
  return L"";
}

std::wstring ShareStorage::DirtyStateName(int32_t state) {
  switch (state) {
    case DS_NONE: return L"NONE";
    case DS_XML_DIRTY: return L"xml-dirty";
    case DS_SYNC_DIRTY: return L"sync-dirty";
    default: return L"";
  }
}

// Every value except sm_Init gets the name sm_Update, sm_Unknown included.
std::wstring ShareStorage::SyncModeName(int32_t mode) { return mode == sm_Init ? L"sm_Init" : L"sm_Update"; }

// ---- The worker's pass

void ShareStorage::RunWatchdog() {
  // Frees a report that got stuck. Normal running or a change of state restarts the count;
  // otherwise both more than 60 passes and more than 300 seconds are required. At one pass per
  // five seconds that is pass 61, after 305 seconds. The pair keeps a single long pass, or a burst
  // of wakes, from setting it off alone.
  Watchdog& dog = s_watchdog;
  if (!dog.since.IsStarted()) dog.since.Start();
  if (m_syncState != dog.lastState || m_syncState == SS_NORMAL_RUNNING) {
    dog.passes = 0;
    dog.lastState = m_syncState;
    dog.since.Start();
    return;
  }
  ++dog.passes;
  int64_t seconds = dog.since.GetElapsed();
  if (dog.passes > 60 && seconds > 300) {
    m_log.Info(L"StuckState:  state=" + SyncStateName(m_syncState) + L", time=" + std::to_wstring(seconds) +
               L"resetting to sync_normal");
    dog.since.Start();
    // Goes through the failed state instead of straight to normal, so that ApplyStateAction also
    // resets the sequence and asks for a complete report.
    SetSyncState(SS_SYNC_FAILED, L"SS:ES:0");
  }
}

// One pass: watchdog, queued dirty marks, completion event, requested mode, then in normal running
// one state request or the queued node work, and finally the action of the resulting state. All of
// it runs under the engine's lock.
void ShareStorage::RunSyncStep() {
  TARVO_CHECK_THREAD(m_workerThread, "ShareStorage::RunSyncStep");
  CSLockGuard guard(this);
  RunWatchdog();

  ShareDirtyState dirty;
  std::wstring reason;
  while (m_requests.PopDirtyRequest(dirty, reason)) {
    if (dirty == DS_XML_DIRTY)
      MarkXmlDirty(reason);
    else if (dirty == DS_SYNC_DIRTY)
      MarkSyncDirty(reason);
    else
      SetDirtyState(dirty, reason);
  }

  // Handled before the queue is looked at, so a waiting state request can be taken in this same
  // pass.
  if (m_syncComplete.IsSet()) {
    m_syncComplete.Reset();
    SetSyncState(SS_NORMAL_RUNNING, L"SS:ES:1");
  }

  // Taken in every state; sm_Unknown means that nobody asked for a mode.
  ShareSyncMode requested = m_requests.TakeRequestedMode();
  if (requested != sm_Unknown) m_SyncMode = requested;

  // Node work waits for normal running, so this step does not alter the trees between a report and
  // SettleReportedShares, which would otherwise settle changes the server was never told about.
  if (m_syncState == SS_NORMAL_RUNNING) {
    ShareSyncState state;
    // At most one state request is taken per pass, and it puts off the node work, because its
    // action follows at the end of the pass.
    if (m_requests.PopStateRequest(state, reason)) {
      SetSyncState(state, reason);
    } else {
      while (std::unique_ptr<NodeIterator> iterator = m_requests.PopNodeIterator()) ApplyNodeIterator(*iterator);
      while (std::unique_ptr<NodeModifier> modifier = m_requests.PopNodeModifier()) ApplyNodeModifier(*modifier);
      // Started by the first change and not restarted by later ones, so a steady stream of changes
      // cannot put off the write forever.
      if (IsXmlDirty() && !m_flushTimer.IsStarted()) {
        m_flushTimer.SetTimeout(60);
        m_flushTimer.Start();
      }
      if (m_configurationChanged0.IsSet() || m_configurationChanged1.IsSet()) {
        m_log.Info(L"Configuration changed, scanning all shares");
        // Both events are cleared before the rescan, so a change that arrives meanwhile causes
        // another one. Two kinds set together cost a single rescan.
        m_configurationChanged0.Reset();
        m_configurationChanged1.Reset();
        RescanAllLocked(true);
      }
      // This only queues the request; the flush itself happens in a later pass.
      if (m_flushTimer.IsExpired() && IsXmlDirty()) {
        m_log.Info(L"requesting a flush");
        RequestSyncState(SS_FLUSH_XML, L"SS:ES:3");
      }
    }
  }

  PublishSyncState();
  PublishDirtyState();
  TimeTool step;
  step.SetTimeout(10);
  step.Start();
  // Copied because the action may change m_syncState, while the log line should name the state
  // that was handled.
  ShareSyncState state = m_syncState;
  ApplyStateAction(state);
  if (step.IsExpired())
    LogClient("Shs").Info(L"Processing: " + SyncStateName(state) + L" took " + std::to_wstring(step.GetElapsed()) +
                          L" seconds.");
}

// States without a case do nothing here; they last until a completion event, a call that sets the
// state or the watchdog moves them on.
void ShareStorage::ApplyStateAction(ShareSyncState state) {
  switch (state) {
    case SS_NORMAL_RUNNING: {
      bool work = false;
      CFileScanner* scanner = Scanner();
      // While a scan runs, neither finished scans nor file events are put into the trees.
      if (scanner && !scanner->IsScanRunning()) {
        bool loaded = LoadScans();
        TarvoClientSettings* settings = TarvoClientSettings::Instance();
        // Only loaded scans lead to a report from here, and only when the client is online and the
        // interval has passed. File events alone just mark the shares dirty.
        if (loaded && settings && settings->IsOnline() && IsSyncIntervalElapsed())
          RequestSyncState(SS_XML_GENERATION, L"?");
        // Comes after the scans, so an event has the last word on a path that both cover.
        bool changed = ProcessChangeQueue();
        work = loaded || changed;
      }
      if (!scanner || !scanner->HasScans()) InitCompleted();
      if (work) {
        // Maintenance gets its turn only in a pass without other work and after the initial scans
        // are done. Its timer restarts when the scan call returns, so a slow one does not eat into
        // the next pause.
        MarkSyncDirty(L"xxx");
      } else if (m_initCompleted.IsSet() && m_maintenanceTimer.IsExpired()) {
        MaintenanceScan();
        m_maintenanceTimer.SetTimeout(300);
        m_maintenanceTimer.Start();
      }
      UpdateTotals();
      break;
    }
    case SS_FLUSH_XML:
      FlushXml();
      // A timer left started and expired would make the next change flush at once instead of after
      // the delay.
      m_flushTimer.Reset();
      break;
    case SS_XML_GENERATION:
      LogClient("!!!").Net(L"sync starting, m_SyncMode=" + SyncModeName(m_SyncMode));
      // Scans that finished since the last pass are taken in first, so the report covers them.
      if (LoadScans()) MarkSyncDirty(L"in-state generatingXML");
      SendShareInfo();
      break;
    case SS_SYNC_COMPLETE_OK:
      // Settling turns the reported state into the stored one. The database file does not have it
      // yet, so clearing the sync mark leaves the XML mark standing and a flush follows.
      SettleReportedShares();
      ClearSyncDirty(L"SS:ESOK:1");
      SetSyncState(SS_FLUSH_XML, L"?");
      m_SyncMode = sm_Update;
      break;
    case SS_SYNC_FAILED:
      // The server's state is unknown after a failure. The next report is therefore complete,
      // starts from sequence "0" and is not held back by the interval, as sm_Init skips that test.
      m_SyncMode = sm_Init;
      m_requests.SetSequence(L"0");
      MarkSyncDirty(L"SS:L_ESF:1");
      SetSyncState(SS_NORMAL_RUNNING, L"?");
      break;
    default:
      break;
  }
}

// ---- Sync and dirty states

void ShareStorage::SetSyncState(ShareSyncState state, const std::wstring& reason) {
  // Meant for the worker alone; other threads go through RequestSyncState or
  // CompareAndSetSyncState.
  Check(m_SyncThreadID.load() == GetCurrentThreadId(), "m_SyncThreadID == GetCurrentThreadId()", __LINE__, __FILE__);
  ChangeSyncState(state, reason);
}

// The caller holds the engine's lock. Setting the current state again has no effect: it neither
// wakes the worker nor replaces the reason.
void ShareStorage::ChangeSyncState(ShareSyncState state, const std::wstring& reason) {
  if (state == m_syncState) return;
  // Switching between normal and busy is left out of the trace.
  bool quiet = (state == SS_BUSY && m_syncState == SS_NORMAL_RUNNING) ||
               (state == SS_NORMAL_RUNNING && m_syncState == SS_BUSY);
  if (!quiet && LogLevelEnabled(5))
    m_log.Trace(L"SYNC STATE CHANGED(" + reason + L"): From (" + SyncStateName(m_syncState) + L") to (" +
                SyncStateName(state) + L")");
  m_syncState = state;
  m_reason = reason;
  // Lets the worker act on the new state promptly instead of waiting out its five seconds.
  m_thread.m_wake.Set();
  UpdateStatusText();
  PublishSyncState();
}

bool ShareStorage::SetSyncStateIf(ShareSyncState expected, ShareSyncState state, const std::wstring& reason) {
  if (m_syncState != expected) return false;
  SetSyncState(state, reason);
  return true;
}

// The level only rises, and DS_NONE is the one way down. An XML mark on a sync-dirty engine
// changes nothing, since a sync mark already includes the database write. Calls from other threads
// are queued and applied in the next pass.
void ShareStorage::SetDirtyState(ShareDirtyState dirty, const std::wstring& reason) {
  if (m_SyncThreadID.load() != GetCurrentThreadId()) {
    m_requests.PushDirtyRequest(dirty, reason);
    return;
  }
  if (dirty == DS_NONE && m_dirtyState != DS_NONE) {
    if (LogLevelEnabled(5))
      m_log.Trace(L">DIRTY STATE RESET(" + reason + L"), dirty state = " + DirtyStateName(m_dirtyState));
    m_dirtyState = DS_NONE;
  } else if (dirty <= m_dirtyState) {
    PublishDirtyState();
    return;
  } else {
    if (LogLevelEnabled(5))
      m_log.Trace(L">DIRTY STATE CHANGE(" + reason + L"):  from " + DirtyStateName(m_dirtyState) + L" to " +
                  DirtyStateName(dirty));
    m_dirtyState = dirty;
  }
  UpdateStatusText();
  PublishDirtyState();
}

void ShareStorage::MarkXmlDirty(const std::wstring& reason) { SetDirtyState(DS_XML_DIRTY, reason); }

void ShareStorage::MarkSyncDirty(const std::wstring& reason) {
  SetDirtyState(DS_SYNC_DIRTY, reason);
  if (CTarvoScoreboard* board = Scoreboard()) board->SetScanActive(true);
}

void ShareStorage::ClearXmlDirty(const std::wstring& reason) {
  // A sync mark survives, because writing the database does not report anything to the server.
  if (m_dirtyState == DS_XML_DIRTY) SetDirtyState(DS_NONE, reason);
}

void ShareStorage::ClearSyncDirty(const std::wstring& reason) {
  if (m_dirtyState != DS_SYNC_DIRTY) return;
  // Takes two calls, because SetDirtyState ignores a direct step from sync-dirty down to
  // XML-dirty.
  SetDirtyState(DS_NONE, reason);
  SetDirtyState(DS_XML_DIRTY, reason);
  if (CTarvoScoreboard* board = Scoreboard()) board->SetScanActive(false);
}

void ShareStorage::PublishSyncState() {
  if (CTarvoScoreboard* board = Scoreboard()) board->SetIntScore(L"$enum.storage.state", m_syncState);
}

void ShareStorage::PublishDirtyState() {
  if (CTarvoScoreboard* board = Scoreboard()) board->SetIntScore(L"enum.storage.dirty", m_dirtyState);
}

// ---- Shares and their trees

void ShareStorage::ApplyNodeIterator(NodeIterator& iterator) {
  // The stop flag is looked at before each share, so an iterator that has found what it wants does
  // not start on the next tree.
  for (const auto& [path, storage] : m_storages) {
    if (iterator.m_stop || g_ShuttingDown.load()) return;
    if (!storage->m_markedForDeletion) storage->Walk(iterator);
  }
}

void ShareStorage::ApplyNodeModifier(NodeModifier& modifier) {
  Storage* storage = FindStorageForPath(modifier.GetPath());
  if (!storage) {
    modifier.NotFound();
    if (LogLevelEnabled(5)) m_log.Trace(L"No storage found for modifier: " + modifier.GetPath());
    return;
  }
  if (storage->ApplyModifier(modifier)) {
    if (modifier.AffectsSync())
      MarkSyncDirty(L"MN");
    else
      MarkXmlDirty(L"MN");
  }
}

// Needs the exact key and also returns shares marked for deletion, unlike FindStorageForPath.
Storage* ShareStorage::FindStorage(const std::wstring& path) {
  auto found = m_storages.find(path);
  return found == m_storages.end() ? nullptr : found->second.get();
}

Storage* ShareStorage::FindStorageForPath(const std::wstring& path) {
  // The first share in map order that contains the path, or is the path, wins. Shares marked for
  // deletion are passed over.
  for (const auto& [key, storage] : m_storages) {
    if (storage->m_markedForDeletion) continue;
    if (platform::ContainmentOf(path, key) != platform::Containment::Outside) return storage.get();
  }
  return nullptr;
}

void ShareStorage::DestroyStorages() { m_storages.clear(); }

void ShareStorage::InitCompleted() {
  CTarvoScoreboard* board = Scoreboard();
  // Called on every normal pass without pending scans, but announced once per run, since the event
  // stays set until the next start. The scoreboard is told each time.
  if (!m_initCompleted.IsSet()) {
    m_initCompleted.Set();
    m_log.Info(L"InitCompleted!");
    if (board) board->PostJournalItem(L"Storage", L"Init Completed");
  }
  if (board) board->SetInitCompleted();
}

bool ShareStorage::IsSyncIntervalElapsed() {
  // Otherwise, with a last report at 1000 and no interval on the scoreboard, 60 seconds apply and
  // the answer turns true at 1060.
  if (m_SyncMode == sm_Init || m_lastSendTime < 0) return true;
  CTarvoScoreboard* board = Scoreboard();
  int64_t interval = board ? board->GetIntScore(L"seconds.sync.interval") : 0;
  if (interval == 0) interval = 60;
  return Now() >= m_lastSendTime + interval;
}

void ShareStorage::UpdateTotals() {
  // The sums are rebuilt from zero on every call; the old ones are kept only to see whether
  // anything changed.
  ShareStatistics old = m_totals;
  m_totals.Reset();
  for (const auto& [path, storage] : m_storages) m_totals.Add(storage->GetStatistics());
  CTarvoScoreboard* board = Scoreboard();
  if (!board) return;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // This notice goes out only while the client is not online, and only for changed totals.
  if (!(settings && settings->IsOnline()) && !(old == m_totals))
    board->NotifyFileScanLoaded(m_totals.files, m_totals.storedFiles, m_totals.bytes, m_totals.storedBytes,
                                m_totals.folders);
  // With no files or no folders sharing is shown as inactive, and the counts on the scoreboard
  // keep their last values.
  if (m_totals.files == 0 || m_totals.folders == 0) {
    board->SetSharingActive(false);
  } else {
    board->SetSharingActive(true);
    board->SetFilesShared(m_totals.files);
    board->SetFoldersShared(m_totals.folders);
    board->SetBytesShared(m_totals.bytes);
  }
}

void ShareStorage::UpdateStatusText() {
  if (!LogLevelEnabled(5) || g_ShuttingDown.load()) return;
  CTarvoScoreboard* board = Scoreboard();
  if (!board) return;
  CFileScanner* scanner = Scanner();
  std::wstring text;
  // Scans take precedence in the text: a running one first, then finished ones waiting to be
  // loaded. The dirty level appears only with a valid sequence.
  if (scanner && scanner->IsScanRunning())
    text = L"*SCAN*";
  else if (scanner && scanner->HasScans())
    text = L"*WAIT*";
  else if (CShareInfoSequence::IsValid(m_requests.GetSequence()))
    text = m_dirtyState == DS_NONE ? L"" : DirtyStateName(m_dirtyState);
  else
    text = L"inv-seq";
  board->SetDebugMessage2(text);
  board->SetDebugMessage(m_syncState == SS_BUSY ? L"***" : m_syncState == SS_NORMAL_RUNNING ? L""
                                                                                            : SyncStateName(m_syncState));
}

// ---- Queued work from other threads

void ShareStorage::QueueNodeUpdate(const std::wstring& path, bool stored) {
  // The time is taken now, not when the worker gets to it. The node is looked up by path only
  // then, so it may have gone in the meantime.
  m_requests.PushNodeModifier(std::make_unique<StoreStateModifier>(path, stored ? 1 : 2, Now()));
}

void ShareStorage::QueueMarkAllStored() { m_requests.PushNodeIterator(std::make_unique<MarkAllStoredIterator>()); }

// ---- The sequence as the session controller sees it

bool CShareInfoSequence::IsValid(const std::wstring& sequence) { return !sequence.empty() && sequence != L"0"; }

bool CShareInfoSequence::IsValid() { return IsValid(ShareStorage::GetShareInfoSequence()); }

void CShareInfoSequence::Reset() {
  if (ShareStorage* engine = ShareStorage::Instance()) engine->ResetShareInfoSequence();
}

// Without an engine the sequence counts as "0", so a comparison with "0" is true then.
bool CShareInfoSequence::Equals(const std::wstring& sequence) { return ShareStorage::GetShareInfoSequence() == sequence; }
