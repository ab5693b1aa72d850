// The server's requests to create a folder in a project ("srv_sync_create_folder", sync kind 3) and a
// project ("srv_sync_create_project", sync kind 1). Engine thread, while the engine runs.
//
// A folder is recorded as a ServerDirty row with req-update under its parent (merged with a local folder
// of the name when there is one) and the request is committed at once; the folder is made on the disk by
// its command (command/CreateFolderRequest.h). The name passes through MakeValidFileName ("CON" becomes
// "_CON", a "\" becomes "_"). Refusals: "INVALID_PARAMETER" for a missing parameter or an empty name,
// "PARENT_NOT_FOUND" for an unknown parent, "PARENT_DELETE_PENDING" for a parent being deleted.
//
// A project is bound to a local project of its name the server does not know yet, or gets a folder of
// its own in the master project folder, made before the project is recorded: the name itself, a
// folder of that name the engine has no project for (merged, and renamed to the project's name when it
// is spelled otherwise), else "<name> (<owner>)", "<name> 1 (<owner>)" ... up to 99; the user's own
// project carries no owner (its first numbered try carries the user's name), one named like the
// project drop folder starts with the owner's suffix. Refusals: "INVALID_PARAMETER", "INVALID_FILENAME"
// for a name holding "\", "SYNC_ERROR", "PARENT_DELETE_PENDING" for a project being unsubscribed, and
// the folder's failure by its status name ("FILE_EXISTS_ERROR" when all names are taken).
//
// An error on the way is reported by the engine's error handlers (an internal name clash is only
// answered) and answered "FILE_EXIST", "SYNC_ERROR" or "FAILURE"; nothing of it stays in the store.
#pragma once

#include <cstdint>
#include <string>

#include "base/ParameterMap.h"
#include "db/TableRecords.h"
#include "windows/StatusCode.h"

namespace tarvo::sync {

class CUpdateEngine;

class CServerCreateRequests {
 public:
  // Names tried before the project folder counts as impossible to make.
  static constexpr int32_t kLastNumber = 99;

  static void HandleCreateFolder(CUpdateEngine& engine, uint32_t messageId, const ParameterMap& parameters);
  static void HandleCreateProject(CUpdateEngine& engine, uint32_t messageId, const ParameterMap& parameters);
  // Makes the project's folder in the master project folder (the naming above); folderName is the name
  // made or merged, merged whether an existing folder was taken. SUCCESS, or the failure's status.
  static os::EStatusCode CreateProjectFolder(CUpdateEngine& engine, const std::string& name, const std::string& owner,
                                             bool mergeAllowed, bool numberedFirst, std::string& folderName,
                                             bool& merged);
  // A project the server lists as subscribed here that has no project here (the sync database was
  // reset): its folder is made as for the server's create-project request (never over a folder that
  // exists), the project recorded, and a recovery check sends the server the project's (empty) state,
  // which the server answers with its files.
  static void RestoreListedProject(CUpdateEngine& engine, const SProjectListEntry& entry);
};

}  // namespace tarvo::sync
