#include "services/RemoteAccess.h"

#include <vector>

#include "Core/FileTools.h"
#include "Core/LongPath.h"
#include "Core/SystemInfo.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/FeatureManager.h"
#include "win_path.h"

namespace {

// A name Windows keeps as written: not "." or "..", no trailing dot or blank (Windows drops them), no
// stream colon, pattern or reserved character. The names Windows gives its devices (CON, nul.txt) are
// plain files on this system, listed as any other: they are served as any other too.
bool IsCanonicalName(const std::wstring& name) {
  if (name.empty() || name.back() == L'.' || name.back() == L' ') return false;
  for (wchar_t ch : name) {
    if (ch < 32 || ch == L'<' || ch == L'>' || ch == L':' || ch == L'"' || ch == L'|' || ch == L'?' || ch == L'*')
      return false;
  }
  return true;
}

// The path's root ("C:" or "\\server\share") and its components, separators collapsed; false for a
// relative, drive-relative, device or malformed path.
bool SplitAbsolute(const std::wstring& requested, std::wstring& root, std::vector<std::wstring>& names,
                   std::wstring& why) {
  std::wstring path = requested;
  for (wchar_t& ch : path)
    if (ch == L'/') ch = L'\\';
  // The extended-length forms name the same items.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    path = path.substr(4);
  }
  size_t at;
  if (path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0])) {
    if (path.size() > 2 && path[2] != L'\\') {
      why = L"path is relative to a drive's current folder";
      return false;
    }
    root = path.substr(0, 2);
    at = 2;
  } else if (path.rfind(L"\\\\", 0) == 0) {
    // \\server\share: both names canonical; "\\.\" and "\\?\" devices are no share.
    std::vector<std::wstring> parts;
    size_t start = 2;
    while (parts.size() < 2) {
      const size_t end = path.find(L'\\', start);
      parts.push_back(path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
      if (end == std::wstring::npos) {
        start = path.size();
        break;
      }
      start = end + 1;
    }
    if (parts.size() < 2 || !IsCanonicalName(parts[0]) || !IsCanonicalName(parts[1])) {
      why = L"path names no share";
      return false;
    }
    root = L"\\\\" + parts[0] + L"\\" + parts[1];
    at = start;
  } else {
    why = L"path is not absolute";
    return false;
  }
  size_t start = at;
  while (start < path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;  // repeated or trailing separators
    if (!IsCanonicalName(name)) {
      why = L"path is not canonical";
      return false;
    }
    names.push_back(name);
  }
  return true;
}

std::wstring Join(const std::wstring& root, const std::vector<std::wstring>& names, size_t count) {
  std::wstring path = root;
  for (size_t i = 0; i < count; ++i) path += L"\\" + names[i];
  return count == 0 ? path + L"\\" : path;
}

// The path of the existing item with every link resolved; false when it does not exist.
bool FinalPathOf(const std::wstring& path, std::wstring& final) {
  HANDLE item = CreateFileLong(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (item == INVALID_HANDLE_VALUE) return false;
  std::vector<wchar_t> buffer(1024);
  DWORD length = GetFinalPathNameByHandleW(item, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetFinalPathNameByHandleW(item, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  }
  CloseHandle(item);
  if (length == 0 || length >= buffer.size()) return false;
  final.assign(buffer.data(), length);
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    final = L"\\\\" + final.substr(8);
  } else if (final.rfind(L"\\\\?\\", 0) == 0) {
    final = final.substr(4);
  }
  if (final.size() > 3 && final.back() == L'\\') final.pop_back();
  return true;
}

// The first `count` components resolved: the deepest existing folder's final path (on-disk spelling)
// and the rest as named, in `final`. existing: whether all of them exist. Returned: the path to work
// with, which keeps the server's spelling when no link changed it (the server finds its answers by the
// names it sent).
std::wstring Resolve(const std::wstring& root, const std::vector<std::wstring>& names, size_t count, bool& existing,
                     std::wstring& final) {
  const std::wstring named = Join(root, names, count);
  // The deepest existing step: the whole path first (it mostly exists), else a halving search, as what
  // exists of a path is always a run of steps from its root. Looking at every step from the deepest up
  // would cost a server's path of thousands of missing steps as many opens of ever longer paths.
  size_t known = count;
  if (!FinalPathOf(named, final)) {
    std::wstring found;
    size_t low = 0, high = count;  // the deepest existing step lies in [low, high) once low exists
    bool any = FinalPathOf(Join(root, names, 0), found);
    while (any && high - low > 1) {
      const size_t middle = low + (high - low) / 2;
      std::wstring at;
      if (FinalPathOf(Join(root, names, middle), at)) {
        low = middle;
        found = std::move(at);
      } else {
        high = middle;
      }
    }
    if (!any) {
      existing = false;
      final = named;
      return named;
    }
    known = low;
    final = std::move(found);
  }
  existing = known == count;
  for (size_t i = known; i < count; ++i) {
    if (final.back() != L'\\') final += L'\\';
    final += names[i];
  }
  return platform::ContainmentOf(final, named) == platform::Containment::Same ? named : final;
}

bool IsVolumeRootPath(const std::wstring& path) {
  std::wstring root;
  std::vector<std::wstring> names;
  std::wstring why;
  return SplitAbsolute(path, root, names, why) && names.empty();
}

// Whether the backup configuration shares the item; with fileOnly a folder never is (its content would
// go out as if it were a file's).
bool IsShared(const std::wstring& path, bool fileOnly) {
  CTarvoBackupConfiguration* backup = ServiceBackupConfiguration();
  if (!backup) return false;
  if (FolderBrowser::IsFolder(path)) return !fileOnly && backup->IsFolderAccepted(path, false);
  return backup->IsFileAccepted(path, false, true);
}

RemotePath Refused(const std::wstring& error) {
  RemotePath result;
  result.verdict = RemotePath::kRefused;
  result.error = error;
  return result;
}

}  // namespace

