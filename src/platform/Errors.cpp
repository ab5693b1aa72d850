/*
 * Keeps a Windows-style last-error value for each thread and turns errno values and error codes
 * into Windows codes and English text. A failed POSIX call's errno goes through a switch to a
 * Windows code, which can be stored for the calling thread in the same step. Going the other way,
 * a code is looked up in a constant table and handed out as text with a line ending, either in the
 * caller's buffer or in a malloc block. Such a block is released through the free functions at the
 * end, so allocation and release must stay on the same C heap.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>

#include "ErrorsInternal.h"
#include "win_error.h"

namespace {

// Thread-local, so a failure on one thread cannot overwrite the code another thread is about to
// read. It starts at 0 and changes only through SetLastError; a successful FormatMessageW leaves
// the earlier value in place.
thread_local DWORD t_lastError = 0;

// The text points to a string literal with static lifetime, so entries own nothing. The code is
// unsigned and 32 bits wide, which lets HRESULTs such as 0x80004005 sit in the same table as small
// codes.
struct MessageText {
  DWORD code;
  const wchar_t* text;
};

// The English system texts the agent logs; FormatMessage appends the CR LF that Windows keeps.
const MessageText kMessages[] = {
    {0, L"The operation completed successfully."},
    {1, L"Incorrect function."},
    {2, L"The system cannot find the file specified."},
    {3, L"The system cannot find the path specified."},
    {4, L"The system cannot open the file."},
    {5, L"Access is denied."},
    {6, L"The handle is invalid."},
    {8, L"Not enough memory resources are available to process this command."},
    {13, L"The data is invalid."},
    {14, L"Not enough memory resources are available to complete this operation."},
    {17, L"The system cannot move the file to a different disk drive."},
    {18, L"There are no more files."},
    {19, L"The media is write protected."},
    {31, L"A device attached to the system is not functioning."},
    {32, L"The process cannot access the file because it is being used by another process."},
    {33, L"The process cannot access the file because another process has locked a portion of the file."},
    {38, L"Reached the end of the file."},
    {50, L"The request is not supported."},
    {53, L"The network path was not found."},
    {80, L"The file exists."},
    {87, L"The parameter is incorrect."},
    {109, L"The pipe has been ended."},
    {112, L"There is not enough space on the disk."},
    {120, L"This function is not supported on this system."},
    {121, L"The semaphore timeout period has expired."},
    {122, L"The data area passed to a system call is too small."},
    {123, L"The filename, directory name, or volume label syntax is incorrect."},
    {126, L"The specified module could not be found."},
    {127, L"The specified procedure could not be found."},
    {145, L"The directory is not empty."},
    {161, L"The specified path is invalid."},
    {183, L"Cannot create a file when that file already exists."},
    {206, L"The filename or extension is too long."},
    {231, L"All pipe instances are busy."},
    {232, L"The pipe is being closed."},
    {234, L"More data is available."},
    {258, L"The wait operation timed out."},
    {259, L"No more data is available."},
    {267, L"The directory name is invalid."},
    {288, L"Attempt to release mutex not owned by caller."},
    {298, L"Too many posts were made to a semaphore."},
    {535, L"There is a process on other end of the pipe."},
    {536, L"Waiting for a process to open the other end of the pipe."},
    {995, L"The I/O operation has been aborted because of either a thread exit or an application request."},
    {1015, L"The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the system's memory image of the file is corrupted, or the file could not be recovered because the alternate copy or log was absent or corrupted."},
    {1016, L"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write out, or flush, one of the files that contain the system's image of the registry."},
    {1018, L"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1052, L"The requested control is not valid for this service."},
    {1053, L"The service did not respond to the start or control request in a timely fashion."},
    {1056, L"An instance of the service is already running."},
    {1058, L"The service cannot be started, either because it is disabled or because it has no enabled devices associated with it."},
    {1060, L"The specified service does not exist as an installed service."},
    {1062, L"The service has not been started."},
    {1063, L"The service process could not connect to the service controller."},
    {1067, L"The process terminated unexpectedly."},
    {1072, L"The specified service has been marked for deletion."},
    {1073, L"The specified service already exists."},
    {1113, L"No mapping for the Unicode character exists in the target multi-byte code page."},
    {1117, L"The request could not be performed because of an I/O device error."},
    {1223, L"The operation was canceled by the user."},
    {1235, L"The request was aborted."},
    {1295, L"The disk quota has been exceeded."},
    {1300, L"Not all privileges or groups referenced are assigned to the caller."},
    {1313, L"A specified privilege does not exist."},
    {1450, L"Insufficient system resources exist to complete the requested service."},
    {1460, L"This operation returned because the timeout period expired."},
    {6701, L"The requested operation was made in the context of a transaction that is no longer active."},
    {6704, L"It is too late to perform the requested operation, since the Transaction has already been aborted."},
    {6705, L"It is too late to perform the requested operation, since the Transaction has already been committed."},
    // COM results the agent reports (the Windows texts of their HRESULTs).
    {0x80004002, L"No such interface supported"},
    {0x80004003, L"Invalid pointer"},
    {0x80004005, L"Unspecified error"},
    {0x80040154, L"Class not registered"},
};

// Tells a missing file from a missing folder, since ENOENT covers both. For "/a/b/c.txt" it checks
// "/a/b". A bare name or an entry directly under the root gives false without a check. A parent
// that stat cannot reach, or that is not a directory, counts as missing.
bool ParentMissing(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st;
  std::string parent = path.substr(0, slash);
  return stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

namespace platform {

// The path is optional and matters only for ENOENT: without it the answer is always the
// file-not-found code. Because err is passed by value, the stat call in ParentMissing may change
// errno without affecting the result.
DWORD ErrorFromErrno(int err, const std::string* posixPath) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return (posixPath && ParentMissing(*posixPath)) ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EDQUOT: return ERROR_DISK_QUOTA_EXCEEDED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EIO: return ERROR_IO_DEVICE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: {
      // Reported once per errno value, so an unexpected failure is visible without flooding stderr.
      static std::mutex lock;
      // Shared by all threads for the life of the process, hence the mutex held around both the
      // insert and the print.
      static std::set<int> seen;
      std::lock_guard<std::mutex> guard(lock);
      // insert reports true in its second member only when the value was not yet in the set, so
      // lookup and marking are one step.
      if (seen.insert(err).second)
        std::fprintf(stderr, "platform: errno %d (%s) has no Windows code; using 31\n", err, std::strerror(err));
      return ERROR_GEN_FAILURE;
    }
  }
}

// Stores and returns the same code, so a caller can fail and report in one statement. An err of 0
// stores ERROR_SUCCESS, which clears the thread's earlier error.
DWORD SetLastErrorFromErrno(int err, const std::string* posixPath) {
  DWORD code = ErrorFromErrno(err, posixPath);
  SetLastError(code);
  return code;
}

// An exact match in the table wins, so the listed COM results are found before any unwrapping.
// Otherwise 0x80070005 is reduced to 5 and gives "Access is denied." The recursion goes one level
// at most, because the reduced code has no high bits left. 0x80070000 is not unwrapped, so a
// failure code never reads as the success text.
std::wstring SystemMessageText(DWORD code) {
  for (const auto& m : kMessages)
    if (m.code == code) return m.text;
  // An HRESULT made of a Windows error code has that code's text.
  if ((code & 0xFFFF0000u) == 0x80070000u && (code & 0xFFFFu) != 0) return SystemMessageText(code & 0xFFFFu);
  // An empty string means that no text is known; FormatMessageW relies on this to report failure.
  return std::wstring();
}

}  // namespace platform

// Returns the number of characters without the terminator, or 0 with the last error set. Only
// system messages are served; the source, language and argument parameters are ignored, so no
// inserts are expanded.
DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR lpBuffer, DWORD size, void*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  std::wstring text = platform::SystemMessageText(messageId);
  // This test has to come before the line ending is added, after which the text could no longer be
  // empty.
  if (text.empty()) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  text += L"\r\n";
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // In this mode lpBuffer is really the address of a pointer that receives the new block, and
    // size is not consulted. The extra element holds the terminator. The caller owns the block and
    // releases it with LocalFree.
    auto* buffer = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (!buffer) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    *reinterpret_cast<wchar_t**>(lpBuffer) = buffer;
    return static_cast<DWORD>(text.size());
  }
  // Equality fails too, because the terminator needs a place. "Access is denied." has 17
  // characters, 19 with CR LF, so a size of 19 is refused and 20 is enough. Nothing is written on
  // failure, not even a shortened text.
  if (lpBuffer == nullptr || size <= text.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(lpBuffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// Takes only pointers that came from malloc, such as the FormatMessageW buffer or the
// data-protection output blobs. Null is accepted, as free ignores it. The null result is the
// Windows sign of success.
HLOCAL LocalFree(HLOCAL mem) {
  std::free(mem);
  return nullptr;
}

// Works on the same heap as LocalFree, so the handle must likewise be a malloc pointer or null.
HANDLE GlobalFree(HANDLE mem) {
  std::free(mem);
  return nullptr;
}
