#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/engine/MaintenanceThread.h"
#include "Core/Shutdown.h"
#include "../LogTestSupport.h"
#include "windows.h"

namespace {

using tarvo::test::LogTest;

// An owner that records each call (timer name and the clock's second) and may act inside it.
class Recorder : public IMaintenanceTimerNotification {
 public:
  explicit Recorder(std::function<int64_t()> clock) : m_clock(std::move(clock)) {}
  void OnMaintenanceTimer(const wchar_t* timerName) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_calls.emplace_back(timerName, m_clock());
    }
    if (m_action) m_action(timerName);
    SetEvent(m_called);
  }
  std::vector<std::pair<std::wstring, int64_t>> Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
  }
  std::vector<int64_t> Seconds() {
    std::vector<int64_t> seconds;
    for (const auto& call : Calls()) seconds.push_back(call.second);
    return seconds;
  }
  size_t Count() { return Calls().size(); }
  // Waits for the next call after the last ResetCalled.
  bool WaitCalled(DWORD ms = 10000) { return WaitForSingleObject(m_called, ms) == WAIT_OBJECT_0; }
  void ResetCalled() { ResetEvent(m_called); }
  void OnCall(std::function<void(const wchar_t*)> action) { m_action = std::move(action); }
  ~Recorder() { CloseHandle(m_called); }

 private:
  std::function<int64_t()> m_clock;
  std::mutex m_lock;
  std::vector<std::pair<std::wstring, int64_t>> m_calls;
  std::function<void(const wchar_t*)> m_action;
  HANDLE m_called = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

class MaintenanceThreadTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    engine = std::make_unique<CMaintenanceThread>();
    engine->SetClock([this] { return now.load(); });
  }
  void TearDown() override {
    engine.reset();
    ResetShutdownForTests();
    LogTest::TearDown();
  }
  std::function<int64_t()> Clock() {
    return [this] { return now.load(); };
  }
  // Starts the engine: once Start returns, its thread runs.
  void StartEngine() {
    engine->Start();
    ASSERT_NE(engine->GetThreadHandle(), nullptr);
    EXPECT_EQ(WaitForSingleObject(engine->GetThreadHandle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  }

  std::atomic<int64_t> now{100};
  std::unique_ptr<CMaintenanceThread> engine;
};

// The passes below are run directly on the test thread; the thread is not started.

TEST_F(MaintenanceThreadTest, ATimerRunsInTheFirstPassThenEveryInterval) {
  Recorder owner(Clock());
  EXPECT_EQ(CMaintenanceThread::s_pSingleton, engine.get());
  EXPECT_EQ(engine->GetName(), L"CMaintenanceThread");
  engine->AddTimer(L"settings", 5, &owner);
  EXPECT_EQ(owner.Count(), 0u);  // queued until a pass
  struct Pass {
    int64_t second;
    DWORD wait;
  };
  for (const Pass& pass : {Pass{100, 5000}, Pass{103, 2000}, Pass{105, 5000}, Pass{110, 5000}}) {
    now = pass.second;
    EXPECT_EQ(engine->RunDueTimers(), pass.wait) << "at second " << pass.second;
  }
  EXPECT_EQ(owner.Seconds(), (std::vector<int64_t>{100, 105, 110}));
  EXPECT_EQ(owner.Calls()[0].first, L"settings");
  // A late pass shifts the later runs; nothing is caught up.
  now = 123;
  engine->RunDueTimers();
  now = 127;
  EXPECT_EQ(engine->RunDueTimers(), 1000u);
  now = 128;
  engine->RunDueTimers();
  EXPECT_EQ(owner.Seconds(), (std::vector<int64_t>{100, 105, 110, 123, 128}));
}

TEST_F(MaintenanceThreadTest, TheWaitIsTheTimeToTheNextTimerAtMostTenSeconds) {
  Recorder fast(Clock()), slow(Clock());
  engine->AddTimer(L"systemServices", 1, &fast);
  engine->AddTimer(L"netConfigServer", 30, &slow);
  for (int second = 100; second < 104; ++second) {
    now = second;
    EXPECT_EQ(engine->RunDueTimers(), 1000u);
  }
  EXPECT_EQ(fast.Count(), 4u);
  EXPECT_EQ(slow.Count(), 1u);

  engine->RemoveTimers(&fast);
  std::vector<DWORD> waits;
  for (int second = 104; second <= 160; second += 10) {
    now = second;
    waits.push_back(engine->RunDueTimers());
  }
  // Due at 130: 10 s at most, then up to the timer; the late pass at 134 runs it, next due at 164.
  EXPECT_EQ(waits, (std::vector<DWORD>{10000, 10000, 6000, 10000, 10000, 10000}));
  EXPECT_EQ(slow.Seconds(), (std::vector<int64_t>{100, 134}));
}

TEST_F(MaintenanceThreadTest, ALoneThirtySecondTimerRunsEveryThirdTenSecondPass) {
  Recorder owner(Clock());
  engine->AddTimer(L"netConfigServer", 30, &owner);
  for (int pass = 0; pass < 7; ++pass) {
    now = 100 + pass * 10;
    EXPECT_EQ(engine->RunDueTimers(), 10000u);
  }
  EXPECT_EQ(owner.Seconds(), (std::vector<int64_t>{100, 130, 160}));
}

TEST_F(MaintenanceThreadTest, RemovingAnOwnerDropsAllItsTimersAndOnlyThose) {
  Recorder removed(Clock()), kept(Clock());
  engine->AddTimer(L"a", 1, &removed);
  engine->AddTimer(L"b", 1, &removed);
  engine->AddTimer(L"a", 1, &removed);  // the same name twice: two timers
  engine->AddTimer(L"c", 1, &kept);
  engine->RunDueTimers();
  EXPECT_EQ(removed.Count(), 3u);
  engine->RemoveTimers(&removed);
  now = 101;
  engine->RunDueTimers();
  EXPECT_EQ(removed.Count(), 3u);
  EXPECT_EQ(kept.Count(), 2u);
}

TEST_F(MaintenanceThreadTest, ChangesMadeInsideACallbackTakeEffectInTheNextPass) {
  Recorder added(Clock());
  Recorder owner(Clock());
  owner.OnCall([&](const wchar_t*) {
    if (owner.Count() == 1) {
      engine->AddTimer(L"added", 5, &added);
      engine->RemoveTimers(&owner);  // on the pass's own thread: queued, no wait
    }
  });
  engine->AddTimer(L"owner", 1, &owner);
  engine->RunDueTimers();
  EXPECT_EQ(added.Count(), 0u);
  EXPECT_EQ(owner.Count(), 1u);
  engine->RunDueTimers();  // the same second: the new timer is due at once
  EXPECT_EQ(added.Seconds(), (std::vector<int64_t>{100}));
  EXPECT_EQ(owner.Count(), 1u);
}

TEST_F(MaintenanceThreadTest, NoCallbackWhileTheProcessIsShuttingDown) {
  Recorder owner(Clock());
  engine->AddTimer(L"t", 1, &owner);
  SignalShutdown();
  EXPECT_EQ(engine->RunDueTimers(), 1000u);
  EXPECT_EQ(owner.Count(), 0u);
}

TEST_F(MaintenanceThreadTest, ASlowCallbackIsLogged) {
  Recorder owner(Clock());
  owner.OnCall([](const wchar_t*) { platform::test::SetTickOffset(300); });
  engine->AddTimer(L"systemServices", 1, &owner);
  engine->RunDueTimers();
  platform::test::SetTickOffset(0);
  auto texts = LogTexts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("time limit(250), maintenance: systemServices: 0.30", 0) == 0;
  }));
}

