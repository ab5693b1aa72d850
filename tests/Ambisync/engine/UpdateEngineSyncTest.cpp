// The running update engine against the disk and the server, on a real engine thread with a real sync
// database, real folders in the sandbox and the recording host: server requests while stopped, the
// routing of scan results, the scan matching, the master project folder's entries, local deletions
// with their quiet period and confirmation, and the host's queries. No directory scanner runs unless a
// test starts one: scan results are listed from the real folders by the test and handed to the engine,
// so that each step is seen in order; the scans the engine asks for are recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "command/Command.h"
#include "command/CommandContext.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "db/SyncProjects.h"
#include "engine/SyncEnums.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

using test::EngineTest;

// What a test reads of an item row.
struct SRow {
  bool found = false;
  int64_t id = 0;
  std::string name;
  int32_t status = -1;
  uint32_t flags = 0;
};

class SyncEngineTest : public EngineTest {
 protected:
  void StartRunning(const SSyncConfigSettings& settings) {
    Start(settings);
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
  }
  void StartRunning() { StartRunning(Settings()); }

  void WriteFile(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(Posix(path)).parent_path());
    std::ofstream(Posix(path), std::ios::binary) << text;
  }

  // A listing of the real folder as the scanner makes it: the names in the order given (first listed
  // first), each entry read from the disk.
  static CSmartPtr<CDirectoryScannerResult> Listing(const std::string& folder, const std::vector<std::string>& names,
                                                    bool recursive = false) {
    CSmartPtr<CDirectoryScannerResult> result = new CDirectoryScannerResult(nullptr, nullptr, recursive, folder);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      SFileEntry* entry = new SFileEntry(folder + "\\" + *name);
      entry->name = *name;
      result->entries.PushFront(entry);
    }
    return result;
  }
  void Process(const CSmartPtr<CDirectoryScannerResult>& result) {
    OnEngine([&](CUpdateEngine& engine) { engine.HandleScanResult(result); });
  }

  SRow Row(const std::string& path) {
    SRow row;
    OnEngine([&](CUpdateEngine& engine) {
      if (CSmartPtr<CSyncItem> item = engine.Store()->GetItemByPath(path)) {
        row = {true, item->GetId(), item->GetName(), item->GetStatus(), item->GetFlags()};
      }
    });
    return row;
  }
  // Gives the row the server's state: in sync, with the file id (and lut when not empty).
  void MarkSynced(const std::string& path, const std::string& fileId, const std::string& lut = std::string(),
                  int32_t permissions = PERM_OWNER) {
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> item = engine.Store()->GetItemByPath(path);
      ASSERT_TRUE(item) << path;
      item->SetStatusAndFlags(IN_SYNC, 0);
      item->SetServerName(item->GetName());
      item->SetSrvFileId(fileId);
      if (!lut.empty()) item->SetSrvLut(lut);
      item->SetPermissions(permissions);
      engine.Store()->UpdateItem(*item, 0);
    });
  }
  // A file row in sync below the folder, with no file on disk.
  void AddSyncedFile(const std::string& folder, const std::string& name, const std::string& fileId) {
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> parent = engine.Store()->GetItemByPathAndType(ITEM_FOLDER, folder);
      ASSERT_TRUE(parent) << folder;
      CSmartPtr<CSyncItem> item = new CSyncItem(parent->GetId(), ITEM_FILE, name, fileId, "1", PERM_OWNER, 0);
      item->SetName(name);
      item->SetStatus(IN_SYNC);
      engine.Store()->CreateItem(*item);
    });
  }
  // The project "P" with its root folder in sync as project p-1.
  void MakeProject(const std::string& name = "P", const std::string& projectId = "p-1") {
    fs::create_directories(Posix("Projects\\" + name));
    Process(Listing("C:\\Projects", {name}));
    MarkSynced("C:\\Projects\\" + name, projectId);
    // The server gave the project to the user to change.
    OnEngine([&](CUpdateEngine& engine) {
      sqlite3x::sqlite3_command update(*engine.Database(), "update sync_projects set permissions=? where name=?");
      update.bind(1, int32_t{READ_WRITE});
      update.bind(2, name);
      update.executenonquery();
      engine.Store()->ResetCaches();
    });
  }
  // The path (on drive C:) vanishes from the disk, and the engine hears of it.
  void Delete(const std::string& path) {
    fs::remove_all(Posix(path.substr(3)));
    OnEngine([&](CUpdateEngine& engine) { engine.HandleItemDeleted(path, 0, SFileEntry()); });
  }
  void Connect() {
    OnEngine([](CUpdateEngine& engine) { engine.Scheduler().NotifyConnected(true); });
  }
  std::vector<std::string> Replies() { return m_Host.Calls("SendReply"); }
  size_t Sent(const std::string& what) {
    size_t count = 0;
    for (const std::string& call : m_Host.Calls("SendRequest")) count += call.find(what) != std::string::npos;
    return count;
  }
  bool ScanAsked(const std::string& scan) {
    for (const std::string& asked : Scans()) {
      if (asked == scan) return true;
    }
    return false;
  }
};

// ---- server requests and replies

TEST_F(SyncEngineTest, AStoppedEngineAnswersRequestsUnavailableAndStillAcknowledgesNotifications) {
  StartRunning();
  OnEngine([](CUpdateEngine& engine) { engine.StopEngine(); });
  for (int32_t kind = 1; kind <= 22; ++kind) {
    if (kind >= 15 && kind <= 17) continue;
    const uint32_t id = static_cast<uint32_t>(100 + kind);
    m_Proxy->Post([kind, id](CUpdateEngine& engine) { engine.OnServerRequest(kind, id, ParameterMap()); });
  }
  // Replies that nothing waits for: nothing is outstanding, and nothing goes below 0.
  m_Proxy->Post([](CUpdateEngine& engine) {
    engine.HandleResponseMessage(5, 77, "<late/>");
    engine.HandleResponseMessage(5, 78, "<late/>");
  });
  Settle();
  std::vector<std::string> expected;
  for (int32_t kind = 1; kind <= 22; ++kind) {
    const std::string id = std::to_string(100 + kind);
    if ((kind >= 1 && kind <= 11) || (kind >= 18 && kind <= 21)) expected.push_back("SendReply 4 " + id + " [RESOURCE_UNAVAILABLE]");
    if (kind >= 12 && kind <= 14) expected.push_back("SendReply 32 " + id + " []");
  }
  EXPECT_EQ(Replies(), expected);
  EXPECT_EQ(Outstanding(), 0u);
}

