// What the waitable objects of the layer (events, mutexes, semaphores, threads, processes) share: the
// base class a wait works on, each object's own lock, and the end of a thread's mutex ownership.
//
// Each object's state changes under its own lock, and a wait on several objects decides under all of
// their locks at once (taken in address order), so wait-all takes all or none. Events and unnamed
// mutexes also change state without the lock on their uncontended paths, through one atomic word
// (fastState); while the lock is held or threads wait on the object, those paths take the lock too.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "HandlesInternal.h"

namespace platform {

struct WaitRecord;

class Waitable : public HandleObject {
 public:
  Waitable* AsWaitable() override { return this; }

  // Under the lock: whether the calling thread's wait would be satisfied now.
  virtual bool IsSignaled(DWORD threadId) const = 0;
  // Under the lock: consumes the signal for the calling thread (auto reset, count, ownership).
  // Returns true when the object was abandoned (mutexes only).
  virtual bool Acquire(DWORD threadId) = 0;
  // Under the lock: gives back what IsSignaled took hold of when the wait does not acquire the
  // object after all (a wait-all that found another object unsignalled).
  virtual void CancelProbe() {}
  // Whether the object can become signalled without a notification here (held by another process),
  // so that its waiters look again every millisecond.
  virtual bool NeedsPolling() const { return false; }
  // Without the lock, on a pinned object: settles a wait on this object alone when its state allows,
  // taking the signal as Acquire would, or WAIT_TIMEOUT for a 0 ms wait on an object that is not
  // signalled. False leaves the wait to the locked path.
  virtual bool TryWaitFast(DWORD /*threadId*/, DWORD /*milliseconds*/, DWORD& /*result*/) { return false; }

  // The object's lock, under which its state and its waiters change. Lock also holds off the lock-free
  // paths until the matching Unlock (or, while threads wait on the object, until they all left).
  void Lock();
  void Unlock();
  // Wakes every thread waiting on this object; the caller holds the lock.
  void NotifyWaiters();
  // Under the lock: the waiting thread's record joins or leaves the object's waiters.
  void AddWaiter(WaitRecord* record) { waiters_.push_back(record); }
  void RemoveWaiter(WaitRecord* record);

 protected:
  // Set in fastState while the lock is held or threads wait: the lock-free paths then take the lock.
  static constexpr uint64_t kSlow = 1ull << 63;
  // The lock-free state of events and mutexes (their bits below kSlow); other kinds leave it alone.
  std::atomic<uint64_t> fastState{0};

 private:
  std::mutex lock_;
  std::vector<WaitRecord*> waiters_;  // under lock_
};

// Holds a waitable object's lock for a scope.
class WaitableGuard {
 public:
  explicit WaitableGuard(Waitable& object) : object_(object) { object_.Lock(); }
  ~WaitableGuard() { object_.Unlock(); }
  WaitableGuard(const WaitableGuard&) = delete;
  WaitableGuard& operator=(const WaitableGuard&) = delete;

 private:
  Waitable& object_;
};

// Abandons the mutexes the calling thread still owns (run when a thread of the layer ends, before its
// handle signals; other threads do it when their thread-local storage goes).
void AbandonOwnedMutexes();

}  // namespace platform
