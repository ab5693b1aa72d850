// Local renames, free names in a folder, and the repairs for two rows that clash on a name or on the
// server file id.
#include <cstdlib>

#include "windows/FileNames.h"
#include "base/SyncConfig.h"
#include "base/SyncLog.h"
#include "base/Utf8NoCase.h"
#include "db/ConsistencyError.h"
#include "db/SyncDatabase.h"
#include "db/SyncProjects.h"
#include "db/TableRecords.h"
#include "store/SyncStore.h"
#include "windows/FileEntry.h"

namespace tarvo::sync {

namespace {

// Names are tried this often before a clash counts as unresolvable.
constexpr int kNameTries = 100;

// A pseudo-random number of the range the names have always carried: 0 to 32767.
int NameRandom() { return std::rand() & 0x7FFF; }

}  // namespace

// Brings the database in line with a rename already made on the disk. The list holds the items
// that changed: first those of a replaced item, then a sibling in conflict, then the renamed item.
// It is empty when the rename concerns only the local name of another user's project or is ignored
// after a conflict resolution.
CSyncItemList CSyncStore::RenameLocalItem(const CSmartPtr<CSyncItem>& item, const std::string& newName) {
  m_PathCache.DropItem(*item);
  if (RenameForeignProjectRoot(*item, newName)) return {};
  CSyncItemList list;
  if (item->GetParentId() != 0) {
    if (CSmartPtr<CSyncItem> holder = FindOtherWithLocalName(*item, newName)) {
      if (IsRenameAfterConflictResolution(*item, *holder)) return {};
      // The item that held the name locally is gone from the disk: the rename replaced it.
      m_PathCache.DropItem(*holder);
      // The former holder is dealt with before ApplyLocalRename, so that the name is free when the
      // item takes it.
      list = OnLocalItemGone(holder);
    }
  }
  bool conflict = false;
  // A sibling that the server has changed and that bears the new name is not replaced. It is
  // flagged, and the conflict mark is handed on to SetLocalName for the renamed item.
  if (CSmartPtr<CSyncItem> sibling = FindServerDirtySiblingNamed(*item, newName)) {
    sibling->AddFlags(FLAG_CONFLICT);
    UpdateItem(*sibling, NO_SYNC_OPERATION);
    list += sibling;
    conflict = true;
  }
  list += ApplyLocalRename(item, newName, conflict);
  NotifyNameOthersCannotMake(*item);
  CountUpdate();
  return list;
}

// True means the rename is fully handled and the caller must stop. A project without an owner, or
// owned by the user, gives false and takes the normal way, which can reach the server.
bool CSyncStore::RenameForeignProjectRoot(CSyncItem& item, const std::string& newName) {
  if (item.GetParentId() != 0 || !item.HasName() || item.GetName() == newName) return false;
  CSmartPtr<CSyncProject> project = m_PathCache.FindProjectByFolder(item.GetId());
  if (!project || !project->HasOwner()) return false;
  const std::string userName = m_Config ? m_Config->UserName() : std::string();
  if (project->GetOwner() == userName) return false;
  // Another user's project keeps its name on the server: the rename stays local.
  item.SetName(newName);
  UpdateItem(item, NO_SYNC_OPERATION);
  return true;
}

bool CSyncStore::IsRenameAfterConflictResolution(const CSyncItem& renamed, const CSyncItem& holder) {
  const int32_t status = renamed.GetStatus();
  if (status != SERVER_DIRTY && status != PENDING_UPDATE && status != IN_SYNC) return false;
  if (holder.GetStatus() != AGENT_DIRTY && holder.GetStatus() != IN_SYNC) return false;
  std::string path;
  GetItemPath(holder, path);
  SFileEntry entry;
  if (entry.Load(path) != tarvo::os::SUCCESS) return false;
  // If the file at the holder's path still has the size and time of the holder's row, the renamed
  // item did not replace it. With 120 bytes recorded, 120 on the disk and equal times the rename
  // is ignored; with 300 on the disk it is a real one. A file that cannot be loaded also counts as
  // real.
  if (static_cast<int64_t>(entry.size) != holder.GetSize() || entry.mtime != holder.GetMtime()) return false;
  LogInfo("Ignore rename after conflict resolution: " + renamed.ToString() + " => " + holder.ToString());
  return true;
}

CSyncItemList CSyncStore::ApplyLocalRename(const CSmartPtr<CSyncItem>& item, const std::string& newName,
                                           bool conflict) {
  int32_t operation = NO_SYNC_OPERATION;
  // The status decides how the new name travels. An IN_SYNC item becomes a local change flagged
  // for the rename, whereas a SERVER_DIRTY item keeps its status and passes a rename operation to
  // UpdateItem, unless it is already flagged for one. An item due for deletion only changes its
  // local name.
  switch (item->GetStatus()) {
    case IN_SYNC:
      item->SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_RENAME);
      item->SetLocalName(newName, conflict);
      break;
    case AGENT_DIRTY:
    case PENDING_UPDATE:
      item->SetLocalName(newName, conflict);
      break;
    case SERVER_DIRTY:
      item->SetLocalName(newName, conflict);
      if (!item->HasFlag(FLAG_NOTIFY_RENAME | FLAG_REQ_RENAME)) {
        operation = item->IsFolder() ? SRV_FOLDER_RENAME : SRV_FILE_RENAME;
      }
      break;
    case AGENT_OBSOLETE:
      // A rename shows that the item exists locally after all, so it becomes a local change again.
      // Without a server id it is also flagged as new content to announce.
      item->SetStatus(AGENT_DIRTY);
      if (!item->HasSrvFileId()) item->AddFlags(FLAG_NOTIFY_DIRTY);
      item->SetLocalName(newName, conflict);
      break;
    case DIRTY_REJECTED:
      item->SetStatus(AGENT_DIRTY);
      item->SetLocalName(newName, conflict);
      break;
    case NEW_PLACEHOLDER: {
      std::string path;
      GetItemPath(*item, path);
      throw CConsistencyError("Rename of NewPlaceholder item", item->GetId(), path);
    }
    case PENDING_DELETE:
      item->SetName(newName);
      break;
  }
  UpdateItem(*item, operation);
  CSyncItemList list;
  list += item;
  return list;
}

