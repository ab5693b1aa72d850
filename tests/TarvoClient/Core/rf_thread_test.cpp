#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "Core/RFThread.h"
#include "LogTestSupport.h"
#include "windows.h"

namespace {

using tarvo::test::LogTest;

// A worker whose ThreadMain is the given function. The function is copied onto the thread's stack
// first, so a thread that was given up can finish it after the object has gone.
class FnThread : public RFThread {
 public:
  using Body = std::function<void(FnThread&)>;
  FnThread(const std::string& name, Body body) : RFThread(name, nullptr), m_body(std::move(body)) {}
  bool ThreadMain() override {
    Body body = m_body;
    body(*this);
    return true;
  }
  using RFThread::SetSelfDeleting;

 private:
  Body m_body;
};

// Runs until asked to stop.
void Idle(FnThread& self) {
  while (self.IdleWait(10000)) {
  }
}

class RFThreadTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
  }
  void TearDown() override {
    platform::test::SetTickOffset(0);
    RFThread::SetStopWaitForTests(5000);
    LogTest::TearDown();
  }
  bool Logged(const std::string& text) const {
    auto texts = LogTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // The milliseconds of the line "Thread Exiting: <name> in <n> mSecs", or -1 when there is none.
  long ExitMs(const std::string& name) const {
    const std::string head = "Thread Exiting: " + name + " in ";
    const std::string tail = " mSecs";
    for (const auto& text : LogTexts()) {
      if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
          text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        continue;
      std::string digits = text.substr(head.size(), text.size() - head.size() - tail.size());
      if (digits.size() <= 9 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::stol(digits);
    }
    return -1;
  }
  static bool Ended(const RFThread& thread) {
    return WaitForSingleObject(thread.GetThreadHandle(), 10000) == WAIT_OBJECT_0;
  }
};

TEST_F(RFThreadTest, EventObjectOwnsANewEventAndBorrowsAHandle) {
  HANDLE borrowedHandle;
  {
    EventObject manual(true);
    EventObject automatic(false);
    EXPECT_TRUE(manual.OwnsHandle());
    EXPECT_FALSE(manual.IsSet());
    manual.Set();
    EXPECT_TRUE(manual.IsSet());
    EXPECT_TRUE(manual.IsSet());  // manual-reset: stays set
    automatic.Set();
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.IsSet());  // auto-reset: the wait consumed it
    borrowedHandle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EventObject borrowed(borrowedHandle);
    EXPECT_FALSE(borrowed.OwnsHandle());
    borrowed.Set();
  }
  // The borrowed handle outlived its wrapper.
  EXPECT_EQ(WaitForSingleObject(borrowedHandle, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(borrowedHandle));
}

TEST_F(RFThreadTest, StartsRegistersStopsAndStartsAgain) {
  FnThread thread("Worker", Idle);
  EXPECT_TRUE(thread.StopThread());  // never started: nothing to wait for
  EXPECT_FALSE(Logged("Thread Exiting: Worker"));

  ASSERT_TRUE(thread.WaitStartThread(500));
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_TRUE(thread.Start());  // already running: no second thread
  EXPECT_TRUE(RFThreadPool::Instance()->IsRegistered(&thread));
  EXPECT_TRUE(thread.KeepRunning());
  DWORD firstId = thread.GetId();
  char hex[16];
  snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(firstId));
  EXPECT_TRUE(Logged("Starting thread: Worker " + std::string(hex)));
  EXPECT_TRUE(Logged("Thread Started: Worker"));

  EXPECT_TRUE(thread.StopThread());
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(RFThreadPool::Instance()->IsRegistered(&thread));
  EXPECT_GE(ExitMs("Worker"), 0);

  // An ended object starts again: the stop event is reset.
  ASSERT_TRUE(thread.WaitStartThread(500));
  EXPECT_TRUE(thread.KeepRunning());
  EXPECT_NE(thread.GetId(), firstId);
  EXPECT_TRUE(thread.StopThread());
}

