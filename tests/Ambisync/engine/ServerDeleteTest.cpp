// The server's deletions on the running engine, with a real sync database, real folders and files in
// the sandbox (read-only ones, locked ones, links) and the recording host: the requests' answers and
// the rows they leave, the commands that move files into the sync trash and remove folders, and the
// way back of a file the user changed before the engine took it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "EngineTestSupport.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"
#include "windows.h"
#include "windows/FileEntry.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

using test::EngineTest;

constexpr const char* kProject = "C:\\Projects\\P";

struct SDeleteRow {
  bool found = false;
  int32_t status = -1;
  uint32_t flags = 0;
  bool hasMd5 = false;
};

class ServerDeleteTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    SSyncConfigSettings settings = Settings();
    settings.fullName = "Ann Example";
    Start(settings);
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
    fs::create_directories(Posix("Projects\\P"));
    OnEngine([](CUpdateEngine& engine) {
      engine.Scheduler().NotifyConnected(true);
      engine.Store()->CreateProjectRoot("C:\\Projects", "P", "p-1", "P", "ann", PERM_OWNER);
    });
  }

  // A row in sync under the folder at the path for what is on disk at folder\name (a folder when
  // bytes is null): its name, server id, lut "l1", time and size.
  void Synced(const std::string& folder, const std::string& name, const std::string& fileId,
              const char* bytes = nullptr) {
    const std::string path = folder + "\\" + name;
    if (bytes) {
      WriteFileBytes(path.substr(3), bytes);
    } else {
      fs::create_directories(Posix(path.substr(3)));
    }
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> parent = engine.Store()->GetItemByPathAndType(ITEM_FOLDER, folder);
      ASSERT_TRUE(parent) << folder;
      const SFileEntry entry(path);
      CSmartPtr<CSyncItem> item = new CSyncItem(parent->GetId(), bytes ? ITEM_FILE : ITEM_FOLDER, name, fileId, "l1",
                                                PERM_OWNER, 0);
      item->SetName(name);
      item->SetStatus(IN_SYNC);
      item->SetMtime(bytes ? entry.mtime : 0);
      item->SetSize(bytes ? static_cast<int64_t>(entry.size) : 0);
      if (bytes) item->SetMd5("md5-1");
      engine.Store()->CreateItem(*item);
    });
  }
  // The server's request of the sync kind, then the commands' first steps.
  void Request(int32_t kind, uint32_t messageId, const ParameterMap& parameters) {
    OnEngine([&](CUpdateEngine& engine) { engine.OnServerRequest(kind, messageId, parameters); });
    Advance(1);
  }
  // A delete-file request for the row as the server believes it to be.
  ParameterMap FileDelete(const std::string& fileId, const std::string& path) {
    const SFileEntry entry(path);
    return {{"fileid", fileId},
            {"lut", "l1"},
            {"exp_timestamp", std::to_string(entry.mtime)},
            {"exp_size", std::to_string(entry.size)}};
  }
  SDeleteRow Row(const std::string& fileId) {
    SDeleteRow row;
    OnEngine([&](CUpdateEngine& engine) {
      if (CSmartPtr<CSyncItem> item = engine.Store()->GetItemByFileId(fileId)) {
        row = {true, item->GetStatus(), item->GetFlags(), item->HasMd5()};
      }
    });
    return row;
  }
  std::vector<std::string> Replies() { return m_Host.Calls("SendReply"); }
  // "original path: bytes in the trash" of each record.
  std::vector<std::string> Trashed() {
    std::vector<std::string> rows;
    OnEngine([&](CUpdateEngine& engine) {
      sqlite3x::sqlite3_command select(*engine.Database(), "select original_path, name from deleted_files order by id");
      sqlite3x::sqlite3_reader row = select.executereader();
      while (row.read()) rows.push_back(row.getstring(0) + ": " + ReadFileBytes("Projects\\.trash\\" + row.getstring(1)));
    });
    return rows;
  }
  size_t Tries(const std::string& path) const {
    size_t count = 0;
    for (const test::LogCapture::Line& line : m_Log.Lines()) count += line.text.rfind("Sync: delete " + path + ": ", 0) == 0;
    return count;
  }
  size_t ScansOf(const std::string& scan) {
    size_t count = 0;
    for (const std::string& asked : Scans()) count += asked == scan;
    return count;
  }
  bool Exists(const std::string& path) const { return fs::exists(fs::symlink_status(Posix(path.substr(3)))); }
};

