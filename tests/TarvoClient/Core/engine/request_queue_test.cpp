#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/engine/RequestQueue.h"
#include "Core/Shutdown.h"
#include "../WorkerTestSupport.h"
#include "windows.h"

namespace {

using tarvo::test::WorkerLogTest;

// Counts what happened to the requests of one test.
struct Tally {
  std::atomic<int> executed{0};
  std::atomic<int> destroyed{0};
};

class FnRequest : public IRequest {
 public:
  FnRequest(const char* name, Tally& tally, std::function<void()> work = {})
      : m_name(name), m_tally(tally), m_work(std::move(work)) {}
  ~FnRequest() override {
    ++m_tally.destroyed;
    if (m_gone) SetEvent(m_gone);
  }
  // Sets the event once the request has been destroyed (after the tally counted it).
  void SignalWhenGone(HANDLE event) { m_gone = event; }
  void Execute(HANDLE) override {
    ++m_tally.executed;
    if (m_work) m_work();
  }
  const char* GetName() override { return m_name; }

 private:
  const char* m_name;
  Tally& m_tally;
  std::function<void()> m_work;
  HANDLE m_gone = nullptr;
};

class RequestQueueTest : public WorkerLogTest {
 protected:
  int CountLogged(const std::string& text) const {
    auto texts = LogTexts();
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
  }
  // Whether some logged text is the head, one digit, then the tail.
  bool LoggedWithDigit(const std::string& head, const std::string& tail) const {
    auto texts = LogTexts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.size() == head.size() + 1 + tail.size() && t.compare(0, head.size(), head) == 0 &&
             std::isdigit(static_cast<unsigned char>(t[head.size()])) && t.compare(head.size() + 1, tail.size(), tail) == 0;
    });
  }
  bool LoggedContaining(const std::string& part) const {
    auto texts = LogTexts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  }
  // A request that sets the event when it runs.
  static IRequest* Signal(const char* name, Tally& tally, HANDLE event) {
    return new FnRequest(name, tally, [event] { SetEvent(event); });
  }
  HANDLE NewEvent() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_events.push_back(event);
    return event;
  }
  ~RequestQueueTest() override {
    for (HANDLE event : m_events) CloseHandle(event);
  }

 private:
  std::vector<HANDLE> m_events;
};

