// The update engine against the disk: the watcher's events and the directory scanner's results are
// routed here and compared with the store. A scanned folder's entries are paired with the folder's
// items (folders by their file id, whatever their new name; everything else by name without case);
// each pair, each item left without an entry and each new entry becomes a store update in one
// transaction, and the scheduler re-evaluates the items concerned. Entries directly in the master
// project folder are projects. Engine thread only.
#include <algorithm>

#include "base/PathParts.h"
#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "base/Utf8NoCase.h"
#include "db/CoreClient.h"
#include "db/Sqlite3x.h"
#include "db/SyncItemStatus.h"
#include "db/SyncProjects.h"
#include "engine/ScanEntryIndex.h"
#include "win_file.h"
#include "engine/UpdateEngine.h"
#include "win_file.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"
#include "windows/ValidFileName.h"

namespace tarvo::sync {

namespace {

bool IsActiveFolder(const CSyncItem& item) {
  return item.IsFolder() && (item.GetStatus() == AGENT_DIRTY || item.GetStatus() == IN_SYNC);
}

}  // namespace

// ---- filters

bool CUpdateEngine::IsFileNameAccepted(const std::string& name) const {
  const CSmartPtr<CFilterConfiguration>& filters = m_pConfig->FilterConfiguration();
  return !filters || filters->IsAccepted(name);
}

bool CUpdateEngine::IsFolderAccepted(const std::string& path) const {
  const CSmartPtr<CFolderConfiguration>& folders = m_pConfig->FolderConfiguration();
  return !folders || folders->IsNotExcluded(CPathParts(path));
}

// ---- watcher events

void CUpdateEngine::OnWatcherNotifyItemCreated(const std::string& path, int64_t watcherId, const SFileEntry& entry) {
  if (!IsRunning()) return;
  m_WatcherDetector.CountEvent();
  Guarded("OnWatcherNotifyItemCreated", [&] {
    // While projects are rebuilt from the server, their local changes wait for the scan that follows.
    if (m_ProjectRecoveryCount == 0) ProcessItemEvent(path, watcherId, entry);
  });
}

void CUpdateEngine::OnWatcherNotifyItemChanged(const std::string& path, int64_t watcherId, const SFileEntry& entry) {
  if (!IsRunning()) return;
  m_WatcherDetector.CountEvent();
  Guarded("OnWatcherNotifyItemChanged", [&] {
    if (m_pConfig->IsInTrashFolder(path)) {
      m_TrashFolder.NotifyItemChanged(path, entry);
    } else if (m_ProjectRecoveryCount == 0) {
      ProcessItemEvent(path, watcherId, entry);
    }
  });
}

void CUpdateEngine::OnWatcherNotifyItemDeleted(const std::string& path, int64_t watcherId, const SFileEntry& entry) {
  if (!IsRunning()) return;
  m_WatcherDetector.CountEvent();
  Guarded("OnWatcherNotifyItemDeleted", [&] {
    if (m_pConfig->IsInTrashFolder(path)) {
      m_TrashFolder.NotifyItemDeleted(path);
    } else {
      HandleItemDeleted(path, watcherId, entry);
    }
  });
}

void CUpdateEngine::OnWatcherNotifyItemRenamed(const std::string& path, int64_t watcherId, const std::string& newName) {
  if (!IsRunning()) return;
  m_WatcherDetector.CountEvent();
  Guarded("OnWatcherNotifyItemRenamed", [&] { HandleItemRenamed(path, watcherId, newName); });
}

void CUpdateEngine::OnWatcherNotifyPathChanged(const std::string& path, bool recursive) {
  if (!IsRunning()) return;
  m_WatcherDetector.CountEvent();
  Guarded("OnWatcherNotifyPathChanged", [&] {
    if (m_ProjectRecoveryCount == 0) RequestScan(path, recursive);
  });
}

// ---- one created or changed path

void CUpdateEngine::ProcessItemEvent(const std::string& path, int64_t watcherId, const SFileEntry& entry) {
  const SPathSplit split(path);
  const std::string& masterFolder = m_pConfig->Folders().projectFolder;
  // The engine's own folders (cache and trash) and what lies in them are never items.
  if (m_pConfig->IsInTrashFolder(path) || !IsFolderAccepted(path) || IsLinkLeftAlone(path, entry)) return;
  CSyncItemList list;
  if (split.folder == masterFolder) {
    const bool isFile = !entry.IsFolder();
    LogError("****** IN MPF: name=" + split.name + " file=" + (isFile ? "1" : "0"));
    if (!isFile && m_pConfig->FolderOption()) {
      sqlite3x::sqlite3_transaction transaction(m_Db);
      list = m_pStore->ProcessProjectFolderEntry(split, watcherId, entry);
      transaction.commit();
    } else if (isFile && CWatcherDetector::IsMarkerPath(path)) {
      m_WatcherDetector.Finish(true);
      return;
    } else {
      if (m_pItemStatusClient) {
        m_pItemStatusClient->NotifyFileNotSynced(isFile ? FILE_IN_MASTER_PROJECT_FOLDER : PROJECT_NOT_AUTO_SYNCED, path);
      }
      return;
    }
  } else {
    const bool accepted = entry.IsFolder() || IsFileNameAccepted(split.name);
    sqlite3x::sqlite3_transaction transaction(m_Db);
    list = m_pStore->ProcessLocalEntry(split, watcherId, entry, accepted);
    transaction.commit();
  }
  if (UpdateCommands(list)) RequestScan(path, true);
}

bool CUpdateEngine::UpdateCommands(const CSyncItemList& items) {
  bool activeFolder = false;
  for (CSyncItem* item = items.Head().Get(); item != nullptr; item = item->Next().Get()) {
    m_Scheduler.UpdateItemCommands(*item);
    activeFolder = activeFolder || IsActiveFolder(*item);
  }
  return activeFolder;
}

// The watcher detection's marker reached the engine: the watch of the folder works.
void CUpdateEngine::OnWatcherDetected(bool success) {
  const std::string& folder = m_pConfig->Folders().projectFolder;
  try {
    if (success) {
      m_pStore->SetMasterProjectFolder(folder);
      return;
    }
    std::string proven;
    try {
      proven = m_pStore->GetMasterProjectFolder();
    } catch (const sqlite3x::database_error&) {
      // Never stored: no folder's watch was proven yet.
    }
    const ESyncError code = proven == folder ? SYNC_ERROR_MPF_INVALID_WATCHER : SYNC_ERROR_MPF_INVALID_PATH;
    m_pStore->SetMasterProjectFolderInvalid();
    StopEngine();
    // The stop cancels every engine timer: the start again is armed after it.
    SetOneShotTimer(&m_RestartTimer, kFolderRetryDelay);
    m_SyncError = code;
    m_pCoreClient->NotifySyncEngineStatus(m_SyncError, ParameterMap());
    SendSyncState(false);
  } catch (const sqlite3x::database_error& error) {
    LogCritical(std::string("Sync ignore db error during watcher detection: ") + error.what());
  }
}

// ---- scan results

void CUpdateEngine::HandleScanResult(const CSmartPtr<CDirectoryScannerResult>& result) {
  const std::string& path = result->path;
  CSmartPtr<CSyncItem> folder = m_pStore->GetItemByPathAndType(ITEM_FOLDER, path);
  if (!folder) {
    if (path == m_pConfig->Folders().projectFolder) {
      ProcessMpfScan(result);
      return;
    }
    LogCritical("Scan IGNORED, folder not in sync db: " + path);
    if (result->status == os::SUCCESS) RequeueUnknownFolder(path);
    return;
  }
  m_UnknownFolders.erase(path);
  if (IsFolderAccepted(path)) ProcessFolderScan(result, folder);
}

void CUpdateEngine::RequeueUnknownFolder(const std::string& path) {
  SUnknownFolder& folder = m_UnknownFolders[path];
  if (folder.due != 0) return;  // a scan of it waits already
  if (folder.rescans >= kUnknownFolderRescans) {
    LogError("Scan IGNORED, folder not in sync db: " + path + ": not scanned again after " +
             std::to_string(folder.rescans) + " scans");
    return;
  }
  const double delay = kUnknownFolderFirstDelay * static_cast<double>(int64_t{1} << folder.rescans);
  ++folder.rescans;
  folder.due = SyncNow() + delay;
  double first = folder.due;
  for (const auto& [name, other] : m_UnknownFolders) {
    if (other.due != 0) first = std::min(first, other.due);
  }
  SetOneShotTimer(&m_UnknownFolderTimer, std::max(0.0, first - SyncNow()));
}

void CUpdateEngine::OnUnknownFolderTimer(CTarget&) {
  if (!IsRunning()) return;
  const double now = SyncNow();
  double next = 0;
  std::vector<std::string> due;
  for (auto& [path, folder] : m_UnknownFolders) {
    if (folder.due == 0) continue;
    if (folder.due <= now) {
      folder.due = 0;
      due.push_back(path);
    } else if (next == 0 || folder.due < next) {
      next = folder.due;
    }
  }
  if (next != 0) SetOneShotTimer(&m_UnknownFolderTimer, next - now);
  for (const std::string& path : due) RequestScan(path, false);
}

template <class NewEntry>
void CUpdateEngine::ApplyMatches(const std::vector<SScanMatch>& matches, NewEntry addEntry) {
  if (matches.empty()) return;
  sqlite3x::sqlite3_transaction transaction(m_Db);
  for (const SScanMatch& match : matches) {
    if (match.item && match.entry && match.entry->link) {
      // The item's name now holds a link: the item is left as it was, nothing behind the link is read.
      std::string path;
      m_pStore->GetItemPath(*match.item, path);
      IsLinkLeftAlone(path, *match.entry);
    } else if (match.item && match.entry) {
      UpdateItemFromScan(match.item, *match.entry);
    } else if (match.item) {
      OnItemMissing(match.item);
    } else {
      addEntry(*match.entry);
    }
  }
  transaction.commit();
}

void CUpdateEngine::ProcessFolderScan(const CSmartPtr<CDirectoryScannerResult>& result,
                                      const CSmartPtr<CSyncItem>& folder) {
  LogError("Process scan: " + result->path);
  // A listing reached through a link (a folder of the project replaced by one) is not the project's.
  if (!platform::HasNoLinkBelow(Utf8ToWide(m_pConfig->Folders().projectFolder).c_str(), Utf8ToWide(result->path).c_str())) {
    SFileEntry linked;
    linked.link = true;
    IsLinkLeftAlone(result->path, linked);
    return;
  }
  const std::vector<SScanMatch> matches = MatchScanEntries(result, m_pStore->ChildItems(folder->GetId()));
  ApplyMatches(matches, [&](const SFileEntry& entry) { AddItemFromScan(result, folder, entry); });
}

void CUpdateEngine::ProcessMpfScan(const CSmartPtr<CDirectoryScannerResult>& result) {
  LogError("Process mpf scan: " + result->path);
  const std::vector<SScanMatch> matches = MatchScanEntries(result, m_pStore->ChildItems(0));
  ApplyMatches(matches, [&](const SFileEntry& entry) { AddMpfEntryFromScan(result, entry); });
}

bool CUpdateEngine::NameStillMatches(const CSyncItem& item, const SFileEntry& entry) const {
  if (item.IsFolder()) return true;
  if (entry.name == item.GetEffectiveName()) return true;
  if (IsFileNameAccepted(entry.name)) return true;
  return item.HasFlag(FLAG_REQ_RENAME) && entry.name == item.GetServerSideName();
}

std::vector<CUpdateEngine::SScanMatch> CUpdateEngine::MatchScanEntries(const CSmartPtr<CDirectoryScannerResult>& result,
                                                                       std::vector<CSmartPtr<CSyncItem>> items) {
  CScanEntryIndex index(*result);
  std::vector<SScanMatch> matches;
  matches.reserve(std::max<size_t>(index.Count(), 100));
  const std::string& folderPath = result->path;

  // First pass: by file id (folders, and items the engine itself wrote a moment ago).
  std::vector<CSmartPtr<CSyncItem>> undecided;
  for (const CSmartPtr<CSyncItem>& item : items) {
    if (!item->HasNodeId()) {
      undecided.push_back(item);
      continue;
    }
    SFileEntry* candidate = index.FindByFileId(item->GetNodeId());
    if (candidate == nullptr) {
      SFileEntry scratch;
      if (!m_UpdatedItems.CheckWatchedItem(folderPath, *item, scratch) ||
          (item->GetNodeId() != 0 && scratch.fileId != 0 && index.FindByFileId(static_cast<int64_t>(scratch.fileId))) ||
          index.FindByName(scratch.name) != nullptr) {
        undecided.push_back(item);
        continue;
      }
      SFileEntry* copy = index.Add(scratch);
      if (static_cast<int64_t>(copy->fileId) != item->GetNodeId()) {
        undecided.push_back(item);
        continue;
      }
      candidate = copy;
    }
    if (candidate->IsFolder() != item->IsFolder()) {
      undecided.push_back(item);
      continue;
    }
    index.SetMatched(candidate);
    if (NameStillMatches(*item, *candidate)) {
      m_UpdatedItems.CheckScannedItem(folderPath, *item, *candidate);
      matches.push_back({item, candidate});
    } else {
      // The disk object kept its id but not the item's identity.
      matches.push_back({item, nullptr});
    }
  }

  // Second pass: by name.
  for (size_t i = 0; i < undecided.size(); ++i) {
    const CSmartPtr<CSyncItem>& item = undecided[i];
    SFileEntry* candidate = nullptr;
    bool byName = true;
    if (!item->HasName()) {
      // A later item that holds this server name as its local name takes the entry.
      for (size_t later = i + 1; later < undecided.size() && byName; ++later) {
        byName = !(undecided[later]->HasName() && EqualUtf8NoCase(undecided[later]->GetName(), item->GetServerName()));
      }
    }
    if (byName) candidate = index.FindByName(item->GetEffectiveName());
    if (candidate == nullptr && item->HasName() && item->HasServerName()) {
      SFileEntry* byServerName = index.FindByName(item->GetServerName());
      if (byServerName != nullptr && index.IsMatched(byServerName)) {
        matches.push_back({item, nullptr});
        continue;
      }
      if (byServerName != nullptr) {
        LogCritical("Sync: scan, item found by server_name: " + item->ToString());
        candidate = byServerName;
      }
    }
    if (candidate == nullptr && !item->HasNodeId()) {
      SFileEntry scratch;
      if (m_UpdatedItems.CheckWatchedItem(folderPath, *item, scratch)) {
        // The folder was listed before the engine's own last write into it.
        LogCritical("Sync: scan result outdated " + folderPath);
        RequestScan(folderPath, false);
        return {};
      }
    }
    if (candidate == nullptr || index.IsMatched(candidate) || candidate->IsFolder() != item->IsFolder()) {
      matches.push_back({item, nullptr});
      continue;
    }
    m_UpdatedItems.CheckScannedItem(folderPath, *item, *candidate);
    index.SetMatched(candidate);
    matches.push_back({item, candidate});
  }

  // Third pass: what the store does not know yet.
  for (const SFileEntry* entry = result->entries.First(); entry != nullptr; entry = entry->next) {
    if (index.IsMatched(entry) || IsLinkLeftAlone(MakeAbsolutePath(folderPath, entry->name), *entry)) continue;
    if (entry->IsFolder() || IsFileNameAccepted(entry->name)) matches.push_back({nullptr, entry});
  }
  return matches;
}

bool CUpdateEngine::IsLinkLeftAlone(const std::string& path, const SFileEntry& entry) {
  if (!entry.link) return false;
  // What a link leads to may be anybody's: it is not followed, and nothing of it reaches the server.
  if (m_LinksLogged.insert(path).second) LogError("Sync: link not followed and not synced: " + path);
  return true;
}

void CUpdateEngine::UpdateItemFromScan(const CSmartPtr<CSyncItem>& item, const SFileEntry& entry) {
  const bool comingBack = item->IsFolder() && item->GetStatus() == AGENT_OBSOLETE;
  const bool rootRename = item->IsFolder() && item->GetParentId() == 0 && item->HasFlag(FLAG_REQ_RENAME);
  // A scan's file entries carry their change time (the scanner's listing reads it), so that a rewrite
  // which put the time and size back is found by a scan too.
  UpdateCommands(m_pStore->ApplyLocalEntry(item, 0, entry));
  if (comingBack && IsActiveFolder(*item)) {
    std::string path;
    m_pStore->GetItemPath(*item, path);
    RequestScan(path, true);
  }
  if (rootRename && !item->HasFlag(FLAG_REQ_RENAME)) m_ProjectManager.OnProjectsChanged();
}

void CUpdateEngine::OnItemMissing(const CSmartPtr<CSyncItem>& item) {
  CSyncItemList list = m_pStore->OnLocalItemGone(item);
  m_ObsoleteItems.Touch();
  UpdateCommands(list);
}

void CUpdateEngine::AddItemFromScan(const CSmartPtr<CDirectoryScannerResult>& result, const CSmartPtr<CSyncItem>& folder,
                                    const SFileEntry& entry) {
  CSyncItemList list = m_pStore->CreateLocalItem(folder, 0, entry);
  UpdateCommands(list);
  // A recursive result has the scanner list the subfolder already.
  if (!list.IsEmpty() && list.Tail()->IsFolder() && !result->recursive) {
    RequestScan(MakeAbsolutePath(result->path, entry.name), true);
  }
}

void CUpdateEngine::AddMpfEntryFromScan(const CSmartPtr<CDirectoryScannerResult>& result, const SFileEntry& entry) {
  const std::string path = MakeAbsolutePath(result->path, entry.name);
  if (entry.IsFolder() && m_pConfig->FolderOption()) {
    CSmartPtr<CSyncProject> project;
    m_pStore->CreateProject(project, result->path, entry);
    if (project) {
      if (CSmartPtr<CSyncItem> root = m_pStore->GetItem(project->GetFolderId())) m_Scheduler.UpdateItemCommands(*root);
    }
    if (!result->recursive) RequestScan(path, true);
  } else if (entry.IsFolder()) {
    if (m_pItemStatusClient) m_pItemStatusClient->NotifyFileNotSynced(PROJECT_NOT_AUTO_SYNCED, path);
  } else if (CWatcherDetector::IsMarkerPath(entry.name)) {
    m_WatcherDetector.Finish(true);
  } else if (m_pItemStatusClient) {
    // Files are not synchronised directly in the master project folder.
    m_pItemStatusClient->NotifyFileNotSynced(FILE_IN_MASTER_PROJECT_FOLDER, path);
  }
}

// ---- local deletions

void CUpdateEngine::HandleItemDeleted(const std::string& path, int64_t watcherId, const SFileEntry& entry) {
  LogCritical("Sync delete item notification: path=" + path + " watcher ID " + std::to_string(watcherId) +
              " node ID " + std::to_string(entry.fileId));
  CSmartPtr<CSyncItem> item = m_pStore->FindItem(path, watcherId, static_cast<int64_t>(entry.fileId));
  if (item) {
    SFileEntry now;
    if (!path.empty() && m_UpdatedItems.CheckDeletedPath(path, item->GetId(), now) && now.IsFolder() == item->IsFolder()) {
      // The engine itself replaced what was there: the item is still on disk.
      LogCritical("Sync delete notification ignored - item exists");
      if (item->IsFolder()) RequestScan(path, true);
      return;
    }
    sqlite3x::sqlite3_transaction transaction(m_Db);
    OnItemMissing(item);
    transaction.commit();
    return;
  }
  const std::string parentPath = GetParentPath(path);
  if (!parentPath.empty() && m_pStore->GetItemByPathAndType(ITEM_FOLDER, parentPath)) {
    m_ObsoleteItems.Touch();
    RequestScan(parentPath, false);
    return;
  }
  if (CSmartPtr<CSyncItem> root = m_pStore->PathCache().GetProjectRootForPath(path)) {
    LogCritical("Sync delete item notification: postpone project " + root->ToString());
    m_ObsoleteItems.Touch();
    return;
  }
  if (path == m_pConfig->Folders().projectFolder) {
    m_ObsoleteItems.Touch();
    RequestScan(path, false);
    return;
  }
  LogCritical("Sync delete item notification: item not found");
}

}  // namespace tarvo::sync
