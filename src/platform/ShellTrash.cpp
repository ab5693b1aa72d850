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

#include "PathsInternal.h"
#include "ShellInternal.h"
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

int TrashOne(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kMissing : kMoveRefused;
  const std::string home = XdgDataHome();
  if (home.empty()) return kMoveRefused;
  const std::string trash = home + "/Trash";
  if (!MakeFolder(home) || !MakeFolder(trash) || !MakeFolder(trash + "/files") || !MakeFolder(trash + "/info"))
    return kMoveRefused;
  const size_t slash = path.find_last_of('/');
  const std::string name = path.substr(slash + 1);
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
  if (rename(path.c_str(), (trash + "/files/" + taken).c_str()) != 0) {
    const int error = errno;
    unlink((trash + "/info/" + taken + ".trashinfo").c_str());
    return error == ENOENT ? kMissing : kMoveRefused;
  }
  return kDeleted;
}

// Removes the entry for good: a folder after everything it holds, a link as itself.
int DeleteForGood(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kMissing : kMoveRefused;
  if (S_ISDIR(st.st_mode)) {
    DIR* folder = opendir(path.c_str());
    if (!folder) return kMoveRefused;
    std::vector<std::string> names;
    while (dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
    for (const std::string& name : names) {
      const int result = DeleteForGood(path + "/" + name);
      if (result != kDeleted && result != kMissing) return result;  // one gone meanwhile is gone
    }
    return rmdir(path.c_str()) == 0 ? kDeleted : kMoveRefused;
  }
  return unlink(path.c_str()) == 0 ? kDeleted : kMoveRefused;
}

}  // namespace
}  // namespace platform

int SHFileOperationW(LPSHFILEOPSTRUCTW operation) {
  using namespace platform;
  if (!operation || operation->wFunc != FO_DELETE || !operation->pFrom) return kBadList;
  const bool toTrash = (operation->fFlags & FOF_ALLOWUNDO) != 0;
  operation->fAnyOperationsAborted = FALSE;
  const wchar_t* item = operation->pFrom;
  if (*item == L'\0') return kBadList;
  for (; *item != L'\0'; item += std::wcslen(item) + 1) {
    ResolvedPath resolved;
    if (!ResolveWindowsPath(item, PathIntent::Open, resolved)) return kBadList;
    if (!toTrash && resolved.isVolumeRoot) return kRootFolder;
    const int result = toTrash ? TrashOne(resolved.posix) : DeleteForGood(resolved.posix);
    if (result != kDeleted) return result;
  }
  return kDeleted;
}
