/*
 * Runs the event, the recursive mutex, the repeating thread and the call loop on real threads.
 * Calls go into the loop's queue from the test or a helper thread, and the loop thread takes them
 * out; a waited call blocks its caller until it has run or been dropped. Where the order matters,
 * a test first holds the loop inside one call, fills the queue and then lets go. The event's wait
 * returns true on timeout, so a false result means the event was set.
 */
#include "engine/ThreadWithLoop.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "windows/Timers.h"

namespace tarvo::sync {
namespace {

using test::LogCapture;

constexpr int64_t kBound = 10000;  // generous bound for a wait on another thread

// The loop with its queue reachable, so a test can see when a call has been queued.
class TestLoop : public CThreadWithLoop {
 public:
  using CThreadWithLoop::m_CallQueue;
};

// Records the order in which calls ran.
class Order {
 public:
  // Calls add values on the loop thread while the test reads from its own, so both sides take the
  // lock and the reader gets a copy.
  void Add(int value) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_values.push_back(value);
  }
  std::vector<int> Values() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_values;
  }

 private:
  std::mutex m_lock;
  std::vector<int> m_values;
};

// Holds the loop thread inside one call until opened.
struct Gate {
  CSyncEvent entered;
  CSyncEvent open;
  // Returns once the loop thread is inside the call, so whatever is posted next stays queued until
  // open is set. The call uses this gate, which must outlive it.
  void BlockLoop(CThreadWithLoop& loop) {
    loop.Post([this] {
      entered.Set();
      // The bound lets the loop thread go on even when a failed test never opens the gate.
      open.WaitMs(kBound);
    });
    ASSERT_FALSE(entered.WaitMs(kBound));
  }
};

TEST(CSyncEvent, WaitIsTrueWhenNotSetInTime) {
  CSyncEvent event;
  EXPECT_FALSE(event.IsSet());
  EXPECT_TRUE(event.WaitMs(0));
  EXPECT_TRUE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.IsSet());
  EXPECT_FALSE(event.WaitMs(0));
  // A negative time is tried only while the event is set, so neither of these waits can block.
  EXPECT_FALSE(event.Wait(-1));
  EXPECT_FALSE(event.WaitMs(-1));
  EXPECT_TRUE(event.IsSet());  // manual reset
  event.Reset();
  EXPECT_TRUE(event.WaitMs(1));
}

TEST(CMutex, IsRecursiveAndExcludesOtherThreads) {
  CMutex mutex;
  {
    CMutexLock outer(mutex);
    CMutexLock inner(mutex);
  }
  // A plain long with no atomic access: only the mutex keeps the two threads from losing
  // increments, and 2 x 20000 must give exactly 40000.
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      CMutexLock hold(mutex);
      CMutexLock again(mutex);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
}

// The first call throws a standard exception, the second an int, and the third ends the repetition
// by resetting Running. Reaching the third shows that neither exception ended the thread.
struct Repeater {
  CThread thread;
  int calls = 0;
  CSyncEvent third;
  static void Procedure(void* self) {
    auto* r = static_cast<Repeater*>(self);
    if (++r->calls == 1) throw std::runtime_error("boom");
    if (r->calls == 2) throw 42;
    EXPECT_TRUE(r->thread.IsCurrentThread());
    r->thread.Running().Reset();
    r->third.Set();
  }
};

TEST(CThread, CallsItsProcedureUntilRunningIsReset) {
  LogCapture log;
  Repeater r;
  EXPECT_EQ(r.thread.ThreadId(), 0u);
  ASSERT_EQ(r.thread.Start(&Repeater::Procedure, &r), 0);
  EXPECT_FALSE(r.thread.IsCurrentThread());
  EXPECT_FALSE(r.third.WaitMs(kBound));
  r.thread.Join();
  // Read without a lock, which is sound because Join has already ended the thread that wrote it.
  EXPECT_EQ(r.calls, 3);
  EXPECT_EQ(r.thread.ThreadId(), 0u);
  EXPECT_TRUE(log.Has("info", "CThread exception: boom"));
  EXPECT_TRUE(log.Has("info", "CThread exception: unknown"));
}

TEST(CThreadWithLoop, CallsQueuedBeforeStartRunFirstInOrder) {
  TestLoop loop;
  Order order;
  for (int i = 1; i <= 3; ++i) loop.Post([&order, i] { order.Add(i); });
  loop.PostFront([&order] { order.Add(0); });
  ASSERT_TRUE(loop.Start());
  // This waited call is queued behind the others, so its return means 0 to 3 have run too and the
  // list is complete.
  loop.CallWaitResponse([&order] { order.Add(4); });
  EXPECT_EQ(order.Values(), (std::vector<int>{0, 1, 2, 3, 4}));
  loop.Stop();
}

