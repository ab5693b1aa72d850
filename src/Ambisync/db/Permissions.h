// The engine's permission violations: items whose local change the user's permissions on the server
// do not allow. The engine collects them into a list on request; the interface object keeps the latest
// list and hands it to the host, and item-status changes may shorten it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/ReferenceCounted.h"

namespace tarvo::sync::perms {

// What the user may choose to resolve a violation.
enum EActionType : int32_t {
  ACTION_NONE = 0,
  ACTION_DELETE = 1,
  ACTION_RENAME = 2,
  ACTION_MOVE = 3,
  ACTION_CREATE = 4,
  ACTION_DELETE_DOWNLOAD = 5,
  ACTION_MOVE_DOWNLOAD = 6,
};

// The answer of a violation list to an item status change.
enum EViolationUpdate : int32_t {
  NO_UPDATE = 0,       // the list holds no violation for the item
  UPDATE_DISPLAY = 1,  // the violation was removed
  REFETCH_LIST = 2,    // the violation was kept
};

// "ACTION_NONE" ... "ACTION_MOVE_DOWNLOAD"; "<UNKNOWN>" for any other value.
const char* ActionTypeText(int32_t action);
// "NO_UPDATE", "UPDATE_DISPLAY", "REFETCH_LIST"; "<UNKNOWN>" for any other value.
const char* ViolationUpdateText(int32_t update);

class CViolation : public CReferenceCounted {
 public:
  // Takes the newer violation's texts, level and kind; its actions, parameter and selection only when
  // its action list differs (a choice already made stays). The sync item id stays. True when anything
  // changed.
  bool Update(const CViolation& newer);

  int64_t syncItemId = 0;
  std::string path;
  std::string serverFileId;
  int32_t permissions = 0;       // 5, 10, 20, 30, 40, 50, 60, 70, 100, or 0
  int32_t permissionDenied = 0;  // 0 none, 1 to 5 the denied operation
  std::vector<int32_t> actions;  // codes 1 to 6
  std::string parameter;
  int32_t selection = 0;  // 1 to 6
};

// An ordered list of shared violations. Not guarded: its owner keeps it to one thread at a time.
class CViolationList : public CReferenceCounted {
 public:
  size_t Count() const { return m_Violations.size(); }
  // The violation at a position below Count().
  const CSmartPtr<CViolation>& At(size_t index) const { return m_Violations[index]; }
  void Append(const CSmartPtr<CViolation>& violation) { m_Violations.push_back(violation); }
  // Removes the violation at a position below Count(); the later ones move up.
  void Remove(size_t index) { m_Violations.erase(m_Violations.begin() + static_cast<std::ptrdiff_t>(index)); }
  void Clear() { m_Violations.clear(); }

  // Writes the list in the length-prefixed text form (TextCodec.h): the count, then per violation its
  // id, path, server file id, level, kind, actions, parameter and selection. The stream's state tells
  // of write errors.
  void Encode(std::ostream& out) const;
  // Replaces the violations by those read, each a new object. Throws CTextDecodingException on bad
  // input; the list then holds what was read so far at the first positions.
  void Decode(std::istream& in);
  // Takes the newer list's violations in its order, keeping the object of each violation (by sync item
  // id, paired in order of appearance) that was here already, updated from the newer one. True when
  // anything changed.
  bool Merge(const CViolationList& newer);

 private:
  std::vector<CSmartPtr<CViolation>> m_Violations;
};

}  // namespace tarvo::sync::perms
