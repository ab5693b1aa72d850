// The engine container: ownership, order of start, stop and destruction, duplicates, late additions,
// timed steps, and the ticks and peer events it hands to the global request queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Core/engine/GlobalRequestQueue.h"
#include "Core/engine/MaintenanceThread.h"
#include "EngineTestSupport.h"
#include "app/EngineContainer.h"
#include "WaitUntil.h"

namespace tarvo::test {
namespace {

using Texts = std::vector<std::string>;

using EngineContainerTest = EngineTest;

TEST_F(EngineContainerTest, StartsInAddingOrderStopsAllThenDestroysInReverse) {
  auto container = std::make_unique<CEngineContainer>();
  for (const char* name : {"A", "B", "C"}) container->AddEngine(new JournalEngine(journal, name));
  container->StartAll();
  container->OnShutdown();
  EXPECT_EQ(journal.Entries(),
            (Texts{"start A", "start B", "start C", "stop C", "stop B", "stop A", "destroy C", "destroy B", "destroy A"}));
  EXPECT_EQ(Logged("CEC"), (Texts{"Adding: A", "Adding: B", "Adding: C", "Starting: A", "Starting: B", "Starting: C",
                                  "Stopping: C", "Stopping: B", "Stopping: A", "Destroying: C", "Destroying: B",
                                  "Destroying: A"}));
  // A second shutdown, and the destructor's, find nothing left.
  container->OnShutdown();
  container.reset();
  EXPECT_EQ(journal.Entries().size(), 9u);
  EXPECT_FALSE(HasPrefix(Logged("CRS"), "Check Failed"));
}

TEST_F(EngineContainerTest, AContainerNeverStartedDestroysItsEnginesWithoutStoppingThem) {
  {
    CEngineContainer container;
    container.AddEngine(new JournalEngine(journal, "A"));
    container.AddEngine(new JournalEngine(journal, "B"));
  }
  EXPECT_EQ(journal.Entries(), (Texts{"destroy B", "destroy A"}));
}

TEST_F(EngineContainerTest, ADuplicateNameIsDestroyedAtOnceAndFindingIsExact) {
  CEngineContainer container;
  auto* first = new JournalEngine(journal, "CShare");
  container.AddEngine(first);
  container.AddEngine(new JournalEngine(journal, "CShare"));
  EXPECT_EQ(journal.Entries(), Texts{"destroy CShare"});
  EXPECT_TRUE(Has(Logged("CEC"), "Duplicate found: CShare"));
  EXPECT_EQ(container.FindEngine(L"CShare"), first);
  for (const wchar_t* other : {L"cshare", L"CShar", L"CShare ", L""}) EXPECT_EQ(container.FindEngine(other), nullptr);
  // The engine finds its siblings through the container; an engine added nowhere finds nothing.
  auto* sibling = new JournalEngine(journal, "Other");
  container.AddEngine(sibling);
  EXPECT_EQ(first->GetContainer(), &container);
  EXPECT_EQ(first->FindEngine(L"Other"), sibling);
  JournalEngine loose(journal, "Loose");
  EXPECT_EQ(loose.FindEngine(L"CShare"), nullptr);
}

TEST_F(EngineContainerTest, AnEngineAddedAfterStartAllIsReportedAndStartedAtOnce) {
  CEngineContainer container;
  container.AddEngine(new JournalEngine(journal, "A"));
  container.StartAll();
  EXPECT_FALSE(HasPrefix(Logged("CRS"), "Check Failed"));
  auto* late = new JournalEngine(journal, "Late");
  // Started on the adding thread, already in the container: it sees its siblings.
  ITarvoEngine* seen = nullptr;
  late->onStart = [&] { seen = late->FindEngine(L"A"); };
  container.AddEngine(late);
  EXPECT_EQ(journal.Entries(), (Texts{"start A", "start Late"}));
  EXPECT_EQ(seen, container.FindEngine(L"A"));
  EXPECT_TRUE(HasPrefix(Logged("CRS"), "Check Failed: \"!m_Finalized\" @EngineContainer:"));
  container.OnShutdown();
  EXPECT_EQ(journal.Entries(), (Texts{"start A", "start Late", "stop Late", "stop A", "destroy Late", "destroy A"}));
}

TEST_F(EngineContainerTest, EngineStartingOtherEnginesDuringStartAllStartsThemOnce) {
  CEngineContainer container;
  auto* parent = new JournalEngine(journal, "Parent");
  // Added while StartAll walks the list: reported, and started once (by StartAll or by the addition).
  parent->onStart = [&] { container.AddEngine(new JournalEngine(journal, "Child")); };
  container.AddEngine(parent);
  container.StartAll();
  EXPECT_EQ(journal.Entries(), (Texts{"start Parent", "start Child"}));
  EXPECT_TRUE(HasPrefix(Logged("CRS"), "Check Failed: \"!m_Finalized\""));
}

TEST_F(EngineContainerTest, SlowStepsAreLoggedAndFastOnesAreNot) {
  CEngineContainer container;
  auto* slow = new JournalEngine(journal, "Slow");
  slow->onShutdown = [&] { AdvanceTicks(150); };
  container.AddEngine(slow);
  container.AddEngine(new JournalEngine(journal, "Quick"));
  container.StartAll();
  // A late engine whose start is slow makes its addition slow.
  auto* lateSlow = new JournalEngine(journal, "LateSlow");
  lateSlow->onStart = [&] { AdvanceTicks(120); };
  container.AddEngine(lateSlow);
  container.OnShutdown();
  Texts timed = Logged("->>");
  // The moved ticks plus the real time of the step, which a loaded machine can stretch without bound:
  // the figure is at least the moved ticks.
  auto seconds = [&timed](const std::string& prefix) {
    for (const std::string& line : timed)
      if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
    return -1.0;
  };
  EXPECT_GE(seconds("time limit(100), EngineContainer/AddEngine: LateSlow: "), 0.12) << timed.size();
  EXPECT_GE(seconds("time limit(100), EngineContainer/OnShutdown: Slow: "), 0.15);
  EXPECT_FALSE(HasPrefix(timed, "time limit(100), EngineContainer/OnShutdown: Quick"));
  EXPECT_FALSE(HasPrefix(timed, "time limit(100), EngineContainer/OnShutdown: LateSlow"));
  EXPECT_FALSE(HasPrefix(timed, "time limit(100), EngineContainer/AddEngine: Quick"));
  // The slow step was watched, not cut short.
  EXPECT_EQ(journal.Entries().back(), "destroy Slow");
}

TEST_F(EngineContainerTest, TicksRunOnTheQueueWorkersInListOrderAndAThrowingEngineHarmsNoOther) {
  CGlobalRequestQueue queue(1);  // one worker: the requests run in the order posted
  queue.Start();
  CEngineContainer container;
  for (const char* name : {"A", "B", "C", "D", "E"}) container.AddEngine(new JournalEngine(journal, name));
  // Not started: ticks reach engines all the same.
  static_cast<JournalEngine*>(container.FindEngine(L"C"))->onTick = [] { throw std::runtime_error("tick failed"); };
  container.OnMaintenanceTimer();
  ASSERT_TRUE(journal.WaitFor(4));
  EXPECT_EQ(journal.Entries(), (Texts{"tick A", "tick B", "tick D", "tick E"}));
  DWORD worker = ThreadThatLogged("Thread Started: GlobalReqQueueWorker0");
  ASSERT_NE(worker, 0u);
  for (DWORD thread : journal.Threads()) EXPECT_EQ(thread, worker);
  // The container walks its list again at every tick.
  container.AddEngine(new JournalEngine(journal, "F"));
  static_cast<JournalEngine*>(container.FindEngine(L"C"))->onTick = nullptr;
  container.OnMaintenanceTimer();
  ASSERT_TRUE(journal.WaitFor(10));
  Texts entries = journal.Entries();
  EXPECT_EQ(Texts(entries.begin() + 4, entries.end()), (Texts{"tick A", "tick B", "tick C", "tick D", "tick E", "tick F"}));
  queue.Stop();
}

// A request that holds its worker until the gate opens.
class GateRequest : public IRequest {
 public:
  explicit GateRequest(const EventObject& gate) : m_gate(gate) {}
  void Execute(HANDLE) override { m_gate.Wait(10000); }
  const char* GetName() override { return "GateRequest"; }

