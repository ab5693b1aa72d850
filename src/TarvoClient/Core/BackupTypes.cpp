#include "Core/BackupTypes.h"

#include "Core/Check.h"

namespace {

// The length of the path's root: "\\server\share" for a network path, "X:\" (or "X:") for a drive path,
// "\" for a path from the current drive's root, nothing for a relative path.
size_t RootLength(const std::wstring& path) {
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    size_t server = path.find(L'\\', 2);
    if (server == std::wstring::npos) return path.size();
    size_t share = path.find(L'\\', server + 1);
    return share == std::wstring::npos ? path.size() : share;
  }
  if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && path[2] == L'\\' ? 3 : 2;
  if (!path.empty() && path[0] == L'\\') return 1;
  return 0;
}

}  // namespace

bool SplitPathParts(const std::wstring& path, PathParts& parts) {
  // The whole path is taken, however long: a long path is never cut short to a different folder.
  const std::wstring& copy = path;
  size_t root = RootLength(copy);
  parts.drive = copy.substr(0, root);
  parts.parts.clear();
  Check(parts.drive.length() > 0, "parts.drive.length() > 0", 17, "BackupTypes");
  size_t at = root;
  while (at < copy.size()) {
    size_t end = copy.find(L'\\', at);
    if (end == std::wstring::npos) end = copy.size();
    if (end > at) parts.parts.push_back(copy.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

std::wstring JoinPathParts(const PathParts& parts, size_t end) {
  std::wstring path = parts.drive;
  // A network root is followed by its "\" unless it ends in one (a root without its share).
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\' && path.back() != L'\\') path += L'\\';
  for (size_t i = 0; i < end && i < parts.parts.size(); ++i) path += parts.parts[i] + L"\\";
  return path;
}