// Transfer results reach the command of the item: a cache copy, an upload, an aborted upload.
class FileResponseProbe : public CAgentCommand {
 public:
  explicit FileResponseProbe(int64_t key, std::vector<std::string>& seen) : CAgentCommand(key), m_Seen(seen) {}
  const char* Name() const override { return "FileResponseProbe"; }
  bool OnFileResponse(CCommandContext&, EFileResponseType type, os::EStatusCode status, const ParameterMap&) override {
    m_Seen.push_back(std::to_string(static_cast<int>(type)) + "/" + std::to_string(static_cast<int32_t>(status)));
    Hold();
    return true;
  }

 protected:
  void Execute(CCommandContext&) override { Hold(); }

 private:
  std::vector<std::string>& m_Seen;
};

TEST_F(SyncEngineTest, TransferResultsReachTheWaitingCommandByTheirKind) {
  StartRunning();
  std::vector<std::string> seen;  // engine thread only, read after a waited call
  OnEngine([&](CUpdateEngine& engine) { engine.Scheduler().AddCommand(new FileResponseProbe(42, seen)); });
  m_Proxy->Post([](CUpdateEngine& engine) {
    engine.OnUploadRequestFinished(42, 0, ParameterMap{{"cached-path", "C:\\cache\\42"}});
    engine.OnUploadRequestFinished(42, 0, ParameterMap{{"fileid", "f-1"}});
    engine.OnUploadRequestAborted(42);
    engine.OnUploadRequestFinished(43, 0, ParameterMap());
  });
  Settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"0/0", "2/0", "3/" + std::to_string(static_cast<int32_t>(os::FAILURE))}));
  EXPECT_TRUE(m_Log.Has("info", "Update command not found for item ID 43"));
}

// ---- scan routing

TEST_F(SyncEngineTest, TheCacheFolderIsNotScannedAndOnlyTheTrashFolderItselfGoesToTheTrash) {
  CDirectoryScanner scanner;
  ASSERT_TRUE(scanner.Start());
  fs::create_directories(Posix("Projects\\.trash\\sub"));
  fs::create_directories(Posix("Projects\\.cache"));
  Start(Settings(), &scanner);
  ASSERT_EQ(WaitForResults(1).size(), 1u);
  OnEngine([](CUpdateEngine& engine) {
    engine.QueueRescan("C:\\Projects\\.cache");
    engine.QueueRescan("C:\\Projects\\.trash");
  });
  // The trash and the folder below it come back; the cache never does.
  const std::vector<std::string> results = WaitForResults(3);
  EXPECT_EQ(results, (std::vector<std::string>{"C:\\Projects 0:", "C:\\Projects\\.trash 0: sub",
                                               "C:\\Projects\\.trash\\sub 0:"}));
  Settle();
  EXPECT_TRUE(m_Log.Has("error", "Trash process scan C:\\Projects\\.trash"));
  EXPECT_TRUE(m_Log.Has("critical", "Scan IGNORED, folder not in sync db: C:\\Projects\\.trash\\sub"));
  EXPECT_EQ(Logged("Scan IGNORED, folder not in sync db: C:\\Projects\\.trash"), 0u);
  m_Proxy->Halt();
  scanner.Stop();
}

// A scan of a project whose files are in sync with their change times recorded opens none of them: the
// scanner's listing carries each file's change time. A file rewritten with its size and modification
// time put back (as cp -p does) is still found changed, and only it.
TEST_F(SyncEngineTest, AScanOpensNoUnchangedFileAndStillFindsARewriteThatKeptSizeAndTime) {
  CDirectoryScanner scanner;
  ASSERT_TRUE(scanner.Start());
  Start(Settings(), &scanner);
  ASSERT_EQ(WaitForResults(1).size(), 1u);
  MakeProject();
  constexpr int kFiles = 40;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back("f" + std::to_string(i) + ".txt");
    WriteFile("Projects\\P\\" + names.back(), "content " + std::to_string(100 + i));
  }
  Process(Listing("C:\\Projects\\P", names));
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "C:\\Projects\\P\\" + names[i];
    MarkSynced(path, "f-" + std::to_string(i));
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> item = engine.Store()->GetItemByPath(path);
      ASSERT_TRUE(item);
      item->RecordChangeTime(os::GetChangeTime(path));
      engine.Store()->UpdateItem(*item, 0);
    });
  }
  // f7.txt rewritten: the same size, its old modification time put back.
  const std::string rewritten = Posix("Projects\\P\\f7.txt");
  struct stat before {};
  ASSERT_EQ(stat(rewritten.c_str(), &before), 0);
  WriteFile("Projects\\P\\f7.txt", "CONTENT 107");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, rewritten.c_str(), times, 0), 0);

  // Every open of a file of the project from here on.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, Posix("Projects\\P").c_str(), IN_OPEN), 0);
  {
    std::lock_guard<std::mutex> hold(m_ScanLock);
    m_Results.clear();
  }
  OnEngine([](CUpdateEngine& engine) { engine.QueueRescan("C:\\Projects\\P"); });
  ASSERT_EQ(WaitForResults(1).size(), 1u);
  Settle();
  size_t fileOpens = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      fileOpens += event->len > 0 && !(event->mask & IN_ISDIR);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  EXPECT_EQ(fileOpens, 0u) << "opens of the project's files during the scan";
  for (int i = 0; i < kFiles; ++i) {
    const SRow row = Row("C:\\Projects\\P\\" + names[i]);
    EXPECT_EQ(row.status, i == 7 ? AGENT_DIRTY : IN_SYNC) << names[i];
  }
  m_Proxy->Halt();
  scanner.Stop();
}

