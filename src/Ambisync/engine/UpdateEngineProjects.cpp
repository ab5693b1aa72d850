// The engine's projects: the sync database of the master project folder, the folder itself and its
// watch. A start opens (or creates) the database and decides whether it still describes the folder: a
// folder that vanished beside its database, or that belongs to another client, stops the start for an
// hour; a database that is new or was reset takes the folder afresh, moving an old folder with user
// files aside to "<name> 1" (or the next free number); a missing database beside a folder whose project
// list names an existing project folder is recovered from the server instead. A database that must be
// rebuilt is moved aside to "<db>.core" (or "<db>.<n>.core").
#include <exception>
#include <list>

#include "MpfOwner.h"
#include "base/PathParts.h"
#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "db/CoreClient.h"
#include "db/ConsistencyError.h"
#include "db/Sqlite3x.h"
#include "engine/ProjectListFile.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {

// The owner marks that let the engine take a folder besides its own.
constexpr const char* kNoOwnerMark = "<no-ID>";
constexpr const char* kNotEmpty = "<not-empty>";
constexpr int32_t kSeriousErrorLimit = 3;
// The numbered names an old master project folder may be moved to.
constexpr int kFolderBackups = 999;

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

void CUpdateEngine::DeleteSyncDatabase() {
  CloseDatabase();
  const std::string path = GetDatabasePath();
  std::string backup = path + ".core";
  for (int n = 0; n < 10 && os::FileExists(backup); ++n) backup = path + "." + std::to_string(n) + ".core";
  LogCritical("Delete sync db, retry count " + std::to_string(m_InitRetries));
  os::DeleteFile(backup);
  // Renamed, not moved as a project file is: the database keeps its own rights (its owner's only)
  // instead of taking those of the folder.
  os::RenameFile(path, backup);
  if (m_RecoveryReason.empty()) {
    m_RecoveryReason = "Rebuild db after retries " + std::to_string(m_InitRetries) + " (errors=" +
                       std::to_string(m_Errors) + ",serious=" + std::to_string(m_SeriousErrors) + ")";
  }
}

