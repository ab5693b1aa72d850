// Whose master project folder is this? The engine asks before it opens its sync database for the
// folder. The mark of ownership is a file "project_list_<client identity>" in the engine's cache
// folder inside the master project folder, or inside the cache folder of any folder above it.
#pragma once

#include <string>

namespace tarvo::sync {

// Answers, with owner:
//   true,  clientId        the folder carries this client's mark (surplus marks of others beside it
//                          are deleted, logged on the critical route);
//   true,  another id      the folder, or a folder above it, carries another client's mark (the first
//                          by byte order of the file names when there are several);
//   true,  "<no-ID>"       the folder has a cache folder without a mark;
//   true,  "<not-empty>"   no cache folder, but a visible entry whose name does not begin with a dot;
//   false, empty           the folder is missing, or empty apart from dot entries (also for an empty
//                          projectFolder).
// cacheFolderName is the cache folder's bare name (".cache"). The answer is logged on the info route
// as "Sync detected master project folder owner: <owner>".
bool DetectMpfOwner(const std::string& clientId, const std::string& projectFolder,
                    const std::string& cacheFolderName, std::string& owner);

}  // namespace tarvo::sync
