// The timer table of the engine: delayed and periodic work that the engine thread's loop runs between
// batches of queued calls. Timers are set, restarted, stopped and tested from any thread; their
// handlers always run on the engine thread, inside Poll, with the table's (recursive) lock held, so a
// handler may use the table freely while other threads wait until it returns.
//
// A timer is a CTarget that its owner contains (a member or a base); its address is the timer's
// identity. Times are given in seconds (double) and kept in milliseconds of a monotonic clock; a
// negative delay means never, a negative or zero period no repetition.
//
//   class CRescan { CTarget m_Timer{this, &CRescan::OnTimer}; void OnTimer(CTarget&); ... };
//   SetTimer(&m_Timer, 0, 60);   // at the next poll, then every 60 s
//
// One table exists per engine core; creating it makes it g_Timers, which the free functions below and
// the engine loop use.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "windows/Mutex.h"

namespace tarvo::sync {

class CTarget {
 public:
  template <class Owner>
  CTarget(Owner* owner, void (Owner::*handler)(CTarget&)) : m_owner(owner), m_call(&Call<Owner>) {
    static_assert(sizeof handler <= sizeof m_handler, "member operation pointer too large");
    std::memcpy(m_handler, &handler, sizeof handler);
  }
  CTarget(const CTarget&) = delete;
  CTarget& operator=(const CTarget&) = delete;

  void* Owner() const { return m_owner; }
  // Calls the owner's handler with this target.
  void Fire() { m_call(*this); }

 private:
  template <class Owner>
  static void Call(CTarget& target) {
    void (Owner::*handler)(CTarget&);
    std::memcpy(&handler, target.m_handler, sizeof handler);
    (static_cast<Owner*>(target.m_owner)->*handler)(target);
  }

  void* m_owner;
  alignas(void*) unsigned char m_handler[2 * sizeof(void*)];
  void (*m_call)(CTarget&);
};

class CTimerTable {
 public:
  // Milliseconds on a monotonic clock that does not wrap.
  using Clock = std::function<int64_t()>;

  // The tick counter of the system unless a clock is given (tests). Becomes g_Timers.
  explicit CTimerTable(Clock clock = Clock());
  // Clears g_Timers when it is this table.
  ~CTimerTable();
  CTimerTable(const CTimerTable&) = delete;
  CTimerTable& operator=(const CTimerTable&) = delete;

  // Schedules the timer anew (due now + delay) with the period, reviving a stopped one; a new timer
  // joins the table at the next poll. Always true.
  bool SetTimer(CTarget* id, double delay, double period);
  void SetOneShotTimer(CTarget* id, double delay);
  // Due now + delay, period kept; false when the timer is not in the table (also after a poll has
  // removed it as stopped).
  bool RestartTimer(CTarget* id, double delay);
  // Marks the timer stopped: it never fires and leaves the table at the next poll. False when unknown.
  bool CancelTimer(CTarget* id);
  void StopTimer(CTarget* id);
  // True when the timer is in the table and not stopped, also when it is not scheduled.
  bool IsTimerActive(CTarget* id);
  // Empties the polled timers (timers set since the last poll stay). Always true.
  bool Clear();
  // Engine thread only: fires the due timers in the order they joined, removes the stopped ones and
  // returns the milliseconds until the next due timer (0 when one is due already), or -1 when none is
  // scheduled.
  int64_t Poll();

 private:
  struct Entry {
    CTarget* id;
    int64_t due;     // clock milliseconds, -1 when not scheduled
    int64_t period;  // milliseconds, -1 when firing once
    bool stopped;
  };

  Entry* Find(CTarget* id);
  int64_t Now() const;

  std::vector<Entry> active;
  std::vector<Entry> added;
  CMutex lock;
  Clock m_clock;
};

// The engine core's timer table (null while there is none).
extern CTimerTable* g_Timers;

// The operations of g_Timers; without a table they do nothing and answer false.
bool SetTimer(CTarget* id, double delay, double period);
void SetOneShotTimer(CTarget* id, double delay);
bool RestartTimer(CTarget* id, double delay);
void StopTimer(CTarget* id);
bool CancelTimer(CTarget* id);
bool IsTimerActive(CTarget* id);

}  // namespace tarvo::sync