// A folder without item is scanned again after 2, 4, 8, 16 and 32 s, then no more; results that
// arrive while a rescan waits add none.
TEST_F(SyncEngineTest, AFolderWithoutItemIsRescannedWithGrowingDelaysAndABound) {
  StartRunning();
  fs::create_directories(Posix("Projects\\Stray"));
  const std::string scan = "C:\\Projects\\Stray";
  const auto rescans = [&] {
    size_t count = 0;
    for (const std::string& asked : Scans()) count += asked == scan;
    return count;
  };
  double delay = 2;
  for (size_t n = 1; n <= 5; ++n, delay *= 2) {
    Process(Listing(scan, {}));
    Process(Listing(scan, {}));  // a second result while the rescan waits
    Advance(delay - 1);
    EXPECT_EQ(rescans(), n - 1) << n;
    Advance(1);
    EXPECT_EQ(rescans(), n) << n;
  }
  Process(Listing(scan, {}));
  Advance(100);
  EXPECT_EQ(rescans(), 5u);
  EXPECT_TRUE(m_Log.Has("error", "Scan IGNORED, folder not in sync db: C:\\Projects\\Stray: not scanned again after 5 scans"));
}

// ---- matching

TEST_F(SyncEngineTest, ScansKeepRenamedFoldersByIdAndSeeRenamedFilesAsGoneAndNew) {
  StartRunning();
  MakeProject();
  WriteFile("Projects\\P\\Docs\\keep.txt", "k");
  WriteFile("Projects\\P\\a.txt", "a");
  WriteFile("Projects\\P\\Report.txt", "r");
  Process(Listing("C:\\Projects\\P", {"Docs", "a.txt", "Report.txt"}));
  // A new subfolder from a flat scan gets a recursive scan of its own.
  EXPECT_TRUE(ScanAsked("C:\\Projects\\P\\Docs recursive"));
  const SRow docs = Row("C:\\Projects\\P\\Docs");
  const SRow a = Row("C:\\Projects\\P\\a.txt");
  const SRow report = Row("C:\\Projects\\P\\Report.txt");
  ASSERT_TRUE(docs.found && a.found && report.found);
  MarkSynced("C:\\Projects\\P\\a.txt", "f-a");

  // On disk: the folder renamed, the file renamed, a second name differing only in case.
  fs::rename(Posix("Projects\\P\\Docs"), Posix("Projects\\P\\Papers"));
  fs::rename(Posix("Projects\\P\\a.txt"), Posix("Projects\\P\\c.txt"));
  WriteFile("Projects\\P\\report.txt", "other");
  Process(Listing("C:\\Projects\\P", {"Papers", "c.txt", "Report.txt", "report.txt"}));

  const SRow papers = Row("C:\\Projects\\P\\Papers");
  EXPECT_EQ(papers.id, docs.id) << "the folder keeps its item";
  EXPECT_EQ(papers.name, "Papers");
  EXPECT_FALSE(Row("C:\\Projects\\P\\Docs").found);
  // The renamed file: its item is gone (waits to be deleted on the server), its new name a new item.
  OnEngine([&](CUpdateEngine& engine) {
    CSmartPtr<CSyncItem> gone = engine.Store()->GetItem(a.id);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->GetStatus(), AGENT_OBSOLETE);
  });
  const SRow c = Row("C:\\Projects\\P\\c.txt");
  EXPECT_TRUE(c.found);
  EXPECT_NE(c.id, a.id);
  EXPECT_EQ(c.status, AGENT_DIRTY);
  // The first listed of the two names pairs with the item; the second is new.
  int64_t reportId = 0, otherId = 0;
  OnEngine([&](CUpdateEngine& engine) {
    for (const CSmartPtr<CSyncItem>& child : engine.Store()->ChildItems(Row("C:\\Projects\\P").id)) {
      if (child->GetName() == "Report.txt") reportId = child->GetId();
      if (child->GetName() == "report.txt") otherId = child->GetId();
    }
  });
  EXPECT_EQ(reportId, report.id);
  EXPECT_NE(otherId, 0);
  EXPECT_NE(otherId, report.id);
}

TEST_F(SyncEngineTest, AResultListedBeforeTheEnginesOwnWriteIsDroppedAndTheFolderScannedAgain) {
  StartRunning();
  MakeProject();
  WriteFile("Projects\\P\\placed.txt", "from the server");
  AddSyncedFile("C:\\Projects\\P", "placed.txt", "f-9");
  const SRow placed = Row("C:\\Projects\\P\\placed.txt");
  // The engine has just written the file; the listing was made before.
  OnEngine([&](CUpdateEngine& engine) { engine.ExpectLocalChange(placed.id, 0, 0); });
  WriteFile("Projects\\P\\new.txt", "n");
  Process(Listing("C:\\Projects\\P", {"new.txt"}));
  EXPECT_TRUE(m_Log.Has("critical", "Sync: scan result outdated C:\\Projects\\P"));
  EXPECT_TRUE(ScanAsked("C:\\Projects\\P"));
  EXPECT_FALSE(Row("C:\\Projects\\P\\new.txt").found) << "nothing of the result is applied";
  EXPECT_EQ(Row("C:\\Projects\\P\\placed.txt").status, IN_SYNC);
}

