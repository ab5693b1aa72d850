// Stands in for the Windows path functions (GetFullPathNameW, current and temporary folders); Windows
// paths map to POSIX through the drive table of TARVO_DRIVE_<L> settings, names match ignoring case.
#pragma once

#include <string>

#include "win_types.h"

// As on Windows: on success the number of characters written without the terminator; when the buffer is
// too small the size needed including the terminator; 0 on failure with the last error.
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart);
// The path with every component in its on-disk case; the object must exist (2, 3).
DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength);
// There are no 8.3 names: the path is returned unchanged when the object exists.
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength);
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
// A missing folder gives 2 or 3, a file 267.
BOOL SetCurrentDirectoryW(LPCWSTR pathName);
// $TMPDIR or /tmp, reverse-mapped, with a trailing "\".
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
// <path>\<up to 3 prefix characters><4 hex digits>.TMP. With unique 0 the file is created exclusively
// and the number used returned; else only the name is made. 0 on failure (267 for a missing folder).
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName);
// Whether a file or folder exists at the path.
BOOL PathFileExistsW(LPCWSTR path);

namespace platform {
// The POSIX path that a Windows path maps to, for a library that opens files by name itself (SQLite
// opens the sync database with the path it is given): the mapping the layer's own file functions apply.
// False with the last error set as they set it (3 for an unmapped drive, 123 for invalid characters).
bool MapToPosixPath(LPCWSTR path, std::string& posix);
// Where a path lies with respect to a folder, decided from their text alone (nothing is looked up, no
// link followed): the one containment rule of the agent. Both are taken apart as the layer's file
// functions take them apart, so the answer is about what those functions would reach: "\" and "/"
// separate, "." and ".." steps are resolved (never above the drive or share root), the last name loses
// its trailing dots and blanks; what the names hold is not looked at. A path that is not absolute
// ("X:\..." or "\\server\share..."), a device path ("\\.\"), or a "\\?\" path with a "." or ".." step
// (which the layer would not resolve) lies in no folder, nor holds one. Names compare ignoring case, one
// code point at a time by the simple upper-case mapping the layer finds names on disk with (the same in
// every locale, as the Windows file system does): a path that reaches a file lies where any spelling of
// it lies. "\\?\C:\x" is on C: as "C:\x" is. The last error is left as it was.
enum class Containment {
  Outside,  // elsewhere, above the folder, or either path unusable
  Same,     // the folder itself
  Inside,   // below the folder
};
// With relative, the part below the folder (its names as the path spells them, joined by "\") for
// Inside, else empty.
Containment ContainmentOf(const std::wstring& path, const std::wstring& folder, std::wstring* relative = nullptr);
// For such a library's database of the caller's own at that POSIX path: makes it when missing, and
// makes it and its "-wal" and "-shm" files the caller's alone (0600), never through a link. False with
// the last error (5 for a link, another user's file or no regular file).
bool PreparePrivateDatabase(const std::string& posix);
}  // namespace platform
