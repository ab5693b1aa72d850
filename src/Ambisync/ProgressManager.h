// The engine's count of the changes that can alter what waits to be sent. The store counts one change
// for each local entry it applies and each server delete it records; this is as far as the progress
// manager goes yet: the recount of the pending uploads, the report to the host at the 101st change or
// on the status timer, and the receive figures are not here.
//
// Engine thread only; no lock.
#pragma once

#include <cstdint>

namespace tarvo::sync {

class CProgressManager {
 public:
  // One more change since the last recount.
  void OnUpdateReceived() { ++m_UpdateCount; }
  // The changes counted since creation, which counts as one.
  uint32_t UpdateCount() const { return m_UpdateCount; }

 private:
  uint32_t m_UpdateCount = 1;
};

}  // namespace tarvo::sync