// A link inside a project (to a folder or a file outside it) makes no item, by scan or by watcher
// event, so nothing it leads to is scanned or uploaded; each link is logged once.
TEST_F(SyncEngineTest, LinksInAProjectAreNeitherFollowedNorSynced) {
  StartRunning();
  MakeProject("Plans");
  WriteFile("Outside\\secret.txt", "secret");
  WriteFile("Projects\\Plans\\mine.txt", "mine");
  fs::create_directory_symlink(Posix("Outside"), Posix("Projects\\Plans\\outlink"));
  fs::create_symlink(Posix("Outside\\secret.txt"), Posix("Projects\\Plans\\filelink.txt"));
  fs::create_directory_symlink(Posix("Outside"), Posix("Projects\\Linked"));
  Process(Listing("C:\\Projects\\Plans", {"outlink", "filelink.txt", "mine.txt"}));
  Process(Listing("C:\\Projects\\Plans", {"outlink", "filelink.txt", "mine.txt"}));
  Process(Listing("C:\\Projects", {"Plans", "Linked"}));
  OnEngine([](CUpdateEngine& engine) {
    engine.ProcessItemEvent("C:\\Projects\\Plans\\outlink", 0, SFileEntry("C:\\Projects\\Plans\\outlink"));
    engine.ProcessItemEvent("C:\\Projects\\Plans\\filelink.txt", 0,
                            SFileEntry("C:\\Projects\\Plans\\filelink.txt"));
  });
  Advance(2.5);
  EXPECT_TRUE(Row("C:\\Projects\\Plans\\mine.txt").found);
  for (const char* link : {"C:\\Projects\\Plans\\outlink", "C:\\Projects\\Plans\\filelink.txt",
                           "C:\\Projects\\Plans\\outlink\\secret.txt", "C:\\Projects\\Linked"}) {
    EXPECT_FALSE(Row(link).found) << link;
  }
  EXPECT_FALSE(ScanAsked("C:\\Projects\\Plans\\outlink"));
  EXPECT_FALSE(ScanAsked("C:\\Projects\\Plans\\outlink recursive"));
  EXPECT_FALSE(ScanAsked("C:\\Projects\\Linked recursive"));

  // A folder of the project replaced by a link: its item stays as it was, and a listing made through
  // the link adds nothing.
  WriteFile("Projects\\Plans\\Docs\\old.txt", "old");
  Process(Listing("C:\\Projects\\Plans", {"Docs", "mine.txt"}));
  const SRow docs = Row("C:\\Projects\\Plans\\Docs");
  ASSERT_TRUE(docs.found);
  fs::rename(Posix("Projects\\Plans\\Docs"), Posix("Docs moved"));
  fs::create_directory_symlink(Posix("Outside"), Posix("Projects\\Plans\\Docs"));
  Process(Listing("C:\\Projects\\Plans", {"Docs", "mine.txt"}));
  Process(Listing("C:\\Projects\\Plans\\Docs", {"secret.txt"}));
  EXPECT_EQ(Row("C:\\Projects\\Plans\\Docs").id, docs.id);
  EXPECT_FALSE(Row("C:\\Projects\\Plans\\Docs\\secret.txt").found);
  for (const char* link : {"C:\\Projects\\Plans\\outlink", "C:\\Projects\\Plans\\filelink.txt", "C:\\Projects\\Linked",
                           "C:\\Projects\\Plans\\Docs"}) {
    size_t times = 0;
    for (const auto& line : m_Log.Lines())
      times += line.route == std::string("error") && line.text == std::string("Sync: link not followed and not synced: ") + link;
    EXPECT_EQ(times, 1u) << link;
  }
}

// ---- the master project folder

TEST_F(SyncEngineTest, MasterProjectFolderEntriesBecomeProjectsOrAreReported) {
  StartRunning();
  fs::create_directories(Posix("Projects\\Plans"));
  WriteFile("Projects\\loose.txt", "x");
  WriteFile("Projects\\.__$$watch$$__", "1700000000");
  Process(Listing("C:\\Projects", {"Plans", "loose.txt", ".__$$watch$$__"}));
  const SRow plans = Row("C:\\Projects\\Plans");
  EXPECT_TRUE(plans.found);
  EXPECT_TRUE(ScanAsked("C:\\Projects\\Plans recursive"));
  EXPECT_TRUE(m_Log.Has("info", "Sync watcher detection successful"));
  std::string property;
  OnEngine([&](CUpdateEngine& engine) { property = engine.Store()->GetProperty("master-project-folder", ""); });
  EXPECT_EQ(property, "C:\\Projects");
  EXPECT_EQ(m_Status.notSynced, std::vector<std::string>{"0 C:\\Projects\\loose.txt"});
  EXPECT_FALSE(Row("C:\\Projects\\loose.txt").found);

  // The same by watcher events: a folder, then a file.
  fs::create_directories(Posix("Projects\\Later"));
  OnEngine([](CUpdateEngine& engine) {
    engine.ProcessItemEvent("C:\\Projects\\Later", 0, SFileEntry("C:\\Projects\\Later"));
    engine.ProcessItemEvent("C:\\Projects\\loose.txt", 0, SFileEntry("C:\\Projects\\loose.txt"));
  });
  EXPECT_TRUE(Row("C:\\Projects\\Later").found);
  EXPECT_TRUE(m_Log.Has("error", "****** IN MPF: name=Later file=0"));
  EXPECT_EQ(m_Status.notSynced.size(), 2u);
}

// ---- local deletions

TEST_F(SyncEngineTest, AnUntouchedTrackerLetsTheDeleteRunAtOnce) {
  StartRunning();
  MakeProject();
  AddSyncedFile("C:\\Projects\\P", "a.txt", "f-a");
  double delay = -1;
  OnEngine([&](CUpdateEngine& engine) {
    delay = engine.ObsoleteItems().ComputeDelay(*engine.Store()->GetItemByPath("C:\\Projects\\P\\a.txt"));
  });
  EXPECT_EQ(delay, 0);
  EXPECT_TRUE(m_Log.Has("critical", "Sync compute delay [id "));
  EXPECT_TRUE(m_Log.Has("critical", "]: expired, delete"));
}

TEST_F(SyncEngineTest, DeletesWaitForTheQuietPeriodAfterTheLastAndCarryTheirLut) {
  StartRunning();
  Connect();
  MakeProject();
  AddSyncedFile("C:\\Projects\\P", "a.txt", "f-a");
  AddSyncedFile("C:\\Projects\\P", "b.txt", "f-b");
  // b.txt was never given a lut by the server.
  OnEngine([](CUpdateEngine& engine) {
    CSmartPtr<CSyncItem> b = engine.Store()->GetItemByPath("C:\\Projects\\P\\b.txt");
    b->ClearSrvLut();
    engine.Store()->UpdateItem(*b, 0);
  });
  Delete("C:\\Projects\\P\\a.txt");
  Advance(6);
  Delete("C:\\Projects\\P\\b.txt");
  EXPECT_EQ(Row("C:\\Projects\\P\\b.txt").status, AGENT_OBSOLETE);
  Advance(9);
  EXPECT_EQ(Sent("SendRequest 159"), 0u) << "9 s after the last delete";
  Advance(1.5);
  const std::vector<std::string> sent = m_Host.Calls("SendRequest 159");
  ASSERT_EQ(sent.size(), 2u);
  std::string a = sent[0].find("f-a") != std::string::npos ? sent[0] : sent[1];
  std::string b = sent[0].find("f-b") != std::string::npos ? sent[0] : sent[1];
  EXPECT_NE(a.find("<lut>1</lut>"), std::string::npos) << a;
  EXPECT_NE(b.find("<lut>0</lut>"), std::string::npos) << b;
  EXPECT_NE(b.find("<projectid>p-1</projectid>"), std::string::npos) << b;
  EXPECT_NE(b.find("cl_sync_delete_file"), std::string::npos) << b;

  // The server's commit removes the row.
  uint32_t id = 0;
  const std::vector<std::string> all = m_Host.Calls("SendRequest");
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].find("f-b") != std::string::npos) id = static_cast<uint32_t>(i + 1);
  }
  ASSERT_NE(id, 0u);
  m_Proxy->Post([id](CUpdateEngine& engine) { engine.HandleResponseMessage(5, id, "<ok/>"); });
  Settle();
  EXPECT_FALSE(Row("C:\\Projects\\P\\b.txt").found);
}

