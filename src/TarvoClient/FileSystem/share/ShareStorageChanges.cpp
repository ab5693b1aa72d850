// How the share storage learns what is on the disk: which shares exist and whether each is online,
// allowed and present (ReconcileShares), folder scans requested and merged into the trees, the folder
// watches' changes queued for the worker and applied to the trees, watches begun, repaired and ended,
// and the rescans that repair missed events.
#include <cstdio>
#include <ctime>
#include <vector>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/Shutdown.h"
#include "Core/VolumeManager.h"
#include "FileSystem/FileScanner.h"
#include "FileSystem/share/ShareStorage.h"

#include "FileSystem/share/ProjectFileEvents.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "config/PathTools.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

// ThrottleWatcherFix compares with >=, so repairs 299 s apart are too close together and repairs
// 300 s apart are not.
constexpr int64_t kWatcherFixSeconds = 300;
// Compared with >, so a folder with 50 changes is left to its events and one with 51 is rescanned.
constexpr int32_t kMaintenanceChangeCount = 50;

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Without settings each switch reads as off, so RequestScan still begins watches then.
bool SettingOn(const wchar_t* name) {
  CClientConfiguration* settings = g_Settings();
  return settings && settings->GetBool(name);
}

// Whether a folder on its kind of drive may be shared: network folders need feature 'n', CD-ROM
// folders 'r', folders on removable drives (USB and IEEE 1394 disks included) 'x'.
bool IsAllowedShareFolder(const std::wstring& path) { return IsDriveKindEnabled(path); }

// Collects the folders whose many changes since the last pass are better rescanned than trusted to
// the events; every folder's count starts again from 0.
class MaintenanceScanIterator : public NodeIterator {
 public:
  // Files are passed over. A folder covered by one already listed is not listed again, because the
  // scan of the listed folder takes it in. Only paths listed earlier are looked at, so the result
  // depends on the order of the walk.
  void Visit(Node* node) override {
    if (!node->IsFolder()) return;
    if (node->GetChangeCount() > kMaintenanceChangeCount) {
      const std::wstring path = node->GetPath();
      bool covered = false;
      for (const std::wstring& listed : m_paths) {
        if (platform::ContainmentOf(path, listed) != platform::Containment::Outside) covered = true;
      }
      if (!covered) {
        m_paths.push_back(path);
        LogClient("ShS").Info(L"maint-scan added: " + path);
      }
    }
    // The reset applies to listed and unlisted folders alike, so counts do not add up over passes:
    // 30 changes before one pass and 30 before the next never reach the limit.
    node->SetChangeCount(0);
  }
  std::vector<std::wstring> m_paths;
};

}  // namespace

// ---- Watch callbacks (no engine lock)

bool ShareStorage::IsPathAccepted(const std::wstring& path) {
  // Without a configuration no path is accepted, so additions and modifications are dropped rather
  // than queued.
  CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration();
  if (!configuration) return false;
  if (FolderBrowser::IsFolder(path)) return configuration->IsFolderAccepted(path, true);
  return configuration->IsFileAccepted(path, false, true);
}

void ShareStorage::On_FileAdded(const std::wstring& path) {
  // The project-file handler sees the event first. When it returns true the event ends here and
  // the share tree gets no change from it; the other callbacks follow the same order.
  if (IProjectFileEvents* sync = ProjectFileEvents())
    if (sync->OnItemCreated(path)) return;
  // The worker is what empties the queue, so nothing is queued while it is not running.
  if (IsThreadRunning() && IsPathAccepted(path)) m_requests.PushChange({ShareChange::AddOrUpdate, path, L""});
}

void ShareStorage::On_FileRemoved(const std::wstring& path) {
  if (IProjectFileEvents* sync = ProjectFileEvents())
    if (sync->OnItemDeleted(path)) return;
  // No acceptance test: the entry is gone, and it may have been in the tree.
  if (IsThreadRunning()) m_requests.PushChange({ShareChange::Remove, path, L""});
}

