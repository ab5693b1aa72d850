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
#include <set>
#include <string>
#include <vector>

#include "base/ReferenceCounted.h"
#include "db/SyncItems.h"
#include "store/FolderStatusManager.h"
#include "store/PathCache.h"
#include "store/SyncOperation.h"

struct SWProjectEntry;

namespace tarvo::sync {

using SProjectListEntry = SWProjectEntry;
class CFileLock;
class CItemStatusClient;
class CProgressManager;
class CSyncConfig;
class CSyncDatabase;
class CSyncProject;
struct SFileEntry;
struct SItemLockState;
using SLockInfo = SItemLockState;
struct SPathSplit;
struct SSyncStatusList;

struct SObsoleteCounts {
  int64_t files = 0;
  int64_t folders = 0;
};

class CSyncStore {
 public:
  // The connection (open, and outliving the store), the progress manager and the item-status client
  // are borrowed.
  CSyncStore(CSyncDatabase* db, CProgressManager* progress, CItemStatusClient* statusClient);
  ~CSyncStore();
  CSyncStore(const CSyncStore&) = delete;
  CSyncStore& operator=(const CSyncStore&) = delete;

  void SetConfiguration(const CSmartPtr<CSyncConfig>& config);
  // The configuration last set (null before the first).
  const CSmartPtr<CSyncConfig>& Config() const { return m_Config; }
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
  // The item's status goes to the item-status client (a folder through the folder status roll-up).
  void ReportItemStatus(const CSyncItem& item) { Report(item, NO_SYNC_OPERATION); }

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
  // A property of sync_properties: its value; defaultValue when the row is missing, or database_error
  // "nothing to read" without one.
  std::string GetProperty(const char* name, const char* defaultValue);
  void SetProperty(const char* name, const std::string& value);

  // ---- locally deleted items and pending uploads

  // The files waiting for upload and their bytes, not counting those with only a rename to send; both 0
  // while the database is not open.
  void GetPendingUploadTotals(int64_t& files, int64_t& bytes);
  // The files and folders deleted locally (everything below a deleted folder counts), apart for
  // read-write projects and the others, and the lowest folder holding them all: -1 when nothing was
  // deleted, 0 when the deletions span projects.
  void CountObsoleteItems(int64_t& commonFolderId, SObsoleteCounts& readWrite, SObsoleteCounts& other);
  // The user refused the deletions: the deleted items (of read-only projects only, when asked) are
  // requested from the server again and appended; rows below them that never reached it are deleted.
  void RestoreMissingItems(CSyncItemList& list, bool readOnlyOnly);
  // The same for the deleted items below one folder.
  void RestoreMissingChildren(CSyncItemList& list, int64_t folderId) { RestoreChildren(list, folderId, false); }
  // A folder deleted locally whose delete would take from the server items this agent never placed (a
  // download on its way, a copy waiting to be placed): the folder and each folder on the way to them are
  // requested again, everything else below it is gone as it would be alone (OnLocalItemGone). The items
  // to evaluate again; empty when nothing below the folder is unplaced (its delete goes as it is).
  CSyncItemList KeepUnplacedServerItems(const CSmartPtr<CSyncItem>& folder);

  // ---- server items: merges, renames, confirmations and deletes

