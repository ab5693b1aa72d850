// Local names for items that come from the server, and a path split into folder and name.
//
// Server names may hold characters or shapes that Windows refuses for a local file or folder. Every
// place that creates or renames a local item from a server name passes the name through
// MakeValidFileName first.
#pragma once

#include <string>

namespace tarvo::sync {

// A name Windows accepts locally (UTF-8 in, UTF-8 out):
// - a reserved device name as a whole (CON, PRN, AUX, CLOCK$, NUL, COM1-COM9, LPT1-LPT9, any case)
//   gets a leading "_" and is otherwise kept ("con" gives "_con"; "con.txt" is not reserved);
// - otherwise the name is normalised to Unicode form C (a byte sequence that is not UTF-8 becomes
//   U+FFFD first); the blanks leading and trailing it, then the dots trailing and leading it, become
//   "_"; and " * / : < > ? \ | and every control character below 0x20 become "_". The length in
//   characters never changes (" a. " gives "_a._", "a:b?c" gives "a_b_c").
// A zero byte counts as a control character wherever it stands ("COM4" and a zero byte give "COM4_").
// The result is stable: applying this to it again gives it back.
std::string MakeValidFileName(const std::string& name);

// Whether every member of a project can have a file or folder of this name: false for a name holding
// one of " * / : < > ? \ | or a control character, beginning with a blank or ending with a blank or a
// dot, or whose part before its first dot (blanks after it left out) is a reserved device name ("CON",
// "nul.txt", "Com1 .log"). Dots at its start are allowed (".profile").
bool IsNameOthersCanMake(const std::string& name);

// The conflict-copy name of a file or folder (MakeFileName or MakeFolderName of the name, the number
// and the suffix), valid locally (MakeValidFileName) and at most `limit` bytes long: a longer one has
// its stem cut on a character boundary while the number, the suffix and a file's extension stay; only
// when those alone do not fit beside one character of the stem is the whole name cut at its end.
std::string MakeConflictCopyName(const std::string& name, bool folder, int number, const std::string& suffix,
                                 size_t limit);

// A path with its folder part and its name part, split at the last backslash (tarvo::SplitPath): a
// path without backslash is its own name; an empty path, one ending in a backslash and "\" leave both
// parts empty.
struct SPathSplit {
  explicit SPathSplit(const std::string& path);

  const std::string& Folder() const { return folder; }
  const std::string& Name() const { return name; }

  std::string path;
  std::string folder;
  std::string name;
};

}  // namespace tarvo::sync
