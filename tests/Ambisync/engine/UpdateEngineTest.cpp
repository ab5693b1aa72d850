// The update engine and its proxy on a real engine thread, a real sync database in a fresh sandbox and
// the recording host: start and stop, the retries of a failed start, configuration and connection
// changes, the order of posted calls, and the request slots a timed-out request gives back. Time runs
// on a clock the test moves (the timer table and the engine clock together), so no retry or time-out
// is waited out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "LogCapture.h"
#include "RecordingCallback.h"
#include "Sandbox.h"
#include "db/CoreClient.h"
#include "db/RecordingStatusClient.h"
#include "engine/DirectoryScanner.h"
#include "engine/SyncCoreProxy.h"
#include "db/Sqlite3x.h"
#include "store/SyncStore.h"
#include "windows/Timers.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

using test::EngineTest;
using test::HostCoreClient;
using test::LogCapture;
using test::RecordingCallback;

const char kProbeName[] = "ProbeCommand";

// Sends one request when a slot is free and then waits for its answer.
class SendingProbe : public CAgentCommand {
 public:
  SendingProbe() : CAgentCommand(0) {}
  const char* Name() const override { return kProbeName; }

 protected:
  void Execute(CCommandContext& context) override {
    if (CanSendRequest(context)) SendRequest(context, 999, "probe", ParameterMap());
  }
};

TEST_F(EngineTest, StartsOnItsDatabaseAndFolderAndHaltEndsItsThread) {
  // Before Init no thread takes calls: a waited call returns at once without running.
  bool ran = false;
  m_Proxy->Call([&](CUpdateEngine&) { ran = true; });
  m_Proxy->PriorityCall([&](CUpdateEngine&) { ran = true; });
  EXPECT_FALSE(ran);

  Start(Settings());
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_TRUE(fs::is_regular_file(Posix("Config\\sync_client-1.db")));
  EXPECT_TRUE(fs::is_directory(Posix("Projects")));
  EXPECT_EQ(m_Host.Calls("Watch"), std::vector<std::string>{"Watch C:\\Projects"});
  EXPECT_EQ(m_Host.Calls("NotifySyncEngineStatus"), std::vector<std::string>{"NotifySyncEngineStatus 0"});
  EXPECT_EQ(Scans(), std::vector<std::string>{"C:\\Projects recursive"});
  EXPECT_TRUE(m_Log.Has("critical", "Initializing projects (retry=1, errors=0, serious=0)..."));
  EXPECT_TRUE(m_Log.Has("info", "Master Project folder C:\\Projects initialized"));
  bool haveStore = false;
  OnEngine([&](CUpdateEngine& engine) { haveStore = engine.Store() != nullptr && engine.Database() != nullptr; });
  EXPECT_TRUE(haveStore);

  m_Proxy->Halt();
  EXPECT_EQ(m_Host.Calls("EndWatch"), std::vector<std::string>{"EndWatch C:\\Projects"});
  EXPECT_EQ(Logged("Stop sync engine"), 1u);
  EXPECT_EQ(Logged("Sync core halted"), 1u);
  // The thread is gone: waited calls return at once, their result left empty.
  m_Proxy->Call([&](CUpdateEngine&) { ran = true; });
  EXPECT_FALSE(ran);
  m_Proxy->Halt();
  EXPECT_EQ(Logged("Sync core halted"), 1u);
}

// The engine starts its download file cache on the configured cache folder: the cache's clean-up
// (180 s after the start) removes a stray file there; the engine stops the cache when it stops.
TEST_F(EngineTest, TheDownloadCacheRunsOnTheConfiguredFolderWhileTheEngineRuns) {
  fs::create_directories(Posix("Projects/.cache"));
  std::ofstream(Posix("Projects/.cache/7-stale"), std::ios::binary) << "old";
  Start(Settings());
  ASSERT_EQ(State(), CUpdateEngine::kRunning);
  bool started = false;
  OnEngine([&](CUpdateEngine& engine) { started = engine.FileCache().IsStarted(); });
  EXPECT_TRUE(started);
  EXPECT_TRUE(fs::exists(Posix("Projects/.cache/7-stale")));
  Advance(CFileCache::kFirstCleanupSeconds + 1);
  EXPECT_FALSE(fs::exists(Posix("Projects/.cache/7-stale"))) << "no item 7 holds that version";
  EXPECT_TRUE(m_Log.Has("critical", "Sync file cache: delete obsolete file C:\\Projects\\.cache\\7-stale"));

  m_Proxy->Halt();
  EXPECT_FALSE(Engine().FileCache().IsStarted());
}

// The host's end of a download reaches the cache with the low 32 bits of its transfer id, only while the
// engine runs; the recovery's questions are answered by the cache.
TEST_F(EngineTest, AFinishedDownloadReachesTheCacheWithTheLow32BitsOfItsId) {
  Start(Settings());
  ASSERT_EQ(State(), CUpdateEngine::kRunning);
  OnEngine([](CUpdateEngine& engine) {
    engine.OnDownloadRequestFinished((uint64_t{5} << 32) | 17u, 0, "sig");
  });
  EXPECT_TRUE(m_Log.Has("info", "Sync download request not found: fileid 17"));
  bool pending = true;
  OnEngine([&](CUpdateEngine& engine) { pending = engine.HasPendingDownload(1); });
  EXPECT_FALSE(pending);

  OnEngine([](CUpdateEngine& engine) {
    engine.StopEngine();
    engine.OnDownloadRequestFinished(18, 0, std::string());
  });
  EXPECT_FALSE(m_Log.Has("info", "Sync download request not found: fileid 18")) << "a stopped engine drops it";
}