 private:
  const EventObject& m_gate;
};


TEST_F(EngineContainerTest, RequestsStillQueuedAtShutdownAreDroppedWithoutTouchingTheEngine) {
  CGlobalRequestQueue queue(1);
  EventObject gate(true);
  queue.Post(new GateRequest(gate));  // the only worker is held: what the container posts waits behind
  {
    CEngineContainer container;
    container.AddEngine(new JournalEngine(journal, "A"));
    container.StartAll();
    container.OnMaintenanceTimer();
    container.OnPeerConnected(true);
  }  // destroyed with its tick and peer event still queued
  gate.Set();
  Journal done;
  queue.Post(new Marker(done, "last"));
  ASSERT_TRUE(done.WaitFor(2));
  EXPECT_EQ(journal.Entries(), (Texts{"start A", "stop A", "destroy A"}));
}

TEST_F(EngineContainerTest, AnEngineIsDestroyedOnlyAfterItsRunningTickHasReturned) {
  CGlobalRequestQueue queue(1);
  EventObject entered(true);
  EventObject gate(true);
  auto* engine = new JournalEngine(journal, "A");
  engine->onTick = [&] {
    entered.Set();
    gate.Wait(10000);
  };  // then the engine journals the tick, through its own members
  CEngineContainer container;
  container.AddEngine(engine);
  container.StartAll();
  container.OnMaintenanceTimer();
  ASSERT_TRUE(entered.Wait(10000));
  std::thread stopper([&] { container.OnShutdown(); });
  // The tick goes on only once the shutdown has come to the engine's destruction.
  bool waited = tarvo::test::WaitUntil([&] { return Has(Logged("CEC"), "Waiting for running calls: A"); },
                                       std::chrono::seconds(10), "the container's wait for A");
  gate.Set();
  stopper.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(journal.Entries(), (Texts{"start A", "stop A", "tick A", "destroy A"}));
  Texts logged = Logged("CEC");
  EXPECT_EQ(Texts(logged.end() - 3, logged.end()), (Texts{"Stopping: A", "Waiting for running calls: A", "Destroying: A"}));
}

// The maintenance thread drives a container as the system-services hub does: the engines' ticks leave
// the maintenance thread and run on the queue's worker.
class TickingOwner : public IMaintenanceTimerNotification {
 public:
  explicit TickingOwner(CEngineContainer& container) : m_container(container) {}
  void OnMaintenanceTimer(const wchar_t*) override { m_container.OnMaintenanceTimer(); }

