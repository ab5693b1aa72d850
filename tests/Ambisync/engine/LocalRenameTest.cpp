// The watcher's rename on a running engine with a real sync database and real folders in the sandbox:
// the rename goes to the server as a rename, a name the filter refuses takes the item out of sync, and
// a rename of an unknown path changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "EngineTestSupport.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"

namespace fs = std::filesystem;

namespace tarvo::sync {
namespace {

class LocalRenameTest : public test::EngineTest {
 protected:
  // The project P with the file a.txt, both in sync with the server.
  void StartWithSyncedFile(const SSyncConfigSettings& settings) {
    Start(settings);
    ASSERT_EQ(State(), CUpdateEngine::kRunning);
    fs::create_directories(Posix("Projects\\P"));
    std::ofstream(Posix("Projects\\P\\a.txt"), std::ios::binary) << "a";
    OnEngine([&](CUpdateEngine& engine) {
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
        item->SetStatusAndFlags(IN_SYNC, 0);
        item->SetSrvFileId(item->IsFolder() ? "p-1" : "f-a");
        item->SetPermissions(PERM_OWNER);
        engine.Store()->UpdateItem(*item, 0);
        m_FileId = item->GetId();
      }
      engine.Store()->ResetCaches();
      engine.Scheduler().NotifyConnected(true);
    });
  }
  // The file is renamed on disk and the watcher reports it with the whole new path.
  void RenameOnDisk(const std::string& newName) {
    fs::rename(Posix("Projects\\P\\a.txt"), Posix("Projects\\P\\" + newName));
    OnEngine([&](CUpdateEngine& engine) {
      engine.HandleItemRenamed("C:\\Projects\\P\\a.txt", 0, "C:\\Projects\\P\\" + newName);
    });
    Settle();
  }
  // "status name server_name" of the file's row.
  std::string FileRow() {
    std::string text;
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
    for (const std::string& call : m_Host.Calls("SendRequest")) count += call.find(what) != std::string::npos;
    return count;
  }

  int64_t m_FileId = 0;
};

TEST_F(LocalRenameTest, ACaseOnlyRenameIsSentToTheServer) {
  StartWithSyncedFile(Settings());
  RenameOnDisk("A.txt");
  EXPECT_TRUE(m_Log.Has("critical", "Sync rename item notification: path=C:\\Projects\\P\\a.txt new-name=A.txt wid=0"));
  EXPECT_EQ(FileRow(), std::to_string(AGENT_DIRTY) + " A.txt a.txt");
  EXPECT_EQ(Sent("cl_sync_rename_file"), 1u);
  EXPECT_EQ(Sent("<newname>A.txt</newname>"), 1u);
}

TEST_F(LocalRenameTest, ANameTheFilterRefusesTakesTheItemOutOfSync) {
  SSyncConfigSettings settings = Settings();
  settings.projectsFilter = "*.tmp";
  StartWithSyncedFile(settings);
  RenameOnDisk("a.tmp");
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

}  // namespace
}  // namespace tarvo::sync
