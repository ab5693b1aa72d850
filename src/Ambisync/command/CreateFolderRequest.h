// The server created a folder: CCreateFolderRequest makes it on the disk. It exists while a folder row
// that is no project root is ServerDirty with req-update (the server's create-folder request left it so,
// engine/ServerCreateRequests.h) and settles the row InSync once the folder is there.
//
// A conflicting row waits 15 s while a sibling still holds its name. A parent not on the disk yet ends
// the command: the parent's own creation evaluates its children again. A folder already in the way is
// tried again every 2 s, and every 5th try has the parent scanned, so that the folder is found and
// merged; a link in the way ends the command instead (reported once, never followed nor replaced): its
// removal brings the folder. Other failures are retried as the common file-error rules say. Engine
// thread only.
#pragma once

#include "command/Command.h"

namespace tarvo::sync {

class CCreateFolderRequest : public CServerCommand {
 public:
  static constexpr double kSiblingDelay = 15;
  static constexpr double kExistsDelay = 2;
  static constexpr int32_t kScanEvery = 5;

  using CServerCommand::CServerCommand;
  const char* Name() const override;

 protected:
  void Execute(CCommandContext& context) override;
};

}  // namespace tarvo::sync
