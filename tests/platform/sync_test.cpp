// Events, mutexes, semaphores and waits behave as the system code expects of Windows.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TimeInternal.h"
#include "windows.h"
#include "WaitUntil.h"

namespace {

using platform::test::OwnedMutexCount;
using platform::test::WaitingThreads;

// Waits up to 10 s until at least n threads wait on the handle's object.
bool WaitForWaiters(HANDLE h, size_t n) {
  // At least n, so a further waiter does not make the condition fail.
  return tarvo::test::WaitUntil([&] { return WaitingThreads(h) >= n; }, std::chrono::seconds(10),
                                std::to_string(n) + " threads waiting on the handle");
}

// Starts a thread that waits on the handle and records the result.
struct Waiter {
  // Declared before the thread because members are initialized in that order: the thread may write
  // the result at once, and a later initialization would overwrite it. The starting value is no
  // wait result, so a thread that never finished its wait is told apart.
  std::atomic<DWORD> result{0xDEAD};
  std::thread thread;
  // The thread keeps a pointer to this object, so it must stay in place until the thread is
  // joined.
  Waiter(HANDLE h, DWORD timeout) : thread([this, h, timeout] { result = WaitForSingleObject(h, timeout); }) {}
  ~Waiter() {
    // Tests often join earlier to read the result; destroying a thread that is still joinable
    // would end the program.
    if (thread.joinable()) thread.join();
  }
};

TEST(Events, AutoResetReleasesOneWaiterManualResetReleasesAll) {
  // The second argument chooses manual reset and the third the first state, so this event resets
  // itself and starts unset.
  HANDLE autoEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  {
    Waiter a(autoEvent, 2000), b(autoEvent, 2000);
    EXPECT_TRUE(WaitForWaiters(autoEvent, 2));  // both block; the outcome does not depend on it
    SetEvent(autoEvent);
    a.thread.join();
    b.thread.join();
    // Either thread may win, so the outcomes are counted instead of being tied to a or b. The
    // loser runs out its 2000 ms.
    int released = (a.result == WAIT_OBJECT_0) + (b.result == WAIT_OBJECT_0);
    int timedOut = (a.result == WAIT_TIMEOUT) + (b.result == WAIT_TIMEOUT);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(timedOut, 1);
  }
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT) << "the released waiter reset it";

  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    // No wait for the waiters is needed: the event stays set, so a thread that starts late gets
    // through too.
    Waiter a(manual, 5000), b(manual, 5000);
    SetEvent(manual);
    a.thread.join();
    b.thread.join();
    EXPECT_EQ(a.result, WAIT_OBJECT_0);
    EXPECT_EQ(b.result, WAIT_OBJECT_0);
  }
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "stays set";
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  CloseHandle(autoEvent);
  CloseHandle(manual);
}

TEST(Waits, AnyGivesLowestSignalledIndexAllTakesAllOrNone) {
  HANDLE e[3];
  for (auto& h : e) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetEvent(e[1]);
  SetEvent(e[2]);
  // Of the set events 1 and 2 the lower index is reported, and the wait resets that one alone.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT) << "only the chosen one was consumed";
  // e[2] is set, e[0] and e[1] are not: wait-all times out and leaves e[2] set.
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e[2], 0), WAIT_OBJECT_0);
  for (auto& h : e) SetEvent(h);
  // All three are set again, so the wait succeeds at once and resets each of them, as the next
  // line checks.
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_OBJECT_0);
  for (auto& h : e) EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  for (auto& h : e) CloseHandle(h);
}

TEST(Waits, AllLeavesAnEventAloneWhileAMutexIsAnotherThreads) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE e = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The mutex needs an owner on another thread, since its own thread could simply take it again.
  std::thread owner([&] {
    WaitForSingleObject(m, INFINITE);
    SetEvent(held);
    // Bounded, so the thread ends even if the test gives up before setting the event.
    WaitForSingleObject(release, 10000);
    ReleaseMutex(m);
  });
  ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
  HANDLE both[2] = {e, m};
  // The event is set but the mutex is not free. Taking the event early and then timing out would
  // lose the signal.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << "still set";
  // The check above consumed the event, so it is set anew for the wait that should succeed.
  SetEvent(e);
  SetEvent(release);
  owner.join();
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "taken with the mutex";
  EXPECT_TRUE(ReleaseMutex(m));
  for (HANDLE h : {m, e, held, release}) CloseHandle(h);
}

