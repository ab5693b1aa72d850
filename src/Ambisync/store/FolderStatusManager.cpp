/*
 * Keeps, for each folder with unsynchronised content, the set of its unsynchronised children, and
 * reports status changes to the client. Adding a child climbs towards the root, with AddItem and
 * AddFolder calling each other until a tracked folder or the root is reached. Removing one works
 * the other way but with a delay: an emptied folder is queued, and the timer releases it and takes
 * it out of its parent, which may queue the parent in turn. The folder map, the check queue and
 * the timer must therefore stay in step.
 */
#include "store/FolderStatusManager.h"

#include <ctime>
#include <vector>

#include "db/CoreClient.h"
#include "base/SyncLog.h"
#include "db/SyncItems.h"
#include "store/SyncOperation.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

double WholeSecondsNow() { return static_cast<double>(std::time(nullptr)); }

bool IsGoing(int32_t status) { return status == PENDING_DELETE || status == AGENT_OBSOLETE; }

}  // namespace

CFolderStatusManager::CFolderStatusManager(sqlite3x::sqlite3_connection& db, CSyncStore& store,
                                           CItemStatusClient* client)
    : m_Db(db), m_Store(store), m_Client(client), m_Now(&WholeSecondsNow) {}

CFolderStatusManager::~CFolderStatusManager() { Clear(); }

void CFolderStatusManager::Init() {
  // The release timer is not cancelled here; if it is still running, its next tick finds an empty
  // queue and cancels it.
  m_Folders.clear();
  m_PendingChecks.clear();
  Load();
}

void CFolderStatusManager::Clear() {
  m_Folders.clear();
  m_PendingChecks.clear();
  CancelTimer(&m_ReleaseTimer);
}

void CFolderStatusManager::Load() {
  CSyncItemList files;
  {
    // The rows are read into a list inside this block, so the reader is closed before AddItem
    // starts asking the store for folders. DirtyRejected files are counted here, although a later
    // change to that status adds nothing.
    sqlite3x::sqlite3_command select(m_Db, "select * from sync_items where item_type=? and status in (?,?,?,?)");
    select.bind(1, int32_t{ITEM_FILE});
    select.bind(2, int32_t{AGENT_DIRTY});
    select.bind(3, int32_t{SERVER_DIRTY});
    select.bind(4, int32_t{DIRTY_REJECTED});
    select.bind(5, int32_t{PENDING_UPDATE});
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) files += CSmartPtr<CSyncItem>(new CSyncItem(row));
  }
  for (CSyncItem* file = files.Head().Get(); file; file = file->Next().Get()) AddItem(*file);
}

void CFolderStatusManager::OnItemChanged(const CSyncItem& item, int32_t operation) {
  if (item.GetItemType() == ITEM_FOLDER) {
    UpdateItem(item, operation);
  } else {
    UpdateItemStatus(item, operation);
  }
}

void CFolderStatusManager::UpdateItemStatus(const CSyncItem& item, int32_t operation) {
  // The item is reported before its membership changes, so the client hears of a dirty file before
  // the folders that start being tracked because of it.
  ReportStatus(item, item.GetStatus(), operation);
  switch (item.GetStatus()) {
    case IN_SYNC:
    case AGENT_OBSOLETE:
    case PENDING_DELETE:
      RemoveItem(item);
      break;
    case AGENT_DIRTY:
    case SERVER_DIRTY:
    case PENDING_UPDATE:
      AddItem(item);
      break;
    default:
      // DirtyRejected and NewPlaceholder keep the membership they had.
      break;
  }
}

void CFolderStatusManager::UpdateItem(const CSyncItem& folder, int32_t operation) {
  auto entry = m_Folders.find(folder.GetId());
  if (entry == m_Folders.end()) {
    UpdateItemStatus(folder, operation);
  } else if (IsGoing(folder.GetStatus())) {
    RemoveFolder(entry, &folder, operation);
  } else if (operation != NO_SYNC_OPERATION) {
    // A tracked folder shows as dirty whatever its own status; its place in its parent stays.
    ReportStatus(folder, AGENT_DIRTY, operation);
  }
}