bool IsRemoteAccessEnabled() {
  CClientConfiguration* settings = g_ServiceSettings();
  if (!settings || !settings->GetBool(L"remote_access_enable")) return false;
  CFeatureManager* features = g_FeatureManager();
  if (!features || !features->IsEnabled(L'R')) return false;
  CBrandLoader* brand = Brand();
  return !(brand && brand->HasFeature(featureDisableRemoteAccess));
}

bool ResolvesInsideFolder(const std::wstring& path, const std::wstring& folder) {
  std::wstring finalPath, finalFolder;
  return FinalPathOf(path, finalPath) && FinalPathOf(folder, finalFolder) &&
         platform::ContainmentOf(finalPath, finalFolder) == platform::Containment::Inside;
}

namespace {
std::function<void(const RemotePath&)> s_changeCheckedHook;
}  // namespace

void SetChangeCheckedHookForTests(std::function<void(const RemotePath&)> hook) {
  s_changeCheckedHook = std::move(hook);
}

RemotePath CheckRemotePath(const std::wstring& requested, RemotePathUse use) {
  const bool shared = use == RemotePathUse::kSharedRead || use == RemotePathUse::kSharedFile;
  if (!shared && !IsRemoteAccessEnabled()) return Refused(L"DISABLED");
  RemotePath result;
  if (requested.empty()) {
    result.verdict = RemotePath::kMissing;
    result.error = L"FILE_NOT_FOUND";
    return result;
  }
  // No Windows path is longer, in its "\\?\" form too; a longer one is looked at no further.
  constexpr size_t kLongestPath = 32767;
  if (requested.size() > kLongestPath) return Refused(L"INVALID_REQUEST;path is longer than Windows allows");
  std::wstring root, why;
  std::vector<std::wstring> names;
  if (!SplitAbsolute(requested, root, names, why)) {
    return Refused(L"INVALID_REQUEST;" + why + L": \"" + requested + L"\"");
  }
  bool existing = false;
  if (use == RemotePathUse::kChange) {
    if (names.empty()) return Refused(L"PERMISSION_NOT_ALLOWED;a volume root is never changed");
    // The item itself is acted on; only the folders on its way are resolved.
    std::wstring final;
    result.path = Resolve(root, names, names.size() - 1, existing, final);
    if (result.path.back() != L'\\') result.path += L'\\';
    result.path += names.back();
    if (IsVolumeRootPath(result.path)) return Refused(L"PERMISSION_NOT_ALLOWED;a volume root is never changed");
    result.verdict = RemotePath::kAllowed;
    if (s_changeCheckedHook) s_changeCheckedHook(result);
    return result;
  }
  std::wstring final;
  result.path = Resolve(root, names, names.size(), existing, final);
  if (!existing) {
    result.verdict = RemotePath::kMissing;
    result.error = L"FILE_NOT_FOUND";
    return result;
  }
  // The shares are asked with the on-disk spelling, as the backup configuration keeps its folders.
  if (shared && !IsShared(final, use == RemotePathUse::kSharedFile)) {
    result.error = L"FILE_NOT_SHARED";
    return result;  // refused, with the path it names
  }
  result.verdict = RemotePath::kAllowed;
  return result;
}

std::wstring MapWindowsError(DWORD code) {
  switch (code) {
    case 2:
    case 3:
      return L"FILE_NOT_FOUND";
    case 5:
    case 110:
    case 571:
      return L"PERMISSION_NOT_ALLOWED";
    case 8:
    case 14:
    case 112:
    case 1295:
      return L"OUT_OF_DISKSPACE";
    case 55:
    case 4318:
      return L"RESOURCE_UNAVAILABLE";
    case 161:
      return L"FILE_EXISTS";
    default:
      return L"WINDOWS_ERROR(" + std::to_wstring(code) + L");" + FormatSystemMessage(code, true);
  }
}

std::wstring MapLastError() { return MapWindowsError(GetLastError()); }