TEST_F(ServerDeleteTest, RefusedRequestsAreAnsweredWithTheirCodeAndChangeNothing) {
  Synced(kProject, "D", "d-1");
  Synced(kProject, "a.txt", "f-a", "a");
  ParameterMap noSize = FileDelete("f-a", "C:\\Projects\\P\\a.txt");
  noSize.erase("exp_size");
  struct SCase {
    int32_t kind;
    ParameterMap parameters;
    const char* code;
  };
  const SCase cases[] = {
      {8, noSize, "INVALID_PARAMETER"},
      {8, FileDelete("f-none", "C:\\Projects\\P\\a.txt"), "FILE_NOT_FOUND"},
      {8, FileDelete("d-1", "C:\\Projects\\P\\a.txt"), "SYNC_ERROR"},
      {4, {}, "INVALID_PARAMETER"},
      {4, {{"fileid", "f-a"}}, "SYNC_ERROR"},
      {2, {{"projectid", "p-none"}}, "FILE_NOT_FOUND"},
      {2, {{"projectid", "d-1"}}, "SYNC_ERROR"},
  };
  uint32_t messageId = 100;
  for (const SCase& c : cases) {
    Request(c.kind, ++messageId, c.parameters);
    EXPECT_EQ(Replies().back(), "SendReply 4 " + std::to_string(messageId) + " [" + c.code + "]") << messageId;
  }
  EXPECT_EQ(Replies().size(), 7u);
  EXPECT_EQ(Row("f-a").status, IN_SYNC);
  EXPECT_EQ(Row("d-1").status, IN_SYNC);
  EXPECT_TRUE(m_Log.Has("error", "Sync error, expected file: " + [&] {
    std::string text;
    OnEngine([&](CUpdateEngine& engine) { text = engine.Store()->GetItemByFileId("d-1")->ToString(); });
    return text;
  }()));
  bool folderLine = false;
  for (const test::LogCapture::Line& line : m_Log.Lines()) folderLine = folderLine || line.text.rfind("Sync error, expected folder: ", 0) == 0;
  EXPECT_TRUE(folderLine);
  EXPECT_TRUE(Trashed().empty());
}

// The version the agent holds, without "exp_md5": the row waits PendingDelete, the file (read-only
// here) goes to the trash with its record.
TEST_F(ServerDeleteTest, AFileDeletedInTheVersionTheAgentHoldsGoesToTheTrash) {
  Synced(kProject, "a.txt", "f-a", "alpha");
  ASSERT_EQ(::chmod(Posix("Projects\\P\\a.txt").c_str(), 0444), 0);
  Request(8, 7, FileDelete("f-a", "C:\\Projects\\P\\a.txt"));
  EXPECT_EQ(Replies(), std::vector<std::string>{"SendReply 32 7 []"});
  EXPECT_FALSE(Exists("C:\\Projects\\P\\a.txt"));
  EXPECT_EQ(Trashed(), std::vector<std::string>{"C:\\Projects\\P\\a.txt: alpha"});
  EXPECT_EQ(Row("f-a").status, PENDING_DELETE) << "the watcher's delete event removes the row";
  EXPECT_TRUE(m_Log.Has("info", "RemoveFile(C:\\Projects\\P\\a.txt): SUCCESS"));
}