TEST_F(RFThreadTest, AStartWhileAStoppedThreadIsStillEndingRunsANewOne) {
  // After its stop the thread takes a moment to end; a start meanwhile must not count it as running.
  FnThread thread("Worker", [](FnThread& self) {
    while (self.IdleWait(10000)) {
    }
    Sleep(300);
  });
  ASSERT_TRUE(thread.WaitStartThread(500));
  const DWORD firstId = thread.GetId();
  thread.RequestStop();
  EXPECT_TRUE(thread.IsRunning());
  ASSERT_TRUE(thread.WaitStartThread(5000));
  EXPECT_NE(thread.GetId(), firstId);
  EXPECT_TRUE(thread.KeepRunning());
  EXPECT_TRUE(RFThreadPool::Instance()->IsRegistered(&thread));
  EXPECT_TRUE(thread.StopThread());
}

TEST_F(RFThreadTest, LongNamesAreCutTo63Characters) {
  std::string name(80, 'n');
  FnThread thread(name, Idle);
  EXPECT_EQ(thread.GetName(), std::string(63, 'n'));
  ASSERT_TRUE(thread.WaitStartThread(500));
  EXPECT_TRUE(thread.StopThread());
  EXPECT_TRUE(Logged("Thread Started: " + std::string(63, 'n')));
  EXPECT_FALSE(Logged("Thread Started: " + std::string(64, 'n')));
}

// The kernel's names of the process's threads (top, perf and debuggers show them), by thread id.
std::map<DWORD, std::string> KernelThreadNames() {
  std::map<DWORD, std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names[static_cast<DWORD>(std::stoul(task.path().filename().string()))] = name;
  }
  return names;
}

TEST_F(RFThreadTest, ARunningThreadCarriesItsNameToTheSystemsTools) {
  FnThread pusher("FilePushManager", Idle), worker("GlobalReqQueueWorker1", Idle);
  ASSERT_TRUE(pusher.WaitStartThread(500));
  ASSERT_TRUE(worker.WaitStartThread(500));
  const std::map<DWORD, std::string> names = KernelThreadNames();
  ASSERT_EQ(names.count(pusher.GetId()), 1u);
  EXPECT_EQ(names.at(pusher.GetId()), "FilePushManager");
  ASSERT_EQ(names.count(worker.GetId()), 1u);
  EXPECT_EQ(names.at(worker.GetId()), "GlobalReqQueue1") << "the kernel's 15 bytes keep the worker's number";
  EXPECT_TRUE(pusher.StopThread());
  EXPECT_TRUE(worker.StopThread());
}

TEST_F(RFThreadTest, ExitLineCountsTheMillisecondsSinceTheStopRequest) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  FnThread thread("Comm", [go](FnThread& self) {
    while (self.IdleWait(10000)) {
    }
    WaitForSingleObject(go, 10000);  // the clock moves on meanwhile
  });
  ASSERT_TRUE(thread.WaitStartThread(500));
  DWORD before = GetTickCount();
  EXPECT_TRUE(thread.RequestStop());
  platform::test::SetTickOffset(1200);
  SetEvent(go);
  ASSERT_TRUE(Ended(thread));
  // The 1,200 ms of the moved clock, plus the real ones that passed between the stop request and
  // the exit line (a few, or more on a busy machine).
  long span = static_cast<long>(GetTickCount() - before);
  long logged = ExitMs("Comm");
  EXPECT_GE(logged, 1200);
  EXPECT_LE(logged, span);
  CloseHandle(go);
}

TEST_F(RFThreadTest, StopThreadOnItsOwnThreadDoesNotWait) {
  std::atomic<int> result{-1};
  FnThread thread("Self", [&result](FnThread& self) {
    result = self.StopThread() ? 1 : 0;
    result = result + (self.KeepRunning() ? 10 : 0);
  });
  ASSERT_TRUE(thread.Start());  // ends at once: WaitStartThread could miss its running event
  ASSERT_TRUE(Ended(thread));
  EXPECT_EQ(result.load(), 1);  // true, and no longer KeepRunning
  EXPECT_GE(ExitMs("Self"), 0);
}