// A rename can cross the border of what the backup accepts. Both names accepted gives a rename,
// only the old one a removal, only the new one an addition, and neither gives nothing.
void ShareStorage::On_FileNameChanged(const std::wstring& oldPath, const std::wstring& newPath) {
  if (IProjectFileEvents* sync = ProjectFileEvents())
    if (sync->OnItemRenamed(oldPath, newPath)) return;
  if (!IsThreadRunning()) return;
  CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration();
  if (!configuration) return;
  bool oldAccepted;
  bool newAccepted;
  // After the rename only the new path can be asked whether it is a folder; the answer decides how
  // both names are tested.
  if (FolderBrowser::IsFolder(newPath)) {
    oldAccepted = configuration->IsFolderAccepted(oldPath, false);
    newAccepted = configuration->IsFolderAccepted(newPath, true);
  } else {
    oldAccepted = configuration->IsFileAccepted(oldPath, false, false);
    newAccepted = configuration->IsFileAccepted(newPath, false, true);
  }
  if (oldAccepted && newAccepted) {
    m_requests.PushChange({ShareChange::Rename, oldPath, newPath});
  } else if (oldAccepted) {
    m_log.Net(L"CFileWatcherItem::fs_rename converted to remove: " + oldPath);
    // This goes through the callback, not straight to the queue, so a project-file handler that
    // declined the rename is also offered the removal.
    On_FileRemoved(oldPath);
  } else if (newAccepted) {
    m_log.Net(L"CFileWatcherItem::fs_rename converted to add: " + newPath);
    On_FileAdded(newPath);
  }
}

void ShareStorage::On_FileModified(const std::wstring& path) {
  if (IProjectFileEvents* sync = ProjectFileEvents())
    if (sync->OnItemChanged(path)) return;
  if (!IsThreadRunning() || !IsPathAccepted(path)) return;
  // Two requests are made for one event: this one withdraws the file's stored state, and the
  // change pushed below has the worker update the entry in the tree.
  QueueNodeUpdate(path, false);
  m_log.Net(L"CFileWatcherItem::fs_modified " + path);
  m_requests.PushChange({ShareChange::AddOrUpdate, path, L""});
}

void ShareStorage::On_RescanNeeded(const std::wstring& folder) {
  // Queued because RequestScan needs the engine lock, which this thread does not take. The
  // folder's path goes along, since a Rescan with an empty path means all shares.
  if (IsThreadRunning()) m_requests.PushChange({ShareChange::Rescan, folder, L""});
}

void ShareStorage::On_WatchStarted(DWORD error, const std::wstring& folder) {
  if (error == 0) {
    m_log.Info(L"Watching: " + folder);
    return;
  }
  wchar_t code[16];
  // Hexadecimal without a prefix: error 50 is logged as 32. Eight digits and the terminator fit
  // well within the 16 characters.
  swprintf(code, 16, L"%lx", static_cast<unsigned long>(error));
  m_log.Info(L"Watcher not supported on:\"" + folder + L"\", failed with error: " + code);
}

void ShareStorage::On_WatchStopped(const std::wstring& folder) { m_log.Info(L"Stopped Watching: " + folder); }

// ---- Watches from the sync-engine host (no engine lock)

void ShareStorage::Watch(const std::wstring& path) {
  // The queue runs before the watch begins, so the first changes already have a consumer. The path
  // is not looked up among the shares here; a change that lies in no share is dropped later by
  // ProcessChangeQueue.
  m_changeQueue.Start();
  m_watcher.BeginWatch(path);
}

void ShareStorage::Unwatch(const std::wstring& path) { m_watcher.EndWatch(path); }

// ---- Worker thread

void ShareStorage::NoteDroppedWatch(Storage& storage, const std::wstring& path) {
  // A watch ended by an error leaves the registry by itself: the share is not watched any more, so
  // rescans must not skip it, and ReconcileShares begins the watch again.
  if (storage.m_watched && !m_watcher.IsWatching(path)) storage.m_watched = false;
}

