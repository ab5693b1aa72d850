// The sync store: the query layer of the sync database, the one object through which the engine, the
// commands and the scheduler read and change sync items, projects and properties. It is the only writer
// of item rows: CreateItem, UpdateItem and DeleteItem keep the path cache and the folder status manager
// right and report changes to the host's item-status client.
//
//   CSyncStore store(&db, progress, statusClient);
//   store.SetConfiguration(config);
//   store.ResetCaches();                                   // after the database is open
//   CSmartPtr<CSyncItem> item = store.GetItemByFileId("f-17");
//   item->SetStatus(IN_SYNC);  store.UpdateItem(*item, SRV_FILE_UPDATED);
//
// The store keeps no items: every lookup builds a fresh item from its row, and a lookup that finds
// nothing returns null or false. Database errors and CConsistencyError go on to the caller (CreateItem
// and UpdateItem log them first); callers run store operations inside their own transaction. Engine
// thread only; no lock.
#pragma once

#include <cstdint>
#include <string>

#include "ReferenceCounted.h"
#include "db/SyncItems.h"
#include "store/FolderStatusManager.h"
#include "store/PathCache.h"
#include "store/SyncOperation.h"

namespace tarvo::sync {

class CItemStatusClient;
class CProgressManager;
class CSyncConfig;
class CSyncDatabase;
class CSyncProject;
struct SSyncStatusList;

class CSyncStore {
 public:
  // The connection (open, and outliving the store), the progress manager and the item-status client
  // are borrowed.
  CSyncStore(CSyncDatabase* db, CProgressManager* progress, CItemStatusClient* statusClient);
  ~CSyncStore();
  CSyncStore(const CSyncStore&) = delete;
  CSyncStore& operator=(const CSyncStore&) = delete;

  void SetConfiguration(const CSmartPtr<CSyncConfig>& config);
  // Empties the path cache and reloads the project roots, reloads the folder status manager, then
  // reports the rejected project roots (the first time only).
  void ResetCaches();
  // Each project root in DirtyRejected goes to the client as a refused project creation, once per store.
  void ReportRejectedProjects();

  // ---- writes of item rows

  // Inserts the row (the item gets its id); a node id set on it is cleared from the other items of the
  // same folder; then reported with no operation.
  void CreateItem(CSyncItem& item);
  // Writes the modified columns. A folder's new name drops its cached paths (a project root also reloads
  // the projects). Reported when the status or lock id changed or the operation is not 0.
  void UpdateItem(CSyncItem& item, int32_t operation);
  // Deletes the row; a folder first everything below it (a locked file among them is reported with its
  // lock gone), a project root also its project (project_info keeps its row, unsubscribed).
  void DeleteItem(CSyncItem& item);

  // ---- single items (null when none)

  CSmartPtr<CSyncItem> GetItem(int64_t id);
  CSmartPtr<CSyncItem> GetItemByFileId(const std::string& fileId);
  CSmartPtr<CSyncItem> GetItemByWatcherId(int64_t watcherId);
  CSmartPtr<CSyncItem> GetItemByNodeId(int64_t parentId, int64_t nodeId);
  // The local name (the server name while it is NULL) compared byte for byte.
  CSmartPtr<CSyncItem> GetItemByLocalName(int64_t parentId, const std::string& name);
  // The server-side name compared without case.
  CSmartPtr<CSyncItem> GetItemByServerName(int64_t parentId, const std::string& name);
  // The item a file-system event is about: by node id in the path's folder, else by path; without a
  // path, by watcher id.
  CSmartPtr<CSyncItem> FindItem(const std::string& path, int64_t watcherId, int64_t nodeId);
  // The parent folder's server file id ("" when NULL); a project root throws "nothing to read".
  std::string GetParentServerFileId(const CSyncItem& item);
  // The server file id of the project root above the item ("" when NULL).
  std::string GetProjectId(const CSmartPtr<CSyncItem>& item);
  // The same by walking the rows up from the id; a missing row throws CConsistencyError
  // "Project ID not found".
  std::string GetProjectIdOfItemId(int64_t itemId);

