// Inside the Windows layer only: Windows paths taken apart and mapped to POSIX through the drive table,
// and back; the simple upper-case mapping by which names compare.
#pragma once

#include <string>
#include <vector>

#include "win_path.h"

namespace platform {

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
// The characters a Windows name cannot hold ("<>:\"/\\|?*" and those below 32).
bool IsValidWindowsName(const std::wstring& name);

}  // namespace platform
