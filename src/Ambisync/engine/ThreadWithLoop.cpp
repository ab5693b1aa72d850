/*
 * Runs bound calls one after another on a dedicated thread. Callers append to a locked list and
 * set its wake event; each turn of the loop swaps the list out, runs that batch, polls the timers
 * and sleeps on the event. A waited call carries a guard whose destruction releases the waiter, so
 * a dropped call cannot leave its caller blocked. Stopping is itself a waited call, followed by a
 * join.
 */
#include "engine/ThreadWithLoop.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "base/SyncLog.h"
#include "windows/Timers.h"

namespace tarvo::sync {

namespace {

constexpr int64_t kLongestSleepMs = 50000;

// Sets the waiter's event when the last copy of its queued call goes, run or dropped unrun.
struct SignalWhenGone {
  explicit SignalWhenGone(std::shared_ptr<CSyncEvent> e) : event(std::move(e)) {}
  ~SignalWhenGone() { event->Set(); }
  std::shared_ptr<CSyncEvent> event;
};

// The queued form of a waited call.
struct WaitedCall {
  CBoundCall call;
  // Shared because std::function copies its target: every copy holds the same guard, so an early
  // copy's end does not signal.
  std::shared_ptr<SignalWhenGone> guard;
  // Signals right after the call; the guard alone would hold the waiter until ThreadedRun destroys
  // its whole batch.
  void operator()() const { PerformAndSignal(call, *guard->event); }
};

std::string AddressText(const void* address) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", address);
  return buffer;
}

}  // namespace

void PerformAndSignal(const CBoundCall& call, CSyncEvent& event) {
  try {
    call();
  } catch (...) {
    LogError("PerformAndSignal: Exception");
  }
  event.Set();
}

void CCallQueue::Push(const CBoundCall& call) {
  CMutexLock hold(lock);
  calls.push_back(call);
  wake.Set();
}

void CCallQueue::PushFront(const CBoundCall& call) {
  CMutexLock hold(lock);
  calls.push_front(call);
  wake.Set();
}

void CCallQueue::Clear() {
  std::list<CBoundCall> dropped;
  {
    CMutexLock hold(lock);
    dropped.swap(calls);
    wake.Set();
  }
  // Destroyed outside the lock: a dropped waited call releases its waiter here.
}

void CCallQueue::ThreadedRun() {
  std::list<CBoundCall> batch;
  {
    CMutexLock hold(lock);
    batch.swap(calls);
    // Reset under the same lock as the swap: a later push sets wake again, whereas a reset after
    // unlocking could erase that signal and let the loop sleep on a filled queue.
    wake.Reset();
  }
  for (const CBoundCall& call : batch) {
    try {
      call();
    } catch (...) {
      LogError(AddressText(this) + " ThreadedRun: Exception");
    }
  }
}

void CCallQueue::CallAndWait(const CBoundCall& call) { Wait(call, false); }

void CCallQueue::PriorityCallAndWait(const CBoundCall& call) { Wait(call, true); }

void CCallQueue::Wait(const CBoundCall& call, bool front) {
  auto done = std::make_shared<CSyncEvent>();
  auto guard = std::make_shared<SignalWhenGone>(done);
  // Kept only to recognise the queued entry by address; the guard itself is moved into the queue,
  // since a reference left here would keep a dropped call from signalling.
  const SignalWhenGone* mine = guard.get();
  {
    CMutexLock hold(lock);
    if (front) {
      calls.push_front(WaitedCall{call, std::move(guard)});
    } else {
      calls.push_back(WaitedCall{call, std::move(guard)});
    }
    wake.Set();
  }
  while (done->WaitMs(1000)) {
    if (m_served) continue;
    // Nobody serves the queue: take the call back while it is still queued. Once a batch has taken it,
    // it runs, and the wait goes on.
    std::list<CBoundCall> removed;
    {
      CMutexLock hold(lock);
      for (auto it = calls.begin(); it != calls.end(); ++it) {
        const WaitedCall* waited = it->target<WaitedCall>();
        if (waited != nullptr && waited->guard.get() == mine) {
          // The node is moved, not destroyed, under the lock; removed ends with this pass, which
          // sets the event and ends the wait.
          removed.splice(removed.end(), calls, it);
          break;
        }
      }
    }
    if (!removed.empty()) LogError("CallAndWait: no thread serves the queue, call dropped");
  }
}