TEST_F(SyncEngineTest, DeletesTheServerNeverKnewDeniedDeletesAndEchoesSendNothing) {
  StartRunning();
  Connect();
  MakeProject();
  // Never uploaded: only the row goes, at once.
  WriteFile("Projects\\P\\draft.txt", "d");
  Process(Listing("C:\\Projects\\P", {"draft.txt"}));
  ASSERT_EQ(Row("C:\\Projects\\P\\draft.txt").status, AGENT_DIRTY);
  Delete("C:\\Projects\\P\\draft.txt");
  Settle();
  EXPECT_FALSE(Row("C:\\Projects\\P\\draft.txt").found);

  // Not allowed to delete: the violation is reported instead.
  AddSyncedFile("C:\\Projects\\P", "kept.txt", "f-k");
  OnEngine([](CUpdateEngine& engine) {
    CSmartPtr<CSyncItem> kept = engine.Store()->GetItemByPath("C:\\Projects\\P\\kept.txt");
    kept->SetPermissions(PERM_CREATE);
    engine.Store()->UpdateItem(*kept, 0);
  });
  Delete("C:\\Projects\\P\\kept.txt");
  Advance(11);
  EXPECT_EQ(Sent("cl_sync_delete"), 0u);
  EXPECT_FALSE(m_Status.violations.empty());
  EXPECT_EQ(Row("C:\\Projects\\P\\kept.txt").status, AGENT_OBSOLETE);

  // The engine's own replacement: the path is there again.
  WriteFile("Projects\\P\\placed.txt", "p");
  AddSyncedFile("C:\\Projects\\P", "placed.txt", "f-p");
  OnEngine([](CUpdateEngine& engine) { engine.HandleItemDeleted("C:\\Projects\\P\\placed.txt", 0, SFileEntry()); });
  EXPECT_TRUE(m_Log.Has("critical", "Sync delete notification ignored - item exists"));
  EXPECT_EQ(Row("C:\\Projects\\P\\placed.txt").status, IN_SYNC);
}

TEST_F(SyncEngineTest, ADeletedFolderIsOneRequestAndItsCommitRemovesItsTree) {
  StartRunning();
  // Offline while the tree is made known: the new folders are not announced to the server.
  MakeProject();
  fs::create_directories(Posix("Projects\\P\\Docs"));
  Process(Listing("C:\\Projects\\P", {"Docs"}));
  MarkSynced("C:\\Projects\\P\\Docs", "d-1");
  AddSyncedFile("C:\\Projects\\P\\Docs", "inner.txt", "f-i");
  Connect();
  Delete("C:\\Projects\\P\\Docs");
  Advance(9.5);
  Advance(1);
  const std::vector<std::string> sent = m_Host.Calls("SendRequest 160");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("<fileid>d-1</fileid>"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("<projectid>p-1</projectid>"), std::string::npos) << sent[0];
  EXPECT_EQ(sent[0].find("<lut>"), std::string::npos) << sent[0];
  EXPECT_EQ(Sent("SendRequest 159"), 0u);
  const std::vector<std::string> all = m_Host.Calls("SendRequest");
  const uint32_t id = static_cast<uint32_t>(std::find(all.begin(), all.end(), sent[0]) - all.begin() + 1);
  uint32_t counted = 0;
  OnEngine([&](CUpdateEngine& engine) { counted = engine.ProgressManager().UpdateCount(); });
  m_Proxy->Post([id](CUpdateEngine& engine) { engine.HandleResponseMessage(5, id, "<ok/>"); });
  Settle();
  EXPECT_FALSE(Row("C:\\Projects\\P\\Docs").found);
  // The folder's deletion is one change for the upload progress.
  OnEngine([&](CUpdateEngine& engine) { EXPECT_EQ(engine.ProgressManager().UpdateCount(), counted + 1); });
  bool innerGone = false;
  OnEngine([&](CUpdateEngine& engine) { innerGone = !engine.Store()->GetItemByFileId("f-i"); });
  EXPECT_TRUE(innerGone);
}

// A folder that vanished and is back before its delete went out is in sync again and scanned whole.
TEST_F(SyncEngineTest, AFolderComingBackIsScannedWithEverythingBelowIt) {
  StartRunning();
  Connect();
  MakeProject();
  fs::create_directories(Posix("Projects\\P\\Docs"));
  Process(Listing("C:\\Projects\\P", {"Docs"}));
  MarkSynced("C:\\Projects\\P\\Docs", "d-1");
  Delete("C:\\Projects\\P\\Docs");
  fs::create_directories(Posix("Projects\\P\\Docs"));
  Process(Listing("C:\\Projects\\P", {"Docs"}));
  size_t scans = 0;
  for (const std::string& asked : Scans()) scans += asked == "C:\\Projects\\P\\Docs recursive";
  EXPECT_EQ(scans, 2u) << "once as new, once coming back";
  EXPECT_NE(Row("C:\\Projects\\P\\Docs").status, AGENT_OBSOLETE);
  Advance(9.5);
  Advance(1);
  EXPECT_EQ(Sent("cl_sync_delete_folder"), 0u);
}

