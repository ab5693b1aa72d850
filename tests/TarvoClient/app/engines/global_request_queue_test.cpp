// The global request queue as the process's queue and as an engine of the process-wide container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "Core/engine/GlobalRequestQueue.h"
#include "EngineTestSupport.h"
#include "app/EngineContainer.h"

namespace tarvo::test {
namespace {

using Texts = std::vector<std::string>;

using GlobalRequestQueueTest = EngineTest;

TEST_F(GlobalRequestQueueTest, WorkersAreNamedAfterTheQueueAndCountedFromZero) {
  struct Case {
    int workers;
    Texts started;
  };
  const Case cases[] = {
      {2, {"GlobalReqQueueWorker0", "GlobalReqQueueWorker1"}},  // one top-level engine
      {3, {"GlobalReqQueueWorker0", "GlobalReqQueueWorker1", "GlobalReqQueueWorker2"}},  // both
  };
  for (const Case& c : cases) {
    {
      CGlobalRequestQueue queue(c.workers);
      queue.Start();
      queue.Stop();
    }
    Texts started;
    for (const std::string& text : Logged("RFT")) {
      // The prefix "Thread Started: " is 16 characters long, so the rest of the text is the bare
      // worker name.
      if (text.rfind("Thread Started: ", 0) == 0) started.push_back(text.substr(16));
    }
    // Workers start on their own threads, so their log lines can come in either order. Sorting as
    // text matches the expected lists only up to ten workers: "Worker10" would sort before
    // "Worker2".
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, c.started) << c.workers << " workers";
    std::ofstream(Posix("logs/test.log"), std::ios::trunc);  // the next case starts with an empty log
  }
}

TEST_F(GlobalRequestQueueTest, TheQueueRegistersItselfAndAPostBeforeStartStartsIt) {
  EXPECT_EQ(g_GlobalRequestQueue, nullptr);
  EXPECT_FALSE(PostGlobalRequest(new Marker(journal, "none")));  // no queue: deleted unrun
  EXPECT_EQ(journal.Entries(), Texts{"deleted none"});
  {
    CGlobalRequestQueue queue(2);
    EXPECT_EQ(g_GlobalRequestQueue, &queue);
    EXPECT_EQ(queue.GetName(), L"CGlobalRequestQueue");
    // The qualified call picks the request queue's own name, the stem of the worker names in the
    // log, over the engine name checked above.
    EXPECT_EQ(queue.CRequestQueue::GetName(), "GlobalReqQueue");
    EXPECT_EQ(queue.GetOwner(), nullptr);
    EXPECT_FALSE(queue.IsStarted());
    EXPECT_TRUE(PostGlobalRequest(new Marker(journal, "first")));
    // Three entries: "deleted none" from above, then the run and the deletion of "first".
    ASSERT_TRUE(journal.WaitFor(3));
    EXPECT_TRUE(queue.IsStarted());
  }
  // Leaving the scope without a Stop() must still clear the global pointer.
  EXPECT_EQ(g_GlobalRequestQueue, nullptr);
  EXPECT_EQ(journal.Entries(), (Texts{"deleted none", "ran first", "deleted first"}));
}

TEST_F(GlobalRequestQueueTest, TheContainerStartsStopsAndDestroysItAsAnEngine) {
  // The container takes ownership, so there is no delete here, and the pointer must not be used
  // after OnShutdown().
  auto* queue = new CGlobalRequestQueue(2);
  {
    CEngineContainer engines;
    engines.AddEngine(queue);
    engines.StartAll();
    EXPECT_TRUE(queue->IsStarted());
    EXPECT_EQ(engines.FindEngine(L"CGlobalRequestQueue"), queue);
    engines.OnShutdown();
    // Checked while the container still exists, so it is the shutdown that destroyed the queue and
    // not the container's destructor.
    EXPECT_EQ(g_GlobalRequestQueue, nullptr);
  }
  // Read after the container is gone: a second stop or destruction by its destructor would show up
  // as extra lines.
  Texts cec = Logged("CEC");
  EXPECT_EQ(cec, (Texts{"Adding: CGlobalRequestQueue", "Starting: CGlobalRequestQueue",
                        "Stopping: CGlobalRequestQueue", "Destroying: CGlobalRequestQueue"}));
  EXPECT_TRUE(Has(Logged("CRQ"), "Starting: CRequestQueue"));
}

}  // namespace
}  // namespace tarvo::test