TEST_F(RFThreadTest, WaitForHandlesWakesOnTheCallersHandleTheStopOrNotAtAll) {
  FnThread thread("Waiter", Idle);  // not started: the waits run on this thread
  HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(thread.WaitForHandles(&mine, 1, 10, false));  // time-out
  SetEvent(mine);
  EXPECT_TRUE(thread.WaitForHandles(&mine, 1, 10000, false));  // woken by the caller's handle
  ResetEvent(mine);
  EXPECT_TRUE(thread.IdleWait(10));
  thread.RequestStop();
  EXPECT_FALSE(thread.WaitForHandles(&mine, 1, 10000, false));  // woken by the stop
  EXPECT_FALSE(thread.IdleWait(10000));
  EXPECT_FALSE(thread.KeepRunning());
  CloseHandle(mine);
}

TEST_F(RFThreadTest, ASelfDeletingObjectIsDestroyedByItsThread) {
  HANDLE destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Doomed : FnThread {
    Doomed(HANDLE destroyed) : FnThread("Doomed", [](FnThread& self) { static_cast<Doomed&>(self).SetSelfDeleting(); }),
                               m_destroyed(destroyed) {}
    ~Doomed() override { SetEvent(m_destroyed); }
    HANDLE m_destroyed;
  };
  auto* doomed = new Doomed(destroyed);
  doomed->Start();
  ASSERT_EQ(WaitForSingleObject(destroyed, 10000), WAIT_OBJECT_0);
  // The log line comes before the destruction.
  EXPECT_TRUE(Logged("Self-Deleting thread object: Doomed"));
  EXPECT_TRUE(Logged("Thread Exiting: Doomed"));
  CloseHandle(destroyed);
}

// A thread that ignores its stop until released; it touches nothing of its object after the release.
struct Stubborn {
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE left = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Stubborn() {
    CloseHandle(entered);
    CloseHandle(release);
    CloseHandle(left);
  }
  FnThread::Body Body() {
    HANDLE e = entered, r = release, l = left;
    return [e, r, l](FnThread&) {
      SetEvent(e);
      WaitForSingleObject(r, 60000);
      SetEvent(l);
    };
  }
};

TEST_F(RFThreadTest, StopThreadGivesUpAfterFiveSecondsAndTerminationLetsTheThreadGo) {
  Stubborn stubborn;
  FnThread thread("Comm", stubborn.Body());
  ASSERT_TRUE(thread.WaitStartThread(500));
  DWORD start = GetTickCount();
  EXPECT_FALSE(thread.StopThread());
  DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 4990u);
  EXPECT_LT(elapsed, 8000u);
  EXPECT_TRUE(Logged("Check Failed: \"Thread(Comm): StopThread failed\" @Core\\Rfthread:157"));

  EXPECT_TRUE(thread.TerminateThread());
  EXPECT_TRUE(Logged("Check Failed: \"Thread(Comm): TerminateThread failed\" @Core\\Rfthread:189"));
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(RFThreadPool::Instance()->IsRegistered(&thread));
  EXPECT_TRUE(thread.TerminateThread());  // nothing left to terminate

  // Released, the given-up thread ends without touching its object: no exit line.
  SetEvent(stubborn.release);
  ASSERT_TRUE(Ended(thread));
  EXPECT_FALSE(Logged("Thread Exiting: Comm"));

  // The object can run a new thread, which ends as usual.
  ASSERT_TRUE(thread.Start());  // the released body returns at once
  ASSERT_TRUE(Ended(thread));
  EXPECT_TRUE(Logged("Thread Exiting: Comm"));
  EXPECT_FALSE(thread.IsRunning());
}

