// Project roots kept in step with their project rows and the server's project_info: the lists of
// projects the host shows, the roots the server creates or confirms, project renames, and the pending
// delete of a folder tree the server deleted, and the unsubscribe of a project.
#include <set>

#include "db/AmbisyncInterface.h"
#include "base/SyncConfig.h"
#include "base/SyncLog.h"
#include "db/ConsistencyError.h"
#include "db/SyncDatabase.h"
#include "db/SyncProjects.h"
#include "db/TableRecords.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

// The project's rights as its row keeps them, from the permission level of its root folder: read-write
// when the user may delete in it (the level the schema upgrade gives the items of a read-write project),
// else read-only. Without it every local delete in the project would count as one the user may not make.
int32_t ProjectRightsOfRootLevel(int32_t level) { return level >= PERM_DELETE ? READ_WRITE : READ_ONLY; }

}  // namespace

// Appends one entry for each subscribed project to the list without emptying it. A project whose
// root row does not exist yet is listed too, with an empty local path; one whose root is in a
// status other than the three tested below is left out.
void CSyncStore::GetSubscribedProjects(std::vector<SProjectListEntry>& list) {
  if (!m_Db->is_open()) return;
  std::vector<CSmartPtr<CProjectInfo>> projects;
  {
    // All rows are read into memory in this scope, so the statement is closed before the lookups
    // below run their own queries.
    sqlite3x::sqlite3_command select(*m_Db, "select * from project_info where subscribed=1");
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) projects.push_back(new CProjectInfo(row));
  }
  for (const CSmartPtr<CProjectInfo>& info : projects) {
    CSmartPtr<CSyncItem> root = GetItemByFileId(info->GetFileId());
    if (root && root->GetStatus() != IN_SYNC && root->GetStatus() != AGENT_DIRTY && root->GetStatus() != SERVER_DIRTY) {
      continue;  // a root on its way out, or not there yet
    }
    SProjectListEntry entry;
    entry.projectId = info->GetFileId();
    entry.name = info->GetName();
    entry.owner = info->GetOwner();
    // A project_info row without an owner is taken as the user's own project, so the host is given
    // the user's name.
    if (entry.owner.empty() && m_Config) entry.owner = m_Config->UserName();
    if (root) GetItemPath(*root, entry.localPath);
    entry.totalSize = info->GetTotalSize();
    entry.totalFiles = info->GetTotalFiles();
    entry.totalFolders = info->GetTotalFolders();
    entry.readOnly = info->GetReadonly();
    entry.outOfQuota = info->GetOutOfQuota();
    entry.subscribed = true;
    entry.known = true;
    list.push_back(entry);
  }
}

// Completes entries that are already in the list: a subscribed one gets the path of its root, any
// other only the known mark. When the root of a subscribed entry is not found, the error is logged
// and the entry keeps the path it came with.
void CSyncStore::FillProjectPaths(std::vector<SProjectListEntry>& list) {
  for (SProjectListEntry& entry : list) {
    if (entry.subscribed) {
      if (CSmartPtr<CSyncItem> root = GetItemByFileId(entry.projectId)) {
        entry.localPath.clear();
        GetItemPath(*root, entry.localPath);
      } else {
        LogError("Cannot find root folder for sync project ID " + entry.projectId);
      }
    } else {
      CSmartPtr<CProjectInfo> info = CProjectInfo::Find(*m_Db, entry.projectId);
      entry.known = info && info->GetKnown();
    }
  }
}

CSmartPtr<CSyncItem> CSyncStore::FindProjectRoot(const std::string& fileId, const std::string& projectName,
                                                 bool byName) {
  // The server id decides first, so a root that was renamed locally is still found. The name is
  // tried only on request, and then only among roots without a server id, so a confirmed project
  // of the same name cannot be mistaken for this one.
  if (CSmartPtr<CSyncItem> root = GetItemByFileId(fileId)) return root;
  if (!byName) return nullptr;
  // A root the agent created and the server has not confirmed yet; the name compares without case
  // (the column's collation).
  sqlite3x::sqlite3_command select(*m_Db,
                                   "select si.* from sync_projects p join sync_items si on p.folder_id=si.id "
                                   "where si.srv_file_id is null and p.name=?");
  select.bind(1, projectName);
  return FirstItem(select);
}