TEST_F(EngineTest, AFailedStartIsTriedAgainAfterFiveSeconds) {
  // The folder cannot be made: a file stands where its parent would be.
  std::ofstream(Posix("Blocked")) << "x";
  Start(Settings("C:\\Blocked\\Projects"));
  EXPECT_EQ(State(), CUpdateEngine::kStopped);
  EXPECT_EQ(m_Host.Calls("NotifySyncEngineStatus"), std::vector<std::string>{"NotifySyncEngineStatus 5"});
  EXPECT_TRUE(m_Log.Has("error", "Cannot create master project folder: error "));
  Advance(4.9);
  EXPECT_EQ(Starts(), 1u);
  Advance(0.2);
  EXPECT_EQ(Starts(), 2u);
  EXPECT_TRUE(m_Log.Has("critical", "Initializing projects (retry=2, errors=0, serious=0)..."));
  // Not connected: sync disabled was never sent.
  EXPECT_TRUE(m_Host.Calls("SendRequest").empty());
}

TEST_F(EngineTest, AFolderLostBesideItsDatabaseIsTriedAgainAfterAnHourAndDisabledIsReportedOnce) {
  std::ofstream(Posix("Config\\sync_client-1.db")).flush();  // a database, and no folder
  Start(Settings());
  EXPECT_EQ(State(), CUpdateEngine::kStopped);
  EXPECT_EQ(m_Host.Calls("NotifySyncEngineStatus"), std::vector<std::string>{"NotifySyncEngineStatus 1"});

  // The link comes up while stopped: sync disabled goes to the server, with the last error.
  m_Proxy->Post([](CUpdateEngine& engine) { engine.SetConnected(true); });
  EXPECT_EQ(State(), CUpdateEngine::kDisabledReported);
  std::vector<std::string> sent = m_Host.Calls("SendRequest 196");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("<syncstate>off</syncstate>"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("<reason>1</reason>"), std::string::npos) << sent[0];
  EXPECT_TRUE(m_Log.Has("critical", "Send sync disabled, last error SYNC_ERROR_MPF_MISSING"));

  Advance(3599);
  EXPECT_EQ(Starts(), 1u);
  Advance(1);
  EXPECT_EQ(Starts(), 2u);
  EXPECT_EQ(m_Host.Calls("SendRequest 196").size(), 1u);  // reported once

  // The folder is back: the next start runs, and the server hears that sync is on again.
  fs::create_directories(Posix("Projects"));
  Advance(3600);
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  sent = m_Host.Calls("SendRequest 196");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].find("<syncstate>on</syncstate>"), std::string::npos) << sent[1];
  EXPECT_EQ(sent[1].find("reason"), std::string::npos) << sent[1];
}

TEST_F(EngineTest, AFolderThatVanishesWhileRunningIsFoundWithinAMinute) {
  Start(Settings());
  fs::remove_all(Posix("Projects"));
  Advance(59);
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  Advance(1);
  EXPECT_TRUE(m_Log.Has("error", "Sync detected missing MPF"));
  EXPECT_EQ(State(), CUpdateEngine::kStopped);
  EXPECT_EQ(m_Host.Calls("NotifySyncEngineStatus").back(), "NotifySyncEngineStatus 1");
  EXPECT_EQ(m_Host.Calls("EndWatch"), std::vector<std::string>{"EndWatch C:\\Projects"});
}

TEST_F(EngineTest, ANewConfigurationRescansRestartsOrStartsByWhatChanged) {
  Start(Settings());
  ASSERT_EQ(State(), CUpdateEngine::kRunning);
  const size_t scans = Scans().size();

  Reconfigure(Settings());  // same folder, same filters
  EXPECT_EQ(Scans().size(), scans);
  EXPECT_EQ(Logged("Stop sync engine"), 0u);

  SSyncConfigSettings filtered = Settings();
  filtered.projectsFilter = "*.tmp";
  Reconfigure(filtered);
  std::vector<std::string> now = Scans();
  ASSERT_EQ(now.size(), scans + 1);
  EXPECT_EQ(now.back(), "C:\\Projects recursive");
  EXPECT_EQ(Logged("Stop sync engine"), 0u);

  fs::create_directories(Posix("Other"));
  Reconfigure(Settings("C:\\Other"));
  EXPECT_EQ(Logged("Stop sync engine"), 1u);
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_EQ(m_Host.Calls("Watch").back(), "Watch C:\\Other");
  EXPECT_EQ(Scans().back(), "C:\\Other recursive");

  // Stopped, any configuration starts it.
  OnEngine([](CUpdateEngine& engine) { engine.StopEngine(); });
  ASSERT_EQ(State(), CUpdateEngine::kStopped);
  const size_t starts = Starts();
  Reconfigure(Settings("C:\\Other"));
  EXPECT_EQ(Starts(), starts + 1);
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
}