TEST(Waits, BadArgumentsFail) {
  std::vector<HANDLE> many;
  // Windows allows at most 64 objects in one wait, so 65 is the first count to be refused.
  for (int i = 0; i < 65; ++i) many.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(65, many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The same handle twice is refused even when waiting for just one of them.
  HANDLE twice[2] = {many[0], many[0]};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The value is kept to be used after closing; the clean-up loop skips index 1 so as not to close
  // it twice.
  HANDLE stale = many[1];
  CloseHandle(stale);
  EXPECT_EQ(WaitForSingleObject(stale, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (size_t i = 0; i < many.size(); ++i)
    if (i != 1) CloseHandle(many[i]);
}

TEST(Waits, TimeoutEndsTheWait) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e, 100), WAIT_TIMEOUT);
  // Unsigned subtraction gives the right span even if the tick count wraps in between.
  EXPECT_GE(GetTickCount() - start, 100u);
  CloseHandle(e);
}

TEST(Mutexes, ReentrantOwnedAndAbandonedWhenTheOwnerEnds) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "re-entrant for its owner";
  // Ownership belongs to a thread, so this needs a second one: it can neither take the mutex nor
  // release it for its owner.
  std::thread([m] {
    EXPECT_EQ(WaitForSingleObject(m, 10), WAIT_TIMEOUT);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  }).join();
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  // Two waits are undone by two releases; a third has nothing left to release.
  EXPECT_FALSE(ReleaseMutex(m));

  std::thread([m] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();  // ends owning it
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m)) << "the abandoned wait gave ownership";
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandoned only once";
  ReleaseMutex(m);
  CloseHandle(m);
}

// Lives on the stack of the test, which therefore waits for the thread to end before it returns.
struct TakeAndEndArgs {
  HANDLE mutex;
  HANDLE held;
};

DWORD WINAPI TakeAndEnd(LPVOID parameter) {
  // Ends owning the mutex once the main thread waits for it.
  auto* args = static_cast<TakeAndEndArgs*>(parameter);
  // Each failure has its own exit code, so the test can tell which step went wrong.
  if (WaitForSingleObject(args->mutex, 0) != WAIT_OBJECT_0) return 1;
  SetEvent(args->held);
  // Returning while the mutex is held is the point: the thread ends only when the main thread is
  // seen waiting, so the wait is woken by the abandonment and does not find it done.
  return WaitForWaiters(args->mutex, 1) ? 0 : 2;
}

TEST(Mutexes, AWaiterBlockedWhenTheOwnerEndsGetsItAbandoned) {
  TakeAndEndArgs args{CreateMutexW(nullptr, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE m = args.mutex;
  HANDLE t = CreateThread(nullptr, 0, TakeAndEnd, &args, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(args.held, 10000), WAIT_OBJECT_0);
  // This wait is also what lets the owner end, so the two threads cannot miss each other.
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 0u) << "1: the thread did not get the mutex, 2: the wait never began";
  EXPECT_TRUE(ReleaseMutex(m));
  // A mutex taken over as abandoned must enter and leave this thread's record like any other.
  EXPECT_EQ(OwnedMutexCount(), 0u);
  CloseHandle(t);
  CloseHandle(args.held);
  CloseHandle(m);
}

TEST(Mutexes, TheOwnedRecordIsBackToZeroAfterAMillionRounds) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE other = CreateMutexW(nullptr, FALSE, nullptr);
  // The checks below are absolute numbers, so the thread has to start without owned mutexes.
  ASSERT_EQ(OwnedMutexCount(), 0u);
  for (int i = 0; i < 1000000; ++i) {
    WaitForSingleObject(m, INFINITE);
    ReleaseMutex(m);
  }
  EXPECT_EQ(OwnedMutexCount(), 0u);
  // Two mutexes owned, one of them three times over, by a single and a multiple wait.
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  // The multiple wait takes "other" for the first time and m for the third. The record counts
  // mutexes and not levels, so it shows 2.
  HANDLE both[2] = {other, m};
  ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(OwnedMutexCount(), 2u);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  // Two of the three levels of m are gone, yet it is still owned; the third release takes it off
  // the record and the release of "other" brings that to 0.
  EXPECT_EQ(OwnedMutexCount(), 2u);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(other));
  EXPECT_EQ(OwnedMutexCount(), 0u);
  CloseHandle(m);
  CloseHandle(other);
}