  // Records an item the server announces (not stored yet: no id) over what the agent has: a new row, or
  // the local item it lands on takes the server's state, or both stay as two rows in conflict. Returns
  // the items the command goes on with. CConsistencyError ("Item type mismatch", "Update of item with
  // different fileid", "Request create item which already exists") before anything is written.
  CSyncItemList MergeServerItem(const CSmartPtr<CSyncItem>& announced, int64_t expectedMtime, int64_t expectedSize);
  // The local item with the announced server file id, else the one holding the announced name.
  CSmartPtr<CSyncItem> FindMatchForServerItem(const CSyncItem& announced);
  // Whether the local file is the version the server announces (or expects the agent to hold).
  static bool IsSameFileVersion(const CSyncItem& local, const CSyncItem& announced, int64_t expectedSize,
                                int64_t expectedMtime);
  // The server renamed the item: its new server name is recorded and a clash with a sibling's local name
  // is resolved. CFileExistsError "Invalid conflict item" when the clash cannot be resolved.
  CSyncItemList ApplyServerRename(const CSmartPtr<CSyncItem>& item, const std::string& newServerName);
  CSyncItemList ResolveServerNameConflict(const CSmartPtr<CSyncItem>& item);
  // The local item now carries the server's name.
  void ConfirmRename(CSyncItem& item);
  // The server's folder exists on disk at the path now.
  void ConfirmFolderCreated(CSyncItem& item, const std::string& localPath);
  // The server's file content is in place.
  void ConfirmFileUpdated(CSyncItem& item);
  void SetPendingUpdate(CSyncItem& item);
  // The server deleted the file: PendingDelete, unless the local copy differs from what the server
  // deleted (another last update, digest or time and size), which then stays a local change to send.
  // expectedMd5 is null when the request gave none.
  void ApplyServerFileDelete(CSyncItem& item, const std::string& lut, int64_t expectedMtime, int64_t expectedSize,
                             const std::string* expectedMd5);

  // ---- the server's answers to the agent's requests (inside the command's transaction)

  // The server created the folder (a project root: its project takes the name too). A file id held by
  // another row is repaired through ResolveDuplicateFileId; an unrepaired write error goes on.
  void CommitFolderCreate(CSyncItem& item, const std::string& fileId, const std::string& serverName, bool merge);
  void CommitProjectCreate(CSyncItem& item, const std::string& fileId, const std::string& serverName, bool merge);
  // The server renamed the item as asked; a project root's project takes the name.
  void CommitRename(CSyncItem& item, const std::string& serverName);
  void CommitProjectRename(CSyncItem& item, const std::string& serverName, const std::string& projectName);
  // The server deleted the item (or the delete failed): an item in sync comes back as a new local item
  // with its tree, which the result holds; a deleted one goes.
  CSyncItemList CommitItemDelete(const CSmartPtr<CSyncItem>& item);
  CSyncItemList CommitProjectDelete(const CSmartPtr<CSyncItem>& root);
  // The server took the upload of the file as it was at uploadedMtime and uploadedSize (and, when not 0,
  // uploadedChangeTime): in sync, unless the file changed meanwhile or a rename is pending. Duplicate file
  // ids as for CommitFolderCreate.
  void CommitUpload(CSyncItem& item, const std::string& fileId, const std::string& lut, const std::string& serverName,
                    int64_t uploadedMtime, int64_t uploadedSize, int64_t uploadedChangeTime = 0);
  // The upload flag while a push runs.
  void MarkUploading(CSyncItem& item);
  void ClearUploading(CSyncItem& item);
  // A refused or aborted upload: an obsolete item without server id goes; a dirty one whose name a
  // server-dirty sibling holds goes into conflict.
  void OnUploadEnded(CSyncItem& item);
  // The server refused the item: DirtyRejected unless in sync or pending delete.
  void MarkRejected(CSyncItem& item);
  // Whether a folder above the item that the server does not know yet was refused; a missing row throws
  // CConsistencyError "Sync Item not found".
  bool HasRejectedNewAncestor(const CSyncItem& item);
  // The server asks for the file's content.
  void MarkContentChanged(CSyncItem& item);

  // ---- project roots, project lists, pending delete

