/*
 * Carries out the Windows file calls on POSIX descriptors and paths: open, read, write, seek,
 * times, attributes, temporary names, and moves and replacements below a folder. An open resolves
 * the Windows path, decides by disposition and file state, opens a descriptor and wraps it in a
 * FileObject, which the handle calls then look up. Share modes are kept in one process-wide table,
 * which an open checks and extends under a lock and the FileObject's destructor shortens. What
 * POSIX cannot hold, the creation time and some attribute bits, lives in extended attributes. The
 * calls for a path below a folder work relative to open folder descriptors, so that a link on the
 * way is refused instead of followed.
 */
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "ErrorsInternal.h"
#include "FaultsInternal.h"
#include "FilesInternal.h"
#include "FolderWatchInternal.h"
#include "PathsInternal.h"
#include "StringsInternal.h"
#include "PipesInternal.h"
#include "SecurityInternal.h"
#include "VolumesInternal.h"
#include "win_error.h"
#include "win_path.h"
#include "win_string.h"
#include "winioctl.h"

namespace platform {
namespace {

// Files on disk carry these names, so changing one loses what was stored under it. Linux allows
// the user. namespace only on regular files and folders, which is why a link has no stored word.
constexpr const char* kAttribXattr = "user.tarvo.attrib";
constexpr const char* kBirthXattr = "user.tarvo.btime";
// The distance from 1601, where FILETIME starts, to 1970 in units of 100 ns: 11,644,473,600
// seconds times 10,000,000.
constexpr int64_t kFileTimeEpoch = 116444736000000000LL;
// The bits without a POSIX counterpart. READONLY comes from the mode and DIRECTORY from the file
// type, so they are never stored.
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// What one open asked for (access) and what it lets others do meanwhile (share).
struct ShareEntry {
  DWORD access;
  DWORD share;
};

// Opens of each file (device, inode) in this process, for the share modes.
std::mutex g_shareLock;
// Keyed by device and inode, so opens through different names or hard links of one file meet. One
// file may have many entries, one per open. Guarded by g_shareLock.
std::multimap<std::pair<dev_t, ino_t>, ShareEntry*> g_shares;

bool WantsDelete(DWORD access) { return access & (DELETE | GENERIC_ALL); }

// The rule holds both ways: the new open may want only what the old one shares, and must share
// what the old one already uses. Example: after an open for GENERIC_READ with FILE_SHARE_READ, an
// open for GENERIC_WRITE conflicts at the second test, whatever it shares itself. An open with
// access 0 wants nothing and so never conflicts.
bool Conflicts(DWORD oldAccess, DWORD oldShare, DWORD newAccess, DWORD newShare) {
  if (WantsRead(newAccess) && !(oldShare & FILE_SHARE_READ)) return true;
  if (WantsWrite(newAccess) && !(oldShare & FILE_SHARE_WRITE)) return true;
  if (WantsDelete(newAccess) && !(oldShare & FILE_SHARE_DELETE)) return true;
  if (WantsRead(oldAccess) && !(newShare & FILE_SHARE_READ)) return true;
  if (WantsWrite(oldAccess) && !(newShare & FILE_SHARE_WRITE)) return true;
  if (WantsDelete(oldAccess) && !(newShare & FILE_SHARE_DELETE)) return true;
  return false;
}

// The caller holds g_shareLock and keeps it until its own entry is in the map; otherwise two
// conflicting opens could both pass.
bool ShareConflictLocked(dev_t device, ino_t inode, DWORD access, DWORD share) {
  auto range = g_shares.equal_range({device, inode});
  for (auto it = range.first; it != range.second; ++it)
    if (Conflicts(it->second->access, it->second->share, access, share)) return true;
  return false;
}

// Share records live beside the object: the map points at them while the object is open.
struct RegisteredShare : ShareEntry {};

// "/a/b.txt" gives "b.txt"; a path ending in a slash gives an empty name, and one without a slash
// is the name itself.
std::wstring LastComponent(const std::string& posix) {
  size_t slash = posix.rfind('/');
  std::string name = slash == std::string::npos ? posix : posix.substr(slash + 1);
  return Utf8ToWide(name.data(), name.size());
}

// Gives the object twice, as out parameter and as result, so that callers can test the call
// itself. They return at once on null and set no error of their own.
std::shared_ptr<HandleObject> LookupFile(HANDLE handle, std::shared_ptr<FileObject>& file) {
  file = LookupHandleAs<FileObject>(handle, HandleKind::File);
  return file;
}

}  // namespace

// Executing counts as reading, since POSIX needs a readable descriptor for either. Access to
// attributes alone does not count.
bool WantsRead(DWORD access) {
  return access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE);
}

// DELETE and FILE_WRITE_ATTRIBUTES are left out: neither needs a descriptor open for writing.
bool WantsWrite(DWORD access) {
  return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
}

// The lock is released on return, so the answer can be out of date at once. An open uses
// ShareConflictLocked under its own lock instead.
bool ShareConflict(dev_t device, ino_t inode, DWORD access, DWORD share) {
  std::lock_guard<std::mutex> guard(g_shareLock);
  return ShareConflictLocked(device, inode, access, share);
}

