#include <gtest/gtest.h>

#include <regex>

#include "Core/LogFile.h"
#include "LogTestSupport.h"
#include "windows.h"

namespace {

using tarvo::test::LogTest;

TEST_F(LogTest, LineHasTimestampLevelThreadIdChannelAndText) {
  OpenLog();
  LogClient(L"RFT").Info(L"Thread Started: Comm");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(24), "Inf " + [] {
    char id[16];
    std::snprintf(id, sizeof id, "%06x", GetCurrentThreadId());
    return std::string(id);
  }() + " === ====== START LOG FILE =====");
  std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Inf [0-9a-f]{6,8} RFT Thread Started: Comm)");
  EXPECT_TRUE(std::regex_match(lines[1], shape)) << lines[1];
  EXPECT_NE(LogBytes().find("Comm\r\n"), std::string::npos) << "text mode: the line ends in CR LF";
}

TEST_F(LogTest, ThreadIdIsSixHexDigitsAtLeast) {
  OpenLog();
  for (auto [id, text] : {std::pair<DWORD, const char*>{107187, " 01a2b3 "}, {305419896, " 12345678 "}}) {
    Sink().Lock().Lock();
    Sink().Write(new LogEntry{id, L"RFT", 3, L"x"});
    Sink().Lock().Unlock();
    EXPECT_NE(LogLines().back().find(std::string("Inf") + text + "RFT x"), std::string::npos) << LogLines().back();
  }
}

TEST_F(LogTest, ThresholdDecidesWhichLevelsAreWritten) {
  OpenLog();
  Sink().SetLevel(3);
  LogClient log(L"TST");
  log.Exception(L"0");
  log.Error(L"1");
  log.Warning(L"2");
  log.Info(L"3");
  log.Debug(L"4");
  log.Trace(L"5");
  log.Net(L"6");
  std::vector<std::string> expected = {"====== START LOG FILE =====", "0", "1", "2", "3"};
  EXPECT_EQ(LogTexts(), expected);
  Sink().SetLevel(7);
  log.Exception(L"never");
  EXPECT_EQ(LogTexts(), expected);
  Sink().SetLevel(5);
  log.Info(L"");
  EXPECT_EQ(LogTexts(), expected) << "an empty text writes nothing";
}

TEST_F(LogTest, FilterDropsChannelsExactlyAsWritten) {
  OpenLog();
  Sink().SetFilters(L"CRS, RFT");
  LogClient(L"CRS").Exception(L"crs");
  LogClient(L" RFT").Info(L"blank rft");
  LogClient(L"RFT").Info(L"rft");
  auto texts = LogTexts();
  EXPECT_EQ(texts.back(), "rft");
  EXPECT_EQ(texts.size(), 2u);
  Sink().SetFilters(L"CRS,RFT");
  LogClient(L"RFT").Info(L"dropped");
  EXPECT_EQ(LogTexts().back(), "rft");
}

TEST_F(LogTest, RotatesJustBeforeThe1000thLineAndKeepsEightBackups) {
  OpenLog(1000);  // the banner is line 1 of the count
  LogClient log(L"TST");
  // Each line is about 100 bytes with its timestamp.
  std::wstring text(65, L'x');
  for (int i = 2; i <= 999; ++i) log.Info(text);
  EXPECT_EQ(LogLines().size(), 999u);
  EXPECT_EQ(LogBytes(".backup"), "<missing>");
  log.Info(L"the 1000th line");
  EXPECT_EQ(LogLines(".backup").size(), 999u);
  ASSERT_EQ(LogTexts().size(), 1u);
  EXPECT_EQ(LogTexts()[0], "the 1000th line");

  // Eight more rotations fill the chain; the ninth loses the oldest copy.
  for (int round = 2; round <= 9; ++round) {
    for (int i = 0; i < 1000; ++i) log.Info(L"round " + std::to_wstring(round) + L" " + text);
  }
  for (int n = 2; n <= 8; ++n) EXPECT_NE(LogBytes(".backup" + std::to_string(n)), "<missing>") << n;
  EXPECT_EQ(LogBytes(".backup9"), "<missing>");
  // The first copy (banner and 998 lines) was lost; the second, which began with the 1000th line, is last.
  EXPECT_EQ(LogBytes(".backup8").find("START LOG FILE"), std::string::npos);
  EXPECT_NE(LogBytes(".backup8").find("the 1000th line"), std::string::npos);
}

