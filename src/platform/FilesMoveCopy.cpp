// Deleting, making, moving and copying files and folders.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "ErrorsInternal.h"
#include "FaultsInternal.h"
#include "FilesInternal.h"
#include "PathsInternal.h"
#include "SecurityInternal.h"
#include "SettingsInternal.h"
#include "StateFolders.h"
#include "StringsInternal.h"
#include "win_error.h"
#include "win_path.h"
#include "win_security.h"
#include "win_string.h"

namespace platform {
namespace {

constexpr size_t kCopyChunk = 64 * 1024;

// Whether an open of the file in this process lacks FILE_SHARE_DELETE (deleting or renaming it gives 32).
bool OpenWithoutShareDelete(const struct stat& st) {
  return ShareConflict(st.st_dev, st.st_ino, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

bool SyncPath(const std::string& posix, bool directory) {
  int fd = open(posix.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

std::string ParentFolder(const std::string& posix) {
  size_t slash = posix.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return posix.substr(0, slash);
}

// Copies the data, attribute word, times and mode of the file open as in (whose fstat is st) into the
// file open as out; from and to are their paths. The mode keeps no set-user-id, set-group-id or sticky
// bit: the copy belongs to this process's user, not to the source's owner. ERROR_SUCCESS or the error;
// the caller closes both and removes a partial target.
DWORD CopyOpened(int in, const struct stat& st, const std::string& from, int out, const std::string& to,
                 LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel) {
  LARGE_INTEGER total;
  total.QuadPart = st.st_size;
  LARGE_INTEGER done;
  done.QuadPart = 0;
  auto report = [&](DWORD reason) {
    if (cancel && *cancel) return false;
    if (!progress) return true;
    DWORD answer = progress(total, done, total, done, 1, reason, nullptr, nullptr, data);
    if (answer == PROGRESS_CANCEL || answer == PROGRESS_STOP) return false;
    if (answer == PROGRESS_QUIET) progress = nullptr;
    return true;
  };
  if (!report(CALLBACK_STREAM_SWITCH)) return ERROR_REQUEST_ABORTED;
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    if (n == 0) break;
    ssize_t written = 0;
    while (written < n) {
      ssize_t w = write(out, buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return ErrorFromErrno(errno);
      }
      written += w;
    }
    done.QuadPart += n;
    if (!report(CALLBACK_CHUNK_FINISHED)) return ERROR_REQUEST_ABORTED;
  }
  // Attributes and times go with the data; the creation time too, so restores keep it.
  DWORD word = 0;
  if (ReadAttributeWord(in, from, word))
    WriteAttributeWord(out, to, word);
  else
    fremovexattr(out, "user.tarvo.attrib");
  FileTimes times = TimesOf(in, from);
  StoreCreationTime(out, to, times.creation);
  struct timespec stamps[2] = {st.st_atim, st.st_mtim};
  futimens(out, stamps);
  fchmod(out, st.st_mode & 0777);
  return ERROR_SUCCESS;
}

// Copies data, mode, attribute word and times (CopyOpened). The target is replaced unless failIfExists.
// False with the last error; a partial target is removed.
bool CopyRegularFile(const std::string& from, const std::string& to, bool failIfExists, LPPROGRESS_ROUTINE progress,
                     LPVOID data, LPBOOL cancel) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetLastErrorFromErrno(errno, &from);
    return false;
  }
  struct stat st;
  fstat(in, &st);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0), 0600);
  if (out < 0) {
    int err = errno;
    close(in);
    SetLastError(err == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(err, &to));
    return false;
  }
  DWORD error = CopyOpened(in, st, from, out, to, progress, data, cancel);
  close(in);
  if (close(out) != 0 && error == ERROR_SUCCESS) error = ErrorFromErrno(errno);
  if (error != ERROR_SUCCESS) {
    unlink(to.c_str());
    SetLastError(error);
    return false;
  }
  return true;
}

// Records a move for the next boot: one line "<flags>\t<from>\t<to>" (an empty target deletes).
bool RecordPendingMove(const std::wstring& from, const wchar_t* to, DWORD flags) {
  if (!IsProcessElevated()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  std::string folder = MachineStateFolder() + "/machine";
  MakeFolders(folder, 0755);
  std::string file = folder + "/pending-moves";
  std::wstring target = to ? std::wstring(to) : std::wstring();
  std::string line = std::to_string(flags & ~MOVEFILE_DELAY_UNTIL_REBOOT) + "\t" +
                     WideToUtf8(from.data(), from.size()) + "\t" + WideToUtf8(target.data(), target.size()) + "\n";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastErrorFromErrno(errno, &file);
    return false;
  }
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
  int err = errno;
  close(fd);
  if (!ok) SetLastErrorFromErrno(err);
  return ok;
}

bool SameVolume(const ResolvedPath& a, const ResolvedPath& b) { return NamesEqualIgnoringCase(a.volume, b.volume); }

}  // namespace

