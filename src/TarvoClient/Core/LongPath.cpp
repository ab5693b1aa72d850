/*
 * Runs Windows file calls on paths that may be longer than MAX_PATH. The usual course is a first
 * try on the path as given and, when that fails, a second on the prefixed form from MakeLongPath,
 * so the last error left after a double failure is the second try's. Searches go through
 * FindInLongForms, and calls that carry a folder beside the path share BelowInLongForms or go
 * straight to a platform function. The security calls use the prefixed form from the start. The
 * backup and damaged-file helpers combine the existence check with owner-only moves and copies.
 * The functions keep no state between calls.
 */
#include "LongPath.h"

#include <cstdint>
#include <ctime>

#include "FileTools.h"
#include "LogFile.h"
#include "win_file.h"

// Expects a full path with backslashes, because Windows does not resolve "." or ".." or turn
// slashes round behind this prefix. "\\server\share\a" loses its first two characters and becomes
// "\\?\UNC\server\share\a", while "C:\a\" becomes "\\?\C:\a". A path that already has the prefix
// comes back unchanged, so converting twice does no harm.
std::wstring MakeLongPath(const std::wstring& path) {
  if (path.rfind(L"\\\\?", 0) == 0) return path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + RemoveTrailingBackslash(path.substr(2));
  return L"\\\\?\\" + RemoveTrailingBackslash(path);
}

namespace {

// The three attempts of FindFirstFileLong, each a call of find on a form of the path.
template <class Find>
HANDLE FindInLongForms(const std::wstring& path, Find find) {
  HANDLE h = find(path);
  if (h != INVALID_HANDLE_VALUE) return h;
  // FindFirstFileW fails on a name that ends in a backslash, so a folder given as "C:\a\" is found
  // only from here on.
  std::wstring trimmed = RemoveTrailingBackslash(path);
  // Without a trailing backslash the second attempt would be the first again (a missing name costs a
  // listing of its folder each time).
  if (trimmed.size() != path.size()) {
    h = find(trimmed);
    if (h != INVALID_HANDLE_VALUE) return h;
  }
  return find(MakeLongPath(trimmed));
}

}  // namespace

// The caller owns the search handle and ends it with FindClose; INVALID_HANDLE_VALUE, not null,
// means nothing was found.
HANDLE FindFirstFileLong(const std::wstring& path, WIN32_FIND_DATAW* findData) {
  return FindInLongForms(path, [&](const std::wstring& form) { return FindFirstFileW(form.c_str(), findData); });
}

// MAX_PATH is 260, so a path of 247 characters stays as it is and one of 248 gets the prefix. That
// is also where Windows stops accepting a plain path for a new folder.
std::wstring LayerPath(const std::wstring& path) { return path.size() < MAX_PATH - 12 ? path : MakeLongPath(path); }

// Only the path changes its form between the attempts; the folder goes along as given each time.
HANDLE FindFirstFileBelowLong(const std::wstring& folder, const std::wstring& path, WIN32_FIND_DATAW* findData) {
  return FindInLongForms(path, [&](const std::wstring& form) {
    return platform::FindFirstFileBelowW(folder.c_str(), form.c_str(), findData);
  });
}

// Both names change to the long form together, even when only one of them is too long.
BOOL MoveFileExLong(const std::wstring& from, const std::wstring& to, DWORD flags) {
  if (MoveFileExW(from.c_str(), to.c_str(), flags)) return TRUE;
  return MoveFileExW(MakeLongPath(from).c_str(), MakeLongPath(to).c_str(), flags);
}

std::wstring RemoveTrailingBackslash(const std::wstring& path) { return RemoveTrailingChar(path, L'\\'); }

// Takes off one character at most: "a\\" keeps its first backslash.
std::wstring RemoveTrailingChar(const std::wstring& text, wchar_t ch) {
  if (!text.empty() && text.back() == ch) return text.substr(0, text.size() - 1);
  return text;
}

std::string RemoveTrailingChar(const std::string& text, char ch) {
  if (!text.empty() && text.back() == ch) return text.substr(0, text.size() - 1);
  return text;
}

// Changes the caller's string and returns a reference to it. "C:\a" and "C:\a\" both give "C:\a\b"
// for the name "b", and an empty path gives just "b", without a leading backslash.
std::wstring& AppendPath(std::wstring& path, const std::wstring& name) {
  path = RemoveTrailingBackslash(path);
  if (!path.empty()) path += L"\\";
  path += name;
  return path;
}