CThreadWithLoop::CThreadWithLoop() {
  procedure = &CThreadWithLoop::Loop;
  argument = this;
}

CThreadWithLoop::~CThreadWithLoop() { Stop(); }

bool CThreadWithLoop::Start() {
  // Set before the thread exists, so a caller already waiting does not withdraw its call during
  // startup.
  m_CallQueue.SetServed(true);
  int error = CThread::Start();
  if (error != 0) {
    m_CallQueue.SetServed(false);
    LogError("CThreadWithLoop::Start: failed, errno " + std::to_string(error));
    return false;
  }
  // Until the loop serves the queue (or the thread has already ended).
  HANDLE both[2] = {loopActive.Handle(), threadHandle};
  WaitForMultipleObjects(2, both, FALSE, INFINITE);
  return true;
}

void CThreadWithLoop::Stop() {
  if (running.IsSet()) {
    m_CallQueue.CallAndWait([this] {
      // Calls behind this one in the same batch still run; later waiters find the queue unserved
      // and give up.
      m_CallQueue.SetServed(false);
      loopActive.Reset();
      running.Reset();
    });
  }
  Join();
}

void CThreadWithLoop::CallWaitResponse(const CBoundCall& call) { RunWaited(call, false); }

void CThreadWithLoop::PriorityCallWaitResponse(const CBoundCall& call) { RunWaited(call, true); }

void CThreadWithLoop::RunWaited(const CBoundCall& call, bool priority) {
  if (threadId == GetCurrentThreadId()) {
    LogCritical(priority ? "PriorityCallWaitResponse cicle" : "CallWaitResponse cicle");
    try {
      call();
    } catch (...) {
      LogError(priority ? "PriorityCallWaitResponse/exception" : "CallWaitResponse/exception");
    }
    return;
  }
  if (priority) {
    m_CallQueue.PriorityCallAndWait(call);
  } else {
    m_CallQueue.CallAndWait(call);
  }
}

int64_t CThreadWithLoop::WaitTimeFor(int64_t pollResult) {
  if (pollResult < 0 || pollResult > kLongestSleepMs) return kLongestSleepMs;
  return pollResult;
}

void CThreadWithLoop::Loop(void* self) { static_cast<CThreadWithLoop*>(self)->RunLoop(); }

void CThreadWithLoop::RunLoop() {
  loopActive.Set();
  while (loopActive.IsSet()) {
    try {
      m_CallQueue.ThreadedRun();
    } catch (const std::exception& e) {
      LogError(std::string("m_CallQueue/exception:") + e.what());
    } catch (...) {
      LogError("m_CallQueue/exception: unknown");
    }
    int64_t next;
    try {
      next = g_Timers != nullptr ? g_Timers->Poll() : -1;
    } catch (const std::exception& e) {
      LogError(std::string("GetCurrentRunLoop/exception:") + e.what());
      // With 0 the loop would skip its sleep and spin while polling keeps throwing.
      next = 1;
    } catch (...) {
      LogError("GetCurrentRunLoop/exception: unknown");
      next = 1;
    }
    int64_t wait = WaitTimeFor(next);
    // The second test matters after a stop call: its batch has reset wake, so the loop could
    // otherwise sleep up to 50,000 ms before ending.
    if (wait != 0 && loopActive.IsSet()) m_CallQueue.Wake().WaitMs(wait);
  }
  loopActive.Reset();
}

}  // namespace tarvo::sync