TEST_F(LogTest, SettingTheSamePathAgainWritesNoBanner) {
  OpenLog();
  OpenLog(5);
  EXPECT_EQ(LogLines().size(), 1u);
  Sink().SetLevel(2);
  Sink().SetFile(Win(L"logs\\other.log"), 1000);
  EXPECT_EQ(ReadFileBytes("logs/other.log"), "<missing>") << "no banner below threshold 3";
}

TEST_F(LogTest, OversizedFileIsMovedAwayWhenThePathIsSet) {
  WriteFileBytes("logs/test.log", std::string(2000, 'a'));
  OpenLog(1000);
  EXPECT_EQ(LogBytes(".backup"), std::string(2000, 'a'));
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(LogTest, LogBytesRowsAndTruncation) {
  OpenLog();
  Sink().SetLevel(6);
  unsigned char data[300];
  for (int i = 0; i < 300; ++i) data[i] = static_cast<unsigned char>('A' + i % 26);
  data[1] = 0x01;
  LogClient log(L"NET");
  log.LogBytes(L"rx", data, 20, false);
  auto texts = LogTexts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], "rx 20 bytes");
  EXPECT_EQ(texts[2], "rx 00: 41 01 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50    A.CDEFGHIJKLMNOP");
  EXPECT_EQ(texts[3], "rx 10: 51 52 53 54 " + std::string(12 * 3, ' ') + "   QRST");

  log.LogBytes(L"big", data, 300, false);
  texts = LogTexts();
  EXPECT_EQ(texts.size(), 4u + 1 + 16 + 1);
  EXPECT_EQ(texts.back(), "big -- display truncated");

  Sink().SetLevel(5);
  log.LogBytes(L"quiet", data, 4, false);
  EXPECT_EQ(LogTexts().size(), 22u) << "below threshold 6 only a forced dump is written";
  log.LogBytes(L"forced", data, 4, true);
  EXPECT_EQ(LogTexts().size(), 24u);
}

TEST_F(LogTest, LoggingKeepsTheLastErrorAndLastErrorLogsItsText) {
  OpenLog();
  SetLastError(5);
  LogClient(L"TST").Info(L"something");
  EXPECT_EQ(GetLastError(), 5u);
  LogClient(L"TST").LastError(L"opening");
  EXPECT_EQ(GetLastError(), 5u);
  // The system text keeps its CR LF, which text mode stores as CR CR LF, then the line's own end.
  EXPECT_NE(LogBytes().find(" --> opening: GetLastError() returned 5:Access is denied.\r\r\n\r\n"),
            std::string::npos)
      << LogBytes();

  size_t count = LogLines().size();
  SetLastError(0);
  LogClient(L"TST").LastError(L"fine");
  EXPECT_EQ(LogLines().size(), count);
  SetLastError(987654);
  LogClient(L"TST").LastError(L"odd");
  EXPECT_NE(LogLines().back().find("odd: GetLastError() returned 987654: unknown?"), std::string::npos);
}

TEST(LogFile, NoSinkMeansNothingHappens) {
  EXPECT_EQ(g_LogFile(), nullptr);
  LogClient(L"TST").Info(L"nowhere");
  EXPECT_EQ(LogFile::LevelName(3, false), L"Inf");
  EXPECT_EQ(LogFile::LevelName(0, true), L"Exception - least log");
  EXPECT_EQ(LogFile::LevelName(-1, false), L"???");
  EXPECT_EQ(LogFile::LevelName(7, false), L"???");
  EXPECT_EQ(LogFile::BackupName(L"a.log", 3), L"a.log.backup3");
}

}  // namespace