  // Appends the subscribed projects of project_info whose roots are in use (or missing).
  void GetSubscribedProjects(std::vector<SProjectListEntry>& list);
  // The local paths of the subscribed projects of a server list; the known mark of the others.
  void FillProjectPaths(std::vector<SProjectListEntry>& list);
  // The root with the server file id, else (when allowed) a root the server has not confirmed yet whose
  // project has that name; null when none.
  CSmartPtr<CSyncItem> FindProjectRoot(const std::string& fileId, const std::string& projectName, bool byName);
  // The server created the project of an existing root. CConsistencyError "Project not found for root
  // item" before anything is written.
  CSyncItemList ConfirmProjectRoot(const CSmartPtr<CSyncItem>& root, const std::string& projectId,
                                   const std::string& projectName, const std::string& owner, int32_t permissions);
  // A root and its project for a server project whose folder the caller created on disk.
  CSmartPtr<CSyncItem> CreateProjectRoot(const std::string& masterFolder, const std::string& rootName,
                                         const std::string& projectId, const std::string& projectName,
                                         const std::string& owner, int32_t permissions);
  // The root's project row takes the name; the root itself is not changed.
  void RenameProject(const CSyncItem& root, const std::string& newName);
  // The server deleted the folder (or the project): the tree below becomes PendingDelete except what
  // holds local changes. Folders follow their children in the result; those kept dirty lead it.
  CSyncItemList SetFolderPendingDelete(const CSmartPtr<CSyncItem>& folder);
  void MarkTreePendingDelete(bool project, CSyncItemList& list, const CSmartPtr<CSyncItem>& folder);
  // Adds the files, folders and bytes in use below the folder to the entry's totals.
  void AddFolderTotals(int64_t folderId, SProjectListEntry& entry);

  // ---- projects and local changes (each returns the items whose commands are to be re-evaluated)

  // A new project with its root from a local folder in the folder at containingPath.
  void CreateProject(CSmartPtr<CSyncProject>& project, const std::string& containingPath, const SFileEntry& entry);
  // An entry directly inside the master project folder: a folder is a project root, anything else is
  // ignored.
  CSyncItemList ProcessProjectFolderEntry(const SPathSplit& path, int64_t watcherId, const SFileEntry& entry);
  // Marks the project at the path PendingDelete to be unsubscribed (once).
  CSyncItemList UnsubscribeProject(const std::string& path);
  // The same by server file id; without a root, a placeholder root is made for a known project.
  CSyncItemList UnsubscribeProjectId(const std::string& projectId);
  CSyncItemList GetChildren(int64_t parentId);
  // The same in a vector, for walks that hand the items on to other lists.
  std::vector<CSmartPtr<CSyncItem>> ChildItems(int64_t parentId);
  // The entry of the disk at the path is applied to its item, which is found by watcher id, node id,
  // path or name, or (createIfMissing) created. The parent folder missing: ignored, logged.
  CSyncItemList ProcessLocalEntry(const SPathSplit& path, int64_t watcherId, const SFileEntry& entry,
                                  bool createIfMissing);
  // A new local item in the folder; a PendingDelete folder chain comes back with it.
  CSyncItemList CreateLocalItem(const CSmartPtr<CSyncItem>& parent, int64_t watcherId, const SFileEntry& entry);
  CSyncItemList CreateLocalItemInFolder(const SPathSplit& path, int64_t watcherId, const SFileEntry& entry);
  CSyncItemList ApplyLocalEntry(const CSmartPtr<CSyncItem>& item, int64_t watcherId, const SFileEntry& entry);
  // The local copy of the item is gone.
  CSyncItemList OnLocalItemGone(const CSmartPtr<CSyncItem>& item);
  // The item and each PendingDelete folder above it become new local items again.
  CSyncItemList RevivePendingDeleteAncestors(const CSmartPtr<CSyncItem>& item);
  // Local and server copy both changed: the local copy becomes a new item beside the server's.
  CSyncItemList ResolveUpdateConflict(const CSmartPtr<CSyncItem>& item, const SFileEntry& entry);
  // The item takes the id, in memory. Unless it holds that id already, every row that holds it gives it
  // up first (node ids: the rows of its folder), whether or not the item held an id. 0 is no id: nothing.
  void SetWatcherId(CSyncItem& item, int64_t watcherId);
  void SetNodeId(CSyncItem& item, int64_t nodeId);
  // No other item of the item's folder keeps its node id.
  void ClearDuplicateNodeId(const CSyncItem& item);
  void ClearWatcherId(int64_t watcherId);
  void SetDisabled(CSyncItem& item, bool disabled);
  static bool IsDisabled(const CSyncItem& item) { return item.HasFlag(FLAG_DISABLED); }
  // Appends the children that are not in sync (below every folder but AgentObsolete ones when recursive).
  void CollectUnsyncedChildren(int64_t parentId, bool recursive, CSyncItemList& list);
  // Revives the item and the tree below it as local changes; other items are deleted.
  void ReviveDeletedTree(CSyncItemList& list, const CSmartPtr<CSyncItem>& item, bool dropFileIds);