// Ties an existing root to the project the server reports and returns the items that changed. The
// list is empty when the root's status rules the confirmation out, and the project row then stays
// as it was. A root without a project row is a consistency error, raised before anything is
// changed.
CSyncItemList CSyncStore::ConfirmProjectRoot(const CSmartPtr<CSyncItem>& root, const std::string& projectId,
                                             const std::string& projectName, const std::string& owner,
                                             int32_t permissions) {
  CSmartPtr<CSyncProject> project = m_PathCache.FindProjectByFolder(root->GetId());
  if (!project) throw CConsistencyError("Project not found for root item", root->GetId());
  CSyncItemList result;
  switch (root->GetStatus()) {
    case AGENT_DIRTY:
    case DIRTY_REJECTED:
    case PENDING_DELETE:
      // The root takes on the server's id and name only in these three states. A root in one of
      // the next three keeps the id and name it has and gets just the merge flag, permissions and
      // project data below.
      root->SetStatusAndFlags(IN_SYNC, FLAG_MERGE);
      root->SetSrvFileId(projectId);
      root->SetServerRename(projectName);
      break;
    case IN_SYNC:
    case SERVER_DIRTY:
    case PENDING_UPDATE:
      break;
    case AGENT_OBSOLETE:
      // This root is not brought back. Its row goes when it has no server id or carries this
      // project's; a row that belongs to another server id stays.
      if (!root->HasSrvFileId() || root->GetSrvFileId() == projectId) DeleteItem(*root);
      return result;
    default:
      return result;
  }
  root->AddFlags(FLAG_MERGE);
  result = SetPermissions(root, permissions);
  if (project->GetPermissions() != ProjectRightsOfRootLevel(permissions))
    project->SetPermissions(ProjectRightsOfRootLevel(permissions));
  // With no items from SetPermissions the root has to be saved here, or the status, id and merge
  // flag set above would not reach the database, and the caller would not learn of the root.
  if (result.IsEmpty()) {
    UpdateItem(*root, NO_SYNC_OPERATION);
    result += root;
  }
  // The absence of an owner is information: RenameForeignProjectRoot takes a project without one
  // as the user's own and lets its rename go on to the server.
  if (owner.empty()) {
    project->ClearOwner();
  } else {
    project->SetOwner(owner);
  }
  if (project->GetName() != projectName) project->SetName(projectName);
  project->Update(*m_Db);
  // The cache is reloaded after the project row is written, so that it picks up the new name,
  // owner and rights.
  m_PathCache.ReloadProjects();
  m_FolderStatus.UpdateItem(*root, SRV_PROJECT_CREATE);
  return result;
}

CSmartPtr<CSyncProject> CSyncStore::InsertProjectRoot(CSyncItem& root, const std::string& name,
                                                      const std::string& path, const std::string& owner, bool log) {
  // The root goes in first because the project row refers to it by its id. The root's permissions
  // must be set by then too, as the project's rights are derived from them: PERM_DELETE or above
  // gives READ_WRITE, anything lower READ_ONLY.
  root.Insert(*m_Db);
  if (log) LogCritical("Create root folder: " + root.ToString());
  CSmartPtr<CSyncProject> project = new CSyncProject;
  project->SetFolderId(root.GetId());
  project->SetName(name);
  project->SetPath(path);
  if (!owner.empty()) project->SetOwner(owner);
  project->SetPermissions(ProjectRightsOfRootLevel(root.GetPermissions()));
  project->Insert(*m_Db);
  if (log) LogCritical("Create project: " + project->ToString());
  m_PathCache.ReloadProjects();
  return project;
}

