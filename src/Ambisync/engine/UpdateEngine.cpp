/*
 * Runs the life cycle of the sync engine: starting, stopping, restarting after errors, following
 * the server link and recovering projects. StartEngine and StopEngine move m_State between stopped
 * and running, and replies, scan results and timers check it before they act. Guarded work that
 * throws ends in an error handler; most of these lead to HandleEngineError, which picks a rescan,
 * a restart or a later retry from m_Errors. A completed start calls BeginSync, which either scans
 * the whole folder or queues project rebuilds, the last of which calls it again. Requests in
 * flight are tracked by message id, so that a reply frees its slot once.
 */
#include "engine/UpdateEngine.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "base/SyncLog.h"
#include "command/CommandKinds.h"
#include "command/RecoveryCheckCommand.h"
#include "command/RequestCodec.h"
#include "db/ConsistencyError.h"
#include "db/CoreClient.h"
#include "db/DownloadRequest.h"
#include "db/Sqlite3x.h"
#include "engine/GenerateInitXml.h"
#include "engine/ProjectListFile.h"
#include "engine/RebuildProjectCommand.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {
// Reply message types of the server protocol.
constexpr uint32_t kErrorReply = 4;  // cl_error
constexpr uint32_t kOkReply = 32;    // cl_ok
}  // namespace

// The table of expected changes gets its clock as a function, here SyncNow cut to whole seconds.
// The progress manager is attached to the engine before the transfer monitor knows it, and the
// destructor takes both links down in the reverse order.
CUpdateEngine::CUpdateEngine() : m_UpdatedItems([] { return static_cast<int64_t>(SyncNow()); }) {
  m_ProgressManager.Attach(this);
  m_TransferMonitor.AddClient(&m_ProgressManager);
}

CUpdateEngine::~CUpdateEngine() {
  // Halt comes first because the engine thread still uses the members that are detached below;
  // after it, no engine call runs any more.
  Halt();
  m_TransferMonitor.RemoveClient(&m_ProgressManager);
  m_ProgressManager.Detach();
  // The timer targets are members that point back to this object, so none may stay armed past its
  // destruction. Two of them are also cancelled by StopComponents, but Halt skips StopEngine when
  // the engine was not initialised.
  for (CTarget* timer :
       {&m_RestartTimer, &m_ErrorResetTimer, &m_MpfCheckTimer, &m_RescanTimer, &m_UnknownFolderTimer, &m_RoomTimer}) {
    CancelTimer(timer);
  }
}

bool CUpdateEngine::Init(CDirectoryScanner* scanner, CAmbisyncCoreClient* coreClient,
                         CItemStatusClient* statusClient, const CSmartPtr<CSyncConfig>& config) {
  LogInfo("Sync core init");
  m_pScanner = scanner;
  m_pCoreClient = coreClient;
  m_pItemStatusClient = statusClient;
  m_pConfig = config;
  // Queued before the thread starts, so it is the first call the thread runs.
  m_Thread.Post([this] { OnThreadStarted(); });
  if (m_Thread.Start()) return true;
  // No thread will take the call: drop it, so that nothing runs the engine on another thread later,
  // and stay uninitialised, so that a later start may try again.
  m_Thread.ClearCalls();
  // A null m_pCoreClient is what IsInitialised and Halt read as "not initialised", so a Halt after
  // a failed start returns at once and does not wait for a thread that never ran.
  m_pScanner = nullptr;
  m_pCoreClient = nullptr;
  m_pItemStatusClient = nullptr;
  return false;
}

// The pointers are cleared only after the thread has ended, since StopEngine and the calls queued
// before it may still use them. The item status client and the configuration are kept.
void CUpdateEngine::Halt() {
  if (m_pCoreClient == nullptr) return;
  // No scan of the engine's is listed or delivered from here on.
  if (m_pScanner) m_pScanner->CancelClient(this);
  m_Thread.Post([this] { StopEngine(); });
  m_Thread.Stop();
  // Calls posted after the loop ended would wait in the queue, and the thread of a later Init
  // would run them ahead of OnThreadStarted.
  m_Thread.ClearCalls();
  m_pScanner = nullptr;
  m_pCoreClient = nullptr;
  LogInfo("Sync core halted");
}