TEST_F(SyncEngineTest, ADeletedProjectFolderDeletesTheProjectOnTheServerAndThenLocally) {
  StartRunning();
  // Offline while the project is made known: its new root is not announced to the server.
  MakeProject();
  AddSyncedFile("C:\\Projects\\P", "a.txt", "f-a");
  Connect();
  const size_t changes = m_Host.Calls("NotifyProjectListChanged").size();
  Delete("C:\\Projects\\P");
  Settle();
  const std::vector<std::string> sent = m_Host.Calls("SendRequest 165");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("<projectid>p-1</projectid>"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("<project>P</project>"), std::string::npos) << sent[0];
  const std::vector<std::string> all = m_Host.Calls("SendRequest");
  const uint32_t id = static_cast<uint32_t>(std::find(all.begin(), all.end(), sent[0]) - all.begin() + 1);
  uint32_t counted = 0;
  OnEngine([&](CUpdateEngine& engine) { counted = engine.ProgressManager().UpdateCount(); });
  m_Proxy->Post([id](CUpdateEngine& engine) { engine.HandleResponseMessage(5, id, "<ok/>"); });
  Settle();
  OnEngine([&](CUpdateEngine& engine) { EXPECT_EQ(engine.ProgressManager().UpdateCount(), counted + 1); });
  bool gone = false;
  OnEngine([&](CUpdateEngine& engine) {
    gone = !engine.Store()->GetItemByFileId("p-1") && !engine.Store()->GetItemByFileId("f-a");
  });
  EXPECT_TRUE(gone);
  EXPECT_GT(m_Host.Calls("NotifyProjectListChanged").size(), changes);
}

// Files missing in a project the user may not change are reported once and fetched again.
TEST_F(SyncEngineTest, DeletesInAReadOnlyProjectAreReportedAndRestored) {
  StartRunning();
  Connect();
  MakeProject();
  OnEngine([](CUpdateEngine& engine) {
    engine.Database()->executenonquery("update sync_projects set permissions=0");
    engine.Store()->ResetCaches();
  });
  AddSyncedFile("C:\\Projects\\P", "a.txt", "f-a");
  Delete("C:\\Projects\\P\\a.txt");
  Advance(12);
  EXPECT_EQ(m_Host.Calls("NotifyIllegalFileDeletes"), std::vector<std::string>{"NotifyIllegalFileDeletes C:\\Projects\\P"});
  EXPECT_EQ(Sent("cl_sync_delete_file"), 0u);
  const SRow a = Row("C:\\Projects\\P\\a.txt");
  EXPECT_EQ(a.status, SERVER_DIRTY);
  EXPECT_TRUE((a.flags & FLAG_MISSING) != 0);
}

// The watcher's events, delivered by the library's watcher, reach the store or the trash.
TEST_F(SyncEngineTest, WatcherEventsReachTheStoreOrTheTrash) {
  StartRunning();
  MakeProject();
  WriteFile("Projects\\P\\new.txt", "n");
  m_Core.watcher->OnItemCreated("C:\\Projects\\P\\new.txt");
  Advance(2.5);
  EXPECT_EQ(Row("C:\\Projects\\P\\new.txt").status, AGENT_DIRTY);
  fs::remove(Posix("Projects\\P\\new.txt"));
  m_Core.watcher->OnItemDeleted("C:\\Projects\\P\\new.txt");
  Advance(2.5);
  EXPECT_TRUE(m_Log.Has("critical", "Sync delete item notification: path=C:\\Projects\\P\\new.txt"));
  EXPECT_FALSE(Row("C:\\Projects\\P\\new.txt").found) << "never uploaded: its row goes";
  // A deletion in the trash goes to the trash, not to the store.
  m_Core.watcher->OnItemDeleted("C:\\Projects\\.trash\\sub\\old.txt");
  Advance(2.5);
  EXPECT_TRUE(m_Log.Has("error", "CTrashFolder::NotifyItemDeleted: not in trash: C:\\Projects\\.trash\\sub"));
}

class DeleteConfirmationTest : public SyncEngineTest {
 protected:
  // Files deleted in one project; whether the host is asked and when the deletes go.
  void Run(int files, bool asked) {
    StartRunning();  // the default threshold: 100
    Connect();
    MakeProject();
    for (int i = 0; i < files; ++i) AddSyncedFile("C:\\Projects\\P", "f" + std::to_string(i), "id-" + std::to_string(i));
    for (int i = 0; i < files; ++i) Delete("C:\\Projects\\P\\f" + std::to_string(i));
    Advance(12);
    EXPECT_EQ(m_Host.Calls("RequestDeleteConfirmation"),
              asked ? std::vector<std::string>{"RequestDeleteConfirmation C:\\Projects\\P"} : std::vector<std::string>{});
    if (!asked) {
      EXPECT_GT(Sent("cl_sync_delete_file"), 0u);
      return;
    }
    Advance(30);
    EXPECT_EQ(Sent("cl_sync_delete_file"), 0u) << "the deletes wait for the answer";
    m_Proxy->Post([](CUpdateEngine& engine) { engine.ResponseDeleteRequest(COMMIT_DELETED_ITEMS); });
    Advance(4);
    EXPECT_GT(Sent("cl_sync_delete_file"), 0u);
    EXPECT_EQ(m_Host.Calls("RequestDeleteConfirmation").size(), 1u);
  }
};

TEST_F(DeleteConfirmationTest, NinetyNineDeletedFilesAreNotAskedFor) { Run(99, false); }
TEST_F(DeleteConfirmationTest, AHundredDeletedFilesAskTheHostOnceAndWait) { Run(100, true); }