// Runs when the last reference goes. The watch is cancelled and the share record removed first,
// then a delete-on-close file is unlinked, and the descriptors are closed last because the unlink
// still needs folderFd.
FileObject::~FileObject() {
  if (watch) watch->Cancel(true);
  if (registered) {
    std::lock_guard<std::mutex> guard(g_shareLock);
    auto range = g_shares.equal_range({device, inode});
    for (auto it = range.first; it != range.second; ++it) {
      // Records with equal access and share are interchangeable, so the first that matches may go
      // even if another open added it.
      if (it->second->access == access && it->second->share == share) {
        delete static_cast<RegisteredShare*>(it->second);
        g_shares.erase(it);
        break;
      }
    }
  }
  // The flags are filled in only once an open has passed the share check, so an object dropped
  // before that deletes nothing here.
  if ((flags & FILE_FLAG_DELETE_ON_CLOSE) && folderFd >= 0) {
    // Removed where it was made, and only while the name there is still this file.
    struct stat st;
    if (fstatat(folderFd, folderName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device &&
        st.st_ino == inode)
      unlinkat(folderFd, folderName.c_str(), isDirectory ? AT_REMOVEDIR : 0);
  } else if ((flags & FILE_FLAG_DELETE_ON_CLOSE) && !posix.empty()) {
    // rmdir removes only an empty folder, so a folder that still has entries stays.
    if (isDirectory)
      rmdir(posix.c_str());
    else
      unlink(posix.c_str());
  }
  if (folderFd >= 0) close(folderFd);
  if (fd >= 0) close(fd);
}

// Parts below 100 ns are cut off. Example: 1 s and 250 ns give 10,000,000 + 2 + the epoch, that is
// 116444736010000002.
uint64_t FileUnitsFromUnix(int64_t seconds, long nanoseconds) {
  return static_cast<uint64_t>(seconds * 10000000LL + nanoseconds / 100 + kFileTimeEpoch);
}

FILETIME FileTimeFromUnits(uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

// Built from the two halves by shifting; FILETIME is aligned to 4 bytes only, so it must not be
// read as one 64-bit value through a cast.
uint64_t UnitsFromFileTime(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The reverse of FileUnitsFromUnix, also for times before 1970.
struct timespec TimespecFromUnits(uint64_t value) {
  int64_t units = static_cast<int64_t>(value) - kFileTimeEpoch;
  int64_t seconds = units / 10000000LL;
  int64_t rest = units % 10000000LL;
  // Division rounds toward zero but tv_nsec must not be negative, so a second is borrowed. One
  // unit before 1970 gives seconds 0 and rest -1, which become -1 s and 999,999,900 ns.
  if (rest < 0) {
    rest += 10000000LL;
    --seconds;
  }
  struct timespec ts;
  ts.tv_sec = seconds;
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

namespace {

// The times of a statx record; the creation time is the stored one when there is one (hasStored).
FileTimes TimesFrom(const struct statx& sx, bool hasStored, uint64_t stored) {
  FileTimes times;
  times.access = FileUnitsFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  times.write = FileUnitsFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  // The stored time comes first because it was set on purpose through SetFileTime. Without it the
  // file system's birth time serves if statx delivered one, else the last write time.
  if (hasStored)
    times.creation = stored;  // stored little-endian, the host order here
  else if (sx.stx_mask & STATX_BTIME)
    times.creation = FileUnitsFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  else
    times.creation = times.write;
  return times;
}

}  // namespace

// Works on the descriptor when fd is not negative, else on the path, where a link is looked at
// itself and not followed.
FileTimes TimesOf(int fd, const std::string& posix) {
  struct statx sx;
  std::memset(&sx, 0, sizeof(sx));
  int rc = fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx)
                   : statx(AT_FDCWD, posix.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx);
  // Callers recognise a failure by a write time of 0, as GetFileTime does, which tells it from a
  // real file's time.
  if (rc != 0) return FileTimes();
  uint64_t stored = 0;
  // Only a value of exactly 8 bytes counts as a stored time; anything else falls back to the file
  // system's times.
  ssize_t n = fd >= 0 ? fgetxattr(fd, kBirthXattr, &stored, sizeof(stored))
                      : lgetxattr(posix.c_str(), kBirthXattr, &stored, sizeof(stored));
  return TimesFrom(sx, n == static_cast<ssize_t>(sizeof(stored)), stored);
}

// Linux has no call to set a birth time, so the value goes into an extended attribute in FILETIME
// units, which TimesFrom then prefers.
bool StoreCreationTime(int fd, const std::string& posix, uint64_t value) {
  int rc = fd >= 0 ? fsetxattr(fd, kBirthXattr, &value, sizeof(value), 0)
                   : setxattr(posix.c_str(), kBirthXattr, &value, sizeof(value), 0);
  return rc == 0;
}

namespace {

// The stored word from a read of its attribute that gave n bytes of value: false when the read failed;
// a value of another size counts as no attribute set.
bool WordFromRead(ssize_t n, uint32_t value, DWORD& word) {
  // "No word" and "word 0" must stay apart: ComposeAttributes shows a file without a word as
  // ARCHIVE, one with word 0 without it.
  if (n < 0) return false;
  word = n == static_cast<ssize_t>(sizeof(value)) ? value : 0;
  return true;
}

}  // namespace

// Opening or changing this path reaches the open file itself, even after its name was changed or
// removed.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// posix is used only when fd is negative. False means that no word could be read, which includes a
// file that has none, and leaves word untouched.
bool ReadAttributeWord(int fd, const std::string& posix, DWORD& word) {
  uint32_t value = 0;
  ssize_t n = fd >= 0 ? fgetxattr(fd, kAttribXattr, &value, sizeof(value))
                      : lgetxattr(posix.c_str(), kAttribXattr, &value, sizeof(value));
  // A name-only descriptor (O_PATH) takes no attribute calls of its own: its path in /proc reaches it.
  if (n < 0 && fd >= 0 && errno == EBADF)
    n = getxattr(DescriptorPath(fd).c_str(), kAttribXattr, &value, sizeof(value));
  return WordFromRead(n, value, word);
}

// Bits outside kStoredAttributes are dropped. A word of 0 is written too and not removed, since it
// records that ARCHIVE was cleared.
bool WriteAttributeWord(int fd, const std::string& posix, DWORD word) {
  uint32_t value = word & kStoredAttributes;
  int rc = fd >= 0 ? fsetxattr(fd, kAttribXattr, &value, sizeof(value), 0)
                   : setxattr(posix.c_str(), kAttribXattr, &value, sizeof(value), 0);
  if (rc != 0 && fd >= 0 && errno == EBADF)
    rc = setxattr(DescriptorPath(fd).c_str(), kAttribXattr, &value, sizeof(value), 0);
  return rc == 0;
}

namespace {

// Puts the Windows attributes together from what is known of the entry. A file "notes.txt" of mode
// 0644 without a word gives ARCHIVE (0x20), and with a word of 0 gives NORMAL (0x80). ".cfg" of
// mode 0444 without a word gives READONLY, HIDDEN and ARCHIVE, 0x23.
DWORD ComposeAttributes(mode_t mode, bool isLink, bool isDirectory, std::wstring_view name, bool hasWord,
                        DWORD word) {
  DWORD attributes = 0;
  if (isLink) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (isDirectory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // The owner's write bit alone decides. A link is left out because its own mode says nothing
  // about its target.
  if (!isLink && !(mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  // A leading dot hides an entry whatever its stored word says, so clearing HIDDEN on such a file
  // does not show.
  if (!name.empty() && name[0] == L'.' && name != L"." && name != L"..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  // A stored word replaces the default entirely, while a file without one counts as ARCHIVE, as a
  // new file does on Windows.
  if (hasWord)
    attributes |= word & kStoredAttributes;
  else if (!isDirectory)
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
  // NORMAL is valid only alone, so it stands in for an otherwise empty set.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return attributes;
}

}  // namespace

// lst must come from lstat, or a link could not be recognised.
DWORD AttributesOf(const std::string& posix, const struct stat& lst, const std::wstring& name) {
  bool isLink = S_ISLNK(lst.st_mode);
  bool isDirectory = S_ISDIR(lst.st_mode);
  if (isLink) {
    struct stat target;
    // A link to a folder shows both REPARSE_POINT and DIRECTORY. When the target cannot be reached
    // it shows as a link to a file.
    isDirectory = stat(posix.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  }
  DWORD word = 0;
  bool hasWord = ReadAttributeWord(-1, posix, word);
  return ComposeAttributes(lst.st_mode, isLink, isDirectory, name, hasWord, word);
}

// Works on the open file, so a rename meanwhile does not matter; name only serves the test for a
// leading dot. REPARSE_POINT is never reported here.
DWORD AttributesOfDescriptor(int fd, const std::string& posix, const std::wstring& name) {
  struct stat st;
  if (fstat(fd, &st) != 0) return INVALID_FILE_ATTRIBUTES;
  DWORD word = 0;
  bool hasWord = ReadAttributeWord(fd, posix, word);
  return ComposeAttributes(st.st_mode, false, S_ISDIR(st.st_mode), name, hasWord, word);
}

namespace {

// The path that reaches the entry name of the open folder through the folder's descriptor as /proc
// shows it, so that no path is walked again from the top (AT_FDCWD: name is the whole path).
std::string EntryPathAt(int folder, const char* name) {
  // AT_FDCWD is no real descriptor and has no entry under /proc, so the name is taken as it is.
  if (folder == AT_FDCWD) return name;
  return DescriptorPath(folder) + "/" + name;
}

// The calls on an entry's extended attributes relative to its folder where the kernel has them
// (getxattrat, listxattrat: Linux 6.13), else by the path through the folder's descriptor; neither
// follows a link at the entry.
std::atomic<bool> g_attributesAt{true};

// Runs at first, which must behave like a system call (negative with errno set), and byPath when
// that gives no answer. The caller finds errno as the last of the two calls left it.
template <class At, class ByPath>
ssize_t AttributeCallAt(int folder, const char* name, At at, ByPath byPath) {
  // The flag goes only from true to false, so threads that still see the old value just make one
  // needless call; relaxed order is enough.
  if (g_attributesAt.load(std::memory_order_relaxed)) {
    const long length = at();
    // ERANGE is an answer: the entry has more than fits the buffer, and the path form would say
    // the same.
    if (length >= 0 || errno == ERANGE) return length;
    // Any other failure is asked again by the path, so that a kernel without the calls (ENOSYS) or a
    // filter that refuses calls it does not know (EPERM) costs no answer; those stop the relative form.
    const int error = errno;
    const ssize_t answer = byPath(EntryPathAt(folder, name));
    // EPERM alone may be a true refusal for this entry. Only when the path form then succeeds does
    // it show that the call itself is barred, and only then is it given up for good.
    if (error == ENOSYS || (error == EPERM && answer >= 0)) g_attributesAt.store(false, std::memory_order_relaxed);
    return answer;
  }
  return byPath(EntryPathAt(folder, name));
}

// The names of the entry's extended attributes, as llistxattr gives them.
ssize_t ListAttributeNamesAt(int folder, const char* name, char* names, size_t size) {
  // Called by number, so that the build does not need a C library that already wraps the call.
  constexpr long kListXattrAt = 465;  // the same number on every architecture
  return AttributeCallAt(
      folder, name, [&] { return syscall(kListXattrAt, folder, name, AT_SYMLINK_NOFOLLOW, names, size); },
      [&](const std::string& path) { return llistxattr(path.c_str(), names, size); });
}

// One extended attribute of the entry, as lgetxattr gives it.
ssize_t GetAttributeAt(int folder, const char* name, const char* attribute, void* value, size_t size) {
  constexpr long kGetXattrAt = 464;
  // The kernel's argument block for this call: the buffer address as 64 bits, its size and the
  // flags, which must be 0 for a read. Its own size is passed along with it.
  struct {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
  } args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
  return AttributeCallAt(
      folder, name,
      [&] { return syscall(kGetXattrAt, folder, name, AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof args); },
      [&](const std::string& path) { return lgetxattr(path.c_str(), attribute, value, size); });
}

}  // namespace

// Gathers all that a listing shows of one entry without opening it. False only when the entry
// itself cannot be examined; failing reads of extended attributes merely leave the defaults.
bool ListedEntryOf(int folder, const char* name, std::wstring_view wideName, ListedEntry& entry,
                   const struct statx* looked) {
  struct statx sx;
  // A caller that already has the entry's statx record saves a call by passing it; an empty mask
  // marks a record that was not filled.
  if (looked && looked->stx_mask != 0)
    sx = *looked;
  else if (statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  const mode_t mode = sx.stx_mode;
  entry.isLink = S_ISLNK(mode);
  bool isDirectory = S_ISDIR(mode);
  if (entry.isLink) {
    // Only the target's type, as a listing shows a link to a folder; nothing is opened through it.
    struct stat target;
    // Flag 0 follows the link, in contrast to the look at the entry above.
    isDirectory = fstatat(folder, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
  }
  // The stored words are read only when the entry's list of extended attributes names them: most files
  // have none, and the list costs one call where the two reads cost two.
  bool hasWord = false, hasBirth = false;
  DWORD word = 0;
  uint64_t birth = 0;
  char names[1024];
  // The buffer receives names one after another, each ended by a zero byte. A failure other than
  // ERANGE leaves length negative, so no name counts as listed.
  const ssize_t length = ListAttributeNamesAt(folder, name, names, sizeof names);
  const bool tooLong = length < 0 && errno == ERANGE;  // a long list: both are read as without it
  auto listed = [&](const char* wanted) {
    if (tooLong) return true;
    for (ssize_t at = 0; at < length;) {
      // strnlen keeps the scan inside the bytes received even if the last name had no zero byte.
      const size_t size = strnlen(names + at, static_cast<size_t>(length - at));
      // Comparing size bytes and then asking for the end of wanted makes it an exact match. The
      // name "user.tarvo" agrees in its 10 bytes, but wanted goes on with a dot, so it is passed
      // over.
      if (std::strncmp(names + at, wanted, size) == 0 && wanted[size] == '\0') return true;
      at += static_cast<ssize_t>(size) + 1;
    }
    return false;
  };
  if (listed(kAttribXattr)) {
    uint32_t value = 0;
    const ssize_t n = GetAttributeAt(folder, name, kAttribXattr, &value, sizeof value);
    hasWord = WordFromRead(n, value, word);
  }
  if (listed(kBirthXattr))
    hasBirth = GetAttributeAt(folder, name, kBirthXattr, &birth, sizeof birth) == static_cast<ssize_t>(sizeof birth);
  entry.attributes = ComposeAttributes(mode, entry.isLink, isDirectory, wideName, hasWord, word);
  entry.times = TimesFrom(sx, hasBirth, birth);
  // ctime has no counterpart among the three Windows times and is kept apart as the change time.
  entry.change = FileUnitsFromUnix(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
  // Folders, links and devices report 0, since their POSIX sizes mean nothing to a Windows caller.
  entry.size = S_ISREG(mode) ? sx.stx_size : 0;
  // Joined again into one dev_t, so that device and index compare with st_dev and st_ino from
  // stat.
  entry.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  entry.index = sx.stx_ino;
  return true;
}

// A null below means an ordinary open, which follows links on the way.
int OpenPosix(const BelowFolder* below, const std::string& posix, int flags, mode_t mode) {
  return below ? OpenBelow(*below, posix, flags, mode) : open(posix.c_str(), flags, mode);
}

namespace {

// Where an open of CreateFileBelowW reaches its file: below the folder from its volume's root, or, with
// folderFd, by its name in its own folder, held open (which a rename or delete through the handle uses).
struct BelowOpen {
  // Borrowed: it points at a variable of CreateFileBelowW, which outlives the open.
  const BelowFolder* base = nullptr;
  // This struct does not close it. CreateFileBelowW does so after a failed open, or hands it to
  // the FileObject.
  int folderFd = -1;
  std::string name;
};

// Three ways in: by plain path without below, by name in the held folder when there is one, else
// from the volume's root. Each open of an attempt goes through here, so all of them take the same
// way.
int OpenPlaced(const BelowOpen* below, const std::string& posix, int flags, mode_t mode = 0) {
  if (!below) return open(posix.c_str(), flags, mode);
  if (below->folderFd >= 0) return OpenBeneath(below->folderFd, below->name, flags, mode);
  return OpenBelow(*below->base, posix, flags, mode);
}

}  // namespace

// Fills the two ends of a confined lookup: the volume root it starts from and the folder it must
// stay in. Without a folder both are the root of the volume that the resolved path lies on; with
// one, the root is that of the folder.
bool BelowFolderPosix(LPCWSTR folder, const ResolvedPath& resolved, BelowFolder& below) {
  if (!folder || !*folder) {
    if (!VolumeRootPosix(resolved, below.root)) return false;
    below.folder = below.root;
    return true;
  }
  ResolvedPath top;
  if (!ResolveWindowsPath(folder, PathIntent::Open, top) || !VolumeRootPosix(top, below.root)) return false;
  below.folder = std::move(top.posix);
  return true;
}

// ELOOP and EXDEV stand here for a link on the way or a step out of the folder, and both read as a
// refusal. Callers must not pass an EXDEV that merely means two volumes; MoveFileBelowW deals with
// that one first.
DWORD BelowError(int error, const std::string& posix) {
  return error == ELOOP || error == EXDEV ? ERROR_ACCESS_DENIED : ErrorFromErrno(error, &posix);
}

namespace {

// The order of the steps matters: find out whether the file exists, refuse what the disposition or
// mode forbids, open, register the share mode, and only then truncate. So a refused open has not
// touched an existing file. attempt is 0 for the first try and 1 for the single retry.
std::shared_ptr<FileObject> OpenFileObjectAttempt(const std::wstring& path, DWORD access, DWORD share,
                                                  DWORD disposition, DWORD flags, bool ownerOnly, int attempt,
                                                  const BelowOpen* below) {
  // The five dispositions are the numbers 1 to 5 in a row, so the two bounds are enough.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ResolvedPath resolved;
  struct stat st;
  bool known = false;
  if (!ResolveWindowsPathStat(path, PathIntent::Open, resolved, &st, &known)) return nullptr;
  const std::string& posix = resolved.posix;

  // The resolution's own look at the file (not a link) serves as the stat, and so does its finding that
  // the name is not in its folder.
  bool exists = known || (!resolved.lastMissing && stat(posix.c_str(), &st) == 0);
  // errno is meaningful only because stat has just run when neither known nor lastMissing holds.
  // ENOENT goes on to the branch for missing files.
  if (!exists && !resolved.lastMissing && errno != ENOENT) {
    SetLastErrorFromErrno(errno, &posix);
    return nullptr;
  }
  bool wantRead = WantsRead(access);
  bool wantWrite = WantsWrite(access);
  // Append access alone becomes O_APPEND, so every write lands at the end. Together with
  // GENERIC_WRITE or FILE_WRITE_DATA the caller may write anywhere, so it is left off.
  bool appendOnly = (access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
  bool truncate = false;
  bool created = false;
  bool isDirectory = false;
  int openFlags = O_CLOEXEC;
  if (flags & FILE_FLAG_WRITE_THROUGH) openFlags |= O_DSYNC;
  // The link itself is asked for, which a POSIX file open cannot give: a link at the name is refused
  // (ERROR_ACCESS_DENIED, below) and nothing is opened through it.
  if (flags & FILE_FLAG_OPEN_REPARSE_POINT) openFlags |= O_NOFOLLOW;
  int fd = -1;

  if (exists) {
    // The existing file is refused before anything is opened, and the same code is given when it
    // appears only later, at the exclusive create.
    if (disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
      // As on Windows, a folder opens only with BACKUP_SEMANTICS, and never with a disposition
      // that would empty it.
      if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
          disposition == TRUNCATE_EXISTING) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      isDirectory = true;
      // POSIX opens no folder for writing, so it is read-only even when write access was asked
      // for. FlushFileBuffers therefore looks at the stored access and not at canWrite.
      fd = OpenPlaced(below, posix, O_RDONLY | O_DIRECTORY | openFlags);
    } else {
      // Only noted here. O_TRUNC would empty the file before the share check, and a refused open
      // would have destroyed its content.
      truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
      if (disposition == TRUNCATE_EXISTING && !wantWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      // Root may write anything; Windows refuses writing a read-only file to everyone.
      bool readOnly = !(st.st_mode & S_IWUSR);
      if (readOnly && (wantWrite || truncate || WantsDelete(access) || (flags & FILE_FLAG_DELETE_ON_CLOSE))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      // With neither read nor write wanted, as in a query of attributes, the file is opened for
      // reading, since POSIX has no mode without access.
      int mode = wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
      if (appendOnly) mode |= O_APPEND;
      // Opening an existing file without truncating writes nothing, so it is not put to the fault
      // injection.
      if (truncate) {
        if (DWORD injected = InjectedFault("CreateFileW", posix)) {
          SetLastError(injected);
          return nullptr;
        }
      }
      fd = OpenPlaced(below, posix, mode | openFlags);
      // A file the process may not read can still be asked for its attributes: O_PATH gives a
      // descriptor without needing permission on the file itself.
      if (fd < 0 && errno == EACCES && !wantRead && !wantWrite) fd = OpenPlaced(below, posix, O_PATH | openFlags);
    }
  } else {
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
      struct stat link;
      if (resolved.lastMissing)
        SetLastError(ERROR_FILE_NOT_FOUND);  // nothing by that name, not even a link
      else if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) && lstat(posix.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        SetLastError(ERROR_ACCESS_DENIED);  // a dangling link, which is not opened
      else
        SetLastErrorFromErrno(ENOENT, &posix);
      return nullptr;
    }
    int mode = wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (appendOnly) mode |= O_APPEND;
    // The mode applies to later opens only, so the creator of a read-only file can still write
    // through this descriptor.
    mode_t permissions = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    // Leaves just the owner's bits: 0666 becomes 0600 and 0444 becomes 0400. The umask may narrow
    // them further.
    if (ownerOnly) permissions &= 0700;
    if (DWORD injected = InjectedFault("CreateFileW", posix)) {
      SetLastError(injected);
      return nullptr;
    }
    // O_EXCL makes the create fail instead of opening something that appeared since the check, so
    // created is true only for a file this call made. It also refuses a link at the name, even one
    // that leads nowhere.
    fd = OpenPlaced(below, posix, mode | O_CREAT | O_EXCL | openFlags, permissions);
    if (fd < 0 && errno == EEXIST) {
      struct stat link;
      if (disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
      } else if (lstat(posix.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);  // a dangling link is not created through
      } else if (attempt == 0) {
        // Made by someone else since the check: open it as the existing file it now is.
        return OpenFileObjectAttempt(path, access, share, disposition, flags, ownerOnly, 1, below);
      } else {
        // The name exists for O_EXCL yet was missing in the check twice over. The retry is not
        // repeated, so files that come and go quickly cannot keep the call here.
        SetLastError(ERROR_SHARING_VIOLATION);
      }
      return nullptr;
    }
    created = fd >= 0;
  }
  // errno is still that of the last open; nothing between the two may overwrite it.
  if (fd < 0) {
    if ((errno == ELOOP && (flags & FILE_FLAG_OPEN_REPARSE_POINT)) || (below && (errno == ELOOP || errno == EXDEV)))
      SetLastError(ERROR_ACCESS_DENIED);
    else
      SetLastErrorFromErrno(errno, &posix);
    return nullptr;
  }

  // From here on the object owns the descriptor, so each early return closes it through the
  // destructor.
  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->posix = posix;
  file->name = LastComponent(posix);
  file->access = access;
  file->share = share;
  file->isDirectory = isDirectory;
  // A folder handle is neither readable nor writable, so ReadFile and WriteFile refuse it with
  // ERROR_ACCESS_DENIED.
  file->canRead = wantRead && !isDirectory;
  file->canWrite = wantWrite && !isDirectory;
  struct stat opened;
  // Taken from the descriptor and not from the earlier stat, because the name may have come to
  // mean another file in between.
  if (fstat(fd, &opened) == 0) {
    file->device = opened.st_dev;
    file->inode = opened.st_ino;
  }
  {
    // Check and insertion happen under one hold of the lock, so that of two conflicting opens only
    // one gets through.
    std::lock_guard<std::mutex> guard(g_shareLock);
    if (!created && ShareConflictLocked(file->device, file->inode, access, share)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return nullptr;  // the object closes its descriptor
    }
    auto* entry = new RegisteredShare;
    entry->access = access;
    entry->share = share;
    g_shares.insert({{file->device, file->inode}, entry});
    // Set only after the insertion. A refused object must not be marked, or its destructor would
    // remove an equal record that belongs to another open.
    file->registered = true;
  }
  // Only now, so a refused open leaves a delete-on-close file alone.
  file->flags = flags;
  if (truncate && ftruncate(fd, 0) != 0) {
    SetLastErrorFromErrno(errno, &posix);
    return nullptr;
  }
  // Only a new file takes its attributes from the flags; an existing one keeps the word it has.
  if (created && (flags & kStoredAttributes)) WriteAttributeWord(fd, posix, flags & kStoredAttributes);
  // The read-ahead hints only steer reads: a handle that cannot read has no use for them.
  if (file->canRead && (flags & FILE_FLAG_SEQUENTIAL_SCAN)) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (file->canRead && (flags & FILE_FLAG_RANDOM_ACCESS)) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  // FILE_FLAG_NO_BUFFERING is met by dropping pages from the cache after reading, in ReadFile.
  // Without O_DIRECT, callers' buffers and offsets need no alignment.
  file->dropBehind = file->canRead && (flags & FILE_FLAG_NO_BUFFERING);
  // These two dispositions report through the last error, even on success, whether the file was
  // there before.
  if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
    SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return file;
}

}  // namespace

std::shared_ptr<FileObject> OpenFileObject(const std::wstring& path, DWORD access, DWORD share,
                                           DWORD disposition, DWORD flags, bool ownerOnly) {
  return OpenFileObjectAttempt(path, access, share, disposition, flags, ownerOnly, 0, nullptr);
}

// The path is resolved first because an empty folder takes its volume from it. On false the caller
// passes the last error on unchanged.
bool ResolveBelow(LPCWSTR folder, LPCWSTR path, BelowFolder& base, ResolvedPath& resolved) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return ResolveWindowsPath(path, PathIntent::Open, resolved) && BelowFolderPosix(folder, resolved, base);
}

// Tells whether a new file must be closed to everybody but its owner. No descriptor means no
// restriction. False is a failure to read the descriptor, not an answer, and the caller has to
// give up the open.
bool OwnerOnlyOf(LPSECURITY_ATTRIBUTES security, bool& ownerOnly) {
  ownerOnly = false;
  if (!security || !security->lpSecurityDescriptor) return true;
  PipeGrant grant;
  if (!PipeGrantOf(security->lpSecurityDescriptor, grant)) return false;
  ownerOnly = !grant.GrantsOthers(static_cast<uint32_t>(geteuid()));
  return true;
}

// As CreateFileW, but the file is reached without following a link on the way. Volume devices and
// pipes are not looked for.
HANDLE CreateFileBelowW(LPCWSTR folder, LPCWSTR fileName, DWORD access, DWORD share, DWORD disposition,
                        DWORD flagsAndAttributes, LPSECURITY_ATTRIBUTES security) {
  BelowFolder base;
  ResolvedPath resolved;
  bool ownerOnly = false;
  if (!OwnerOnlyOf(security, ownerOnly) || !ResolveBelow(folder, fileName, base, resolved)) return INVALID_HANDLE_VALUE;
  BelowOpen below;
  below.base = &base;
  // A volume root has no parent to hold, so it is opened without one.
  if (WantsDelete(access) && !resolved.isVolumeRoot) {
    // A handle that may rename or delete its file holds the file's folder, reached as the file would be
    // (one more lookup), and opens the file by its name there.
    std::string parent;
    below.folderFd = OpenParentBelow(base, resolved, parent, below.name);
    if (below.folderFd < 0) return INVALID_HANDLE_VALUE;
  }
  auto file = OpenFileObjectAttempt(fileName, access, share, disposition, flagsAndAttributes, ownerOnly, 0, &below);
  if (!file) {
    if (below.folderFd >= 0) {
      // close may change the last error, and the caller needs the one the open left.
      ScopedLastError keep;
      close(below.folderFd);
    }
    return INVALID_HANDLE_VALUE;
  }
  // The object closes the folder from now on, and delete-on-close removes the file by its name in
  // there. Without delete access folderFd stays -1.
  file->folderFd = below.folderFd;
  file->folderName = std::move(below.name);
  return InsertHandle(file);
}

// Walks up from the full path to the first step that can be opened. With folder "/v/a" and path
// "/v/a/b/c", a missing c leads to a try of "/v/a/b"; if b is a folder the answer is true, if b is
// a link the open fails otherwise and the answer is false.
bool HasNoLinkBelow(LPCWSTR folder, LPCWSTR path) {
  BelowFolder base;
  ResolvedPath resolved;
  // A path that maps to nothing (an unmapped drive or share) has no step that exists.
  if (path && !ResolveWindowsPath(path, PathIntent::Open, resolved)) return true;
  if (!ResolveBelow(folder, path, base, resolved)) return false;
  // The deepest step that exists decides: every step above it was walked through on the way.
  std::string posix = resolved.posix;
  for (;;) {
    int fd = OpenBelow(base, posix, O_PATH);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    // Only a step that is not there lets the search go up. Any other error, a link included,
    // counts as no.
    if (errno != ENOENT && errno != ENOTDIR) return false;
    const size_t slash = posix.rfind('/');
    // The search ends at the folder itself: if even that does not open, there is nothing to vouch
    // for the path. This also stops the loop at "/".
    if (slash == std::string::npos || posix.size() <= base.folder.size()) return false;
    posix.erase(slash == 0 ? 1 : slash);
  }
}

// Splits the last name off and opens the folder before it: "/v/a/b.txt" gives "/v/a" and "b.txt".
// The caller closes the descriptor; -1 means that the last error is set.
int OpenParentBelow(const BelowFolder& base, const ResolvedPath& resolved, std::string& parent, std::string& name) {
  const size_t slash = resolved.posix.rfind('/');
  // A volume root has no name in a folder of its own, so it can be neither moved nor replaced.
  if (resolved.isVolumeRoot || slash == std::string::npos) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  parent = slash == 0 ? std::string("/") : resolved.posix.substr(0, slash);
  name = resolved.posix.substr(slash + 1);
  const int dir = OpenBelow(base, parent, O_RDONLY | O_DIRECTORY);
  if (dir < 0) SetLastError(BelowError(errno, parent));
  return dir;
}

// Gives both folders or neither: on false no descriptor is left open. On true the caller closes
// fromDir and toDir, which may be two descriptors of the same folder.
bool OpenParentsBelow(LPCWSTR fromFolder, LPCWSTR fromPath, LPCWSTR toFolder, LPCWSTR toPath, ParentsBelow& ends) {
  BelowFolder fromBase, toBase;
  if (!ResolveBelow(fromFolder, fromPath, fromBase, ends.from) || !ResolveBelow(toFolder, toPath, toBase, ends.to))
    return false;
  std::string fromParent, toParent;
  ends.fromDir = OpenParentBelow(fromBase, ends.from, fromParent, ends.fromName);
  if (ends.fromDir < 0) return false;
  ends.toDir = OpenParentBelow(toBase, ends.to, toParent, ends.toName);
  if (ends.toDir >= 0) return true;
  close(ends.fromDir);
  ends.fromDir = -1;
  return false;
}

// Makes each missing folder on the way, one step at a time from an open descriptor, so that no
// step can lead out through a link. Folders that already exist are accepted, the last one too. The
// base folder itself is not made.
BOOL CreateFoldersBelowW(LPCWSTR folder, LPCWSTR path) {
  BelowFolder base;
  ResolvedPath resolved;
  if (!ResolveBelow(folder, path, base, resolved)) return FALSE;
  std::string relative;
  if (!RelativeBelow(base.folder, resolved.posix, relative)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<std::string> steps;
  // Cuts the relative path at the slashes and skips empty pieces, so "a//b/" gives the steps a and
  // b.
  for (size_t at = 0; at < relative.size();) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    if (end > at) steps.push_back(relative.substr(at, end - at));
    at = end + 1;
  }
  int current = OpenBelow(base, base.folder, O_PATH | O_DIRECTORY);
  if (current < 0) {
    SetLastError(BelowError(errno, base.folder));
    return FALSE;
  }
  for (const std::string& step : steps) {
    // Made here if missing; then entered only when it is a folder and no link.
    if (mkdirat(current, step.c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      close(current);
      SetLastError(BelowError(error, resolved.posix));
      return FALSE;
    }
    const int next = OpenBeneath(current, step, O_PATH | O_DIRECTORY);
    // Kept before close, which may overwrite errno.
    const int error = errno;
    close(current);
    if (next < 0) {
      // ENOTDIR means that something other than a folder has the name, which the caller learns as
      // ERROR_ALREADY_EXISTS.
      SetLastError(error == ENOTDIR ? ERROR_ALREADY_EXISTS : BelowError(error, resolved.posix));
      return FALSE;
    }
    current = next;
  }
  close(current);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Moves a file without ever replacing one at the new name, which gives ERROR_ALREADY_EXISTS. It
// tries a rename, then a hard link where the file system cannot rename that way, and a copy
// between volumes.
BOOL MoveFileBelowW(LPCWSTR existingFileName, LPCWSTR folder, LPCWSTR newFileName) {
  if (!existingFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The source is reached as the new name is, from its volume's root without following a link: its
  // folder may lie where another user can swap it for a link to somebody else's files.
  ParentsBelow ends;
  if (!OpenParentsBelow(nullptr, existingFileName, folder, newFileName, ends)) return FALSE;
  const int fromDir = ends.fromDir, dir = ends.toDir;
  const std::string& fromName = ends.fromName;
  const std::string& name = ends.toName;
  int error = 0;
  if (renameat2(fromDir, fromName.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
    error = errno;
    if (error == EINVAL) {
      // The file system lacks RENAME_NOREPLACE: a hard link refuses an existing name just as well.
      error = linkat(fromDir, fromName.c_str(), dir, name.c_str(), 0) == 0 ? 0 : errno;
      // The file has both names for a moment. The old one goes only after the link exists, so the
      // file is never without a name.
      if (error == 0) unlinkat(fromDir, fromName.c_str(), 0);
    }
    // Reached from the rename or from linkat, since either may report two different volumes.
    if (error == EXDEV) {
      // Another volume: the regular file at the name (never a link's target) is copied into the folder
      // held open, then the source goes.
      error = 0;
      // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the check for a
      // regular file below then refuses it.
      const int in = openat(fromDir, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat st;
      if (in < 0) error = errno;
      else if (fstat(in, &st) != 0) error = errno;
      else if (!S_ISREG(st.st_mode)) error = EACCES;
      // O_EXCL keeps the rule of not replacing: a file at the new name ends the copy with EEXIST.
      const int out =
          error != 0 ? -1 : openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (error == 0 && out < 0) error = errno;
      char buffer[65536];
      while (error == 0) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (n < 0) error = errno;
          break;
        }
        // write may take only part of the bytes, so the rest follows in further rounds. A write
        // that takes none counts as EIO, or the loop would not end.
        for (ssize_t done = 0; error == 0 && done < n;) {
          const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) error = w < 0 ? errno : EIO;
          else done += w;
        }
      }
      // The copy must be on the disk before the source is removed, or a crash could lose both.
      if (error == 0 && fsync(out) != 0) error = errno;
      if (in >= 0) close(in);
      if (out >= 0) close(out);
      // After a failure the unfinished copy goes and the source stays. out tells whether this call
      // made the target, so a file that was already there is not removed.
      if (error == 0) unlinkat(fromDir, fromName.c_str(), 0);
      else if (out >= 0) unlinkat(dir, name.c_str(), 0);
    }
  }
  if (error == 0) {
    // Makes the new name and the loss of the old one durable. The move is done by then, so a
    // failure here is not reported.
    fsync(dir);
    fsync(fromDir);
  }
  close(dir);
  close(fromDir);
  if (error != 0) {
    SetLastError(error == EEXIST ? ERROR_ALREADY_EXISTS : BelowError(error, ends.to.posix));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Writes the data to a temporary file in the same folder and renames it over the name, so a reader
// finds either the old content or the whole new one.
BOOL ReplaceFileBelowW(LPCWSTR folder, LPCWSTR fileName, const void* data, DWORD size, DWORD attributes) {
  BelowFolder base;
  ResolvedPath resolved;
  if (!ResolveBelow(folder, fileName, base, resolved)) return FALSE;
  std::string parent, name;
  int dir = OpenParentBelow(base, resolved, parent, name);
  if (dir < 0) return FALSE;
  static std::atomic<unsigned> counter{0};
  // The process id and a counter keep parallel calls apart. For "a.txt" the first call of process
  // 4711 uses ".a.txt.new-4711-1", which the leading dot also hides.
  const std::string temporary = "." + name + ".new-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  int fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  int error = fd < 0 ? errno : 0;
  const char* bytes = static_cast<const char*>(data);
  // With size 0 the loop does not run, so data may then be null and the result is an empty file.
  for (DWORD done = 0; error == 0 && done < size;) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    else done += static_cast<DWORD>(n);
  }
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;  // the umask narrowed it
  if (error == 0 && (attributes & kStoredAttributes) &&
      !WriteAttributeWord(fd, parent + "/" + temporary, attributes & kStoredAttributes))
    error = errno;
  // Before the rename, so that after a crash the name cannot lead to content that never reached
  // the disk.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (fd >= 0) close(fd);
  // A rename replaces whatever has the name, a link included, and never writes through it.
  if (error == 0 && renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) error = errno;
  // The folder is synced to make the rename durable. After a failure the temporary file is
  // removed, but only if this call made it.
  if (error == 0) fsync(dir);
  else if (fd >= 0) unlinkat(dir, temporary.c_str(), 0);
  close(dir);
  if (error != 0) {
    SetLastErrorFromErrno(error, &resolved.posix);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace platform

using platform::FileObject;

// Volume devices and pipes are asked first, since their names are no file paths. When one of them
// takes the name, its answer ends the call, whatever handle it gives. The template handle is
// ignored.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE device;
  if (platform::OpenVolumeDevice(fileName, device)) return device;
  if (platform::OpenPipeClient(fileName, device)) return device;
  bool ownerOnly = false;
  if (!platform::OwnerOnlyOf(security, ownerOnly)) return INVALID_HANDLE_VALUE;
  auto file = platform::OpenFileObject(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes,
                                       ownerOnly);
  if (!file) return INVALID_HANDLE_VALUE;
  return platform::InsertHandle(file);
}

// Reads until the buffer is full or the file ends, so a smaller count means the end of the file.
// Given an OVERLAPPED, it reads at that offset and still finishes before it returns.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  if (platform::IsPipeHandle(handle)) return platform::ReadPipe(handle, buffer, bytesToRead, bytesRead, overlapped);
  std::shared_ptr<FileObject> file;
  // Zeroed first, so a call that fails reports no bytes.
  if (bytesRead) *bytesRead = 0;
  if (!platform::LookupFile(handle, file)) return FALSE;
  if (!file->canRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (DWORD injected = platform::InjectedFault("ReadFile", file->posix)) {
    SetLastError(injected);
    return FALSE;
  }
  char* out = static_cast<char*>(buffer);
  size_t total = 0;
  off_t offset = 0;
  // The offset comes in two halves: OffsetHigh 1 and Offset 0 mean 4 GiB.
  if (overlapped) offset = static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
  while (total < bytesToRead) {
    ssize_t n = overlapped ? pread(file->fd, out + total, bytesToRead - total, offset + static_cast<off_t>(total))
                           : read(file->fd, out + total, bytesToRead - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::SetLastErrorFromErrno(errno);
      return FALSE;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (bytesRead) *bytesRead = static_cast<DWORD>(total);
  if (file->dropBehind && bytesToRead > 0) {
    // The kernel drops only the cached pieces (folios, up to 2 MiB, aligned to their size) that lie
    // wholly in the range. So the pages go a whole 2 MiB span at a time, once a read has passed its end
    // (from the boundary before the read, so that a span an earlier read ended inside goes now), rather
    // than at every read; a read that met the end of the file (a short or empty one) takes the rest.
    constexpr off_t kLargestPiece = 2 << 20;
    // pread does not move the file position, so the end is computed from the offset; after read
    // the position is the end. A negative result skips the drop.
    const off_t end = overlapped ? offset + static_cast<off_t>(total) : lseek(file->fd, 0, SEEK_CUR);
    if (end >= 0) {
      // Example with reads of 1 MiB: the one ending at 3 MiB has start and behind both at 2 MiB
      // and drops nothing; the one ending at 4 MiB has start 2 MiB and behind 4 MiB and drops that
      // span.
      const off_t start = (end - static_cast<off_t>(total)) / kLargestPiece * kLargestPiece;
      const off_t behind = end / kLargestPiece * kLargestPiece;
      // A length of 0 means up to the end of the file.
      if (total < bytesToRead)
        posix_fadvise(file->fd, start, 0, POSIX_FADV_DONTNEED);
      else if (behind > start)
        posix_fadvise(file->fd, start, behind - start, POSIX_FADV_DONTNEED);
    }
  }
  if (overlapped) {
    overlapped->Internal = 0;
    overlapped->InternalHigh = total;
    // A positioned read at the end fails with ERROR_HANDLE_EOF, while a plain one succeeds with 0
    // bytes. A request for 0 bytes is no sign of the end.
    if (total == 0 && bytesToRead > 0) {
      SetLastError(ERROR_HANDLE_EOF);
      return FALSE;
    }
  }
  return TRUE;
}

// Writes everything or fails: short writes are continued. After an error bytesWritten stays 0,
// even if some bytes have reached the file.
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (platform::IsPipeHandle(handle))
    return platform::WritePipe(handle, buffer, bytesToWrite, bytesWritten, overlapped);
  std::shared_ptr<FileObject> file;
  if (bytesWritten) *bytesWritten = 0;
  if (!platform::LookupFile(handle, file)) return FALSE;
  if (!file->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Asked once per call and before any byte is written, so one WriteFile is one step however many
  // writes it takes.
  if (DWORD injected = platform::InjectedFault("WriteFile", file->posix)) {
    SetLastError(injected);
    return FALSE;
  }
  const char* in = static_cast<const char*>(buffer);
  size_t total = 0;
  bool positioned = false;
  off_t offset = 0;
  if (overlapped) {
    uint64_t at = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
    // Offset and OffsetHigh both all ones ask for the end of the file. The position is moved there
    // and the plain write is used.
    if (at == 0xFFFFFFFFFFFFFFFFULL) {
      lseek(file->fd, 0, SEEK_END);  // "write at the end"
    } else {
      positioned = true;
      offset = static_cast<off_t>(at);
    }
  }
  while (total < bytesToWrite) {
    // On an append-only handle Linux appends even with pwrite, so the offset then has no effect.
    ssize_t n = positioned ? pwrite(file->fd, in + total, bytesToWrite - total, offset + static_cast<off_t>(total))
                           : write(file->fd, in + total, bytesToWrite - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::SetLastErrorFromErrno(errno);
      return FALSE;
    }
    total += static_cast<size_t>(n);
  }
  if (bytesWritten) *bytesWritten = static_cast<DWORD>(total);
  if (overlapped) {
    overlapped->Internal = 0;
    overlapped->InternalHigh = total;
  }
  return TRUE;
}

// The target is computed first and then set from the start of the file, so that a negative one can
// be told from other errors. Going past the end is allowed.
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD method) {
  std::shared_ptr<FileObject> file;
  if (!platform::LookupFile(handle, file)) return FALSE;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off_t base = whence == SEEK_SET ? 0 : lseek(file->fd, 0, whence);
  // From position 10, FILE_CURRENT with -20 gives -10 and so ERROR_NEGATIVE_SEEK. A negative base
  // means that lseek itself failed, as on something that cannot seek.
  if (base < 0 || base + distance.QuadPart < 0) {
    SetLastError(base < 0 ? platform::ErrorFromErrno(errno) : ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  off_t at = lseek(file->fd, base + distance.QuadPart, SEEK_SET);
  if (at < 0) {
    platform::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (newPointer) newPointer->QuadPart = at;
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
  LARGE_INTEGER move;
  // With a high half the two make one 64-bit number, so the low half must not be sign-extended:
  // high -1 and low -10 give -10. Without it the distance is an ordinary signed 32-bit value.
  move.QuadPart = distanceHigh ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                       static_cast<uint32_t>(distance))
                               : static_cast<LONGLONG>(distance);
  LARGE_INTEGER result;
  if (!SetFilePointerEx(handle, move, &result, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = static_cast<LONG>(result.QuadPart >> 32);
  DWORD low = static_cast<DWORD>(result.QuadPart);
  // A position such as 0x1FFFFFFFF has the same low half as the failure value. Clearing the last
  // error lets the caller tell them apart.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
  return low;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  std::shared_ptr<FileObject> file;
  if (!platform::LookupFile(handle, file)) return FALSE;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    platform::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (size) size->QuadPart = file->isDirectory ? 0 : st.st_size;
  return TRUE;
}

// Returns the length without the final zero on success, and the size needed with it when the
// buffer is too small or null. 0 means failure.
DWORD GetFinalPathNameByHandleW(HANDLE handle, LPWSTR filePath, DWORD filePathLength, DWORD flags) {
  if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::shared_ptr<FileObject> file;
  if (!platform::LookupFile(handle, file)) return 0;
  // The kernel's name of the open descriptor: every link on the way resolved.
  char target[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(file->fd);
  const ssize_t length = readlink(self.c_str(), target, sizeof(target) - 1);
  // The link text has no final zero, so only length bytes of target are used below.
  if (length <= 0) {
    platform::SetLastErrorFromErrno(errno);
    return 0;
  }
  const std::wstring windows = platform::ToWindowsPath(std::string(target, static_cast<size_t>(length)));
  if (windows.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const std::wstring text = L"\\\\?\\" + windows;
  // For "C:\a.txt" the text has 12 characters: a buffer of 12 gets 13 as the answer and stays
  // unwritten, one of 13 is filled and gives 12.
  if (!filePath || filePathLength < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), filePath);
  filePath[text.size()] = L'\0';
  return static_cast<DWORD>(text.size());
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
  DWORD low = static_cast<DWORD>(size.QuadPart);
  // A file of 0xFFFFFFFF bytes looks like a failure by its low half, so the cleared last error
  // marks it as a valid size.
  if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
  return low;
}

// Cuts the file at the current position, or extends it with zeros when the position lies past the
// end.
BOOL SetEndOfFile(HANDLE handle) {
  std::shared_ptr<FileObject> file;
  if (!platform::LookupFile(handle, file)) return FALSE;
  if (!file->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t at = lseek(file->fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(file->fd, at) != 0) {
    platform::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  if (platform::IsPipeHandle(handle)) return platform::FlushPipe(handle);
  std::shared_ptr<FileObject> file;
  if (!platform::LookupFile(handle, file)) return FALSE;
  // A folder opened for writing (FILE_FLAG_BACKUP_SEMANTICS) flushes its entries, as on Windows: this is
  // how a new or renamed name in it becomes durable.
  const bool writableFolder = file->isDirectory && platform::WantsWrite(file->access);
  if (!file->canWrite && !writableFolder) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Asked after the access check, so a flush that is refused anyway is not counted as a step.
  if (DWORD injected = platform::InjectedFault("FlushFileBuffers", file->posix)) {
    SetLastError(injected);
    return FALSE;
  }
  if (fsync(file->fd) != 0) {
    platform::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
  std::shared_ptr<FileObject> file;
  if (!platform::LookupFile(handle, file)) return FALSE;
  platform::FileTimes times = platform::TimesOf(file->fd, file->posix);
  // TimesOf reports failure as zero times. Each of the three results is optional.
  if (times.write == 0) {
    platform::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (creation) *creation = platform::FileTimeFromUnits(times.creation);
  if (lastAccess) *lastAccess = platform::FileTimeFromUnits(times.access);
  if (lastWrite) *lastWrite = platform::FileTimeFromUnits(times.write);
  return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  std::shared_ptr<FileObject> file;
  if (!platform::LookupFile(handle, file)) return FALSE;
  // FILE_WRITE_ATTRIBUTES is enough, so a handle that cannot write data can still set times.
  if (!(file->access & (FILE_WRITE_ATTRIBUTES | GENERIC_WRITE | GENERIC_ALL))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A null pointer, a zero time or all ones keeps the time.
  auto given = [](const FILETIME* t) {
    if (!t) return false;
    uint64_t v = platform::UnitsFromFileTime(*t);
    return v != 0 && v != 0xFFFFFFFFFFFFFFFFULL;
  };
  struct timespec times[2];
  // UTIME_OMIT keeps a time as it is, so each can be set without reading the other first. Both
  // entries start that way.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (given(lastAccess)) times[0] = platform::TimespecFromUnits(platform::UnitsFromFileTime(*lastAccess));
  if (given(lastWrite)) times[1] = platform::TimespecFromUnits(platform::UnitsFromFileTime(*lastWrite));
  if ((given(lastAccess) || given(lastWrite)) && futimens(file->fd, times) != 0) {
    platform::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // The creation time goes to an extended attribute in a second call. If that fails, the other two
  // times are already set.
  if (given(creation) && !platform::StoreCreationTime(file->fd, file->posix, platform::UnitsFromFileTime(*creation))) {
    platform::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

// The open file of the handle and its status, for a request that is valid (else 87); false with the
// last error set.
static bool StatOpenFile(HANDLE handle, bool valid, std::shared_ptr<FileObject>& file, struct stat& st) {
  // The handle is checked before the request, so a bad handle decides the error when both are
  // wrong.
  if (!platform::LookupFile(handle, file)) return false;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (fstat(file->fd, &st) != 0) {
    platform::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

BOOL GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info) {
  std::shared_ptr<FileObject> file;
  struct stat st;
  if (!StatOpenFile(handle, info != nullptr, file, st)) return FALSE;
  platform::FileTimes times = platform::TimesOf(file->fd, file->posix);
  info->dwFileAttributes = platform::AttributesOfDescriptor(file->fd, file->posix, file->name);
  info->ftCreationTime = platform::FileTimeFromUnits(times.creation);
  info->ftLastAccessTime = platform::FileTimeFromUnits(times.access);
  info->ftLastWriteTime = platform::FileTimeFromUnits(times.write);
  // Serial number and file index come from device and inode, so two handles of one file give equal
  // values. Only the low 32 bits of the device fit.
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
  info->nFileIndexLow = static_cast<DWORD>(st.st_ino);
  return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD bufferSize) {
  std::shared_ptr<FileObject> file;
  struct stat st;
  // Only FileBasicInfo is supported. The buffer size is checked here, before anything is written
  // through info.
  if (!StatOpenFile(handle, infoClass == FileBasicInfo && info && bufferSize >= sizeof(FILE_BASIC_INFO), file, st))
    return FALSE;
  const platform::FileTimes times = platform::TimesOf(file->fd, file->posix);
  auto* basic = static_cast<FILE_BASIC_INFO*>(info);
  basic->CreationTime.QuadPart = static_cast<LONGLONG>(times.creation);
  basic->LastAccessTime.QuadPart = static_cast<LONGLONG>(times.access);
  basic->LastWriteTime.QuadPart = static_cast<LONGLONG>(times.write);
  // The inode's change time, which SetFileTime cannot set, since the kernel keeps it itself.
  basic->ChangeTime.QuadPart =
      static_cast<LONGLONG>(platform::FileUnitsFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
  basic->FileAttributes = platform::AttributesOfDescriptor(file->fd, file->posix, file->name);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  platform::ResolvedPath resolved;
  struct stat st;
  bool known = false;
  // The resolution may already have looked at the file; known says whether st is filled, and
  // LstatResolved completes it if needed.
  if (!platform::ResolveWindowsPathStat(fileName, platform::PathIntent::Open, resolved, &st, &known))
    return INVALID_FILE_ATTRIBUTES;
  if (!platform::LstatResolved(resolved, known, st)) return INVALID_FILE_ATTRIBUTES;
  // A volume root has no name of its own to a Windows caller, so an empty one is passed and a dot
  // in its POSIX folder name does not make it HIDDEN.
  return platform::AttributesOf(resolved.posix, st,
                                resolved.isVolumeRoot ? std::wstring() : platform::LastComponent(resolved.posix));
}

// Takes the same way as GetFileAttributesW and adds times and size. Links are described
// themselves, so the size of one is 0.
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
  if (!fileName || level != GetFileExInfoStandard || !information) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::ResolvedPath resolved;
  struct stat st;
  bool known = false;
  if (!platform::ResolveWindowsPathStat(fileName, platform::PathIntent::Open, resolved, &st, &known)) return FALSE;
  if (!platform::LstatResolved(resolved, known, st)) return FALSE;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
  data->dwFileAttributes = platform::AttributesOf(
      resolved.posix, st, resolved.isVolumeRoot ? std::wstring() : platform::LastComponent(resolved.posix));
  platform::FileTimes times = platform::TimesOf(-1, resolved.posix);
  data->ftCreationTime = platform::FileTimeFromUnits(times.creation);
  data->ftLastAccessTime = platform::FileTimeFromUnits(times.access);
  data->ftLastWriteTime = platform::FileTimeFromUnits(times.write);
  uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

namespace platform {
namespace {

// SetFileAttributesW on the file open as the name-only descriptor fd (O_PATH | O_NOFOLLOW), known by the
// path posix: everything is set on the open file itself, so a name swapped meanwhile changes nothing.
BOOL SetAttributesOf(int fd, const std::string& posix, DWORD attributes) {
  // The type and mode of the open file decide what follows: a link leaves early, and for the rest
  // the stored word is written before the mode.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno(errno, &posix);
    return FALSE;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link's attributes are its own, as a reparse point's: its target is not touched. A link holds
    // no mode and (here) no stored word, so only what it reads as already can be set.
    DWORD word = attributes == FILE_ATTRIBUTE_NORMAL ? 0 : (attributes & kStoredAttributes);
    if ((word & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) == 0) return TRUE;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // NORMAL alone clears everything; otherwise READONLY is the owner's write bit and the rest is stored.
  bool normal = attributes == FILE_ATTRIBUTE_NORMAL;
  bool readOnly = !normal && (attributes & FILE_ATTRIBUTE_READONLY);
  mode_t mode = st.st_mode & 07777;
  // READONLY takes the write bit from everyone, while clearing it gives it back to the owner
  // alone: 0666 becomes 0444 and then 0644.
  mode_t wanted = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (!readOnly && (mode & S_IWUSR)) wanted = mode;
  DWORD word = normal ? 0 : (attributes & kStoredAttributes);
  DWORD oldWord = 0;
  bool hadWord = ReadAttributeWord(fd, posix, oldWord);
  // The write is skipped when the word is already right. A file without a word gets one even for
  // 0, since without it the file would go on showing ARCHIVE.
  if (!(hadWord && oldWord == word) && !WriteAttributeWord(fd, posix, word)) {
    // A file system without user xattrs can still take a change of READONLY alone.
    if (!((errno == ENOTSUP || errno == EPERM) && word == 0)) {
      SetLastError(errno == ENOTSUP ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno));
      return FALSE;
    }
  }
  // fchmod refuses an O_PATH descriptor, so the mode is set through its path in /proc, which leads
  // to the same open file.
  if (wanted != mode && chmod(DescriptorPath(fd).c_str(), wanted) != 0) {
    SetLastErrorFromErrno(errno, &posix);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// The confined form of SetFileAttributesW: only the way to the file differs, the change itself is
// the same.
BOOL SetFileAttributesBelowW(LPCWSTR folder, LPCWSTR fileName, DWORD attributes) {
  BelowFolder base;
  ResolvedPath resolved;
  if (!ResolveBelow(folder, fileName, base, resolved)) return FALSE;
  const int fd = OpenBelow(base, resolved.posix, O_PATH);
  if (fd < 0) {
    SetLastError(BelowError(errno, resolved.posix));
    return FALSE;
  }
  const BOOL done = SetAttributesOf(fd, resolved.posix, attributes);
  close(fd);
  return done;
}

}  // namespace platform

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string posix;
  if (!platform::ToPosixPath(fileName, posix)) return FALSE;
  // O_PATH needs no permission to read the file, and O_NOFOLLOW opens a link at the name itself,
  // which SetAttributesOf then treats as one.
  const int fd = open(posix.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    platform::SetLastErrorFromErrno(errno, &posix);
    return FALSE;
  }
  const BOOL done = platform::SetAttributesOf(fd, posix, attributes);
  close(fd);
  return done;
}

// Gives a name of the form folder, up to three prefix characters, four hex digits and ".TMP". With
// unique 0 it searches for a free number and leaves an empty file there to hold the name.
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  if (!pathName || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring folder = pathName;
  if (folder.empty() || (folder.back() != L'\\' && folder.back() != L'/')) folder += L'\\';
  std::wstring pre = prefix ? std::wstring(prefix).substr(0, 3) : std::wstring();
  auto nameFor = [&](UINT number) {
    wchar_t hex[8];
    // Only the low 16 bits count: prefix "abcd" and number 0x1A2B3 give "abcA2B3.TMP".
    swprintf(hex, 8, L"%04X", number & 0xFFFF);
    return folder + pre + hex + L".TMP";
  };
  auto store = [&](const std::wstring& name) {
    // The final zero must fit too. The caller's buffer has to hold MAX_PATH characters, since its
    // size is not passed.
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    std::copy(name.begin(), name.end(), tempFileName);
    tempFileName[name.size()] = L'\0';
    return true;
  };
  // With a number given, the name is only composed: no file is made and none is looked for.
  if (unique != 0) return store(nameFor(unique)) ? (unique & 0xFFFF) : 0;
  std::string posixFolder;
  if (!platform::ToPosixPath(folder, posixFolder)) return 0;
  struct stat st;
  if (stat(posixFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Clock and process id spread the starting points, so that processes working in one folder
  // seldom try the same numbers.
  UINT start = static_cast<UINT>((now.tv_nsec / 1000) ^ getpid()) & 0xFFFF;
  for (UINT i = 0; i < 0x10000; ++i) {
    UINT number = (start + i) & 0xFFFF;
    // 0 is the result for a failure, so it cannot be a number.
    if (number == 0) continue;
    std::wstring name = nameFor(number);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    // CREATE_NEW tests and takes the name in one step, so two callers cannot get the same one.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      store(name);
      return number;
    }
    // These two codes lead on to the next number; any other ends the search with the last error as
    // CreateFileW left it.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ACCESS_DENIED) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}
