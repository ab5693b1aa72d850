/*
 * Finds local changes that the server refuses and carries out the remedy selected for each.
 * CollectViolations takes candidate rows, asks the store for their level and kind of refusal, and
 * makes entries with the item's id, its path, the possible actions and a preset selection.
 * FixViolations takes such a list, loads each item again by its id and runs the matching fix,
 * which either changes the disk or resets rows so that the server's state comes back. The fixes
 * test the status themselves, since it may have changed after the list was made. Scheduler and
 * progress manager may both be null.
 */
#include "store/PermissionsUpdate.h"

#include <cstdlib>

#include "windows/FileNames.h"
#include "store/ProgressManager.h"
#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "db/SyncDatabase.h"
#include "db/SyncProjects.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"

namespace tarvo::sync::perms {

namespace {

// MoveFix tries at most 100 names: attempts 0 to 49 use their own number, attempts 50 to 99 a
// random one, which gets past a long run of taken numbers.
constexpr int kMoveTries = 100;
constexpr int kNumberedTries = 50;

// AGENT_OBSOLETE is left out, so the delete, move and rename fixes leave a locally deleted item
// alone.
bool IsLocalChange(int32_t status) { return status == AGENT_DIRTY || status == DIRTY_REJECTED; }

}  // namespace

CPermissionsUpdate::CPermissionsUpdate(CSyncDatabase& db, CSyncStore& store, IScheduler* scheduler,
                                       CProgressManager* progress)
    : m_Db(db), m_Store(store), m_Scheduler(scheduler), m_Progress(progress) {}

// Compares with the direct parent only, which is enough: in a chain of new folders A, B and C, all
// refused as creations, B is hidden by A and C by B, so only A is listed. A parent refused for
// another kind hides nothing.
bool CPermissionsUpdate::IsTopmostViolation(const CSyncItem& item, int32_t kind) {
  if (item.GetParentId() == 0) return true;
  const CSyncItem parent(m_Db, item.GetParentId());
  return m_Store.GetViolationKind(parent, m_Store.GetEffectivePermissions(parent)) != kind;
}

CSmartPtr<CViolation> CPermissionsUpdate::MakeViolation(const CSyncItem& item, int32_t level, int32_t kind,
                                                        int32_t selection) {
  CSmartPtr<CViolation> violation = new CViolation();
  violation->syncItemId = item.GetId();
  m_Store.GetItemPath(item, violation->path);
  if (item.HasSrvFileId()) violation->serverFileId = item.GetSrvFileId();
  violation->permissions = level;
  violation->permissionDenied = kind;
  // The selection is the only action at first; a caller that offers alternatives replaces the list
  // and keeps the selection among them.
  violation->actions = {selection};
  violation->selection = selection;
  return violation;
}

void CPermissionsUpdate::CollectViolations(CViolationList& list) {
  list.Clear();
  CSyncItemList items;
  {
    // The flags bring in rows whose status is not a local change, such as SERVER_DIRTY, which
    // GetViolationKind also judges. The rows are only candidates, and all are read before the loop
    // so that its own queries run after this select is done.
    sqlite3x::sqlite3_command select(m_Db, "select * from sync_items where status in (?,?,?) or (flags & ?)");
    select.bind(1, int32_t{AGENT_DIRTY});
    select.bind(2, int32_t{AGENT_OBSOLETE});
    select.bind(3, int32_t{DIRTY_REJECTED});
    select.bind(4, int32_t{FLAG_NOTIFY_DIRTY | FLAG_NOTIFY_RENAME});
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) items += CSmartPtr<CSyncItem>(new CSyncItem(row));
  }
  for (CSyncItem* item = items.Head().Get(); item; item = item->Next().Get()) {
    // Below a deleted folder the folder's deletion is reported instead.
    if (m_Store.HasObsoleteAncestor(*item)) continue;
    const int32_t level = m_Store.GetEffectivePermissions(*item);
    const int32_t kind = m_Store.GetViolationKind(*item, level);
    CSmartPtr<CViolation> violation;
    switch (kind) {
      case UPDATE_PERMISSIONS_DENIED:
        // Only once the server refused the upload.
        if (!m_Scheduler || !m_Scheduler->IsUploadPermissionDenied(item->GetId())) break;
        violation = MakeViolation(*item, level, kind, ACTION_MOVE_DOWNLOAD);
        violation->actions = {ACTION_MOVE_DOWNLOAD, ACTION_DELETE_DOWNLOAD};
        break;
      case CREATE_PERMISSIONS_DENIED:
        // Moving or deleting a folder takes its contents along, so the entries below it would be
        // redundant.
        if (!IsTopmostViolation(*item, kind)) break;
        violation = MakeViolation(*item, level, kind, ACTION_MOVE);
        violation->actions = {ACTION_MOVE, ACTION_DELETE};
        break;
      case RENAME_PERMISSIONS_DENIED:
        violation = MakeViolation(*item, level, kind, ACTION_RENAME);
        violation->parameter = item->GetServerSideName();
        break;
      case DELETE_PERMISSIONS_DENIED:
        if (IsTopmostViolation(*item, kind)) violation = MakeViolation(*item, level, kind, ACTION_CREATE);
        break;
      default:
        break;
    }
    if (violation) list.Append(violation);
  }
}

