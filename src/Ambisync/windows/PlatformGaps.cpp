/*
 * Finds a volume's free bytes from the drive table first, then from statvfs on the mapped path.
 */
#include "windows/PlatformGaps.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "win_path.h"

namespace tarvo::os::gaps {

bool GetFreeBytesAvailable(const std::wstring& folder, uint64_t& bytes) {
  std::wstring path = folder;
  // "X:" becomes "X:\", the drive's root.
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
  // Widened before multiplying, so the product is 64-bit: 1000 blocks of 4096 bytes give 4096000.
  bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  return true;
}

}  // namespace tarvo::os::gaps
