/*
 * Runs Windows file calls on a path as given and, when that fails, on the form MakeLongPath
 * builds. The plain wrappers repeat the call after whatever error, while most of those confined to
 * a folder go through BelowInLongForms, which stops at ERROR_ACCESS_DENIED. Searches go through
 * FindInLongForms, which also tries the path without a trailing backslash. The DACL functions go
 * straight to the long form and return the error code itself; what they read belongs to a
 * CFileDacl.
 */
#include "windows/LongPath.h"

#include <utility>

namespace tarvo::os {

std::wstring MakeLongPath(const std::wstring& path) {
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    // The third character tells a path already in long form, such as "\\?\C:\a", from a UNC path;
    // a second prefix would make it name something else.
    if (path.size() >= 3 && path[2] == L'?') return path;
    // substr(2) drops the two backslashes that the prefix replaces: "\\srv\share\a" becomes
    // "\\?\UNC\srv\share\a".
    return L"\\\\?\\UNC\\" + path.substr(2);
  }
  return L"\\\\?\\" + path;
}

std::wstring StripTrailingChar(const std::wstring& path, wchar_t character) {
  // The empty test must come first, since back() on an empty string is undefined. At most one
  // character goes: "C:\a\\" becomes "C:\a\".
  if (!path.empty() && path.back() == character) return path.substr(0, path.size() - 1);
  return path;
}

std::wstring StripTrailingBackslash(const std::wstring& path) { return StripTrailingChar(path, L'\\'); }

namespace {

// call(folder or null, form) on the path, then on its long form unless the first was refused as a link
// on the way (or outside the folder).
template <class Call>
BOOL BelowInLongForms(const std::wstring& folder, const std::wstring& path, Call call) {
  // Clears an error left by an earlier call, so that the test for ERROR_ACCESS_DENIED below cannot
  // act on a stale one.
  SetLastError(0);
  const wchar_t* below = folder.empty() ? nullptr : folder.c_str();
  if (call(below, path.c_str())) return TRUE;
  // Returning here leaves the refusal as the caller's last error; another error, such as
  // ERROR_PATH_NOT_FOUND, goes on to the long form.
  if (GetLastError() == ERROR_ACCESS_DENIED) return FALSE;
  return call(below, MakeLongPath(path).c_str());
}

// The three attempts of FindFirstFileLong, each a call of find on a form of the path.
template <class Find>
HANDLE FindInLongForms(const std::wstring& path, Find find) {
  SetLastError(0);
  HANDLE found = find(path);
  if (found != INVALID_HANDLE_VALUE) return found;
  // A folder path with a trailing backslash names the folder on Windows but is no search pattern. A path
  // without one would only be looked up a second time the same way (a missing name costs a listing of
  // its folder each time).
  const std::wstring stripped = StripTrailingBackslash(path);
  // The lengths differ just when a backslash was cut: "C:\data\" goes from 8 characters to 7 and
  // is searched again, while "C:\data" moves straight on to the long form.
  if (stripped.size() != path.size()) {
    found = find(stripped);
    if (found != INVALID_HANDLE_VALUE) return found;
  }
  // Built from the stripped text, so that a trailing backslash does not return behind the prefix
  // and spoil the pattern again.
  return find(MakeLongPath(stripped));
}

}  // namespace

HANDLE FindFirstFileLong(const std::wstring& path, WIN32_FIND_DATAW* findData) {
  return FindInLongForms(path, [&](const std::wstring& form) { return FindFirstFileW(form.c_str(), findData); });
}

// Just the path changes its form between the attempts; the folder is passed as given each time.
HANDLE FindFirstFileBelowLong(const std::wstring& folder, const std::wstring& path, WIN32_FIND_DATAW* findData) {
  return FindInLongForms(path, [&](const std::wstring& form) {
    return platform::FindFirstFileBelowW(folder.c_str(), form.c_str(), findData);
  });
}

