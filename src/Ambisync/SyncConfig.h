// The engine configuration's folder part: which folders below the master project folder are not
// synchronised. Built from the host's settings before the engine starts and then only read.
#pragma once

#include <list>
#include <string>

#include "PathParts.h"

namespace tarvo::sync {

class CFolderConfiguration {
 public:
  // False only when the path lies at or under root and at or under one of the excluded folders; a path
  // outside root is not excluded by this configuration.
  bool IsNotExcluded(const CPathParts& parts) const;

  // Replaces root; the text is not checked.
  void SetRoot(std::string text);
  // Appends a folder to the excluded ones; the text is not checked.
  void AddExcludedFolder(const std::string& text);

  const std::string& Root() const { return root; }
  const std::list<std::string>& ExcludedFolders() const { return excludedFolders; }

 private:
  std::string root;
  std::list<std::string> excludedFolders;
};

}  // namespace tarvo::sync
