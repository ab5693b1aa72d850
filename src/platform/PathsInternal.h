// Inside the Windows layer only: Windows paths taken apart and mapped to POSIX through the drive table,
// and back; the simple upper-case mapping by which names compare.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "win_path.h"

namespace platform {

// What the caller is about to do with a path; it decides the length limit and which characters pass.
enum class PathIntent {
  Open,             // an existing object, or a file about to be created
  CreateDirectory,  // a folder about to be made: the limit without "\\?\" is 248 characters
  FindPattern,      // a listing pattern: "*" and "?" are allowed in the last component
};

// One drive letter's settings: TARVO_DRIVE_<L> = <folder>[;type=][;label=][;serial=<hex>][;fs=][;bus=]
// [;unc=][;free=<bytes>]. Only the folder is used by the path mapping; the rest is kept for the volume
// functions.
struct DriveInfo {
  wchar_t letter = L'C';
  std::string root;     // POSIX folder, no trailing "/" except for "/" itself
  bool listed = true;   // false for the default Z: that serves only the reverse mapping
  std::string type;     // fixed, removable, remote, cdrom or empty
  std::wstring label;
  bool hasSerial = false;
  DWORD serial = 0;
  std::string fs;
  std::string bus;      // usb, 1394, sata or empty
  std::wstring unc;     // \\srv\share
  bool hasFree = false;
  uint64_t freeBytes = 0;
};

// The POSIX path of the name in the folder ("/" + name in the root).
std::string JoinPosix(const std::string& folder, const std::string& name);

// Maps a Windows path to POSIX as ResolveWindowsPath does; false with the last error.
bool ToPosixPath(const std::wstring& win, std::string& posix, PathIntent intent = PathIntent::Open);

// The drive's settings; false when the letter is not mapped (the default Z: counts as mapped).
bool GetDriveInfo(wchar_t letter, DriveInfo& out);
// Whether two names are equal ignoring case (simple upper-case per code point, the same in every locale).
bool NamesEqualIgnoringCase(const std::wstring& a, const std::wstring& b);

// A Windows path taken apart and mapped.
struct ResolvedPath {
  std::string posix;       // the POSIX path, existing components in their on-disk case
  std::wstring windows;    // the full Windows path, normalised, existing components in their on-disk case
  std::wstring volume;     // "C:" or "\\srv\share" (upper-case letter; share as written)
  std::string posixParent; // the POSIX folder holding the last component
  std::wstring lastName;   // the last component as written (after dropping trailing dots and blanks)
  bool extended = false;   // the path began with "\\?\"
  bool isVolumeRoot = false;       // the path names the drive or share root itself
  bool parentIsVolumeRoot = false; // the last component lies directly in the root
  bool lastMissing = false;        // the last component was looked for in its folder (a folder there as
                                   // written) and is not there, by any case
};

// Maps a Windows path to POSIX. On failure returns false with the last error set: 3 for an unmapped
// drive letter or a path too long without "\\?\", 53 for UNC without TARVO_UNC_ROOT, 123 for invalid
// characters. Components that do not exist are kept as written, so the caller's system call reports
// the missing file (2) or folder (3).
bool ResolveWindowsPath(const std::wstring& win, PathIntent intent, ResolvedPath& out);

// The Windows form of a POSIX path through the longest mapped root holding it (C: first on ties; Z: = "/"
// when no drive holds it). Relative paths are taken from the process's current folder. Empty when no
// root holds the path.
std::wstring ToWindowsPath(const std::string& posix);

// Every mapped drive, in letter order; the default Z: is included with listed = false.
std::vector<DriveInfo> MappedDrives();

// Upper-cases one code point (simple mapping, the same in every locale).
wchar_t UpperChar(wchar_t ch);
// Whether the character separates path components ("\\" or "/").
bool IsSeparator(wchar_t ch);
// Whether text at pos begins with prefix, ignoring case (UpperChar).
bool StartsWithIgnoringCase(const std::wstring& text, size_t pos, const wchar_t* prefix);
// The characters a Windows name cannot hold ("<>:\"/\\|?*" and those below 32).
bool IsValidWindowsName(std::wstring_view name);

// Reads the entries of the open folder with getdents64 and calls fn(name, length) for each but "." and
// "..", in the folder's order. The records go through a buffer the thread keeps for this (on the heap:
// threads with small stacks read folders too), so a listing allocates nothing of its own; fn may read
// another folder meanwhile (that read gets a buffer of its own). False when the folder could not be read.
class FolderReader {
 public:
  template <class Fn>
  static bool ForEachName(int fd, Fn fn) {
    FolderReader reader;
    for (;;) {
      const ssize_t length = reader.Read(fd);
      if (length < 0) return false;
      if (length == 0) return true;
      for (ssize_t at = 0; at < length;) {
        const char* name = reader.NameAt(at);
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        fn(name, std::strlen(name));
      }
    }
  }

 private:
  FolderReader();
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ssize_t Read(int fd);
  // The name of the record at the offset, which moves on to the next record.
  const char* NameAt(ssize_t& at) const;

  char* m_buffer;
  bool m_own;  // a buffer of its own: the thread's was in use
};

// Opening below a folder that other users can write. OpenBeneath opens relative ("/"-separated, below
// the folder open as folderFd; empty for the folder itself) with open(2)'s flags without following a
// link at any step, the last included, and without leaving the folder: openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS, or, where the kernel lacks it, a walk of O_NOFOLLOW opens one component at a
// time. A link on the way gives ELOOP, a ".." that would leave the folder EXDEV; -1 with errno.
int OpenBeneath(int folderFd, const std::string& relative, int flags, mode_t mode = 0);
// The part of posix below folder ("/"-separated, empty for the folder itself); false when posix is not
// the folder and does not lie in it. Both are the layer's own POSIX forms (no "." or ".." step).
bool RelativeBelow(const std::string& folder, const std::string& posix, std::string& relative);
// A folder that other users can write, as the below-forms confine paths to it: its POSIX path and the
// POSIX root of the drive or share it lies on (the drive table's, reached as configured).
struct BelowFolder {
  std::string root;
  std::string folder;  // root itself, or a folder below it
};
// OpenBeneath for a POSIX path that is the folder or lies in it (EXDEV otherwise), with the walk starting
// at the volume's root: the folder itself, and every folder on the way to it, is reached without
// following a link as well (ELOOP), since the owner of the folder above it may swap it for one.
int OpenBelow(const BelowFolder& below, const std::string& posix, int flags, mode_t mode = 0);
// The POSIX folder of the drive or share root that a resolved path lies on.
bool VolumeRootPosix(const ResolvedPath& resolved, std::string& root);

namespace test {
// Makes OpenBeneath take its walk as on a kernel without openat2.
void SetBeneathWalkForced(bool forced);
}  // namespace test

}  // namespace platform