HANDLE OpenForRead(const std::wstring& path, DWORD shareMode, DWORD flags) {
  SetLastError(0);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, flags, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so a null test would take a
  // failed open for a file.
  if (file != INVALID_HANDLE_VALUE) return file;
  return CreateFileW(MakeLongPath(path).c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, flags, nullptr);
}

namespace {
// Sharing write and delete lets others change, rename or delete the file while it is being read,
// so a reader must expect that. Both sequential openers use these two constants and so stay alike.
constexpr DWORD kSequentialShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kSequentialFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;
}  // namespace

HANDLE OpenForSequentialRead(const std::wstring& path) { return OpenForRead(path, kSequentialShare, kSequentialFlags); }

HANDLE OpenForReadBelow(const std::wstring& folder, const std::wstring& path, DWORD shareMode, DWORD flags) {
  HANDLE file = INVALID_HANDLE_VALUE;
  // BelowInLongForms understands success or failure, not handles, so the lambda keeps the handle
  // in file and returns whether it is valid. The overall result can be ignored: after a failure
  // file holds INVALID_HANDLE_VALUE.
  BelowInLongForms(folder, path, [&](const wchar_t* below, const wchar_t* form) {
    file = platform::CreateFileBelowW(below, form, GENERIC_READ, shareMode, OPEN_EXISTING, flags);
    return file != INVALID_HANDLE_VALUE;
  });
  return file;
}

HANDLE OpenForSequentialReadBelow(const std::wstring& folder, const std::wstring& path) {
  return OpenForReadBelow(folder, path, kSequentialShare, kSequentialFlags);
}

BOOL DeleteFileLong(const std::wstring& path) {
  SetLastError(0);
  if (DeleteFileW(path.c_str())) return TRUE;
  return DeleteFileW(MakeLongPath(path).c_str());
}

// A folder that exists already counts as a failure: both attempts fail and the last error is
// ERROR_ALREADY_EXISTS. The parent must exist, as CreateDirectoryW makes one level.
BOOL CreateDirectoryLong(const std::wstring& path) {
  SetLastError(0);
  if (CreateDirectoryW(path.c_str(), nullptr)) return TRUE;
  return CreateDirectoryW(MakeLongPath(path).c_str(), nullptr);
}

BOOL CreateDirectoryBelowLong(const std::wstring& folder, const std::wstring& path) {
  return BelowInLongForms(folder, path, [](const wchar_t* below, const wchar_t* form) {
    return platform::CreateDirectoryBelowW(below, form);
  });
}

BOOL CreateFoldersBelowLong(const std::wstring& folder, const std::wstring& path) {
  // The layer's function takes the folder and the path in the order the helper passes them, so it
  // needs no lambda.
  return BelowInLongForms(folder, path, platform::CreateFoldersBelowW);
}

BOOL RemoveDirectoryLong(const std::wstring& path) {
  SetLastError(0);
  if (RemoveDirectoryW(path.c_str())) return TRUE;
  return RemoveDirectoryW(MakeLongPath(path).c_str());
}

BOOL DeleteFileBelowLong(const std::wstring& folder, const std::wstring& path) {
  return BelowInLongForms(folder, path, platform::DeleteFileBelowW);
}

BOOL RemoveDirectoryBelowLong(const std::wstring& folder, const std::wstring& path) {
  return BelowInLongForms(folder, path, platform::RemoveDirectoryBelowW);
}

BOOL ClearAttributesBelowLong(const std::wstring& folder, const std::wstring& path) {
  return BelowInLongForms(folder, path, [](const wchar_t* below, const wchar_t* form) {
    // FILE_ATTRIBUTE_NORMAL replaces the settable attributes, read-only among them, which would
    // make DeleteFileW refuse the file.
    return platform::SetFileAttributesBelowW(below, form, FILE_ATTRIBUTE_NORMAL);
  });
}