// Another version than the agent's: the file stays, to be uploaded again as new content.
TEST_F(ServerDeleteTest, AFileOfAnotherVersionStaysAsALocalChange) {
  struct SCase {
    const char* what;
    const char* name;
    const char* value;
  };
  const SCase cases[] = {{"another lut", "lut", "l0"},
                         {"another digest", "exp_md5", "md5-0"},
                         {"another time", "exp_timestamp", "12345"}};
  int n = 0;
  for (const SCase& c : cases) {
    const std::string fileId = "f-" + std::to_string(++n);
    const std::string name = fileId + ".txt";
    Synced(kProject, name, fileId, "mine");
    ParameterMap parameters = FileDelete(fileId, std::string(kProject) + "\\" + name);
    parameters[c.name] = c.value;
    Request(8, static_cast<uint32_t>(n), parameters);
    EXPECT_EQ(Replies().back(), "SendReply 32 " + std::to_string(n) + " []") << c.what;
    const SDeleteRow row = Row(fileId);
    EXPECT_EQ(row.status, AGENT_DIRTY) << c.what;
    EXPECT_EQ(row.flags, static_cast<uint32_t>(FLAG_NOTIFY_DIRTY)) << c.what;
    EXPECT_FALSE(row.hasMd5) << c.what;
    EXPECT_EQ(ReadFileBytes("Projects\\P\\" + name), "mine") << c.what;
  }
  EXPECT_TRUE(Trashed().empty());
}

// The user changed the file after its last sync, unseen yet: the server's delete takes it to the
// trash, from where it comes straight back to its place (its row is on its way out).
TEST_F(ServerDeleteTest, AFileChangedSinceItsLastSyncComesBackFromTheTrash) {
  Synced(kProject, "a.txt", "f-a", "alpha");
  const ParameterMap parameters = FileDelete("f-a", "C:\\Projects\\P\\a.txt");
  WriteFileBytes("Projects\\P\\a.txt", "alpha, edited");
  Request(8, 7, parameters);
  EXPECT_EQ(ReadFileBytes("Projects\\P\\a.txt"), "alpha, edited");
  EXPECT_TRUE(m_Log.Has("critical", "Sync undelete file: C:\\Projects\\P\\a.txt"));
  EXPECT_TRUE(Trashed().empty());
}

