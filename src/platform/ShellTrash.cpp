// The shell's delete to the recycle bin, as the desktop trash: an item moves into
// $XDG_DATA_HOME/Trash/files under a free name, and Trash/info/<name>.trashinfo tells where it was and
// when it went. The info file is made first with O_EXCL, which reserves the name against another
// process trashing at the same time.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <cwchar>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FilesInternal.h"
#include "PathsInternal.h"
#include "ShellInternal.h"
#include "win_error.h"
#include "win_shell.h"

namespace platform {
namespace {

constexpr int kDeleted = 0;
constexpr int kMissing = 2;          // ERROR_FILE_NOT_FOUND
constexpr int kMoveRefused = 0x78;       // the source cannot be moved
constexpr int kBadList = 0x7C;       // the list or the request is not one this shell carries out
constexpr int kRootFolder = 0x74;    // a drive root is never deleted

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

// "name", then "name.2", "name.3" ... before the extension: the first whose info file this call made.
bool ReserveName(const std::string& info, const std::string& name, const std::string& content, std::string& taken) {
  const size_t dot = name.rfind('.');
  const bool split = dot != std::string::npos && dot > 0;
  for (int n = 1; n < 10000; ++n) {
    taken = n == 1 ? name
                   : split ? name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot)
                           : name + "." + std::to_string(n);
    const std::string file = info + "/" + taken + ".trashinfo";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (written) return true;
    unlink(file.c_str());
    return false;
  }
  return false;
}

// The item name of the folder held open as parent (whose path is path's): into the trash.
int TrashOne(int parent, const std::string& name, const std::string& path) {
  struct stat st;
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? kMissing : kMoveRefused;
  const std::string home = XdgDataHome();
  if (home.empty()) return kMoveRefused;
  const std::string trash = home + "/Trash";
  if (!MakeFolder(home) || !MakeFolder(trash) || !MakeFolder(trash + "/files") || !MakeFolder(trash + "/info"))
    return kMoveRefused;
  if (name.empty()) return kBadList;
  char when[32];
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%S", &local);
  const std::string content = "[Trash Info]\nPath=" + PercentEncodedPath(path) + "\nDeletionDate=" + when + "\n";
  std::string taken;
  if (!ReserveName(trash + "/info", name, content, taken)) return kMoveRefused;
  // rename moves a link as itself; another file system is refused rather than copied.
  if (renameat(parent, name.c_str(), AT_FDCWD, (trash + "/files/" + taken).c_str()) != 0) {
    const int error = errno;
    unlink((trash + "/info/" + taken + ".trashinfo").c_str());
    return error == ENOENT ? kMissing : kMoveRefused;
  }
  return kDeleted;
}

// Removes the entry name of the folder held open as parent for good: a folder after everything it holds,
// each folder opened from the one above it as held open, a link as itself. A folder that another user
// swaps for a link meanwhile is not entered: its removal is refused.
int DeleteForGood(int parent, const std::string& name) {
  struct stat st;
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? kMissing : kMoveRefused;
  if (S_ISDIR(st.st_mode)) {
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kMissing : kMoveRefused;
    DIR* folder = fdopendir(fd);
    if (!folder) {
      close(fd);
      return kMoveRefused;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(folder)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") names.push_back(child);
    }
    int result = kDeleted;
    for (const std::string& child : names) {
      result = DeleteForGood(dirfd(folder), child);
      if (result == kMissing) result = kDeleted;  // one gone meanwhile is gone
      if (result != kDeleted) break;
    }
    closedir(folder);
    if (result != kDeleted) return result;
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? kDeleted : kMoveRefused;
  }
  return unlinkat(parent, name.c_str(), 0) == 0 ? kDeleted : kMoveRefused;
}

// The operation on every item of the list; with below, each item's folder is reached below the folder
// (null or empty: the item's drive or share root) without following a link, else as any path is.
int FileOperation(LPSHFILEOPSTRUCTW operation, const LPCWSTR* below) {
  if (!operation || operation->wFunc != FO_DELETE || !operation->pFrom) return kBadList;
  const bool toTrash = (operation->fFlags & FOF_ALLOWUNDO) != 0;
  operation->fAnyOperationsAborted = FALSE;
  const wchar_t* item = operation->pFrom;
  if (*item == L'\0') return kBadList;
  for (; *item != L'\0'; item += std::wcslen(item) + 1) {
    ResolvedPath resolved;
    std::string base;
    if (below ? !ResolveBelow(*below, item, base, resolved) : !ResolveWindowsPath(item, PathIntent::Open, resolved))
      return kBadList;
    if (resolved.isVolumeRoot) {
      if (!toTrash) return kRootFolder;
      if (below) return kMoveRefused;
    }
    std::string parentPath, name;
    int parent = -1;
    if (below) {
      parent = OpenParentBelow(base, resolved, parentPath, name);
      if (parent < 0) return GetLastError() == ERROR_PATH_NOT_FOUND || GetLastError() == ERROR_FILE_NOT_FOUND ? kMissing
                                                                                                             : kMoveRefused;
    } else {
      const size_t slash = resolved.posix.find_last_of('/');
      name = resolved.posix.substr(slash + 1);
      parentPath = slash == 0 ? std::string("/") : resolved.posix.substr(0, slash);
      parent = open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (parent < 0) return errno == ENOENT || errno == ENOTDIR ? kMissing : kMoveRefused;
    }
    const int result = toTrash ? TrashOne(parent, name, resolved.posix) : DeleteForGood(parent, name);
    close(parent);
    if (result != kDeleted) return result;
  }
  return kDeleted;
}

}  // namespace
}  // namespace platform

int SHFileOperationW(LPSHFILEOPSTRUCTW operation) { return platform::FileOperation(operation, nullptr); }

namespace platform {
int SHFileOperationBelowW(LPCWSTR folder, LPSHFILEOPSTRUCTW operation) { return FileOperation(operation, &folder); }
}  // namespace platform
