#include "engine/ServerCreateRequests.h"

#include <exception>

#include "base/StringUtil.h"
#include "base/SyncConfig.h"
#include "base/SyncLog.h"
#include "command/RequestCodec.h"
#include "db/ConsistencyError.h"
#include "db/Sqlite3x.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"
#include "windows/ValidFileName.h"

namespace tarvo::sync {

namespace {

const std::string* CreateParameter(const ParameterMap& parameters, const char* name) {
  const auto found = parameters.find(name);
  return found == parameters.end() ? nullptr : &found->second;
}

// Runs the request's work as the guarded operation of that name and answers the server once: the work
// answers a success or a refusal itself and leaves an error code for an exception. An internal name
// clash is answered without an error report; the work's transaction is rolled back either way.
template <class Work>
void RunCreateRequest(CUpdateEngine& engine, const char* name, uint32_t messageId, Work work) {
  const char* answer = nullptr;
  engine.Guarded(name, [&] {
    try {
      work();
    } catch (const CFileExistsError&) {
      answer = codes::FILE_EXIST;
    } catch (...) {
      answer = CUpdateEngine::ServerRequestErrorCode(std::current_exception());
      throw;
    }
  });
  if (answer != nullptr) engine.SendErrorResponse(messageId, answer);
}

}  // namespace

void CServerCreateRequests::HandleCreateFolder(CUpdateEngine& engine, uint32_t messageId,
                                               const ParameterMap& parameters) {
  LogCritical("Sync create folder request: " + ParametersToString(parameters));
  for (const char* name : {"parentId", "folder", "timestamp", "fileid", "permissions"}) {
    if (CreateParameter(parameters, name) == nullptr) {
      engine.SendErrorResponse(messageId, codes::INVALID_PARAMETER);
      return;
    }
  }
  const std::string name = MakeValidFileName(parameters.at("folder"));
  // An empty name would make the folder's path its parent's.
  if (name.empty()) {
    engine.SendErrorResponse(messageId, codes::INVALID_PARAMETER);
    return;
  }
  RunCreateRequest(engine, "CCreateFolderRequest", messageId, [&] {
    CSyncStore& store = *engine.Store();
    const std::string& parentId = parameters.at("parentId");
    const CSmartPtr<CSyncItem> parent = store.GetItemByFileId(parentId);
    // A file holds no folder.
    if (!parent || !parent->IsFolder()) {
      LogCritical("Sync parent folder " + parentId + " not found");
      engine.SendErrorResponse(messageId, codes::PARENT_NOT_FOUND);
      return;
    }
    if (parent->GetStatus() == PENDING_DELETE || parent->GetStatus() == AGENT_OBSOLETE ||
        store.HasObsoleteAncestor(*parent)) {
      LogCritical("Sync parent folder " + parentId + " is obsolete");
      engine.SendErrorResponse(messageId, codes::PARENT_DELETE_PENDING);
      return;
    }
    const CSmartPtr<CSyncItem> folder =
        new CSyncItem(parent->GetId(), ITEM_FOLDER, name, parameters.at("fileid"), parameters.at("timestamp"),
                      static_cast<int32_t>(ParseInt64(parameters.at("permissions"))), FLAG_REQ_UPDATE);
    CSyncItemList changed;
    {
      sqlite3x::sqlite3_transaction transaction(*engine.Database());
      changed = store.MergeServerItem(folder, 0, -1);
      transaction.commit();
    }
    engine.SendCommitResponse(messageId);
    engine.Scheduler().ProcessItems(changed);
  });
}

void CServerCreateRequests::HandleCreateProject(CUpdateEngine& engine, uint32_t messageId,
                                                const ParameterMap& parameters) {
  LogCritical("Sync create project request: " + ParametersToString(parameters));
  const std::string* project = CreateParameter(parameters, "project");
  const std::string* projectId = CreateParameter(parameters, "projectid");
  const std::string* permissionsText = CreateParameter(parameters, "permissions");
  if (project == nullptr || projectId == nullptr || permissionsText == nullptr) {
    engine.SendErrorResponse(messageId, codes::INVALID_PARAMETER);
    return;
  }
  const CSyncConfig& config = *engine.Config();
  const std::string name = MakeValidFileName(*project);
  const std::string* userName = CreateParameter(parameters, "username");
  std::string owner = userName ? MakeValidFileName(*userName) : std::string();
  const std::string* single = CreateParameter(parameters, "single");
  const std::string* userId = CreateParameter(parameters, "userid");
  const bool own = userId != nullptr && ParseInt64(*userId) == config.UserId();
  bool mine = (single != nullptr && *single == "Y") || own;
  const int32_t permissions = static_cast<int32_t>(ParseInt64(*permissionsText));
  if (project->find('\\') != std::string::npos) {
    engine.SendErrorResponse(messageId, codes::INVALID_FILENAME);
    return;
  }
  if (name.empty()) {
    engine.SendErrorResponse(messageId, codes::INVALID_PARAMETER);
    return;
  }
  bool numberedFirst = false;
  if (own) {
    owner.clear();
  } else if (!config.ProjectDropFolder().empty() && name == config.ProjectDropFolder()) {
    numberedFirst = true;
    mine = false;
  }
  RunCreateRequest(engine, "CCreateProjectRequest", messageId, [&] {
    CSyncStore& store = *engine.Store();
    // A repeated request finds the project it made; a local project of the name waits for its id.
    const CSmartPtr<CSyncItem> existing = store.FindProjectRoot(*projectId, name, true);
    if (existing && !existing->IsProjectRoot()) {
      LogError("Sync error, expected root folder: " + existing->ToString());
      engine.SendErrorResponse(messageId, codes::SYNC_ERROR);
      return;
    }
    if (existing && existing->GetStatus() == AGENT_OBSOLETE) {
      LogCritical("Sync: in unsubscribe mode: " + existing->ToString());
      engine.SendErrorResponse(messageId, codes::PARENT_DELETE_PENDING);
      return;
    }
    CSyncItemList changed;
    {
      sqlite3x::sqlite3_transaction transaction(*engine.Database());
      if (existing) changed = store.ConfirmProjectRoot(existing, *projectId, name, owner, permissions);
      if (changed.IsEmpty()) {
        std::string folderName;
        bool merged = false;
        const os::EStatusCode status =
            CreateProjectFolder(engine, name, owner, !existing && mine, numberedFirst, folderName, merged);
        if (status != os::SUCCESS) {
          engine.SendErrorResponse(messageId, os::StatusName(status));
          return;
        }
        const CSmartPtr<CSyncItem> root = store.CreateProjectRoot(config.Folders().projectFolder, folderName,
                                                                  *projectId, name, owner, permissions);
        // A scan of the master project folder listed before the folder existed must not take the new
        // root for gone (and delete the project on the server): the root carries the folder's node id
        // and the engine expects the folder, as for a folder the server created.
        if (root->RefreshFromDisk(config.Folders().projectFolder + "\\" + folderName)) {
          store.UpdateItem(*root, NO_SYNC_OPERATION);
        }
        engine.ExpectLocalChange(root->GetId(), root->GetMtime(), root->GetSize());
        // A merged folder spelled otherwise is renamed to the project's name.
        if (merged && folderName != name && root->SetServerRename(name)) {
          store.UpdateItem(*root, NO_SYNC_OPERATION);
          changed += root;
        }
      }
      transaction.commit();
    }
    engine.Scheduler().ProcessItems(changed);
    engine.SendCommitResponse(messageId);
    engine.ProjectManager().OnProjectsChanged();
  });
}

void CServerCreateRequests::RestoreListedProject(CUpdateEngine& engine, const SProjectListEntry& entry) {
  const std::string name = MakeValidFileName(entry.name);
  if (name.empty() || entry.projectId.empty()) return;
  const std::string owner = MakeValidFileName(entry.owner);
  CSyncStore& store = *engine.Store();
  const CSyncConfig& config = *engine.Config();
  // The list names no level: a read-only project's is to view, another's all but the project's deletion
  // (the server's own requests set it right).
  const int32_t permissions = entry.readOnly ? PERM_VIEW : PERM_DELETE;
  std::string folderName;
  bool merged = false;
  CSmartPtr<CSyncItem> root;
  {
    sqlite3x::sqlite3_transaction transaction(*engine.Database());
    if (CreateProjectFolder(engine, name, owner, false, false, folderName, merged) != os::SUCCESS) return;
    root = store.CreateProjectRoot(config.Folders().projectFolder, folderName, entry.projectId, name, owner,
                                   permissions);
    if (root->RefreshFromDisk(config.Folders().projectFolder + "\\" + folderName)) {
      store.UpdateItem(*root, NO_SYNC_OPERATION);
    }
    engine.ExpectLocalChange(root->GetId(), root->GetMtime(), root->GetSize());
    transaction.commit();
  }
  LogCritical("Sync project " + entry.projectId + " (" + entry.name + ") is subscribed on the server but not here: "
              "made again in " + config.Folders().projectFolder + "\\" + folderName);
  engine.ProjectManager().OnProjectsChanged();
  engine.CheckRecovery(root->GetId());
}

os::EStatusCode CServerCreateRequests::CreateProjectFolder(CUpdateEngine& engine, const std::string& name,
                                                           const std::string& owner, bool mergeAllowed,
                                                           bool numberedFirst, std::string& folderName,
                                                           bool& merged) {
  const CSyncConfig& config = *engine.Config();
  merged = false;
  for (int32_t counter = numberedFirst ? 0 : -1; counter <= kLastNumber; ++counter) {
    std::string suffix = owner;
    if (counter == 0 && owner.empty()) suffix = config.UserName();
    std::string candidate = name;
    if (counter > 0) candidate += " " + std::to_string(counter);
    if (counter >= 0 && !suffix.empty()) candidate += " (" + suffix + ")";
    folderName = MakeValidFileName(candidate);
    const std::string path = config.Folders().projectFolder + "\\" + folderName;
    const os::EStatusCode status = os::CreateFolder(engine.MasterProjectFolder(), path);
    if (status == os::SUCCESS) {
      LogCritical("Created project folder " + path);
      return os::SUCCESS;
    }
    if (status != os::FILE_EXISTS_ERROR) {
      LogCritical("Failed to create project folder " + path + ": " + os::StatusName(status));
      return status;
    }
    // Only a folder no project owns becomes the project's; a file of the name is in the way, and so is
    // a link, whose target lies anywhere.
    if (mergeAllowed && os::IsFolderNotLink(path) && !engine.Store()->PathCache().FindProjectForPath(path)) {
      LogCritical("Merge project folder " + path);
      folderName = os::GetActualFolderName(path);
      merged = true;
      return os::SUCCESS;
    }
    mergeAllowed = false;
  }
  LogCritical("Failed to create project folder " + name + ": " + os::StatusName(os::FILE_EXISTS_ERROR));
  return os::FILE_EXISTS_ERROR;
}

}  // namespace tarvo::sync
