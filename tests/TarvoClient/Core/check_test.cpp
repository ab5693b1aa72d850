/*
 * Exercises Check, Assert and TimeLimit through the text they leave in the log. Each test opens
 * the log, triggers its reports and searches the written lines, so OpenLog comes first. The
 * time-limit tests move the tick clock with SetTickOffset instead of sleeping, and set the offset
 * back to 0 before they read the log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Core/Check.h"
#include "LogTestSupport.h"
#include "windows.h"
#include "WaitUntil.h"

namespace {

using tarvo::test::LogTest;

TEST_F(LogTest, FailedCheckAndAssertionReportUnderCrs) {
  OpenLog();
  Check(true, "never", 1, "Nowhere");
  Check(false, "pData != NULL", 207, "Core\\Rfthread");
  Assert(false, "s_pSingleton == NULL", 11, "MaintenanceThread");
  auto lines = LogLines();
  // The passing Check adds no line, so the two failures stand at indexes 1 and 2, behind one line
  // that neither of them wrote.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(" Inf "), std::string::npos);
  EXPECT_NE(lines[1].find(" CRS Check Failed: \"pData != NULL\" @Core\\Rfthread:207"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" CRS Assertion: \"s_pSingleton == NULL\" @MaintenanceThread:11"), std::string::npos);
}

TEST_F(LogTest, AReportMeetingAnotherInProgressIsDropped) {
  OpenLog();
  // The first assertion holds its gate for 100 ms after its line is written; one made meanwhile is dropped.
  std::thread first([] { Assert(false, "first", 1, "T"); });
  // Once the line can be read, the other thread has taken the gate; without this wait the two
  // assertions would race to be first.
  tarvo::test::WaitUntil([&] { return LogBytes().find("\"first\"") != std::string::npos; }, std::chrono::seconds(10),
                         "the first assertion's line");
  Assert(false, "second", 2, "T");
  first.join();
  EXPECT_NE(LogBytes().find("\"first\""), std::string::npos);
  EXPECT_EQ(LogBytes().find("\"second\""), std::string::npos);
  Check(false, "checks have their own gate", 3, "T");
  EXPECT_NE(LogBytes().find("own gate"), std::string::npos);
}

TEST_F(LogTest, TimeLimitLogsAtItsLimitAndAcrossTheTickWrap) {
  OpenLog();
  Sink().SetLevel(4);
  {
    TimeLimit limit(L"maintenance: settings", 250);
    // The offset must change before the closing brace, because the report is made when the limit
    // is destroyed. Exactly 250 ms already counts as reaching a limit of 250.
    platform::test::SetTickOffset(250);  // 250 ms pass in an instant
  }
  platform::test::SetTickOffset(0);
  EXPECT_NE(LogLines().back().find(" ->> time limit(250), maintenance: settings: 0.25"), std::string::npos)
      << LogLines().back();
  size_t count = LogLines().size();
  {
    TimeLimit limit(L"quick", 250);
    platform::test::SetTickOffset(200);
  }
  platform::test::SetTickOffset(0);
  EXPECT_EQ(LogLines().size(), count) << "under its budget";

  // Brings the low 32 bits of the tick to 100 below their wrap. With a tick of 1000 the offset is
  // 4294966196, giving 4294967196; 300 ms later the low bits read 200, yet the elapsed time must
  // still come out as 0.30.
  uint64_t nearWrap = 0x100000000ull - GetTickCount64() % 0x100000000ull - 100;
  platform::test::SetTickOffset(nearWrap);
  {
    TimeLimit limit(L"wrap", 250);
    platform::test::SetTickOffset(nearWrap + 300);
  }
  platform::test::SetTickOffset(0);
  EXPECT_NE(LogLines().back().find("time limit(250), wrap: 0.30"), std::string::npos) << LogLines().back();
}

TEST_F(LogTest, TimeLimitOfAPrefixAndAUtf8NameLogsTheJoinedName) {
  OpenLog();
  Sink().SetLevel(4);
  // The literal is split after \x9F because the following "e" is a hex digit and would be read as
  // part of the escape.
  const std::string name = "Gr\xC3\xB6\xC3\x9F" "eRequest";  // "Größe" in UTF-8
  {
    TimeLimit limit(L"Executing request: ", name, 250);
    platform::test::SetTickOffset(300);
  }
  platform::test::SetTickOffset(0);
  EXPECT_NE(LogLines().back().find(" ->> time limit(250), Executing request: " + name + ": 0.30"), std::string::npos)
      << LogLines().back();
  size_t count = LogLines().size();
  {
    TimeLimit limit(L"Executing request: ", name, 250);
  }
  EXPECT_EQ(LogLines().size(), count) << "under its budget";
}

}  // namespace