void CPermissionsUpdate::FixViolations(const CViolationList& list, const std::string& moveFolder) {
  for (size_t i = 0; i < list.Count(); ++i) {
    const CSmartPtr<CViolation> violation = list.At(i);
    CSmartPtr<CSyncItem> item = m_Store.GetItem(violation->syncItemId);
    // The item may have gone since the list was made; its entry is then skipped.
    if (!item) continue;
    // The entry's own parameter goes before the common folder. Only the two move actions use the
    // target, so the server name in a rename entry is never taken for a folder.
    const std::string& target = violation->parameter.empty() ? moveFolder : violation->parameter;
    switch (violation->selection) {
      case ACTION_DELETE:
        DeleteFix(*item);
        break;
      case ACTION_RENAME:
        RenameFix(item);
        break;
      case ACTION_MOVE:
        MoveFix(*item, target);
        break;
      case ACTION_CREATE:
        CreateFix(item);
        break;
      case ACTION_DELETE_DOWNLOAD:
        // The disk comes first: CreateFix detaches the local side and sets SERVER_DIRTY on this
        // same object, after which DeleteFix would return at its status test. The move with
        // download below keeps the same order.
        DeleteFix(*item);
        CreateFix(item);
        break;
      case ACTION_MOVE_DOWNLOAD:
        MoveFix(*item, target);
        CreateFix(item);
        break;
      default:
        break;
    }
  }
  if (m_Progress) m_Progress->OnUpdateReceived();
}

void CPermissionsUpdate::DeleteFix(const CSyncItem& item) {
  if (!IsLocalChange(item.GetStatus())) return;
  LogCritical("Delete fix for: " + item.ToString());
  std::string path;
  m_Store.GetItemPath(item, path);
  // Other users may write the projects folder: the item is reached below it without following a link.
  const os::EStatusCode status = os::MoveToTrash(m_Store.GetMasterProjectFolder(), path);
  LogCritical("Move to trash " + path + ": " + os::StatusName(status));
}

// Renames nothing on disk itself: it marks the row as needing a rename from the server, and the
// scheduler, when there is one, gets the item after the row is stored.
void CPermissionsUpdate::RenameFix(const CSmartPtr<CSyncItem>& item) {
  if (!IsLocalChange(item->GetStatus()) || !item->HasFlag(FLAG_NOTIFY_RENAME)) return;
  LogCritical("Rename fix for: " + item->ToString());
  item->SetStatusAndFlags(SERVER_DIRTY, FLAG_REQ_RENAME);
  m_Store.UpdateItem(*item, NO_SYNC_OPERATION);
  if (m_Scheduler) m_Scheduler->UpdateItemCommands(item);
}