TEST_F(RequestQueueTest, TheFirstPostStartsEveryWorkerAndAStoppedQueueStartsAgain) {
  Tally tally;
  CRequestQueue queue("DI_RQ", 2);
  EXPECT_FALSE(queue.IsStarted());
  HANDLE ran = NewEvent();
  queue.Post(Signal("First", tally, ran));
  ASSERT_EQ(WaitForSingleObject(ran, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(queue.IsStarted());
  EXPECT_EQ(CountLogged("Starting: CRequestQueue"), 1);
  EXPECT_EQ(CountLogged("Thread Started: DI_RQWorker0"), 1);
  EXPECT_EQ(CountLogged("Thread Started: DI_RQWorker1"), 1);

  queue.Stop();
  EXPECT_FALSE(queue.IsStarted());
  HANDLE ranAgain = NewEvent();
  queue.Post(Signal("Second", tally, ranAgain));
  ASSERT_EQ(WaitForSingleObject(ranAgain, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(CountLogged("Starting: CRequestQueue"), 2);
  EXPECT_EQ(tally.executed.load(), 2);
}

// Idle workers sleep on a wake of their own, not on the stop event: a stop asked by the queue or by the
// process's thread pool must still end them at once, not at their next look 10 s later (the pool gives
// its threads 1.5 s before it terminates them).
TEST_F(RequestQueueTest, SleepingWorkersEndAtOnceWhenTheQueueOrThePoolStopsThem) {
  Tally tally;
  RFThreadPool pool;
  RFThreadPool* previous = RFThreadPool::SetInstanceForTests(&pool);
  {
    CRequestQueue queue("Sleepy", 3);
    HANDLE ran = NewEvent();
    queue.Post(Signal("Wake", tally, ran));
    ASSERT_EQ(WaitForSingleObject(ran, 10000), WAIT_OBJECT_0);
    Sleep(50);  // every worker has gone to sleep
    DWORD began = GetTickCount();
    queue.Stop();
    // At once, not at the workers' next look 10 s later (the bound leaves room for a loaded machine).
    EXPECT_LT(GetTickCount() - began, 5000u);
    EXPECT_FALSE(queue.IsStarted());

    HANDLE ranAgain = NewEvent();
    queue.Post(Signal("Again", tally, ranAgain));
    ASSERT_EQ(WaitForSingleObject(ranAgain, 10000), WAIT_OBJECT_0);
    Sleep(50);
    EXPECT_TRUE(RFThreadPool::ShutdownAll());
    EXPECT_FALSE(queue.IsStarted());
  }
  RFThreadPool::SetInstanceForTests(previous);
  EXPECT_FALSE(LoggedContaining("StopThread failed"));
  EXPECT_FALSE(LoggedContaining("TerminateThread failed"));
  for (const char* worker : {"SleepyWorker0", "SleepyWorker1", "SleepyWorker2"}) {
    EXPECT_EQ(CountLogged(std::string("Thread Started: ") + worker), 2) << worker;
  }
  EXPECT_EQ(tally.executed.load(), 2);
}

TEST_F(RequestQueueTest, AQueueWithoutWorkersStartsAtEveryPostAndRunsNothing) {
  Tally tally;
  {
    CRequestQueue queue("Empty", 0);
    queue.Post(new FnRequest("A", tally));
    queue.Post(new FnRequest("B", tally));
    EXPECT_FALSE(queue.IsStarted());
    EXPECT_EQ(CountLogged("Starting: CRequestQueue"), 2);
    std::unique_ptr<IRequest> oldest(queue.Pop());  // now the caller's
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->GetName(), std::string("A"));
    oldest.reset();
    EXPECT_EQ(tally.destroyed.load(), 1);
  }
  EXPECT_EQ(tally.executed.load(), 0);
  EXPECT_EQ(tally.destroyed.load(), 2);  // B was discarded with the queue
}

TEST_F(RequestQueueTest, OneWorkerRunsRequestsInTheOrderPostedAndSurvivesAThrow) {
  Tally tally;
  CRequestQueue queue("One", 1);
  std::mutex lock;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  auto record = [&](int n) {
    return [&, n] {
      int now = ++running;
      mostAtOnce = std::max(mostAtOnce.load(), now);
      {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(n);
      }
      --running;
    };
  };
  HANDLE gate = NewEvent();
  queue.Post(new FnRequest("Gate", tally, [gate] { WaitForSingleObject(gate, 10000); }));
  queue.Post(new FnRequest("Thrower", tally, [] { throw std::runtime_error("request failed"); }));
  for (int n = 1; n <= 3; ++n) queue.Post(new FnRequest("Step", tally, record(n)));
  HANDLE last = NewEvent();
  queue.Post(Signal("Last", tally, last));
  SetEvent(gate);
  ASSERT_EQ(WaitForSingleObject(last, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(mostAtOnce.load(), 1);
  EXPECT_EQ(tally.executed.load(), 6);
  EXPECT_GE(tally.destroyed.load(), 5);  // the thrower too; the last one is being destroyed
  // The failure is not swallowed: the log names what failed and why.
  auto texts = LogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "CRequestQueue: Execute: request failed"), texts.end());
}

TEST_F(RequestQueueTest, WhileOneWorkerIsHeldTheOthersServeEveryRequestPostedMeanwhile) {
  Tally tally;
  CRequestQueue queue("Many", 3);
  HANDLE held = NewEvent();
  HANDLE gate = NewEvent();
  queue.Post(new FnRequest("Gate", tally, [=] {
    SetEvent(held);
    WaitForSingleObject(gate, 10000);
  }));
  ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
  constexpr int kBurst = 200;
  std::atomic<int> ran{0};
  HANDLE all = NewEvent();
  for (int i = 0; i < kBurst; ++i) {
    queue.Post(new FnRequest("Step", tally, [&ran, all] {
      if (++ran == kBurst) SetEvent(all);
    }));
  }
  // Well inside the 10 s after which an idle worker looks at the queue by itself: a wake that got lost
  // between the workers shows here.
  EXPECT_EQ(WaitForSingleObject(all, 5000), WAIT_OBJECT_0) << ran.load() << " of " << kBurst;
  SetEvent(gate);
  queue.Stop();
  EXPECT_EQ(tally.executed.load(), kBurst + 1);
  EXPECT_EQ(tally.destroyed.load(), kBurst + 1);
}

TEST_F(RequestQueueTest, ARequestWaitingForALaterOneDoesNotHoldItUp) {
  // Posted together: whichever worker takes the first, the second must reach the other worker while
  // the first still runs, again and again.
  Tally tally;
  CRequestQueue queue("Two", 2);
  for (int round = 0; round < 20; ++round) {
    HANDLE later = NewEvent();
    HANDLE done = NewEvent();
    std::atomic<bool> saw{false};
    queue.Post(new FnRequest("Waiter", tally, [&saw, later, done] {
      saw = WaitForSingleObject(later, 10000) == WAIT_OBJECT_0;
      SetEvent(done);
    }));
    queue.Post(Signal("Later", tally, later));
    ASSERT_EQ(WaitForSingleObject(done, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(saw.load()) << "round " << round;
  }
}

TEST_F(RequestQueueTest, ARequestPostedFromAWorkerRuns) {
  Tally tally;
  CRequestQueue queue("GlobalReqQueue", 1);
  HANDLE inner = NewEvent();
  queue.Post(new FnRequest("Outer", tally, [&] { queue.Post(Signal("Inner", tally, inner)); }));
  ASSERT_EQ(WaitForSingleObject(inner, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(CountLogged("Thread Started: GlobalReqQueueWorker0"), 1);
}

TEST_F(RequestQueueTest, ARequestOfItsTimeLimitOrMoreIsLogged) {
  Tally tally;
  CRequestQueue queue("Timed", 1);
  // The requests move the tick count on instead of sleeping.
  queue.Post(new FnRequest("Quick", tally, [] { platform::test::SetTickOffset(100); }));
  queue.Post(new FnRequest("SomeRequest", tally, [] { platform::test::SetTickOffset(400); }));
  HANDLE done = NewEvent();
  queue.Post(Signal("Done", tally, done));  // runs after the time limit of the one before has ended
  ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(LoggedWithDigit("time limit(250), Executing request: SomeRequest: 0.30", "00 Secs"));
  EXPECT_FALSE(LoggedContaining("Executing request: Quick"));
  auto lines = LogLines();
  auto line = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("SomeRequest") != std::string::npos; });
  ASSERT_NE(line, lines.end());
  EXPECT_NE(line->find(" Dbg "), std::string::npos);
  EXPECT_NE(line->find(" ->> "), std::string::npos);
}

TEST_F(RequestQueueTest, NothingRunsOnceTheProcessIsShuttingDown) {
  Tally tally;
  {
    CRequestQueue queue("Late", 1);
    // The worker destroys a request after running it: wait for that too, so the count below is only
    // the late post's.
    HANDLE gone = NewEvent();
    auto* before = new FnRequest("Before", tally);
    before->SignalWhenGone(gone);
    queue.Post(before);
    ASSERT_EQ(WaitForSingleObject(gone, 10000), WAIT_OBJECT_0);
    SignalShutdown();
    EXPECT_TRUE(g_ShuttingDown);
    EXPECT_EQ(WaitForSingleObject(g_ShutdownEvent, 0), WAIT_OBJECT_0);
    queue.Post(new FnRequest("After", tally));
    // Gone at once, not kept until the queue goes: an engine may be waiting for it to be destroyed.
    EXPECT_EQ(tally.destroyed.load(), 2);
    EXPECT_EQ(queue.Pop(), nullptr);
  }
  EXPECT_EQ(tally.executed.load(), 1);
  EXPECT_EQ(tally.destroyed.load(), 2);
  EXPECT_EQ(CountLogged("Shutdown Signalled!"), 1);
  auto lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" Inf ") != std::string::npos && l.find(" XXX Shutdown Signalled!") != std::string::npos;
  }));
}

}  // namespace
