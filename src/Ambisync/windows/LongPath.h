// Windows file calls that retry once under the long-path form. Each wrapper clears the thread's last
// error, calls the Windows function with the path as given and, only when that fails, calls it once
// more with every path argument in its long-path form ("\\?\C:\..." or "\\?\UNC\srv\share\..."), which
// lifts the classic length limit and the path normalisation. The second call's result and last error
// are the caller's; nothing is logged. Paths are UTF-16 (the layer's wide text).
// The agent has wrappers of the same kind (Core/LongPath.h); this copy is deliberate, as the library
// links nothing of the agent.
#pragma once

#include <string>

#include "windows.h"

namespace tarvo::os {

// "\\?\" before a drive path, "\\?\UNC\" in place of the two backslashes of a UNC path; a path that
// already begins with "\\?" comes back unchanged. Separators are neither added nor removed.
std::wstring MakeLongPath(const std::wstring& path);
// A copy without its last character when that is the character; else an unchanged copy.
std::wstring StripTrailingChar(const std::wstring& path, wchar_t character);
std::wstring StripTrailingBackslash(const std::wstring& path);

// FindFirstFileW with up to three attempts: the path; the path without one trailing backslash; the
// long-path form of that. INVALID_HANDLE_VALUE when all fail; the caller closes the handle (FindClose).
HANDLE FindFirstFileLong(const std::wstring& path, WIN32_FIND_DATAW* findData);
// The same through platform::FindFirstFileBelowW: the listed folder is reached below the folder (empty:
// the path's drive or share root) without following a link at any step, or ERROR_ACCESS_DENIED.
HANDLE FindFirstFileBelowLong(const std::wstring& folder, const std::wstring& path, WIN32_FIND_DATAW* findData);
// CreateFileW(path, GENERIC_READ, shareMode, none, OPEN_EXISTING, flags, none).
HANDLE OpenForRead(const std::wstring& path, DWORD shareMode, DWORD flags);
// OpenForRead sharing read, write and delete, with FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL.
HANDLE OpenForSequentialRead(const std::wstring& path);
// OpenForRead and OpenForSequentialRead below a folder other users can write (platform::CreateFileBelowW):
// the file is reached below the folder (empty: the path's drive or share root) without following a link
// at any step, itself included; a refusal (ERROR_ACCESS_DENIED) is final, the long form is tried only
// after another error.
HANDLE OpenForReadBelow(const std::wstring& folder, const std::wstring& path, DWORD shareMode, DWORD flags);
HANDLE OpenForSequentialReadBelow(const std::wstring& folder, const std::wstring& path);
BOOL DeleteFileLong(const std::wstring& path);
BOOL CreateDirectoryLong(const std::wstring& path);
// CreateDirectoryLong and the making of every missing folder down to the path below a folder other users
// can write (platform::CreateDirectoryBelowW, CreateFoldersBelowW), reached the same way.
BOOL CreateDirectoryBelowLong(const std::wstring& folder, const std::wstring& path);
BOOL CreateFoldersBelowLong(const std::wstring& folder, const std::wstring& path);
BOOL RemoveDirectoryLong(const std::wstring& path);
// DeleteFileLong, RemoveDirectoryLong and SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL) below a folder
// other users can write (platform::DeleteFileBelowW, RemoveDirectoryBelowW, SetFileAttributesBelowW): the
// path's folder is reached below the folder (empty: the path's drive or share root) without following a
// link. A refusal (ERROR_ACCESS_DENIED: a link on the way) is final: the long form is tried only after
// another error.
BOOL DeleteFileBelowLong(const std::wstring& folder, const std::wstring& path);
BOOL RemoveDirectoryBelowLong(const std::wstring& folder, const std::wstring& path);
BOOL ClearAttributesBelowLong(const std::wstring& folder, const std::wstring& path);
// MoveFileExLong with both paths below the folder (platform::MoveFileExBelowW), the same way.
BOOL MoveFileExBelowLong(const std::wstring& folder, const std::wstring& from, const std::wstring& to, DWORD flags);
BOOL MoveFileLong(const std::wstring& from, const std::wstring& to);
BOOL MoveFileExLong(const std::wstring& from, const std::wstring& to, DWORD flags);
BOOL CopyFileLong(const std::wstring& from, const std::wstring& to, BOOL failIfExists);

// A file's DACL as GetNamedSecurityInfoW hands it out: the list points into the security descriptor,
// which this record owns and frees (LocalFree) when it goes.
class CFileDacl {
 public:
  CFileDacl() = default;
  ~CFileDacl();
  CFileDacl(const CFileDacl&) = delete;
  CFileDacl& operator=(const CFileDacl&) = delete;

  PACL Dacl() const { return m_Dacl; }

 private:
  friend DWORD GetFileDacl(const std::wstring& path, CFileDacl& out);
  friend DWORD GetFileDacl(const std::wstring& below, const std::wstring& path, CFileDacl& out);
  // Frees a list read before.
  void Reset();
  PACL m_Dacl = nullptr;
  PSECURITY_DESCRIPTOR m_Descriptor = nullptr;
};

// Reads the DACL of a file or folder: one attempt, on the long-path form only. Returns the Windows
// error code (ERROR_SUCCESS when out holds the list).
DWORD GetFileDacl(const std::wstring& path, CFileDacl& out);
// Writes the DACL alone (no owner, group or SACL): one attempt, on the long-path form only. Returns
// the Windows error code.
DWORD SetFileDacl(const std::wstring& path, PACL dacl);
// The same with the object reached below the folder below (empty: the path's drive or share root) without
// following a link at any step, itself included (platform::GetNamedSecurityInfoBelowW,
// SetNamedSecurityInfoBelowW): ERROR_ACCESS_DENIED otherwise.
DWORD GetFileDacl(const std::wstring& below, const std::wstring& path, CFileDacl& out);
DWORD SetFileDacl(const std::wstring& below, const std::wstring& path, PACL dacl);

}  // namespace tarvo::os