// Eight threads take one mutex by every kind of wait: never two inside at once, every round counted,
// and each thread ends owning nothing.
TEST(Mutexes, ExcludeUnderContentionWhateverTheWait) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  // Never set, so a wait for either object can only end through the mutex at index 1.
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  constexpr int kThreads = 8, kRounds = 3000;
  int inside = 0;  // under the mutex
  long total = 0;  // under the mutex
  // Atomic because they have to stay right when the mutex does not: overlaps is raised exactly
  // when two threads are inside together.
  std::atomic<int> overlaps{0}, failures{0};
  std::atomic<size_t> leftOwned{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The kind is copied when the thread is made, as t goes on changing. With eight threads and
    // four kinds, each kind runs twice.
    threads.emplace_back([&, kind = t % 4] {
      HANDLE any[2] = {never, m};
      for (int i = 0; i < kRounds; ++i) {
        DWORD r = WAIT_TIMEOUT;
        if (kind == 0) r = WaitForSingleObject(m, INFINITE);
        if (kind == 1) r = WaitForSingleObject(m, 10000);
        // Index 1 is the mutex, so its result is mapped to the plain success the other kinds give;
        // anything else counts as a failure.
        if (kind == 2) r = WaitForMultipleObjects(2, any, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 ? WAIT_OBJECT_0 : WAIT_FAILED;
        if (kind == 3) {
          // Polls with a zero time-out, which mixes threads that never block with those that
          // sleep.
          while ((r = WaitForSingleObject(m, 0)) == WAIT_TIMEOUT) {
          }
        }
        if (r != WAIT_OBJECT_0) {
          ++failures;
          // A failed wait gives no ownership, so the round must neither touch the counters nor
          // release the mutex.
          continue;
        }
        // Plain integers on purpose of the check: inside must go from 0 to 1 each time.
        if (++inside != 1) ++overlaps;
        ++total;
        --inside;
        ReleaseMutex(m);
      }
      // Asked on the worker itself, before it ends, because the count belongs to the calling
      // thread.
      leftOwned += OwnedMutexCount();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  // 8 threads of 3000 rounds make 24000; a lost increment or a skipped round shows as a smaller
  // total.
  EXPECT_EQ(total, long{kThreads} * kRounds);
  EXPECT_EQ(leftOwned.load(), 0u);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "free at the end";
  ReleaseMutex(m);
  CloseHandle(never);
  CloseHandle(m);
}

// A release wakes one waiter; one that was woken but leaves the mutex (its wait-all still lacks an
// event) must wake the next, or that one would wait for ever.
TEST(Mutexes, AWokenWaiterThatLeavesTheMutexWakesTheNext) {
  // Owned by this thread from the start, so both other threads have to queue for it.
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> all{0xDEAD}, single{0xDEAD};
  std::thread first([&] {
    HANDLE both[2] = {e, m};
    // Cannot succeed before the event is set near the end, however often the mutex becomes free.
    all = WaitForMultipleObjects(2, both, TRUE, 20000);
    if (all == WAIT_OBJECT_0) ReleaseMutex(m);
  });
  // The first thread must be waiting before the second starts, so that the one unable to use the
  // mutex is ahead in line.
  ASSERT_TRUE(WaitForWaiters(m, 1));
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread second([&] {
    // A wait that ends at its time-out still takes a free mutex, so the wake is told by the time.
    single = WaitForSingleObject(m, 20000);
    SetEvent(taken);
    if (single == WAIT_OBJECT_0) ReleaseMutex(m);
  });
  ASSERT_TRUE(WaitForWaiters(m, 2));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(taken, 20000), WAIT_OBJECT_0) << "the second waiter was never woken";
  second.join();
  EXPECT_EQ(single.load(), WAIT_OBJECT_0);
  CloseHandle(taken);
  // Only now can the wait for both be met; the second thread has released the mutex and been
  // joined.
  SetEvent(e);
  first.join();
  EXPECT_EQ(all.load(), WAIT_OBJECT_0);
  CloseHandle(e);
  CloseHandle(m);
}

TEST(Semaphores, CountAndMaximum) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  // The count goes from 0 to its maximum of 2, and the previous value reported is the one before
  // the release.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  SetLastError(0);
  // One more would make 3 with a maximum of 2, so the release fails as a whole.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  CloseHandle(s);
}

TEST(NamedObjects, SameNameSameObjectOtherKindFails) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, L"Local\\tarvo-test-event");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Asks for other settings than the first call, but the name exists: the caller gets a handle to
  // that event along with ERROR_ALREADY_EXISTS.
  HANDLE b = CreateEventW(nullptr, FALSE, TRUE, L"Local\\tarvo-test-event");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "one object";
  // Events and mutexes share one set of names, so a name in use by another kind cannot be opened
  // as a mutex.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"Local\\tarvo-test-event"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The backslash after "Local" ends a namespace prefix; "a" is no such prefix, so the name is
  // refused as a path.
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"a\\b"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Handles, DoubleCloseFailsAndTheCountReturnsToItsStart) {
  size_t before = platform::test::OpenHandleCount();
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(reinterpret_cast<uintptr_t>(e) % 4, 1u);
  // Windows leaves the two lowest bits of a handle to the application, so real handles are
  // multiples of 4.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % 4, 0u);
  EXPECT_TRUE(CloseHandle(e));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(platform::test::OpenHandleCount(), before);
}