  // ---- locks (lock_id points to the item's file_locks row; clearing it drops the row)

  // Records a lock of the holder (the user's own when holderUserId is the configured user id): a lock
  // the host can be told of at once is reported, any other waits in a pending state.
  void SetLock(CSyncItem& item, bool fromServer, int64_t lockId, int64_t holderUserId, const std::string& holder,
               int64_t lockTime, int64_t expires);
  // A held lock waits in an unlock state (the item keeps its lock id); any other goes at once. Nothing
  // for an item without lock id, also for DeleteLock.
  void UnlockFile(CSyncItem& item, bool fromServer);
  void DeleteLock(CSyncItem& item);
  // State 0 without lock id; 2 for the user's own or a released lock; 1 otherwise. A lock id without
  // its row throws "nothing to read".
  void GetLockInfo(const CSyncItem& item, SLockInfo& info);
  // The item has a lock id and its lock is active.
  bool IsItemLocked(const CSyncItem& item);
  // Every item with a lock row goes to the host with its lock.
  void ReportLockedItems();
  // Settles a pending lock state of the item (the lock is its row, read): locked, own lock released, or
  // else the lock deleted.
  void ConfirmLockState(CSyncItem& item, CFileLock& lock, bool locked);
  // "" without lock id; a lock id without its row throws "nothing to read".
  std::string GetLockHolder(const CSyncItem& item);
  // A locked file with a content change to send splits into a new local file (the item, first in the
  // result) and the server's copy with the lock, in conflict; else empty.
  CSyncItemList ResolveLockConflict(const CSmartPtr<CSyncItem>& item);

  // ---- permissions

  // The level a change of the item needs: a file's own, PERM_DELETE for a project root, else the
  // parent folder's (a missing parent throws CConsistencyError "Sync Item not found").
  int32_t GetEffectivePermissions(const CSyncItem& item);
  // The refusal (EPermissionDenied) the item's pending change meets under the level.
  int32_t GetViolationKind(const CSyncItem& item, int32_t level);
  int32_t ClassifyViolation(const CSyncItem& item, int32_t level) { return GetViolationKind(item, level); }
  // A change that needed the level was refused: logged and reported to the item-status client.
  void NotifyPermissionDenied(const CSyncItem& item, int32_t neededLevel);
  // A local item took a name other members cannot have (IsNameOthersCanMake): when it did, logged once
  // and reported to the item-status client as the violation GetViolationKind gives it.
  void NotifyNameOthersCannotMake(const CSyncItem& item);
  // A server item cannot be made at the path: a link stands there (never followed, never replaced).
  // Logged and reported to the item-status client once for the path.
  void NotifyLinkInTheWay(const CSyncItem& item, const std::string& path);
  // Where violations and item statuses are reported (null when nobody listens).
  CItemStatusClient* StatusClient() const { return m_StatusClient; }
  // The item takes the level (and its folder's files with it); empty when it had it.
  CSyncItemList SetPermissions(const CSmartPtr<CSyncItem>& item, int32_t level);
  CSyncItemList PropagateFilePermissions(const CSmartPtr<CSyncItem>& folder);

  // ---- renames and name conflicts

