// The rebuild of a project's rows from the server's listing (XML files of fixtures/recovery) and the
// request of locally removed items, against the real store on a real database file.
#include "store/SyncDbRecovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "db/SyncDatabase.h"
#include "db/SyncProjects.h"
#include "windows/XmlDocument.h"

namespace tarvo::sync::test {
namespace {

// The engine as the recovery meets it: the test's store and database, the scheduler's hand-overs
// recorded, the download file cache's answers set by the test.
class RecoveryEngine : public CSyncDbRecovery::IEngine {
 public:
  RecoveryEngine(CSyncStore& store, CSyncDatabase& db) : m_Store(store), m_Db(db) {}
  CSyncStore* Store() override { return &m_Store; }
  CSyncDatabase* Database() override { return &m_Db; }
  void ReloadFolderHierarchy(CSyncItem& folder) override { reloaded.push_back(folder.GetId()); }
  void UpdateItemCommands(const CSmartPtr<CSyncItem>& item) override {
    handedOver.push_back(item->GetId());
    if (failOnHandOver == static_cast<int>(handedOver.size())) throw std::runtime_error("scheduler failed");
  }
  bool CheckCachedCopy(const CSyncItem&, int64_t, int64_t, const std::string&) override {
    if (cacheThrows) throw sqlite3x::database_error("disk I/O error", 10);
    return cached;
  }
  bool IsTransferInProgress(const CSyncItem&, const std::string&) override { return transferring; }

  std::vector<int64_t> reloaded;
  std::vector<int64_t> handedOver;
  int failOnHandOver = 0;
  bool cached = false;
  bool transferring = false;
  bool cacheThrows = false;