std::string CSyncStore::MakeRenamedName(const CSyncItem& item) {
  // Bounded like the unique server names: a folder whose names are all taken is an error, not a hang.
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    // The suffix follows the whole name, extension included: "a.txt" can become "a.txt renamed
    // 1234". The name is only returned, not stored in the item.
    const std::string name = item.GetServerSideName() + " renamed " + std::to_string(NameRandom());
    if (!GetItemByServerName(item.GetParentId(), name)) return name;
  }
  throw CConsistencyError("Sync item cannot make unique name", item.HasId() ? item.GetId() : 0);
}

bool CSyncStore::IsServerNameTaken(const CSyncItem& item, const std::string& name) {
  // The comparison with srv_file_id keeps the item from clashing with its own row. In SQL it is
  // never true for a null id, so rows without a server id do not count as taking the name.
  sqlite3x::sqlite3_command select(*m_Db,
                                   "select id from sync_items where parent_id=? and srv_file_id!=? and status in "
                                   "(?,?,?) and ifnull(server_name,name)=? collate utf8ci");
  select.bind(1, item.GetParentId());
  select.bind(2, item.HasSrvFileId() ? item.GetSrvFileId() : std::string());
  select.bind(3, int32_t{IN_SYNC});
  select.bind(4, int32_t{SERVER_DIRTY});
  select.bind(5, int32_t{PENDING_UPDATE});
  select.bind(6, name);
  sqlite3x::sqlite3_reader row = select.executereader();
  return row.read();
}

