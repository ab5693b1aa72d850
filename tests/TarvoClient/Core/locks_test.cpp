/*
 * Checks the locks with real threads and the timers with real time. In the lock tests one thread
 * holds a lock while another tries to get it; events or joins put the steps in order, and short
 * sleeps give a wrongly admitted thread the time to show itself. The timer tests run on one thread
 * and set time-outs in the past instead of waiting for them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Core/CSLockable.h"
#include "Core/CSMultiLockable.h"
#include "Core/CSleepThrottle.h"
#include "Core/CStopwatch.h"
#include "Core/TimeTool.h"
#include "windows.h"

namespace {

TEST(CSLockable, TryLockGivesUpWhileAnotherThreadHoldsIt) {
  CSLockable lock;
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    CSLockGuard guard(lock);
    SetEvent(held);
    WaitForSingleObject(release, 10000);
  });
  // Without this wait the attempt below could come before the holder has the lock, and succeed.
  WaitForSingleObject(held, 10000);
  {
    CSTryLockGuard attempt(lock);
    EXPECT_FALSE(attempt.TryLock(50));
  }  // releases nothing
  SetEvent(release);
  holder.join();
  CSTryLockGuard attempt(lock);
  EXPECT_TRUE(attempt.TryLock(1000));
  CloseHandle(held);
  CloseHandle(release);
}

TEST(CSLockable, UnlockGuardLetsAnotherThreadInAndTakesTheLockBack) {
  CSLockable lock;
  CSLockGuard guard(lock);
  EXPECT_EQ(lock.Owner(), GetCurrentThreadId());
  {
    CSUnlockGuard open(lock);
    EXPECT_EQ(lock.Owner(), 0u);
    std::thread([&] {
      CSTryLockGuard other(lock);
      EXPECT_TRUE(other.TryLock(1000));
    }).join();
  }
  EXPECT_EQ(lock.Owner(), GetCurrentThreadId());
  // Owner alone could be right while the lock stood open, so another thread has to fail to get it
  // too.
  std::thread([&] {
    CSTryLockGuard other(lock);
    EXPECT_FALSE(other.TryLock(10));
  }).join();
}

TEST(CSLockable, AnUnmatchedUnlockReleasesNothingAndAnAbandonedLockIsFree) {
  CSLockable lock;
  lock.Unlock();
  // The join makes sure that the owning thread has ended before anyone else touches the lock.
  std::thread([&] { lock.Lock(); }).join();  // the holder ends without unlocking
  std::thread([&] { lock.Unlock(); }).join();  // not the holder: nothing happens
  CSTryLockGuard attempt(lock);
  EXPECT_TRUE(attempt.TryLock(1000)) << "the lock must not stay held for ever";
}

TEST(CSMultiLockable, NestsForItsOwnerOnly) {
  CSMultiLockable lock;
  std::atomic<bool> otherGotIt{false};
  HANDLE tried = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Declared outside the guarded block, because it can only be joined once both guards are gone:
  // joining it while this thread holds the lock would wait for ever.
  std::thread other;
  {
    CSMultiLockGuard outer(lock);
    {
      CSMultiLockGuard inner(lock);  // taken at once
      other = std::thread([&] {
        SetEvent(tried);
        CSMultiLockGuard g(lock);
        otherGotIt = true;
      });
      // The event is set before the other thread tries the lock, so it proves only that the thread
      // is running; the sleep after it leaves time for the attempt.
      WaitForSingleObject(tried, 10000);
      Sleep(20);
      EXPECT_FALSE(otherGotIt);
    }
    Sleep(20);
    EXPECT_FALSE(otherGotIt) << "still held by the outer guard";
  }
  other.join();
  EXPECT_TRUE(otherGotIt);
  CloseHandle(tried);
}

TEST(TimeTool, ExpiresOnlyWhenStartedWithATimeout) {
  TimeTool t;
  t.SetTimeout(-1);  // already passed
  EXPECT_FALSE(t.IsExpired()) << "not started";
  t.Start();
  EXPECT_TRUE(t.IsStarted());
  EXPECT_TRUE(t.IsExpired());
  t.SetTimeout(0);
  EXPECT_FALSE(t.IsExpired()) << "0 means no time-out";
  t.SetTimeout(3600);
  EXPECT_FALSE(t.IsExpired());
  t.Reset();
  EXPECT_FALSE(t.IsStarted());

  LockingTimeTool shared;
  shared.SetTimeout(10);
  // 10 - 11 gives -1, a time-out already passed at the start, so the test need not wait.
  shared.AddTimeout(-11);
  EXPECT_EQ(shared.GetTimeout(), -1);
  shared.Start();
  EXPECT_TRUE(shared.IsExpired());
}

TEST(CStopwatch, MeasuresForwardAndHoldsItsReadingWhenStopped) {
  CStopwatch watch;
  watch.Start();
  Sleep(5);
  watch.Stop();
  int64_t elapsed = watch.GetElapsed();
  // A sleep of 5 ms has to read as 5000 or more, so the reading is in microseconds.
  EXPECT_GE(elapsed, 5000);
  Sleep(2);
  EXPECT_EQ(watch.GetElapsed(), elapsed) << "stopped";
}

}  // namespace