bool CUpdateEngine::InitializeProjects() {
  CancelTimer(&m_RestartTimer);
  ++m_InitRetries;
  if (m_Errors >= kRebuildErrors || m_SeriousErrors >= kSeriousErrorLimit) {
    DeleteSyncDatabase();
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

bool CUpdateEngine::IsFolderEmpty(const std::string& folder) {
  std::list<std::string> names;
  // A folder that cannot be listed is not empty: nothing in it is taken for granted.
  return ListFolderMatching(folder, "^[^.].*", names) == os::SUCCESS && names.empty();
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
    if (DetectMpfOwner(m_pConfig->ClientId(), folder, GetFileName(m_pConfig->Folders().cacheFolder), owner) &&
        owner != m_pConfig->ClientId() && owner != kNoOwnerMark) {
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
  bool newDatabase = !haveDatabase && haveFolder;
  bool fromList = false;
  CProjectListFile listFile(*m_pConfig);
  if (newDatabase && listFile.HasExistingProjectFolder()) {
    fromList = true;
    newDatabase = false;
  }
  OpenDatabase(newDatabase, fromList);
  bool reset = newDatabase || m_pStore->IsEmpty();
  if (!reset && fromList) {
    m_pStore->SetRecoveryPending(true);
    return true;
  }
  if (!reset && m_pStore->IsRecoveryPending()) {
    if (listFile.HasExistingProjectFolder()) {
      m_pStore->SetRecoveryPending(true);
      return true;
    }
    reset = true;
  }
  if (!reset) return true;
  LogCritical("Reset sync db");
  m_pStore->SetReset(true);
  if (!haveFolder) return true;
  return PrepareMasterProjectFolder();
}

void CUpdateEngine::OpenDatabase(bool reset, bool recovery) {
  const std::string path = GetDatabasePath();
  const std::string& folder = m_pConfig->Folders().projectFolder;
  try {
    m_Db.Open(path, reset, recovery);
  } catch (const sqlite3x::database_error&) {
    // A file that cannot even be opened, start after start, is put aside for a new one.
    if (m_InitRetries > 5 && !m_Db.is_open()) DeleteSyncDatabase();
    throw;
  }
  sqlite3x::sqlite3_command update(m_Db, "update sync_projects set path=?");
  update.bind(1, folder);
  update.executenonquery();
  m_pStore->ResetCaches();
  if (m_pStore->IsMasterProjectFolderInvalid() && m_pStore->HasProjects() && IsFolderEmpty(folder)) {
    LogCritical("Detected creation of new MPF");
    DeleteSyncDatabase();
    OpenDatabase(true, false);
  }
}

bool CUpdateEngine::PrepareMasterProjectFolder() {
  m_InitRetries = 0;
  m_Errors = 0;
  const std::string& folder = m_pConfig->Folders().projectFolder;
  // An empty folder is taken as it is only when it is the user's own: one another user made (or a link)
  // in its place would have the user's files written where that user decides. It is moved aside as a
  // folder with files is, and a new one is made.
  if (IsFolderEmpty(folder)) {
    if (os::IsOwnFolder(folder)) {
      LogInfo("Master project folder is empty");
      return true;
    }
    LogCritical("Master project folder " + folder + " is not the user's own folder: it is not used as it is");
  }
  std::string parent, name;
  SplitPath(folder, parent, name);
  os::EStatusCode status = os::FILE_EXISTS_ERROR;
  for (int n = 1; n <= kFolderBackups && status == os::FILE_EXISTS_ERROR; ++n) {
    const std::string candidate = parent + "\\" + name + " " + std::to_string(n);
    if (os::FileExists(candidate)) continue;
    // Never over anything: a candidate that appeared meanwhile makes the next one tried.
    status = os::RenameFile(folder, candidate);
    LogCritical("Move old master project folder " + folder + " to " + candidate + ": " + StatusText(status));
    // The user's files are not gone: the user is told where they are now.
    if (status == os::SUCCESS) NotifyConflict(folder, candidate);
  }
  if (status == os::FILE_EXISTS_ERROR) {
    // Every backup name is taken: the old folder and the user's files in it stay where they are, and
    // the start fails rather than deleting them.
    LogCritical("Cannot move old master project folder " + folder + ": \"" + name + " 1\" to \"" + name + " " +
                std::to_string(kFolderBackups) + "\" all exist");
  }
  if (status == os::SUCCESS || status == os::FILE_NOT_FOUND) return true;
  ReportSyncError(SYNC_ERROR_MPF_BACKUP_FAILED, StatusCodeParameters(status));
  return false;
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

void CUpdateEngine::LoggedStep(const char* name, const std::function<void()>& body) {
  try {
    body();
  } catch (const sqlite3x::database_error& error) {
    LogCritical(std::string(name) + ": database_error: " + std::to_string(error.extended_code()) + ": " + error.what());
  } catch (const CConsistencyError& error) {
    LogCritical(std::string(name) + ": CConsistencyError: ID " + std::to_string(error.ItemId()) + " path " +
                error.Text() + ": " + error.what());
  } catch (const CSyncDbRecoveryError& error) {
    LogCritical(std::string(name) + ": CSyncDbRecoveryError: " + error.message);
  } catch (const std::exception& error) {
    LogCritical(std::string(name) + ": exception: " + error.what());
  } catch (...) {
    LogCritical(std::string(name) + ": Unknown exception");
  }
}

void CUpdateEngine::HaltProjects() {
  LogInfo("Halting projects...");
  LoggedStep("Halt Projects", [this] { StopWatcher(); });
  LoggedStep("Halt Projects", [this] { m_Db.close(); });
}

}  // namespace tarvo::sync
