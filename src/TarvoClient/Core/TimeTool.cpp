/*
 * Measures timers in whole seconds against one process-wide clock, which a test can replace.
 * LockingTimeTool repeats the base methods under its own lock, so another thread never sees a new
 * start time with an old started flag. These methods are not virtual: a call through a TimeTool
 * reference takes no lock.
 */
#include "TimeTool.h"

#include <atomic>
#include <ctime>
#include <cwchar>

namespace {
std::atomic<int64_t (*)()> s_testClock{nullptr};
}  // namespace

int64_t TimeTool::Now() {
  int64_t (*clock)() = s_testClock.load();
  return clock ? clock() : static_cast<int64_t>(std::time(nullptr));
}

void TimeTool::SetClockForTests(int64_t (*clock)()) { s_testClock.store(clock); }

void TimeTool::Start() {
  m_start = Now();
  m_started = true;
}

void TimeTool::Reset() {
  m_start = 0;
  m_started = false;
}

int64_t TimeTool::GetElapsed() const { return Now() - m_start; }

// Start 1000 with time-out 30 is unexpired at 1029 and expired at 1030; a time-out of 0 never
// expires.
bool TimeTool::IsExpired() const { return m_started && m_timeout != 0 && m_start != 0 && Now() - m_start >= m_timeout; }

void LockingTimeTool::Start() {
  CSLockGuard guard(m_lock);
  TimeTool::Start();
}

void LockingTimeTool::SetTimeout(int64_t seconds) {
  CSLockGuard guard(m_lock);
  TimeTool::SetTimeout(seconds);
}

void LockingTimeTool::Reset() {
  CSLockGuard guard(m_lock);
  TimeTool::Reset();
}

int64_t LockingTimeTool::GetElapsed() {
  CSLockGuard guard(m_lock);
  return TimeTool::GetElapsed();
}

bool LockingTimeTool::IsExpired() {
  CSLockGuard guard(m_lock);
  return TimeTool::IsExpired();
}

bool LockingTimeTool::IsStarted() {
  CSLockGuard guard(m_lock);
  return TimeTool::IsStarted();
}

int64_t LockingTimeTool::GetTimeout() {
  CSLockGuard guard(m_lock);
  return m_timeout;
}

// Extends the time-out in one locked step, so two threads adding at once both count.
void LockingTimeTool::AddTimeout(int64_t seconds) {
  CSLockGuard guard(m_lock);
  m_timeout += seconds;
}

std::wstring LocalTimeText(const FILETIME& utc) {
  FILETIME local{};
  SYSTEMTIME time{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time) || time.wYear <= 1899)
    return std::wstring();
  // std::tm counts years from 1900 and months from 0: January 2014 becomes 114 and 0.
  std::tm parts{};
  parts.tm_year = time.wYear - 1900;
  parts.tm_mon = time.wMonth - 1;
  parts.tm_mday = time.wDay;
  parts.tm_hour = time.wHour;
  parts.tm_min = time.wMinute;
  parts.tm_sec = time.wSecond;
  parts.tm_wday = time.wDayOfWeek;
  wchar_t text[128] = {0};
  const size_t length = std::wcsftime(text, 128, L"%c", &parts);
  return std::wstring(text, length);
}
