// The proof of the master project folder's watch: the detector alone on a timer table and a clock the
// test moves (the marker file in a real sandbox folder), and the running engine's reaction to its
// outcome (the stored folder, the stop with its error, "off" to the server, the start again later).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "Sandbox.h"
#include "command/CommandEngine.h"
#include "db/Sqlite3x.h"
#include "engine/WatcherDetector.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

class OutcomeRecorder : public CWatcherDetectorClient {
 public:
  void OnWatcherDetected(bool success) override { outcomes.push_back(success); }
  std::vector<bool> outcomes;
};

class WatcherDetectorTest : public ::tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    fs::create_directories(Posix("Projects"));
    SetSyncClock([this] { return 1'700'000'000 + m_Ms / 1000; });
  }
  void TearDown() override {
    m_Detector.Shutdown();
    SetSyncClock({});
    SandboxTest::TearDown();
  }
  void Advance(double seconds) {
    m_Ms += static_cast<int64_t>(seconds * 1000);
    m_Timers.Poll();
  }
  bool MarkerThere() const { return fs::exists(Posix("Projects\\.__$$watch$$__")); }

  int64_t m_Ms = 1'000'000;
  CTimerTable m_Timers{[this] { return m_Ms; }};
  test::LogCapture m_Log;
  OutcomeRecorder m_Client;
  CWatcherDetector m_Detector;
};

TEST_F(WatcherDetectorTest, ADetectionWritesTheTimeIntoTheMarkerAndTheMarkersEventEndsIt) {
  ASSERT_TRUE(m_Detector.Start(&m_Client, "C:\\Projects"));
  Advance(0);
  EXPECT_TRUE(m_Log.Has("info", "Start sync watcher detection: C:\\Projects"));
  EXPECT_EQ(m_Detector.MarkerPath(), "C:\\Projects\\.__$$watch$$__");
  std::stringstream text;
  text << std::ifstream(Posix("Projects\\.__$$watch$$__")).rdbuf();
  EXPECT_EQ(text.str(), std::to_string(1'700'000'000 + m_Ms / 1000));

  // A second start leaves the schedule as it was.
  EXPECT_FALSE(m_Detector.Start(&m_Client, "C:\\Projects"));
  EXPECT_TRUE(m_Log.Has("error", "Double start of WatcherDetector"));

  m_Detector.Finish(true);
  EXPECT_EQ(m_Client.outcomes, std::vector<bool>{true});
  EXPECT_FALSE(MarkerThere());
  // No timeout of the ended detection; the next one starts 1800 s after the first.
  Advance(900);
  EXPECT_TRUE(m_Client.outcomes.size() == 1 && !MarkerThere());
  Advance(900);
  EXPECT_TRUE(MarkerThere());
}

TEST_F(WatcherDetectorTest, ATimeoutWithTheMarkerThereFailsOnlyWithoutAnyEvent) {
  ASSERT_TRUE(m_Detector.Start(&m_Client, "C:\\Projects"));
  Advance(0);
  Advance(900);
  EXPECT_EQ(m_Client.outcomes, std::vector<bool>{false});
  EXPECT_TRUE(m_Log.Has("error", "Sync watcher detection timeout - watcher is broken"));
  EXPECT_FALSE(MarkerThere());

  // Other events but never the marker's: the watch works.
  Advance(900);
  m_Detector.CountEvent();
  Advance(900);
  EXPECT_EQ(m_Client.outcomes, (std::vector<bool>{false, true}));
}

TEST_F(WatcherDetectorTest, AMarkerRemovedMeanwhileIsWrittenAgainAndTheWaitGoesOn) {
  ASSERT_TRUE(m_Detector.Start(&m_Client, "C:\\Projects"));
  Advance(0);
  fs::remove(Posix("Projects\\.__$$watch$$__"));
  Advance(900);
  EXPECT_TRUE(m_Client.outcomes.empty());
  EXPECT_TRUE(MarkerThere());
  Advance(900);  // the next detection starts, and its count is 0 again
  Advance(900);
  EXPECT_EQ(m_Client.outcomes, std::vector<bool>{false});
}

TEST(WatcherMarker, OnlyTheNameItselfOrAPathEndingInItIsTheMarker) {
  const struct {
    const char* path;
    bool marker;
  } cases[] = {{".__$$watch$$__", true},
               {"C:\\Projects\\.__$$watch$$__", true},
               {"C:\\Projects\\x.__$$watch$$__", false},
               {"x.__$$watch$$__", false},
               {"C:\\Projects\\.__$$watch$$__\\a", false},
               {"C:/Projects/.__$$watch$$__", false}};
  for (const auto& c : cases) EXPECT_EQ(CWatcherDetector::IsMarkerPath(c.path), c.marker) << c.path;
}

// ---- the engine's side

class EngineWatcherTest : public test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Start(Settings());
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
    OnEngine([](CUpdateEngine& engine) { engine.Scheduler().NotifyConnected(true); });
  }
  // The store property: through the engine's connection while it has one, else from the database file
  // itself (the stopped engine has closed it).
  std::string Property(const std::string& name) {
    std::string value = "<none>";
    bool open = false;
    const auto read = [&](sqlite3x::sqlite3_connection& db) {
      sqlite3x::sqlite3_command select(db, "select value from sync_properties where name=?");
      select.bind(1, name);
      sqlite3x::sqlite3_reader row = select.executereader();
      if (row.read()) value = row.getstring(0);
    };
    OnEngine([&](CUpdateEngine& engine) {
      open = engine.Database() != nullptr;
      if (open) read(*engine.Database());
    });
    if (!open) {
      sqlite3x::sqlite3_connection db("C:\\Config\\sync_client-1.db");
      read(db);
    }
    return value;
  }
  bool MarkerThere() const { return fs::exists(Posix("Projects\\.__$$watch$$__")); }
  void MarkerEvent() {
    m_Core.watcher->OnItemCreated("C:\\Projects\\.__$$watch$$__");
    Advance(2.5);
  }
  // The failure's sync state sent to the server.
  size_t SentOff(int32_t reason) {
    size_t count = 0;
    for (const std::string& call : m_Host.Calls("SendRequest")) {
      count += call.find("<syncstate>off</syncstate>") != std::string::npos &&
               call.find("<reason>" + std::to_string(reason) + "</reason>") != std::string::npos;
    }
    return count;
  }
};