CSmartPtr<CSyncItem> CSyncStore::CreateProjectRoot(const std::string& masterFolder, const std::string& rootName,
                                                   const std::string& projectId, const std::string& projectName,
                                                   const std::string& owner, int32_t permissions) {
  CSmartPtr<CSyncItem> root = new CSyncItem(ITEM_FOLDER, rootName);
  root->SetParentId(0);
  root->SetStatusAndFlags(IN_SYNC, 0);
  root->SetSize(0);
  root->SetMtime(0);
  root->SetSrvFileId(projectId);
  root->SetPermissions(permissions);
  InsertProjectRoot(*root, projectName, masterFolder, owner, true);
  m_FolderStatus.UpdateItem(*root, SRV_PROJECT_CREATE);
  return root;
}

// Changes the name in the project row alone; the root item keeps its own. A root without a project
// is left as it is.
void CSyncStore::RenameProject(const CSyncItem& root, const std::string& newName) {
  CSmartPtr<CSyncProject> project = m_PathCache.FindProjectByFolder(root.GetId());
  if (!project) return;
  project->SetName(newName);
  project->Update(*m_Db);
}

// Adds to the entry's totals without resetting them, and does not count the starting folder. A
// folder with files of 10 and 20 bytes and a subfolder holding one of 5 adds 3 files, 1 folder and
// 35 bytes. Subfolders are collected first and visited once the statement is closed, so no reader
// stays open through the recursion.
void CSyncStore::AddFolderTotals(int64_t folderId, SProjectListEntry& entry) {
  std::set<int64_t> folders;
  {
    sqlite3x::sqlite3_command select(
        *m_Db, "select id,item_type,size from sync_items where parent_id=? and status in (?,?,?,?,?)");
    select.bind(1, folderId);
    int index = 2;
    // An item in any other status is left out, and with a folder everything below it.
    for (int32_t status : {IN_SYNC, AGENT_DIRTY, SERVER_DIRTY, DIRTY_REJECTED, PENDING_UPDATE}) {
      select.bind(index++, status);
    }
    sqlite3x::sqlite3_reader row = select.executereader();
    while (row.read()) {
      if (row.getint(1) == ITEM_FOLDER) {
        ++entry.totalFolders;
        folders.insert(row.getint64(0));
      } else {
        ++entry.totalFiles;
        entry.totalSize += row.getint64(2);
      }
    }
  }
  for (int64_t id : folders) AddFolderTotals(id, entry);
}

CSyncItemList CSyncStore::SetFolderPendingDelete(const CSmartPtr<CSyncItem>& folder) {
  LogCritical("SetFolderPendingDelete " + folder->ToString());
  CSyncItemList result;
  MarkTreePendingDelete(folder->GetParentId() == 0, result, folder);
  CountUpdate();
  return result;
}

// Works from the bottom up, because a folder may go only when nothing below it stays: one
// AGENT_DIRTY child makes its folder request AGENT_DIRTY, and so on up to the top.
void CSyncStore::MarkTreePendingDelete(bool project, CSyncItemList& list, const CSmartPtr<CSyncItem>& folder) {
  int32_t aggregate = PENDING_DELETE;
  for (const CSmartPtr<CSyncItem>& child : ChildItems(folder->GetId())) {
    if (child->IsFolder()) {
      MarkTreePendingDelete(project, list, child);
    } else {
      // A file with local changes stays AgentDirty; in a deleted project it is a new file to the server.
      if (child->RequestStatus(PENDING_DELETE) == AGENT_DIRTY && project) {
        child->ClearSrvFileId();
        child->ClearSrvLut();
      }
      UpdateItem(*child, NO_SYNC_OPERATION);
      list += child;
    }
    if (child->GetStatus() == AGENT_DIRTY) aggregate = AGENT_DIRTY;
  }
  folder->RequestStatus(aggregate);
  UpdateItem(*folder, NO_SYNC_OPERATION);
  // The order of the list matters for nested folders. For A/B/f with f changed locally, B and then
  // A are put in front, giving A, B, f, so that parents precede what they hold. When all of it is
  // deleted the result is f, B, A, children first.
  if (folder->GetStatus() == AGENT_DIRTY) {
    list.PushFront(folder);
  } else {
    list += folder;
  }
}

