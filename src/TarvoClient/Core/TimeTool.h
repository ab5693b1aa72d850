// Whole-second timers against a time-out: Start, then IsExpired once the time-out has passed.
// LockingTimeTool does the same under a lock, for timers shared between threads.
#pragma once

#include <cstdint>
#include <string>

#include "CSLockable.h"
#include "win_time.h"

class TimeTool {
 public:
  TimeTool() = default;
  virtual ~TimeTool() = default;

  void Start();
  void SetTimeout(int64_t seconds) { m_timeout = seconds; }
  int64_t GetTimeout() const { return m_timeout; }
  // Not started; the time-out stays.
  void Reset();
  // Seconds since Start (meaningful only when started).
  int64_t GetElapsed() const;
  // True when started, with a time-out, and at least the time-out has passed.
  bool IsExpired() const;
  bool IsStarted() const { return m_started; }

  // The seconds since 1970 that the timers read (the test clock while one is set).
  static int64_t Now();
  // For tests: every timer reads its seconds from the clock (null: the system's time again).
  static void SetClockForTests(int64_t (*clock)());

 protected:
  int64_t m_start = 0;
  int64_t m_timeout = 0;
  bool m_started = false;
};

class LockingTimeTool : public TimeTool {
 public:
  void Start();
  void SetTimeout(int64_t seconds);
  void Reset();
  int64_t GetElapsed();
  bool IsExpired();
  bool IsStarted();
  int64_t GetTimeout();
  void AddTimeout(int64_t seconds);

 private:
  CSLockable m_lock;
};

// A time given in UTC as the user reads it: converted to local time and written in the locale's form
// ("%c"); empty for a time that cannot be converted or lies before 1900.
std::wstring LocalTimeText(const FILETIME& utc);
