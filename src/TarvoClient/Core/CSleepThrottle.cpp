/*
 * Counts calls in one atomic counter, so threads that share a throttle also share its pauses.
 */
#include "CSleepThrottle.h"

#include "windows.h"

void CSleepThrottle::Reset(uint32_t rate, DWORD sleepMs) {
  m_counter = 0;
  m_rate = rate == 0 ? 1 : rate;
  m_sleep = sleepMs;
  m_offset = m_rate / 2;
}

void CSleepThrottle::Tick() {
  DWORD pause = 0;
  if (Due(pause)) Sleep(pause);
}

bool CSleepThrottle::Due(DWORD& pause) {
  uint32_t count = m_counter.fetch_add(1) + 1;
  // Rate 1500 gives offset 750, so counts 750 and 2250 owe a pause.
  if ((count + m_offset) % m_rate != 0) return false;
  pause = m_sleep;
  return true;
}

CSleepThrottle& g_NodeWalkThrottle() {
  static CSleepThrottle throttle(1500, 10);
  return throttle;
}
