#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>
#include <unistd.h>

#include "Core/LogFile.h"
#include "ForkedChild.h"
#include "LogTestSupport.h"
#include "platform_settings.h"
#include "windows.h"

namespace {

using tarvo::test::LogTest;

// Whether the text has the shape: in the shape '9' stands for any digit, every other character for
// itself.
bool HasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

std::string ThreadIdText() {
  char id[16];
  std::snprintf(id, sizeof id, "%06x", GetCurrentThreadId());
  return id;
}

TEST_F(LogTest, LineHasTimestampLevelThreadIdChannelAndText) {
  OpenLog();
  LogClient(L"RFT").Info(L"Thread Started: Comm");
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(24), "Inf " + ThreadIdText() + " === ====== START LOG FILE =====");
  EXPECT_TRUE(HasShape(lines[1].substr(0, 24), "9999-99-99 99:99:99.999 ")) << lines[1];
  EXPECT_EQ(lines[1].substr(24), "Inf " + ThreadIdText() + " RFT Thread Started: Comm");
  EXPECT_NE(LogBytes().find("Comm\r\n"), std::string::npos) << "text mode: the line ends in CR LF";
}

TEST_F(LogTest, ThreadIdIsSixHexDigitsAtLeast) {
  OpenLog();
  for (auto [id, text] : {std::pair<DWORD, const char*>{107187, " 01a2b3 "}, {305419896, " 12345678 "}}) {
    {
      CSLockGuard guard(Sink().Lock());
      Sink().Write(new LogEntry{id, L"RFT", 3, L"x"});
    }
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

// The file stays open between lines: a file someone removed (or moved away) takes the lines up to the
// next size check, and from there a new file, its owner's alone, takes them.
TEST_F(LogTest, AFileRemovedWhileOpenIsMadeAfreshAtTheNextCheck) {
  OpenLog();
  LogClient log(L"TST");
  log.Info(L"before");
  ASSERT_EQ(LogTexts().size(), 2u) << "each line is in the file once it is written";
  std::filesystem::rename(Posix("logs/test.log"), Posix("logs/moved.log"));
  for (int i = 3; i <= 999; ++i) log.Info(L"to the moved file");
  EXPECT_EQ(LogBytes(), "<missing>");
  log.Info(L"the 1000th line");
  log.Info(L"after");
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"the 1000th line", "after"}));
  EXPECT_EQ(std::filesystem::status(Posix("logs/test.log")).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  EXPECT_EQ(ReadFileBytes("logs/moved.log").find("the 1000th line"), std::string::npos);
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

// A channel too long for the 299 characters of level, thread id and channel is cut there; the text
// is not.
TEST_F(LogTest, LongChannelIsCutAndTextIsNot) {
  OpenLog();
  const std::wstring channel(400, L'c');
  const std::wstring text(5000, L'\u00e4');
  LogClient(L"TST").Log(channel, 3, text);
  const std::string header = "Inf " + ThreadIdText() + " ";
  std::string expected = header + std::string(299 - header.size(), 'c') + " ";
  for (int i = 0; i < 5000; ++i) expected += "\xC3\xA4";
  EXPECT_EQ(LogLines().back().substr(24), expected);
}

// A line the file cannot take is lost and nothing else happens: no other line comes back into the
// sink (it would show in the console echo, which every line still gets), and the sink is free for
// the next line, from this thread or another one.
TEST_F(LogTest, AFileThatCannotBeWrittenLosesTheLineAndNothingElse) {
  std::filesystem::create_directories(Posix("logs/folder.log"));
  WriteFileBytes("logs/readonly.log", "old\n");
  chmod(Posix("logs/readonly.log").c_str(), 0444);
  std::filesystem::create_symlink("/dev/full", Posix("logs/full.log"));
  const std::wstring paths[] = {L"logs\\folder.log", L"missing\\test.log", L"logs\\readonly.log", L"logs\\full.log"};
  Sink().EnableConsole();
  for (const auto& relative : paths) {
    SCOPED_TRACE(testing::PrintToString(relative));
    Sink().SetFile(Win(relative), 1000);
    fflush(stdout);
    testing::internal::CaptureStdout();
    LogClient log(L"TST");
    SetLastError(0);
    for (int i = 0; i < 3; ++i) log.Error(L"lost " + std::to_wstring(i));
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread other([&] {
      LogClient(L"OTH").Error(L"from another thread");
      SetEvent(done);
    });
    ASSERT_EQ(WaitForSingleObject(done, 30000), WAIT_OBJECT_0);
    other.join();
    CloseHandle(done);
    fflush(stdout);
    const std::string echoed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(Sink().Lock().Owner(), 0u);

    std::vector<std::string> texts;
    for (size_t at = 0, end; (end = echoed.find('\n', at)) != std::string::npos; at = end + 1)
      texts.push_back(echoed.substr(at, end - at).substr(24));
    const std::vector<std::string> expected = {"Err " + ThreadIdText() + " TST lost 0", "Err " + ThreadIdText() + " TST lost 1",
                                               "Err " + ThreadIdText() + " TST lost 2"};
    ASSERT_EQ(texts.size(), 4u) << echoed;
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3), expected);
    EXPECT_NE(texts[3].find(" OTH from another thread"), std::string::npos);
  }
  EXPECT_EQ(ReadFileBytes("logs/readonly.log"), "old\n");
  EXPECT_FALSE(std::filesystem::exists(Posix("missing")));
}

