#include "windows/PlatformGaps.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <vector>

#include "win_path.h"

namespace tarvo::os::gaps {

namespace {

bool IsDriveRoot(const std::wstring& root) {
  return root.size() == 3 && ((root[0] >= L'A' && root[0] <= L'Z') || (root[0] >= L'a' && root[0] <= L'z')) &&
         root[1] == L':' && root[2] == L'\\';
}

// Linux super-block magic numbers of the volumes that Windows would name differently from NTFS.
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kIsofsMagic = 0x9660;

}  // namespace

bool GetVolumeFileSystemName(const std::wstring& root, std::wstring& name) {
  if (!IsDriveRoot(root)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  platform::DriveInfo drive;
  if (!platform::GetDriveInfo(root[0], drive) || !drive.listed) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (!drive.fs.empty()) {
    name.assign(drive.fs.begin(), drive.fs.end());
    return true;
  }
  struct statfs info;
  if (statfs(drive.root.c_str(), &info) != 0) {
    platform::SetLastErrorFromErrno(errno);
    return false;
  }
  switch (static_cast<long>(info.f_type)) {
    case kMsdosMagic: name = L"FAT32"; break;
    case kExfatMagic: name = L"exFAT"; break;
    case kIsofsMagic: name = L"CDFS"; break;
    default: name = L"NTFS"; break;
  }
  return true;
}

bool GetFreeBytesAvailable(const std::wstring& folder, uint64_t& bytes) {
  std::wstring path = folder;
  if (path.size() == 2 && path[1] == L':') path += L'\\';
  if (path.size() >= 2 && path[1] == L':') {
    platform::DriveInfo drive;
    if (platform::GetDriveInfo(path[0], drive) && drive.listed && drive.hasFree) {
      bytes = drive.freeBytes;
      return true;
    }
  }
  std::string posix;
  if (!platform::ToPosixPath(path, posix)) return false;
  struct statvfs info;
  if (statvfs(posix.c_str(), &info) != 0) {
    platform::SetLastErrorFromErrno(errno, &posix);
    return false;
  }
  bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  return true;
}

DWORD CreateDirectoryPath(const std::wstring& path) {
  const bool absolute = (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') ||
                        (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
  if (!absolute) return ERROR_BAD_PATHNAME;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
  // Every prefix that ends before a backslash, from the shortest on; the volume root ("C:\" or
  // "\\srv\share") exists and is not made.
  size_t start = 3;
  if (path[0] == L'\\') {
    const size_t share = path.find(L'\\', 2);
    start = share == std::wstring::npos ? std::wstring::npos : path.find(L'\\', share + 1);
    if (start == std::wstring::npos) return ERROR_ALREADY_EXISTS;
    start += 1;
  }
  std::vector<std::wstring> levels;
  for (size_t at = path.find(L'\\', start); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    levels.push_back(path.substr(0, at));
  if (path.back() != L'\\') levels.push_back(path);
  for (const std::wstring& level : levels) {
    const DWORD existing = GetFileAttributesW(level.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
      if (!(existing & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_FILE_EXISTS;
      continue;
    }
    if (!CreateDirectoryW(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
  }
  return ERROR_SUCCESS;
}

}  // namespace tarvo::os::gaps