TEST_F(RFThreadTest, DestroyingAThreadThatDoesNotStopReportsStopAndTermination) {
  RFThread::SetStopWaitForTests(100);
  Stubborn stubborn;
  auto* thread = new FnThread("Comm", stubborn.Body());
  ASSERT_TRUE(thread->WaitStartThread(500));
  // Destroying the derived object before its thread is inside ThreadMain would race with the virtual
  // call itself, so wait until the body runs.
  ASSERT_EQ(WaitForSingleObject(stubborn.entered, 10000), WAIT_OBJECT_0);
  delete thread;
  EXPECT_TRUE(Logged("Check Failed: \"Thread(Comm): StopThread failed\" @Core\\Rfthread:157"));
  EXPECT_TRUE(Logged("Check Failed: \"Thread(Comm): TerminateThread failed\" @Core\\Rfthread:189"));
  EXPECT_FALSE(RFThreadPool::Instance()->IsRegistered(thread));
  SetEvent(stubborn.release);
  ASSERT_EQ(WaitForSingleObject(stubborn.left, 10000), WAIT_OBJECT_0);
}

// Milliseconds of the day of a log line ("2014-01-23 01:34:56.789 ...").
long LineMs(const std::string& line) {
  return std::stol(line.substr(11, 2)) * 3600000 + std::stol(line.substr(14, 2)) * 60000 +
         std::stol(line.substr(17, 2)) * 1000 + std::stol(line.substr(20, 3));
}

TEST_F(RFThreadTest, PoolShutdownAsksEveryThreadToStopThenTerminatesTheRestOnce) {
  RFThreadPool pool;
  RFThreadPool* previous = RFThreadPool::SetInstanceForTests(&pool);
  Stubborn stubborn;
  {
    FnThread cooperative("Coop", Idle);
    FnThread stubbornThread("Stubborn", stubborn.Body());
    ASSERT_TRUE(cooperative.WaitStartThread(500));
    ASSERT_TRUE(stubbornThread.WaitStartThread(500));
    EXPECT_TRUE(pool.IsRunning());

    EXPECT_TRUE(RFThreadPool::ShutdownAll());
    EXPECT_FALSE(pool.IsRunning());
    EXPECT_FALSE(cooperative.IsRunning());
    EXPECT_FALSE(stubbornThread.IsRunning());
    EXPECT_FALSE(pool.IsRegistered(&cooperative));
    EXPECT_FALSE(pool.IsRegistered(&stubbornThread));

    std::vector<std::string> lines = LogLines();
    auto find = [&](const std::string& text) {
      return std::find_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    auto voluntary = find("RFT Starting voluntary thread shutdown");
    // The pool event is set before the first line is written, so the cooperative thread may end
    // before that line as well as after it; it must end within the grace period.
    auto coopExit = find("RFT Thread Exiting: Coop");
    auto termination = find("RFT Starting thread termination");
    auto report = find("Thread(Stubborn): TerminateThread failed");
    ASSERT_NE(voluntary, lines.end());
    ASSERT_NE(termination, lines.end());
    EXPECT_TRUE(coopExit < termination && voluntary < termination && termination < report && report != lines.end())
        << ::testing::PrintToString(lines);
    long gap = LineMs(*termination) - LineMs(*voluntary);
    if (gap < 0) gap += 86400000;  // across midnight
    EXPECT_GE(gap, 1490);
    EXPECT_LT(gap, 3000);

    // The sequence runs once; a thread started afterwards is told to stop at once.
    size_t count = lines.size();
    DWORD start = GetTickCount();
    EXPECT_TRUE(pool.Shutdown());
    EXPECT_LT(GetTickCount() - start, 500u);
    std::atomic<int> keepRunning{-1};
    FnThread late("Late", [&keepRunning](FnThread& self) { keepRunning = self.KeepRunning() ? 1 : 0; });
    ASSERT_TRUE(late.Start());
    ASSERT_TRUE(Ended(late));
    EXPECT_EQ(keepRunning.load(), 0);
    lines = LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.find("Starting voluntary thread shutdown") != std::string::npos;
                            }),
              1);
    EXPECT_GT(lines.size(), count);  // only the late thread's lines were added
    SetEvent(stubborn.release);
    ASSERT_EQ(WaitForSingleObject(stubborn.left, 10000), WAIT_OBJECT_0);
  }
  RFThreadPool::SetInstanceForTests(previous);
}

}  // namespace
