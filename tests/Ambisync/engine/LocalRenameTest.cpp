// Renames on a running engine with a real sync database and real folders in the sandbox. The
// watcher's rename goes to the server as a rename, a name the filter refuses takes the item out of
// sync, and a rename of an unknown path changes nothing. The server's rename is answered at once and
// carried out on the disk; a name that would leave the folder is refused and nothing moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

// Drives renames of one tracked file from both sides and checks the outcome in the item row, the
// folder on disk, the calls recorded by the host and the log. Each test first calls
// StartWithSyncedFile, which starts the engine and stores the row id that FileRow and
// SetFileStatus look up later. Local renames enter through HandleItemRenamed and server renames
// through OnServerRequest, both run on the engine by OnEngine. Settle or Advance has to follow
// before the effects are checked, because part of the work is done in later steps.
class LocalRenameTest : public test::EngineTest {
 protected:
  // The project P with the file a.txt, both in sync with the server.
  void StartWithSyncedFile(const SSyncConfigSettings& settings) {
    Start(settings);
    // A fatal assertion leaves only the function it stands in, so after a failure here the calling
    // test still goes on with its own checks.
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
    fs::create_directories(Posix("Projects\\P"));
    std::ofstream(Posix("Projects\\P\\a.txt"), std::ios::binary) << "a";
    OnEngine([&](CUpdateEngine& engine) {
      // The scan results are built by hand and passed in from the top down: first the root that
      // lists P, then P that lists a.txt. The file's row needs the folder's row as its parent.
      CSmartPtr<CDirectoryScannerResult> root = new CDirectoryScannerResult(nullptr, nullptr, false, "C:\\Projects");
      SFileEntry* folder = new SFileEntry("C:\\Projects\\P");
      folder->name = "P";
      root->entries.PushFront(folder);
      engine.HandleScanResult(root);
      CSmartPtr<CDirectoryScannerResult> files = new CDirectoryScannerResult(nullptr, nullptr, false, "C:\\Projects\\P");
      SFileEntry* file = new SFileEntry("C:\\Projects\\P\\a.txt");
      file->name = "a.txt";
      files->entries.PushFront(file);
      engine.HandleScanResult(files);
      for (const char* path : {"C:\\Projects\\P", "C:\\Projects\\P\\a.txt"}) {
        CSmartPtr<CSyncItem> item = engine.Store()->GetItemByPath(path);
        ASSERT_TRUE(item) << path;
        // Written straight into the row, so no server exchange is needed to reach the synced
        // state. No server name is set, which is why an untouched file reads as "a.txt -" in
        // FileRow.
        item->SetStatusAndFlags(IN_SYNC, 0);
        item->SetSrvFileId(item->IsFolder() ? "p-1" : "f-a");
        item->SetPermissions(PERM_OWNER);
        engine.Store()->UpdateItem(*item, 0);
        // Overwritten on each pass. The file comes last in the list, so its id is the one that
        // stays; reordering the paths would leave the folder's id here.
        m_FileId = item->GetId();
      }
      engine.Store()->ResetCaches();
      engine.Scheduler().NotifyConnected(true);
    });
  }
  // The file is renamed on disk and the watcher reports it with the whole new path.
  void RenameOnDisk(const std::string& newName) {
    // The disk changes first and the event is passed in by hand afterwards, so the engine finds
    // the file under its new name when it handles the report.
    fs::rename(Posix("Projects\\P\\a.txt"), Posix("Projects\\P\\" + newName));
    OnEngine([&](CUpdateEngine& engine) {
      engine.HandleItemRenamed("C:\\Projects\\P\\a.txt", 0, "C:\\Projects\\P\\" + newName);
    });
    Settle();
  }
  // "status name server_name" of the file's row.
  std::string FileRow() {
    std::string text;
    // The lambda fills a local variable by reference, so this relies on OnEngine returning only
    // after the lambda has run. A missing row leaves the text empty.
    OnEngine([&](CUpdateEngine& engine) {
      CSmartPtr<CSyncItem> item = engine.Store()->GetItem(m_FileId);
      if (!item) return;
      text = std::to_string(item->GetStatus()) + " " + (item->HasName() ? item->GetName() : "-") + " " +
             (item->HasServerName() ? item->GetServerName() : "-");
    });
    return text;
  }
  size_t Sent(const std::string& what) {
    size_t count = 0;
    // Adds one for each recorded request that contains the text, however often it occurs inside
    // it. The count covers the whole test so far, not just the last action.
    for (const std::string& call : m_Host.Calls("SendRequest")) count += call.find(what) != std::string::npos;
    return count;
  }

