// Makes long loops yield: every rate-th Tick (shared by all threads that use the throttle) sleeps,
// the first sleep coming at call rate - rate/2.
#pragma once

#include <atomic>
#include <cstdint>

#include "win_types.h"

class CSleepThrottle {
 public:
  // The rate must be at least 1.
  CSleepThrottle(uint32_t rate, DWORD sleepMs) { Reset(rate, sleepMs); }
  void Reset(uint32_t rate, DWORD sleepMs);
  void Tick();
  // Counts a tick as Tick does and, instead of sleeping, tells whether this tick owes the pause (then
  // set): a caller with two throttles sleeps what both owe in one wake.
  bool Due(DWORD& pause);

 private:
  std::atomic<uint32_t> m_counter{0};
  uint32_t m_rate = 1;
  DWORD m_sleep = 0;
  uint32_t m_offset = 0;
};

// The shared throttle of the share-storage tree walks (1500 calls, 10 ms until reset from settings).
CSleepThrottle& g_NodeWalkThrottle();
