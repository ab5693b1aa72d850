// Two small helpers on file names that the commands and the update engine share: a name's letter case
// as the disk keeps it, and where a name's extension starts.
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

}  // namespace tarvo