// ---- unsubscribe

CSyncItemList CSyncStore::UnsubscribeProject(const std::string& path) {
  LogCritical("sync: unsubscribe project " + path);
  // The path may lead to a folder inside a project; UnsubscribeRoot refuses that one because its
  // parent is not 0.
  CSmartPtr<CSyncItem> root = GetItemByPathAndType(ITEM_FOLDER, path);
  if (!root) {
    LogInfo("sync: project not found");
    return {};
  }
  return UnsubscribeRoot(root);
}

CSyncItemList CSyncStore::UnsubscribeProjectId(const std::string& projectId) {
  LogCritical("sync: unsubscribe project ID " + projectId);
  if (CSmartPtr<CSyncItem> root = GetItemByFileId(projectId)) return UnsubscribeRoot(root);
  CSmartPtr<CProjectInfo> info = CProjectInfo::Find(*m_Db, projectId);
  if (!info) return {};
  // The project has no root here: a placeholder carries the unsubscribe to the server.
  LogCritical("sync: project not found, create project item");
  CSmartPtr<CSyncItem> root = new CSyncItem;
  root->SetItemType(ITEM_FOLDER);
  root->SetParentId(0);
  // Unlike a real root, the placeholder does not become PENDING_DELETE: it has no local tree to
  // remove, and its project row gets an empty path.
  root->SetStatusAndFlags(AGENT_OBSOLETE, FLAG_UNSUBSCRIBE);
  root->SetServerName(info->GetName());
  root->SetSize(0);
  root->SetMtime(0);
  root->SetSrvFileId(projectId);
  root->SetPermissions(PERM_DELETE);
  InsertProjectRoot(*root, info->GetName(), std::string(), std::string(), false);
  CSyncItemList list;
  list += root;
  return list;
}

CSyncItemList CSyncStore::UnsubscribeRoot(const CSmartPtr<CSyncItem>& root) {
  CSyncItemList list;
  if (root->GetParentId() != 0) {
    LogInfo("sync: invalid path to project");
    return list;
  }
  // A repeated unsubscribe ends here with an empty list, so the tree is not rewritten and no
  // update is counted.
  if (root->GetStatus() == PENDING_DELETE && root->HasFlag(FLAG_UNSUBSCRIBE)) return list;
  MarkProjectUnsubscribed(root);
  list += root;
  CountUpdate();
  return list;
}

// The status is set outright instead of requested as in MarkTreePendingDelete, so files with local
// changes become PENDING_DELETE as well.
void CSyncStore::MarkProjectUnsubscribed(const CSmartPtr<CSyncItem>& folder) {
  for (const CSmartPtr<CSyncItem>& child : ChildItems(folder->GetId())) {
    if (child->IsFolder()) {
      MarkProjectUnsubscribed(child);
      continue;
    }
    child->SetStatusAndFlags(PENDING_DELETE, FLAG_UNSUBSCRIBE);
    UpdateItem(*child, NO_SYNC_OPERATION);
  }
  const bool root = folder->GetParentId() == 0;
  // FLAG_SEND_UNSUBSCRIBE goes on the root alone: the unsubscribe concerns the project as a whole,
  // not each folder in it.
  folder->SetStatusAndFlags(PENDING_DELETE, root ? FLAG_UNSUBSCRIBE | FLAG_SEND_UNSUBSCRIBE : FLAG_UNSUBSCRIBE);
  UpdateItem(*folder, NO_SYNC_OPERATION);
}

}  // namespace tarvo::sync
