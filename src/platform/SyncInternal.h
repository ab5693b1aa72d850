// What the waitable objects of the layer (events, mutexes, semaphores, threads, processes) share: the
// base class a wait works on, each object's own lock, and the end of a thread's mutex ownership.
//
// Each object's state changes under its own lock, and a wait on several objects decides under all of
// their locks at once (taken in address order), so wait-all takes all or none. Events and unnamed
// mutexes also change state without the lock on their uncontended paths, through one atomic word
// (fastState): while the lock is held those paths keep off, and while threads wait on the object a
// change that could satisfy them takes the lock, so it wakes them.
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

  // The object's lock, under which its state and its waiters change; the lock-free paths keep off
  // from Lock to Unlock.
  void Lock();
  void Unlock();
  // Under the lock: whether the object wakes one waiter at a time (a free mutex can go to one thread
  // only), so that a waiter that leaves it to others while it is to be had must wake another.
  virtual bool HandsOnWake() const { return false; }

  // Wakes every thread waiting on this object; the caller holds the lock.
  void NotifyWaiters();
  // Makes sure one waiter other than skip looks at the object again: none is woken when one already
  // is, else the longest waiting. The caller holds the lock.
  void NotifyOneWaiter(const WaitRecord* skip);
  // Under the lock: the waiting thread's record joins or leaves the object's waiters.
  void AddWaiter(WaitRecord* record) { waiters_.push_back(record); }
  void RemoveWaiter(WaitRecord* record);
  size_t WaiterCount() const { return waiters_.size(); }

 protected:
  // The bits of fastState kept by the lock: kLocked while it is held, kWaiters while threads wait.
  static constexpr uint64_t kLocked = 1ull << 63;
  static constexpr uint64_t kWaiters = 1ull << 62;
  // Under the lock: replaces the subclass's bits of fastState, keeping the lock's.
  void StoreLockedState(uint64_t bits) {
    fastState.store((fastState.load(std::memory_order_relaxed) & (kLocked | kWaiters)) | bits,
                    std::memory_order_relaxed);
  }
  // The lock-free state of events and mutexes in the bits below kWaiters; other kinds leave it at 0.
  // Without the lock it changes only by a compare-and-swap from a value without kLocked, so under the
  // lock it stays as the lock holder leaves it.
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
