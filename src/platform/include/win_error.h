// Stands in for the Windows last-error codes (winerror.h), GetLastError/SetLastError and FormatMessage;
// the codes are Windows' numbers, mapped from Linux errno by one table.
#pragma once

#include <string>

#include "win_types.h"

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_MAX_THRDS_REACHED = 164;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_PIPE_BUSY = 231;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_PIPE_CONNECTED = 535;
constexpr DWORD ERROR_PIPE_LISTENING = 536;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_REQUEST_ABORTED = 1235;
constexpr DWORD ERROR_DISK_QUOTA_EXCEEDED = 1295;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_TIMEOUT = 1460;

DWORD GetLastError();
void SetLastError(DWORD code);

// FormatMessage flags that the system code passes.
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD LANG_NEUTRAL = 0x00;
constexpr DWORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(DWORD primary, DWORD sub) { return (sub << 10) | primary; }

// Gives the English Windows text of a system error, with its trailing CR LF. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer receives a buffer that LocalFree releases.
// Returns the number of characters written, or 0 with ERROR_MR_MID_NOT_FOUND for an unknown code.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR lpBuffer,
                     DWORD size, void* arguments);
HLOCAL LocalFree(HLOCAL mem);
// Releases memory the layer handed out for GlobalFree (the texts of a WinHTTP proxy answer); null: nothing.
HANDLE GlobalFree(HANDLE mem);

namespace platform {

// Keeps the thread's last error across a scope: the code it had when the keeper was made is put back
// when the keeper goes, whatever the calls in between set. For helpers that must leave their caller's
// last error as they found it (text conversions, log lines, volume tests).
class ScopedLastError {
 public:
  ScopedLastError() : m_saved(GetLastError()) {}
  ~ScopedLastError() { SetLastError(m_saved); }
  ScopedLastError(const ScopedLastError&) = delete;
  ScopedLastError& operator=(const ScopedLastError&) = delete;

  // The code that will be put back.
  DWORD Saved() const { return m_saved; }

 private:
  DWORD m_saved;
};

namespace test {
// Fault injection: calls of the operation on a path (POSIX form) that matches the pattern (fnmatch, "*"
// also matches "/") fail with the error, the next count of them (count <= 0: every call), until
// ClearFaults or the next ReloadSettings. The operations that offer it: "ReadFile", "WriteFile"
// and "FlushFileBuffers" (the file's path), "CreateFileW" that creates or truncates a file (its path),
// "MoveFileExW" (the source's path), "DeleteFileW" (the file's path), "RegSetValueExW" (the registry
// database's path), "CryptProtectData" (the scope's key file).
void InjectFault(const std::string& pathPattern, const std::string& operation, DWORD error, int count = 0);
// Step trials: every write-type step on a path (POSIX form) that matches the pattern counts, from 1 -
// the layer's file calls that create, truncate, write, sync, rename or delete a file, the writes of its
// own stores (the registry's databases and their copies, the data-protection keys) and the writes, syncs,
// truncations and deletions of SQLite databases opened after the plan is made. kKill ends the process
// with SIGKILL just before step `step` (as a crash would, so a test runs the writer in a child process);
// kFailFrom fails that step and every later one with the errno `error` (ENOSPC: a disk that is full);
// kFailOne fails that step alone. One plan at a time, until ClearFaults or the next ReloadSettings.
enum class StepFault { kKill, kFailFrom, kFailOne };
void InjectStepFault(const std::string& pathPattern, StepFault fault, int step, int error = 0);
// The steps the plan counted so far.
int StepsCounted();
void ClearFaults();
}  // namespace test

}  // namespace platform
