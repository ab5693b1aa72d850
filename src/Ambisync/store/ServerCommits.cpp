// The store's side of the server's answers to what the agent asked for: confirmed creates, renames,
// deletes and uploads settle the item's row, a refused or ended upload puts it back, and the upload
// flag follows a push. Each runs inside the command's transaction and writes through UpdateItem.
#include "base/SyncLog.h"
#include "db/ConsistencyError.h"
#include "db/SyncDatabase.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

// SQLite's result code for a violated constraint; WriteCommit tries to repair this database error
// only.
constexpr int kSqliteConstraint = 19;

int32_t DeleteOperation(const CSyncItem& item) { return item.IsFolder() ? CL_FOLDER_DELETE : CL_FILE_DELETE; }

}  // namespace

// For writes that may bring in a server file id another row already holds. The error code is
// tested first, so no other database error starts the repair; whatever is not repaired goes on to
// the caller as it came.
void CSyncStore::WriteCommit(CSyncItem& item, int32_t operation) {
  try {
    UpdateItem(item, operation);
  } catch (const sqlite3x::database_error& error) {
    // Another row holds the server file id the answer gave: repaired once, else the command fails.
    if (error.code() != kSqliteConstraint || !ResolveDuplicateFileId(item)) throw;
  }
}

// Changes the item in memory only; the caller writes the row. An item in conflict keeps
// FLAG_NOTIFY_DIRTY, so its content still counts as a change to send.
void CSyncStore::ApplyCreateAnswer(CSyncItem& item, const std::string& serverName, bool merge) {
  if (!item.HasFlag(FLAG_CONFLICT)) item.RemoveFlags(FLAG_NOTIFY_DIRTY);
  item.CommitServerName(serverName);
  if (merge) item.AddFlags(FLAG_MERGE);
}

void CSyncStore::CommitFolderCreate(CSyncItem& item, const std::string& fileId, const std::string& serverName,
                                    bool merge) {
  // An answer without an id leaves the id the item already has.
  if (!fileId.empty()) item.SetSrvFileId(fileId);
  ApplyCreateAnswer(item, serverName, merge);
  // A parent id of 0 marks a project's root folder, which is reported as a project and whose
  // project is renamed along with it.
  const bool root = item.GetParentId() == 0;
  WriteCommit(item, root ? CL_PROJECT_CREATE : CL_FOLDER_CREATE);
  if (root) RenameProject(item, serverName);
}

void CSyncStore::CommitProjectCreate(CSyncItem& item, const std::string& fileId, const std::string& serverName,
                                     bool merge) {
  item.SetSrvFileId(fileId);
  ApplyCreateAnswer(item, serverName, merge);
  UpdateItem(item, CL_PROJECT_CREATE);
}

// The part shared by all renames. projectName is null for anything but a root. The cached path is
// dropped after the row is written, so a path built later comes from the new name.
void CSyncStore::CommitRenamed(CSyncItem& item, const std::string& serverName, int32_t operation,
                               const std::string* projectName) {
  item.CommitServerName(serverName);
  UpdateItem(item, operation);
  if (projectName) RenameProject(item, *projectName);
  m_PathCache.DropItem(item);
  if (item.GetParentId() == 0) m_PathCache.ReloadProjects();
}

void CSyncStore::CommitRename(CSyncItem& item, const std::string& serverName) {
  const bool root = item.IsFolder() && item.GetParentId() == 0;
  // Files are told apart first, so only a folder can be taken for a project root.
  const int32_t operation = !item.IsFolder() ? CL_FILE_RENAME : root ? CL_PROJECT_RENAME : CL_FOLDER_RENAME;
  CommitRenamed(item, serverName, operation, root ? &serverName : nullptr);
}

void CSyncStore::CommitProjectRename(CSyncItem& item, const std::string& serverName, const std::string& projectName) {
  CommitRenamed(item, serverName, CL_PROJECT_RENAME, &projectName);
}

// The returned list can hold items only in the IN_SYNC case; the other cases return it empty.
CSyncItemList CSyncStore::CommitItemDelete(const CSmartPtr<CSyncItem>& item) {
  CSyncItemList list;
  switch (item->GetStatus()) {
    case IN_SYNC:
      ReviveDeletedTree(list, item, false);
      UpdateItem(*item, DeleteOperation(*item));
      break;
    case AGENT_OBSOLETE:
      // Reported before the row goes, while the item still stands for something in the store.
      Report(*item, DeleteOperation(*item));
      DeleteItem(*item);
      break;
    case PENDING_DELETE:
      // Files and folders alike: the host shows the server's delete.
      Report(*item, SRV_FILE_DELETE);
      DeleteItem(*item);
      break;
    default:
      // The local item has moved on since the delete was asked for, so its row stays, but without
      // its tie to the deleted server item.
      item->ResetServerIdentity();
      UpdateItem(*item, DeleteOperation(*item));
      break;
  }
  return list;
}

