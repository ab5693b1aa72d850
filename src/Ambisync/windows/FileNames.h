// Small helpers on file names that the commands, the store and the update engine share: a name's
// letter case as the disk keeps it, where a name's extension starts, and the numbered variants of a
// name that make it free in its folder.
#pragma once

#include <cstddef>
#include <string>

namespace tarvo {

// The last component of a UTF-8 path, in the letter case the disk holds it: the first entry of the
// folder that holds it (in listing order, hidden and system entries left out) that equals it under
// CompareUtf8NoCase. The component unchanged when that folder cannot be listed or holds no such entry.
std::string GetOnDiskName(const std::string& path);

// The index of the dot that starts the name's extension, or 0 when it has none: names shorter than 3
// and names ending in a dot have none; the last dot counts unless white space follows it; a dot at
// index 0 (".profile") never starts an extension.
size_t FindExtensionDot(const char* name, size_t length);

// The name, then " " and the number when the number is above 0, then " (", the suffix and ")" when the
// number is not negative and the suffix is not empty: ("Plans", 1, "") gives "Plans 1".
std::string MakeFolderName(const std::string& name, int number, const std::string& suffix);
// The same with number and suffix before the extension (FindExtensionDot): ("report.doc", 1, "") gives
// "report 1.doc"; a name without extension is numbered at its end.
std::string MakeFileName(const std::string& name, int number, const std::string& suffix);

}  // namespace tarvo
