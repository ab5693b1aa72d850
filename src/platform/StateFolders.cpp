#include "ErrorsInternal.h"
#include "SettingsInternal.h"
#include "FaultsInternal.h"
#include "StateFolders.h"
#include "win_error.h"
#include "win_path.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>


namespace platform {

std::string EffectiveUserName() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return "uid" + std::to_string(geteuid());
}

std::string MachineStateFolder() {
  std::string state = Setting("TARVO_STATE_DIR");
  return state.empty() ? std::string("/var/lib/tarvo") : state;
}

std::string UserStateFolder() {
  std::string state = Setting("TARVO_STATE_DIR");
  if (!state.empty()) return state + "/users/" + EffectiveUserName();
  std::string xdg = Setting("XDG_STATE_HOME");
  if (xdg.empty()) xdg = Setting("HOME", "/tmp") + "/.local/state";
  return xdg + "/tarvo";
}

std::string RuntimeFolder() {
  std::string runtime = Setting("TARVO_RUNTIME_DIR");
  if (runtime.empty()) runtime = access("/run", W_OK) == 0 ? "/run/tarvo" : "/tmp/tarvo-runtime";
  return runtime;
}

bool MakeFolders(const std::string& path, unsigned mode) {
  struct stat st;
  if (path.empty()) return false;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), 0755)) return false;
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A folder (not a link) of the caller's or root's that nobody else can write.
bool IsTrustedFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool MakePrivateFolder(const std::string& path, unsigned mode) {
  // A link (to nowhere, too) or a file in the folder's place is dealt with below; nothing there means
  // the folder could not be made.
  struct stat st;
  if (!MakeFolders(path, mode) && lstat(path.c_str(), &st) != 0) return false;
  if (IsTrustedFolder(path)) return true;
  auto slash = path.find_last_of('/');
  std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
  if (IsTrustedFolder(parent)) {
    std::string aside = path + ".untrusted-" + std::to_string(time(nullptr)) + "-" + std::to_string(getpid());
    if (rename(path.c_str(), aside.c_str()) == 0) {
      std::fprintf(stderr, "platform: the folder %s was not the caller's own or could be written by others; set aside as %s\n",
                   path.c_str(), aside.c_str());
      if ((mkdir(path.c_str(), mode) == 0 || errno == EEXIST) && IsTrustedFolder(path)) return true;
    }
  }
  std::fprintf(stderr, "platform: the folder %s is not owned by uid %u or can be written by others; it is not used\n",
               path.c_str(), static_cast<unsigned>(geteuid()));
  errno = EACCES;
  return false;
}

namespace {

// A descriptor that only names the file (O_PATH): closing it leaves the process's locks on that file
// alone, where closing any other descriptor of it would drop every lock the process holds there.
int OpenNameOnly(const std::string& path) { return open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }

// The file's checks and mode on a name-only descriptor: a regular file of the caller's, set to mode.
bool CheckAndTighten(int fd, unsigned mode) {
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) error = errno;
  else if (S_ISLNK(st.st_mode)) error = ELOOP;
  else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) error = EACCES;
  else if ((st.st_mode & 07777) != mode) {
    // The descriptor names the file itself, so the change cannot be led elsewhere through a link.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (chmod(self.c_str(), mode) != 0) error = errno;
  }
  if (error != 0) errno = error;
  return error == 0;
}

// Preparations of one process go one at a time: a file made here is closed before another thread can
// open it with SQLite and lock it.
std::mutex g_prepareLock;

}  // namespace

bool PreparePrivateFile(const std::string& path, unsigned mode, bool create) {
  std::lock_guard<std::mutex> guard(g_prepareLock);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = OpenNameOnly(path);
    if (fd >= 0) {
      const bool ok = CheckAndTighten(fd, mode);
      const int error = errno;
      close(fd);
      errno = error;
      return ok;
    }
    if (errno != ENOENT) return false;
    if (!create) return true;
    // Missing: nobody in this process can hold a lock on it, so the new file's descriptor may close.
    if (StepFails(path)) return false;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      const int error = fchmod(fd, mode) == 0 ? 0 : errno;  // the umask narrowed the mode asked for
      close(fd);
      errno = error;
      return error == 0;
    }
    if (errno != EEXIST) return false;  // else made meanwhile by another process: checked as above
  }
  return false;
}

bool TightenPrivateFile(const std::string& path, unsigned mode) { return PreparePrivateFile(path, mode, false); }

bool PreparePrivateDatabase(const std::string& posix) {
  constexpr unsigned kOwnerOnly = 0600;
  if (PreparePrivateFile(posix, kOwnerOnly, true) && TightenPrivateFile(posix + "-wal", kOwnerOnly) &&
      TightenPrivateFile(posix + "-shm", kOwnerOnly))
    return true;
  SetLastError(errno == ELOOP || errno == EACCES ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno, &posix));
  return false;
}

}  // namespace platform
