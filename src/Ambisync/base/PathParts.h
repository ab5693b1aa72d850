// Tests and splits on the engine's paths. Engine paths are UTF-8, relative to the projects folder and
// begin with a backslash ("\Project\folder\file"); the single backslash is the root of all projects.
// Containment is byte-wise and case-sensitive: name matching without case is CompareUtf8NoCase's job.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace tarvo::sync {

// A view of one path for containment tests, built on the stack around a test. It keeps a reference to
// the path, which must outlive it, and the start offsets of the path's components: 1 (after the
// leading backslash), then the position after each further backslash, and the path's length + 1 when
// the last component runs to the end ("\A\b" gives 1, 3, 5; "\A\" gives 1, 3; "\" gives 1).
class CPathParts {
 public:
  explicit CPathParts(const std::string& path);

  const std::string& Path() const { return m_path; }
  const std::vector<uint32_t>& Offsets() const { return m_offsets; }

  // True when the path is the folder or lies below it ("\A\b" is under "\A" but not under "\A\bc" nor
  // "\A\"); the root "\" covers every path that begins with a backslash.
  bool IsSameOrUnder(const std::string& folder) const;
  // True when the path names an entry directly inside the folder ("\A\b" and "\A\b\" in "\A", not
  // "\A\b\c"); never true for the root folder "\".
  bool IsDirectChildOf(const std::string& folder) const;

 private:
  const std::string& m_path;
  std::vector<uint32_t> m_offsets;
};

}  // namespace tarvo::sync

namespace tarvo {

// True when path begins with the folder text, is longer, and holds no backslash from the folder text's
// length on: with "C:\dir\" it tells whether the path names an item directly in that folder.
bool IsDirectlyInFolder(const std::string& path, const std::string& folder);
// The pieces between backslashes, empty ones included; the piece after the last backslash always ends
// the list ("\A\b" gives "", "A", "b"; an empty path one empty piece).
std::list<std::string> SplitPathComponents(const std::string& path);
// Splits at the last backslash into folder and name: "\A\b" gives "\A" and "b", "b" gives "" and "b",
// "\" gives two empty parts. False (outputs untouched) for an empty path and a path ending in a
// backslash other than "\".
bool SplitPath(const std::string& path, std::string& folder, std::string& name);

}  // namespace tarvo