std::wstring GetBackupFileName(const std::wstring& path) { return path + L".backup"; }

// True means the caller may write the new content: either there was no file or its content is now
// in the backup. Without keepFile the real name is free after a success.
bool MakeBackupFile(const std::wstring& path, bool keepFile) {
  if (!FileExistsLong(path)) return true;  // nothing to keep
  std::wstring backup = GetBackupFileName(path);
  if (!keepFile) return MoveOwnerOnlyFile(path, backup, MOVEFILE_REPLACE_EXISTING) != FALSE;
  // A copy: the file keeps its name while the backup is made, so a process killed at any moment of a
  // save leaves the full old content under the real name. The copy is its owner's alone, whatever
  // rights an earlier version gave the file.
  return CopyToOwnerOnlyFile(path, backup);
}

// Returns the new name, or an empty string when the file could not be moved. The name carries the
// time in seconds, so a second damaged file in the same second gets "-2" after it, up to "-99".
std::wstring SetDamagedFileAside(const std::wstring& path, LogClient& log, const std::wstring& instead) {
  const std::wstring stem = path + L".damaged-" + std::to_wstring(static_cast<int64_t>(std::time(nullptr)));
  for (int n = 1; n < 100; ++n) {
    const std::wstring aside = n == 1 ? stem : stem + L"-" + std::to_wstring(n);
    if (FileExistsLong(aside)) continue;
    // The move is not asked to replace anything, so an earlier damaged copy is not given up for
    // this one. A failure ends the search, and LastError below reports it.
    if (!MoveOwnerOnlyFile(path, aside, 0)) break;
    log.Info(path + L" is damaged, kept as " + aside + L"; " + instead);
    return aside;
  }
  log.LastError(L"keeping the damaged " + path + L" aside");
  return std::wstring();
}

std::wstring GetFullPathLong(const std::wstring& path) {
  // With no buffer the call answers the size including the closing NUL, and with one the length
  // without it: "C:\a" gives 5, then 4.
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // A length that reaches the buffer's size means the full path grew between the two calls, as
  // when another thread changed the current directory; the buffer then holds no usable result.
  if (length == 0 || length >= needed) return std::wstring();
  full.resize(length);
  return full;
}

// Compares whole steps between separators, so "a\..\b" answers true but "a..b" and "a\...\b"
// answer false. An empty path, doubled separators and a separator at the end only give empty
// steps, which do not count.
bool HasDotStep(const std::wstring& path) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of(L"\\/", start);
    const std::wstring step = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (step == L"." || step == L"..") return true;
    if (end == std::wstring::npos) return false;
    start = end + 1;
  }
}

// Makes the last folder only; its parent must exist. A folder that is already there gives FALSE
// too, so callers that accept it must look at the last error.
BOOL CreateDirectoryLong(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return TRUE;
  return CreateDirectoryW(MakeLongPath(path).c_str(), nullptr);
}

HANDLE CreateFileLong(const std::wstring& path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                      DWORD disposition, DWORD flags, HANDLE templateFile) {
  HANDLE h = CreateFileW(path.c_str(), access, share, security, disposition, flags, templateFile);
  if (h != INVALID_HANDLE_VALUE) return h;
  h = CreateFileW(MakeLongPath(path).c_str(), access, share, security, disposition, flags, templateFile);
  // Logged only after both forms failed. LastError restores the thread's error, so the caller can
  // still read why the open failed.
  if (h == INVALID_HANDLE_VALUE) LogClient(L"XXX").LastError(L"opening file: " + path);
  return h;
}

BOOL DeleteFileLong(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return TRUE;
  return DeleteFileW(MakeLongPath(path).c_str());
}

BOOL MoveFileLong(const std::wstring& from, const std::wstring& to) {
  if (MoveFileW(from.c_str(), to.c_str())) return TRUE;
  return MoveFileW(MakeLongPath(from).c_str(), MakeLongPath(to).c_str());
}