CSyncItemList CSyncStore::CommitProjectDelete(const CSmartPtr<CSyncItem>& root) {
  CSyncItemList list;
  const int32_t status = root->GetStatus();
  // A root that is neither removed locally nor waiting for its delete stays as a local folder, and
  // what was deleted below it is revived. A pending root stays only if it still has a local name;
  // otherwise its row goes.
  if (status != AGENT_OBSOLETE && status != PENDING_DELETE) {
    root->ResetServerIdentity();
    UpdateItem(*root, CL_PROJECT_DELETE);
    ReviveDeletedTree(list, root, false);
  } else if (status == PENDING_DELETE && root->HasName()) {
    root->ResetServerIdentity();
    UpdateItem(*root, CL_PROJECT_DELETE);
  } else {
    Report(*root, CL_PROJECT_DELETE);
    DeleteItem(*root);
  }
  return list;
}

void CSyncStore::CommitUpload(CSyncItem& item, const std::string& fileId, const std::string& lut,
                              const std::string& serverName, int64_t uploadedMtime, int64_t uploadedSize,
                              int64_t uploadedChangeTime) {
  if (!fileId.empty()) item.SetSrvFileId(fileId);
  if (!lut.empty()) item.SetSrvLut(lut);
  item.RemoveFlags(FLAG_UPLOAD);
  // Must come before the comparison below, which sets the flag again when the file changed during
  // the upload.
  if (!item.HasFlag(FLAG_CONFLICT)) item.RemoveFlags(FLAG_NOTIFY_DIRTY);
  item.CommitServerName(serverName);
  // Catches a rewrite that kept both size and time. It counts only if both change times are known;
  // 0 means the upload recorded none.
  const bool rewritten = uploadedChangeTime != 0 && item.HasChangeTime() && item.GetChangeTime() != uploadedChangeTime;
  if (item.GetMtime() != uploadedMtime || item.GetSize() != uploadedSize || rewritten) {
    // The file changed while it was sent: another upload follows.
    item.SetStatus(AGENT_DIRTY);
    item.AddFlags(FLAG_NOTIFY_DIRTY);
  }
  const int32_t status = item.GetStatus();
  // A change still to be sent keeps the item dirty. If 100 bytes were sent and the row now says
  // 120, the flag set above stops the step to IN_SYNC; with equal values and no rename waiting,
  // the item settles and loses all its flags.
  if ((status == AGENT_DIRTY || status == DIRTY_REJECTED) && !item.HasFlag(FLAG_NOTIFY_DIRTY | FLAG_NOTIFY_RENAME)) {
    item.SetStatusAndFlags(IN_SYNC, 0);
  }
  WriteCommit(item, CL_FILE_UPLOADED);
}

void CSyncStore::MarkUploading(CSyncItem& item) {
  item.AddFlags(FLAG_UPLOAD);
  UpdateItem(item, NO_SYNC_OPERATION);
}

void CSyncStore::ClearUploading(CSyncItem& item) {
  item.RemoveFlags(FLAG_UPLOAD);
  UpdateItem(item, NO_SYNC_OPERATION);
}

void CSyncStore::OnUploadEnded(CSyncItem& item) {
  item.RemoveFlags(FLAG_UPLOAD);
  // The file was removed locally while its first upload ran, and the server gave it no id, so
  // there is nothing to delete there and the row can go.
  if (item.GetStatus() == AGENT_OBSOLETE && !item.HasSrvFileId()) {
    DeleteItem(item);
    return;
  }
  if (item.GetStatus() == AGENT_DIRTY && FindServerDirtySibling(item)) item.AddFlags(FLAG_CONFLICT);
  UpdateItem(item, NO_SYNC_OPERATION);
}

void CSyncStore::MarkRejected(CSyncItem& item) {
  item.RemoveFlags(FLAG_UPLOAD);
  // Every other status becomes DIRTY_REJECTED; a settled item or one waiting for its delete keeps
  // its own.
  if (item.GetStatus() != IN_SYNC && item.GetStatus() != PENDING_DELETE) item.SetStatus(DIRTY_REJECTED);
  UpdateItem(item, NO_SYNC_OPERATION);
}

// Walks up from the parent to the root. With parent 12 new and not rejected, and its parent 7 new
// and rejected, the answer is true; if 7 had a server file id, it would be false.
bool CSyncStore::HasRejectedNewAncestor(const CSyncItem& item) {
  sqlite3x::sqlite3_command select(*m_Db, "select parent_id,status,srv_file_id from sync_items where id=?");
  for (int64_t id = item.GetParentId(); id != 0;) {
    select.bind(1, id);
    sqlite3x::sqlite3_reader row = select.executereader();
    if (!row.read()) throw CConsistencyError("Sync Item not found", id);
    // Tested before the status: a folder the server knows ends the walk, even if a later change to
    // it was rejected.
    if (!row.isnull(2)) return false;
    if (row.getint(1) == DIRTY_REJECTED) return true;
    id = row.getint64(0);
  }
  return false;
}

void CSyncStore::MarkContentChanged(CSyncItem& item) {
  item.MarkContentDirty();
  UpdateItem(item, NO_SYNC_OPERATION);
}

}  // namespace tarvo::sync