// Works in two steps: the known shares are held against the configuration and the disk, then the
// configured folders against the share table. changed reports shares added or marked for deletion,
// onlineChanged a switch between online and offline; both are false after an early return.
void ShareStorage::ReconcileShares(bool& changed, bool& onlineChanged) {
  changed = false;
  onlineChanged = false;
  if (!IsThreadRunning()) return;
  IncludedFolderMap folders;
  if (CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration()) {
    // The names are fixed up before they are read, because the comparisons and lookups below need
    // the exact path.
    configuration->FixupFolderNames();
    configuration->GetIncludedFolders(folders);
  }
  bool illegal = false;
  for (const auto& [path, storage] : m_storages) {
    Node* root = storage->GetRootNode();
    // A share marked for deletion only waits for its purge.
    if (!root || storage->m_markedForDeletion) continue;
    const bool allowed = IsAllowedShareFolder(path);
    bool exists = FolderBrowser::FileExists(path);
    // A missing folder makes the volume be verified again.
    const bool online = storage->CheckOnline(exists);
    // CheckOnline may have verified the volume again, so the earlier answer can be out of date and
    // the folder is looked for once more.
    if (online)
      exists = FolderBrowser::FileExists(path);
    else
      m_log.Info(path + L" NOT ONLINE");
    if (!exists) m_log.Info(path + L" DOESNT EXIST?");
    if (!allowed) {
      m_log.Info(path + L" NOT ALLOWED");
      illegal = true;
    }
    // Paths are compared case-sensitively throughout, so a share kept as C:\data for a folder
    // named C:\Data counts as missing, and is marked below when it is online.
    if (exists && GetTrueCasePath(path) != path) {
      m_log.Info(path + L" EXCLUDED -- case sensitive mismatch with filesystem (NOT UNC?)");
      exists = false;
    }
    bool included = false;
    for (const auto& [name, folder] : folders) included = included || folder == path;
    if (included && allowed) {
      bool mark = false;
      // Only a folder missing from an online volume counts as deleted. An unplugged drive leaves
      // its share and tree in place.
      if (online && !exists) {
        m_log.Trace(path + L" EXCLUDED (itemOnline && !itemExists)");
        mark = true;
      }
      // A switch of the online state takes precedence over the mark: the continue below skips the
      // deletion for this call, even if the folder was not found.
      if (storage->IsReportedOnline() != storage->IsOnline()) {
        onlineChanged = true;
        if (storage->IsOnline()) {
          m_log.Info(L"+ONLINE SHARE: " + storage->GetShareName() + L", " + path);
          RequestScan(path, true);
        } else {
          m_log.Info(L"-OFFLINE SHARE: " + storage->GetShareName() + L", " + path);
          m_watcher.EndWatch(path);
        }
        MarkSyncDirty(L"OnlineCheck");
        m_log.Trace(path + L" INCLUDED -- ignore previous exclusion!");
        continue;
      }
      if (!mark) continue;
    } else {
      m_log.Trace(path + L" EXCLUDED (not in configuration)");
    }
    m_log.Info(L"MarkForDeletion: " + path);
    // The share is only marked, since erasing it from m_storages here would invalidate the
    // iterator of this loop.
    storage->m_markedForDeletion = true;
    root->SetObsolete(true);
    m_watcher.EndWatch(path);
    changed = true;
  }
  if (illegal)
    if (CTarvoScoreboard* board = Scoreboard()) board->NotifyIllegalBackup();

  for (const auto& [name, path] : folders) {
    const std::wstring shareName = MakeUniqueShareName(name);
    // A configured folder that is not there gets neither a share nor a watch repair now; a later
    // call tries again.
    if (!CVolumeManager::Instance().FileExists(path)) continue;
    Storage* storage = FindStorage(path);
    if (!storage) {
      AddStorage(shareName, path, true, L"");
      m_log.Info(L"Adding Share: " + path + L", name: " + shareName);
      changed = true;
      continue;
    }
    // A marked share still occupies its path in the table, so a folder included again gets its new
    // share only after the purge. A share whose watch was given up is not watched again here.
    if (storage->m_markedForDeletion || storage->m_watchGivenUp) continue;
    NoteDroppedWatch(*storage, path);
    // The order of the two tests matters: ThrottleWatcherFix stamps the share at every call, so
    // asking it about a working watch would make the share look like one that keeps failing.
    if (!m_watcher.IsWatching(path) && ThrottleWatcherFix(path)) {
      m_log.Info(L"Fixing failed watcher for: " + path);
      RequestScan(path, true);
    }
  }

  LogClient shares("Sh!");
  for (const auto& [path, storage] : m_storages) {
    if (!storage->HasContent())
      shares.Info(L"no active nodes for " + path);
    else if (!storage->GetRootNode())
      shares.Info(L"no root for " + path);
    else if (storage->GetRootNode()->IsObselete())
      shares.Info(L"root node obselete for " + path);
  }
  if (changed) {
    MarkSyncDirty(L"SS:R:2");
    Sleep(500);  // lets the new scans start
  }
}

