// PathParts is a path taken apart into its root and its components, as the path tools walk it one level
// at a time. SplitPathParts splits, JoinPathParts puts the first components back together.
//
//   PathParts parts;  SplitPathParts(L"C:\\a\\b", parts);   // drive "C:\", parts {"a", "b"}
//   JoinPathParts(parts, 1);                                 // "C:\a\"
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct PathParts {
  std::wstring drive;               // "C:\" for a drive path, "\\server\share" for a network path
  std::vector<std::wstring> parts;  // the components after the root, none empty
};

// Splits a path of any length; an empty root is reported by Check. Returns true.
bool SplitPathParts(const std::wstring& path, PathParts& parts);
// The root, one "\" after a network root that does not end in one, then each component before the end
// position followed by "\". Splitting the result again gives the same parts.
std::wstring JoinPathParts(const PathParts& parts, size_t end);
