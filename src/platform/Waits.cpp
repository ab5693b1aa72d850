// The waits of the layer: WaitForSingleObject and WaitForMultipleObjects over the waitable objects, and
// the objects' locks and waiter lists they rely on.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "SyncInternal.h"
#include "win_error.h"
#include "win_sync.h"
#include "win_thread.h"

namespace platform {

using Clock = std::chrono::steady_clock;

// A thread waiting on one or more objects. It is in the waiter list of each of them while it sleeps;
// a change to any of them wakes it to look at all of them again.
struct WaitRecord {
  std::mutex lock;
  std::condition_variable wake;
  bool woken = false;  // under lock

  // Called under the lock of an object the record waits on, so the record cannot go meanwhile: its
  // thread takes that lock to leave the waiter list.
  void Wake() {
    std::lock_guard<std::mutex> guard(lock);
    woken = true;
    wake.notify_one();
  }
  bool IsWoken() {
    std::lock_guard<std::mutex> guard(lock);
    return woken;
  }
  // Called with the locks of all the objects held, so no change can slip between the look at them
  // and the sleep.
  void Arm() {
    std::lock_guard<std::mutex> guard(lock);
    woken = false;
  }
  void Sleep(bool forever, Clock::time_point until) {
    std::unique_lock<std::mutex> guard(lock);
    if (forever)
      wake.wait(guard, [this] { return woken; });
    else
      wake.wait_until(guard, until, [this] { return woken; });
  }
};

void Waitable::Lock() {
  lock_.lock();
  fastState.fetch_or(kLocked, std::memory_order_acq_rel);
}

void Waitable::Unlock() {
  uint64_t state = fastState.load(std::memory_order_relaxed) & ~(kLocked | kWaiters);
  fastState.store(waiters_.empty() ? state : state | kWaiters, std::memory_order_release);
  lock_.unlock();
}

void Waitable::NotifyWaiters() {
  for (WaitRecord* record : waiters_) record->Wake();
}

void Waitable::NotifyOneWaiter(const WaitRecord* skip) {
  WaitRecord* first = nullptr;
  for (WaitRecord* record : waiters_) {
    if (record == skip) continue;
    if (record->IsWoken()) return;
    if (!first) first = record;
  }
  if (first) first->Wake();
}

void Waitable::RemoveWaiter(WaitRecord* record) {
  auto it = std::find(waiters_.begin(), waiters_.end(), record);
  if (it != waiters_.end()) waiters_.erase(it);
}

namespace {

// Under the locks of all the objects: takes what the wait asks for, or nothing (WAIT_TIMEOUT).
DWORD TakeSignalled(const std::shared_ptr<Waitable>* objects, DWORD count, bool waitAll, DWORD self) {
  if (!waitAll) {
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->IsSignaled(self)) return objects[i]->Acquire(self) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
    }
    return WAIT_TIMEOUT;
  }
  bool all = true;
  for (DWORD i = 0; i < count && all; ++i) all = objects[i]->IsSignaled(self);
  if (!all) {
    // None is taken, so no lock file taken by the look may stay held.
    for (DWORD i = 0; i < count; ++i) objects[i]->CancelProbe();
    return WAIT_TIMEOUT;
  }
  DWORD abandoned = WAIT_TIMEOUT;
  for (DWORD i = 0; i < count; ++i) {
    if (objects[i]->Acquire(self) && abandoned == WAIT_TIMEOUT) abandoned = WAIT_ABANDONED_0 + i;
  }
  return abandoned != WAIT_TIMEOUT ? abandoned : WAIT_OBJECT_0;
}

// The wait with the objects' locks: each look happens under all of them (taken in address order, so
// two waits on overlapping sets cannot hold each other up); between looks the thread sleeps in the
// objects' waiter lists.
DWORD WaitLocked(const std::shared_ptr<Waitable>* objects, DWORD count, bool waitAll, DWORD milliseconds,
                 DWORD self) {
  const bool forever = milliseconds == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
  Waitable* order[MAXIMUM_WAIT_OBJECTS];
  bool poll = false;
  for (DWORD i = 0; i < count; ++i) {
    order[i] = objects[i].get();
    poll = poll || order[i]->NeedsPolling();
  }
  std::sort(order, order + count);
  WaitRecord record;
  bool registered = false;
  for (;;) {
    for (DWORD i = 0; i < count; ++i) order[i]->Lock();
    DWORD result = TakeSignalled(objects, count, waitAll, self);
    bool done = result != WAIT_TIMEOUT || (!forever && Clock::now() >= deadline);
    // The wake this thread got may have been the only one for an object it leaves to others now.
    if (registered) {
      for (DWORD i = 0; i < count; ++i) {
        if (order[i]->HandsOnWake()) order[i]->NotifyOneWaiter(&record);
      }
    }
    if (done && registered) {
      for (DWORD i = 0; i < count; ++i) order[i]->RemoveWaiter(&record);
    } else if (!done) {
      if (!registered) {
        for (DWORD i = 0; i < count; ++i) order[i]->AddWaiter(&record);
        registered = true;
      }
      record.Arm();
    }
    for (DWORD i = count; i-- > 0;) order[i]->Unlock();
    if (done) return result;
    // Another process letting a named mutex go sends no notification here: look again each millisecond.
    auto until = poll ? std::min(Clock::now() + std::chrono::milliseconds(1), forever ? Clock::time_point::max() : deadline)
                      : deadline;
    record.Sleep(forever && !poll, until);
  }
}

}  // namespace

namespace test {
size_t WaitingThreads(HANDLE handle) {
  std::shared_ptr<HandleObject> object = LookupHandle(handle);
  Waitable* waitable = object ? object->AsWaitable() : nullptr;
  if (!waitable) return 0;
  WaitableGuard guard(*waitable);
  return waitable->WaiterCount();
}
}  // namespace test

}  // namespace platform

using namespace platform;

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  const DWORD self = GetCurrentThreadId();
  std::shared_ptr<Waitable> object;
  {
    // Most waits end at once (a free mutex, a set event, a 0 ms look): those need no reference.
    HandlePin pin(handle);
    Waitable* waitable = pin ? pin.get()->AsWaitable() : nullptr;
    if (!waitable) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    DWORD result;
    if (waitable->TryWaitFast(self, milliseconds, result)) return result;
    object = std::shared_ptr<Waitable>(pin.Share(), waitable);
  }
  return WaitLocked(&object, 1, false, milliseconds, self);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (count == 1) return WaitForSingleObject(handles[0], milliseconds);
  std::shared_ptr<Waitable> objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    for (DWORD j = 0; j < i; ++j) {
      if (handles[j] == handles[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
    std::shared_ptr<HandleObject> object = LookupHandle(handles[i]);
    Waitable* waitable = object ? object->AsWaitable() : nullptr;
    if (!waitable) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects[i] = std::shared_ptr<Waitable>(std::move(object), waitable);
  }
  return WaitLocked(objects, count, waitAll != FALSE, milliseconds, GetCurrentThreadId());
}