void CFolderStatusManager::AddItem(const CSyncItem& item) {
  auto parent = m_Folders.find(item.GetParentId());
  // For file 9 in folder 5 in root 2, AddFolder(5) adds folder 5 to its parent, which calls
  // AddFolder(2) and stops there as the root's parent is 0. Then 5 joins the children of 2, and 9
  // those of 5. The second find is needed because the first ran before the entry existed.
  if (parent == m_Folders.end() && AddFolder(item.GetParentId())) parent = m_Folders.find(item.GetParentId());
  if (parent == m_Folders.end()) {
    LogInfo("Sync status manager item not added " + item.ToString());
    return;
  }
  parent->second.children.insert(item.GetId());
}

bool CFolderStatusManager::AddFolder(int64_t folderId) {
  CSmartPtr<CSyncItem> folder = m_Store.GetItem(folderId);
  if (!folder) return false;
  if (IsGoing(folder->GetStatus())) {
    LogInfo("Sync status manager folder not added: " + folder->ToString());
    return false;
  }
  LogInfo("Sync add status manager " + folder->ToString());
  // The entry is made before the climb to the parent. The folder stays tracked and the result is
  // true even when an ancestor cannot be tracked.
  m_Folders[folderId].parentId = folder->GetParentId();
  ReportStatus(*folder, AGENT_DIRTY, NO_SYNC_OPERATION);
  // The folder is an unsynchronised child of its own folder, up to the project root.
  if (folder->GetParentId() != 0) AddItem(*folder);
  return true;
}

void CFolderStatusManager::RemoveItem(const CSyncItem& item) {
  auto parent = m_Folders.find(item.GetParentId());
  if (parent == m_Folders.end()) return;
  parent->second.children.erase(item.GetId());
  // The folder stays tracked until its check comes due, so a child that comes back soon costs no report.
  if (parent->second.children.empty()) ScheduleFolderCheck(item.GetParentId());
}

void CFolderStatusManager::ScheduleFolderCheck(int64_t folderId) {
  // A folder has at most one queued check. Dropping the old one and appending the new restarts the
  // wait and keeps the queue in order of due time as long as the clock does not go back; OnTimer
  // looks only at the front and relies on that.
  for (auto check = m_PendingChecks.begin(); check != m_PendingChecks.end(); ++check) {
    if (check->folderId == folderId) {
      m_PendingChecks.erase(check);
      break;
    }
  }
  m_PendingChecks.push_back({m_Now() + 1.0, folderId});
  if (!IsTimerActive(&m_ReleaseTimer)) SetTimer(&m_ReleaseTimer, 1.0, 1.0);
}

void CFolderStatusManager::OnTimer(CTarget&) {
  const double now = m_Now();
  // The comparison is strict: a folder emptied at second 100 is due at 101, is passed over while
  // the clock reads 101 and is released at 102. Releasing it can queue its parent with a later due
  // time, so nested folders go one level at a time, not in one tick.
  while (!m_PendingChecks.empty() && now > m_PendingChecks.front().due) {
    const int64_t folderId = m_PendingChecks.front().folderId;
    // The check is taken off before the release, since RemoveFolder can change the queue.
    m_PendingChecks.pop_front();
    auto entry = m_Folders.find(folderId);
    // The folder was released by another route, or a child came back while the check waited.
    if (entry == m_Folders.end() || !entry->second.children.empty()) continue;
    CSmartPtr<CSyncItem> folder = m_Store.GetItem(folderId);
    RemoveFolder(entry, folder.Get(), NO_SYNC_OPERATION);
  }
  if (m_PendingChecks.empty()) CancelTimer(&m_ReleaseTimer);
}

