// The fixture of tests whose code runs on worker threads (request queues, engines): the sandboxed log is
// open from the start, and the process shutdown signal and the tick offset that a test moved are put
// back afterwards, so the next test finds its workers able to run and its time limits unmoved.
#pragma once

#include "Core/Shutdown.h"
#include "LogTestSupport.h"
#include "windows.h"

namespace tarvo::test {

class WorkerLogTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
  }
  void TearDown() override {
    ResetShutdownForTests();
    platform::test::SetTickOffset(0);
    LogTest::TearDown();
  }
};

}  // namespace tarvo::test
