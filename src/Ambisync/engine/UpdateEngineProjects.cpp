// The engine's projects: the sync database of the master project folder, the folder itself and its
// watch. This is the short form of the start: it opens (or creates) the database, refuses a folder that
// vanished beside its database or that belongs to someone else, creates a missing folder and asks the
// host to watch it. A database that lost its folder, or was reset, is not yet moved aside, nor is an old
// folder; a recovery is only marked.
#include <exception>

#include "MpfOwner.h"
#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "db/CoreClient.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {

// The owner marks that let the engine take a folder besides its own.
constexpr const char* kNoOwnerMark = "<no-ID>";
constexpr const char* kNotEmpty = "<not-empty>";
constexpr int32_t kSeriousErrorLimit = 3;

std::string StatusText(os::EStatusCode status) {
  return status >= os::SUCCESS && status <= os::RESOURCE_UNAVAILABLE ? os::StatusName(status) : "<UNKNOWN>";
}

ParameterMap StatusCodeParameters(os::EStatusCode status) {
  return ParameterMap{{"status-code", std::to_string(static_cast<int32_t>(status))}};
}

}  // namespace

std::string CUpdateEngine::GetDatabasePath() const {
  return m_pConfig->ConfigFolder() + "\\sync_" + m_pConfig->ClientId() + ".db";
}

void CUpdateEngine::CloseDatabase() {
  try {
    m_Db.close();
  } catch (...) {
    // A failed close leaves nothing to undo: the next open starts afresh.
  }
}

bool CUpdateEngine::InitializeProjects() {
  CancelTimer(&m_RestartTimer);
  ++m_InitRetries;
  if (m_Errors >= kRebuildErrors || m_SeriousErrors >= kSeriousErrorLimit) {
    // The database is rebuilt: moved aside, so that the open below creates a new one.
    CloseDatabase();
    const std::string path = GetDatabasePath();
    std::string backup = path + ".core";
    for (int n = 0; n < 10 && os::FileExists(backup); ++n) backup = path + "." + std::to_string(n) + ".core";
    LogCritical("Delete sync db, retry count " + std::to_string(m_InitRetries));
    os::DeleteFile(backup);
    os::MoveFile(path, backup);
    if (m_RecoveryReason.empty()) {
      m_RecoveryReason = "Rebuild db after retries " + std::to_string(m_InitRetries) + " (errors=" +
                         std::to_string(m_Errors) + ",serious=" + std::to_string(m_SeriousErrors) + ")";
    }
    m_Errors = 0;
    m_SeriousErrors = 0;
  }
  LogCritical("Initializing projects (retry=" + std::to_string(m_InitRetries) + ", errors=" +
              std::to_string(m_Errors) + ", serious=" + std::to_string(m_SeriousErrors) + ")...");
  bool ready = false;
  Guarded("Initialize Projects", [&] { ready = OpenSyncStore() && CreateMasterProjectFolder() && StartWatcher(); });
  if (ready) {
    LogInfo("Master Project folder " + m_pConfig->Folders().projectFolder + " initialized");
    return true;
  }
  if (!IsTimerActive(&m_RestartTimer)) SetOneShotTimer(&m_RestartTimer, kRetryDelay);
  return false;
}

bool CUpdateEngine::OpenSyncStore() {
  const std::string path = GetDatabasePath();
  const std::string& folder = m_pConfig->Folders().projectFolder;
  LogError("Open sync store: db=" + path + " mpf=" + folder);
  CloseDatabase();
  const bool haveDatabase = os::FileExists(path);
  const bool haveFolder = os::IsFolder(folder);
  if (haveDatabase && !haveFolder) {
    m_Db.Open(path, false, false);
    m_pStore->SetMasterProjectFolderInvalid();
    ReportSyncError(SYNC_ERROR_MPF_MISSING);
    SetOneShotTimer(&m_RestartTimer, kFolderRetryDelay);
    return false;
  }
  if (haveDatabase) {
    std::string owner;
    if (DetectMpfOwner(m_pConfig->ClientId(), folder, GetFileName(m_pConfig->Folders().cacheFolder), owner) && owner != m_pConfig->ClientId() &&
        owner != kNoOwnerMark) {
      if (owner == kNotEmpty) {
        LogError("New MPF is not empty folder");
        ReportSyncError(SYNC_ERROR_NEW_MPF_NOT_EMPTY);
      } else {
        LogError("Invalid MPF, owned by RCID " + owner);
        ReportSyncError(SYNC_ERROR_MPF_NOT_OWNED);
      }
      SetOneShotTimer(&m_RestartTimer, kFolderRetryDelay);
      return false;
    }
  }
  const bool newDatabase = !haveDatabase && haveFolder;
  m_Db.Open(path, newDatabase, false);
  m_pStore->ResetCaches();
  if (newDatabase || m_pStore->IsEmpty()) {
    LogCritical("Reset sync db");
    m_pStore->SetReset(true);
  }
  return true;
}

bool CUpdateEngine::CreateMasterProjectFolder() {
  const std::string& folder = m_pConfig->Folders().projectFolder;
  if (os::IsFolder(folder)) return true;
  const os::EStatusCode status = os::CreateFolder(folder);
  if (status == os::SUCCESS) return true;
  LogError("Cannot create master project folder: error " + StatusText(status));
  ReportSyncError(SYNC_ERROR_CANNOT_CREATE_MPF, StatusCodeParameters(status));
  return false;
}

bool CUpdateEngine::StartWatcher() {
  if (m_pWatcher != nullptr) return true;
  const std::string& folder = m_pConfig->Folders().projectFolder;
  m_pWatcher = m_pCoreClient->Watch(folder, &m_Thread, this);
  LogInfo("Sync watcher started: " + folder);
  if (m_pWatcher == nullptr) {
    LogError("Cannot start watcher for master project folder " + folder);
    ReportSyncError(SYNC_ERROR_CANNOT_CREATE_WATCHER);
  }
  return m_pWatcher != nullptr;
}

void CUpdateEngine::StopWatcher() {
  if (m_pWatcher == nullptr) return;
  m_pCoreClient->EndWatch(m_pWatcher);
  m_pWatcher = nullptr;
  LogInfo("Sync watcher stopped: " + m_pConfig->Folders().projectFolder);
}

void CUpdateEngine::HaltProjects() {
  LogInfo("Halting projects...");
  Guarded("Halt Projects", [this] { StopWatcher(); });
  Guarded("Halt Projects", [this] { m_Db.close(); });
}

}  // namespace tarvo::sync
