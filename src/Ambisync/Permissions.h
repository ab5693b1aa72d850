// The engine's permission violations: items whose local change the user's permissions on the server
// do not allow. The engine collects them into a list on request; the interface object keeps the latest
// list and hands it to the host, and item-status changes may shorten it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReferenceCounted.h"

namespace tarvo::sync::perms {

class CViolation : public CReferenceCounted {
 public:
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

 private:
  std::vector<CSmartPtr<CViolation>> m_Violations;
};

}  // namespace tarvo::sync::perms