bool IsProcessElevated() {
  std::string forced = Setting("TARVO_ELEVATED");
  if (forced == "1") return true;
  if (forced == "0") return false;
  return geteuid() == 0;
}

}  // namespace platform

namespace platform {
namespace {

// DeleteFileW's checks and removal of the entry name of the folder open as dir (AT_FDCWD: name is the
// whole path), whose lstat is st and whose path is posix. A link goes as itself.
BOOL DeleteEntryAt(int dir, const char* name, const struct stat& st, const std::string& posix) {
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!S_ISLNK(st.st_mode) && OpenWithoutShareDelete(st)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (DWORD injected = InjectedFault("DeleteFileW", posix)) {
    SetLastError(injected);
    return FALSE;
  }
  if (unlinkat(dir, name, 0) != 0) {
    SetLastErrorFromErrno(errno, &posix);
    return FALSE;
  }
  return TRUE;
}

// RemoveDirectoryW on the entry name of the folder open as dir (AT_FDCWD: name is the whole path posix).
BOOL RemoveFolderAt(int dir, const char* name, const std::string& posix) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    SetLastErrorFromErrno(errno, &posix);
    return FALSE;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder goes itself; what it points to stays (only its type is looked at).
    struct stat target;
    if (fstatat(dir, name, &target, 0) != 0 || !S_ISDIR(target.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    if (unlinkat(dir, name, 0) != 0) {
      SetLastErrorFromErrno(errno, &posix);
      return FALSE;
    }
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (!(st.st_mode & S_IWUSR)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (OpenWithoutShareDelete(st)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlinkat(dir, name, AT_REMOVEDIR) != 0) {
    SetLastError(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno, &posix));
    return FALSE;
  }
  return TRUE;
}

// Runs act(dir, name) on the path's last name in its folder, opened below the folder without following
// a link (OpenParentBelow); FALSE with the last error when the folder cannot be reached so.
template <class Act>
BOOL ActBelow(LPCWSTR folder, LPCWSTR path, Act act) {
  BelowFolder base;
  ResolvedPath resolved;
  if (!ResolveBelow(folder, path, base, resolved)) return FALSE;
  std::string parent, name;
  const int dir = OpenParentBelow(base, resolved, parent, name);
  if (dir < 0) return FALSE;
  const BOOL done = act(dir, name.c_str(), resolved.posix);
  close(dir);
  return done;
}

}  // namespace

BOOL DeleteFileBelowW(LPCWSTR folder, LPCWSTR fileName) {
  return ActBelow(folder, fileName, [](int dir, const char* name, const std::string& posix) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      SetLastErrorFromErrno(errno, &posix);
      return FALSE;
    }
    return DeleteEntryAt(dir, name, st, posix);
  });
}

BOOL RemoveDirectoryBelowW(LPCWSTR folder, LPCWSTR pathName) { return ActBelow(folder, pathName, RemoveFolderAt); }

BOOL CreateDirectoryBelowW(LPCWSTR folder, LPCWSTR pathName, LPSECURITY_ATTRIBUTES security) {
  bool ownerOnly = false;
  if (!OwnerOnlyOf(security, ownerOnly)) return FALSE;
  return ActBelow(folder, pathName, [ownerOnly](int dir, const char* name, const std::string& posix) {
    // As CreateDirectoryW: an owner-only folder is so from its first moment.
    if (mkdirat(dir, name, ownerOnly ? 0700 : 0777) != 0) {
      SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, &posix));
      return FALSE;
    }
    return TRUE;
  });
}

}  // namespace platform

using namespace platform;

