// The server's deletions carried out on the disk, once their rows are PendingDelete.
//
// CDeleteFileRequest moves the file into the sync trash (ICommandEngine::MoveToTrash), with the time
// and size its row holds: a file the user changed since its last sync comes straight back. A file that
// cannot be moved is tried again (RetryAfterFileError); the watcher's delete event then removes the row.
//
// CDeleteFolderRequest removes the folder once it is empty. While it is not, the files in it that are
// PendingDelete themselves go to the trash, every other file stays (a local change, or a file the store
// does not know yet), folders below are emptied the same way and removed when empty, and links are
// removed as themselves, never entered. A folder that stays is tried again every 10 s, with a scan of it
// at every tenth try so that files that appeared in it become known; after 50 tries every 900 s. For the
// root of a project being unsubscribed the whole local project folder goes (links are not followed).
//
// Engine thread only.
#pragma once

#include <string>

#include "command/Command.h"
#include "windows/StatusCode.h"

namespace tarvo::sync {

class CDeleteFileRequest : public CServerCommand {
 public:
  using CServerCommand::CServerCommand;
  const char* Name() const override;

 protected:
  void Execute(CCommandContext& context) override;
};

class CDeleteFolderRequest : public CServerCommand {
 public:
  // Seconds a folder that is not gone yet waits, and after kPatientTries tries.
  static constexpr double kRetryDelay = 10;
  static constexpr double kLongDelay = 900;
  static constexpr int32_t kPatientTries = 50;
  // Every this many tries the folder is scanned.
  static constexpr int32_t kScanEvery = 10;

  using CServerCommand::CServerCommand;
  const char* Name() const override;

  // Removes the folder when it holds nothing: SUCCESS, FILE_NOT_FOUND, NOT_EMPTY_ERROR or the system's
  // refusal. The folder is reached below top (the master project folder) without following a link.
  static os::EStatusCode RemoveFolder(const std::string& top, const std::string& path);
  // Empties the folder of what the server's deletion covers (see above), then removes it; its status,
  // or NOT_EMPTY_ERROR while anything stays.
  static os::EStatusCode ClearFolder(CCommandContext& context, const std::string& path);

 protected:
  void Execute(CCommandContext& context) override;

 private:
  // Whether everything in the folder went; the folder lies below top (the master project folder), from
  // which each listing and each removal reaches its folder without following a link.
  static bool ClearEntries(CCommandContext& context, const std::string& top, const std::string& path);
};

}  // namespace tarvo::sync