// The user keeps the files: every deleted item is fetched from the server again, none is deleted there.
TEST_F(DeleteConfirmationTest, TheAnswerToRestoreBringsTheFilesBack) {
  StartRunning();
  Connect();
  MakeProject();
  for (int i = 0; i < 100; ++i) AddSyncedFile("C:\\Projects\\P", "f" + std::to_string(i), "id-" + std::to_string(i));
  for (int i = 0; i < 100; ++i) Delete("C:\\Projects\\P\\f" + std::to_string(i));
  Advance(12);
  ASSERT_EQ(m_Host.Calls("RequestDeleteConfirmation").size(), 1u);
  m_Proxy->Post([](CUpdateEngine& engine) { engine.ResponseDeleteRequest(RECOVER_DELETED_ITEMS); });
  Advance(4);
  Advance(4);
  EXPECT_TRUE(m_Log.Has("critical", "Sync request restore missing items"));
  EXPECT_EQ(Sent("cl_sync_delete_file"), 0u);
  for (int i : {0, 57, 99}) {
    const SRow row = Row("C:\\Projects\\P\\f" + std::to_string(i));
    EXPECT_EQ(row.status, SERVER_DIRTY) << i;
    EXPECT_TRUE((row.flags & FLAG_MISSING) != 0) << i;
  }
}

// A shorter quiet period from the configuration (a trial run's): the delete goes that long after the
// last one, not 10 s after it.
TEST_F(SyncEngineTest, AConfiguredQuietPeriodSendsTheDeleteSooner) {
  SSyncConfigSettings settings = Settings();
  settings.deleteQuietSeconds = 2;
  StartRunning(settings);
  Connect();
  MakeProject();
  AddSyncedFile("C:\\Projects\\P", "a.txt", "f-a");
  Delete("C:\\Projects\\P\\a.txt");
  Advance(1);
  EXPECT_EQ(Sent("SendRequest 159"), 0u) << "1 s after the delete";
  Advance(3);
  EXPECT_EQ(Sent("SendRequest 159"), 1u);
}

TEST_F(SyncEngineTest, AThresholdOfZeroNeverAsks) {
  SSyncConfigSettings settings = Settings();
  settings.deleteConfirmThreshold = "0";
  StartRunning(settings);
  Connect();
  MakeProject();
  for (int i = 0; i < 120; ++i) AddSyncedFile("C:\\Projects\\P", "f" + std::to_string(i), "id-" + std::to_string(i));
  for (int i = 0; i < 120; ++i) Delete("C:\\Projects\\P\\f" + std::to_string(i));
  Advance(12);
  EXPECT_TRUE(m_Host.Calls("RequestDeleteConfirmation").empty());
  EXPECT_GT(Sent("cl_sync_delete_file"), 0u);
}

TEST(DeleteConfirmationThreshold, TheSettingsTextGivesTheThreshold) {
  EXPECT_EQ(DeleteConfirmationThreshold(""), 100);
  EXPECT_EQ(DeleteConfirmationThreshold("0"), 0);
  EXPECT_EQ(DeleteConfirmationThreshold("250"), 250);
  EXPECT_EQ(DeleteConfirmationThreshold("-5"), 100);
  EXPECT_EQ(DeleteConfirmationThreshold("ten"), 100);
  EXPECT_EQ(DeleteConfirmationThreshold("99999999999999999999"), INT32_MAX);
}

// ---- host queries

TEST_F(SyncEngineTest, ItemInfoGivesTheLockStateOfTheLockRecord) {
  StartRunning();
  MakeProject();
  AddSyncedFile("C:\\Projects\\P", "a.txt", "f-a");
  struct Case {
    int32_t status;  // of the lock record; -1 none
    int32_t state;
  };
  const Case cases[] = {{-1, 0}, {0, 2}, {128 | 1, 2}, {1, 1}, {16, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SSyncItemInfo info;
    bool found = false;
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> item = engine.Store()->GetItemByPath("C:\\Projects\\P\\a.txt");
      CSyncDatabase& db = *engine.Database();
      db.executenonquery("delete from file_locks");
      if (c.status >= 0) {
        sqlite3x::sqlite3_command insert(db, "insert into file_locks values (?, 7, 'ann', 0, ?, 1700000000)");
        insert.bind(1, item->GetId());
        insert.bind(2, c.status);
        insert.executenonquery();
        item->SetLockId(7);
      } else {
        item->ClearLockId();
      }
      engine.Store()->UpdateItem(*item, 0);
      engine.GetSyncInfo("C:\\Projects\\P\\a.txt", info, found);
    });
    EXPECT_TRUE(found);
    EXPECT_EQ(info.lockState, c.state);
    EXPECT_EQ(info.serverFileId, "f-a");
    EXPECT_EQ(info.nodeId, 0);
    EXPECT_EQ(info.lockTime, c.status >= 0 ? 1700000000 : 0);
  }
  // An unknown path: logged, and nothing goes to the host.
  m_Proxy->Post([](CUpdateEngine& engine) { engine.RequestItemStatus("C:\\Projects\\P\\none.txt", ParameterMap()); });
  Settle();
  EXPECT_TRUE(m_Log.Has("error", "GetSyncInfo item not found: C:\\Projects\\P\\none.txt"));
  EXPECT_TRUE(m_Status.itemStatuses.empty());
}

TEST_F(SyncEngineTest, UnsubscribingASubFolderDoesNothingAndAnUnknownIdCreatesTheProjectItem) {
  StartRunning();
  MakeProject();
  fs::create_directories(Posix("Projects\\P\\Docs"));
  Process(Listing("C:\\Projects\\P", {"Docs"}));
  const SRow before = Row("C:\\Projects\\P\\Docs");
  const size_t changes = m_Host.Calls("NotifyProjectListChanged").size();
  m_Proxy->Post([](CUpdateEngine& engine) { engine.UnsubscribeProject("C:\\Projects\\P\\Docs"); });
  Settle();
  EXPECT_TRUE(m_Log.Has("info", "sync: invalid path to project"));
  EXPECT_EQ(Row("C:\\Projects\\P\\Docs").status, before.status);
  EXPECT_EQ(m_Host.Calls("NotifyProjectListChanged").size(), changes);

  OnEngine([](CUpdateEngine& engine) {
    engine.Database()->executenonquery(
        "insert into project_info (fileid,name,owner,readonly,subscribed) values ('p-9','Nine','ann',0,1)");
  });
  m_Proxy->Post([](CUpdateEngine& engine) { engine.UnsubscribeProjectId("p-9"); });
  Settle();
  EXPECT_TRUE(m_Log.Has("critical", "sync: project not found, create project item"));
  bool created = false;
  OnEngine([&](CUpdateEngine& engine) {
    CSmartPtr<CSyncItem> root = engine.Store()->GetItemByFileId("p-9");
    created = root && root->GetParentId() == 0;
  });
  EXPECT_TRUE(created);

  // While stopped nothing changes, also the known marks.
  OnEngine([](CUpdateEngine& engine) { engine.StopEngine(); });
  OnEngine([](CUpdateEngine& engine) { engine.CommitKnownProjects(); });
  sqlite3x::sqlite3_connection db(std::string("C:\\Config\\sync_client-1.db"));
  EXPECT_EQ(db.executeint("select count(*) from project_info where known=1"), 0);
}