  // The server asks for a rename (kind 9 a file, 5 a folder); its reply.
  std::string ServerRename(int32_t kind, const ParameterMap& parameters) {
    // The count taken beforehand tells a new reply from an old one. Message id 77 is used for
    // every request, so a stale reply could otherwise pass for the answer.
    const size_t before = m_Host.Calls("SendReply").size();
    OnEngine([&](CUpdateEngine& engine) { engine.OnServerRequest(kind, 77, parameters); });
    Settle();
    const std::vector<std::string> replies = m_Host.Calls("SendReply");
    return replies.size() > before ? replies.back() : std::string("<no reply>");
  }
  bool OnDisk(const std::string& name) {
    // Compares the names as the directory lists them. On a file system that ignores case, an
    // existence check would find a.txt even after it became A.txt.
    for (const auto& entry : fs::directory_iterator(Posix("Projects\\P"))) {
      if (entry.path().filename() == name) return true;
    }
    return false;
  }
  void SetFileStatus(int32_t status) {
    OnEngine([&](CUpdateEngine& engine) {
      // Not checked for null, so the row must exist. Only the database changes; the file on disk
      // stays as it is.
      CSmartPtr<CSyncItem> item = engine.Store()->GetItem(m_FileId);
      item->SetStatus(status);
      engine.Store()->UpdateItem(*item, 0);
    });
  }

  int64_t m_FileId = 0;
};

TEST_F(LocalRenameTest, ACaseOnlyRenameIsSentToTheServer) {
  StartWithSyncedFile(Settings());
  RenameOnDisk("A.txt");
  EXPECT_TRUE(m_Log.Has("critical", "Sync rename item notification: path=C:\\Projects\\P\\a.txt new-name=A.txt wid=0"));
  // No answer from the server is played in, so the row stays dirty, with the new name beside the
  // one the server still knows.
  EXPECT_EQ(FileRow(), std::to_string(AGENT_DIRTY) + " A.txt a.txt");
  EXPECT_EQ(Sent("cl_sync_rename_file"), 1u);
  EXPECT_EQ(Sent("<newname>A.txt</newname>"), 1u);
}

TEST_F(LocalRenameTest, ANameTheFilterRefusesTakesTheItemOutOfSync) {
  SSyncConfigSettings settings = Settings();
  // Has to be set before the start, which takes the settings. The pattern spares a.txt, so the
  // file is tracked until its new name matches.
  settings.projectsFilter = "*.tmp";
  StartWithSyncedFile(settings);
  RenameOnDisk("a.tmp");
  // Compares two characters, the status digit and the space, and so leaves the names open. This
  // works only while the status has one digit.
  EXPECT_EQ(FileRow().substr(0, 2), std::to_string(AGENT_OBSOLETE) + " ");
  EXPECT_EQ(Sent("cl_sync_rename_file"), 0u);
}

TEST_F(LocalRenameTest, ARenameOfAnUnknownPathChangesNothing) {
  StartWithSyncedFile(Settings());
  OnEngine([](CUpdateEngine& engine) {
    engine.HandleItemRenamed("C:\\Projects\\P\\none.txt", 0, "C:\\Projects\\P\\other.txt");
  });
  Settle();
  EXPECT_TRUE(m_Log.Has("error", "Rename of C:\\Projects\\P\\none.txt to other.txt ignored, item not found"));
  EXPECT_EQ(FileRow(), std::to_string(IN_SYNC) + " a.txt -");
}

TEST_F(LocalRenameTest, AServerCaseOnlyRenameRenamesTheLocalFileAndCompletes) {
  StartWithSyncedFile(Settings());
  EXPECT_EQ(ServerRename(9, {{"fileid", "f-a"}, {"newname", "A.txt"}}), "SendReply 32 77 []");
  EXPECT_TRUE(m_Log.Has("critical", "Sync request rename file: "));
  EXPECT_TRUE(OnDisk("A.txt"));
  EXPECT_FALSE(OnDisk("a.txt"));
  // The watcher's report of the engine's own rename, then the next step completes.
  OnEngine([](CUpdateEngine& engine) { engine.HandleItemRenamed("C:\\Projects\\P\\a.txt", 0, "A.txt"); });
  // The row is checked only after this step, once the watcher's report and the finished rename
  // have both been handled.
  Advance(5);
  EXPECT_EQ(FileRow(), std::to_string(IN_SYNC) + " A.txt -");
  EXPECT_EQ(Sent("cl_sync_rename_file"), 0u) << "the server's own name is not sent back";
}

TEST_F(LocalRenameTest, AServerNameLeadingOutOfTheFolderIsRefusedAndNothingMoves) {
  StartWithSyncedFile(Settings());
  for (const char* name : {"..\\a.txt", "sub\\b.txt", "..", ".", "x/y", ""}) {
    EXPECT_EQ(ServerRename(9, {{"fileid", "f-a"}, {"newname", name}}), "SendReply 4 77 [INVALID_PARAMETER]") << name;
  }
  // Checked once after the loop: a move caused by any of the names would still show here.
  EXPECT_EQ(FileRow(), std::to_string(IN_SYNC) + " a.txt -");
  EXPECT_TRUE(OnDisk("a.txt"));
}

