/*
 * Tests backslash paths for containment and takes them apart. The CPathParts constructor records
 * where each component starts; IsDirectChildOf reads the last start from that table, while
 * IsSameOrUnder compares the text alone. The free functions in the outer namespace search the text
 * afresh and need no such table.
 */
#include "base/PathParts.h"

#include <utility>

namespace tarvo::sync {

CPathParts::CPathParts(const std::string& path) : m_path(path) {
  const size_t length = path.size();
  size_t start = 1;
  m_offsets.push_back(1);
  while (start < length) {
    size_t at = path.find('\\', start + 1);
    if (at == std::string::npos) {
      // The end counts as if a backslash followed, so the next-to-last offset is the last
      // component's start either way: "\A\b" and "\A\b\" both give 1, 3, 5.
      m_offsets.push_back(static_cast<uint32_t>(length + 1));
      break;
    }
    start = at + 1;
    m_offsets.push_back(static_cast<uint32_t>(start));
  }
}

bool CPathParts::IsSameOrUnder(const std::string& folder) const {
  const size_t pathLength = m_path.size();
  const size_t folderLength = folder.size();
  if (pathLength == folderLength) return m_path == folder;
  if (pathLength > folderLength && m_path[folderLength] == '\\') return m_path.compare(0, folderLength, folder) == 0;
  // The root needs its own case, because the byte after its single backslash belongs to a name.
  return folder == "\\" && !m_path.empty() && m_path[0] == '\\';
}

bool CPathParts::IsDirectChildOf(const std::string& folder) const {
  const size_t length = folder.size();
  if (m_path.size() < length + 2) return false;
  if (m_path[length] != '\\') return false;
  // The last component must start right after the folder's backslash: "\A\b\c" gives 1, 3, 5, 7,
  // and 5 is not the 3 that folder "\A" asks for.
  if (m_offsets.size() < 2 || m_offsets[m_offsets.size() - 2] != length + 1) return false;
  return m_path.compare(0, length, folder) == 0;
}

}  // namespace tarvo::sync

namespace tarvo {

bool IsDirectlyInFolder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.find('\\', folder.size()) == std::string::npos &&
         path.compare(0, folder.size(), folder) == 0;
}

std::list<std::string> SplitPathComponents(const std::string& path) {
  std::list<std::string> pieces;
  size_t start = 0;
  for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', start)) {
    pieces.push_back(path.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(path.substr(start));
  return pieces;
}

bool SplitPath(const std::string& path, std::string& folder, std::string& name) {
  if (path.empty()) return false;
  if (path == "\\") {
    folder.clear();
    name.clear();
    return true;
  }
  if (path.back() == '\\') return false;
  // Built apart first: the caller may pass the path itself as one of the outputs.
  size_t at = path.rfind('\\');
  std::string newFolder = at == std::string::npos ? std::string() : path.substr(0, at);
  std::string newName = at == std::string::npos ? path : path.substr(at + 1);
  folder = std::move(newFolder);
  name = std::move(newName);
  return true;
}

}  // namespace tarvo