// ---- the server's upload-file request and the upload through the engine

TEST_F(SyncEngineTest, TheServersUploadRequestMarksTheFileChangedAndItsUploadCommits) {
  StartRunning();
  Connect();
  MakeProject();
  WriteFile("Projects\\P\\a.txt", "hello");
  fs::create_directories(Posix("Projects\\P\\D"));
  Process(Listing("C:\\Projects\\P", {"a.txt", "D"}));
  MarkSynced("C:\\Projects\\P\\a.txt", "f-a", "l-1");
  MarkSynced("C:\\Projects\\P\\D", "f-d");
  const ParameterMap requests[] = {{}, {{"fileid", "f-none"}}, {{"fileid", "f-d"}}, {{"fileid", "f-a"}}};
  uint32_t messageId = 200;
  for (const ParameterMap& parameters : requests) {
    const uint32_t id = ++messageId;
    m_Proxy->Post([id, parameters](CUpdateEngine& engine) { engine.OnServerRequest(7, id, parameters); });
  }
  Settle();
  EXPECT_EQ(Replies(), (std::vector<std::string>{"SendReply 4 201 [INVALID_PARAMETER]", "SendReply 4 202 [FILE_NOT_FOUND]",
                                                 "SendReply 4 203 [SYNC_ERROR]", "SendReply 32 204 []"}));
  const SRow row = Row("C:\\Projects\\P\\a.txt");
  EXPECT_EQ(row.status, AGENT_DIRTY);
  EXPECT_EQ(row.flags, uint32_t{FLAG_NOTIFY_DIRTY});

  // The upload command asks for the copy, pushes it and commits the server's answer.
  int64_t mtime = 0;
  OnEngine([&](CUpdateEngine& engine) { mtime = engine.Store()->GetItem(row.id)->GetMtime(); });
  const std::string id = std::to_string(row.id);
  ASSERT_TRUE(m_Host.WaitFor("RequestCacheFile " + id + " C:\\Projects\\P\\a.txt " + std::to_string(mtime) + " 5"));
  const uint64_t transfer = static_cast<uint64_t>(row.id);
  m_Proxy->Post([transfer, mtime](CUpdateEngine& engine) {
    engine.OnUploadRequestFinished(transfer, 0, ParameterMap{{"cached-path", "C:\\Cache\\a.tmp"}, {"mtime", std::to_string(mtime)},
                                                             {"size", "5"}, {"md5", "5d41402abc4b2a76b9719d911017c592"},
                                                             {"signature", ""}});
  });
  ASSERT_TRUE(m_Host.WaitFor("RequestPushFile " + id + " C:\\Projects\\P\\a.txt"));
  ParameterMap body;
  ASSERT_TRUE(ParseRequestXml(m_Host.Pushes().at(0).body, body));
  EXPECT_EQ(body["fileid"], "f-a");
  EXPECT_EQ(body["lut"], "l-1");
  EXPECT_EQ(body["parentid"], "p-1");
  m_Proxy->Post([transfer](CUpdateEngine& engine) {
    engine.OnUploadRequestFinished(transfer, 0, ParameterMap{{"fileid", "f-a"}, {"lut", "l-2"}});
  });
  Settle();
  EXPECT_EQ(Row("C:\\Projects\\P\\a.txt").status, IN_SYNC);
  std::string lut;
  OnEngine([&](CUpdateEngine& engine) { lut = engine.Store()->GetItem(row.id)->GetSrvLut(); });
  EXPECT_EQ(lut, "l-2");
}

// The host's error flag (-1) is a failed upload: the file stays to be sent, and the upload flag goes.
TEST_F(SyncEngineTest, TheHostsErrorFlagIsAFailedUpload) {
  StartRunning();
  Connect();
  MakeProject();
  WriteFile("Projects\\P\\b.txt", "bytes");
  Process(Listing("C:\\Projects\\P", {"b.txt"}));
  const SRow row = Row("C:\\Projects\\P\\b.txt");
  ASSERT_EQ(row.status, AGENT_DIRTY);
  const std::string id = std::to_string(row.id);
  int64_t mtime = 0;
  OnEngine([&](CUpdateEngine& engine) { mtime = engine.Store()->GetItem(row.id)->GetMtime(); });
  ASSERT_TRUE(m_Host.WaitFor("RequestCacheFile " + id + " C:\\Projects\\P\\b.txt " + std::to_string(mtime) + " 5"));
  const uint64_t transfer = static_cast<uint64_t>(row.id);
  m_Proxy->Post([transfer](CUpdateEngine& engine) {
    CSmartPtr<CSyncItem> item = engine.Store()->GetItem(static_cast<int64_t>(transfer));
    engine.OnUploadRequestFinished(transfer, 0, ParameterMap{{"cached-path", "C:\\Cache\\b.tmp"},
                                                             {"mtime", std::to_string(item->GetMtime())},
                                                             {"size", "5"}});
  });
  ASSERT_TRUE(m_Host.WaitFor("RequestPushFile " + id + " C:\\Projects\\P\\b.txt"));
  m_Proxy->Post([transfer](CUpdateEngine& engine) { engine.OnUploadRequestFinished(transfer, -1, ParameterMap()); });
  Settle();
  const SRow after = Row("C:\\Projects\\P\\b.txt");
  EXPECT_EQ(after.status, AGENT_DIRTY);
  EXPECT_EQ(after.flags, uint32_t{FLAG_NOTIFY_DIRTY});
  EXPECT_TRUE(m_Log.Has("info", "Sync: UploadFileCommand item ID " + id + " failed: retry 1 status FAILURE delay 30"));
}

}  // namespace
}  // namespace tarvo::sync
