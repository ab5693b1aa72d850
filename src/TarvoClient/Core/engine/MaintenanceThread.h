// Named periodic timers served by one thread, "maintThread", for objects that need to do something now
// and then (write changed settings back, re-read a configuration, give the engines their tick):
//
//   class Settings : public IMaintenanceTimerNotification { ... };
//   CMaintenanceThread::s_pSingleton->AddTimer(L"settings", 5, this);   // runs at once, then every 5 s
//   ...
//   CMaintenanceThread::s_pSingleton->RemoveTimers(this);               // before the owner goes
//
// Intervals are whole seconds; a timer runs in the first pass after it was added and then every
// interval seconds after the pass that last ran it (a late pass shifts the later runs). The thread
// sleeps until the next timer is due, at most 10 s. All callbacks run one after the other on the
// maintenance thread with the engine's lock held: a callback must not wait for anything that waits for
// the maintenance thread. Adding and removing are queued and take effect at the start of the next pass,
// which follows at once. RemoveTimers also waits for a pass in progress (except on the maintenance
// thread itself), so once it returns the owner is never called again; it must therefore not be called
// while holding a lock that one of the timer callbacks takes.
//
// The engine is a process singleton made at start-up and added to the engine container, which starts
// and stops it. After it stopped, every timer is dropped and additions and removals are ignored until
// it is started again.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "TarvoEngine.h"

class IMaintenanceTimerNotification {
 public:
  // Called on the maintenance thread when one of the owner's timers is due, with the timer's name.
  virtual void OnMaintenanceTimer(const wchar_t* timerName) = 0;

 protected:
  ~IMaintenanceTimerNotification() = default;
};

class CMaintenanceThread : public CSLockable, public CTarvoEngine {
 public:
  // Seconds since 1970.
  using Clock = std::function<int64_t()>;

  // Registers the engine as s_pSingleton; the thread is not started.
  CMaintenanceThread();
  // Stops the thread and clears s_pSingleton.
  ~CMaintenanceThread() override;

  // Queues a timer (the same name twice makes two timers); ignored while stopped. owner is borrowed.
  void AddTimer(const std::wstring& name, uint32_t intervalSeconds, IMaintenanceTimerNotification* owner);
  // Queues the removal of every timer of the owner and waits for a pass in progress; ignored while
  // stopped.
  void RemoveTimers(IMaintenanceTimerNotification* owner);

  // One pass over the timers: applies the queued changes, calls the due owners and returns the
  // milliseconds until the next timer is due (1,000 while the process is shutting down, at most 10,000).
  DWORD RunDueTimers();

  // Engine operations: Start clears the stopped state and starts the thread, waiting 1 s at most for it
  // to run; OnShutdown stops the thread (5 s at most).
  void Start() override;
  void OnShutdown() override;
  void OnPeerConnected(bool) override {}
  void OnBroadcast(bool) override {}
  void OnMaintenanceTimer() override {}

  // Whether the thread's loop has ended since the last Start.
  bool IsStopped() const { return m_bStopped.load(); }
  // The maintenance thread's handle (signals when it has ended), null before the first start.
  HANDLE GetThreadHandle() const { return m_thread.GetThreadHandle(); }
  // For tests: replaces the clock the timers are measured with (before the thread is started).
  void SetClock(Clock clock) { m_clock = std::move(clock); }

  static CMaintenanceThread* s_pSingleton;

 private:
  class MyThread : public RFThread {
   public:
    explicit MyThread(CMaintenanceThread* engine);
    ~MyThread() override;
    bool ThreadMain() override;
    void Wake() { m_wakeEvent.Set(); }

   private:
    EventObject m_wakeEvent{false};  // auto-reset
    CMaintenanceThread* m_pEngine;
  };

  struct Timer {
    std::wstring name;
    int64_t nextDue;
    int64_t interval;
    IMaintenanceTimerNotification* owner;
  };
  enum ChangeKind : int32_t { kAdd = 0, kRemove = 1 };
  struct Change {
    int32_t kind;
    std::wstring name;
    uint32_t interval;
    IMaintenanceTimerNotification* owner;
  };

  // On the thread when its loop has ended.
  void OnThreadStopped();

  std::list<Timer> m_timers;  // only on the maintenance thread, under the inherited lock
  MyThread m_thread;
  CSLockable m_changeLock;
  std::list<Change> m_changes;  // under m_changeLock
  std::atomic<bool> m_bStopped{false};  // changed under m_changeLock
  Clock m_clock;
};
