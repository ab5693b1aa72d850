// The sync enumerations that the engine and its host speak, with their texts. The values cross the
// library interface and stand in the sync database; the texts stand in the log.
//
// The enumerations of an item's row (status, type, permissions, the denied operation), the sync
// operations and the transfer-result kinds live with the tiers that store them; ToText gives the text
// of every one of them here, so that engine code names each enumeration's text the same way:
//
//   LogInfo(std::string("Send sync disabled, last error ") + ToText(static_cast<ESyncError>(error)));
//
// Each ToText answers "<UNKNOWN>" for a value outside its enumeration.
#pragma once

#include <cstdint>
#include <string>

#include "command/RequestCodec.h"
#include "db/AmbisyncInterface.h"
#include "db/SyncItemStatus.h"
#include "db/SyncProjects.h"
#include "store/SyncOperation.h"

namespace tarvo::sync {

// The engine's sync error, reported to the host with NotifySyncEngineStatus. On its way to the host
// the core client exchanges 3 and 5 (the host's numbering has them the other way round).
enum ESyncError : int32_t {
  SYNC_ERROR_NONE = 0,
  SYNC_ERROR_MPF_MISSING = 1,
  SYNC_ERROR_MPF_INVALID_WATCHER = 2,
  SYNC_ERROR_MPF_INVALID_PATH = 3,
  SYNC_ERROR_MPF_BACKUP_FAILED = 4,
  SYNC_ERROR_CANNOT_CREATE_MPF = 5,
  SYNC_ERROR_MPF_NOT_OWNED = 6,
  SYNC_ERROR_NEW_MPF_NOT_EMPTY = 7,
  SYNC_ERROR_CANNOT_CREATE_WATCHER = 8,
};

// The result of a project subscription, handed to the host's subscribe-result callback.
enum EProjectSubscribeResult : int32_t {
  PS_SUCCEEDED = 0,
  PS_FAILED = 1,
  PS_ALREADY_SUBSCRIBED = 2,
  PS_PROJECT_NONEXISTENT = 3,
};

// The result of a project list request.
enum EProjectListResult : int32_t {
  PL_SUCCEEDED = 0,
  PL_NOT_CONNECTED = 1,
  PL_INVALID_RESPONSE = 2,
};

// The accept mode the server reports with a project list; unknown until it sent one.
enum EAcceptMode : int32_t {
  ACCEPT_MODE_UNKNOWN = -1,
  ACCEPT_MODE_ALWAYS = 0,
  ACCEPT_MODE_ASK = 1,
  ACCEPT_MODE_NEVER = 2,
};

// The host's answer to a delete confirmation.
enum EDeleteRequestResponse : int32_t {
  RECOVER_DELETED_ITEMS = 0,
  COMMIT_DELETED_ITEMS = 1,
};

// Why a file is not synchronised (the host callback receives the value plus 1).
enum ENotSyncedReason : int32_t {
  FILE_IN_MASTER_PROJECT_FOLDER = 0,  // the file lies in the master project folder, outside every project
  PROJECT_NOT_AUTO_SYNCED = 1,        // its project is flagged for unsubscription
};

const char* ToText(ESyncError value);
const char* ToText(ESyncItemStatus value);
// "file", "folder".
const char* ToText(EItemType value);
const char* ToText(EPermissionLevel value);
const char* ToText(EPermissionDenied value);
const char* ToText(IAmbisyncCallback::EWLockRequestResult value);
const char* ToText(EProjectSubscribeResult value);
const char* ToText(EProjectListResult value);
const char* ToText(EAcceptMode value);
const char* ToText(EDeleteRequestResponse value);
const char* ToText(ENotSyncedReason value);
const char* ToText(ESyncOperation value);
// ToText(EFileResponseType) is the request codec's (command/RequestCodec.h).

// ToText of the error as an owned string.
std::string SyncErrorToString(ESyncError value);

}  // namespace tarvo::sync
