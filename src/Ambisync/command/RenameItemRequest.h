// The server renamed an item: CRenameItemRequest gives the local file or folder the server's name.
//
// It exists while the item carries req-rename. The rename never lands on another local item: it waits
// while the wanted name is held by an item that is itself being renamed, has the conflict resolver move
// the holder aside when the items exchange names, and from the fourth step takes a numbered name when
// an item in sync sits on the name. A step that renamed the file on disk waits for the watcher's report;
// the next step finds the file under its new name and completes. Engine thread only.
#pragma once

#include <string>

#include "command/Command.h"

namespace tarvo::sync {

class CRenameItemRequest : public CServerCommand {
 public:
  // Seconds an item waits for the sibling that holds its name (at most kSiblingSteps steps).
  static constexpr double kSiblingDelay = 15;
  static constexpr int32_t kSiblingSteps = 6;
  // Seconds between the steps of a rename that waits for the order or for the watcher's report.
  static constexpr double kStepDelay = 5;

  using CServerCommand::CServerCommand;
  const char* Name() const override;

 protected:
  void Execute(CCommandContext& context) override;

 private:
  void DoRename(CCommandContext& context);
  // Whether the rename may go ahead now.
  bool CheckRenameOrder(CCommandContext& context);
};

// A name the server may give an item: not empty, no folder separator, not "." or "..", and one the
// file system takes as it is.
bool IsAcceptableServerName(const std::string& name);

}  // namespace tarvo::sync
