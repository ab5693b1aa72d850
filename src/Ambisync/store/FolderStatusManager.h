// The roll-up of item statuses to folders, and the route by which item status changes reach the host's
// item-status client. A folder is tracked while anything below it is not in sync: it holds the ids of
// its unsynchronised children (files AgentDirty, ServerDirty or PendingUpdate, and tracked subfolders),
// and a tracked folder shows as AgentDirty. Tracking a folder tracks its parent, up to the project root,
// each folder reported once as it starts. A folder whose last unsynchronised child went is released
// (reported with its own status) on the first timer tick at which the whole-second clock has advanced
// by two since then, unless a child came back meanwhile; a folder that becomes PendingDelete or
// AgentObsolete is released at once with its tracked subfolders.
//
//   manager.UpdateItemStatus(file, CL_FILE_UPLOADED);   // the store, after writing an item
//   manager.UpdateItem(folder, NO_SYNC_OPERATION);      // folders go through UpdateItem
//
// Every report carries the item's path, lock and permission denial as the store answers them; an error
// there (a missing row or lock row) goes to the caller, and what was tracked before it stays. Engine
// thread only (the release timer fires there too); no lock. Memory holds only what is not in sync.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>

#include "windows/Timers.h"
#include "db/Sqlite3x.h"

namespace tarvo::sync {

class CItemStatusClient;
class CSyncItem;
class CSyncStore;
struct SItemStatusRecord;
struct SSyncStatusEntry;

class CFolderStatusManager {
 public:
  // The connection, the store and the client are borrowed; the client may be null (nothing reported).
  CFolderStatusManager(sqlite3x::sqlite3_connection& db, CSyncStore& store, CItemStatusClient* client);
  ~CFolderStatusManager();
  CFolderStatusManager(const CFolderStatusManager&) = delete;
  CFolderStatusManager& operator=(const CFolderStatusManager&) = delete;

  // Forgets everything, then tracks the folders of the unsynchronised files of the database (AgentDirty,
  // ServerDirty, DirtyRejected, PendingUpdate), reporting each folder as it starts.
  void Init();
  // Forgets all tracked folders and queued checks, and stops the release timer.
  void Clear();
  // A folder goes to UpdateItem, anything else to UpdateItemStatus.
  void OnItemChanged(const CSyncItem& item, int32_t operation);
  // Reports the item with its own status, then counts it as unsynchronised in its folder (AgentDirty,
  // ServerDirty, PendingUpdate) or not any more (InSync, AgentObsolete, PendingDelete); DirtyRejected
  // and NewPlaceholder keep what they had.
  void UpdateItemStatus(const CSyncItem& item, int32_t operation);
  // A folder not tracked: UpdateItemStatus. Tracked and PendingDelete or AgentObsolete: released with
  // its tracked subfolders. Tracked otherwise: reported AgentDirty, only for an operation.
  void UpdateItem(const CSyncItem& folder, int32_t operation);
  // The status fields of one child in the host's status list: a folder in sync shows AgentDirty while
  // it has unsynchronised children.
  void FillStatusEntry(const CSyncItem& child, SSyncStatusEntry& entry);
  // The rolled-up status rule: the status when not 0, else 1 while the folder has unsynchronised
  // children, else 0.
  int32_t HasUnsyncedChildren(int64_t folderId, int32_t status) const;

  // Whether the folder is tracked with unsynchronised children.
  bool HasUnsynced(int64_t folderId) const;
  // The whole-second clock of the release checks (seconds since 1970 by default); for tests.
  void SetClock(std::function<double()> clock) { m_Now = std::move(clock); }

 private:
  struct SFolder {
    int64_t parentId = 0;
    std::set<int64_t> children;  // ids of the unsynchronised children
  };
  struct SCheck {
    double due;
    int64_t folderId;
  };
  using FolderMap = std::map<int64_t, SFolder>;

  void Load();
  void AddItem(const CSyncItem& item);
  // Starts tracking the folder; false when it cannot be (no row, or going away).
  bool AddFolder(int64_t folderId);
  void RemoveItem(const CSyncItem& item);
  void ScheduleFolderCheck(int64_t folderId);
  void OnTimer(CTarget&);
  // Stops tracking the folder (its entry) with its tracked subfolders; folder is null when its row went.
  void RemoveFolder(FolderMap::iterator entry, const CSyncItem* folder, int32_t operation);
  void RemoveSubfolders(int64_t folderId);
  void ReportStatus(const CSyncItem& item, int32_t status, int32_t operation);
  void FillStatusRecord(const CSyncItem& item, SItemStatusRecord& record);
  // The item's own status, or AgentDirty for a folder in sync with unsynchronised children.
  int32_t RolledUpStatus(const CSyncItem& item) const;

  sqlite3x::sqlite3_connection& m_Db;
  CSyncStore& m_Store;
  CItemStatusClient* m_Client;
  FolderMap m_Folders;
  std::list<SCheck> m_PendingChecks;
  CTarget m_ReleaseTimer{this, &CFolderStatusManager::OnTimer};
  std::function<double()> m_Now;
};

}  // namespace tarvo::sync