BOOL CopyFileLogged(const std::wstring& from, const std::wstring& to, BOOL failIfExists) {
  LogClient log(L"WIN");
  if (LogLevelEnabled(5)) log.Trace(L"Copying " + from + L" to " + to);
  if (CopyFileW(from.c_str(), to.c_str(), failIfExists)) return TRUE;
  // Reports the first failure even if the long form then succeeds; a failure of the second try is
  // left to the caller.
  log.LastError(L"_CopyFile");
  return CopyFileW(MakeLongPath(from).c_str(), MakeLongPath(to).c_str(), failIfExists);
}

// A folder counts as well as a file, a wildcard in the last step matches, and a search that fails
// for another reason reads as missing.
bool FileExistsLong(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  platform::ScopedFindHandle found(FindFirstFileLong(path, &data));
  return found.IsValid();
}

HANDLE OpenFileForRead(const std::wstring& path, DWORD extraFlags) {
  // Sharing all three rights lets others write, rename or delete the file while it is being read.
  return CreateFileLong(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, extraFlags | FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE OpenFileBelowForRead(const std::wstring& folder, const std::wstring& path, DWORD extraFlags) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags = extraFlags | FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;
  const wchar_t* below = folder.empty() ? nullptr : folder.c_str();
  HANDLE h = platform::CreateFileBelowW(below, path.c_str(), GENERIC_READ, share, OPEN_EXISTING, flags);
  // A refusal is final and keeps its error code for the caller. Unlike OpenFileForRead, this
  // writes no log line.
  if (h != INVALID_HANDLE_VALUE || GetLastError() == ERROR_ACCESS_DENIED) return h;
  return platform::CreateFileBelowW(below, MakeLongPath(path).c_str(), GENERIC_READ, share, OPEN_EXISTING, flags);
}

namespace {

// The folder as the below-forms take it: null for an empty one (the path's drive or share root).
const wchar_t* BelowFolder(const std::wstring& folder) { return folder.empty() ? nullptr : folder.c_str(); }

// call(folder, form) on the path, then on its long form unless the first was refused (a link on the way).
template <class Call>
BOOL BelowInLongForms(const std::wstring& folder, const std::wstring& path, Call call) {
  if (call(BelowFolder(folder), path.c_str())) return TRUE;
  if (GetLastError() == ERROR_ACCESS_DENIED) return FALSE;
  return call(BelowFolder(folder), MakeLongPath(path).c_str());
}

}  // namespace

BOOL DeleteFileBelowLong(const std::wstring& folder, const std::wstring& path) {
  return BelowInLongForms(folder, path, platform::DeleteFileBelowW);
}

BOOL RemoveDirectoryBelowLong(const std::wstring& folder, const std::wstring& path) {
  return BelowInLongForms(folder, path, platform::RemoveDirectoryBelowW);
}

BOOL SetFileAttributesBelowLong(const std::wstring& folder, const std::wstring& path, DWORD attributes) {
  // The lambda carries the attributes, since BelowInLongForms passes on only the folder and the
  // path.
  return BelowInLongForms(folder, path, [attributes](const wchar_t* below, const wchar_t* form) {
    return platform::SetFileAttributesBelowW(below, form, attributes);
  });
}

// The result is the error code itself, ERROR_SUCCESS when it worked, not a BOOL. The owner, group
// and lists point into the descriptor, which the caller frees with LocalFree once done with them.
DWORD GetNamedSecurityInfoLong(const std::wstring& path, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                               PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                               PSECURITY_DESCRIPTOR* descriptor) {
  std::wstring longPath = MakeLongPath(path);
  return GetNamedSecurityInfoW(longPath.c_str(), type, info, owner, group, dacl, sacl, descriptor);
}

DWORD GetNamedSecurityInfoBelowLong(const std::wstring& folder, const std::wstring& path, SE_OBJECT_TYPE type,
                                    SECURITY_INFORMATION info, PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                    PSECURITY_DESCRIPTOR* descriptor) {
  return platform::GetNamedSecurityInfoBelowW(BelowFolder(folder), MakeLongPath(path).c_str(), type, info, owner,
                                              group, dacl, sacl, descriptor);
}

DWORD SetNamedSecurityInfoBelowLong(const std::wstring& folder, const std::wstring& path, SE_OBJECT_TYPE type,
                                    SECURITY_INFORMATION info, PSID owner, PSID group, PACL dacl, PACL sacl) {
  return platform::SetNamedSecurityInfoBelowW(BelowFolder(folder), MakeLongPath(path).c_str(), type, info, owner,
                                              group, dacl, sacl);
}
