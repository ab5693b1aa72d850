// How the share storage learns what is on the disk: folder scans merged into the trees, the folder
// watches' changes queued for the worker, watches begun and ended. Reconciling the share table with
// the backup configuration and the maintenance rescans are still in their least form.
#include <chrono>

#include "Core/Shutdown.h"
#include "FileSystem/FileScanner.h"
#include "app/ShareStorage.h"
#include "config/ClientConfiguration.h"
#include "scoreboard/TarvoScoreboard.h"

// ---- Watch callbacks (no engine lock)

void ShareStorage::On_FileAdded(const std::wstring& path) {
  if (IsThreadRunning() && IsPathAccepted(path)) m_requests.PushChange({ShareChange::AddOrUpdate, path, L""});
}

void ShareStorage::On_FileRemoved(const std::wstring& path) {
  // Unlike additions and modifications, removals and renames are queued without asking
  // IsPathAccepted.
  if (IsThreadRunning()) m_requests.PushChange({ShareChange::Remove, path, L""});
}

void ShareStorage::On_FileNameChanged(const std::wstring& oldPath, const std::wstring& newPath) {
  // Both names travel in one entry; ProcessChangeQueue finds the storage by the old one.
  if (IsThreadRunning()) m_requests.PushChange({ShareChange::Rename, oldPath, newPath});
}

void ShareStorage::On_FileModified(const std::wstring& path) {
  if (!IsThreadRunning() || !IsPathAccepted(path)) return;
  QueueNodeUpdate(path, false);
  m_requests.PushChange({ShareChange::AddOrUpdate, path, L""});
}

void ShareStorage::On_WatchStarted(DWORD error, const std::wstring& folder) {
  if (error == 0) {
    m_log.Info(L"Watching: " + folder);
    return;
  }
  wchar_t code[16];
  // The code is logged in hexadecimal, so error 50 reads as 32. A DWORD has at most eight hex
  // digits, which the buffer holds with room to spare.
  swprintf(code, 16, L"%lx", static_cast<unsigned long>(error));
  m_log.Info(L"Watcher not supported on:\"" + folder + L"\", failed with error: " + code);
}

void ShareStorage::On_WatchStopped(const std::wstring& folder) { m_log.Info(L"Stopped Watching: " + folder); }

bool ShareStorage::IsPathAccepted(const std::wstring&) { return true; }

// ---- Watches from the sync-engine host (no engine lock)

void ShareStorage::Watch(const std::wstring& path) {
  m_changeQueue.Start();
  m_watcher.BeginWatch(path);
}

void ShareStorage::Unwatch(const std::wstring& path) { m_watcher.EndWatch(path); }

// ---- Worker thread

void ShareStorage::ReconcileShares(bool& changed, bool& onlineChanged) {
  changed = false;
  onlineChanged = false;
}

// Takes finished scans until none is left or the worker is told to stop. True means that at least
// one scan reached a storage, even if it changed nothing there; whether something changed shows
// only in the dirty mark.
bool ShareStorage::LoadScans() {
  bool loaded = false;
  CFileScanner* scanner = CFileScanner::GetInstance();
  std::wstring folder;
  std::unique_ptr<ScanResultMap> result;
  while (scanner && IsThreadRunning() && scanner->TakeCompletedScan(folder, result)) {
    // Going on instead of leaving the loop empties the scanner's finished results during shutdown
    // without merging them.
    if (g_ShuttingDown.load()) continue;
    Storage* storage = FindStorageForPath(folder);
    if (!storage) {
      m_log.Info(L"No Storage Found: " + folder);
      continue;
    }
    if (LogLevelEnabled(5)) m_log.Trace(L"Loading scan for: " + folder);
    if (CTarvoScoreboard* board = Scoreboard()) {
      board->SetScore(L"text.init.current", L"<b>Startup:</b> " + folder + L" scan loading", false);
      board->PostJournalItem(L"Storage", L"LoadScan: " + folder);
    }
    loaded = true;
    uint64_t counter = 0;
    // The scan data only borrows the result and the counter. The counter ends with this pass and
    // the result is replaced by the next scan taken, so the storage must be done with both when
    // the call returns.
    ScanData data{folder, result.get(), &counter, this};
    if (storage->LoadThreadedScanData(data)) MarkSyncDirty(L"SS:LS:2");
    // A folder that was just scanned exists again as a share; left obsolete, its root would make
    // GenerateXML write a delete entry for it.
    if (Node* root = storage->GetRootNode()) root->SetObsolete(false);
  }
  UpdateStatusText();
  if (CTarvoScoreboard* board = Scoreboard()) board->SetDebugMessage(L"");
  return loaded;
}

