// Waiting in a test for what another thread or process makes true, where there is no event of the
// code's own to wait on: the predicate is asked again and again (pauses growing from 1 ms to 20 ms)
// until it holds or the time-out passes. On a time-out the test gets a failure that names what was
// waited for, and the answer is false.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace tarvo::test {

template <class Predicate>
bool WaitUntil(Predicate&& predicate, std::chrono::milliseconds timeout, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds pause(1);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "gave up after " << timeout.count() << " ms waiting for " << what;
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tarvo::test