TEST_F(EngineTest, RestartRequestsRebuildAtOnceWhileRunningAndStartASecondLaterWhileStopped) {
  Start(Settings());
  ASSERT_EQ(chmod(Posix("Config").c_str(), 0755), 0);
  m_Proxy->Post([](CUpdateEngine& engine) { engine.RestartEngine(true); });
  Settle();
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_EQ(Logged("Stop sync engine"), 1u);
  // The rebuild put the database aside and started a new one; the one set aside stays its owner's
  // only, as the live one is, in a folder others may read.
  EXPECT_TRUE(fs::is_regular_file(Posix("Config\\sync_client-1.db.core")));
  EXPECT_TRUE(fs::is_regular_file(Posix("Config\\sync_client-1.db")));
  for (const char* name : {"Config\\sync_client-1.db.core", "Config\\sync_client-1.db"}) {
    struct stat st;
    ASSERT_EQ(stat(Posix(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
  EXPECT_TRUE(m_Log.Has("critical", "Delete sync db, retry count 1"));

  OnEngine([](CUpdateEngine& engine) {
    engine.StopEngine();
    engine.RestartEngine(false);
  });
  const size_t starts = Starts();
  Advance(0.9);
  EXPECT_EQ(State(), CUpdateEngine::kStopped);
  Advance(0.2);
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_EQ(Starts(), starts + 1);
}

TEST_F(EngineTest, TheEnginesScansGoToTheDirectoryScannerAndTheirResultsReachTheEngineThread) {
  CDirectoryScanner scanner;
  ASSERT_TRUE(scanner.Start());
  Start(Settings(), &scanner);
  ASSERT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_EQ(WaitForResults(1), std::vector<std::string>{"C:\\Projects 0:"});
  // A rescan walks the tree, one result per folder, each on the engine thread.
  fs::create_directories(Posix("Projects\\Plans\\Drafts"));
  std::ofstream(Posix("Projects\\Plans\\a.txt")) << "a";
  std::ofstream(Posix("Projects\\Plans\\Drafts\\b.txt")) << "b";
  {
    std::lock_guard<std::mutex> hold(m_ScanLock);
    m_Results.clear();
  }
  OnEngine([](CUpdateEngine& engine) { engine.QueueRescan("C:\\Projects"); });
  EXPECT_EQ(WaitForResults(3), (std::vector<std::string>{"C:\\Projects 0: Plans", "C:\\Projects\\Plans 0: Drafts a.txt",
                                                         "C:\\Projects\\Plans\\Drafts 0: b.txt"}));

  // The cache folder is never scanned; the trash folder is; a folder that vanished is logged.
  fs::create_directories(Posix("Projects\\.cache"));
  fs::create_directories(Posix("Projects\\.trash"));
  OnEngine([](CUpdateEngine& engine) {
    engine.QueueRescan("C:\\Projects\\.cache");
    engine.QueueRescan("C:\\Projects\\.trash");
    engine.QueueRescan("C:\\Projects\\Gone");
  });
  const std::vector<std::string> results = WaitForResults(5);
  EXPECT_EQ(results, (std::vector<std::string>{"C:\\Projects 0: Plans", "C:\\Projects\\.trash 0:",
                                               "C:\\Projects\\Gone 2:", "C:\\Projects\\Plans 0: Drafts a.txt",
                                               "C:\\Projects\\Plans\\Drafts 0: b.txt"}));
  EXPECT_TRUE(m_Log.Has("error", "Scanner failed in C:\\Projects\\Gone with errorcode=2"));

  // A stopped engine drops what the scanner still delivers.
  OnEngine([](CUpdateEngine& engine) { engine.StopEngine(); });
  OnEngine([](CUpdateEngine& engine) { engine.QueueRescan("C:\\Projects\\Gone"); });
  Settle();
  EXPECT_EQ(WaitForResults(0).size(), 5u);
  m_Proxy->Halt();
  scanner.Stop();
}

TEST_F(EngineTest, AStoreMarkedForRecoveryAsksForItsProjectsRecoveryInsteadOfAScan) {
  Start(Settings());
  ASSERT_EQ(State(), CUpdateEngine::kRunning);
  OnEngine([](CUpdateEngine& engine) {
    engine.Store()->SetRecoveryPending(true);
    engine.RestartEngine(false);
  });
  Settle();
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_TRUE(m_Log.Has("error", "Sync request recovery: prj ID  reason "));
  // The first start scanned; the recovering one did not.
  EXPECT_EQ(Scans(), std::vector<std::string>{"C:\\Projects recursive"});
}

TEST_F(EngineTest, CallsPostedAtTheFrontRunBeforeTheBacklogTheLaterFirst) {
  Start(Settings());
  std::mutex lock;
  std::vector<std::string> order;
  const auto note = [&](const std::string& what) {
    return [&, what](CUpdateEngine&) {
      std::lock_guard<std::mutex> hold(lock);
      order.push_back(what);
    };
  };
  // The engine thread is held inside a call while the backlog and the front calls are queued.
  CSyncEvent entered;
  CSyncEvent release;
  m_Proxy->Post([&](CUpdateEngine&) {
    entered.Set();
    release.WaitMs(10000);
  });
  ASSERT_FALSE(entered.WaitMs(10000));
  for (int i = 0; i < 3; ++i) m_Proxy->Post(note("backlog " + std::to_string(i)));
  m_Proxy->PostFront(note("front A"));
  m_Proxy->PostFront(note("front B"));
  release.Set();
  Settle();
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(order, (std::vector<std::string>{"front B", "front A", "backlog 0", "backlog 1", "backlog 2"}));
}

TEST_F(EngineTest, ATimedOutRequestGivesItsSlotBackAndItsLateAnswerFreesNothingMore) {
  Start(Settings());
  // The scheduler sees the link up (the progress manager's own request stays out of the count).
  OnEngine([](CUpdateEngine& engine) { engine.Scheduler().NotifyConnected(true); });
  for (int i = 0; i < 7; ++i) OnEngine([](CUpdateEngine& engine) { engine.Scheduler().AddCommand(new SendingProbe); });
  Settle();
  EXPECT_EQ(Outstanding(), 7u);
  Advance(10);
  OnEngine([](CUpdateEngine& engine) { engine.Scheduler().AddCommand(new SendingProbe); });
  Settle();
  // The eighth waits for a slot.
  EXPECT_EQ(m_Host.Calls("SendRequest 999").size(), 7u);

  Advance(410);  // 420 s after the first seven were sent
  EXPECT_TRUE(m_Log.Has("info", " timeout: msg ID 1"));
  EXPECT_TRUE(m_Log.Has("info", "Sync ProbeCommand item ID -1000 timeout: msg ID 1"));
  // Their slots are free again: the eighth was woken and sent.
  EXPECT_EQ(m_Host.Calls("SendRequest 999").size(), 8u);
  EXPECT_EQ(Outstanding(), 1u);

  // A late answer to a timed-out request frees nothing more; the answer to the eighth frees its slot.
  m_Proxy->Post([](CUpdateEngine& engine) { engine.HandleResponseMessage(5, 1, "late"); });
  EXPECT_EQ(Outstanding(), 1u);
  m_Proxy->Post([](CUpdateEngine& engine) { engine.HandleResponseMessage(5, 8, "ok"); });
  EXPECT_EQ(Outstanding(), 0u);
}

// ---- the start on the database and the folder as they are found

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class EngineStartTest : public EngineTest {
 protected:
  std::string Property(const char* name) {
    std::string value;
    OnEngine([&](CUpdateEngine& engine) {
      if (engine.Database() != nullptr) value = engine.Store()->GetProperty(name, "0");
    });
    return value;
  }
  std::vector<std::string> Statuses() { return m_Host.Calls("NotifySyncEngineStatus"); }
  void WriteFile(const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(Posix(relative)).parent_path());
    std::ofstream(Posix(relative)) << text;
  }
};

TEST_F(EngineStartTest, ANewDatabaseBesideAnEmptyFolderIsAResetAndTheFolderIsKept) {
  fs::create_directories(Posix("Projects\\.hidden-by-dot"));
  Start(Settings());
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_TRUE(m_Log.Has("critical", "Reset sync db"));
  EXPECT_TRUE(m_Log.Has("info", "Master project folder is empty"));
  EXPECT_EQ(Property("reset"), "1");
  EXPECT_TRUE(fs::is_directory(Posix("Projects\\.hidden-by-dot")));
  EXPECT_FALSE(fs::exists(Posix("Projects 1")));
}

// An empty projects folder that another user made (or a link to one) is not taken as it is: it is
// moved aside, and the engine makes its own.
TEST_F(EngineStartTest, AnEmptyFolderOfAnotherUserOrALinkIsMovedAsideNotAdopted) {
  fs::create_directories(Posix("Projects"));
  ASSERT_EQ(chown(Posix("Projects").c_str(), 65534, 65534), 0);
  Start(Settings());
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_FALSE(m_Log.Has("info", "Master project folder is empty"));
  EXPECT_TRUE(m_Log.Has("critical", "Master project folder C:\\Projects is not the user's own folder"));
  EXPECT_TRUE(m_Log.Has("critical", "Move old master project folder C:\\Projects to C:\\Projects 1: SUCCESS"));
  struct stat st {};
  ASSERT_EQ(lstat(Posix("Projects").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(stat(Posix("Projects 1").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

TEST_F(EngineStartTest, AnEmptyLinkedFolderIsMovedAsideNotAdopted) {
  fs::create_directories(Posix("Elsewhere"));
  fs::create_directory_symlink(Posix("Elsewhere"), Posix("Projects"));
  Start(Settings());
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_TRUE(m_Log.Has("critical", "Move old master project folder C:\\Projects to C:\\Projects 1: SUCCESS"));
  EXPECT_TRUE(fs::is_symlink(Posix("Projects 1")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(Posix("Projects"))));
  EXPECT_TRUE(fs::is_empty(Posix("Elsewhere")));
}

TEST_F(EngineStartTest, ANewDatabaseBesideUserFilesMovesTheFolderToTheFirstFreeNumber) {
  WriteFile("Projects\\Letter.txt", "dear");
  fs::create_directories(Posix("Projects 1"));  // taken
  // A link in the folder goes with it; what it points at, outside, stays as it is.
  WriteFile("Outside\\keep.txt", "keep");
  fs::create_directory_symlink(Posix("Outside"), Posix("Projects\\link"));
  Start(Settings());
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_TRUE(m_Log.Has("critical", "Move old master project folder C:\\Projects to C:\\Projects 2: SUCCESS"));
  EXPECT_EQ(ReadAll(Posix("Projects 2\\Letter.txt")), "dear");
  EXPECT_TRUE(fs::is_symlink(Posix("Projects 2\\link")));
  EXPECT_EQ(ReadAll(Posix("Outside\\keep.txt")), "keep");
  EXPECT_TRUE(fs::is_directory(Posix("Projects")));
  EXPECT_FALSE(fs::exists(Posix("Projects\\Letter.txt")));
  EXPECT_EQ(Property("reset"), "1");
  // The user's files are not gone: the host hears where they are.
  EXPECT_EQ(m_Status.conflicts, std::vector<std::string>{"C:\\Projects -> C:\\Projects 2"});
}

TEST_F(EngineStartTest, WhenEveryBackupNameIsTakenTheOldFolderStaysAndTheStartFails) {
  WriteFile("Projects\\Letter.txt", "dear");
  WriteFile("Outside\\keep.txt", "keep");
  fs::create_directory_symlink(Posix("Outside"), Posix("Projects\\link"));
  for (int n = 1; n <= 999; ++n) fs::create_directory(Posix("Projects " + std::to_string(n)));
  Start(Settings());
  EXPECT_EQ(State(), CUpdateEngine::kStopped);
  ASSERT_FALSE(Statuses().empty());
  EXPECT_EQ(Statuses().back(), "NotifySyncEngineStatus 4");
  EXPECT_EQ(ReadAll(Posix("Projects\\Letter.txt")), "dear");
  EXPECT_TRUE(fs::is_symlink(Posix("Projects\\link")));
  EXPECT_EQ(ReadAll(Posix("Outside\\keep.txt")), "keep");
  EXPECT_TRUE(m_Log.Has("critical", "Cannot move old master project folder C:\\Projects"));
  EXPECT_FALSE(m_Log.Has("critical", "Delete old master project folder"));
  // Tried again in 5 s, with the same outcome.
  Advance(5);
  EXPECT_EQ(Starts(), 2u);
  EXPECT_EQ(ReadAll(Posix("Projects\\Letter.txt")), "dear");
}

TEST_F(EngineStartTest, AProjectListNamingAnExistingProjectFolderRecoversInsteadOfResetting) {
  WriteFile("Projects\\Plans\\a.txt", "a");
  WriteFile("Projects\\.cache\\project_list_client-1", "junk line\np-1:C:\\Projects\\Plans\n");
  Start(Settings());
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_EQ(Property("recovery"), "1");
  EXPECT_EQ(Property("reset"), "0");
  EXPECT_FALSE(m_Log.Has("critical", "Reset sync db"));
  EXPECT_TRUE(m_Log.Has("error", "Sync request recovery: prj ID  reason "));
  EXPECT_TRUE(m_Log.Has("error", "project_list_client-1: ignored line: junk line"));
  EXPECT_EQ(ReadAll(Posix("Projects\\Plans\\a.txt")), "a");
  EXPECT_TRUE(Scans().empty());
}

TEST_F(EngineStartTest, AFolderOfAnotherClientOrANewFolderWithFilesWaitsAnHour) {
  struct Case {
    const char* file;
    const char* line;
    const char* status;
  };
  const Case cases[] = {
      {"Projects\\.cache\\project_list_client-2", "Invalid MPF, owned by RCID client-2", "NotifySyncEngineStatus 6"},
      {"Projects\\Letter.txt", "New MPF is not empty folder", "NotifySyncEngineStatus 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fs::remove_all(Posix("Projects"));
    WriteFile("Config\\sync_client-1.db", "");  // an empty file is an empty database
    WriteFile(c.file, "x");
    m_Proxy = std::make_unique<CSyncCoreProxy>();
    const size_t starts = Starts();
    Start(Settings());
    EXPECT_EQ(State(), CUpdateEngine::kStopped);
    EXPECT_TRUE(m_Log.Has("error", c.line));
    EXPECT_EQ(Statuses().back(), c.status);
    EXPECT_TRUE(fs::exists(Posix(c.file)));
    Advance(3599);
    EXPECT_EQ(Starts(), starts + 1);
    Advance(1);
    EXPECT_EQ(Starts(), starts + 2);
    m_Proxy->Halt();
  }
}

TEST_F(EngineStartTest, RebuildsPutTheDatabaseAsideUnderTheFirstFreeBackupNameAndReplaceTheLastOne) {
  Start(Settings());
  const std::string db = "Config\\sync_client-1.db";
  WriteFile(db + ".core", "backup");
  for (int n = 0; n <= 8; ++n) WriteFile(db + "." + std::to_string(n) + ".core", "backup " + std::to_string(n));
  m_Proxy->Post([](CUpdateEngine& engine) { engine.RestartEngine(true); });
  Settle();
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_EQ(ReadAll(Posix(db + ".9.core")).substr(0, 15), "SQLite format 3");
  WriteFile(db + ".9.core", "backup 9");
  m_Proxy->Post([](CUpdateEngine& engine) { engine.RestartEngine(true); });
  Settle();
  EXPECT_EQ(ReadAll(Posix(db + ".9.core")).substr(0, 15), "SQLite format 3");
  EXPECT_EQ(ReadAll(Posix(db + ".core")), "backup");
  for (int n = 0; n <= 8; ++n) EXPECT_EQ(ReadAll(Posix(db + "." + std::to_string(n) + ".core")), "backup " + std::to_string(n));
  EXPECT_EQ(ReadAll(Posix(db)).substr(0, 15), "SQLite format 3");
}

// ---- errors and what the engine does about them

TEST_F(EngineStartTest, AGarbageDatabaseIsRebuiltAtTheStartFiveSecondsLater) {
  WriteFile("Config\\sync_client-1.db", std::string(4096, 'g'));
  Start(Settings());
  EXPECT_EQ(State(), CUpdateEngine::kStopped);
  EXPECT_TRUE(m_Log.Has("error", "Initialize Projects (2) [rebuild]: db error (26) "));
  Advance(5);
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
  EXPECT_TRUE(m_Log.Has("critical", "Delete sync db, retry count 2"));
  EXPECT_EQ(ReadAll(Posix("Config\\sync_client-1.db.core")), std::string(4096, 'g'));
  int32_t errors = -1;
  OnEngine([&](CUpdateEngine& engine) { errors = engine.Errors(); });
  EXPECT_EQ(errors, 0);
}

TEST_F(EngineStartTest, DatabaseErrorsAreCountedAndActedOnByTheirClass) {
  Start(Settings());
  ASSERT_EQ(State(), CUpdateEngine::kRunning);
  // A real lock: another connection holds the file, and this one does not wait.
  const std::string lockedPath = "C:\\locked.db";
  sqlite3x::sqlite3_connection holder(lockedPath);
  holder.executenonquery("create table t(x)");
  holder.executenonquery("begin exclusive");
  // A real file that is no database.
  std::ofstream(Posix("garbage.db")) << std::string(4096, 'g');

  struct Case {
    const char* name;
    std::function<void()> fail;
    int32_t errors, serious;  // after the error (and the restart it causes)
    bool restarted, rebuilt;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"busy",
       [&] {
         sqlite3x::sqlite3_connection other(lockedPath);
         other.executenonquery("begin exclusive");
       },
       1, 0, false, false, "RequestSyncStatus (3) []: db error (5) "},
      {"unknown code", [] { throw sqlite3x::database_error("odd", 99); }, 2, 0, false, false,
       "RequestSyncStatus (3) []: db error (99) odd"},
      {"ioerr", [] { throw sqlite3x::database_error("disk I/O error", 10); }, 10, 0, true, false,
       "RequestSyncStatus (3) [restart]: db error (10) disk I/O error"},
      {"notadb",
       [&] {
         sqlite3x::sqlite3_connection other("C:\\garbage.db");
         other.executeint("select count(*) from sqlite_master");
       },
       0, 0, true, true, "RequestSyncStatus (3) [rebuild]: db error (26) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t stops = Logged("Stop sync engine");
    const size_t scans = Scans().size();
    const bool hadBackup = fs::exists(Posix("Config\\sync_client-1.db.core"));
    bool completed = true;
    OnEngine([&](CUpdateEngine& engine) { completed = engine.Guarded("RequestSyncStatus", c.fail); });
    EXPECT_FALSE(completed);
    EXPECT_TRUE(m_Log.Has("error", c.text));
    int32_t errors = -1, serious = -1;
    OnEngine([&](CUpdateEngine& engine) {
      errors = engine.Errors();
      serious = engine.SeriousErrors();
    });
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(serious, c.serious);
    EXPECT_EQ(Logged("Stop sync engine"), stops + (c.restarted ? 1 : 0));
    // An error that does not restart costs one rescan of the whole folder.
    if (!c.restarted) {
      ASSERT_EQ(Scans().size(), scans + 1);
      EXPECT_EQ(Scans().back(), "C:\\Projects recursive");
    }
    EXPECT_EQ(!hadBackup && fs::exists(Posix("Config\\sync_client-1.db.core")), c.rebuilt);
    EXPECT_EQ(State(), CUpdateEngine::kRunning);
  }
  holder.executenonquery("rollback");
}

TEST_F(EngineStartTest, NinePlainExceptionsRescanAndTheTenthRestarts) {
  Start(Settings());
  ASSERT_EQ(State(), CUpdateEngine::kRunning);
  const size_t scans = Scans().size();
  for (int i = 1; i <= 10; ++i) {
    OnEngine([](CUpdateEngine& engine) {
      engine.Guarded("RequestProcessItem", [] { throw std::out_of_range("no such thing"); });
    });
  }
  EXPECT_TRUE(m_Log.Has("error", "RequestProcessItem (8) [errors=1]: exception (std::out_of_range): no such thing"));
  EXPECT_TRUE(m_Log.Has("error", "RequestProcessItem (8) [errors=10]: exception (std::out_of_range): no such thing"));
  // Nine rescans, then the restart, whose start scans once more.
  EXPECT_EQ(Scans().size(), scans + 10);
  EXPECT_EQ(Logged("Stop sync engine"), 1u);
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
}

TEST_F(EngineStartTest, AnErrorThatRepeatsInEveryStartRetriesEveryFiveSecondsInsteadOfNestingStarts) {
  Start(Settings());
  ASSERT_EQ(State(), CUpdateEngine::kRunning);
  // From now on the scan of every start fails; an I/O error asks for a restart.
  OnEngine([](CUpdateEngine& engine) {
    engine.SetScanRequestsForTests([](const std::string&, bool) { throw std::runtime_error("scan refused"); });
    engine.Guarded("RequestSyncStatus", [] { throw sqlite3x::database_error("disk I/O error", 10); });
  });
  EXPECT_EQ(State(), CUpdateEngine::kStopped);
  EXPECT_TRUE(m_Log.Has("error", "StartEngine (1) [errors=11]: exception (std::runtime_error): scan refused"));
  const size_t starts = Starts();
  EXPECT_EQ(starts, 2u);
  Advance(5);
  EXPECT_EQ(Starts(), starts + 1);
  EXPECT_EQ(State(), CUpdateEngine::kStopped);
  OnEngine([](CUpdateEngine& engine) { engine.SetScanRequestsForTests({}); });
  Advance(5);
  EXPECT_EQ(State(), CUpdateEngine::kRunning);
}

TEST_F(EngineStartTest, TwoDisabledReportsWhileConnectedSendOneRequest) {
  std::ofstream(Posix("Config\\sync_client-1.db")).flush();  // no folder beside it: the start fails
  Start(Settings());
  ASSERT_EQ(State(), CUpdateEngine::kStopped);
  m_Proxy->Post([](CUpdateEngine& engine) {
    engine.Scheduler().NotifyConnected(true);
    engine.SendSyncState(false);
    engine.SendSyncState(false);
  });
  Settle();
  const std::vector<std::string> sent = m_Host.Calls("SendRequest 196");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("<syncstate>off</syncstate>"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("<reason>1</reason>"), std::string::npos) << sent[0];
}

// The message id the host gave the last request of the type (ids count every request from 1).
uint32_t LastMessageIdOf(RecordingCallback& host, uint32_t type) {
  const std::vector<std::string> all = host.Calls("SendRequest");
  for (size_t i = all.size(); i > 0; --i) {
    if (all[i - 1].rfind("SendRequest " + std::to_string(type) + " ", 0) == 0) return static_cast<uint32_t>(i);
  }
  return 0;
}

TEST_F(EngineStartTest, ANewDatabaseAnnouncesItsResetOnceConnectedAndASubscriptionReachesTheHost) {
  fs::create_directories(Posix("Projects"));
  Start(Settings());
  ASSERT_EQ(Property("reset"), "1");
  Settle();
  EXPECT_TRUE(m_Host.Calls("SendRequest 177").empty()) << "not before the link is up";
  m_Proxy->Post([](CUpdateEngine& engine) { engine.Scheduler().NotifyConnected(true); });
  Settle();
  ASSERT_EQ(m_Host.Calls("SendRequest 177").size(), 1u);
  EXPECT_NE(m_Host.Calls("SendRequest 177")[0].find("cl_sync_req_reset"), std::string::npos);
  const uint32_t reset = LastMessageIdOf(m_Host, 177);
  m_Proxy->Post([reset](CUpdateEngine& engine) { engine.HandleResponseMessage(5, reset, "ok:1"); });
  Settle();
  EXPECT_EQ(Property("reset"), "0");
  EXPECT_EQ(Property("recovery"), "0");

  m_Proxy->Post([](CUpdateEngine& engine) { engine.SubscribeProject("p-9", ParameterMap{{"name", "Nine"}}); });
  Settle();
  ASSERT_EQ(m_Host.Calls("SendRequest 173").size(), 1u);
  EXPECT_NE(m_Host.Calls("SendRequest 173")[0].find("<projectid>p-9</projectid>"), std::string::npos);
  const uint32_t subscribe = LastMessageIdOf(m_Host, 173);
  m_Proxy->Post([subscribe](CUpdateEngine& engine) { engine.HandleResponseMessage(7, subscribe, "NOT_FOUND;gone"); });
  Settle();
  EXPECT_EQ(m_Host.Calls("OnSubscribeResult"), (std::vector<std::string>{"OnSubscribeResult p-9 3"}));
}

// ---- the project lists

class ProjectListEngineTest : public EngineTest {
 protected:
  // The message id the host gave the n-th request of the type (ids count every request from 1).
  uint32_t MessageIdOf(uint32_t type, size_t n) {
    const std::vector<std::string> all = m_Host.Calls("SendRequest");
    size_t seen = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].rfind("SendRequest " + std::to_string(type) + " ", 0) == 0 && seen++ == n) return static_cast<uint32_t>(i + 1);
    }
    return 0;
  }
  void Ask(const char* cookie, bool notSubscribed = false) {
    const ParameterMap parameters{{"cookie", cookie}};
    m_Proxy->Post([parameters, notSubscribed](CUpdateEngine& engine) {
      if (notSubscribed) {
        engine.RequestNotSubscribedProjects(parameters);
      } else {
        engine.RequestAllProjects(parameters);
      }
    });
    Settle();
  }
};

TEST_F(ProjectListEngineTest, StaleRequestsWaitForTheNextAnswerAndAGoodAnswerServesTwoSeconds) {
  Start(Settings());
  OnEngine([](CUpdateEngine& engine) { engine.Scheduler().NotifyConnected(true); });
  // Two requests while stale: the second's command joins the first one's (one per key in the scheduler),
  // and the one answer serves both.
  Ask("a");
  Ask("b", true);
  ASSERT_EQ(m_Host.Calls("SendRequest 171").size(), 1u);
  EXPECT_NE(m_Host.Calls("SendRequest 171")[0].find("cl_sync_req_projects"), std::string::npos);
  const std::string list =
      "<request><parameters><syncacceptmode>2</syncacceptmode>"
      "<project id=\"p-1\" name=\"One\" subscribing=\"N\"/><project id=\"p-2\" name=\"Two\" subscribing=\"Y\"/>"
      "</parameters></request>";
  const auto answer = [this](size_t n, uint32_t type, const std::string& body) {
    const uint32_t id = MessageIdOf(171, n);
    ASSERT_NE(id, 0u);
    m_Proxy->Post([id, type, body](CUpdateEngine& engine) { engine.HandleResponseMessage(type, id, body); });
    Settle();
  };
  answer(0, 5, list);
  EXPECT_EQ(m_Core.Lists(), (std::vector<std::string>{"0 a mode 2: p-1 p-2", "0 b mode 2: p-1"}));
  EXPECT_TRUE(m_Log.Has("error", "Cannot find root folder for sync project ID p-2"));

  // Fresh for 2 s: answered at once, nothing more sent.
  Advance(1);
  Ask("c");
  EXPECT_EQ(m_Core.Lists().back(), "0 c mode 2: p-1 p-2");
  EXPECT_EQ(m_Host.Calls("SendRequest 171").size(), 1u);
  // Stale after 2 s: a new request, and its answer, a failed one here, hands the last list with the
  // failure result.
  Advance(1);
  Ask("d");
  ASSERT_EQ(m_Host.Calls("SendRequest 171").size(), 2u);
  answer(1, 7, "NO");
  EXPECT_EQ(m_Core.Lists().back(), "2 d mode 2: p-1 p-2");
  EXPECT_TRUE(m_Log.Has("error", "Sync project list request failed: NO"));
  // A document that is no list is an invalid response.
  Ask("e");
  ASSERT_EQ(m_Host.Calls("SendRequest 171").size(), 3u);
  answer(2, 5, "<response><parameters/></response>");
  EXPECT_EQ(m_Core.Lists().back(), "2 e mode 2: p-1 p-2");
}

TEST_F(ProjectListEngineTest, LocalChangesAskAgainThreeSecondsLaterAndChangedListsAreAnnounced) {
  Start(Settings());
  OnEngine([](CUpdateEngine& engine) { engine.Scheduler().NotifyConnected(true); });
  const size_t changes = m_Host.Calls("NotifyProjectListChanged").size();
  // Two local changes 2 s apart: the host hears of each, the server is asked once, 3 s after the first.
  OnEngine([](CUpdateEngine& engine) { engine.ProjectManager().OnProjectsChanged(); });
  Advance(2);
  OnEngine([](CUpdateEngine& engine) { engine.ProjectManager().OnProjectsChanged(); });
  Advance(0.9);
  EXPECT_TRUE(m_Host.Calls("SendRequest 171").empty());
  Advance(0.2);
  ASSERT_EQ(m_Host.Calls("SendRequest 171").size(), 1u);
  EXPECT_EQ(m_Host.Calls("NotifyProjectListChanged").size(), changes + 2);
  EXPECT_TRUE(fs::is_regular_file(Posix("Projects\\.cache\\project_list_client-1")));

  // The first list compares with nothing: no change. Then a project that stops being subscribed is one.
  const auto answer = [this](size_t n, const char* subscribing) {
    const uint32_t id = MessageIdOf(171, n);
    ASSERT_NE(id, 0u);
    const std::string body = std::string("<request><parameters><project id=\"p-1\" name=\"One\" subscribing=\"") +
                             subscribing + "\"/></parameters></request>";
    m_Proxy->Post([id, body](CUpdateEngine& engine) { engine.HandleResponseMessage(5, id, body); });
    Settle();
  };
  answer(0, "Y");
  EXPECT_EQ(m_Host.Calls("NotifyProjectListChanged").size(), changes + 2);
  m_Proxy->Post([](CUpdateEngine& engine) { engine.ProjectManager().RequestProjectsFromServer(); });
  Settle();
  answer(1, "N");
  EXPECT_EQ(m_Host.Calls("NotifyProjectListChanged").size(), changes + 3);
  bool subscribed = true;
  OnEngine([&](CUpdateEngine& engine) { subscribed = engine.ProjectManager().IsProjectSubscribed("p-1"); });
  EXPECT_FALSE(subscribed);
}

// Once the server took a sync reset, the projects it lists as subscribed here come back: each missing
// one gets its folder and its project again, and a recovery check tells the server what it holds (the
// server answers with its files). An ordinary list makes nothing.
TEST_F(ProjectListEngineTest, AfterAResetTheSubscribedProjectsTheServerListsAreMadeAgain) {
  Start(Settings());
  OnEngine([](CUpdateEngine& engine) { engine.Scheduler().NotifyConnected(true); });
  const auto answer = [this](size_t n, const std::string& projects) {
    const uint32_t id = MessageIdOf(171, n);
    ASSERT_NE(id, 0u);
    const std::string body = "<request><parameters>" + projects + "</parameters></request>";
    m_Proxy->Post([id, body](CUpdateEngine& engine) { engine.HandleResponseMessage(5, id, body); });
    Settle();
  };
  OnEngine([](CUpdateEngine& engine) { engine.ProjectManager().RequestProjectsFromServer(); });
  Settle();
  ASSERT_EQ(m_Host.Calls("SendRequest 171").size(), 1u);
  answer(0, "<project id=\"p-3\" name=\"Kept away\" subscribing=\"Y\"/>");
  EXPECT_FALSE(fs::exists(Posix("Projects\\Kept away")));

  OnEngine([](CUpdateEngine& engine) { engine.ProjectManager().RestoreListedProjects(); });
  Settle();
  ASSERT_EQ(m_Host.Calls("SendRequest 171").size(), 2u);
  answer(1, "<project id=\"p-1\" name=\"Lost\" subscribing=\"Y\"/><project id=\"p-2\" name=\"Other\" subscribing=\"N\"/>");
  EXPECT_TRUE(fs::is_directory(Posix("Projects\\Lost")));
  EXPECT_FALSE(fs::exists(Posix("Projects\\Other")));
  EXPECT_TRUE(m_Log.Has("critical", "Sync project p-1 (Lost) is subscribed on the server but not here: made again in "
                                    "C:\\Projects\\Lost"));
  bool found = false;
  OnEngine([&](CUpdateEngine& engine) { found = static_cast<bool>(engine.Store()->GetItemByFileId("p-1")); });
  EXPECT_TRUE(found);
  for (int second = 0; second < 30 && m_Host.Calls("SendRequest 166").empty(); ++second) Advance(1);
  EXPECT_EQ(m_Host.Calls("SendRequest 166").size(), 1u) << "the recovery check tells the server what is here";
}

TEST(FreezeConfig, AnEmptyFullNameIsTakenFromTheAddressBeforeItsAt) {
  struct Case {
    const char* userName;
    const char* fullName;
    const char* expected;
  };
  const Case cases[] = {
      {"ann@example.com", "", "ann"},
      {"ann", "", "ann"},
      {"a@b@c", "", "a"},
      {"ann@example.com", "Ann Lee", "Ann Lee"},
  };
  for (const Case& c : cases) {
    SSyncConfigSettings settings;
    settings.userName = c.userName;
    settings.fullName = c.fullName;
    CSmartPtr<CSyncConfig> config = BuildSyncConfig(settings);
    CSyncCoreProxy::FreezeConfig(*config);
    EXPECT_EQ(config->DisplayName(), c.expected) << c.userName;
    EXPECT_TRUE(config->IsFrozen());
    EXPECT_THROW(config->SetUserName("x"), std::logic_error);
  }
}

}  // namespace
}  // namespace tarvo::sync