BOOL DeleteFileW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ResolvedPath resolved;
  struct stat st;
  bool known = false;
  if (!ResolveWindowsPathStat(fileName, PathIntent::Open, resolved, &st, &known)) return FALSE;
  if (!LstatResolved(resolved, known, st)) return FALSE;
  return DeleteEntryAt(AT_FDCWD, resolved.posix.c_str(), st, resolved.posix);
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  if (!pathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string posix;
  if (!ToPosixPath(pathName, posix)) return FALSE;
  return RemoveFolderAt(AT_FDCWD, posix.c_str(), posix);
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security) {
  if (!pathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool ownerOnly = false;
  if (!OwnerOnlyOf(security, ownerOnly)) return FALSE;
  std::string posix;
  if (!ToPosixPath(pathName, posix, PathIntent::CreateDirectory)) return FALSE;
  // An owner-only folder is so from its first moment: nobody lists what comes into it meanwhile.
  if (mkdir(posix.c_str(), ownerOnly ? 0700 : 0777) != 0) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, &posix));
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName) {
  return MoveFileExW(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

namespace platform {
namespace {

// One end of a move: the entry name of the folder open as dir (AT_FDCWD: name is the whole path posix).
struct MoveEnd {
  int dir;
  std::string name;
  std::string posix;
};

// MoveFileExW's checks and its rename within one volume, from one end to the other; writtenName is the
// target's last name as written, which a rename that changes only the letter case takes. crossVolume
// comes in set when the ends lie on different volumes: then only the checks are made, and it goes out set
// too when the rename found them on different devices. FALSE with the last error; source gets the
// source's lstat, target the path the file has (or is to have) afterwards.
BOOL RenameChecked(const MoveEnd& from, MoveEnd to, const std::wstring& writtenName, DWORD flags,
                   struct stat& source, bool& crossVolume, std::string& target) {
  if (DWORD injected = InjectedFault("MoveFileExW", from.posix)) {
    SetLastError(injected);
    return FALSE;
  }
  if (fstatat(from.dir, from.name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
    SetLastErrorFromErrno(errno, &from.posix);
    return FALSE;
  }
  bool sourceIsFolder = S_ISDIR(source.st_mode);
  if (OpenWithoutShareDelete(source)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  target = to.posix;
  struct stat existing;
  bool targetExists = fstatat(to.dir, to.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (targetExists && existing.st_dev == source.st_dev && existing.st_ino == source.st_ino && from.posix == target) {
    // The target's lookup found the source itself: a case-only rename, to the name as written.
    const std::string written = WideToUtf8(writtenName.data(), writtenName.size());
    target = ParentFolder(to.posix) + "/" + written;
    to.name = to.dir == AT_FDCWD ? target : written;
    if (target == from.posix) return TRUE;
    targetExists = false;
  }
  bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  if (targetExists) {
    if (!replace) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(existing.st_mode) || sourceIsFolder || (!S_ISLNK(existing.st_mode) && !(existing.st_mode & S_IWUSR))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (OpenWithoutShareDelete(existing)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  if (crossVolume) return TRUE;
  const char* fromName = from.name.c_str();
  const char* toName = to.name.c_str();
  int rc = replace ? renameat(from.dir, fromName, to.dir, toName)
                   : renameat2(from.dir, fromName, to.dir, toName, RENAME_NOREPLACE);
  if (rc != 0 && !replace && errno == EINVAL) {
    // The file system lacks RENAME_NOREPLACE: a hard link refuses an existing name just as well.
    if (!sourceIsFolder) {
      rc = linkat(from.dir, fromName, to.dir, toName, 0);
      if (rc == 0) unlinkat(from.dir, fromName, 0);
    } else {
      struct stat again;
      if (fstatat(to.dir, toName, &again, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        rc = -1;
      } else {
        rc = renameat(from.dir, fromName, to.dir, toName);
      }
    }
  }
  if (rc != 0) {
    if (errno != EXDEV) {
      SetLastErrorFromErrno(errno, &target);
      return FALSE;
    }
    crossVolume = true;
  }
  return TRUE;
}

}  // namespace

BOOL MoveFileExBelowW(LPCWSTR folder, LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if (!newFileName || (flags & MOVEFILE_DELAY_UNTIL_REBOOT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ParentsBelow ends;
  if (!OpenParentsBelow(folder, existingFileName, folder, newFileName, ends)) return FALSE;
  const ResolvedPath &from = ends.from, &to = ends.to;
  const int fromDir = ends.fromDir, toDir = ends.toDir;
  struct stat source;
  bool crossVolume = !SameVolume(from, to);
  std::string target;
  BOOL done = RenameChecked({fromDir, ends.fromName, from.posix}, {toDir, ends.toName, to.posix}, to.lastName, flags,
                            source, crossVolume, target);
  if (done && crossVolume) {
    // A copy would be made by path: the ends below one folder lie on one volume.
    SetLastError(ERROR_NOT_SAME_DEVICE);
    done = FALSE;
  }
  if (done && (flags & MOVEFILE_WRITE_THROUGH)) {
    if (!S_ISDIR(source.st_mode)) {
      const int fd = openat(toDir, target.substr(target.rfind('/') + 1).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        fsync(fd);
        close(fd);
      }
    }
    fsync(toDir);
    fsync(fromDir);
  }
  close(fromDir);
  close(toDir);
  return done;
}

namespace {

// The name of the folder's entry that is the name ignoring case (NamesEqualIgnoringCase), or the name
// itself when the folder has none.
std::string SpellingIn(int dir, const std::string& name) {
  const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return name;
  const std::wstring wanted = Widen(name);
  std::string found;
  FolderReader::ForEachName(listed, [&](const char* entry, size_t length) {
    if (found.empty() && NamesEqualIgnoringCase(Utf8ToWide(entry, length), wanted)) found.assign(entry, length);
  });
  close(listed);
  return found.empty() ? name : found;
}

BOOL RenameOpenFile(FileObject& file, const FILE_RENAME_INFO& info, DWORD size) {
  constexpr size_t kNameAt = offsetof(FILE_RENAME_INFO, FileName);
  if (size < kNameAt || info.RootDirectory || info.FileNameLength % sizeof(WCHAR) != 0 ||
      size < kNameAt + info.FileNameLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::wstring wide(info.FileName, info.FileNameLength / sizeof(WCHAR));
  if (wide.find_first_of(L"\\/") != std::wstring::npos) {
    SetLastError(ERROR_NOT_SUPPORTED);  // only a new name in the file's own folder
    return FALSE;
  }
  if (wide.empty() || wide == L"." || wide == L".." || !IsValidWindowsName(wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  const std::string parent = ParentFolder(file.posix);
  const bool held = file.folderFd >= 0;
  const int dir = held ? file.folderFd : open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    SetLastErrorFromErrno(errno, &parent);
    return FALSE;
  }
  const std::string fromName = held ? file.folderName : file.posix.substr(file.posix.rfind('/') + 1);
  // The name there must still be the open file: what has it now is not renamed in its place.
  struct stat st;
  BOOL done = FALSE;
  if (fstatat(dir, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != file.device ||
      st.st_ino != file.inode) {
    SetLastError(ERROR_FILE_NOT_FOUND);
  } else {
    std::string toName = Narrow(wide);
    if (fstatat(dir, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) toName = SpellingIn(dir, toName);
    struct stat source;
    bool crossVolume = false;
    std::string target;
    done = RenameChecked({dir, fromName, file.posix}, {dir, toName, JoinPosix(parent, toName)}, wide,
                         info.ReplaceIfExists ? MOVEFILE_REPLACE_EXISTING : 0, source, crossVolume, target);
    if (done) {
      fsync(dir);
      file.posix = target;
      const std::string name = target.substr(target.rfind('/') + 1);
      file.name = Widen(name);
      if (held) file.folderName = name;
    }
  }
  if (!held) {
    ScopedLastError keep;
    close(dir);
  }
  return done;
}

}  // namespace

}  // namespace platform

BOOL SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD bufferSize) {
  auto file = LookupHandleAs<FileObject>(handle, HandleKind::File);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(file->access & (DELETE | GENERIC_ALL))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (infoClass == FileRenameInfo) return RenameOpenFile(*file, *static_cast<const FILE_RENAME_INFO*>(info), bufferSize);
  if (infoClass != FileDispositionInfo || bufferSize < sizeof(FILE_DISPOSITION_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile)
    file->flags |= FILE_FLAG_DELETE_ON_CLOSE;
  else
    file->flags &= ~FILE_FLAG_DELETE_ON_CLOSE;
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if (!existingFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return RecordPendingMove(existingFileName, newFileName, flags) ? TRUE : FALSE;
  if (!newFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ResolvedPath from;
  ResolvedPath to;
  if (!ResolveWindowsPath(existingFileName, PathIntent::Open, from)) return FALSE;
  if (!ResolveWindowsPath(newFileName, PathIntent::Open, to)) return FALSE;
  struct stat source;
  bool crossVolume = !SameVolume(from, to);
  std::string target;
  if (!RenameChecked({AT_FDCWD, from.posix, from.posix}, {AT_FDCWD, to.posix, to.posix}, to.lastName, flags, source,
                     crossVolume, target))
    return FALSE;
  if (target == from.posix) return TRUE;  // a case-only rename to the name it has
  const bool sourceIsFolder = S_ISDIR(source.st_mode);
  const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  if (crossVolume) {
    if (!(flags & MOVEFILE_COPY_ALLOWED) || sourceIsFolder || S_ISLNK(source.st_mode)) {
      SetLastError(ERROR_NOT_SAME_DEVICE);
      return FALSE;
    }
    if (!CopyRegularFile(from.posix, target, !replace, nullptr, nullptr, nullptr)) return FALSE;
    if (unlink(from.posix.c_str()) != 0) {
      SetLastErrorFromErrno(errno, &from.posix);
      return FALSE;
    }
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    if (!sourceIsFolder) SyncPath(target, false);
    SyncPath(ParentFolder(target), true);
    SyncPath(ParentFolder(from.posix), true);
  }
  return TRUE;
}

namespace platform {

BOOL CopyFileBelowW(LPCWSTR folder, LPCWSTR existingFileName, LPCWSTR newFileName) {
  if (!existingFileName || !newFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BelowFolder fromBase, toBase;
  ResolvedPath from, to;
  if (!ResolveBelow(folder, existingFileName, fromBase, from) || !ResolveBelow(folder, newFileName, toBase, to))
    return FALSE;
  const int in = OpenBelow(fromBase, from.posix, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    SetLastError(BelowError(errno, from.posix));
    return FALSE;
  }
  struct stat st;
  fstat(in, &st);
  if (!S_ISREG(st.st_mode) || ShareConflict(st.st_dev, st.st_ino, GENERIC_READ, FILE_SHARE_READ)) {
    close(in);
    SetLastError(S_ISREG(st.st_mode) ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The copy is made, and a partial one removed, in its folder as held open; a link at its name is a
  // name already there.
  std::string parent, name;
  const int dir = OpenParentBelow(toBase, to, parent, name);
  if (dir < 0) {
    close(in);
    return FALSE;
  }
  const int out = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  DWORD error = ERROR_SUCCESS;
  if (out < 0) {
    error = errno == EEXIST ? ERROR_FILE_EXISTS : BelowError(errno, to.posix);
  } else {
    error = CopyOpened(in, st, from.posix, out, to.posix, nullptr, nullptr, nullptr);
    if (error == ERROR_SUCCESS && fsync(out) != 0) error = ErrorFromErrno(errno);
    if (close(out) != 0 && error == ERROR_SUCCESS) error = ErrorFromErrno(errno);
    if (error != ERROR_SUCCESS) unlinkat(dir, name.c_str(), 0);
  }
  close(in);
  close(dir);
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace platform

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
  return CopyFileExW(existingFileName, newFileName, nullptr, nullptr, nullptr,
                     failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

BOOL CopyFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, LPPROGRESS_ROUTINE progress, LPVOID data,
                 LPBOOL cancel, DWORD copyFlags) {
  if (!existingFileName || !newFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from;
  std::string to;
  if (!ToPosixPath(existingFileName, from) || !ToPosixPath(newFileName, to)) return FALSE;
  struct stat source;
  if (stat(from.c_str(), &source) != 0) {
    SetLastErrorFromErrno(errno, &from);
    return FALSE;
  }
  if (S_ISDIR(source.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (ShareConflict(source.st_dev, source.st_ino, GENERIC_READ, FILE_SHARE_READ)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  bool failIfExists = copyFlags & COPY_FILE_FAIL_IF_EXISTS;
  struct stat existing;
  if (stat(to.c_str(), &existing) == 0) {
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (existing.st_dev == source.st_dev && existing.st_ino == source.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    if (S_ISDIR(existing.st_mode) || !(existing.st_mode & S_IWUSR)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (ShareConflict(existing.st_dev, existing.st_ino, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  return CopyRegularFile(from, to, failIfExists, progress, data, cancel) ? TRUE : FALSE;
}
