/*
 * Drives the rule engine with a clock the test controls and compares the notifications it posts
 * and the rules file it saves. A test sets up the board, the configuration or an existing rules
 * file, starts the engine, switches the agent online or offline and then ticks at chosen seconds.
 * Several rules act only on a tick that follows a change, and a changed state reaches the file on
 * a later tick, so the order and number of ticks are part of each test. Taking the posted
 * notifications also forgets them, so each comparison covers only what came since the last one.
 */
#include <gtest/gtest.h>

#include "BackupTestSupport.h"
#include "backup/BusinessLogic.h"
#include "backup/TarvoBackupConfiguration.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "win_sync.h"

using tarvo::test::BackupTest;
using tarvo::test::ServiceBoard;

namespace {

class BusinessLogicTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // The base SetUp must run first, because PosixFor maps the path into the folder of the current
    // test. The parent folder is made here so that a test can write a rules file before any engine
    // exists.
    rulesPath = PosixFor(CBusinessLogic::GetRulesPath());
    std::filesystem::create_directories(std::filesystem::path(rulesPath).parent_path());
  }
  void TearDown() override {
    // A test may fail before it starts an engine, hence the check. The engine is shut down and
    // destroyed before the base class takes its environment down.
    if (engine) engine->OnShutdown();
    engine.reset();
    BackupTest::TearDown();
  }
  std::string PosixFor(const std::wstring& windowsPath) {
    // Drops the three characters of the drive prefix, so C:\A\b.xml becomes A/b.xml below the
    // test's root.
    std::string relative = _W2S(windowsPath.substr(3));
    for (char& c : relative)
      if (c == '\\') c = '/';
    return Posix(relative);
  }
  void StartEngine() {
    engine = std::make_unique<CBusinessLogic>(nullptr);
    // The clock is set before Start so that periods counted from the start use the test's time. It
    // reads the member on each call, so changing now is enough to move time.
    engine->SetClock([this] { return now; });
    engine->Start();
  }
  void Restart() {
    // StartEngine builds the new engine before the assignment destroys the old one, so the old one
    // has to be shut down first. What survives is what the rules file holds.
    engine->OnShutdown();
    StartEngine();
  }
  // The tick at the given second.
  void TickAt(int64_t second) {
    now = second;
    engine->OnMaintenanceTimer();
  }
  void SetOnline(bool online) {
    // The board's status and the online event are changed together, so that code looking at either
    // one sees the same state.
    service.board.SetOnlineStatus(online ? 3 : 0);
    if (online) SetEvent(m_clientSettings->GetOnlineEvent());
    else ResetEvent(m_clientSettings->GetOnlineEvent());
    ASSERT_TRUE(service.Sync());
  }
  // "name: parameter" of every notification posted so far, then forgets them.
  std::vector<std::wstring> TakePosted() {
    EXPECT_TRUE(service.Sync());
    std::vector<std::wstring> posted;
    for (const auto& envelope : service.recorder.Notifications()) {
      CScoreboardParameterList list;
      envelope.GetObject(list);
      // The message box carries its text in "msg", the warnings their name in "id". A message
      // without text therefore appears as "show.message.box: " with nothing after it.
      std::wstring detail = envelope.GetName() == L"show.message.box" ? list.GetString(L"msg", L"") : list.GetString(L"id", L"");
      posted.push_back(envelope.GetName() + L": " + detail);
    }
    service.recorder.Clear();
    return posted;
  }
  std::string RulesFile() {
    // Binary mode keeps the \r\n line ends, which the tests compare literally.
    std::ifstream in(rulesPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ServiceBoard service;
  std::unique_ptr<CBusinessLogic> engine;
  std::string rulesPath;
  int64_t now = 1000000;
};

TEST_F(BusinessLogicTest, AnAgentThatStaysOfflineIsWarnedOnceAfterAnHour) {
  StartEngine();
  // The limit is exclusive: 3600 seconds after the start is still quiet, 3601 is not. The tick at
  // 9000 shows that the warning isn't repeated.
  TickAt(1000000 + 3600);
  EXPECT_TRUE(TakePosted().empty());
  TickAt(1000000 + 3601);
  TickAt(1000000 + 9000);
  EXPECT_EQ(TakePosted(), std::vector<std::wstring>{L"set_modeless_warning: offline_warning"});

  SetOnline(true);
  TickAt(1010000);  // the transition reaches the rules
  TickAt(1010001);
  EXPECT_EQ(TakePosted(), std::vector<std::wstring>{L"clear_modeless_warning: offline_warning"});

  SetOnline(false);
  TickAt(1020000);
  TickAt(1020000 + 3600);
  EXPECT_TRUE(TakePosted().empty()) << "a new hour from going offline";
  TickAt(1020000 + 3601);
  EXPECT_EQ(TakePosted(), std::vector<std::wstring>{L"set_modeless_warning: offline_warning"});
  // The clock jumps back behind the start of the offline period, which must not post anything.
  TickAt(900000);
  EXPECT_TRUE(TakePosted().empty());
}

TEST_F(BusinessLogicTest, HeldBackBackupIsReportedEveryFortyEightHours) {
  service.board.SetEffectiveBackupSetting(2);
  StartEngine();
  SetOnline(true);
  TickAt(1000001);  // comes online: the held-back period begins
  // 172800 seconds are exactly 48 hours, and the message needs more than that.
  TickAt(1000001 + 172800);
  EXPECT_TRUE(TakePosted().empty()) << "not more than 48 hours yet";
  EXPECT_NE(RulesFile().find("<backupTrack><timer>1000001</timer>\r\n</backupTrack>"), std::string::npos) << RulesFile();
  const int64_t first = 1000001 + 172801 + 300;
  TickAt(first);
  EXPECT_EQ(TakePosted(), std::vector<std::wstring>{L"show.message.box: "});
  TickAt(first + 300);
  EXPECT_TRUE(TakePosted().empty());
  // The next period counts from the first message at second 1173102, so this tick at 1345903 is
  // one second past its 48 hours.
  TickAt(first + 172801);
  EXPECT_EQ(TakePosted(), std::vector<std::wstring>{L"show.message.box: "}) << "48 hours after the first message";

  service.board.SetEffectiveBackupSetting(0);
  ASSERT_TRUE(service.Sync());
  // With the setting back at 0 the held-back period ends and the timer is cleared to 0.
  TickAt(first + 172801 + 300);
  TickAt(first + 172801 + 301);  // the save asked for by the evaluation
  EXPECT_NE(RulesFile().find("<timer>0</timer>"), std::string::npos);
}

TEST_F(BusinessLogicTest, AnOldTimerInTheFileShowsTheMessageWhenTheAgentComesOnline) {
  // The file must exist before the engine starts. Its root is not the "logic" the engine writes,
  // yet the timer is taken over: second 5 lies far more than 48 hours back, so the first online
  // tick already reports.
  std::ofstream(rulesPath) << "<other><backupTrack><timer>5</timer></backupTrack></other>";
  service.board.SetEffectiveBackupSetting(1);
  StartEngine();
  SetOnline(true);
  TickAt(1000001);
  EXPECT_EQ(TakePosted(), std::vector<std::wstring>{L"show.message.box: "});
}

TEST_F(BusinessLogicTest, AMissingFolderIsReportedOnceAcrossRestarts) {
  MakeFolder("Here");
  CTarvoBackupConfiguration configuration;
  // Uses the path from the client settings, so the engine finds these folders in the same
  // configuration.
  configuration.Initialize(m_clientSettings->GetBackupCfgPath());
  configuration.IncludeFolder(L"C:\\Here");
  configuration.IncludeFolder(L"C:\\Gone");
  StartEngine();
  const std::vector<std::wstring> report{L"show.message.box: \n\n      C:\\Gone\n"};
  SetOnline(true);
  TickAt(1000001);
  EXPECT_EQ(TakePosted(), report);
  // The report came on the previous tick; the missing item is in the file after this one.
  TickAt(1000002);
  EXPECT_EQ(RulesFile(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<logic><backupTrack><timer>0</timer>\r\n</backupTrack>\r\n"
            "<driveTracker><missingItem path=\"C:\\Gone\"></missingItem>\r\n</driveTracker>\r\n"
            "<onlineTracker></onlineTracker>\r\n</logic>\r\n");
  // No tick falls between going offline and coming back, and the folders are still checked again,
  // as the second report further down shows.
  SetOnline(false);
  SetOnline(true);
  TickAt(1000003);
  Restart();
  SetOnline(false);
  SetOnline(true);
  TickAt(1000004);
  EXPECT_TRUE(TakePosted().empty()) << "still missing: not again, also after a restart";

  MakeFolder("Gone");
  SetOnline(false);
  SetOnline(true);
  // The folder is found here, which forgets the missing item. Without this check in between, the
  // removal below would count as already reported.
  TickAt(1000005);
  std::filesystem::remove(Posix("Gone"));
  SetOnline(false);
  SetOnline(true);
  TickAt(1000006);
  EXPECT_EQ(TakePosted(), report) << "back and gone again";

  configuration.ClearFolders();
  SetOnline(false);
  SetOnline(true);
  TickAt(1000007);
  // A folder that is no longer configured also leaves the file, again by the tick after the check.
  TickAt(1000008);
  EXPECT_TRUE(TakePosted().empty());
  EXPECT_EQ(RulesFile().find("missingItem"), std::string::npos);
}

}  // namespace