bool ShareStorage::LoadScans() {
  bool loaded = false;
  CFileScanner* scanner = CFileScanner::GetInstance();
  std::wstring folder;
  std::unique_ptr<ScanResultMap> result;
  while (scanner && IsThreadRunning() && scanner->TakeCompletedScan(folder, result)) {
    // During shutdown finished scans are still taken from the scanner, but dropped instead of
    // loaded.
    if (g_ShuttingDown.load()) continue;
    // Marked shares are not found, so a scan that finishes after its share was marked for deletion
    // is discarded.
    Storage* storage = FindStorageForPath(folder);
    if (!storage) {
      m_log.Info(L"No Storage Found: " + folder);
      continue;
    }
    m_log.Trace(L"Loading scan for: " + folder);
    CTarvoScoreboard* board = Scoreboard();
    if (board) board->SetScore(L"text.init.current", L"<b>Startup:</b> " + folder + L" scan loading", false);
    UpdateStatusText();
    // The return value tells that a scan was taken in, not that a tree changed; a change shows in
    // the sync-dirty mark below.
    loaded = true;
    if (board) board->PostJournalItem(L"Storage", L"LoadScan: " + folder);
    const DWORD started = GetTickCount();
    uint64_t counter = 0;
    ScanData data{folder, result.get(), &counter, this};
    if (storage->LoadThreadedScanData(data)) MarkSyncDirty(L"SS:LS:2");
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
    // gives 32 ms.
    const DWORD elapsed = GetTickCount() - started;
    // Both tests are needed: no nodes would divide by zero, and no elapsed time gives no useful
    // figure. 250 ms for 1000 nodes logs 0.25000.
    if (counter > 0 && elapsed > 0) {
      wchar_t line[64];
      swprintf(line, 64, L"MsPerNode = %.5f", static_cast<double>(elapsed) / static_cast<double>(counter));
      m_log.Trace(line);
    }
    Node* root = storage->GetRootNode();
    // The root may still be flagged obsolete from before the scan; the second check below relies
    // on this reset.
    if (root) root->SetObsolete(false);
    Check(storage->HasContent(), "store->ActiveNodes()", __LINE__, "ShareStorageChanges");
    Check(!root || !root->IsObselete(), "!root->IsObselete()", __LINE__, "ShareStorageChanges");
    m_log.Trace(L"Scan of " + folder + L", loaded in: " + std::to_wstring(elapsed) + L" ms.");
    if (root) {
      root->DumpTree(L"load", true, 0);
      root->Validate(LogLevelEnabled(5));
    }
  }
  UpdateStatusText();
  if (CTarvoScoreboard* board = Scoreboard()) board->SetDebugMessage(L"");
  return loaded;
}