// With the thread running.

TEST_F(MaintenanceThreadTest, TheThreadRunsTimersAddedBeforeAndAfterItsStart) {
  Recorder owner(Clock()), added(Clock());
  engine->AddTimer(L"early", 30, &owner);
  owner.OnCall([&](const wchar_t*) {
    if (owner.Count() == 1) engine->AddTimer(L"added", 30, &added);
  });
  StartEngine();
  EXPECT_TRUE(owner.WaitCalled());
  // The next pass follows at once, not after the 10 s wait.
  EXPECT_TRUE(added.WaitCalled(5000));
  engine->OnShutdown();
  EXPECT_TRUE(engine->IsStopped());
  auto texts = LogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Thread Started: maintThread"), texts.end());

  // Stopped: every timer was dropped and changes are ignored until the next start.
  engine->AddTimer(L"ignored", 1, &added);
  added.ResetCalled();
  StartEngine();
  EXPECT_FALSE(engine->IsStopped());
  Recorder fresh(Clock());
  engine->AddTimer(L"fresh", 30, &fresh);
  EXPECT_TRUE(fresh.WaitCalled());
  EXPECT_EQ(added.Count(), 1u);
  EXPECT_EQ(owner.Count(), 1u);
}

TEST_F(MaintenanceThreadTest, RemoveTimersWaitsForAPassInProgress) {
  Recorder owner(Clock()), other(Clock());
  HANDLE inCallback = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE removerStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE removed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> removedDuringCallback{false};
  owner.OnCall([&](const wchar_t*) {
    SetEvent(inCallback);
    WaitForSingleObject(removerStarted, 10000);
    // Without the wait, RemoveTimers returns at once and sets the event while this call still runs.
    if (WaitForSingleObject(removed, 300) == WAIT_OBJECT_0) removedDuringCallback = true;
  });
  engine->AddTimer(L"owner", 1, &owner);
  StartEngine();
  ASSERT_EQ(WaitForSingleObject(inCallback, 10000), WAIT_OBJECT_0);
  std::thread remover([&] {
    SetEvent(removerStarted);
    engine->RemoveTimers(&owner);
    SetEvent(removed);
  });
  remover.join();
  EXPECT_FALSE(removedDuringCallback.load());
  size_t calls = owner.Count();
  // Later passes never call the owner again.
  now = 200;
  engine->AddTimer(L"other", 1, &other);
  ASSERT_TRUE(other.WaitCalled());
  EXPECT_EQ(owner.Count(), calls);
  engine->OnShutdown();
  CloseHandle(inCallback);
  CloseHandle(removerStarted);
  CloseHandle(removed);
}

TEST_F(MaintenanceThreadTest, TheShutdownSignalEndsTheThreadsLoop) {
  Recorder owner(Clock());
  engine->AddTimer(L"t", 30, &owner);
  StartEngine();
  ASSERT_TRUE(owner.WaitCalled());
  SignalShutdown();
  ASSERT_EQ(WaitForSingleObject(engine->GetThreadHandle(), 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(engine->IsStopped());
  auto texts = LogTexts();
  // Ended by the shutdown, not by a stop request.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Thread Exiting: maintThread"), texts.end());
  EXPECT_EQ(owner.Count(), 1u);
}

TEST_F(MaintenanceThreadTest, TheSingletonIsClearedWithTheEngine) {
  engine.reset();
  EXPECT_EQ(CMaintenanceThread::s_pSingleton, nullptr);
}

}  // namespace
