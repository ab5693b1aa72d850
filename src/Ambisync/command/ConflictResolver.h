// Settles a name conflict between a local item and an item the server changed under the same name in
// the same folder, on the local side: the local item is renamed on disk to a conflict copy that carries
// the user's name ("report (Sample User).doc", then "report 1 (Sample User).doc" ...), the database
// follows, both items are re-evaluated and the host is told.
//
// The disk rename never replaces an existing file and is the only change made before the database
// write. The copy's name passes through MakeValidFileName, so whatever the user's name holds ("\",
// "..\", ":") the copy stays a plain name in the item's own folder. Engine thread only; a resolver lives for one step.
#pragma once

#include <string>

#include "base/ReferenceCounted.h"

namespace tarvo::sync {

class CCommandContext;
class CSyncItem;

class CConflictResolver {
 public:
  // Names tried before giving up; from the 50th on the number is pseudo-random.
  static constexpr int kAttempts = 100;
  static constexpr int kCountedAttempts = 50;

  explicit CConflictResolver(CCommandContext& context) : context(context) {}

  // True when the conflict is gone or resolved; false changes nothing (the caller retries later).
  bool Resolve();
  // Finds a free conflict-copy name and renames the item on disk to it.
  bool ComputeConflictName(const CSmartPtr<CSyncItem>& item, std::string& newName);
  // The rename of a local item in the way of a server name: the item takes the new name.
  bool ResolveLocalConflict(const CSmartPtr<CSyncItem>& item);

  // The conflict copy's name: number (above 0) and suffix (in parentheses, when not empty) before a
  // file's extension, or at the end of a folder's name.
  static std::string ConflictName(const std::string& name, bool folder, int number, const std::string& suffix);

 private:
  CCommandContext& context;
};

// The name, followed by " " and the number when the number is above 0.
std::string MakeNumberedName(const std::string& name, int number);

}  // namespace tarvo::sync