TEST(Handles, AClosedHandleStaysInvalidWhenItsSlotIsReused) {
  HANDLE old = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(old));
  HANDLE fresh = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // If the value were given out again at once, a stale copy would silently act on the new event.
  EXPECT_NE(fresh, old);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(old));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(old, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(fresh)) << "an event is no mutex";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The event was created set with manual reset, and the refused calls have left it so.
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
  CloseHandle(fresh);
}

// Threads use, duplicate and close handles while others replace them: each call works or fails with
// ERROR_INVALID_HANDLE, and the table ends as it began.
TEST(Handles, ConcurrentUseDuplicationAndCloseAreSafe) {
  const size_t before = platform::test::OpenHandleCount();
  constexpr int kSlots = 16;
  std::atomic<HANDLE> slots[kSlots];
  for (auto& slot : slots) slot = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> odd{0};
  auto user = [&](uint32_t seed) {
    for (int i = 0; i < 20000; ++i) {
      // A small generator of pseudo-random numbers; the unsigned overflow is intended. The slot is
      // picked from the upper bits, since the low bits of such a sequence repeat after few steps.
      seed = seed * 1664525u + 1013904223u;
      // The handle may be closed by another thread any time after this load, so an invalid handle
      // is an expected answer below.
      HANDLE h = slots[(seed >> 16) % kSlots].load();
      if (!SetEvent(h) && GetLastError() != ERROR_INVALID_HANDLE) ++odd;
      DWORD r = WaitForSingleObject(h, 0);
      if (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT && !(r == WAIT_FAILED && GetLastError() == ERROR_INVALID_HANDLE))
        ++odd;
      HANDLE copy = nullptr;
      if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        // The copy belongs to this thread alone, so closing it has to succeed even when the
        // original is gone.
        if (!CloseHandle(copy)) ++odd;
      } else if (GetLastError() != ERROR_INVALID_HANDLE) {
        ++odd;
      }
    }
  };
  auto closer = [&](uint32_t seed) {
    for (int i = 0; i < 5000; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The exchange gives each old handle to exactly one closer, which is why a failing close
      // counts as an error here.
      HANDLE old = slots[(seed >> 16) % kSlots].exchange(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!CloseHandle(old)) ++odd;
    }
  };
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) threads.emplace_back(user, t + 1);
  for (uint32_t t = 0; t < 2; ++t) threads.emplace_back(closer, t + 100);
  for (auto& thread : threads) thread.join();
  // One live handle remains in each slot; closing them brings the count back to where it began.
  for (auto& slot : slots) EXPECT_TRUE(CloseHandle(slot.load()));
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(platform::test::OpenHandleCount(), before);
}

TEST(Handles, ClosingDuringAnotherThreadsWaitIsSafe) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  // A second handle to the same event, needed to set it once the first is closed.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  Waiter w(e, 5000);
  // Closing before the wait has begun would make it fail with an invalid handle instead of testing
  // a wait in progress.
  EXPECT_TRUE(WaitForWaiters(e, 1));
  CloseHandle(e);  // the waiter still holds the object
  SetEvent(copy);
  w.thread.join();
  EXPECT_EQ(w.result, WAIT_OBJECT_0);
  CloseHandle(copy);
}