// Changes the item in memory only; the caller has to save it. After 100 names that are all taken
// it throws and leaves the item as it was.
void CSyncStore::MakeUniqueServerName(CSyncItem& item) {
  const std::string original = item.GetServerSideName();
  std::string candidate = original;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kNameTries) {
      throw CConsistencyError("Sync item cannot make unique name", item.HasId() ? item.GetId() : 0);
    }
    if (!IsServerNameTaken(item, candidate)) break;
    // The first clash numbers with 0, the name itself; then 1 to 49, then random numbers.
    const int number = attempt <= 49 ? attempt : NameRandom();
    // Numbers are applied to the original name, not to the last candidate, so they do not pile up.
    // If the name itself and number 1 are taken, the next candidate carries number 2.
    candidate = item.IsFolder() ? MakeFolderName(original, number, std::string())
                                : MakeFileName(original, number, std::string());
  }
  if (candidate == original) return;
  LogCritical("Making unique name: fileid " + item.GetSrvFileId() + ": " + original + " -> " + candidate);
  // The numbered name is this agent's: the server keeps its own.
  if (!item.HasSrvName()) item.SetSrvName(original);
  item.SetServerName(candidate);
}

void CSyncStore::MakeConflictingLocalItem(CSyncItem& item, uint32_t flags, const std::string& fileId) {
  // The server identity goes before the row is saved; otherwise the item could still claim the id
  // that belongs to the other row.
  item.ResetServerIdentity();
  item.SetStatusAndFlags(AGENT_DIRTY, flags);
  UpdateItem(item, NO_SYNC_OPERATION);
  AddConflictRecord(item.GetId(), fileId);
}

// Two rows must not share a server id. With equal names, ignoring case, the stored row keeps the
// id and this item becomes a new local one; with different names the stored row is deleted and
// this item keeps the id. True means a clash was found and the item has been saved.
bool CSyncStore::ResolveDuplicateFileId(CSyncItem& item) {
  CSmartPtr<CSyncItem> other = GetItemByFileId(item.GetSrvFileId());
  if (!other) return false;
  if (EqualUtf8NoCase(other->GetServerSideName(), item.GetServerSideName())) {
    // The item was merged with a server item it is not: it becomes a new local item in conflict.
    LogInfo("False sync items merge with " + other->ToString());
    MakeConflictingLocalItem(item, FLAG_CONFLICT | FLAG_FORCE_CONFLICT | FLAG_NOTIFY_DIRTY, other->GetSrvFileId());
    return true;
  }
  LogError("# # # # # # # # # # DUPLICATE ITEM ISSUE: " + other->ToString());
  // Deleted before the item is saved, so that both rows never hold the same id.
  DeleteItem(*other);
  UpdateItem(item, NO_SYNC_OPERATION);
  return true;
}

bool CSyncStore::ResolveEncodingNameClash(CSyncItem& item) {
  CSmartPtr<CSyncItem> sibling;
  {
    // Unlike IsServerNameTaken this looks at siblings in every status, with or without a server
    // id, and excludes the item by its row id.
    sqlite3x::sqlite3_command select(
        *m_Db, "select * from sync_items where parent_id=? and ifnull(server_name,name)=? collate utf8ci and id!=?");
    select.bind(1, item.GetParentId());
    select.bind(2, item.GetName());
    select.bind(3, item.GetId());
    sibling = FirstItem(select);
  }
  if (!sibling) return false;
  LogInfo("Rename sync item to item with same name and diff encoding: " + sibling->ToString());
  MakeConflictingLocalItem(item, FLAG_CONFLICT | FLAG_FORCE_CONFLICT | FLAG_NOTIFY_RENAME, sibling->GetSrvFileId());
  return true;
}

void CSyncStore::AddConflictRecord(int64_t itemId, const std::string& fileId) {
  CConflictRecord(itemId, fileId).Create(*m_Db);
}

}  // namespace tarvo::sync