namespace {

// The guarded operations of the engine; an operation's site number is its place in this list.
constexpr const char* kGuardedOperations[] = {
    "StartEngine", "Initialize Projects", "RequestSyncStatus", "RequestSyncStatusList", "GetSyncStatus",
    "GetSyncInfo", "GetPathForFileId", "RequestProcessItem", "ResponseDeleteRequest", "UnsubscribeProject",
    "UnsubscribeProjectId", "GetPermissionsViolationList", "FixPermissions", "HandleResponseMessage",
    "OnUploadRequestFinished", "OnUploadRequestAborted", "OnDownloadRequestFinished", "RequestLockedItems",
    "OnWatcherNotifyItemCreated", "OnWatcherNotifyItemChanged", "OnWatcherNotifyItemDeleted",
    "OnWatcherNotifyItemRenamed", "OnWatcherNotifyPathChanged", "OnDirectoryScanCompleted",
    "RequestScanTrashFolder", "OnDeletedFileModified",
    // The server requests the commands answer.
    "CUpdatePermissionsRequest", "CCreateFolderRequest", "CCreateProjectRequest", "CDeleteFileRequest",
    "CDeleteFolderRequest", "CDeleteProjectRequest", "CDownloadFileRequest", "CGenerateInitXml", "Lock Request",
    "Unlock Request", "CPartialInfoRequest", "CRenameItemRequest", "CUploadFileRequest"};

// Site numbers start at 1: "StartEngine" is 1 and "GetSyncStatus" is 5. The match is exact and
// case-sensitive, and a name that is not in the list gives 0. A name inserted in the middle shifts
// the numbers logged for all names after it, so new ones belong at the end.
int32_t SiteOf(const char* name) {
  for (size_t i = 0; i < sizeof(kGuardedOperations) / sizeof(kGuardedOperations[0]); ++i) {
    if (std::strcmp(kGuardedOperations[i], name) == 0) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

std::string TypeName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && readable != nullptr ? readable : mangled;
  // The demangler allocates its result with malloc and the caller must free it. The text was
  // copied into the string before, and freeing null after a failed demangling does nothing.
  std::free(readable);
  return name;
}

// What a database error of the primary result code asks for.
enum class EDbAction { kNone, kRestart, kRebuild };

// Expects the primary code, not the extended one: 522, a short read, would fall to the default
// although its primary code 10 asks for a restart. Codes that are not listed, such as 5 (busy) or
// 19 (constraint), ask for nothing and are only counted by the caller.
EDbAction Classify(int primary, bool& serious) {
  serious = false;
  switch (primary) {
    case 1:   // SQLITE_ERROR
    case 13:  // SQLITE_FULL
    case 14:  // SQLITE_CANTOPEN
      serious = true;
      return EDbAction::kRestart;
    case 2:   // SQLITE_INTERNAL
    case 4:   // SQLITE_ABORT
    case 7:   // SQLITE_NOMEM
    case 10:  // SQLITE_IOERR
      return EDbAction::kRestart;
    case 3:   // SQLITE_PERM
    case 8:   // SQLITE_READONLY
    case 11:  // SQLITE_CORRUPT
    case 17:  // SQLITE_SCHEMA
    case 26:  // SQLITE_NOTADB
      serious = true;
      return EDbAction::kRebuild;
    default:
      return EDbAction::kNone;
  }
}

}  // namespace

// Handlers are tried in the order written, so the specific types stand before std::exception,
// which would otherwise take those that derive from it. When this returns false the engine may
// already have been stopped and started again inside the handler, so a caller must not go on with
// items or iterators it fetched before.
bool CUpdateEngine::Guarded(const char* name, const std::function<void()>& body) {
  const int32_t site = SiteOf(name);
  try {
    body();
    return true;
  } catch (const sqlite3x::database_error& error) {
    OnDatabaseError(name, site, error);
  } catch (const CConsistencyError& error) {
    OnConsistencyError(name, site, error);
  } catch (const CSyncDbRecoveryError& error) {
    OnRecoveryError(name, site, error);
  } catch (const std::exception& error) {
    OnException(name, site, error);
  } catch (...) {
    OnUnknownException(name, site);
  }
  return false;
}

// Every database error adds one to m_Errors before its class is applied. A busy database at count
// 0 gives count 1 and a rescan; a corrupt one is also counted as serious, and HandleEngineError
// sets the count to 15, which leads to a restart with a rebuild.
void CUpdateEngine::OnDatabaseError(const char* where, int32_t site, const sqlite3x::database_error& error) {
  ++m_Errors;
  bool serious = false;
  const EDbAction action = Classify(error.code(), serious);
  if (serious) ++m_SeriousErrors;
  const char* actionText = action == EDbAction::kRebuild ? "rebuild" : action == EDbAction::kRestart ? "restart" : "";
  HandleEngineError(std::string(where) + " (" + std::to_string(site) + ") [" + actionText + "]: db error (" +
                        std::to_string(error.extended_code()) + ") " + error.what(),
                    action == EDbAction::kRestart, action == EDbAction::kRebuild);
}

// While running, the damage is treated as local to one project: only its rebuild is requested,
// nothing is counted and the engine goes on. While stopped there is no scheduler to run a rebuild
// command, so the whole database is marked for a rebuild at the next start.
void CUpdateEngine::OnConsistencyError(const char* where, int32_t site, const CConsistencyError& error) {
  std::string projectId;
  // The lookup reads the database that has just shown an inconsistency, and this handler runs
  // outside the try block of Guarded, so a second exception has to be caught here.
  try {
    if (m_pStore && m_Db.is_open()) projectId = m_pStore->GetProjectIdOfItemId(error.ItemId());
  } catch (...) {
    projectId.clear();  // the recovery is then asked for every project
  }
  const std::string text = std::string(where) + " (" + std::to_string(site) + "): consistency error: item ID " +
                           std::to_string(error.ItemId()) + " path " + error.Text() + " project " + projectId +
                           " msg " + error.what();
  if (IsRunning()) {
    RequestRecovery(text, projectId);
  } else {
    HandleEngineError(text, true, true);
  }
}

void CUpdateEngine::OnRecoveryError(const char* where, int32_t site, const CSyncDbRecoveryError& error) {
  const std::string text =
      std::string(where) + " (" + std::to_string(site) + ") [rebuild]: recovery error: " + error.message;
  // The rebuilt database must not be recovered from the same list again: the next start resets it.
  if (m_pConfig) CProjectListFile(*m_pConfig).Delete();
  HandleEngineError(text, true, true);
}

void CUpdateEngine::OnException(const char* where, int32_t site, const std::exception& error) {
  ++m_Errors;
  HandleEngineError(std::string(where) + " (" + std::to_string(site) + ") [errors=" + std::to_string(m_Errors) +
                        "]: exception (" + TypeName(error) + "): " + error.what(),
                    false, false);
}

void CUpdateEngine::OnUnknownException(const char* where, int32_t site) {
  ++m_Errors;
  HandleEngineError(std::string(where) + " (" + std::to_string(site) + ") [errors=" + std::to_string(m_Errors) +
                        "]: unknown exception",
                    false, false);
}

// The count decides while the engine runs: a plain exception that brings m_Errors to 4 costs a
// rescan, one that brings it to 10 a restart. A restart does not clear the count by itself;
// OnErrorResetTimer does so 600 s after a start, and until then each further error restarts again.
void CUpdateEngine::HandleEngineError(const std::string& text, bool restart, bool rebuild) {
  LogError(text);
  m_RecoveryReason = text;
  // Rebuild wins when both flags are set, as the recovery error passes them. The count of 15 also
  // lies above the restart limit of 10, so the same call goes on to the restart below.
  if (rebuild) {
    m_Errors = kRebuildErrors;
  } else if (restart) {
    m_Errors = kRestartErrors;
  }
  if (!IsRunning()) {
    SetOneShotTimer(&m_RestartTimer, kRetryDelay);
    return;
  }
  if (m_Errors >= kRestartErrors) {
    StopEngine();
    m_Scheduler.ClearCommands();
    // Both can hold at once, running and starting, because StartEngine sets kRunning before it
    // begins the first sync. The timer is armed after StopEngine, which cancels it.
    if (m_Starting) {
      // The error came from the start itself: a start nested in it could fail the same way, over and
      // over, deeper each time. The start that failed is tried again by the timer instead.
      SetOneShotTimer(&m_RestartTimer, kRetryDelay);
      return;
    }
    StartEngine();
    return;
  }
  // The failed operation was cut short, so the whole folder is compared with the store again to
  // pick up what it left undone.
  RequestScan(m_pConfig->Folders().projectFolder, true);
}

// ---- lifecycle

void CUpdateEngine::OnThreadStarted() {
  CancelTimer(&m_ErrorResetTimer);
  m_InitRetries = 0;
  m_State = kStopped;
  // Destroys the old store before the new one is built; the assignment below alone would construct
  // the second store over m_Db while the first still exists.
  m_pStore.reset();
  m_pStore = std::make_unique<CSyncStore>(&m_Db, &m_ProgressManager, m_pItemStatusClient);
  m_pStore->SetConfiguration(m_pConfig);
  StartEngine();
}

// The steps build on each other: the projects and their database are opened first, then the
// components over them are started, and only then does the state become running and the first sync
// begin. If InitializeProjects returns false, it has armed the retry itself and the body ends
// normally, so "completed" is false only after an exception.
void CUpdateEngine::StartEngine() {
  m_Starting = true;
  const bool completed = Guarded("StartEngine", [this] {
    if (!InitializeProjects()) {
      if (m_State != kRunning) SendSyncState(false);
      return;
    }
    SetTimer(&m_UpdatedItems.PurgeTimer(), kExpectedChangesPeriod, kExpectedChangesPeriod);
    m_ObsoleteItems.Reset();
    m_FileCache.Start(&m_FileCacheOwner, m_pConfig->Folders().cacheFolder, m_pConfig->Folders().projectFolder);
    m_TrashFolder.Init(&m_Db, m_pConfig->Folders().trashFolder, this, m_pConfig->Folders().projectFolder);
    m_Scheduler.Start(this);
    // Has to be read before m_State is overwritten. Sync is reported on only if the server was
    // told before that it is off; a start from kStopped sends nothing.
    if (m_State == kDisabledReported) SendSyncState(true);
    m_State = kRunning;
    if (m_pStore->IsEmpty()) {
      // A reset store starts over with nothing but the announcement of its reset.
      m_Scheduler.ClearCommands();
      m_Scheduler.QueueReset();
      m_pCoreClient->NotifyProjectListChanged();
    }
    m_ProgressManager.OnEngineStarted();
    // If the link came up while the engine was stopped, SetConnected did not pass that on to the
    // progress manager, so it is told here.
    if (m_Scheduler.IsConnected()) m_ProgressManager.OnConnected();
    // Rebuilds counted in an earlier run may never report their end. The count is zeroed before
    // BeginSync, which may queue new rebuilds; a leftover would keep it from reaching 0 again.
    m_ProjectRecoveryCount = 0;
    BeginSync();
    m_InitRetries = 0;
    SetOneShotTimer(&m_ErrorResetTimer, kErrorResetDelay);
    SetTimer(&m_MpfCheckTimer, kMpfCheckPeriod, kMpfCheckPeriod);
    const double rescan = m_pConfig->FullRescanInterval();
    SetTimer(&m_RescanTimer, rescan, rescan);
    m_WatcherDetector.Start(this, m_pConfig->Folders().projectFolder);
    m_SyncError = SYNC_ERROR_NONE;
    m_pCoreClient->NotifySyncEngineStatus(m_SyncError, ParameterMap());
    // Cleared only after BeginSync, which passes the text of the last error on as the reason of a
    // pending recovery.
    m_RecoveryReason.clear();
  });
  // Guarded has run its error handlers by now; they read this flag to avoid a nested start, so it
  // may not be cleared inside the body.
  m_Starting = false;
  // A start that threw is tried again like any other failed one.
  if (!completed && m_State != kRunning && !IsTimerActive(&m_RestartTimer)) {
    SetOneShotTimer(&m_RestartTimer, kRetryDelay);
  }
  // The body may have failed after some of the components were started, so they are all stopped
  // whatever step it reached.
  if (m_State != kRunning) StopComponents();
}

// Besides stopping the components, this forgets what was remembered for one run. The next start
// may use a rebuilt database, and the entries kept by item id would then refer to rows of the old
// one.
void CUpdateEngine::StopComponents() {
  m_Scheduler.Stop();
  m_FileCache.Stop();
  m_TrashFolder.Shutdown();
  m_UpdatedItems.Clear();
  m_ObsoleteItems.CancelTimer();
  m_CachingErrors.Clear();
  m_UnknownFolders.clear();
  CancelTimer(&m_UnknownFolderTimer);
  m_RefusedForRoom.clear();
  m_OutOfRoomAt.clear();
  m_NeverHeldLocally.clear();
  CancelTimer(&m_RoomTimer);
  // The flag stands for the timer cancelled above; left true, it would claim a timer that no
  // longer runs.
  m_RoomTimerArmed = false;
}

// The components go first because the store, the trash folder and the file cache work on the
// database that HaltProjects closes. IsRunning stays true until the last line, so code called by
// these steps still sees a running engine.
void CUpdateEngine::StopEngine() {
  LogInfo("Stop sync engine");
  m_WatcherDetector.Shutdown();
  StopComponents();
  HaltProjects();
  for (CTarget* timer : {&m_RestartTimer, &m_ErrorResetTimer, &m_MpfCheckTimer, &m_RescanTimer}) CancelTimer(timer);
  // Also replaces kDisabledReported, so that a following start that fails tells the server again
  // that sync is off.
  m_State = kStopped;
}

void CUpdateEngine::Restart() {
  StopEngine();
  m_Scheduler.ClearCommands();
  StartEngine();
}

void CUpdateEngine::RestartEngine(bool rebuild) {
  // The rebuild is requested through the error count alone: the next start finds 15 and moves the
  // database aside.
  if (rebuild) m_Errors = kRebuildErrors;
  if (IsRunning()) {
    Restart();
  } else {
    SetOneShotTimer(&m_RestartTimer, kRestartDelay);
  }
}

void CUpdateEngine::UpdateConfig(const CSmartPtr<CSyncConfig>& config) {
  // This counted reference keeps the old configuration alive for the comparisons below, after
  // m_pConfig has been replaced.
  const CSmartPtr<CSyncConfig> old = m_pConfig;
  m_pConfig = config;
  if (m_pStore) m_pStore->SetConfiguration(m_pConfig);
  if (!IsRunning()) {
    StartEngine();
    return;
  }
  const std::string& folder = m_pConfig->Folders().projectFolder;
  if (!old || folder != old->Folders().projectFolder) {
    Restart();
    return;
  }
  const CSmartPtr<CFilterConfiguration>& filters = m_pConfig->FilterConfiguration();
  const CSmartPtr<CFilterConfiguration>& oldFilters = old->FilterConfiguration();
  // Equal means the same object, which includes both being null, or two objects with equal
  // content. One null and one set count as different and cause a rescan.
  const bool filtersEqual = filters.Get() == oldFilters.Get() || (filters && oldFilters && *filters == *oldFilters);
  if ((m_pConfig->FolderOption() && !old->FolderOption()) || !filtersEqual) RequestScan(folder, true);
}

void CUpdateEngine::SetConnected(bool connected) {
  LogCritical(std::string("Sync set ") + (connected ? "connected" : "disconnected") + ", status " +
              std::to_string(m_State));
  if (connected) {
    // Replies to requests of the former link are no longer waited for. The slots are emptied
    // before the scheduler hears of the connection; done afterwards, this would also forget the
    // requests it sends on the new link.
    m_RequestsInFlight.clear();
    m_OutstandingRequests = 0;
  }
  m_Scheduler.NotifyConnected(connected);
  if (!IsRunning()) {
    // Undoes kDisabledReported, which would keep SendSyncState silent, so the server hears on
    // every new link that sync is off. When the link went down nothing is sent and the state stays
    // kStopped.
    m_State = kStopped;
    SendSyncState(false);
  } else if (connected) {
    m_ProgressManager.OnConnected();
    m_ProjectManager.RequestProjectsFromServer();
  }
}

void CUpdateEngine::DecreaseProjectRecoveryCount() {
  // A rebuild can end after a new start has zeroed the count; it must not push the count below 0
  // or begin a second sync.
  if (m_ProjectRecoveryCount <= 0) return;
  --m_ProjectRecoveryCount;
  LogCritical("Project recovery count decreased " + std::to_string(m_ProjectRecoveryCount));
  if (m_ProjectRecoveryCount == 0) {
    // With three rebuilds the count runs 3, 2, 1, 0 and only the last one gets here. The mark is
    // cleared before BeginSync, which would otherwise see it and queue the same rebuilds again.
    m_pStore->SetRecoveryPending(false);
    BeginSync();
  }
}

void CUpdateEngine::BeginSync() {
  // A store marked for recovery has its projects rebuilt from the server first; the last rebuild to end
  // comes back here (DecreaseProjectRecoveryCount). Otherwise the whole folder is scanned.
  if (m_pStore->IsRecoveryPending()) {
    RequestRecovery(m_RecoveryReason);
    return;
  }
  RequestScan(m_pConfig->Folders().projectFolder, true);
  CProjectListFile listFile(*m_pConfig);
  // RebuildProjects reads its projects from this file first, so a list that is already there is
  // left untouched.
  if (!listFile.Exists()) listFile.Write(m_Db);
  m_ProjectManager.RequestProjectsFromServer();
}

void CUpdateEngine::RequestRecovery(const std::string& reason, const std::string& projectId) {
  LogError("Sync request recovery: prj ID " + projectId + " reason " + reason);
  RebuildProjects(false, projectId, reason);
}

// Each queued command is paired with one CountProjectRecovery, which DecreaseProjectRecoveryCount
// takes back when the rebuild ends. With a list file naming two projects, a request for one of
// them queues two commands and raises the count by 2.
void CUpdateEngine::RebuildProjects(bool fullRebuild, const std::string& projectId, const std::string& reason) {
  // A project list file that names projects has them all rebuilt, whatever project was asked for.
  CProjectListFile listFile(*m_pConfig);
  if (listFile.Load() && !listFile.Projects().empty()) {
    for (const auto& [listedId, path] : listFile.Projects()) {
      m_Scheduler.AddCommand(new CRebuildProjectCommand(*this, listedId, path, fullRebuild, reason));
      CountProjectRecovery();
    }
    return;
  }
  // Reached when the list file cannot be loaded or names no project. An empty id takes every
  // subscribed project; an id that is not among them queues nothing and leaves the count as it
  // was.
  std::vector<SProjectListEntry> projects;
  m_pStore->GetSubscribedProjects(projects);
  for (const SProjectListEntry& project : projects) {
    if (!projectId.empty() && project.projectId != projectId) continue;
    m_Scheduler.AddCommand(new CRebuildProjectCommand(*this, project.projectId, project.localPath, fullRebuild, reason));
    CountProjectRecovery();
  }
}

void CUpdateEngine::CountProjectRecovery() {
  ++m_ProjectRecoveryCount;
  LogCritical("Project recovery count " + std::to_string(m_ProjectRecoveryCount));
}

void CUpdateEngine::HandleDatabaseStatusRequest(uint32_t messageId, const ParameterMap& parameters) {
  SendCommitResponse(messageId);
  const auto projectId = parameters.find("projectid");
  const auto repair = parameters.find("repair");
  // Only the exact text "full" rebuilds from scratch; a missing parameter or another value gives
  // the ordinary rebuild.
  const bool full = repair != parameters.end() && repair->second == "full";
  RebuildProjects(full, projectId == parameters.end() ? std::string() : projectId->second, "server request");
}

bool CUpdateEngine::SetProjectPendingDelete(const std::string& projectId) {
  const CSmartPtr<CSyncItem> root = m_pStore->GetItemByFileId(projectId);
  if (!root) return false;
  CSyncItemList changed;
  {
    // An exception before the commit rolls the change back when the transaction leaves its scope,
    // so the tree is never marked in part.
    sqlite3x::sqlite3_transaction transaction(m_Db);
    changed = m_pStore->SetFolderPendingDelete(root);
    transaction.commit();
  }
  // The commands are evaluated after the commit, so they act on states that are already stored.
  for (CSyncItem* item = changed.Head().Get(); item != nullptr; item = item->Next().Get()) {
    m_Scheduler.UpdateItemCommands(*item);
  }
  m_ProjectManager.OnProjectsChanged();
  return true;
}

// While the link is down nothing is sent and the state stays as it is, so the report can follow on
// the next connection. Must not be called with false while running: the last line would take the
// engine out of kRunning without stopping anything.
void CUpdateEngine::SendSyncState(bool enabled) {
  if (!m_Scheduler.IsConnected()) return;
  if (!enabled && m_State == kDisabledReported) return;
  LogCritical(std::string("Send sync ") + (enabled ? "enabled" : "disabled") + ", last error " + ToText(m_SyncError));
  ParameterMap parameters{{"syncstate", enabled ? "on" : "off"}};
  if (!enabled) parameters["reason"] = std::to_string(m_SyncError);
  SendServerRequest(kSyncStateRequest, BuildRequestXml("cl_sync_req_setsyncstate", parameters));
  if (!enabled) m_State = kDisabledReported;
}

// The error kept here is the one the next SendSyncState(false) sends as its reason, so it has to
// be reported first.
void CUpdateEngine::ReportSyncError(ESyncError error, const ParameterMap& parameters) {
  m_SyncError = error;
  if (m_pCoreClient) m_pCoreClient->NotifySyncEngineStatus(error, parameters);
}

void CUpdateEngine::RequestScan(const std::string& folder, bool recursive) {
  if (m_ScanRequestsForTests) m_ScanRequestsForTests(folder, recursive);
  if (m_pScanner) m_pScanner->Scan(this, folder, recursive);
}

// Skips folders that are left out of sync, except the trash folder, whose results OnScanResult
// hands to m_TrashFolder.
bool CUpdateEngine::IgnoreScan(const std::string& path, const SFileEntry&) {
  return !IsFolderAccepted(path) && !m_pConfig->IsInTrashFolder(path);
}

// Every folder the engine scans lies in the master project folder, the user's to change at any time.
std::string CUpdateEngine::ScanRoot() { return MasterProjectFolder(); }

std::string CUpdateEngine::MasterProjectFolder() {
  return m_pConfig ? m_pConfig->Folders().projectFolder : std::string();
}

void CUpdateEngine::OnDirectoryScanCompleted(const CSmartPtr<CDirectoryScannerResult>& result) {
  // The call holds its own reference to the result until the engine thread has run it (or dropped it).
  CSmartPtr<CDirectoryScannerResult> held = result;
  m_Thread.Post([this, held] { OnScanResult(held); });
}

void CUpdateEngine::OnScanResult(const CSmartPtr<CDirectoryScannerResult>& result) {
  // The engine may have stopped between the post and this call; the store and the database are
  // then closed.
  if (!IsRunning()) return;
  Guarded("OnDirectoryScanCompleted", [&] {
    // A failed scan is never matched with the store, because items it did not list would look as
    // if they were gone.
    if (result->status != os::SUCCESS) {
      LogError("Scanner failed in " + result->path + " with errorcode=" +
               std::to_string(static_cast<int32_t>(result->status)));
      m_ObsoleteItems.Touch();
    } else if (result->path == m_pConfig->Folders().trashFolder) {
      m_TrashFolder.ProcessScan(*result);
    } else {
      HandleScanResult(result);
    }
    if (m_ScanResultsForTests) m_ScanResultsForTests(*result);
  });
}

// ---- timers

void CUpdateEngine::OnRestartTimer(CTarget&) {
  // Another path, such as a new configuration, may have started the engine while this timer was
  // waiting.
  if (!IsRunning()) StartEngine();
}

void CUpdateEngine::OnErrorResetTimer(CTarget&) {
  // A stopped engine keeps its counts, since the next start reads from them whether to rebuild the
  // database.
  if (!IsRunning()) return;
  m_Errors = 0;
  m_SeriousErrors = 0;
}

// Checks the disk itself and does not wait for a watcher event. The restart lets
// InitializeProjects deal with the missing folder and choose the retry delay.
void CUpdateEngine::CheckMasterProjectFolder(CTarget&) {
  if (!IsRunning() || os::IsFolder(m_pConfig->Folders().projectFolder)) return;
  LogError("Sync detected missing MPF");
  StopEngine();
  m_Scheduler.ClearCommands();
  StartEngine();
}

void CUpdateEngine::FullRescan(CTarget&) {
  if (!IsRunning()) return;
  LogInfo("Sync full rescan");
  RequestScan(m_pConfig->Folders().projectFolder, true);
}

// ---- requests to the server and their answers

uint32_t CUpdateEngine::SendServerRequest(uint32_t messageType, const std::string& body) {
  if (m_pCoreClient == nullptr) return 0;
  const uint32_t messageId =
      m_pCoreClient->SendRequest(messageType, body.data(), static_cast<uint32_t>(body.size()), 0);
  // Counts an id only when it is new in the set, so m_OutstandingRequests stays equal to the size
  // of the set, as FreeRequest relies on.
  if (m_RequestsInFlight.insert(messageId).second) ++m_OutstandingRequests;
  return messageId;
}

bool CUpdateEngine::FreeRequest(uint32_t messageId) {
  if (m_RequestsInFlight.erase(messageId) == 0) return false;
  --m_OutstandingRequests;
  return true;
}

void CUpdateEngine::ForgetRequest(uint32_t messageId) {
  if (!FreeRequest(messageId)) return;
  // Not now: the command that gave up is in its step, and waking slot waiters could wake it.
  m_Thread.Post([this] {
    // The engine may have been stopped before this posted call runs, so the scheduler is asked
    // first.
    if (m_Scheduler.IsStarted()) m_Scheduler.ReleaseSlotWaiters();
  });
}

void CUpdateEngine::HandleResponseMessage(uint32_t messageType, uint32_t messageId, const std::string& body) {
  // The slot is freed in every state; a reply whose request was forgotten (timed out, or sent before
  // the link came up again) frees nothing, so the count never goes below 0.
  FreeRequest(messageId);
  if (!IsRunning()) return;
  Guarded("HandleResponseMessage", [&] {
    const auto handler = m_ResponseHandlers.find(messageId);
    if (handler != m_ResponseHandlers.end()) {
      // Each registered handler gets one reply at most.
      const std::function<void(const std::string&)> call = std::move(handler->second);
      // Removed before the call, so the handler may register new ones or throw without leaving a
      // used entry behind.
      m_ResponseHandlers.erase(handler);
      call(body);
    } else {
      m_Scheduler.OnResponse(messageType, messageId, body);
    }
    // Runs after the reply was processed, so the command that got it acts before the waiting ones.
    // Processing may also have stopped the engine, hence the check.
    if (m_Scheduler.IsStarted()) m_Scheduler.ReleaseSlotWaiters();
  });
}

void CUpdateEngine::SendErrorResponse(uint32_t messageId, const char* code) {
  LogCritical(std::string("Sync error: ") + code);
  if (m_pCoreClient) m_pCoreClient->SendReply(kErrorReply, messageId, code, static_cast<uint32_t>(std::strlen(code)), 0);
}

void CUpdateEngine::SendCommitResponse(uint32_t messageId) {
  if (m_pCoreClient) m_pCoreClient->SendReply(kOkReply, messageId, nullptr, 0, 0);
}

// ---- what the commands and the progress manager ask of the engine

void CUpdateEngine::RebuildProject(const std::string& projectId, bool rebuild, const std::string& reason) {
  RebuildProjects(rebuild, projectId, reason);
}
// A recovery check of the project that is already queued is forced and scheduled at once; otherwise a
// forced one is queued.
void CUpdateEngine::CheckRecovery(int64_t rootId) {
  // The cast relies on the kind searched for: a command found under kinds::RecoveryCheckCommand
  // must be a CRecoveryCheckCommand. Reusing the queued one avoids a second check for the same
  // root.
  if (auto* command = static_cast<CRecoveryCheckCommand*>(m_Scheduler.FindCommand(rootId, kinds::RecoveryCheckCommand))) {
    command->Force();
    m_Scheduler.Schedule(*command);
    LogCritical("Sync set force recovery check: ID " + std::to_string(rootId));
    return;
  }
  m_Scheduler.AddCommand(new CRecoveryCheckCommand(rootId, CRecoveryCheckCommand::kForced));
  LogCritical("Sync schedule forced recovery check: ID " + std::to_string(rootId));
}

// Works like CheckRecovery, but asks for a reconcile: a queued check gets the request added, and
// otherwise a new check is queued in that mode.
void CUpdateEngine::RequestProjectReconcile(int64_t rootId) {
  if (auto* command = static_cast<CRecoveryCheckCommand*>(m_Scheduler.FindCommand(rootId, kinds::RecoveryCheckCommand))) {
    command->RequestReconcile();
    m_Scheduler.Schedule(*command);
    LogCritical("Sync set project reconcile req: ID " + std::to_string(rootId));
    return;
  }
  m_Scheduler.AddCommand(new CRecoveryCheckCommand(rootId, CRecoveryCheckCommand::kReconcile));
  LogCritical("Sync schedule project reconcile: ID " + std::to_string(rootId));
}

bool CUpdateEngine::IsScanning(const std::string& path) { return m_pScanner != nullptr && m_pScanner->IsQueuedUnder(path); }

// Both outputs are written only on success; for an unknown root or a failed generation they keep
// the caller's values.
bool CUpdateEngine::GenerateInitXml(int64_t rootId, std::string& document, uint32_t& leftOutRecoveryItems) {
  const CSmartPtr<CSyncItem> root = m_pStore ? m_pStore->GetItem(rootId) : CSmartPtr<CSyncItem>();
  if (!root) return false;
  CGenerateInitXml generator(*this);
  if (!generator.Generate(*root)) return false;
  document = generator.Text();
  leftOutRecoveryItems = generator.LeftOutRecoveryItems();
  return true;
}

bool CUpdateEngine::IsProjectSubscribed(const std::string& projectId) {
  return m_ProjectManager.IsProjectSubscribed(projectId);
}

// The recovery asks the download file cache (used only while the engine runs, when the cache is started).
bool CUpdateEngine::CheckCachedCopy(const CSyncItem& item, int64_t size, int64_t mtime, const std::string& lut) {
  return m_FileCache.IsStarted() && m_FileCache.CheckCachedCopy(item, size, mtime, lut);
}
bool CUpdateEngine::IsTransferInProgress(const CSyncItem& item, const std::string& lut) {
  return m_FileCache.IsTransferInProgress(item, lut);
}
void CUpdateEngine::DropCachedDownloads(int64_t itemId) {
  if (!m_FileCache.IsStarted() || !m_pStore) return;
  CSmartPtr<CSyncItem> item = m_pStore->GetItem(itemId);
  if (item) m_FileCache.DeleteCacheFiles(*item);
}
bool CUpdateEngine::IsProjectOutOfQuota(const std::string& projectId) {
  const SProjectListEntry* entry = CProjectManager::FindEntry(m_ProjectManager.Cache(), projectId);
  // A project that the cached list does not contain counts as within its quota.
  return entry != nullptr && entry->outOfQuota;
}

// Answers false for an unknown item and while the cache is not started, so false does not prove
// that the item exists.
bool CUpdateEngine::HasPendingDownload(int64_t itemId) {
  if (!m_FileCache.IsStarted() || !m_pStore) return false;
  CSmartPtr<CSyncItem> item = m_pStore->GetItem(itemId);
  return item && m_FileCache.IsDownloading(*item);
}

void CUpdateEngine::CFileCacheOwner::NotifyTransferDone(uint32_t transferId) {
  // The cache can still notify while it is being destroyed, after Halt has cleared the core
  // client.
  if (m_Engine.m_pCoreClient) m_Engine.m_pCoreClient->NotifyTransferDone(transferId);
}

// The old file at the target, if any, goes to the sync trash and the copy takes its place.
os::EStatusCode CUpdateEngine::CFileCacheOwner::UpdateFile(const std::string& target, int64_t mtime, int64_t size,
                                                            const std::string& cachePath, bool oldExpected) {
  return m_Engine.m_TrashFolder.ReplaceFile(target, mtime, size, cachePath, oldExpected);
}

void CUpdateEngine::NotifyConflict(const std::string& oldPath, const std::string& newName) {
  if (m_pItemStatusClient) m_pItemStatusClient->NotifyConflict(oldPath, newName);
}

void CUpdateEngine::GetPendingUploadTotals(int64_t& files, int64_t& bytes) {
  // Zeroed first, so that a caller gets 0 and 0 while the database is closed.
  files = 0;
  bytes = 0;
  if (m_pStore && m_Db.is_open()) m_pStore->GetPendingUploadTotals(files, bytes);
}

void CUpdateEngine::UpdateTransferProgress(const STransferProgress& progress) {
  if (m_pCoreClient) m_pCoreClient->UpdateTransferProgress(progress);
}

void CUpdateEngine::OnWatcherNotifyItemUnreadable(const std::string& path) {
  // The order matters: a path seen while stopped is not entered in the set and can still be
  // reported later. The set survives a restart, so the user hears of each path once for the life
  // of this object.
  if (!IsRunning() || !m_UnreadableReported.insert(path).second) return;
  LogCritical("Sync: not synchronised, other members cannot have this name: " + path);
  if (m_pItemStatusClient) m_pItemStatusClient->NotifyViolationError(CREATE_PERMISSIONS_DENIED, 0, path);
}

}  // namespace tarvo::sync