TEST_F(LocalRenameTest, ServerRenameRequestsThatCannotApplyAreAnsweredWithTheirCode) {
  StartWithSyncedFile(Settings());
  EXPECT_EQ(ServerRename(9, {{"fileid", "f-a"}}), "SendReply 4 77 [INVALID_PARAMETER]");
  EXPECT_EQ(ServerRename(9, {{"fileid", "f-none"}, {"newname", "b.txt"}}), "SendReply 4 77 [FILE_NOT_FOUND]");
  // The project folder's id with the file request.
  EXPECT_EQ(ServerRename(9, {{"fileid", "p-1"}, {"newname", "Q"}}), "SendReply 4 77 [SYNC_ERROR]");
  EXPECT_TRUE(m_Log.Has("error", "Sync error item type: "));
  EXPECT_EQ(FileRow(), std::to_string(IN_SYNC) + " a.txt -");
}

TEST_F(LocalRenameTest, AServerRenameOfADeletedItemIsConfirmedButNotApplied) {
  StartWithSyncedFile(Settings());
  SetFileStatus(AGENT_OBSOLETE);
  // The reply is the same as for a rename that is carried out, so only the log and the disk show
  // that nothing was done.
  EXPECT_EQ(ServerRename(9, {{"fileid", "f-a"}, {"newname", "b.txt"}}), "SendReply 32 77 []");
  EXPECT_TRUE(m_Log.Has("critical", "Request rename ignored for "));
  EXPECT_TRUE(OnDisk("a.txt"));
}

TEST_F(LocalRenameTest, AServerRenameOfAFileGoneFromTheDiskIsIgnored) {
  StartWithSyncedFile(Settings());
  // Removed without a report to the engine, so the row still says in sync when the request
  // arrives.
  fs::remove(Posix("Projects\\P\\a.txt"));
  EXPECT_EQ(ServerRename(9, {{"fileid", "f-a"}, {"newname", "b.txt"}}), "SendReply 32 77 []");
  EXPECT_TRUE(m_Log.Has("info", "Sync: file not found - ignore"));
  EXPECT_FALSE(OnDisk("b.txt"));
}

TEST_F(LocalRenameTest, AServerRenameOntoAnUnsyncedLocalFileWaitsAndNeverReplacesIt) {
  StartWithSyncedFile(Settings());
  // The engine is not told of this file, so it has no row. That sets this case apart from the next
  // test, where the occupied name belongs to a synced item.
  std::ofstream(Posix("Projects\\P\\b.txt"), std::ios::binary) << "mine";
  EXPECT_EQ(ServerRename(9, {{"fileid", "f-a"}, {"newname", "b.txt"}}), "SendReply 32 77 []");
  EXPECT_TRUE(m_Log.Has("critical", "Sync: Rename request to existing item"));
  EXPECT_TRUE(OnDisk("a.txt"));
  std::ifstream mine(Posix("Projects\\P\\b.txt"));
  // The content is compared because a replaced file would still be listed as b.txt.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
}

TEST_F(LocalRenameTest, AServerRenameOntoAFileInSyncTakesANumberedNameFromTheFourthStep) {
  StartWithSyncedFile(Settings());
  std::ofstream(Posix("Projects\\P\\b.txt"), std::ios::binary) << "theirs";
  OnEngine([&](CUpdateEngine& engine) {
    // The new row needs the id of its parent folder, which is looked up here by path.
    CSmartPtr<CSyncItem> parent = engine.Store()->GetItemByPathAndType(ITEM_FOLDER, "C:\\Projects\\P");
    CSmartPtr<CSyncItem> other = new CSyncItem(parent->GetId(), ITEM_FILE, "b.txt", "f-b", "1", PERM_OWNER, 0);
    other->SetName("b.txt");
    other->SetStatus(IN_SYNC);
    engine.Store()->CreateItem(*other);
  });
  EXPECT_EQ(ServerRename(9, {{"fileid", "f-a"}, {"newname", "b.txt"}}), "SendReply 32 77 []");
  // Moves the clock on by 60 seconds at a time, at most four times, and stops as soon as a.txt is
  // gone.
  for (int step = 0; step < 4 && OnDisk("a.txt"); ++step) Advance(60);
  EXPECT_TRUE(m_Log.Has("critical", "Making unique name: fileid f-a: b.txt -> "));
  EXPECT_FALSE(OnDisk("a.txt"));
  // The number goes before the extension: b.txt is taken, so the file becomes "b 1.txt".
  EXPECT_TRUE(OnDisk("b 1.txt"));
  std::ifstream theirs(Posix("Projects\\P\\b.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), {}), "theirs");
}

}  // namespace
}  // namespace tarvo::sync
