/*
 * Turns C run-time and Windows error numbers into one status and gives names for log lines. The
 * mappings are fixed switches; unknown input is logged and gets a fallback, except in ErrnoName,
 * which stays silent.
 */
#include "windows/StatusCode.h"

#include <string>

#include "base/SyncLog.h"
#include "windows.h"

namespace tarvo::os {

const char* StatusName(EStatusCode code) {
  // Indexed by the enumerator's value, so the order must follow EStatusCode; a new status needs
  // its name at the same position.
  static const char* const kNames[] = {"SUCCESS",           "FAILURE",          "FILE_NOT_FOUND",
                                       "FILE_EXISTS_ERROR", "PERMISSION_NOT_ALLOWED", "SHARING_VIOLATION",
                                       "OUT_OF_DISK_SPACE", "NOT_EMPTY_ERROR",  "IO_ERROR",
                                       "INVALID_PATH",      "INVALID_FILENAME", "MOVE_INVALID_DEVICE",
                                       "RESOURCE_UNAVAILABLE"};
  const int index = static_cast<int>(code);
  // The array gives the limit, 13 names for the values 0 to 12. A value such as -1 becomes
  // "FAILURE" here but "<UNKNOWN>" in StatusNameOrUnknown.
  if (index < 0 || index >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return "FAILURE";
  return kNames[index];
}

const char* StatusNameOrUnknown(EStatusCode code) {
  return code >= SUCCESS && code <= RESOURCE_UNAVAILABLE ? StatusName(code) : "<UNKNOWN>";
}

EStatusCode ErrnoToStatus(int errorNumber) {
  // The numbers are written out because the host's errno constants may differ from the Windows
  // ones: ENOTEMPTY is 41 here but 39 on Linux.
  switch (errorNumber) {
    case 0: return SUCCESS;
    case 1: case 13: case 30: return PERMISSION_NOT_ALLOWED;  // EPERM, EACCES, EROFS
    case 2: return FILE_NOT_FOUND;                             // ENOENT
    case 5: case 23: return IO_ERROR;                          // EIO, ENFILE
    case 16: return SHARING_VIOLATION;                         // EBUSY
    case 17: return FILE_EXISTS_ERROR;                         // EEXIST
    case 18: return MOVE_INVALID_DEVICE;                       // EXDEV
    case 20: case 21: case 22: case 31: return INVALID_PATH;   // ENOTDIR, EISDIR, EINVAL, EMLINK
    case 28: return OUT_OF_DISK_SPACE;                         // ENOSPC
    case 38: return INVALID_FILENAME;                          // ENAMETOOLONG
    case 41: return NOT_EMPTY_ERROR;                           // ENOTEMPTY
    default:
      sync::LogError("unknown windows error code: " + std::to_string(errorNumber));
      return FAILURE;
  }
}

const char* ErrnoName(int errorNumber) {
  switch (errorNumber) {
    case 1: case 13: case 30: return "PERMISSION_NOT_ALLOWED";
    case 2: return "FILE_NOT_FOUND";
    case 5: case 6: case 23: case 24: return "OPEN_FILE_FAILED";
    case 11: return "SHARING_VIOLATION";
    case 16: case 28: return "RESOURCE_UNAVAILABLE";
    default: return "WINDOWS_ERROR_UNDEFINED";
  }
}

const char* FileChangedName() { return "FILE_CHANGED"; }

EStatusCode LastErrorToStatus(EStatusCode defaultStatus) {
  // Read once, before logging, which could itself change the thread's last error.
  const DWORD code = GetLastError();
  switch (code) {
    // Zero gives SUCCESS, not defaultStatus, so the result means something only right after the
    // call in question, before another call changes the last error.
    case 0: return SUCCESS;
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: return FILE_NOT_FOUND;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: return PERMISSION_NOT_ALLOWED;
    case ERROR_ALREADY_EXISTS: return FILE_EXISTS_ERROR;
    default:
      sync::LogCritical("unknown GetLastError() code returned " + std::to_string(code));
      return defaultStatus;
  }
}

}  // namespace tarvo::os