// A file coming back whose path is taken lies down beside it under the user's name, numbered from 1
// when that is taken too; the host hears of each. With all hundred names taken it is not left in the
// trash: it goes into the master project folder, and the host hears of that path.
TEST_F(ServerDeleteTest, AnUndeletedFileWhosePathIsTakenGetsAConflictName) {
  Synced(kProject, "report.txt", "f-r", "server's");
  const auto undelete = [&](const std::string& trashName, const char* bytes) {
    WriteFileBytes("Projects\\.trash\\" + trashName, bytes);
    bool done = false;
    OnEngine([&](CUpdateEngine& engine) {
      done = engine.UndeleteFile("C:\\Projects\\.trash\\" + trashName, "C:\\Projects\\P\\report.txt");
    });
    return done;
  };
  EXPECT_TRUE(undelete("t1", "first"));
  EXPECT_TRUE(undelete("t2", "second"));
  EXPECT_EQ(ReadFileBytes("Projects\\P\\report.txt"), "server's");
  EXPECT_EQ(ReadFileBytes("Projects\\P\\report (Ann Example).txt"), "first");
  EXPECT_EQ(ReadFileBytes("Projects\\P\\report 1 (Ann Example).txt"), "second");
  EXPECT_EQ(m_Status.conflicts, (std::vector<std::string>{"C:\\Projects\\P\\report.txt -> report (Ann Example).txt",
                                                          "C:\\Projects\\P\\report.txt -> report 1 (Ann Example).txt"}));
  for (int n = 2; n < 100; ++n) WriteFileBytes("Projects\\P\\report " + std::to_string(n) + " (Ann Example).txt", "x");
  EXPECT_TRUE(undelete("t3", "third"));
  EXPECT_EQ(ReadFileBytes("Projects\\report (Ann Example).txt"), "third");
  EXPECT_EQ(m_Status.conflicts.back(), "C:\\Projects\\P\\report.txt -> C:\\Projects\\report (Ann Example).txt");
  // A folder that went meanwhile is made again.
  fs::remove_all(Posix("Projects\\P\\Gone"));
  WriteFileBytes("Projects\\.trash\\t4", "fourth");
  bool done = false;
  OnEngine([&](CUpdateEngine& engine) {
    done = engine.UndeleteFile("C:\\Projects\\.trash\\t4", "C:\\Projects\\P\\Gone\\notes.txt");
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(ReadFileBytes("Projects\\P\\Gone\\notes (Ann Example).txt"), "fourth");
}

// A deleted folder: its files in sync go to the trash, a file edited locally and a file the store does
// not know stay, and so do the folders that hold them; emptied folders go, read-only ones too.
TEST_F(ServerDeleteTest, AFolderDeleteKeepsLocalChangesAndRemovesOnlyEmptyFolders) {
  Synced(kProject, "D", "d-1");
  Synced("C:\\Projects\\P\\D", "a.txt", "f-a", "alpha");
  Synced("C:\\Projects\\P\\D", "b.txt", "f-b", "beta");
  Synced("C:\\Projects\\P\\D", "S", "d-s");
  Synced("C:\\Projects\\P\\D", "E", "d-e");
  Synced("C:\\Projects\\P\\D\\E", "e.txt", "f-e", "e");
  Synced("C:\\Projects\\P\\D", "R", "d-r");
  ASSERT_EQ(::chmod(Posix("Projects\\P\\D\\R").c_str(), 0555), 0);
  // b.txt was edited and the engine knows it; S holds a file it does not know yet.
  OnEngine([](CUpdateEngine& engine) {
    CSmartPtr<CSyncItem> b = engine.Store()->GetItemByFileId("f-b");
    b->SetStatusAndFlags(AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
    engine.Store()->UpdateItem(*b, 0);
  });
  WriteFileBytes("Projects\\P\\D\\b.txt", "beta, edited");
  WriteFileBytes("Projects\\P\\D\\S\\new.txt", "new");
  Request(4, 9, {{"fileid", "d-1"}});
  EXPECT_EQ(Replies(), std::vector<std::string>{"SendReply 32 9 []"});
  Advance(11);
  EXPECT_EQ(ReadFileBytes("Projects\\P\\D\\b.txt"), "beta, edited");
  EXPECT_EQ(ReadFileBytes("Projects\\P\\D\\S\\new.txt"), "new");
  EXPECT_FALSE(Exists("C:\\Projects\\P\\D\\a.txt"));
  EXPECT_FALSE(Exists("C:\\Projects\\P\\D\\E")) << "emptied through the trash and removed";
  EXPECT_FALSE(Exists("C:\\Projects\\P\\D\\R")) << "an empty read-only folder goes too";
  std::vector<std::string> trashed = Trashed();
  std::sort(trashed.begin(), trashed.end());
  EXPECT_EQ(trashed, (std::vector<std::string>{"C:\\Projects\\P\\D\\E\\e.txt: e", "C:\\Projects\\P\\D\\a.txt: alpha"}));
  EXPECT_EQ(Row("f-b").status, AGENT_DIRTY);
  EXPECT_EQ(Row("d-1").status, AGENT_DIRTY) << "a folder holding a local change stays";
  EXPECT_EQ(Row("d-s").status, PENDING_DELETE);
  EXPECT_GE(Tries("C:\\Projects\\P\\D\\S"), 2u) << "the folder that holds an unknown file is tried again";
}

// A folder that holds a locked file: NOT_EMPTY_ERROR every 10 s, a scan of it at the 10th, 20th ...
// try, every 900 s after the 51st; once the file is free the folder goes.
TEST_F(ServerDeleteTest, AFolderHoldingALockedFileIsTriedAgainUntilItIsFree) {
  // The test runs past the watch's 15-minute proof: the watch delivers the marker's event, as a working
  // one does, so the engine keeps running.
  m_Core.watcher->OnItemCreated("C:\\Projects\\.__$$watch$$__");
  Advance(3);
  Synced(kProject, "D", "d-1");
  Synced("C:\\Projects\\P\\D", "a.txt", "f-a", "alpha");
  HANDLE locked = CreateFileW(L"C:\\Projects\\P\\D\\a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  const std::string folder = "C:\\Projects\\P\\D";
  Request(4, 9, {{"fileid", "d-1"}});
  EXPECT_EQ(Tries(folder), 1u);
  EXPECT_TRUE(m_Log.Has("info", "RemoveFolder(" + folder + "): NOT_EMPTY_ERROR"));
  for (int i = 0; i < 9; ++i) Advance(10);
  EXPECT_EQ(Tries(folder), 10u);
  EXPECT_EQ(ScansOf(folder + " recursive"), 1u);
  for (int i = 0; i < 10; ++i) Advance(10);
  EXPECT_EQ(Tries(folder), 20u);
  EXPECT_EQ(ScansOf(folder + " recursive"), 2u);
  for (int i = 0; i < 31; ++i) Advance(10);
  EXPECT_EQ(Tries(folder), 51u);
  Advance(10);
  Advance(880);
  EXPECT_EQ(Tries(folder), 51u) << "after the 51st try the folder waits 900 s";
  CloseHandle(locked);
  Advance(10);
  EXPECT_EQ(Tries(folder), 52u);
  EXPECT_FALSE(Exists(folder));
  EXPECT_EQ(Trashed(), std::vector<std::string>{"C:\\Projects\\P\\D\\a.txt: alpha"});
}

// A deleted folder's link goes as itself and a deleted project's folder goes whole: what the links
// point to, outside, stays.
TEST_F(ServerDeleteTest, DeletesFollowNoLinks) {
  WriteFileBytes("Outside\\keep.txt", "kept");
  Synced(kProject, "D", "d-1");
  fs::create_directory_symlink(Posix("Outside"), Posix("Projects\\P\\D\\L"));
  Request(4, 9, {{"fileid", "d-1"}});
  EXPECT_FALSE(Exists("C:\\Projects\\P\\D"));
  EXPECT_EQ(ReadFileBytes("Outside\\keep.txt"), "kept");

  Synced(kProject, "a.txt", "f-a", "alpha");
  fs::create_directory_symlink(Posix("Outside"), Posix("Projects\\P\\L"));
  fs::create_symlink(Posix("Outside\\keep.txt"), Posix("Projects\\P\\keep-link.txt"));
  OnEngine([](CUpdateEngine& engine) { engine.UnsubscribeProject(kProject); });
  Advance(1);
  EXPECT_FALSE(Exists(kProject));
  EXPECT_EQ(ReadFileBytes("Outside\\keep.txt"), "kept");
  bool unsubscribed = false;
  for (const test::LogCapture::Line& line : m_Log.Lines()) {
    unsubscribed = unsubscribed || (line.text.rfind("Sync: unsubscribe C:\\Projects\\P: ", 0) == 0 &&
                                    line.text.size() > 15 && line.text.substr(line.text.size() - 15) == " result SUCCESS");
  }
  EXPECT_TRUE(unsubscribed);
}

// A deleted project: its files go to the trash and its emptied folder goes.
TEST_F(ServerDeleteTest, ADeletedProjectEmptiesAndRemovesItsFolder) {
  Synced(kProject, "a.txt", "f-a", "alpha");
  Request(2, 5, {{"projectid", "p-1"}});
  EXPECT_EQ(Replies(), std::vector<std::string>{"SendReply 32 5 []"});
  Advance(1);
  EXPECT_FALSE(Exists(kProject));
  EXPECT_EQ(Trashed(), std::vector<std::string>{"C:\\Projects\\P\\a.txt: alpha"});
}

}  // namespace
}  // namespace tarvo::sync