 private:
  CSyncStore& m_Store;
  CSyncDatabase& m_Db;
};

std::string Listing(const std::string& name) {
  std::ifstream file(std::string(SYNC_DB_FIXTURES) + "/recovery/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// What the recovery's failure says ("<nothing thrown>" when it succeeds).
template <typename Call>
std::string RecoveryErrorOf(Call call) {
  try {
    call();
  } catch (const CSyncDbRecoveryError& error) {
    return error.message;
  }
  return "<nothing thrown>";
}

class SyncDbRecoveryTest : public StoreTest {
 protected:
  // The project Plans as the database holds it before the server's listing arrives: Docs (10) with
  // a.txt (15), a PendingDelete gone.txt (13), stale.txt (14) and Moved.txt (16); Old (11) with
  // old.txt (12).
  void FillProject() {
    Row(11, 1, ITEM_FOLDER, "'Old'", "null", IN_SYNC, 0, "'f-11'");
    Row(12, 11, ITEM_FILE, "'old.txt'", "null", IN_SYNC, 0, "'f-12'");
    Row(13, 10, ITEM_FILE, "'gone.txt'", "null", PENDING_DELETE, 0, "'f-13'");
    Row(14, 10, ITEM_FILE, "'stale.txt'", "null", IN_SYNC, 0, "'f-14'");
    Row(15, 10, ITEM_FILE, "'a.txt'", "null", IN_SYNC, 0, "'f-15'");
    Row(16, 10, ITEM_FILE, "'Moved.txt'", "null", IN_SYNC, 0, "'f-16'");
  }
  // Every row of the tables the recovery writes, one line each.
  std::string Snapshot() {
    return Text("select group_concat(line, char(10)) from (select id||' '||parent_id||' '||item_type||' '||"
                "ifnull(name,'-')||' '||ifnull(server_name,'-')||' '||status||' '||flags||' '||size||' '||mtime||' '||"
                "ifnull(srv_file_id,'-')||' '||ifnull(srv_lut,'-')||' '||ifnull(lock_id,'-')||' '||"
                "ifnull(permissions,'-') as line from sync_items order by id)") +
           "\n" + Text("select group_concat(id||' '||folder_id||' '||name||' '||path||' '||ifnull(permissions,'-'), "
                       "char(10)) from sync_projects") +
           "\n" + Text("select group_concat(item_id||' '||lock_id, char(10)) from file_locks");
  }
  void Recover(const std::string& text, bool fullRebuild = false) {
    CSyncDbRecovery recovery(m_Engine, "C:\\Projects\\Plans", "p-1", fullRebuild);
    recovery.RecoverProject(CXmlDocument::Load(text).DocumentElement());
  }
  std::string PathOf(const std::string& fileId) {
    CSmartPtr<CSyncItem> item = m_Store.GetItemByFileId(fileId);
    if (!item) return "<no item>";
    std::string path;
    m_Store.GetItemPath(*item, path);
    return path;
  }

  RecoveryEngine m_Engine{m_Store, m_Db};
};

// ---- listings refused before anything is written

TEST_F(SyncDbRecoveryTest, RefusedListingsWriteNothing) {
  FillProject();
  m_Client.changes.clear();
  const std::string before = Snapshot();
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {Listing("root-projects.xml"), "Could not found project tag"},
      {Listing("root-Project.xml"), "Could not found project tag"},
      {"this is no XML", "Could not found project tag"},
      {"", "Could not found project tag"},
      {Listing("other-id.xml"), "Project ID mismatch"},
      {Listing("unknown-tag.xml"), "Unknown tag link"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    for (bool fullRebuild : {false, true}) {
      m_Log.Clear();
      EXPECT_EQ(RecoveryErrorOf([&] { Recover(test.text, fullRebuild); }), test.error);
      EXPECT_EQ(Snapshot(), before);
      EXPECT_FALSE(m_Log.Has("critical", "Starting project recovery"));
    }
  }
  EXPECT_TRUE(m_Log.Has("info", "Unrecognized tag: link"));
  EXPECT_TRUE(m_Engine.reloaded.empty());
  EXPECT_TRUE(m_Client.changes.empty());
}

// A write that fails half-way takes back what the run wrote before it, and the store's caches hold
// what the rows hold again: the project as it was, not as the run had renamed it.
TEST_F(SyncDbRecoveryTest, AFailedWriteHalfWayLeavesTheRowsAsTheyWere) {
  FillProject();
  m_Db.executenonquery("update sync_items set status=2 where id=15");
  const std::string before = Snapshot();
  m_Engine.cacheThrows = true;
  // Docs' files come after the top level's creates and deletes.
  EXPECT_THROW(Recover(Listing("plans.xml")), sqlite3x::database_error);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(PathOf("f-15"), "C:\\Projects\\Plans\\Docs\\a.txt");
  EXPECT_EQ(IdOf(m_Store.GetItemByPath("C:\\Projects\\Plans\\Old\\old.txt")), 12);
  ASSERT_TRUE(m_Store.GetProjectByFolderId(1));
  EXPECT_EQ(m_Store.GetProjectByFolderId(1)->GetName(), "Plans");
  EXPECT_TRUE(m_Engine.reloaded.empty());
}

// ---- the rows made to agree with the listing

TEST_F(SyncDbRecoveryTest, RowsFollowTheListing) {
  FillProject();
  const int64_t start = static_cast<int64_t>(std::time(nullptr));
  Recover(Listing("plans.xml"));
  const int64_t end = static_cast<int64_t>(std::time(nullptr));

  // Listed rows stay and take the listing's state; a file takes its folder's level, not its own.
  EXPECT_EQ(State(1), "0 32 Plans - p-1");
  EXPECT_EQ(State(10), "0 32 Docs - f-10");
  EXPECT_EQ(Text("select permissions from sync_items where id=10"), "40");
  EXPECT_EQ(State(15), "0 32 a.txt - f-15");
  EXPECT_EQ(Text("select size||' '||mtime||' '||srv_lut||' '||md5||' '||srv_last_mod_user||' '||permissions "
                 "from sync_items where id=15"),
            "5 1000 L2 m5 ann 40");
  // Unlisted rows go, a folder with everything below it, unless they wait for their delete.
  EXPECT_EQ(State(11), "<no row>");
  EXPECT_EQ(State(12), "<no row>");
  EXPECT_EQ(State(14), "<no row>");
  EXPECT_EQ(State(13), "6 0 gone.txt - f-13");
  // A row found by server file id under another folder goes; a new one stands under the listed folder.
  EXPECT_EQ(State(16), "<no row>");
  EXPECT_EQ(PathOf("f-16"), "C:\\Projects\\Plans\\Moved.txt");
  EXPECT_TRUE(m_Log.Has("critical", "File belongs to different parent folder: found 10, should be 1"));

  // Server names are decoded twice and made plain names of their folder: "%2E;%2E;" is "..", which
  // must not name the project's parent folder, and "\" separates nothing.
  EXPECT_EQ(PathOf("f-21"), "C:\\Projects\\Plans\\__");
  EXPECT_EQ(PathOf("f-22"), "C:\\Projects\\Plans\\__\\x_.._y.txt");
  EXPECT_EQ(PathOf("f-23"), "C:\\Projects\\Plans\\R&D.txt");
  EXPECT_EQ(Count("select count() from sync_items where srv_file_id in ('f-20','f-21','f-22','f-23') and status=0 "
                  "and flags=32"),
            4);

  // The server's lock: no lockkeepfor means no expiry, no locktime the current time.
  EXPECT_EQ(Text("select lock_id from sync_items where srv_file_id='f-20'"), "77");
  EXPECT_EQ(Text("select lock_id||' '||holder||' '||expires from file_locks"), "77 bob 0");
  const int64_t lockTime = Count("select lock_time from file_locks");
  EXPECT_GE(lockTime, start);
  EXPECT_LE(lockTime, end);

  // The project row: the listing's name, decoded once more; permissions left for the server to tell.
  EXPECT_EQ(Text("select name||' '||path||' '||permissions from sync_projects where folder_id=1"),
            "Plans & more C:\\Projects -1");
  EXPECT_EQ(m_Engine.reloaded, std::vector<int64_t>{1});
}

TEST_F(SyncDbRecoveryTest, FullRebuildMakesEveryRowAnew) {
  FillProject();
  m_Db.executenonquery("update sync_items set status=1,flags=1024 where id=15");
  Recover(Listing("plans.xml"), true);
  EXPECT_TRUE(m_Log.Has("critical", "Full rebuild of project, deleting all project records..."));
  // Even the row that waited for its delete went with the old tree; every row is new and in sync.
  EXPECT_EQ(IdOfFileId("f-13"), 0);
  EXPECT_EQ(Count("select count() from sync_items"), 8);
  EXPECT_EQ(Count("select count() from sync_items where status=0 and flags=32"), 8);
  EXPECT_EQ(PathOf("f-15"), "C:\\Projects\\Plans\\Docs\\a.txt");
  // A new project row: named after the local folder, not the listing.
  EXPECT_EQ(Text("select name||' '||path||' '||permissions from sync_projects"), "Plans C:\\Projects -1");
  EXPECT_TRUE(m_Log.Has("critical", "Create project: "));
  EXPECT_EQ(m_Engine.reloaded, std::vector<int64_t>{IdOfFileId("p-1")});
}

// A listed folder by the state of its row: the recovery flag marks what the recovery check is to look
// at; names that differ leave the server's name to be given to the local folder.
TEST_F(SyncDbRecoveryTest, ListedFolderByItsState) {
  const struct {
    const char* name;
    int32_t status;
    uint32_t flags;
    const char* localName;
    const char* serverName;
    const char* onDisk;  // the folder made on disk, or null
    const char* state;
  } cases[] = {
      {"in sync, same names", IN_SYNC, 0, "'Docs'", "'Docs'", nullptr, "0 32 Docs - f-10"},
      {"in sync, local name differs", IN_SYNC, 0, "'Mine'", "null", nullptr, "2 34 Mine Docs f-10"},
      {"local change sent", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'Docs'", "null", nullptr, "0 32 Docs - f-10"},
      {"local rename to send", AGENT_DIRTY, FLAG_NOTIFY_RENAME, "'Mine'", "'Docs'", nullptr, "1 2080 Mine Docs f-10"},
      {"removed locally", AGENT_OBSOLETE, 0, "'Docs'", "'Docs'", nullptr, "3 0 - Docs f-10"},
      {"refused", DIRTY_REJECTED, FLAG_CONFLICT, "'Docs'", "null", nullptr, "0 32 Docs - f-10"},
      {"server change, folder on disk", SERVER_DIRTY, FLAG_REQ_UPDATE, "'Docs'", "null", "Docs", "0 0 Docs - f-10"},
      // The local folder carries the server's name already: the rename is confirmed, not asked again.
      {"server rename done on disk", SERVER_DIRTY, FLAG_REQ_RENAME, "'Old'", "'Docs'", "Docs", "0 0 Docs - f-10"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    m_Db.executenonquery("delete from sync_items where id<>1");
    Row(10, 1, ITEM_FOLDER, test.localName, test.serverName, test.status, test.flags, "'f-10'");
    m_Store.ResetCaches();
    if (test.onDisk) WriteFileBytes(std::string("Projects\\Plans\\") + test.onDisk + "\\placeholder", "");
    Recover(Listing("one-file.xml"));
    EXPECT_EQ(State(10), test.state);
    std::filesystem::remove_all(Posix("Projects"));
  }
}

// A file the server changed: the disk copy may be the listed version already, the download file cache
// may hold it, or it is to be fetched again.
TEST_F(SyncDbRecoveryTest, ServerDirtyFileByWhatDiskAndCacheHold) {
  const struct {
    const char* name;
    bool onDisk;
    bool cached;
    bool transferring;
    const char* state;
    const char* lut;
  } cases[] = {
      {"listed version on disk", true, false, false, "0 0 a.txt - f-15", "L2"},
      {"copy in the cache", false, true, false, "7 32 a.txt - f-15", "L2"},
      {"nothing anywhere", false, false, false, "2 64 - a.txt f-15", "L2"},
      // The download brings the version: the row waits for it as it was.
      {"download under way", false, false, true, "2 40 a.txt - f-15", "NULL"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    m_Db.executenonquery("delete from sync_items where id=15");
    Row(15, 10, ITEM_FILE, "'a.txt'", "null", SERVER_DIRTY, FLAG_REQ_UPDATE, "'f-15'");
    m_Store.ResetCaches();
    WriteFileBytes("Projects\\Plans\\Docs\\placeholder", "");
    const std::string disk = Posix("Projects\\Plans\\Docs\\a.txt");
    unlink(disk.c_str());
    if (test.onDisk) {
      WriteFileBytes("Projects\\Plans\\Docs\\a.txt", "12345");
      const utimbuf times{1000, 1000};
      ASSERT_EQ(utime(disk.c_str(), &times), 0);
    }
    m_Engine.cached = test.cached;
    m_Engine.transferring = test.transferring;
    Recover(Listing("one-file.xml"));
    EXPECT_EQ(State(15), test.state);
    EXPECT_EQ(Text("select srv_lut from sync_items where id=15"), test.lut);
  }
}

// A process killed in the middle of a full rebuild leaves the file whole and the project as it was:
// not its rows deleted and only some made again.
TEST_F(SyncDbRecoveryTest, ProcessKilledMidRecoveryLeavesTheProjectAsItWas) {
  FillProject();
  std::string listing = "<project id=\"p-1\" perm=\"60\" name=\"Plans\"><folder name=\"Docs\" id=\"f-10\" perm=\"60\">";
  for (int i = 0; i < 40; ++i) {
    listing += "<file name=\"n" + std::to_string(i) + ".txt\" id=\"g-" + std::to_string(i) +
               "\" size=\"1\" date=\"1\" lut=\"L1\"/>";
  }
  listing += "</folder></project>";
  const std::string before = Snapshot();
  m_Db.close();

  // The child reports item statuses to a client that kills the process at the 20th new item.
  class KillingClient : public RecordingStatusClient {
   public:
    void OnItemStatusChanged(const SItemStatusRecord& record) override {
      RecordingStatusClient::OnItemStatusChanged(record);
      if (armed && ++reports == 20) kill(getpid(), SIGKILL);
    }
    bool armed = false;
    int reports = 0;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      CSyncDatabase db;
      db.Open(DbPath(), false, false);
      KillingClient client;
      CProgressManager progress;
      CSyncStore store(&db, &progress, &client);
      store.SetConfiguration(m_Config);
      store.ResetCaches();
      RecoveryEngine engine(store, db);
      CSyncDbRecovery recovery(engine, "C:\\Projects\\Plans", "p-1", true);
      client.armed = true;
      recovery.RecoverProject(CXmlDocument::Load(listing).DocumentElement());
    } catch (...) {
    }
    _exit(3);  // the run ended without being killed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself";

  m_Db.Open(DbPath(), false, false);
  EXPECT_EQ(m_Db.executestring("pragma integrity_check"), "ok");
  EXPECT_EQ(Snapshot(), before);
}

// ---- locally removed items requested again

class RequestMissingItemsTest : public SyncDbRecoveryTest {
 protected:
  // Plans (root 1, read-write) with three removed files in Docs and one already marked; Other (root 2,
  // read-only) with two removed files.
  void SetUp() override {
    SyncDbRecoveryTest::SetUp();
    AddProject(2, "Other");
    m_Db.executenonquery("update sync_projects set permissions=1 where folder_id=1");
    m_Db.executenonquery("update sync_projects set permissions=0 where folder_id=2");
    m_Store.PathCache().ReloadProjects();
    Row(20, 10, ITEM_FILE, "'a.txt'", "null", AGENT_OBSOLETE, 0, "'f-20'");
    Row(21, 10, ITEM_FILE, "'b.txt'", "null", AGENT_OBSOLETE, 0, "'f-21'");
    Row(22, 1, ITEM_FILE, "'c.txt'", "null", AGENT_OBSOLETE, 0, "'f-22'");
    Row(23, 10, ITEM_FILE, "'d.txt'", "null", AGENT_OBSOLETE, FLAG_RECOVERY, "'f-23'");
    Row(30, 2, ITEM_FILE, "'e.txt'", "null", AGENT_OBSOLETE, 0, "'f-30'");
    Row(31, 2, ITEM_FILE, "'f.txt'", "null", AGENT_OBSOLETE, 0, "'f-31'");
  }
  std::string Flags() {
    return Text("select group_concat(id||':'||flags, ' ') from (select id, flags from sync_items order by id)");
  }
  void Request(bool readOnlyOnly) { CSyncDbRecovery(m_Engine).RequestMissingItems(readOnlyOnly); }
};

TEST_F(RequestMissingItemsTest, EachRootIsHandedOverOnce) {
  Request(false);
  EXPECT_EQ(Flags(), "1:32 2:32 10:0 20:32 21:32 22:32 23:32 30:32 31:32");
  EXPECT_EQ(m_Engine.handedOver, (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(m_Log.Has("critical", "Sync request missing items"));
  // A second run finds everything marked: nothing is handed over again.
  Request(false);
  EXPECT_EQ(m_Engine.handedOver, (std::vector<int64_t>{1, 2}));
}

TEST_F(RequestMissingItemsTest, ReadOnlyOnlyLeavesOtherProjectsAlone) {
  Request(true);
  EXPECT_EQ(Flags(), "1:0 2:32 10:0 20:0 21:0 22:0 23:32 30:32 31:32");
  EXPECT_EQ(m_Engine.handedOver, std::vector<int64_t>{2});
}

// A removed project root is its own root: marked with its items, but not handed over, since it carries
// the flag by the time its root is looked at.
TEST_F(RequestMissingItemsTest, ARemovedRootIsMarkedButNotHandedOver) {
  m_Db.executenonquery("update sync_items set status=3 where id=2");
  Request(false);
  EXPECT_EQ(Flags(), "1:32 2:32 10:0 20:32 21:32 22:32 23:32 30:32 31:32");
  EXPECT_EQ(m_Engine.handedOver, std::vector<int64_t>{1});
}

TEST_F(RequestMissingItemsTest, AnErrorTakesBackEveryFlagOfTheRun) {
  const std::string before = Flags();
  m_Engine.failOnHandOver = 2;
  EXPECT_THROW(Request(false), std::runtime_error);
  EXPECT_EQ(Flags(), before);
}

}  // namespace
}  // namespace tarvo::sync::test
