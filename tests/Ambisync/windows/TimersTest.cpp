/*
 * Drives a timer table through a clock held in a plain variable, so no test really waits. Delays
 * and periods go in as seconds, and Poll fires what is due and returns the milliseconds to the
 * next firing, or -1 when nothing is scheduled. Setting, cancelling and stopping only change the
 * table's entries; firing and removal happen inside Poll, so the tests check state both before and
 * after a poll. The free functions do the same work on the table that g_Timers points to.
 */
#include "windows/Timers.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tarvo::sync {
namespace {

struct Owner {
  // The target is bound to this Owner's address, so an Owner has to stay where it was constructed
  // while its timer is in use.
  CTarget timer{this, &Owner::OnTimer};
  int fired = 0;
  std::function<void(CTarget&)> action;
  std::vector<int>* order = nullptr;
  int name = 0;

  void OnTimer(CTarget& target) {
    EXPECT_EQ(&target, &timer);
    ++fired;
    if (order) order->push_back(name);
    if (action) action(target);
  }
};

// A table on a clock the test moves by hand.
class TimerTableTest : public ::testing::Test {
 protected:
  // Declared before the table so that it is initialised before the table's clock can read it. The
  // lambda reads it afresh on each call, so changing it moves the table's time.
  int64_t now = 5'000'000;
  CTimerTable table{[this] { return now; }};
};

TEST_F(TimerTableTest, PeriodicTimerFiresAtTheNextPollThenEveryPeriod) {
  Owner t;
  EXPECT_TRUE(table.SetTimer(&t.timer, 0, 60));
  EXPECT_EQ(t.fired, 0);  // only a poll fires it
  EXPECT_EQ(table.Poll(), 60000);
  EXPECT_EQ(t.fired, 1);
  // One millisecond short of the period: nothing fires and Poll reports the 1 ms that is left.
  now += 59999;
  EXPECT_EQ(table.Poll(), 1);
  EXPECT_EQ(t.fired, 1);
  now += 1;
  EXPECT_EQ(table.Poll(), 60000);
  EXPECT_EQ(t.fired, 2);
  // A late poll: the next firing counts from the poll at which it fired.
  now += 90000;
  // The poll came 30 seconds late. Counting from the missed due time would give 30000 here, not
  // 60000.
  EXPECT_EQ(table.Poll(), 60000);
  EXPECT_EQ(t.fired, 3);
}

TEST_F(TimerTableTest, OneShotTimerFiresOnceAndStaysInTheTable) {
  Owner t;
  // A period of -1 makes the timer fire once, after the 5 second delay.
  table.SetTimer(&t.timer, 5, -1);
  EXPECT_EQ(table.Poll(), 5000);
  now += 5000;
  EXPECT_EQ(table.Poll(), -1);
  EXPECT_EQ(t.fired, 1);
  now += 100000;
  EXPECT_EQ(table.Poll(), -1);
  EXPECT_EQ(t.fired, 1);
  EXPECT_TRUE(table.IsTimerActive(&t.timer));  // unscheduled, not stopped
  EXPECT_TRUE(table.RestartTimer(&t.timer, 1));
  now += 1000;
  table.Poll();
  EXPECT_EQ(t.fired, 2);
}

TEST_F(TimerTableTest, PollGivesTheTimeToTheNextDueTimer) {
  EXPECT_EQ(table.Poll(), -1);
  Owner never, soon, later;
  // A delay of -1 puts the timer in the table without scheduling it, so its 10 second period never
  // starts and Poll still returns -1.
  table.SetTimer(&never.timer, -1, 10);
  EXPECT_EQ(table.Poll(), -1);
  EXPECT_TRUE(table.IsTimerActive(&never.timer));
  table.SetOneShotTimer(&later.timer, 3);
  table.SetOneShotTimer(&soon.timer, 1.2345);  // truncated to 1234 ms
  EXPECT_EQ(table.Poll(), 1234);
  EXPECT_EQ(soon.fired + later.fired + never.fired, 0);
}

// Cancelling makes the timer inactive at once, but its entry stays until the next poll.
// RestartTimer needs that entry, so it succeeds before the poll and fails after it.
TEST_F(TimerTableTest, CancelledTimerCanBeRevivedOnlyBeforeThePoll) {
  Owner t;
  table.SetTimer(&t.timer, 1, -1);
  table.Poll();
  EXPECT_TRUE(table.CancelTimer(&t.timer));
  EXPECT_FALSE(table.IsTimerActive(&t.timer));
  EXPECT_TRUE(table.RestartTimer(&t.timer, 1));
  EXPECT_TRUE(table.IsTimerActive(&t.timer));
  now += 1000;
  table.Poll();
  EXPECT_EQ(t.fired, 1);

  table.StopTimer(&t.timer);
  table.Poll();  // removes it
  EXPECT_FALSE(table.RestartTimer(&t.timer, 1));
  EXPECT_FALSE(table.CancelTimer(&t.timer));
  EXPECT_FALSE(table.IsTimerActive(&t.timer));
  // SetTimer brings it back as a new entry.
  table.SetTimer(&t.timer, 0, -1);
  table.Poll();
  EXPECT_EQ(t.fired, 2);
}

TEST_F(TimerTableTest, StoppedTimerNeverFires) {
  Owner t;
  table.SetTimer(&t.timer, 0, 1);
  table.StopTimer(&t.timer);
  EXPECT_EQ(table.Poll(), -1);
  EXPECT_EQ(t.fired, 0);
}

TEST_F(TimerTableTest, HandlerThatStopsItsTimerRemovesItInTheSamePass) {
  Owner t, other;
  t.action = [&](CTarget& self) { table.StopTimer(&self); };
  table.SetTimer(&t.timer, 0, 10);
  table.SetTimer(&other.timer, 2, -1);
  EXPECT_EQ(table.Poll(), 2000);  // the stopped timer's period no longer counts
  EXPECT_EQ(t.fired, 1);
  // The false result shows that the entry went during the poll that ran the handler; no second
  // poll was needed.
  EXPECT_FALSE(table.RestartTimer(&t.timer, 0));
}

TEST_F(TimerTableTest, HandlersMayRearmAndCreateTimers) {
  Owner self, created;
  std::vector<int> order;
  self.action = [&](CTarget& target) {
    // OnTimer counts before it calls the action, so the first firing sees 1. The second firing
    // sees 2 and does not rearm, which lets the next Poll return -1.
    if (self.fired == 1) {
      table.SetTimer(&target, 0, -1);        // again at once: the loop must not sleep
      table.SetTimer(&created.timer, 0, -1);  // new: waits for the next poll
    }
  };
  created.order = &order;
  created.name = 2;
  self.order = &order;
  self.name = 1;
  table.SetTimer(&self.timer, 0, -1);
  EXPECT_EQ(table.Poll(), 0);
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_EQ(table.Poll(), -1);
  EXPECT_EQ(order, (std::vector<int>{1, 1, 2}));  // in the order they joined the table
}

TEST_F(TimerTableTest, TimersFireInTheOrderTheyJoined) {
  std::vector<int> order;
  Owner a, b, c;
  // The joining order differs from the declaration order, and names are given out while joining,
  // so 1, 2, 3 can only come from the order of the SetTimer calls.
  Owner* owners[] = {&c, &a, &b};
  int name = 0;
  for (Owner* o : owners) {
    o->order = &order;
    o->name = ++name;
    table.SetTimer(&o->timer, 0, -1);
  }
  table.Poll();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(TimerTableTest, ClearEmptiesOnlyThePolledTimers) {
  Owner polled, fresh;
  table.SetTimer(&polled.timer, 0, 1);
  table.Poll();
  // Set after the poll, so this timer is still waiting to be taken in, and Clear leaves it alone.
  table.SetTimer(&fresh.timer, 0, -1);
  EXPECT_TRUE(table.Clear());
  EXPECT_FALSE(table.IsTimerActive(&polled.timer));
  EXPECT_TRUE(table.IsTimerActive(&fresh.timer));
  now += 5000;
  table.Poll();
  // Five seconds cover several of its 1 second periods, yet the count stays at the one firing
  // before Clear.
  EXPECT_EQ(polled.fired, 1);
  EXPECT_EQ(fresh.fired, 1);
}

TEST(TimerFunctions, OperateOnTheCurrentTable) {
  Owner t;
  // Constructing a table makes it the current one and destroying it resets the pointer to null.
  // This check therefore needs every earlier table to be gone; without a table the functions
  // return false.
  EXPECT_EQ(g_Timers, nullptr);
  EXPECT_FALSE(SetTimer(&t.timer, 0, -1));
  EXPECT_FALSE(IsTimerActive(&t.timer));
  {
    int64_t now = 1000;
    CTimerTable table([&] { return now; });
    EXPECT_EQ(g_Timers, &table);
    EXPECT_TRUE(SetTimer(&t.timer, 1, -1));
    EXPECT_TRUE(IsTimerActive(&t.timer));
    EXPECT_TRUE(CancelTimer(&t.timer));
    EXPECT_TRUE(RestartTimer(&t.timer, 0));
    SetOneShotTimer(&t.timer, 0);
    table.Poll();
    // The timer was set, restarted and set again, yet it fires once: a target has a single entry,
    // which later calls reschedule.
    EXPECT_EQ(t.fired, 1);
    StopTimer(&t.timer);
    EXPECT_FALSE(IsTimerActive(&t.timer));
  }
  EXPECT_EQ(g_Timers, nullptr);
}

}  // namespace
}  // namespace tarvo::sync
