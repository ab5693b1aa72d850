#include "CStopwatch.h"

#include <cstdint>
#include <mutex>

#include "windows.h"

namespace {
struct CounterInfo {
  bool hasCounter = false;
  int64_t frequency = 0;
};
CounterInfo& Counter() {
  static CounterInfo info = [] {
    CounterInfo i;
    LARGE_INTEGER f;
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) {
      i.hasCounter = true;
      i.frequency = f.QuadPart;
    }
    return i;
  }();
  return info;
}
}  // namespace

CStopwatch::CStopwatch() { Counter(); }

int64_t CStopwatch::NowMicroseconds() {
  const CounterInfo& c = Counter();
  if (c.hasCounter) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Split so the multiplication cannot overflow for long uptimes.
    int64_t seconds = now.QuadPart / c.frequency;
    int64_t rest = now.QuadPart % c.frequency;
    return seconds * 1000000 + rest * 1000000 / c.frequency;
  }
  return static_cast<int64_t>(GetTickCount()) * 1000;
}

void CStopwatch::Read() {
  m_last = NowMicroseconds();
  int64_t difference = m_last - m_start;
  // A reading not later than the start (a wrapped tick count, or the same microsecond) is moved up
  // by the largest signed value, so it never looks like negative time.
  if (difference <= 0) difference = static_cast<int64_t>(static_cast<uint64_t>(difference) + INT64_MAX);
  m_elapsed = difference;
}

void CStopwatch::Start() {
  m_start = NowMicroseconds();
  m_running = true;
}

void CStopwatch::Stop() {
  Read();
  m_running = false;
}

int64_t CStopwatch::GetElapsed() {
  if (m_running) Read();
  return m_elapsed;
}