 private:
  CEngineContainer& m_container;
};

TEST_F(EngineContainerTest, MaintenanceTicksLeaveTheMaintenanceThread) {
  CEngineContainer process;
  auto* queue = new CGlobalRequestQueue(1);
  auto* maintenance = new CMaintenanceThread;
  process.AddEngine(queue);
  process.AddEngine(maintenance);
  process.StartAll();
  {
    CEngineContainer sub;
    sub.AddEngine(new JournalEngine(journal, "A"));
    sub.StartAll();
    TickingOwner hub(sub);
    maintenance->AddTimer(L"systemServices", 1, &hub);
    ASSERT_TRUE(journal.WaitFor(2));  // "start A", then the first tick
    maintenance->RemoveTimers(&hub);
    // Wait for the ticks that are still queued: the engine must outlive them.
    Journal done;
    queue->Post(new Marker(done, "last"));
    ASSERT_TRUE(done.WaitFor(2));
  }
  EXPECT_EQ(journal.Entries()[1], "tick A");
  DWORD worker = ThreadThatLogged("Thread Started: GlobalReqQueueWorker0");
  DWORD maint = ThreadThatLogged("Thread Started: maintThread");
  ASSERT_NE(worker, 0u);
  ASSERT_NE(maint, 0u);
  EXPECT_EQ(journal.Threads()[1], worker);
  EXPECT_NE(journal.Threads()[1], maint);
  process.OnShutdown();
  EXPECT_TRUE(HasPrefix(Logged("CEC"), "Destroying: CGlobalRequestQueue"));
}

TEST_F(EngineContainerTest, PeerEventsRunOnTheQueueWorkers) {
  CGlobalRequestQueue queue(2);
  CEngineContainer container;
  for (const char* name : {"A", "B", "C"}) container.AddEngine(new JournalEngine(journal, name));
  container.StartAll();
  container.OnPeerConnected(true);  // the first post starts the queue
  ASSERT_TRUE(journal.WaitFor(6));
  container.OnPeerConnected(false);
  ASSERT_TRUE(journal.WaitFor(9));
  Texts entries = journal.Entries();
  std::vector<DWORD> threads = journal.Threads();
  std::vector<DWORD> workers = {ThreadThatLogged("Thread Started: GlobalReqQueueWorker0"),
                                ThreadThatLogged("Thread Started: GlobalReqQueueWorker1")};
  Texts peers(entries.begin() + 3, entries.end());
  std::sort(peers.begin(), peers.begin() + 3);  // two workers: the order within one event may vary
  std::sort(peers.begin() + 3, peers.end());
  EXPECT_EQ(peers, (Texts{"peer1 A", "peer1 B", "peer1 C", "peer0 A", "peer0 B", "peer0 C"}));
  for (size_t i = 3; i < threads.size(); ++i) {
    EXPECT_NE(std::find(workers.begin(), workers.end(), threads[i]), workers.end()) << entries[i];
  }
  container.OnShutdown();
  queue.Stop();
}

TEST_F(EngineContainerTest, BroadcastCallsEveryEngineOnTheCallersThreadThenPauses) {
  CEngineContainer container;
  for (const char* name : {"A", "B"}) container.AddEngine(new JournalEngine(journal, name));
  auto began = std::chrono::steady_clock::now();
  container.Broadcast(true);
  auto elapsed = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(journal.Entries(), (Texts{"broadcast1 A", "broadcast1 B"}));
  for (DWORD thread : journal.Threads()) EXPECT_EQ(thread, GetCurrentThreadId());
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));
}

// An engine that posts work through its base.
class PostingEngine : public CTarvoEngine {
 public:
  PostingEngine() : CTarvoEngine(nullptr, L"Poster") {}
  void Start() override {}
  void OnShutdown() override {}
};

TEST_F(EngineContainerTest, PostRequestRunsOnTheGlobalQueueUnlessTheProcessIsEnding) {
  PostingEngine engine;
  engine.PostRequest(new Marker(journal, "before"));  // no queue yet: dropped unrun
  {
    CGlobalRequestQueue queue(1);
    engine.PostRequest(new Marker(journal, "run"));
    ASSERT_TRUE(journal.WaitFor(3));
    SignalShutdown();
    engine.PostRequest(new Marker(journal, "late"));
    EXPECT_EQ(journal.Entries(), (Texts{"deleted before", "ran run", "deleted run", "deleted late"}));
  }
  EXPECT_EQ(journal.Entries().size(), 4u);
}

}  // namespace
}  // namespace tarvo::test
