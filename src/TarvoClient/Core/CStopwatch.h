// Measures microseconds with the performance counter (or the tick count where there is none).
#pragma once

#include <cstdint>

class CStopwatch {
 public:
  CStopwatch();
  void Start();
  // Takes a reading; the stopwatch no longer runs.
  void Stop();
  // When running takes a reading first; the elapsed microseconds of the last reading.
  int64_t GetElapsed();

 private:
  static int64_t NowMicroseconds();
  void Read();

  bool m_running = false;
  int64_t m_start = 0;
  int64_t m_elapsed = 0;
  int64_t m_last = 0;
};
