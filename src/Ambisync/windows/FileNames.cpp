/*
 * Works out file names: the spelling stored on disk, the place of the extension, and numbered
 * variants. MakeFileName cuts a name at its extension dot and lets MakeFolderName number the front
 * part.
 */
#include "windows/FileNames.h"

#include <list>

#include "base/StringUtil.h"
#include "base/Utf8NoCase.h"
#include "windows/FileOps.h"

namespace tarvo {

std::string GetOnDiskName(const std::string& path) {
  const std::string name = GetFileName(path);
  // The folder that holds the component is listed: its entries show the case stored on disk.
  std::list<std::string> entries;
  if (ListFolderMatching(GetParentPath(path), ".*", entries) != os::SUCCESS) return name;
  for (const std::string& entry : entries) {
    if (EqualUtf8NoCase(entry, name)) return entry;
  }
  return name;
}

size_t FindExtensionDot(const char* name, size_t length) {
  if (length < 3 || name[length - 1] == '.') return 0;
  // Walks back from the end and stops before index 0: "a.b.txt" gives 3, while "Dr. Who" meets the
  // space first and gives 0.
  for (size_t i = length - 1; i >= 1; --i) {
    const char c = name[i];
    if (c == '.') return i;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return 0;
  }
  return 0;
}

std::string MakeFolderName(const std::string& name, int number, const std::string& suffix) {
  std::string result = name;
  if (number > 0) result += " " + std::to_string(number);
  // A negative number leaves the name bare, while 0 adds the suffix alone: ("Plans", 0, "old")
  // gives "Plans (old)".
  if (number >= 0 && !suffix.empty()) result += " (" + suffix + ")";
  return result;
}

std::string MakeFileName(const std::string& name, int number, const std::string& suffix) {
  const size_t dot = FindExtensionDot(name.data(), name.size());
  if (dot == 0) return MakeFolderName(name, number, suffix);
  // ("report.doc", 2, "old") is cut at 6 and gives "report 2 (old).doc".
  return MakeFolderName(name.substr(0, dot), number, suffix) + name.substr(dot);
}

}  // namespace tarvo