TEST(CThreadWithLoop, PriorityCallRunsBeforeTheQueuedCalls) {
  TestLoop loop;
  ASSERT_TRUE(loop.Start());
  Gate gate;
  gate.BlockLoop(loop);
  Order order;
  for (int i = 1; i <= 10; ++i) loop.Post([&order, i] { order.Add(i); });

  // The ten posts may have left the wake event set; without this reset the wait below could return
  // before the priority call is queued.
  loop.m_CallQueue.Wake().Reset();  // the loop is held inside its batch and does not touch it
  // The call blocks until the loop runs it, and the loop is held until the gate opens, so it needs
  // a thread of its own.
  std::thread caller([&] { loop.PriorityCallWaitResponse([&order] { order.Add(0); }); });
  ASSERT_FALSE(loop.m_CallQueue.Wake().WaitMs(kBound));  // the priority call is queued
  gate.open.Set();
  caller.join();
  loop.Stop();
  EXPECT_EQ(order.Values(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(CThreadWithLoop, WaitedCallOnTheLoopThreadRunsInline) {
  LogCapture log;
  TestLoop loop;
  ASSERT_TRUE(loop.Start());
  Order order;
  loop.CallWaitResponse([&] {
    order.Add(1);
    // Queueing here would make the loop thread wait for itself for good, so the nested calls run
    // in place and a log line records it.
    loop.CallWaitResponse([&] { order.Add(2); });
    loop.PriorityCallWaitResponse([&] { order.Add(3); });
    loop.CallWaitResponse([] { throw std::runtime_error("inner"); });
    order.Add(4);
  });
  EXPECT_EQ(order.Values(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(log.Has("critical", "CallWaitResponse cicle"));
  EXPECT_TRUE(log.Has("critical", "PriorityCallWaitResponse cicle"));
  EXPECT_TRUE(log.Has("error", "CallWaitResponse/exception"));
  loop.Stop();
}

TEST(CThreadWithLoop, ThrowingCallsAreLoggedAndTheLoopGoesOn) {
  LogCapture log;
  TestLoop loop;
  ASSERT_TRUE(loop.Start());
  loop.CallWaitResponse([] { throw std::runtime_error("waited"); });
  EXPECT_TRUE(log.Has("error", "PerformAndSignal: Exception"));
  loop.Post([] { throw 7; });
  bool ran = false;
  // Being queued after the throwing call, this one shows the loop survived and that the exception
  // was logged before the check below.
  loop.CallWaitResponse([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(log.Has("error", " ThreadedRun: Exception"));
  loop.Stop();
}

TEST(CThreadWithLoop, StopRunsEarlierCallsAndNeverLaterOnes) {
  LogCapture log;
  Order order;
  {
    TestLoop loop;
    ASSERT_TRUE(loop.Start());
    Gate gate;
    gate.BlockLoop(loop);
    for (int i = 1; i <= 5; ++i) loop.Post([&order, i] { order.Add(i); });
    gate.open.Set();
    loop.Stop();
    EXPECT_EQ(order.Values(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(loop.ThreadId(), 0u);

    loop.Post([&order] { order.Add(99); });
    // A waited call nobody will run is taken back and the caller returns.
    bool ran = false;
    // With the thread gone, waiting for this call would not end; it is dropped with an error and
    // ran stays false.
    loop.CallWaitResponse([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log.Has("error", "CallAndWait: no thread serves the queue, call dropped"));
    loop.Stop();  // a second Stop returns at once
  }
  // Checked again after the loop is destroyed, so the destructor must not run the leftover 99
  // either.
  EXPECT_EQ(order.Values(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(CThreadWithLoop, StopWithoutStartReturnsAtOnce) {
  Order order;
  {
    TestLoop loop;
    loop.Post([&order] { order.Add(1); });
    loop.Stop();
  }
  EXPECT_TRUE(order.Values().empty());
}

TEST(CThreadWithLoop, ClearedWaitedCallReleasesItsWaiter) {
  TestLoop loop;
  ASSERT_TRUE(loop.Start());
  Gate gate;
  gate.BlockLoop(loop);
  bool ran = false;
  loop.m_CallQueue.Wake().Reset();
  std::thread caller([&] { loop.CallWaitResponse([&] { ran = true; }); });
  ASSERT_FALSE(loop.m_CallQueue.Wake().WaitMs(kBound));
  // The loop is still held, so the waiter can only be released by the clearing itself, and ran
  // must stay false.
  loop.ClearCalls();
  caller.join();
  EXPECT_FALSE(ran);
  gate.open.Set();
  loop.Stop();
}

struct Rearming {
  CTarget timer{this, &Rearming::OnTimer};
  int fired = 0;
  CSyncEvent done;
  void OnTimer(CTarget& self) {
    // Firings 1 and 2 arm the timer again and the third sets done, so fired is 3 when the test
    // wakes.
    if (++fired < 3) {
      SetTimer(&self, 0, -1);
    } else {
      done.Set();
    }
  }
};

TEST(CThreadWithLoop, RunsDueTimersWithoutSleeping) {
  // Declared first and so destroyed last, after the loop and the timer.
  CTimerTable table;
  TestLoop loop;
  ASSERT_TRUE(loop.Start());
  Rearming r;
  // Set from a host thread while the loop sleeps: the loop wakes for the next call, then polls.
  SetTimer(&r.timer, 0, -1);
  loop.Post([] {});
  // A timer re-armed with delay 0 makes the loop turn again at once; a 50 s sleep would miss the bound.
  EXPECT_FALSE(r.done.WaitMs(kBound));
  EXPECT_EQ(r.fired, 3);
  loop.Stop();
}

TEST(CThreadWithLoop, SleepFollowsThePollResult) {
  // Pairs of poll result and expected sleep: -1 gives the full 50000, 0 gives no sleep, and larger
  // results are capped, so 50001 becomes 50000.
  const std::pair<int64_t, int64_t> cases[] = {{-1, 50000}, {0, 0}, {1, 1}, {1234, 1234}, {50000, 50000}, {50001, 50000}};
  for (const auto& [poll, wait] : cases) EXPECT_EQ(CThreadWithLoop::WaitTimeFor(poll), wait) << poll;
}

}  // namespace
}  // namespace tarvo::sync