// The local time as a line's time stamp has it.
std::string LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

// Every line's time stamp is the local time it was written at, in a zone whose offset is not whole
// hours too, and stays so from one second to the next.
TEST_F(LogTest, TimeStampIsTheLocalTimeOfEachLineAcrossSeconds) {
  std::optional<std::string> savedZone;
  if (const char* zone = std::getenv("TZ")) savedZone = zone;
  setenv("TZ", "<+0545>-5:45", 1);
  tzset();
  OpenLog();
  LogClient log(L"TST");
  std::vector<std::pair<std::string, std::string>> brackets;  // the local time before and after each line
  // Lines until one begins in a later second than the first line ended in.
  std::string firstSecond;
  for (;;) {
    const std::string before = LocalNow();
    log.Info(L"stamped");
    brackets.emplace_back(before, LocalNow());
    if (firstSecond.empty())
      firstSecond = brackets.back().second.substr(0, 19);
    else if (before.substr(0, 19) != firstSecond)
      break;
    // One line a millisecond at most: a second holds a few hundred of them.
    while (LocalNow() == brackets.back().second) {
    }
  }
  if (savedZone)
    setenv("TZ", savedZone->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), brackets.size() + 1);
  for (size_t i = 0; i < brackets.size(); ++i) {
    const std::string stamp = lines[i + 1].substr(0, 23);
    EXPECT_LE(brackets[i].first, stamp) << i;
    EXPECT_LE(stamp, brackets[i].second) << i;
  }
}

// In the file every line feed is CR LF, the line's end too; the console and the debugger output get
// the line as it is (the console with a line feed after it).
TEST_F(LogTest, TheFileHasCrLfAndTheEchoesHaveTheLineAsItIs) {
  OpenLog();
  Sink().EnableConsole();
  setenv("TARVO_DEBUG_OUTPUT", "1", 1);
  platform::ReloadSettings();
  auto echoes = [&](int level) {
    Sink().SetLevel(level);
    fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LogClient(L"TST").Info(L"first\nsecond");
    fflush(stdout);
    const std::string console = testing::internal::GetCapturedStdout();
    return std::make_pair(console, testing::internal::GetCapturedStderr());
  };
  const auto [console, debugger] = echoes(5);
  const auto [quietConsole, quietDebugger] = echoes(4);
  unsetenv("TARVO_DEBUG_OUTPUT");
  platform::ReloadSettings();

  const std::string line = "Inf " + ThreadIdText() + " TST first\nsecond";
  ASSERT_EQ(console.size(), 24 + line.size() + 1) << console;
  EXPECT_EQ(console.substr(24), line + "\n");
  EXPECT_EQ(debugger, console.substr(0, console.size() - 1)) << "the debugger output at threshold 5";
  EXPECT_EQ(quietConsole.substr(24), line + "\n");
  EXPECT_EQ(quietDebugger, "") << "no debugger output below threshold 5";
  // The last line as the file has it: the console's line with each line feed as CR LF.
  const std::string inFile = quietConsole.substr(0, 24) + "Inf " + ThreadIdText() + " TST first\r\nsecond\r\n";
  const std::string bytes = LogBytes();
  ASSERT_GT(bytes.size(), inFile.size());
  EXPECT_EQ(bytes.substr(bytes.size() - inFile.size()), inFile);
}

// A line is in the file once the call that logs it returns: a process killed right after keeps it.
TEST_F(LogTest, ALineIsInTheFileWhenTheProcessIsKilledRightAfterIt) {
  tarvo::test::ForkedChild child([this](char command) {
    if (command != 'w') return '?';
    OpenLog();
    LogClient(L"TST").Info(L"the last line");
    return 'O';
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Send('w'), 'O');
  child.Kill();
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"====== START LOG FILE =====", "the last line"}));
}

// Lines logged by several threads at once are whole lines, each thread's in its order, and the file
// holds them in the order of their time stamps.
TEST_F(LogTest, LinesOfThreadsAtOnceAreWholeAndInTheOrderOfTheirTimes) {
  OpenLog();
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      LogClient log(L"T" + std::to_wstring(t));
      for (int i = 0; i < kLines; ++i) log.Info(L"line " + std::to_wstring(i) + L" " + std::wstring(i % 90, L'x'));
    });
  for (auto& thread : threads) thread.join();

  const auto lines = LogLines();
  const auto texts = LogTexts();
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  int next[kThreads] = {};
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(HasShape(lines[i].substr(0, 24), "9999-99-99 99:99:99.999 ")) << lines[i];
    EXPECT_LE(lines[i - 1].substr(0, 23), lines[i].substr(0, 23)) << i;
    const size_t channel = lines[i].find(" T", 28);
    ASSERT_NE(channel, std::string::npos) << lines[i];
    const int t = lines[i][channel + 2] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << lines[i];
    EXPECT_EQ(texts[i], "line " + std::to_string(next[t]) + " " + std::string(next[t] % 90, 'x')) << lines[i];
    ++next[t];
  }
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