void CFolderStatusManager::RemoveFolder(FolderMap::iterator entry, const CSyncItem* folder, int32_t operation) {
  // The id is copied because the erase ends the entry's life, and the subfolders are still to be
  // found by it.
  const int64_t folderId = entry->first;
  m_Folders.erase(entry);
  RemoveSubfolders(folderId);
  if (!folder) {
    LogInfo("Sync removed status manager folder " + std::to_string(folderId));
    return;
  }
  LogInfo("Sync removed status manager " + folder->ToString());
  ReportStatus(*folder, folder->GetStatus(), operation);
  RemoveItem(*folder);
}

void CFolderStatusManager::RemoveSubfolders(int64_t folderId) {
  // The ids are gathered first because the recursion erases from the map being walked. Each
  // subfolder's own descendants go before it, so the deepest are reported first. Parents are
  // matched by the id kept in the entry, so this works even when a folder's row is gone.
  std::vector<int64_t> subfolders;
  for (const auto& [id, state] : m_Folders) {
    if (state.parentId == folderId) subfolders.push_back(id);
  }
  for (int64_t id : subfolders) {
    RemoveSubfolders(id);
    m_Folders.erase(id);
    if (CSmartPtr<CSyncItem> folder = m_Store.GetItem(id)) ReportStatus(*folder, folder->GetStatus(), NO_SYNC_OPERATION);
  }
}

void CFolderStatusManager::ReportStatus(const CSyncItem& item, int32_t status, int32_t operation) {
  if (!m_Client) return;
  SItemStatusRecord record;
  FillStatusRecord(item, record);
  // This replaces the rolled-up status from FillStatusRecord with the caller's choice: AgentDirty
  // for a tracked folder, its own status for one being released.
  record.status = status;
  record.operation = operation;
  m_Client->OnItemStatusChanged(record);
}

void CFolderStatusManager::FillStatusRecord(const CSyncItem& item, SItemStatusRecord& record) {
  m_Store.GetItemPath(item, record.path);
  if (item.HasSrvLastModUser()) record.lastModifiedBy = item.GetSrvLastModUser();
  record.id = item.GetId();
  record.itemType = item.GetItemType();
  record.status = RolledUpStatus(item);
  m_Store.GetLockInfo(item, record.lock);
  record.permissions = item.GetPermissions();
  record.permissionDenied = m_Store.ClassifyViolation(item, m_Store.GetEffectivePermissions(item));
}

int32_t CFolderStatusManager::RolledUpStatus(const CSyncItem& item) const {
  if (item.GetItemType() == ITEM_FILE) return item.GetStatus();
  return HasUnsyncedChildren(item.GetId(), item.GetStatus());
}

int32_t CFolderStatusManager::HasUnsyncedChildren(int64_t folderId, int32_t status) const {
  // Only an InSync folder is rolled up: with one dirty child it gives AgentDirty, while a
  // PendingDelete folder stays PendingDelete whatever it holds.
  if (status != IN_SYNC) return status;
  return HasUnsynced(folderId) ? AGENT_DIRTY : IN_SYNC;
}

bool CFolderStatusManager::HasUnsynced(int64_t folderId) const {
  auto folder = m_Folders.find(folderId);
  // A folder waiting for its release check is tracked with an empty set and counts as synchronised
  // here, so a status list can show it InSync before the release is reported.
  return folder != m_Folders.end() && !folder->second.children.empty();
}

void CFolderStatusManager::FillStatusEntry(const CSyncItem& child, SSyncStatusEntry& entry) {
  entry.status = RolledUpStatus(child);
  if (child.HasSrvLastModUser()) entry.lastModifiedBy = child.GetSrvLastModUser();
  m_Store.GetLockInfo(child, entry.lock);
  entry.itemType = child.GetItemType();
  entry.permissions = child.GetPermissions();
  entry.permissionDenied = m_Store.ClassifyViolation(child, m_Store.GetEffectivePermissions(child));
}

}  // namespace tarvo::sync
