// The thread checker: the owner passes silently, any other thread is reported and refused, and a
// detached checker goes to exactly one next thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Core/ThreadChecker.h"
#include "LogTestSupport.h"
#include "ThreadCheckWatch.h"
#include "windows.h"

namespace {

using ThreadCheckerTest = tarvo::test::LogTest;

// Runs the work on a new thread and waits for its end.
template <class Work>
void OnAnotherThread(Work work) {
  std::thread(work).join();
}

TEST_F(ThreadCheckerTest, TheMakingThreadPassesAndAnyOtherIsReported) {
  tarvo::test::ExpectThreadCheckFailures();
  OpenLog();
  const unsigned long refusedBefore = CThreadChecker::FailedChecks();
  CThreadChecker checker;
  EXPECT_EQ(checker.Owner(), GetCurrentThreadId());
  EXPECT_TRUE(checker.CheckOwnerThread("owner thread", 10, "Pipe"));
  EXPECT_EQ(LogBytes().find(" CRS "), std::string::npos);
  bool passed = true;
  OnAnotherThread([&] { passed = checker.CheckOwnerThread("CPipeServer::OnMessage on its thread", 42, "PipeServer"); });
  EXPECT_FALSE(passed);
  EXPECT_EQ(CThreadChecker::FailedChecks(), refusedBefore + 1) << "the refusal is counted for the test watch";
  const std::string log = LogBytes();
  EXPECT_NE(log.find(" CRS Check Failed: \"CPipeServer::OnMessage on its thread\" @PipeServer:42\r\n"),
            std::string::npos)
      << log;
  // A refused caller takes nothing over: the owner still passes.
  EXPECT_EQ(checker.Owner(), GetCurrentThreadId());
  EXPECT_TRUE(checker.CalledOnOwnerThread());
}

TEST_F(ThreadCheckerTest, ADetachedCheckerBelongsToTheNextThreadThatChecks) {
  OpenLog();
  CThreadChecker checker;
  checker.Detach();
  EXPECT_EQ(checker.Owner(), 0u);
  DWORD taker = 0;
  bool again = false;
  OnAnotherThread([&] {
    taker = GetCurrentThreadId();
    checker.CheckOwnerThread("first use", 1, "T");
    again = checker.CalledOnOwnerThread();
  });
  EXPECT_EQ(checker.Owner(), taker);
  EXPECT_TRUE(again);
  EXPECT_FALSE(checker.CalledOnOwnerThread()) << "the maker gave it away";
  EXPECT_EQ(LogBytes().find("first use"), std::string::npos);
}

TEST_F(ThreadCheckerTest, TheMacroNamesTheOperationAndWhereItWasChecked) {
  tarvo::test::ExpectThreadCheckFailures();
  OpenLog();
  CThreadChecker checker;
  int line = 0;
  OnAnotherThread([&] {
    line = __LINE__ + 1;
    TARVO_CHECK_THREAD(checker, "CMySocket::SendAll");
  });
  const std::string log = LogBytes();
  EXPECT_NE(log.find(" CRS Check Failed: \"CMySocket::SendAll on its thread\" @tests/TarvoClient/Core/thread_checker_test.cpp:" +
                     std::to_string(line) + "\r\n"),
            std::string::npos)
      << log;
}

TEST_F(ThreadCheckerTest, ThreadsRacingForADetachedCheckerLeaveOneOwner) {
  CThreadChecker checker;
  checker.Detach();
  std::atomic<bool> go{false};
  std::atomic<int> owners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      if (checker.CalledOnOwnerThread()) ++owners;
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(owners.load(), 1);
  EXPECT_NE(checker.Owner(), 0u);
}

}  // namespace
