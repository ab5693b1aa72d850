// The file object behind file handles and the helpers the file, listing, copy and C run-time code share:
// opening by CreateFileW's rules, the in-process share table, attributes and times from POSIX metadata.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "PathsInternal.h"
#include "win_file.h"
#include "HandlesInternal.h"
#include "win_path.h"

namespace platform {

class DirectoryWatch;

// An open file or folder. The descriptor closes, the share-table entry goes and a delete-on-close file
// is removed when the last reference goes (in its held folder, when it has one, and only while the name
// there is still this file).
class FileObject : public HandleObject {
 public:
  ~FileObject() override;
  HandleKind Kind() const override { return HandleKind::File; }

  int fd = -1;
  std::string posix;   // the path it was opened under
  std::wstring name;   // its last component, for the HIDDEN attribute
  DWORD access = 0;
  DWORD share = 0;
  DWORD flags = 0;
  bool isDirectory = false;
  bool canRead = false;
  bool canWrite = false;
  bool commitOnWrite = false;  // set by the C run time's "c" mode
  // FILE_FLAG_NO_BUFFERING: what a read took is dropped from the page cache behind it, so that the
  // file's pages do not stay cached once read (reads still take pages that are cached already).
  bool dropBehind = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool registered = false;
  // The folder it was opened in, held open, and its name there (a handle of CreateFileBelowW with DELETE
  // access): it is renamed and deleted in this folder, never along its path again. -1 for any other.
  int folderFd = -1;
  std::string folderName;
  // A folder handle tied to a completion port; ended with the handle.
  std::shared_ptr<DirectoryWatch> watch;
};

// ResolveWindowsPath, and with known set the metadata (lstat) of the file the path names when every
// component was found as written and the last is not a link: an open takes it instead of asking again.
// When the look was a statx it is in lastx too (stx_mask 0 when it was not, or not asked for).
bool ResolveWindowsPathStat(const std::wstring& win, PathIntent intent, ResolvedPath& out, struct stat* last,
                            bool* known, struct statx* lastx = nullptr);
// The lstat of what the resolution names: its own look when it had one (known: st holds it already),
// else a new one. False with the last error set, ERROR_FILE_NOT_FOUND at once for a name the
// resolution found missing from its folder.
bool LstatResolved(const ResolvedPath& resolved, bool known, struct stat& st);

// Opens as CreateFileW does (dispositions, read-only check, share modes, folders with
// FILE_FLAG_BACKUP_SEMANTICS); null with the last error. A file it creates with ownerOnly is readable
// by its owner only (0600), from the first moment it exists.
std::shared_ptr<FileObject> OpenFileObject(const std::wstring& path, DWORD access, DWORD share,
                                           DWORD disposition, DWORD flagsAndAttributes, bool ownerOnly = false);
// Whether a file or folder made with the descriptor is to be its owner's alone: one that grants no one
// but the owner and root makes a new file 0600 and a new folder 0700, as on Windows, where the
// descriptor applies to an object being created only. False (with the last error) when the descriptor
// cannot be read.
bool OwnerOnlyOf(LPSECURITY_ATTRIBUTES security, bool& ownerOnly);

// Whether an open of the file in this process refuses a new open with this access and share mode.
bool ShareConflict(dev_t device, ino_t inode, DWORD access, DWORD share);

bool WantsRead(DWORD access);
bool WantsWrite(DWORD access);

// 100 ns units since 1601 from a POSIX time, and back.
uint64_t FileUnitsFromUnix(int64_t seconds, long nanoseconds);
FILETIME FileTimeFromUnits(uint64_t value);
uint64_t UnitsFromFileTime(const FILETIME& time);
struct timespec TimespecFromUnits(uint64_t value);

// Creation, access and write time of a file (fd >= 0: of the descriptor, else of the path, not
// following a link).
struct FileTimes {
  uint64_t creation = 0;
  uint64_t access = 0;
  uint64_t write = 0;
};
FileTimes TimesOf(int fd, const std::string& posix);
// Stores the creation time in the xattr; false with errno.
bool StoreCreationTime(int fd, const std::string& posix, uint64_t value);

// The stored attribute word (HIDDEN, SYSTEM, ARCHIVE), when there is one (fd >= 0: of the descriptor,
// a name-only one included; else of the path, not following a link).
bool ReadAttributeWord(int fd, const std::string& posix, DWORD& word);
// Stores the word; false with errno.
bool WriteAttributeWord(int fd, const std::string& posix, DWORD word);

// The Windows attributes of a file from its lstat record. name is its last component.
DWORD AttributesOf(const std::string& posix, const struct stat& lst, const std::wstring& name);
// The attributes of an open descriptor.
DWORD AttributesOfDescriptor(int fd, const std::string& posix, const std::wstring& name);

// What a listing gives of one entry, not following a link.
struct ListedEntry {
  DWORD attributes = 0;
  FileTimes times;
  uint64_t change = 0;  // the change time of the inode, as the file times count
  uint64_t size = 0;  // of a regular file; 0 for anything else
  bool isLink = false;
  uint64_t device = 0;  // the entry's own, as st_dev and st_ino give them (a link's, not its target's)
  uint64_t index = 0;
};
// The entry name of the folder open as the descriptor (AT_FDCWD: name is a whole path), whose last
// component is wideName: one statx relative to the folder (or the statx with the same flags and mask the
// caller just made, looked, when its stx_mask is not 0), the target's type for a link, the stored
// attribute word and creation time, each read relative to the folder (or through its descriptor), never
// by walking the folder's path again, and none following a link at the entry. False when the entry cannot
// be looked at.
bool ListedEntryOf(int folder, const char* name, std::wstring_view wideName, ListedEntry& entry,
                   const struct statx* looked = nullptr);

// Opens posix as open(2) does, or, given the folder below, below it without following a link, on the
// way to the folder neither (OpenBelow); -1 with errno.
int OpenPosix(const BelowFolder* below, const std::string& posix, int flags, mode_t mode = 0);
// The folder that the below-forms confine a resolved path to: folder, or the path's drive or share root
// when folder is null or empty, with the root of the volume it lies on, from which OpenBelow reaches it;
// false with the last error.
bool BelowFolderPosix(LPCWSTR folder, const ResolvedPath& resolved, BelowFolder& base);
// The last error of a below-form whose open failed with error: a link on the way (ELOOP) or a path
// outside the folder (EXDEV) is ERROR_ACCESS_DENIED, anything else as its errno maps.
DWORD BelowError(int error, const std::string& posix);
// The POSIX folders of folder (the path's volume root when null or empty: BelowFolderPosix) and of
// path; false with the last error.
bool ResolveBelow(LPCWSTR folder, LPCWSTR path, BelowFolder& base, ResolvedPath& resolved);
// The folder that holds the resolved path's last name, opened below base without following a link, with
// its path and that name; -1 with the last error set (ERROR_ACCESS_DENIED for a link on the way, for a
// folder outside base and for a volume root or base itself, which have no name to place below base).
int OpenParentBelow(const BelowFolder& base, const ResolvedPath& resolved, std::string& parent, std::string& name);
// The folders that hold two paths' last names, each opened as OpenParentBelow opens it below its own
// folder (null or empty: that path's drive or share root), with the resolved paths and the names; false
// with the last error and nothing left open. The caller closes both folders.
struct ParentsBelow {
  ResolvedPath from, to;
  std::string fromName, toName;
  int fromDir = -1, toDir = -1;
};
bool OpenParentsBelow(LPCWSTR fromFolder, LPCWSTR fromPath, LPCWSTR toFolder, LPCWSTR toPath, ParentsBelow& ends);
// The path /proc gives an open descriptor: a call that follows a link reaches the open file itself
// through it, also from a name-only descriptor (O_PATH), which takes no chmod or attribute call.
std::string DescriptorPath(int fd);

}  // namespace platform
