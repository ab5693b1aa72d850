// Wrappers of the Windows file functions for paths beyond the classic limit: each tries the path as
// passed and, when that fails, once more with the extended-length form ("\\?\"). They report failure as
// the wrapped function does, with the last error of the last attempt. The sync library keeps its own
// copy (src/Ambisync/windows/LongPath.h) on purpose: it links nothing of the agent.
#pragma once

#include <string>

#include "windows.h"

class LogClient;

// The extended-length form of an absolute path: unchanged when it begins with "\\?"; "\\?\UNC\" + the rest
// for a network path; else "\\?\" + the path; one trailing "\" is removed.
std::wstring MakeLongPath(const std::wstring& path);

// The form of a path for the layer's link-free calls (platform::*BelowW): as it is while it is short,
// else its long form (which the calls take without normalising it).
std::wstring LayerPath(const std::wstring& path);

// FindFirstFileW on the path, then without one trailing "\", then on the long form of that.
// FindFirstFileLong and MoveFileExLong never log: the log sink looks at its file with the first.
HANDLE FindFirstFileLong(const std::wstring& path, WIN32_FIND_DATAW* findData);
// The same through platform::FindFirstFileBelowW: the listed folder is reached below the folder (empty:
// the path's drive or share root) without following a link, or ERROR_ACCESS_DENIED.
HANDLE FindFirstFileBelowLong(const std::wstring& folder, const std::wstring& path, WIN32_FIND_DATAW* findData);
[[nodiscard]] BOOL MoveFileExLong(const std::wstring& from, const std::wstring& to, DWORD flags);

// The path without one trailing "\" (or the given character).
std::wstring RemoveTrailingBackslash(const std::wstring& path);
std::wstring RemoveTrailingChar(const std::wstring& text, wchar_t ch);
std::string RemoveTrailingChar(const std::string& text, char ch);
// Removes one trailing "\" from the path, appends "\" when the path is then not empty, then the name.
std::wstring& AppendPath(std::wstring& path, const std::wstring& name);
// The path followed by ".backup".
std::wstring GetBackupFileName(const std::wstring& path);
// Replaces the path's ".backup" with the file (a file of the agent's: both names are reached as
// Core/FileTools.h MoveOwnerOnlyFile reaches them): moved there (the file is then gone), or with keepFile a
// copy, its owner's alone (the file stays in place; CopyToOwnerOnlyFile). True when the backup now holds the file's content or there is no
// file to keep; false (last error set, nothing logged) when the move or copy failed.
[[nodiscard]] bool MakeBackupFile(const std::wstring& path, bool keepFile = false);
// A state file that exists but does not read is damaged: it is renamed to path + ".damaged-" + seconds
// since 1970 (with "-2", "-3" ... when that name is taken), where no later save rotates it over the last
// good copy, its ".backup" (renamed as MoveOwnerOnlyFile renames). Logs once under the channel, path + " is damaged, kept as " + new name + "; "
// + what happens instead (or the failed move). The new name, or empty when the file stays in place.
std::wstring SetDamagedFileAside(const std::wstring& path, LogClient& log, const std::wstring& instead);

// The absolute form of the path with its "." and ".." steps resolved (GetFullPathNameW), or empty when
// that fails.
std::wstring GetFullPathLong(const std::wstring& path);
// Whether a step of the path ("\" or "/" separated) is "." or "..": such a path names what its resolved
// form names, which a comparison of its text cannot tell.
bool HasDotStep(const std::wstring& path);

BOOL CreateDirectoryLong(const std::wstring& path);
// On final failure logs the last error with the prefix "opening file: " + path.
HANDLE CreateFileLong(const std::wstring& path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                      DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL DeleteFileLong(const std::wstring& path);
[[nodiscard]] BOOL MoveFileLong(const std::wstring& from, const std::wstring& to);
// CopyFileW with Trace and last-error logging under "WIN".
[[nodiscard]] BOOL CopyFileLogged(const std::wstring& from, const std::wstring& to, BOOL failIfExists);
// Whether FindFirstFileLong finds anything at the path.
bool FileExistsLong(const std::wstring& path);
// Opens an existing file for sequential reading, shared for read, write and delete.
HANDLE OpenFileForRead(const std::wstring& path, DWORD extraFlags);
// As OpenFileForRead, for a file below a folder other users can write: a path outside the folder or a
// link at any step below it (the file included) is never opened and gives ERROR_ACCESS_DENIED. An empty
// folder stands for the path's drive or share root.
HANDLE OpenFileBelowForRead(const std::wstring& folder, const std::wstring& path, DWORD extraFlags);
// Deleting and changing below a folder other users can write (platform::DeleteFileBelowW,
// RemoveDirectoryBelowW, SetFileAttributesBelowW): the path's folder is reached below the folder (empty:
// the path's drive or share root) without following a link. A refusal (ERROR_ACCESS_DENIED: a link on the
// way) is final; after another error the long form is tried.
BOOL DeleteFileBelowLong(const std::wstring& folder, const std::wstring& path);
BOOL RemoveDirectoryBelowLong(const std::wstring& folder, const std::wstring& path);
BOOL SetFileAttributesBelowLong(const std::wstring& folder, const std::wstring& path, DWORD attributes);
DWORD GetNamedSecurityInfoLong(const std::wstring& path, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                               PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                               PSECURITY_DESCRIPTOR* descriptor);
// The same below a folder other users can write (platform::GetNamedSecurityInfoBelowW,
// SetNamedSecurityInfoBelowW): the object is reached below the folder without following a link at any
// step, itself included, or ERROR_ACCESS_DENIED.
DWORD GetNamedSecurityInfoBelowLong(const std::wstring& folder, const std::wstring& path, SE_OBJECT_TYPE type,
                                    SECURITY_INFORMATION info, PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                    PSECURITY_DESCRIPTOR* descriptor);
DWORD SetNamedSecurityInfoBelowLong(const std::wstring& folder, const std::wstring& path, SE_OBJECT_TYPE type,
                                    SECURITY_INFORMATION info, PSID owner, PSID group, PACL dacl, PACL sacl);
