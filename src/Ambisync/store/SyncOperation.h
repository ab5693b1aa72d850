// The operation an item change is reported to the host with.
#pragma once

#include <cstdint>

namespace tarvo::sync {

enum ESyncOperation : int32_t {
  NO_SYNC_OPERATION = 0,
  SRV_FILE_RENAME = 1,
  CL_FILE_RENAME = 2,
  SRV_FILE_DELETE = 3,
  CL_FILE_DELETE = 4,
  SRV_FOLDER_CREATE = 5,
  CL_FOLDER_CREATE = 6,
  SRV_FOLDER_RENAME = 7,
  CL_FOLDER_RENAME = 8,
  SRV_FOLDER_DELETE = 9,
  CL_FOLDER_DELETE = 10,
  SRV_PROJECT_CREATE = 11,
  CL_PROJECT_CREATE = 12,
  SRV_PROJECT_RENAME = 13,
  CL_PROJECT_RENAME = 14,
  SRV_PROJECT_DELETE = 15,
  CL_PROJECT_DELETE = 16,
  CL_FILE_LOCKED = 17,
  SRV_FILE_LOCKED = 18,
  CL_FILE_UNLOCKED = 19,
  SRV_FILE_UNLOCKED = 20,
  CL_FILE_UPLOADED = 21,
  SRV_FILE_UPDATED = 22,
};

// "NO_SYNC_OPERATION" ... "SRV_FILE_UPDATED"; "<UNKNOWN>" for any other value.
const char* SyncOperationText(int32_t operation);

}  // namespace tarvo::sync
