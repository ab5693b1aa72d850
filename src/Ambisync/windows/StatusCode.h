// The result of every file operation of the sync engine, its texts for log lines, and the mappings of
// the C run time's error numbers (the Windows C run time's numbers, read through _get_errno) and of
// the Windows last error onto it.
#pragma once

#include <cstdint>

namespace tarvo::os {

// Of a fixed width: the host's transfer results pass through it unchanged, -1 among them.
enum EStatusCode : int32_t {
  SUCCESS = 0,
  FAILURE = 1,                 // no closer code; also every unknown C run-time error
  FILE_NOT_FOUND = 2,          // the path or a folder on the way does not exist
  FILE_EXISTS_ERROR = 3,       // the item to be created exists already
  PERMISSION_NOT_ALLOWED = 4,  // access denied, read-only, or a create or delete the system refused
  SHARING_VIOLATION = 5,       // the item is in use
  OUT_OF_DISK_SPACE = 6,
  NOT_EMPTY_ERROR = 7,         // a folder could not be emptied or removed
  IO_ERROR = 8,                // input/output error or too many open files
  INVALID_PATH = 9,            // no folder, a folder where a file was meant, or cannot be listed
  INVALID_FILENAME = 10,       // a name or path that is too long
  MOVE_INVALID_DEVICE = 11,    // a move across devices
  RESOURCE_UNAVAILABLE = 12,   // returned by no file operation
};

// The enumerator's name ("SUCCESS" ... "RESOURCE_UNAVAILABLE"); callers pass values of the enumeration.
const char* StatusName(EStatusCode code);
// The same for any value, "<UNKNOWN>" outside the enumeration (a transfer result among them).
const char* StatusNameOrUnknown(EStatusCode code);

// The status of a C run-time error number (MSVC numbering: ENOTEMPTY is 41). An unknown number logs
// "unknown windows error code: <n>" on the error route and gives FAILURE.
EStatusCode ErrnoToStatus(int errorNumber);
// A name for a C run-time error number, without logging: "PERMISSION_NOT_ALLOWED" (1, 13, 30),
// "FILE_NOT_FOUND" (2), "OPEN_FILE_FAILED" (5, 6, 23, 24), "SHARING_VIOLATION" (11),
// "RESOURCE_UNAVAILABLE" (16, 28), else "WINDOWS_ERROR_UNDEFINED". This naming is its own: 16 and 28
// are not named as ErrnoToStatus maps them.
const char* ErrnoName(int errorNumber);
// "FILE_CHANGED".
const char* FileChangedName();

// The status of the calling thread's Windows last error: 0 SUCCESS, 2 and 3 FILE_NOT_FOUND, 5 and 32
// PERMISSION_NOT_ALLOWED, 183 FILE_EXISTS_ERROR; any other code logs "unknown GetLastError() code
// returned <code>" on the critical route and gives defaultStatus.
EStatusCode LastErrorToStatus(EStatusCode defaultStatus);

}  // namespace tarvo::os