  // The user renamed the item: a sibling holding the name is handled as gone, a ServerDirty sibling of
  // that server name goes into conflict with it. CConsistencyError "Rename of NewPlaceholder item".
  CSyncItemList RenameLocalItem(const CSmartPtr<CSyncItem>& item, const std::string& newName);
  CSyncItemList ApplyLocalRename(const CSmartPtr<CSyncItem>& item, const std::string& newName, bool conflict);
  // A rename of the root of a project another user owns stays local; true when handled so.
  bool RenameForeignProjectRoot(CSyncItem& item, const std::string& newName);
  bool IsRenameAfterConflictResolution(const CSyncItem& renamed, const CSyncItem& holder);
  // "<server name> renamed <n>", free in the item's folder. CConsistencyError "Sync item cannot make
  // unique name" after 100 taken tries.
  std::string MakeRenamedName(const CSyncItem& item);
  // Numbers the item's server name ("report 1.doc", "Plans 1") until no other item in sync holds it; the
  // item is not written. CConsistencyError "Sync item cannot make unique name" after 100 taken tries.
  void MakeUniqueServerName(CSyncItem& item);
  // After a write failed on the unique server file id (database_error::code() 19, the primary code:
  // the connection reports extended codes, 2067 for it): a false merge makes the item a new local item
  // in conflict, a duplicate is deleted and the item written again. False when no row holds the id.
  bool ResolveDuplicateFileId(CSyncItem& item);
  // The server refused a rename onto a sibling's name in another encoding: the item becomes a new local
  // item in conflict. False when there is no such sibling.
  bool ResolveEncodingNameClash(CSyncItem& item);
  void AddConflictRecord(int64_t itemId, const std::string& fileId);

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
  bool IsReadWriteRoot(int64_t rootId) const;
  // Counts inside the folder (all of it, or only what was deleted); the folder holding the deletions
  // below it, or -1 when none.
  int64_t CountInFolder(int64_t folderId, bool obsoleteOnly, SObsoleteCounts& counts);
  void RestoreChildren(CSyncItemList& list, int64_t folderId, bool insideRestored);
  // The item is fetched from the server again (a folder made, a file downloaded), its local side dropped.
  void RequestAgain(CSyncItemList& list, const CSmartPtr<CSyncItem>& item);
  // True when an unplaced server item lies below the folder; the folders holding one are added.
  bool FindUnplacedServerItems(int64_t folderId, std::set<int64_t>& holders);
  void KeepUnplacedBelow(CSyncItemList& list, int64_t folderId, const std::set<int64_t>& holders);
  int64_t ProjectCount();
  // Every row of the select, in a vector (a list's chain would break when its items move to another list).
  static std::vector<CSmartPtr<CSyncItem>> AllItems(sqlite3x::sqlite3_command& select);
  // One change for the progress manager.
  void CountUpdate();
  // Inserts a root folder item and its project, then reloads the projects; logged when asked.
  CSmartPtr<CSyncProject> InsertProjectRoot(CSyncItem& root, const std::string& name, const std::string& path,
                                            const std::string& owner, bool log);
  CSyncItemList UnsubscribeRoot(const CSmartPtr<CSyncItem>& root);
  void MarkProjectUnsubscribed(const CSmartPtr<CSyncItem>& folder);
  CSyncItemList ProcessLocalEntryExcept(const SPathSplit& path, int64_t watcherId, const SFileEntry& entry,
                                        bool createIfMissing, int64_t replacedId);
  CSyncItemList UpdateFromLocalEntry(const CSmartPtr<CSyncItem>& item, const SFileEntry& entry);
  void ApplyServerDirtyLocalEntry(const CSmartPtr<CSyncItem>& item, const SFileEntry& entry, CSyncItemList& list,
                                  int32_t& operation);
  void CheckServerDirtyNamesake(CSyncItem& item);
  // UpdateItem, repairing once a unique file id another row holds.
  void WriteCommit(CSyncItem& item, int32_t operation);
  void ApplyCreateAnswer(CSyncItem& item, const std::string& serverName, bool merge);
  void CommitRenamed(CSyncItem& item, const std::string& serverName, int32_t operation, const std::string* projectName);
  void ReviveRejectedDescendants(const CSyncItem& folder, CSyncItemList& list);
  // Whether another item in sync of the item's folder holds the name as its server name.
  bool IsServerNameTaken(const CSyncItem& item, const std::string& name);
  // The item becomes a new local item in conflict with the server file.
  void MakeConflictingLocalItem(CSyncItem& item, uint32_t flags, const std::string& fileId);

  CSyncDatabase* m_Db;
  CProgressManager* m_Progress;
  CItemStatusClient* m_StatusClient;
  CPathCache m_PathCache;
  CSmartPtr<CSyncConfig> m_Config;
  CFolderStatusManager m_FolderStatus;
  bool m_RejectedRootsReported = false;
  std::set<std::string> m_LinksReported;  // the paths NotifyLinkInTheWay reported
};

}  // namespace tarvo::sync
