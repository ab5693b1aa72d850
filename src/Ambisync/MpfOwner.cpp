#include "MpfOwner.h"

#include <algorithm>
#include <list>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "windows/FileEntry.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {

const char kMarkPrefix[] = "project_list_";
constexpr size_t kMarkPrefixLength = sizeof(kMarkPrefix) - 1;

// Looks for a mark in the cache folder of the folder, then of each folder above it, until a cache
// folder can be listed. True with owner set when a mark was found.
bool FindMark(const std::string& clientId, const std::string& projectFolder, const std::string& cacheFolderName,
              std::string& owner) {
  for (std::string folder = projectFolder; !folder.empty(); folder = GetParentPath(folder)) {
    const std::string cacheFolder = MakeAbsolutePath(folder, cacheFolderName);
    std::list<std::string> marks;
    // The cache folder lies in a folder other users may change: it is listed, and marks deleted, as
    // reached below that folder without following a link.
    if (ListFolderMatchingBelow(folder, cacheFolder, "^project_list_.*", marks) != os::SUCCESS) continue;
    // A list's write left cut short leaves its temporary file ("project_list_<id>.new"): no mark.
    marks.remove_if([](const std::string& mark) { return mark.ends_with(".new"); });
    if (marks.empty()) return false;
    // The listing's own order is the file system's; the first mark is the first by its bytes.
    marks.sort();
    const std::string own = kMarkPrefix + clientId;
    if (std::find(marks.begin(), marks.end(), own) == marks.end()) {
      owner = marks.front().substr(kMarkPrefixLength);
      return true;
    }
    if (marks.size() > 1) {
      LogCritical("Detected more project_list files, deleting rest of them...");
      for (const std::string& mark : marks) {
        if (mark != own) os::DeleteFileBelow(folder, MakeAbsolutePath(cacheFolder, mark));
      }
    }
    owner = clientId;
    return true;
  }
  return false;
}

bool DetectWithoutLog(const std::string& clientId, const std::string& projectFolder,
                      const std::string& cacheFolderName, std::string& owner) {
  owner.clear();
  if (FindMark(clientId, projectFolder, cacheFolderName, owner)) return true;
  // Without a folder there is nothing to test; a relative cache path would name the current folder's.
  if (projectFolder.empty()) return false;
  SFileEntry cache;
  if (cache.Load(MakeAbsolutePath(projectFolder, cacheFolderName)) == os::SUCCESS) {
    owner = "<no-ID>";
    return true;
  }
  std::list<std::string> entries;
  if (ListFolderMatching(projectFolder, "^[^.].*", entries) == os::SUCCESS && !entries.empty()) {
    owner = "<not-empty>";
    return true;
  }
  return false;
}

}  // namespace

bool DetectMpfOwner(const std::string& clientId, const std::string& projectFolder,
                    const std::string& cacheFolderName, std::string& owner) {
  const bool found = DetectWithoutLog(clientId, projectFolder, cacheFolderName, owner);
  LogInfo("Sync detected master project folder owner: " + owner);
  return found;
}

}  // namespace tarvo::sync
