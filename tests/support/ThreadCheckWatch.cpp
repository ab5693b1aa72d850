// Compiled into the agent's test programs (not into the shared test support, which serves programs
// without the core library too): a listener that compares the process's count of refused thread checks
// before and after each test.
#include "ThreadCheckWatch.h"

#include <gtest/gtest.h>

#include <atomic>

#include "Core/ThreadChecker.h"

namespace tarvo::test {
namespace {

std::atomic<bool> g_failuresExpected{false};

class ThreadCheckListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    g_failuresExpected.store(false);
    m_before = CThreadChecker::FailedChecks();
  }
  // Runs while the test is still the current one, so a failure added here is the test's.
  void OnTestEnd(const ::testing::TestInfo&) override {
    const unsigned long refused = CThreadChecker::FailedChecks() - m_before;
    if (refused != 0 && !g_failuresExpected.load())
      ADD_FAILURE() << refused << " thread check(s) refused during the test: an object was used off its "
                    << "thread (the log has the \"Check Failed\" line with the operation)";
  }

 private:
  unsigned long m_before = 0;
};

// Registered before main; gtest owns the listener.
const bool g_registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadCheckListener);
  return true;
}();

}  // namespace

void ExpectThreadCheckFailures() { g_failuresExpected.store(true); }

}  // namespace tarvo::test