bool ShareStorage::ProcessChangeQueue() {
  bool changed = false;
  ShareChange change;
  // Shutdown or a stopping worker ends the loop before the next entry is popped, so entries not
  // yet handled stay in the queue.
  while (!g_ShuttingDown.load() && IsThreadRunning() && m_requests.PopChange(change)) {
    Storage* storage = FindStorageForPath(change.path);
    // A change outside every storage is dropped.
    if (!storage) continue;
    bool result = false;
    if (change.kind == ShareChange::Rename)
      result = storage->RenameNode(change.path, change.newPath) != nullptr;
    else if (change.kind == ShareChange::Remove)
      result = storage->DeleteNode(change.path);
    else
      result = storage->UpdateNode(change.path) != nullptr;
    changed = changed || result;
    // Folders the tree update left pending are scanned in full, without a new watch. The list is
    // cleared after the loop, and RequestScan must not alter it while it is being walked.
    for (const auto& [pending, count] : storage->PendingFolders()) RequestScan(pending, false);
    storage->PendingFolders().clear();
  }
  if (CTarvoScoreboard* board = Scoreboard()) board->SetDebugMessage(L"");
  // The whole batch gives a single dirty mark, however many changes took effect.
  if (changed) MarkSyncDirty(L"SS:PQ:3");
  UpdateStatusText();
  return changed;
}

// True says only that a storage covers the path: it is also the answer when the watch failed or
// there is no scanner.
bool ShareStorage::RequestScan(const std::wstring& path, bool withWatch) {
  Storage* storage = FindStorageForPath(path);
  if (!storage) return false;
  LogClient("Shs").Info(L"RequestScan " + path);
  CClientConfiguration* settings = g_Settings();
  bool watcherDisabled = settings && settings->GetBool(L"$disable_file_watcher");
  // The watch begins before the scan, so that a change made while the scan runs is not missed.
  // When it fails, the storage is marked unwatched, which makes RescanAllLocked pick it up even
  // without force.
  if (withWatch && !watcherDisabled && !m_watcher.BeginWatch(path)) storage->m_watched = false;
  if (CFileScanner* scanner = CFileScanner::GetInstance()) scanner->StartScan(path);
  return true;
}

void ShareStorage::RescanAll(bool force) {
  CSLockGuard guard(this);
  RescanAllLocked(force);
}

// Runs under the engine lock, which RescanAll takes for it.
void ShareStorage::RescanAllLocked(bool force) {
  IncludedFolderMap folders;
  if (CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration()) configuration->GetIncludedFolders(folders);
  for (const auto& [name, path] : folders) {
    Storage* storage = FindStorageForPath(path);
    // An online storage with a working watch is scanned only when forced; an unwatched one is
    // scanned either way, and an offline one not at all.
    if (storage && storage->IsOnline() && (force || !storage->m_watched)) RequestScan(path, false);
  }
  UpdateStatusText();
}

void ShareStorage::MaintenanceScan() {
  m_maintenanceTimer.SetTimeout(300);
  m_maintenanceTimer.Start();
}

bool ShareStorage::ThrottleWatcherFix(const std::wstring&) { return true; }
