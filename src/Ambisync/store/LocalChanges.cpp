// What the agent finds on the local disk, brought into sync_items: projects created from folders of the
// master project folder, and scanned or watched entries applied to their items.
#include <list>

#include "base/SyncLog.h"
#include "base/Utf8NoCase.h"
#include "windows/ValidFileName.h"
#include "db/SyncDatabase.h"
#include "db/SyncProjects.h"
#include "store/SyncStore.h"
#include "windows/FileEntry.h"

namespace tarvo::sync {

namespace {

// A copy of the entry, out of any listing, under the name.
SFileEntry EntryNamed(const SFileEntry& entry, const std::string& name) {
  SFileEntry named = entry;
  // The copied links would still point at the neighbours in the original listing, so both are cut
  // before the copy is used.
  named.prev = named.next = nullptr;
  named.name = name;
  return named;
}

// The entry with the split path's name when it has none of its own.
SFileEntry NamedEntry(const SPathSplit& path, const SFileEntry& entry) {
  return EntryNamed(entry, entry.name.empty() ? path.name : entry.name);
}

// Whether the disk has an entry at the path.
bool IsOnDisk(const std::string& path) { return SFileEntry().Load(path) == tarvo::os::SUCCESS; }

// The item becomes a new local item (the server does not know it).
void MakeNewLocal(CSyncItem& item) {
  // The server identity goes first and the flags are then replaced as a whole, so nothing left
  // from the deletion survives into the new local item.
  item.ResetServerIdentity();
  item.SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
}

}  // namespace

// ---- projects

void CSyncStore::CreateProject(CSmartPtr<CSyncProject>& project, const std::string& containingPath,
                               const SFileEntry& entry) {
  // Parent id 0 is what marks an item as a project root; other methods test for exactly that
  // value.
  CSmartPtr<CSyncItem> root = new CSyncItem(0, entry);
  root->SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  root->SetPermissions(PERM_OWNER);
  project = InsertProjectRoot(*root, entry.name, containingPath, std::string(), true);
  Report(*root, NO_SYNC_OPERATION);
}

CSyncItemList CSyncStore::ProcessProjectFolderEntry(const SPathSplit& path, int64_t watcherId,
                                                    const SFileEntry& entry) {
  // A file directly in the master project folder belongs to no project and yields an empty list.
  // Only folders go on.
  if (!entry.IsFolder()) return {};
  // A folder that already has an item, sought by path, watcher id and file id, is updated in
  // place. Without this test a repeated scan would create a second project for it.
  if (CSmartPtr<CSyncItem> item = FindItem(path.path, watcherId, static_cast<int64_t>(entry.fileId))) {
    return ApplyLocalEntry(item, watcherId, entry);
  }
  CSmartPtr<CSyncProject> project;
  // The name is taken from the path even when the entry carries one of its own, so the root's name
  // and the containing folder come from the same split.
  CreateProject(project, path.folder, EntryNamed(entry, path.name));
  CSyncItemList list;
  list += GetItem(project->GetFolderId());
  return list;
}

// ---- local entries

CSyncItemList CSyncStore::ProcessLocalEntry(const SPathSplit& path, int64_t watcherId, const SFileEntry& entry,
                                            bool createIfMissing) {
  return ProcessLocalEntryExcept(path, watcherId, NamedEntry(path, entry), createIfMissing, 0);
}

// Looks for the item the entry belongs to, from the strongest evidence to the weakest: watcher id,
// node id below the parent folder, path with type, then local name below the parent. A match of
// the same type and folder is updated; any other match is retired and the search runs once more
// without it. The parent folder must already have an item, otherwise the entry is logged and
// dropped when that parent is needed.
CSyncItemList CSyncStore::ProcessLocalEntryExcept(const SPathSplit& path, int64_t watcherId, const SFileEntry& entry,
                                                  bool createIfMissing, int64_t replacedId) {
  const int32_t type = entry.IsFolder() ? ITEM_FOLDER : ITEM_FILE;
  const int64_t nodeId = static_cast<int64_t>(entry.fileId);
  // The item replaced a moment ago is not taken again (its server name still matches).
  auto usable = [replacedId](CSmartPtr<CSyncItem> found) {
    // A replacedId of 0 excludes nothing, which is how ProcessLocalEntry starts the search.
    return found && replacedId != 0 && found->GetId() == replacedId ? nullptr : found;
  };
  auto ignored = [&path]() {
    LogCritical("sync: IGNORED, parent folder not yet created for " + path.path);
    return CSyncItemList();
  };

  CSmartPtr<CSyncItem> candidate = watcherId != 0 ? usable(GetItemByWatcherId(watcherId)) : nullptr;
  CSmartPtr<CSyncItem> parent;
  // The parent is fetched early only when it is needed, to search by node id or to check the
  // folder of a watcher match. A candidate found later by path alone leaves it null, and the
  // folder test below is then skipped.
  if (candidate || nodeId != 0) {
    parent = GetItemByPathAndType(ITEM_FOLDER, path.folder);
    if (!parent) return ignored();
    // The node id is searched below this parent only, so an entry moved in from another folder is
    // not matched by it.
    if (!candidate && nodeId != 0) candidate = usable(GetItemByNodeId(parent->GetId(), nodeId));
  }
  if (!candidate) candidate = usable(GetItemByPathAndType(type, path.path));
  if (!candidate) {
    if (!parent) parent = GetItemByPathAndType(ITEM_FOLDER, path.folder);
    if (!parent) return ignored();
    // This search is not given a type. It finds the old item when, say, a file took the place of a
    // folder with the same name, and the type test below then retires that item.
    candidate = usable(GetItemByLocalName(parent->GetId(), entry.name));
    if (!candidate) return createIfMissing ? CreateLocalItem(parent, watcherId, entry) : CSyncItemList();
  }

  // Example: an entry for file "b" matches by watcher id an item in another folder. The type
  // agrees but the parent ids differ, so the old item is treated as gone and "b" is looked up
  // again.
  if (candidate->GetItemType() == type && (!parent || candidate->GetParentId() == parent->GetId())) {
    // An item in conflict may share its path with another one, so an entry is applied to it only
    // while something really exists there.
    if (candidate->HasFlag(FLAG_CONFLICT) && !IsOnDisk(path.path)) return {};
    SetWatcherId(*candidate, watcherId);
    SetNodeId(*candidate, nodeId);
    CSyncItemList list = UpdateFromLocalEntry(candidate, entry);
    if (!list.IsEmpty()) CountUpdate();
    return list;
  }
  // Another type or another folder: the old item is gone, the entry is a new one.
  candidate->RemoveFlags(FLAG_RECOVERY);
  // OnLocalItemGone carries FLAG_RECOVERY over into AGENT_OBSOLETE, and flagged rows are left out
  // of the deletion counts. It is therefore removed beforehand, as this item was seen to be
  // replaced.
  CSyncItemList list = OnLocalItemGone(candidate);
  // The id of the retired item goes along so that the next pass rejects it. Otherwise the same
  // item could match again by its name and be retired again instead of making room for the new
  // one.
  list += ProcessLocalEntryExcept(path, watcherId, entry, createIfMissing, candidate->GetId());
  return list;
}

// Does for an item already found what the matching branch of ProcessLocalEntryExcept does. The
// path for the conflict test is built from the item, since the caller passes none.
CSyncItemList CSyncStore::ApplyLocalEntry(const CSmartPtr<CSyncItem>& item, int64_t watcherId,
                                          const SFileEntry& entry) {
  if (item->HasFlag(FLAG_CONFLICT)) {
    std::string path;
    GetItemPath(*item, path);
    if (!IsOnDisk(path)) {
      LogError("Sync ignore update: " + item->ToString());
      return {};
    }
  }
  SetWatcherId(*item, watcherId);
  SetNodeId(*item, static_cast<int64_t>(entry.fileId));
  CSyncItemList list = UpdateFromLocalEntry(item, entry);
  if (!list.IsEmpty()) CountUpdate();
  return list;
}

// Builds the item fully in memory, with the parent's permissions, and writes it only after the
// check for an unsubscribed parent. Returns the items to be handled, revived ancestors ahead of
// the new item.
CSyncItemList CSyncStore::CreateLocalItem(const CSmartPtr<CSyncItem>& parent, int64_t watcherId,
                                          const SFileEntry& entry) {
  CSmartPtr<CSyncItem> item = new CSyncItem(parent->GetId(), entry);
  item->SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  item->SetPermissions(parent->GetPermissions());
  if (watcherId != 0) item->SetWatcherId(watcherId);
  // Leaving here means no row is written: the parent is about to go with its project, and a new
  // child must not bring it back.
  if (parent->GetStatus() == PENDING_DELETE && parent->HasFlag(FLAG_UNSUBSCRIBE)) {
    LogCritical("Sync: ignore new item in unsubscribed project: " + item->ToString());
    return {};
  }
  CreateItem(*item);
  CSyncItemList list;
  // A new entry below a folder waiting for deletion shows that the folder is in use again, so its
  // pending ancestors are revived too.
  if (parent->GetStatus() == PENDING_DELETE) list = RevivePendingDeleteAncestors(parent);
  list += item;
  NotifyNameOthersCannotMake(*item);
  CountUpdate();
  return list;
}

// Goes straight to the insert without searching for an existing item, unlike ProcessLocalEntry.
// The caller must know that the entry has none.
CSyncItemList CSyncStore::CreateLocalItemInFolder(const SPathSplit& path, int64_t watcherId,
                                                  const SFileEntry& entry) {
  CSmartPtr<CSyncItem> parent = GetItemByPathAndType(ITEM_FOLDER, path.folder);
  if (!parent) {
    LogCritical("sync: IGNORED, parent folder not yet created for " + path.path);
    return {};
  }
  return CreateLocalItem(parent, watcherId, NamedEntry(path, entry));
}

// Climbs from the item through its pending ancestors and turns each into a new local item, then
// brings back rejected items below the topmost one. Example: with folder 3 in folder 2 in root 1,
// where 2 and 3 are pending, the list grows from 3 to 2, 3 and the climb stops at 1. An item that
// is not pending gives an empty list.
CSyncItemList CSyncStore::RevivePendingDeleteAncestors(const CSmartPtr<CSyncItem>& item) {
  CSyncItemList list;
  CSmartPtr<CSyncItem> current = item;
  CSmartPtr<CSyncItem> top;
  while (current && current->GetStatus() == PENDING_DELETE) {
    MakeNewLocal(*current);
    UpdateItem(*current, NO_SYNC_OPERATION);
    // Each parent is put ahead of its child, so that a folder is handled before what it contains.
    list.PushFront(current);
    top = current;
    // A project root has no parent row; going on would try to load an item with id 0.
    if (current->GetParentId() == 0) break;
    // A missing ancestor throws CConsistencyError "Sync Item not found".
    current = new CSyncItem(*m_Db, current->GetParentId());
  }
  if (top) ReviveRejectedDescendants(*top, list);
  return list;
}

void CSyncStore::ReviveRejectedDescendants(const CSyncItem& folder, CSyncItemList& list) {
  std::list<int64_t> queue{folder.GetId()};
  while (!queue.empty()) {
    const int64_t folderId = queue.front();
    queue.pop_front();
    // Folders are selected whatever their status, because rejected items can lie below a folder
    // that is not rejected itself.
    sqlite3x::sqlite3_command select(*m_Db,
                                     "select * from sync_items where parent_id=? and (status=? or item_type=?)");
    select.bind(1, folderId);
    select.bind(2, int32_t{DIRTY_REJECTED});
    select.bind(3, int32_t{ITEM_FOLDER});
    for (const CSmartPtr<CSyncItem>& child : AllItems(select)) {
      if (child->GetStatus() == DIRTY_REJECTED) {
        child->SetStatus(AGENT_DIRTY);
        UpdateItem(*child, NO_SYNC_OPERATION);
        list.AppendOnce(child);
      }
      if (child->IsFolder()) queue.push_back(child->GetId());
    }
  }
}

// Changes the item in memory according to its status and writes it once at the end, together with
// the operation to report. The returned list holds the items that need further handling; callers
// count an update only when it is not empty.
CSyncItemList CSyncStore::UpdateFromLocalEntry(const CSmartPtr<CSyncItem>& item, const SFileEntry& entry) {
  CSyncItemList list;
  int32_t operation = NO_SYNC_OPERATION;
  bool checkNamesake = true;
  // A project root keeps its recovery flag here; any other item loses it as soon as the disk shows
  // it exists.
  if (item->GetParentId() != 0) item->RemoveFlags(FLAG_RECOVERY);
  RenameForeignProjectRoot(*item, entry.name);
  switch (item->GetStatus()) {
    case IN_SYNC:
      if (item->UpdateFromEntry(entry)) {
        item->SetStatus(AGENT_DIRTY);
        list += item;
      }
      break;
    case AGENT_DIRTY:
      if (item->UpdateFromEntry(entry)) list += item;
      break;
    case SERVER_DIRTY:
    case PENDING_UPDATE:
      // The callee may set the operation, which is then reported by the write at the end.
      ApplyServerDirtyLocalEntry(item, entry, list, operation);
      break;
    case AGENT_OBSOLETE:
      // The item was taken for deleted and has come back. Without unsent changes it is first
      // assumed to be in sync, and only a difference from the entry or a missing server file id
      // makes it a local change.
      if (!item->HasFlag(FLAG_NOTIFY_DIRTY)) {
        item->SetStatusAndFlags(IN_SYNC, 0);
        if (item->UpdateFromEntry(entry)) {
          item->SetStatus(AGENT_DIRTY);
        } else if (!item->HasSrvFileId()) {
          item->SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
        }
      } else {
        // FLAG_NOTIFY_DIRTY was kept by OnLocalItemGone, so there were unsent changes before the
        // deletion. The item is dirty again whether or not the entry differs.
        item->SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
        item->UpdateFromEntry(entry);
      }
      if (item->GetStatus() == AGENT_DIRTY) {
        // Back as a local change, with what was below it (the revive appends the item first).
        ReviveDeletedTree(list, item, false);
      } else {
        list += item;
        checkNamesake = false;
      }
      break;
    case DIRTY_REJECTED:
      // New times and content do not lift a rejection; only a new name makes the item a local
      // change again.
      item->UpdateTimes(entry);
      if (item->UpdateName(entry)) {
        item->SetStatus(AGENT_DIRTY);
        list += item;
      }
      break;
    case NEW_PLACEHOLDER:
      item->AcceptServerName();
      item->SetStatusAndFlags(IN_SYNC, 0);
      break;
    case PENDING_DELETE:
      if (!item->HasFlag(FLAG_UNSUBSCRIBE)) {
        // An unchanged entry leaves the pending deletion in force. A changed one cancels it, and
        // the revive list already contains the item itself.
        if (item->UpdateFromEntry(entry)) {
          list += RevivePendingDeleteAncestors(item);
        }
      } else {
        // The project is being unsubscribed, so the row only follows the disk and keeps its status
        // and flags.
        item->SetSize(static_cast<int64_t>(entry.size));
        item->SetMtime(entry.mtime);
        item->SetName(entry.name);
        list += item;
      }
      break;
  }
  // Must run before the write below: the check sets or clears conflict flags on this item in
  // memory and leaves storing them to that UpdateItem.
  if (checkNamesake && item->GetStatus() == AGENT_DIRTY &&
      (item->IsColumnModified(CSyncItem::COL_NAME) || item->IsColumnModified(CSyncItem::COL_STATUS))) {
    CheckServerDirtyNamesake(*item);
  }
  UpdateItem(*item, operation);
  return list;
}

// Merges a local entry into an item that also has a change from the server. Name and content are
// judged separately: a changed name may confirm or raise a rename request, while changed content
// becomes a local change, or a conflict if a server update is still pending.
void CSyncStore::ApplyServerDirtyLocalEntry(const CSmartPtr<CSyncItem>& item, const SFileEntry& entry,
                                            CSyncItemList& list, int32_t& operation) {
  if (item->IsFolder() && !item->HasFlag(FLAG_REQ_RENAME)) {
    item->MergeFolder(entry);
    list += item;
    return;
  }
  // All comparisons are made before SetName, which would otherwise make the names equal and hide
  // the rename.
  const bool nameDiffers = item->HasName() && item->GetName() != entry.name;
  const bool contentDiffers = item->IsFileChanged(entry);
  const bool updatePending = item->HasFlag(FLAG_REQ_UPDATE) || item->GetStatus() == PENDING_UPDATE;
  const std::string serverName = item->GetServerSideName();
  if (!entry.name.empty()) item->SetName(entry.name);
  if (nameDiffers) {
    if (item->HasFlag(FLAG_REQ_RENAME)) {
      LogError("Rename request confirmed");
      item->RemoveFlags(FLAG_REQ_RENAME);
      operation = item->IsFolder() ? SRV_FOLDER_RENAME : SRV_FILE_RENAME;
    }
    // Example: the item is "a.txt", the server calls it "b.txt" and a rename was requested. An
    // entry "b.txt" removes the request, sets the rename operation and, with no update pending,
    // leaves the item in sync. If an update is pending the status stays, so that the content is
    // still fetched.
    if (item->GetName() == serverName) {
      if (!updatePending) {
        item->ClearServerName();
        item->SetStatusAndFlags(IN_SYNC, 0);
      }
    } else {
      // The local name still differs from the server's, so the request stands, even if it was
      // removed just above.
      item->AddFlags(FLAG_REQ_RENAME);
    }
  }
  if (!contentDiffers) {
    item->UpdateTimes(entry);
  } else if (!updatePending) {
    item->UpdateTimes(entry);
    // This may overrule the IN_SYNC set by the name part: the names agree but the content still
    // has to go up.
    item->SetStatus(AGENT_DIRTY);
    item->AddFlags(FLAG_NOTIFY_DIRTY);
    list += item;
  } else {
    list += ResolveUpdateConflict(item, entry);
  }
  // The content part may have listed the item already, hence the append that avoids a duplicate.
  if (nameDiffers) list.AppendOnce(item);
}

void CSyncStore::CheckServerDirtyNamesake(CSyncItem& item) {
  CSmartPtr<CSyncItem> namesake = FindServerDirtySibling(item);
  if (!namesake) {
    // The name clash is over, so the conflict flags go. The caller stores the item.
    if (item.HasFlag(FLAG_CONFLICT)) item.RemoveFlags(FLAG_CONFLICT | FLAG_FORCE_CONFLICT);
    return;
  }
  if (!namesake->HasFlag(FLAG_CONFLICT)) {
    namesake->AddFlags(FLAG_CONFLICT);
    // The namesake is written here because no caller holds it; the item itself is left to the
    // caller's write.
    UpdateItem(*namesake, NO_SYNC_OPERATION);
  }
  item.AddFlags(FLAG_CONFLICT);
  AddConflictRecord(item.GetId(), namesake->GetSrvFileId());
}

// Splits one item into two: a new local item for the content on disk, and the old item, which
// stays the server's. Only the new one is written here; UpdateFromLocalEntry stores the old one
// afterwards.
CSyncItemList CSyncStore::ResolveUpdateConflict(const CSmartPtr<CSyncItem>& item, const SFileEntry& entry) {
  LogCritical("Resolve update conflict: " + item->ToString());
  CSmartPtr<CSyncItem> fresh = new CSyncItem(item->GetParentId(), entry);
  fresh->SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  fresh->SetPermissions(item->GetPermissions());
  // The watcher id follows the file on disk, and it is read before the old item is detached.
  if (item->HasWatcherId()) fresh->SetWatcherId(item->GetWatcherId());
  const std::string serverName = item->GetServerSideName();
  // The server's copy keeps its identity and is fetched again; the local copy is the new item.
  item->DetachLocal();
  // Only when both copies claim the same name, case aside, can they not stand side by side, so
  // only then are both flagged.
  if (EqualUtf8NoCase(entry.name, serverName)) {
    item->AddFlags(FLAG_CONFLICT);
    fresh->AddFlags(FLAG_CONFLICT);
  }
  m_PathCache.DropItem(*item);
  CreateItem(*fresh);
  CSyncItemList list;
  list += fresh;
  list += item;
  AddConflictRecord(fresh->GetId(), item->GetSrvFileId());
  return list;
}

// Decides by status what a vanished local entry means: the row becomes AGENT_OBSOLETE, stays for
// the server's copy to be fetched, or is deleted. The list receives the items still to be handled
// and stays empty where the row is simply removed.
CSyncItemList CSyncStore::OnLocalItemGone(const CSmartPtr<CSyncItem>& item) {
  CSyncItemList list;
  auto detachAndWrite = [&]() {
    item->DetachLocal();
    UpdateItem(*item, NO_SYNC_OPERATION);
    list += item;
  };
  switch (item->GetStatus()) {
    case IN_SYNC:
    case DIRTY_REJECTED:
      item->SetStatusAndFlags(AGENT_OBSOLETE, item->GetFlags() & FLAG_RECOVERY);
      detachAndWrite();
      break;
    case AGENT_DIRTY:
      // A local copy in conflict is dropped outright, so no deletion is raised for a name that the
      // server's item also uses.
      if (item->HasFlag(FLAG_CONFLICT)) {
        DeleteItem(*item);
        break;
      }
      // FLAG_NOTIFY_DIRTY has to survive, since UpdateFromLocalEntry reads it to recognise unsent
      // changes if the entry comes back.
      item->SetStatusAndFlags(AGENT_OBSOLETE, item->GetFlags() & (FLAG_UPLOAD | FLAG_NOTIFY_DIRTY | FLAG_RECOVERY));
      detachAndWrite();
      break;
    case SERVER_DIRTY:
      // An item still to be fetched keeps SERVER_DIRTY and loses only its local side, so a local
      // deletion does not cancel the download.
      if (!item->HasFlag(FLAG_REQ_UPDATE | FLAG_MISSING)) {
        item->SetStatusAndFlags(AGENT_OBSOLETE, item->GetFlags() & FLAG_RECOVERY);
      }
      detachAndWrite();
      break;
    case AGENT_OBSOLETE:
      list += item;
      break;
    case NEW_PLACEHOLDER:
      DeleteItem(*item);
      break;
    case PENDING_DELETE:
      if (item->GetParentId() == 0 && item->HasFlag(FLAG_UNSUBSCRIBE)) {
        // The row stays while the unsubscribe still has to be sent; otherwise nothing needs it any
        // more.
        if (item->HasFlag(FLAG_SEND_UNSUBSCRIBE)) {
          item->DetachLocal();
          UpdateItem(*item, NO_SYNC_OPERATION);
        } else {
          DeleteItem(*item);
        }
        break;
      }
      // The deletion is reported while the row still exists. Items inside an unsubscribed project
      // skip the report, since only the local copy went away.
      if (!item->HasFlag(FLAG_UNSUBSCRIBE)) {
        const int32_t operation = !item->IsFolder()          ? SRV_FILE_DELETE
                                  : item->GetParentId() == 0 ? SRV_PROJECT_DELETE
                                                             : SRV_FOLDER_DELETE;
        Report(*item, operation);
      }
      DeleteItem(*item);
      break;
    case PENDING_UPDATE:
      item->DetachLocal();
      item->RemoveFlags(FLAG_RECOVERY);
      UpdateItem(*item, NO_SYNC_OPERATION);
      list += item;
      break;
  }
  CountUpdate();
  return list;
}

}  // namespace tarvo::sync
