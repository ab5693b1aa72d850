/*
 * Decides whether a path is synchronised by testing it against a root and a list of excluded
 * folders.
 */
#include "SyncConfig.h"

#include <utility>

namespace tarvo::sync {

bool CFolderConfiguration::IsNotExcluded(const CPathParts& parts) const {
  if (!parts.IsSameOrUnder(root)) return true;
  for (const std::string& folder : excludedFolders) {
    // One match decides, so neither order nor duplicates in the list matter.
    if (parts.IsSameOrUnder(folder)) return false;
  }
  return true;
}

void CFolderConfiguration::SetRoot(std::string text) { root = std::move(text); }

void CFolderConfiguration::AddExcludedFolder(const std::string& text) { excludedFolders.push_back(text); }

}  // namespace tarvo::sync
