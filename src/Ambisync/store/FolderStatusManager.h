// The sync store's record, per folder, of the children that are not in sync, and the route by which
// item status changes reach the host's item-status client.
//
// This is the least the store needs of it: every report goes to the client with the item's id, type,
// status, lock, permissions and operation (no path: a report never reads more of the store than the
// item's lock, so a write that succeeded is not turned into a failure by it); a folder with
// unsynchronised children on record reports only for an operation. Which status a folder shows for
// its children is not decided here yet.
//
// Engine thread only; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "db/Sqlite3x.h"

namespace tarvo::sync {

class CItemStatusClient;
class CSyncItem;
class CSyncStore;
struct SSyncStatusEntry;

class CFolderStatusManager {
 public:
  CFolderStatusManager(sqlite3x::sqlite3_connection& db, CSyncStore& store, CItemStatusClient* client);

  // Empties the record and loads the unsynchronised items (AgentDirty, ServerDirty, PendingUpdate).
  void Init();
  void Clear() { m_Unsynced.clear(); }
  // Reports the item to the client, then records it under its folder when it is not in sync and
  // forgets it otherwise.
  void UpdateItemStatus(const CSyncItem& item, int32_t operation);
  // A folder with unsynchronised children on record: reported only for an operation, its record dropped
  // once it is PendingDelete or AgentObsolete. Anything else: UpdateItemStatus.
  void UpdateItem(const CSyncItem& item, int32_t operation);
  // The status fields of one child in the host's status list.
  void FillStatusEntry(const CSyncItem& child, SSyncStatusEntry& entry);

  // Whether the folder has unsynchronised children on record.
  bool HasUnsynced(int64_t folderId) const { return m_Unsynced.count(folderId) != 0; }

 private:
  static bool IsUnsynced(int32_t status);
  void Record(const CSyncItem& item);

  sqlite3x::sqlite3_connection& m_Db;
  CSyncStore& m_Store;
  CItemStatusClient* m_Client;
  std::map<int64_t, std::set<int64_t>> m_Unsynced;  // folder id -> ids of its children not in sync
};

}  // namespace tarvo::sync
