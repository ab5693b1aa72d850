// Stands in for the Windows path functions (GetFullPathNameW, current and temporary folders); Windows
// paths map to POSIX through the drive table of TARVO_DRIVE_<L> settings, names match ignoring case.
#pragma once

#include <cstdint>
#include <string>

#include "win_types.h"

namespace platform {

// TEMPORARY: internals of the layer that the sync library still calls until its calls are Windows calls
// (free space, the file-system name); they then move to PathsInternal.h beside the others.

// What the caller is about to do with a path; it decides the length limit and which characters pass.
enum class PathIntent {
  Open,             // an existing object, or a file about to be created
  CreateDirectory,  // a folder about to be made: the limit without "\\?\" is 248 characters
  FindPattern,      // a listing pattern: "*" and "?" are allowed in the last component
};

// One drive letter's settings: TARVO_DRIVE_<L> = <folder>[;type=][;label=][;serial=<hex>][;fs=][;bus=]
// [;unc=][;free=<bytes>]. Only the folder is used by the path mapping; the rest is kept for the volume
// functions.
struct DriveInfo {
  wchar_t letter = L'C';
  std::string root;     // POSIX folder, no trailing "/" except for "/" itself
  bool listed = true;   // false for the default Z: that serves only the reverse mapping
  std::string type;     // fixed, removable, remote, cdrom or empty
  std::wstring label;
  bool hasSerial = false;
  DWORD serial = 0;
  std::string fs;
  std::string bus;      // usb, 1394, sata or empty
  std::wstring unc;     // \\srv\share
  bool hasFree = false;
  uint64_t freeBytes = 0;
};

// Maps a Windows path to POSIX (see ResolveWindowsPath in PathsInternal.h); false with the last error.
bool ToPosixPath(const std::wstring& win, std::string& posix, PathIntent intent = PathIntent::Open);

// The drive's settings; false when the letter is not mapped (the default Z: counts as mapped).
bool GetDriveInfo(wchar_t letter, DriveInfo& out);
// Whether two names are equal ignoring case (simple upper-case per code point, the same in every locale).
bool NamesEqualIgnoringCase(const std::wstring& a, const std::wstring& b);

}  // namespace platform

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