  // ---- paths, through the path cache

  CSmartPtr<CSyncItem> GetItemByPath(const std::string& path) { return m_PathCache.GetItemByPath(path); }
  CSmartPtr<CSyncItem> GetItemByPathAndType(int32_t itemType, const std::string& path) {
    return m_PathCache.GetItemByPathAndType(itemType, path);
  }
  void GetItemPath(const CSyncItem& item, std::string& path) { m_PathCache.GetItemPath(item, path); }
  void GetParentFolderPath(const CSyncItem& item, std::string& path) { m_PathCache.GetParentFolderPath(item, path); }
  CSmartPtr<CSyncItem> GetProjectRoot(const CSmartPtr<CSyncItem>& item) { return m_PathCache.GetProjectRoot(item); }
  CSmartPtr<CSyncProject> GetProjectByFolderId(int64_t folderId) const;

  // ---- siblings and names (the items of the item's folder)

  // Others whose name equals the text, then others whose server name does (an item can come twice).
  CSyncItemList GetItemsNamed(const CSyncItem& item, const std::string& name);
  // Another item whose local name equals the text without case, preferring one with a local name.
  CSmartPtr<CSyncItem> FindOtherWithLocalName(const CSyncItem& item, const std::string& name);
  CSmartPtr<CSyncItem> FindServerDirtySibling(const CSyncItem& item);
  // The first ServerDirty or PendingUpdate item with that server name; null when it is the item itself.
  CSmartPtr<CSyncItem> FindServerDirtySiblingNamed(const CSyncItem& item, const std::string& name);
  // A conflicting item waits while another item holds its server-side name as local name; otherwise
  // its conflict flag is cleared and written.
  bool IsWaitingForSibling(CSyncItem& item);
  CSmartPtr<CSyncItem> FindSiblingWithServerName(const CSyncItem& item);
  CSyncItemList GetSiblingsWithSameName(const CSyncItem& item);
  bool IsParentFolderValid(const CSyncItem& item);
  // Whether a folder above the item is AgentObsolete; a missing row throws "Sync item not found".
  bool HasObsoleteAncestor(const CSyncItem& item);

  // The children of the folder at the path (or the project roots, for the master project folder) with
  // their statuses; false, logged, when the path is no folder of the store.
  bool GetFolderStatusList(const std::string& folderPath, SSyncStatusList& list);

  // ---- counts and properties

  bool HasProjects();
  // A new or reset database without a project yet.
  bool IsEmpty();
  bool IsRecoveryPending();
  bool IsMasterProjectFolderInvalid();
  void SetMasterProjectFolderInvalid();
  // Throws "nothing to read" when the property was never written.
  std::string GetMasterProjectFolder();
  // Clearing reset clears recovery too.
  void SetReset(bool reset);
  void SetRecoveryPending(bool pending);
  void SetMasterProjectFolder(const std::string& path);
  // No project has that name (without case).
  bool IsProjectNameFree(const std::string& name);

  CPathCache& PathCache() { return m_PathCache; }
  CFolderStatusManager& FolderStatus() { return m_FolderStatus; }

 private:
  // The item from the first row of the select, or null.
  static CSmartPtr<CSyncItem> FirstItem(sqlite3x::sqlite3_command& select);
  // Every row of the select appended to the list.
  static void AppendAll(sqlite3x::sqlite3_command& select, CSyncItemList& list);
  // A folder to the folder update, anything else to the item status update.
  void Report(const CSyncItem& item, int32_t operation);
  void DeleteChildren(int64_t folderId);
  // The property's value; defaultValue when the row is missing, or "nothing to read" without one.
  std::string GetProperty(const char* name, const char* defaultValue);
  void SetProperty(const char* name, const std::string& value);
  int64_t ProjectCount();

  CSyncDatabase* m_Db;
  CProgressManager* m_Progress;
  CItemStatusClient* m_StatusClient;
  CPathCache m_PathCache;
  CSmartPtr<CSyncConfig> m_Config;
  CFolderStatusManager m_FolderStatus;
  bool m_RejectedRootsReported = false;
};

}  // namespace tarvo::sync
