// Enters a sync project the server already holds into the sync library's store, before the library
// starts on it: the project's root folder item (in sync, under the project's server id) and its project
// row, both made by the store itself, and the project list file that marks the master folder as the
// client's. The root's folder must exist in the master folder.
//
//   synchost_seed_project DATABASE CLIENT_ID MASTER_FOLDER PROJECT_ID NAME PERMISSIONS   (Windows paths)
//
// Exits 0 when everything was written; otherwise prints why and exits 1.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/SyncConfig.h"
#include "db/CoreClient.h"
#include "db/SyncDatabase.h"
#include "engine/ProjectListFile.h"
#include "store/ProgressManager.h"
#include "store/SyncStore.h"

namespace {

// Nobody listens to the item statuses of the seeding.
class SilentStatusClient : public tarvo::sync::CItemStatusClient {
 public:
  void OnItemStatusChanged(const tarvo::sync::SItemStatusRecord&) override {}
  void OnSyncStatusList(const tarvo::sync::SSyncStatusList&) override {}
  void OnItemStatus(const std::string&, const tarvo::sync::ParameterMap&, const tarvo::sync::SSyncItemInfo&) override {}
  void NotifyConflict(const std::string&, const std::string&) override {}
  void NotifyFileNotSynced(int32_t, const std::string&) override {}
  void NotifyViolationError(int32_t, int64_t, const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s DATABASE CLIENT_ID MASTER_FOLDER PROJECT_ID NAME PERMISSIONS\n", argv[0]);
    return 1;
  }
  const std::string master = argv[3];
  try {
    tarvo::sync::CSyncDatabase db;
    db.Open(argv[1], false, false);
    tarvo::CSmartPtr<tarvo::sync::CSyncConfig> config = new tarvo::sync::CSyncConfig;
    config->SetClientId(argv[2]);
    config->SetFolders(master, master + "\\.cache", master + "\\.trash");
    tarvo::sync::CProgressManager progress;
    SilentStatusClient client;
    tarvo::sync::CSyncStore store(&db, &progress, &client);
    store.SetConfiguration(config);
    store.ResetCaches();
    store.CreateProjectRoot(master, argv[5], argv[4], argv[5], std::string(), std::atoi(argv[6]));
    if (!tarvo::sync::CProjectListFile(*config).Write(db)) {
      std::fprintf(stderr, "the project list file could not be written\n");
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "seeding failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