void CPermissionsUpdate::MoveFix(const CSyncItem& item, const std::string& targetFolder) {
  if (!IsLocalChange(item.GetStatus())) return;
  LogCritical("Move fix for: " + item.ToString());
  std::string source;
  m_Store.GetItemPath(item, source);
  const std::string& name = item.GetEffectiveName();
  for (int attempt = 0; attempt < kMoveTries; ++attempt) {
    const int number = attempt < kNumberedTries ? attempt : std::rand();
    const std::string target = MakeAbsolutePath(
        targetFolder, item.IsFolder() ? MakeFolderName(name, number, std::string()) : MakeFileName(name, number, std::string()));
    // Other users may write the projects folder and the move folder: both names are reached from their
    // drive's root without following a link, so that a folder swapped for one moves nothing else.
    const os::EStatusCode status = os::RenameFile(std::string(), source, target);
    // Only a taken name leads to another attempt; success or any other error is logged and ends
    // the loop.
    if (status == os::FILE_EXISTS_ERROR) continue;
    if (status == os::SUCCESS) {
      LogCritical("Sync moved file: " + source + " -> " + target);
    } else {
      LogCritical("Sync move file " + source + " failed: " + os::StatusName(status));
    }
    return;
  }
}

void CPermissionsUpdate::CreateFix(const CSmartPtr<CSyncItem>& item) {
  const int32_t status = item->GetStatus();
  // Without a server id there is no server copy to bring back, so a new item is left as it is.
  if ((status != AGENT_OBSOLETE && !IsLocalChange(status)) || !item->HasSrvFileId()) return;
  LogCritical("Create fix for: " + item->ToString());
  CSyncItemList touched;
  {
    // The whole subtree is reset in one transaction, and the scheduler hears of the items only
    // after the commit, so its commands rest on stored rows.
    sqlite3x::sqlite3_transaction transaction(m_Db);
    touched = ResetSubtree(item, false);
    transaction.commit();
  }
  if (!m_Scheduler) return;
  for (CSyncItem* each = touched.Head().Get(); each; each = each->Next().Get()) {
    m_Scheduler->UpdateItemCommands(CSmartPtr<CSyncItem>(each));
  }
}

// Works from the top down and returns every item visited, parents before their children, including
// those whose row was not changed.
CSyncItemList CPermissionsUpdate::ResetSubtree(const CSmartPtr<CSyncItem>& item, bool belowNewItem) {
  CSyncItemList result;
  if (!belowNewItem && item->HasSrvFileId()) {
    // The server's copy comes back in place of the local one.
    item->DetachLocal();
    // A folder is asked for again as an update, while a file is marked missing.
    item->SetStatusAndFlags(SERVER_DIRTY, item->IsFolder() ? FLAG_REQ_UPDATE : FLAG_MISSING);
    m_Store.UpdateItem(*item, NO_SYNC_OPERATION);
  } else {
    if (item->GetStatus() != AGENT_OBSOLETE) {
      item->ResetServerIdentity();
      item->SetStatusAndFlags(PENDING_DELETE, 0);
      m_Store.UpdateItem(*item, NO_SYNC_OPERATION);
    }
    // Holds for everything further down, even items with a server id. If server folder S holds new
    // folder N with file F, S becomes SERVER_DIRTY, N becomes PENDING_DELETE, and so does F unless
    // it is already AGENT_OBSOLETE. The parameter is a copy, so N's siblings are judged on their
    // own.
    belowNewItem = true;
  }
  result += item;
  if (!item->IsFolder()) return result;
  for (const CSmartPtr<CSyncItem>& child : m_Store.ChildItems(item->GetId())) {
    CSyncItemList below = ResetSubtree(child, belowNewItem);
    result += below;
  }
  return result;
}

}  // namespace tarvo::sync::perms