TEST_F(EngineWatcherTest, TheMarkersEventStoresTheFolderAndASilentDetectionThereStopsWithCode2) {
  ASSERT_TRUE(MarkerThere());
  MarkerEvent();
  EXPECT_TRUE(m_Log.Has("info", "Sync watcher detection successful"));
  EXPECT_FALSE(MarkerThere());
  EXPECT_EQ(Property("master-project-folder"), "C:\\Projects");

  Advance(1800 - 2.5);  // the next detection
  ASSERT_TRUE(MarkerThere());
  Advance(900);
  EXPECT_EQ(State(), CUpdateEngine::kDisabledReported) << "stopped, with off sent";
  EXPECT_EQ(m_Host.Calls("NotifySyncEngineStatus").back(), "NotifySyncEngineStatus 2");
  EXPECT_EQ(SentOff(2), 1u);
  EXPECT_EQ(Property("invalid-mpf"), "1");
  EXPECT_FALSE(MarkerThere());
}

TEST_F(EngineWatcherTest, ASilentDetectionInAFolderNeverProvenIsCode3AndTheEngineStartsAgainAnHourLater) {
  Advance(900);
  EXPECT_EQ(State(), CUpdateEngine::kDisabledReported) << "stopped, with off sent";
  EXPECT_EQ(m_Host.Calls("NotifySyncEngineStatus").back(), "NotifySyncEngineStatus 3");
  EXPECT_EQ(SentOff(3), 1u);
  const size_t starts = Starts();
  Advance(3600 - 1);
  EXPECT_EQ(Starts(), starts);
  Advance(1);
  EXPECT_EQ(Starts(), starts + 1);
}

}  // namespace
}  // namespace tarvo::sync