// Repeats the steps of BelowInLongForms by hand, because that helper converts a single path and a
// move has two.
BOOL MoveFileExBelowLong(const std::wstring& folder, const std::wstring& from, const std::wstring& to, DWORD flags) {
  SetLastError(0);
  const wchar_t* below = folder.empty() ? nullptr : folder.c_str();
  if (platform::MoveFileExBelowW(below, from.c_str(), to.c_str(), flags)) return TRUE;
  if (GetLastError() == ERROR_ACCESS_DENIED) return FALSE;
  // Both paths are converted even if just one was too long, since the error does not tell which
  // one failed.
  return platform::MoveFileExBelowW(below, MakeLongPath(from).c_str(), MakeLongPath(to).c_str(), flags);
}

// MoveFileW takes no flags and fails when the target exists; replacing a file needs MoveFileExLong
// with MOVEFILE_REPLACE_EXISTING.
BOOL MoveFileLong(const std::wstring& from, const std::wstring& to) {
  SetLastError(0);
  if (MoveFileW(from.c_str(), to.c_str())) return TRUE;
  return MoveFileW(MakeLongPath(from).c_str(), MakeLongPath(to).c_str());
}

BOOL MoveFileExLong(const std::wstring& from, const std::wstring& to, DWORD flags) {
  SetLastError(0);
  if (MoveFileExW(from.c_str(), to.c_str(), flags)) return TRUE;
  return MoveFileExW(MakeLongPath(from).c_str(), MakeLongPath(to).c_str(), flags);
}

// failIfExists holds for both attempts, so when it is TRUE an existing target is not overwritten
// by the second one either.
BOOL CopyFileLong(const std::wstring& from, const std::wstring& to, BOOL failIfExists) {
  SetLastError(0);
  if (CopyFileW(from.c_str(), to.c_str(), failIfExists)) return TRUE;
  return CopyFileW(MakeLongPath(from).c_str(), MakeLongPath(to).c_str(), failIfExists);
}

CFileDacl::~CFileDacl() {
  // m_Dacl gets no LocalFree of its own: it points inside this block.
  if (m_Descriptor) LocalFree(m_Descriptor);
}

void CFileDacl::Reset() {
  // The exchange empties the member as the block is freed, so the destructor or a second Reset
  // cannot free it twice.
  if (m_Descriptor) LocalFree(std::exchange(m_Descriptor, nullptr));
  m_Dacl = nullptr;
}

DWORD GetFileDacl(const std::wstring& path, CFileDacl& out) {
  // A record may be used again: without this the call below would overwrite the pointer to the
  // earlier block and leak it.
  out.Reset();
  return GetNamedSecurityInfoW(MakeLongPath(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, &out.m_Dacl, nullptr, &out.m_Descriptor);
}

DWORD SetFileDacl(const std::wstring& path, PACL dacl) {
  // SetNamedSecurityInfoW takes a writable string, hence the local copy and data() instead of
  // c_str().
  std::wstring longPath = MakeLongPath(path);
  return SetNamedSecurityInfoW(longPath.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                               nullptr);
}

DWORD GetFileDacl(const std::wstring& below, const std::wstring& path, CFileDacl& out) {
  out.Reset();
  // An empty folder is passed as null. The path alone gets the long form; the folder goes as
  // given.
  return platform::GetNamedSecurityInfoBelowW(below.empty() ? nullptr : below.c_str(), MakeLongPath(path).c_str(),
                                              SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                              &out.m_Dacl, nullptr, &out.m_Descriptor);
}

// A null dacl is not "no change": to Windows it means an object without protection, open to
// everyone.
DWORD SetFileDacl(const std::wstring& below, const std::wstring& path, PACL dacl) {
  return platform::SetNamedSecurityInfoBelowW(below.empty() ? nullptr : below.c_str(), MakeLongPath(path).c_str(),
                                              SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                              nullptr);
}

}  // namespace tarvo::os
