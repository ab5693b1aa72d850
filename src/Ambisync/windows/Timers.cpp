/*
 * Schedules timed callbacks in two lists: new timers are appended to added, and Poll moves them
 * into active, fires the due ones and works out how long the caller may wait. The setters look in
 * both lists under the recursive lock and change an existing entry in place, so a target has one
 * entry at a time. Stopping only marks the entry; the next Poll erases it. The free functions at
 * the end forward to the table in g_Timers.
 */
#include "windows/Timers.h"

#include <utility>

#include "windows.h"

namespace tarvo::sync {

CTimerTable* g_Timers = nullptr;

namespace {
// Fractions of a millisecond are cut off: 1.5 gives 1500, while 0.0004 gives 0, which as a period
// means no repetition.
int64_t ToMilliseconds(double seconds) { return seconds < 0 ? -1 : static_cast<int64_t>(seconds * 1000.0); }
}  // namespace

CTimerTable::CTimerTable(Clock clock) : m_clock(std::move(clock)) { g_Timers = this; }

CTimerTable::~CTimerTable() {
  // A table created later may have taken over g_Timers, and its registration must survive this
  // one's end.
  if (g_Timers == this) g_Timers = nullptr;
}

int64_t CTimerTable::Now() const {
  return m_clock ? m_clock() : static_cast<int64_t>(GetTickCount64());
}

// The pointer is good only while the lock is held and neither list grows or shrinks.
CTimerTable::Entry* CTimerTable::Find(CTarget* id) {
  for (Entry& entry : active) {
    if (entry.id == id) return &entry;
  }
  for (Entry& entry : added) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

bool CTimerTable::SetTimer(CTarget* id, double delay, double period) {
  CMutexLock hold(lock);
  int64_t delayMs = ToMilliseconds(delay);
  int64_t due = delayMs < 0 ? -1 : Now() + delayMs;
  int64_t periodMs = ToMilliseconds(period);
  if (Entry* entry = Find(id)) {
    entry->period = periodMs;
    entry->due = due;
    entry->stopped = false;
  } else {
    added.push_back(Entry{id, due, periodMs, false});
  }
  return true;
}

void CTimerTable::SetOneShotTimer(CTarget* id, double delay) { SetTimer(id, delay, -1); }

bool CTimerTable::RestartTimer(CTarget* id, double delay) {
  CMutexLock hold(lock);
  Entry* entry = Find(id);
  if (entry == nullptr) return false;
  int64_t delayMs = ToMilliseconds(delay);
  entry->due = delayMs < 0 ? -1 : Now() + delayMs;
  entry->stopped = false;
  return true;
}

bool CTimerTable::CancelTimer(CTarget* id) {
  CMutexLock hold(lock);
  Entry* entry = Find(id);
  if (entry == nullptr) return false;
  entry->stopped = true;
  return true;
}

void CTimerTable::StopTimer(CTarget* id) { CancelTimer(id); }

bool CTimerTable::IsTimerActive(CTarget* id) {
  CMutexLock hold(lock);
  Entry* entry = Find(id);
  return entry != nullptr && !entry->stopped;
}

bool CTimerTable::Clear() {
  CMutexLock hold(lock);
  active.clear();
  return true;
}

int64_t CTimerTable::Poll() {
  CMutexLock hold(lock);
  active.insert(active.end(), added.begin(), added.end());
  added.clear();

  const int64_t now = Now();
  int64_t next = -1;
  // By index: a handler may change entries in place, create timers (they go to added) or clear the
  // table, but nothing else moves the entries.
  for (size_t i = 0; i < active.size();) {
    if (!active[i].stopped) {
      if (active[i].due >= 0 && active[i].due <= now) {
        // Rescheduled before firing, so that a restart or stop made by the handler wins. Missed
        // periods are not made up: due at 1000 with period 500, polled at 2200, gives 2700.
        active[i].due = active[i].period > 0 ? now + active[i].period : -1;
        active[i].id->Fire();
        // The handler may have called Clear, which leaves no entry at this index to read.
        if (i >= active.size()) break;
      }
      const Entry& entry = active[i];
      if (!entry.stopped && entry.due > 0 && (entry.due < next || next < 0)) next = entry.due;
    }
    if (active[i].stopped) {
      // The next entry moves into this index, so i stays.
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (next <= 0) return -1;
  // The clock is read again because handlers take time: next 1500 with the clock now at 1600 gives
  // 0.
  int64_t left = next - Now();
  return left < 0 ? 0 : left;
}

bool SetTimer(CTarget* id, double delay, double period) { return g_Timers != nullptr && g_Timers->SetTimer(id, delay, period); }

void SetOneShotTimer(CTarget* id, double delay) {
  if (g_Timers != nullptr) g_Timers->SetOneShotTimer(id, delay);
}

bool RestartTimer(CTarget* id, double delay) { return g_Timers != nullptr && g_Timers->RestartTimer(id, delay); }

void StopTimer(CTarget* id) {
  if (g_Timers != nullptr) g_Timers->StopTimer(id);
}

bool CancelTimer(CTarget* id) { return g_Timers != nullptr && g_Timers->CancelTimer(id); }

bool IsTimerActive(CTarget* id) { return g_Timers != nullptr && g_Timers->IsTimerActive(id); }

}  // namespace tarvo::sync
