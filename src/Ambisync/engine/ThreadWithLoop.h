// The engine thread and its call queue. Every operation of the sync engine runs on one thread; other
// threads never touch the engine's state but queue bound calls (callables without arguments or
// result) and either return at once (Post, PostFront) or wait until the call has run
// (CallWaitResponse, PriorityCallWaitResponse; a waited call's result travels through what it writes).
//
// The loop runs all queued calls in order, then the due timers of g_Timers, then sleeps on the queue's
// wake event for at most 50,000 ms (less when a timer is due sooner). An exception thrown by a call is
// caught and logged; it never ends the thread.
//
//   CThreadWithLoop engine;
//   engine.Start();
//   engine.Post([&] { ... });                       // returns at once
//   int result = 0;
//   engine.CallWaitResponse([&] { result = ...; });  // returns when the call has run
//   engine.Stop();                                   // runs everything queued before, then ends
#pragma once

#include <atomic>
#include <functional>
#include <list>

#include "windows/Mutex.h"
#include "windows/SyncEvent.h"
#include "windows/Thread.h"

namespace tarvo::sync {

using CBoundCall = std::function<void()>;

// Runs the call and sets the event afterwards, also when the call throws (which is logged).
void PerformAndSignal(const CBoundCall& call, CSyncEvent& event);

// The queue of calls of one thread. Push, PushFront and Clear may be used from any thread; ThreadedRun
// only by the thread that serves the queue.
class CCallQueue {
 public:
  CCallQueue() = default;
  // Drops the calls never run (their waiters return).
  ~CCallQueue() = default;
  CCallQueue(const CCallQueue&) = delete;
  CCallQueue& operator=(const CCallQueue&) = delete;

  void Push(const CBoundCall& call);
  void PushFront(const CBoundCall& call);
  // Drops every queued call unrun; a waiter of a dropped call returns.
  void Clear();
  // Takes every queued call and runs them in order, outside the lock; calls added meanwhile wait for
  // the next turn (and have set wake, so the loop does not sleep before it).
  void ThreadedRun();
  // Queue the call (at the back / at the front) and wait until it has run or failed. When no thread
  // serves the queue (not started yet, or stopped) the call is taken back out unrun after at most a
  // second, logged, and the caller returns: it must not wait for a thread that does not come.
  void CallAndWait(const CBoundCall& call);
  void PriorityCallAndWait(const CBoundCall& call);

  // Set whenever a call is added or the queue is cleared; reset when ThreadedRun takes the calls.
  CSyncEvent& Wake() { return wake; }
  // Whether a thread serves the queue; the owning thread keeps it up to date.
  void SetServed(bool served) { m_served = served; }

 private:
  void Wait(const CBoundCall& call, bool front);

  CMutex lock;
  std::list<CBoundCall> calls;
  CSyncEvent wake;
  std::atomic<bool> m_served{false};
};

class CThreadWithLoop : public CThread {
 public:
  CThreadWithLoop();
  // Stop, then drop the calls never run.
  ~CThreadWithLoop() override;

  // Starts the thread and waits until the loop serves the queue (calls queued before run first, in
  // order); false (logged) when the thread cannot be created.
  bool Start();
  // Queues, behind everything already queued, the call that ends the loop, waits for it and for the
  // thread to end. Never called on the loop thread. Returns at once when the loop does not run.
  void Stop();

  void Post(const CBoundCall& call) { m_CallQueue.Push(call); }
  void PostFront(const CBoundCall& call) { m_CallQueue.PushFront(call); }
  void ClearCalls() { m_CallQueue.Clear(); }
  // Runs the call on the loop thread and waits for it. Called on the loop thread itself, the call runs
  // at once (logged as a cycle) instead of waiting for the very thread that waits.
  void CallWaitResponse(const CBoundCall& call);
  // The same, queued ahead of every call still waiting.
  void PriorityCallWaitResponse(const CBoundCall& call);

  // The loop's sleep for a timer poll result: 0 stays 0 (turn again at once); negative or above 50,000
  // becomes 50,000 ms.
  static int64_t WaitTimeFor(int64_t pollResult);

 protected:
  CCallQueue m_CallQueue;
  CSyncEvent loopActive;

 private:
  static void Loop(void* self);
  void RunLoop();
  void RunWaited(const CBoundCall& call, bool priority);
};

}  // namespace tarvo::sync
