#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

#include "FilesInternal.h"
#include "PathsInternal.h"
#include "StringsInternal.h"
#include "WildcardInternal.h"
#include "shlwapi.h"
#include "win_error.h"
#include "win_path.h"
#include "win_string.h"

namespace platform {
namespace {

// A listing taken when it starts; FindNextFileW hands out the entries in order.
class FindObject : public HandleObject {
 public:
  HandleKind Kind() const override { return HandleKind::Find; }
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

// NTFS orders names by their upper-cased UTF-16 code units.
std::u16string SortKey(const std::wstring& name) {
  std::u16string key;
  for (wchar_t ch : name) {
    uint32_t cp = static_cast<uint32_t>(UpperChar(ch));
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      key += static_cast<char16_t>(0xD800 + (cp >> 10));
      key += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      key += static_cast<char16_t>(cp);
    }
  }
  return key;
}

bool FillEntry(const std::string& posix, const std::wstring& name, WIN32_FIND_DATAW& data) {
  if (name.size() >= MAX_PATH) return false;
  struct stat st;
  if (lstat(posix.c_str(), &st) != 0) return false;
  std::memset(&data, 0, sizeof(data));
  data.dwFileAttributes = AttributesOf(posix, st, name);
  FileTimes times = TimesOf(-1, posix);
  data.ftCreationTime = FileTimeFromUnits(times.creation);
  data.ftLastAccessTime = FileTimeFromUnits(times.access);
  data.ftLastWriteTime = FileTimeFromUnits(times.write);
  uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  if (S_ISLNK(st.st_mode)) data.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  std::copy(name.begin(), name.end(), data.cFileName);
  data.cFileName[name.size()] = L'\0';
  data.cAlternateFileName[0] = L'\0';
  return true;
}

std::string ParentOf(const std::string& posix) {
  size_t slash = posix.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return posix.substr(0, slash);
}

}  // namespace
}  // namespace platform

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  using namespace platform;
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring path = fileName;
  if (path.empty() || path.back() == L'\\' || path.back() == L'/') {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  ResolvedPath resolved;
  if (!ResolveWindowsPath(path, PathIntent::FindPattern, resolved)) return INVALID_HANDLE_VALUE;
  if (resolved.isVolumeRoot || resolved.lastName.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct stat folder;
  if (stat(resolved.posixParent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  const std::wstring& pattern = resolved.lastName;
  if (pattern.find_first_of(L"*?") == std::wstring::npos) {
    // One name: the lookup already found its on-disk case.
    size_t slash = resolved.posix.rfind('/');
    std::string onDisk = resolved.posix.substr(slash + 1);
    WIN32_FIND_DATAW data;
    if (FillEntry(resolved.posix, Utf8ToWide(onDisk.data(), onDisk.size()), data)) find->entries.push_back(data);
  } else {
    std::vector<std::pair<std::u16string, WIN32_FIND_DATAW>> found;
    if (DIR* dir = opendir(resolved.posixParent.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const char* raw = entry->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
        size_t length = std::strlen(raw);
        std::wstring name = Utf8ToWide(raw, length);
        // Names that cannot be Windows names (or are not UTF-8) are not listed.
        if (!IsValidWindowsName(name) || WideToUtf8(name.data(), name.size()) != std::string(raw, length)) continue;
        if (!WildcardMatch(pattern, name)) continue;
        std::string posix = resolved.posixParent == "/" ? "/" + std::string(raw) : resolved.posixParent + "/" + raw;
        WIN32_FIND_DATAW data;
        if (FillEntry(posix, name, data)) found.emplace_back(SortKey(name), data);
      }
      closedir(dir);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!resolved.parentIsVolumeRoot) {
      WIN32_FIND_DATAW data;
      if (WildcardMatch(pattern, L".") && FillEntry(resolved.posixParent, L".", data)) find->entries.push_back(data);
      if (WildcardMatch(pattern, L"..") && FillEntry(ParentOf(resolved.posixParent), L"..", data))
        find->entries.push_back(data);
    }
    for (auto& item : found) find->entries.push_back(item.second);
  }
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *findData = find->entries[0];
  find->next = 1;
  return InsertHandle(find);
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW findData) {
  auto find = platform::LookupHandleAs<platform::FindObject>(handle, platform::HandleKind::Find);
  if (!find) return FALSE;
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  if (findData) *findData = find->entries[find->next];
  ++find->next;
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  return platform::RemoveHandle(handle, {platform::HandleKind::Find}) ? TRUE : FALSE;
}