bool ShareStorage::ProcessChangeQueue() {
  TARVO_CHECK_THREAD(m_workerThread, "ShareStorage::ProcessChangeQueue");
  bool changed = false;
  ShareChange change;
  // PopChange comes last so that a stop or shutdown does not take a change out of the queue and
  // lose it.
  while (!g_ShuttingDown.load() && IsThreadRunning() && m_requests.PopChange(change)) {
    if (change.kind == ShareChange::Rescan && change.path.empty()) {
      m_log.Info(L"more than " + std::to_wstring(CShareStorageExternalRequests::kMaxChanges) +
                 L" changes queued: the shares are scanned again");
      // Forced, because the dropped events may belong to watched shares, which an unforced rescan
      // would skip. The engine lock is already held, hence the Locked form.
      RescanAllLocked(true);
      continue;
    }
    if (change.kind == ShareChange::Rescan) {
      // This does not count as a change here: the scan's result reaches the tree later, through
      // LoadScans.
      RequestScan(change.path, false);
      continue;
    }
    Storage* storage = FindStorageForPath(change.path);
    if (!storage) continue;
    bool result = false;
    if (change.kind == ShareChange::Rename)
      result = storage->RenameNode(change.path, change.newPath) != nullptr;
    else if (change.kind == ShareChange::Remove)
      result = storage->DeleteNode(change.path);
    else
      result = storage->UpdateNode(change.path) != nullptr;
    changed = changed || result;
    // The update can leave folders that need a scan of their own. The list is cleared afterwards
    // so that the next change in this share does not request them again.
    for (const auto& [pending, count] : storage->PendingFolders()) RequestScan(pending, false);
    storage->PendingFolders().clear();
  }
  if (CTarvoScoreboard* board = Scoreboard()) board->SetDebugMessage(L"");
  if (changed) MarkSyncDirty(L"SS:PQ:3");
  UpdateStatusText();
  return changed;
}

// The path may be a folder below the share's root. True means that a share was found for it, even
// when there is no scanner to run the scan.
bool ShareStorage::RequestScan(const std::wstring& path, bool withWatch) {
  Storage* storage = FindStorageForPath(path);
  if (!storage) return false;
  LogClient("Shs").Info(L"RequestScan " + path);
  // The watch flag follows the watch: a watch begun again after it was lost sets it once more.
  if (withWatch && !SettingOn(L"$disable_file_watcher")) storage->m_watched = m_watcher.BeginWatch(path);
  if (CFileScanner* scanner = CFileScanner::GetInstance()) scanner->StartScan(path, storage->GetRootPath());
  return true;
}

void ShareStorage::RescanAll(bool force) {
  CSLockGuard guard(this);
  RescanAllLocked(force);
}

void ShareStorage::RescanAllLocked(bool force) {
  IncludedFolderMap folders;
  if (CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration()) configuration->GetIncludedFolders(folders);
  for (const auto& [name, path] : folders) {
    Storage* storage = FindStorageForPath(path);
    // An offline share is skipped; ReconcileShares requests its scan when it comes back online.
    if (!storage || !storage->IsOnline()) continue;
    NoteDroppedWatch(*storage, path);
    // Unless forced, watched shares are skipped because their events keep the tree current. The
    // flag must have been corrected just before, or a share with a lost watch would be skipped
    // too.
    if (force || !storage->m_watched) RequestScan(path, false);
  }
  UpdateStatusText();
}

void ShareStorage::MaintenanceScan() {
  MaintenanceScanIterator iterator;
  ApplyNodeIterator(iterator);
  for (const std::wstring& path : iterator.m_paths) RequestScan(path, false);
  m_maintenanceTimer.SetTimeout(300);
  m_maintenanceTimer.Start();
}

// True lets the caller begin the watch again. Losses noticed at 1000 s and 1400 s are both
// repaired; at 1000 s and 1200 s the second one ends the watching of the share.
bool ShareStorage::ThrottleWatcherFix(const std::wstring& path) {
  Storage* storage = FindStorageForPath(path);
  if (!storage) {
    Check(false, "FALSE", __LINE__, "ShareStorageChanges");
    return true;
  }
  const int64_t previous = storage->m_timeStamp;
  const int64_t now = NowSeconds();
  // Stamped at every call, so the gap is measured from the latest loss and not from the first.
  storage->m_timeStamp = now;
  if (previous == 0 || now - previous >= kWatcherFixSeconds) return true;
  // The second loss within 300 s: the share is rescanned from now on instead of watched.
  storage->m_watched = false;
  // Without this flag ReconcileShares would find the watch missing at its next call and try to
  // repair it again.
  storage->m_watchGivenUp = true;
  // Picks up what the lost watch missed. Later unforced rescans include the share because
  // m_watched is now false.
  RequestScan(path, false);
  // Share-index debugging makes the give-up audible: two beeps half a second apart.
  CClientConfiguration* settings = g_Settings();
  if (settings && settings->GetShareInfoDebug()) {
    MessageBeep(MB_BEEP);
    Sleep(500);
    MessageBeep(MB_BEEP);
  }
  return false;
}
