// Worker threads of the agent. Every long-running activity derives from RFThread and writes its
// ThreadMain as a loop over KeepRunning, IdleWait or WaitForHandles that returns once they report false:
//
//   class Poller : public RFThread {
//    public:
//     Poller() : RFThread("Poller", nullptr) {}
//     bool ThreadMain() override {
//       while (IdleWait(1000)) Poll();
//       return true;
//     }
//   };
//   Poller poller;
//   poller.WaitStartThread(500);
//   ...
//   poller.StopThread();  // or let the destructor stop it
//
// Every running RFThread is registered in the process's RFThreadPool, which at process exit asks all of
// them to stop, waits 1.5 s and then terminates the rest. EventObject owns (or borrows) an event handle.
//
// Termination: threads are never cancelled on this platform. TerminateThread reports as it must and
// then lets the thread go: the object forgets it (running event reset, unregistered) and the thread,
// when it ever comes back from ThreadMain, touches the object no more. A thread left like this must be
// one the process is about to end, because it may still be using its object inside ThreadMain.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "CSLockable.h"
#include "win_types.h"

// Owner of one event handle: either a new unnamed event (not signalled) that it closes at the end, or
// a borrowed handle that someone else owns and closes.
class EventObject {
 public:
  // Creates a new unnamed event, manual-reset or auto-reset, not signalled.
  explicit EventObject(bool manualReset);
  // Wraps a handle that someone else owns; it is never closed here.
  explicit EventObject(HANDLE borrowed);
  virtual ~EventObject();
  EventObject(const EventObject&) = delete;
  EventObject& operator=(const EventObject&) = delete;

  HANDLE GetHandle() const { return m_handle; }
  bool OwnsHandle() const { return m_owns; }
  void Set();
  void Reset();
  // Whether the event is signalled now (on an auto-reset event this consumes the signal).
  bool IsSet() const;
  // Waits up to the milliseconds; true when the event was signalled.
  bool Wait(DWORD milliseconds) const;

 private:
  HANDLE m_handle;
  bool m_owns;
};

// A worker's reason to go on.
class CWork {
 public:
  virtual ~CWork() = default;
  virtual bool KeepRunning() = 0;
};

class RFThreadPool;

class RFThread : public CWork {
 public:
  // Names longer than 63 characters are cut. The data pointer is only handed back by GetData.
  RFThread(const std::string& name, void* data);
  // Stops a running thread (5 s at most) and terminates it when it does not end.
  ~RFThread() override;
  RFThread(const RFThread&) = delete;
  RFThread& operator=(const RFThread&) = delete;

  // False once a stop was asked for or the pool is shutting down.
  bool KeepRunning() override;
  // The subclass's work, run on the thread; its result is not used.
  virtual bool ThreadMain() = 0;
  virtual void* GetData() { return m_pData; }

  // Starts the thread; true when it was already running (or is still coming up) or was started. A thread
  // asked to stop that is still ending is waited for (as StopThread does) and a new one started.
  bool Start();
  // Start, then waits up to the milliseconds for ThreadMain to begin; false (after a report) when it
  // did not.
  bool WaitStartThread(DWORD milliseconds);
  // Asks the thread to stop without waiting (then OnStopRequested); returns true.
  bool RequestStop();
  // Asks the thread to stop and waits up to 5 s for its end; false (after a report) on time-out. On the
  // thread itself it never waits.
  bool StopThread();
  // Gives up a thread that is still running (see the header comment); false when there is no thread.
  bool TerminateThread();
  // Waits up to the milliseconds on the stop and the pool shutdown, then returns KeepRunning.
  bool IdleWait(DWORD milliseconds);
  // Waits on the caller's handles (fewer than 20), the pool shutdown and the stop: false on time-out,
  // KeepRunning otherwise. The caller tests its handles to learn which one woke it.
  bool WaitForHandles(const HANDLE* handles, DWORD count, DWORD milliseconds, bool waitForAll);

  const std::string& GetName() const { return m_name; }
  // Id of the last thread started, 0 before.
  DWORD GetId() const { return m_dwThreadId.load(); }
  // The thread's handle (signals when the thread has ended), null before the first start.
  HANDLE GetThreadHandle() const { return m_hThread.load(); }
  HANDLE GetStopEvent() const { return m_stopEvent.GetHandle(); }
  // Whether ThreadMain runs (the running event is set).
  bool IsRunning() const { return m_runningEvent.IsSet(); }

  // For tests: replaces the 5,000 ms StopThread waits for; returns the previous value.
  static DWORD SetStopWaitForTests(DWORD milliseconds);

 protected:
  // Called by RequestStop once the stop event is set, on the asking thread: a subclass that sleeps on
  // something other than the stop event wakes its thread here.
  virtual void OnStopRequested() {}
  // Set by a subclass while its ThreadMain runs: the object then destroys itself when the thread ends.
  void SetSelfDeleting() { m_bSelfDeleting = true; }

 private:
  // What the thread shares with the object beyond the object's life: a thread that was given up
  // finds it marked and leaves the object alone.
  struct Control {
    CSLockable lock;
    bool abandoned = false;  // under lock
  };
  struct StartBlock {
    RFThread* thread;
    std::shared_ptr<Control> control;
  };

  static unsigned WINAPI ThreadProc(void* pData);
  // Asks for the stop and waits for the thread's end (not on the thread itself); false on time-out.
  bool StopAndWait();
  void Run(const std::shared_ptr<Control>& control);

  std::atomic<HANDLE> m_hThread{nullptr};
  void* m_pData;
  std::atomic<DWORD> m_dwThreadId{0};
  EventObject m_stopEvent{true};
  RFThreadPool* m_pPool;
  EventObject m_runningEvent{true};
  std::string m_name;
  std::atomic<DWORD> m_stopRequestTick{0};  // 0: no stop asked for
  bool m_bSelfDeleting = false;
  // A thread was started and has not set the running event yet: Start must not make a second one.
  std::atomic<bool> m_starting{false};
  std::shared_ptr<Control> m_control;
};

// The registry of running worker threads and the process-exit sequence that ends them. One per
// process, made at the first call of Instance and kept until the process ends.
class RFThreadPool {
 public:
  RFThreadPool();
  // Runs Shutdown.
  virtual ~RFThreadPool();
  RFThreadPool(const RFThreadPool&) = delete;
  RFThreadPool& operator=(const RFThreadPool&) = delete;

  static RFThreadPool* Instance();
  // Shutdown on the process's pool when one was made; true.
  static bool ShutdownAll();
  // For tests: the given pool stands in for the process's pool (null: the real one again); returns the
  // previous stand-in.
  static RFThreadPool* SetInstanceForTests(RFThreadPool* pool);

  void Add(RFThread* thread);
  // Whether the thread was registered; the order of the others is kept.
  bool Remove(RFThread* thread);
  bool IsRegistered(RFThread* thread);
  // True until Shutdown ran.
  bool IsRunning() const;
  HANDLE GetShutdownEvent() const { return m_shutdownEvent.GetHandle(); }
  // Once: wakes every worker wait, asks every thread to stop, waits 1.5 s, terminates the rest.
  bool Shutdown();

 private:
  CSLockable m_lock;
  std::list<RFThread*> m_threads;  // under m_lock, in the order they started
  EventObject m_shutdownEvent{true};
  std::atomic<bool> m_shutdownStarted{false};
};