DWORD WINAPI ReturnSeven(LPVOID parameter) {
  // Held back until the test sets the event, so the thread is certain to be running when its exit
  // code is first asked for.
  WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
  return 7;
}

TEST(Threads, HandleSignalsAtExitWithItsCode) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, ReturnSeven, go, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  // A running thread has no exit code yet and reports this value in its place.
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(t, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  CloseHandle(go);
}

// The name the kernel shows for the calling thread (top, perf and debuggers read it there).
std::string KernelNameOfThisThread() {
  // Linux lists threads here by kernel id, so the lookup works only if GetCurrentThreadId returns
  // that id. An unreadable file leaves the name empty.
  std::ifstream comm("/proc/self/task/" + std::to_string(GetCurrentThreadId()) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(Threads, ADescriptionNamesTheThreadToTheSystemsTools) {
  // Linux keeps 15 bytes of a thread name. For "GlobalReqQueueWorker1" the closing "1" takes one
  // byte and the first 14 letters the rest; for the long number "1234" takes four, leaving 11 for
  // "Worker12345". In the last case 14 bytes are used, and the next letter needs two.
  const struct {
    const wchar_t* description;
    const char* kernel;
  } cases[] = {
      {L"FilePushManager", "FilePushManager"},          // 15 bytes: whole
      {L"GlobalReqQueueWorker1", "GlobalReqQueue1"},    // the beginning and the closing number
      {L"routingAdapterWatcher", "routingAdapterW"},
      {L"Worker12345678901234", "Worker123451234"},     // at most four digits of the number
      {L"\u00dcberwachungsdienst", "\xC3\x9C" "berwachungsdi"},  // "\u00dc" is two bytes
      {L"\u00dcbertragungsp\u00fcfung", "\xC3\x9C" "bertragungsp"},  // one across the 15th byte is left out
  };
  for (const auto& c : cases) {
    std::string seen;
    // Each case names a thread of its own, so the test's main thread keeps its name; the join
    // makes reading the result sound.
    std::thread([&] {
      EXPECT_EQ(SetThreadDescription(GetCurrentThread(), c.description), 0);
      seen = KernelNameOfThisThread();
    }).join();
    EXPECT_EQ(seen, c.kernel);
  }
}

TEST(Time, TickCountWrapsAt32Bits) {
  // 200 ms before the wrap: room for a descheduled moment between setting the offset and reading.
  platform::test::SetTickOffset(0x100000000ull - GetTickCount64() % 0x100000000ull - 200);
  DWORD before = GetTickCount();
  EXPECT_GT(before, 0xFFFFFF00u);
  // Longer than the 200 ms left, so the wrap falls inside the sleep.
  Sleep(300);
  DWORD after = GetTickCount();
  EXPECT_LT(after, 10000u) << "wrapped";
  // Subtracting as unsigned 32-bit values gives the elapsed time across the wrap, though the later
  // count is the smaller number.
  EXPECT_GE(static_cast<DWORD>(after - before), 300u);
  // The offset would otherwise stay in force for tests that run later in the process.
  platform::test::SetTickOffset(0);
}

TEST(Time, FileTimeOfTheEpochAndBeforeIt) {
  // The third field is the day of the week, 4 for Thursday, and the fourth the day of the month.
  SYSTEMTIME epoch{1970, 1, 4, 1, 0, 0, 0, 0};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
  // File times count steps of 100 ns from the start of 1601; this is the count at the start of
  // 1970.
  EXPECT_EQ(platform::FromFileTime(ft), 116444736000000000LL);
  // Ten million steps are one second, so the result is the last second of 1969 and checks that
  // times before 1970 convert too.
  FILETIME before = platform::ToFileTime(116444736000000000LL - 10000000LL);
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&before, &st));
  EXPECT_EQ(st.wYear, 1969);
  EXPECT_EQ(st.wMonth, 12);
  EXPECT_EQ(st.wDay, 31);
  EXPECT_EQ(st.wHour, 23);
  EXPECT_EQ(st.wMinute, 59);
  EXPECT_EQ(st.wSecond, 59);
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  EXPECT_EQ(f.QuadPart, 10000000);
}

}  // namespace
