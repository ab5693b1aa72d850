/*
 * Turns an operation code into the name of its constant, using the code as the index into a fixed
 * table.
 */
#include "store/SyncOperation.h"

namespace tarvo::sync {

const char* SyncOperationText(int32_t operation) {
  // The order must follow ESyncOperation: 18 picks "SRV_FILE_LOCKED". With 23 texts, 23 and -1
  // both fail the range check below.
  static const char* const kTexts[] = {
      "NO_SYNC_OPERATION", "SRV_FILE_RENAME",    "CL_FILE_RENAME",     "SRV_FILE_DELETE",    "CL_FILE_DELETE",
      "SRV_FOLDER_CREATE", "CL_FOLDER_CREATE",   "SRV_FOLDER_RENAME",  "CL_FOLDER_RENAME",   "SRV_FOLDER_DELETE",
      "CL_FOLDER_DELETE",  "SRV_PROJECT_CREATE", "CL_PROJECT_CREATE",  "SRV_PROJECT_RENAME", "CL_PROJECT_RENAME",
      "SRV_PROJECT_DELETE", "CL_PROJECT_DELETE", "CL_FILE_LOCKED",     "SRV_FILE_LOCKED",    "CL_FILE_UNLOCKED",
      "SRV_FILE_UNLOCKED", "CL_FILE_UPLOADED",   "SRV_FILE_UPDATED",
  };
  if (operation < 0 || operation >= static_cast<int32_t>(sizeof kTexts / sizeof kTexts[0])) return "<UNKNOWN>";
  return kTexts[operation];
}

}  // namespace tarvo::sync
