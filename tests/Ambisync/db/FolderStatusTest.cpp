// The roll-up of item statuses to their folders, as the host's item-status client receives it, with a
// whole-second clock and a timer table under the test's control.
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "windows/Timers.h"

namespace tarvo::sync::test {
namespace {

class FolderStatusTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Row(20, 10, ITEM_FOLDER, "'Sub'", "null", IN_SYNC, 0, "'f-20'");
    Row(21, 20, ITEM_FILE, "'a.txt'", "null", IN_SYNC, 0, "'f-21'");
    Row(22, 20, ITEM_FILE, "'b.txt'", "null", IN_SYNC, 0, "'f-22'");
    m_Store.FolderStatus().SetClock([this] { return m_Seconds; });
    m_Store.ResetCaches();
    m_Client.changes.clear();
  }
  // "id:status/operation" of every report since the last call.
  std::string Reports() {
    std::string text;
    for (const SItemStatusRecord& record : m_Client.changes) {
      text += (text.empty() ? "" : " ") + std::to_string(record.id) + ":" + std::to_string(record.status) + "/" +
              std::to_string(record.operation);
    }
    m_Client.changes.clear();
    return text;
  }
  void SetStatus(int64_t id, int32_t status, int32_t operation = NO_SYNC_OPERATION) {
    CSmartPtr<CSyncItem> item = m_Store.GetItem(id);
    item->SetStatus(status);
    m_Store.UpdateItem(*item, operation);
  }
  // Moves both clocks on by whole seconds and lets the timers run.
  void Advance(int seconds) {
    m_Seconds += seconds;
    m_Millis += seconds * 1000;
    m_Timers.Poll();
  }

  double m_Seconds = 1000;
  int64_t m_Millis = 0;
  CTimerTable m_Timers{[this] { return m_Millis; }};
};

TEST_F(FolderStatusTest, ADirtyFileMarksItsFoldersUpToTheRoot) {
  SetStatus(21, AGENT_DIRTY, CL_FILE_RENAME);
  EXPECT_EQ(Reports(), "21:1/2 20:1/0 10:1/0 1:1/0");
  EXPECT_TRUE(m_Log.Has("info", "Sync add status manager folder id=20"));
  EXPECT_TRUE(m_Log.Has("info", "Sync add status manager folder id=1"));
  EXPECT_EQ(m_Client.changes.size(), 0u);
  // The report carries the path.
  SetStatus(22, SERVER_DIRTY);
  ASSERT_EQ(m_Client.changes.size(), 1u);
  EXPECT_EQ(m_Client.changes[0].path, "C:\\Projects\\Plans\\Docs\\Sub\\b.txt");
  Reports();

  // Dirty rejected stays counted; the folder stays dirty.
  SetStatus(21, DIRTY_REJECTED);
  SetStatus(22, IN_SYNC);
  EXPECT_EQ(Reports(), "21:4/0 22:0/0");
  EXPECT_TRUE(m_Store.FolderStatus().HasUnsynced(20));
}

TEST_F(FolderStatusTest, CleanFoldersAreReleasedAfterTheirDelay) {
  SetStatus(21, AGENT_DIRTY);
  Reports();
  SetStatus(21, IN_SYNC, CL_FILE_UPLOADED);
  EXPECT_EQ(Reports(), "21:0/21");
  // An empty folder still tracked shows in sync in the status list before its release.
  SSyncStatusEntry entry;
  m_Store.FolderStatus().FillStatusEntry(*m_Store.GetItem(20), entry);
  EXPECT_EQ(entry.status, IN_SYNC);

  Advance(1);
  EXPECT_EQ(Reports(), "");  // not yet: the clock has to pass the due time
  Advance(1);
  EXPECT_EQ(Reports(), "20:0/0");
  EXPECT_TRUE(m_Log.Has("info", "Sync removed status manager folder id=20"));
  Advance(1);
  EXPECT_EQ(Reports(), "");
  Advance(1);
  EXPECT_EQ(Reports(), "10:0/0");
  Advance(2);
  EXPECT_EQ(Reports(), "1:0/0");
}

TEST_F(FolderStatusTest, AChildThatComesBackWithinTheDelayKeepsTheFolderQuiet) {
  SetStatus(21, AGENT_DIRTY);
  Reports();
  SetStatus(21, IN_SYNC);
  SetStatus(22, AGENT_DIRTY);
  EXPECT_EQ(Reports(), "21:0/0 22:1/0");
  Advance(3);
  EXPECT_EQ(Reports(), "");
  SSyncStatusEntry entry;
  m_Store.FolderStatus().FillStatusEntry(*m_Store.GetItem(20), entry);
  EXPECT_EQ(entry.status, AGENT_DIRTY);

  // A tracked folder in sync: reported dirty, and only for an operation.
  SetStatus(20, IN_SYNC);
  EXPECT_EQ(Reports(), "");
  SetStatus(20, IN_SYNC, SRV_FOLDER_RENAME);
  EXPECT_EQ(Reports(), "20:1/7");
}

TEST_F(FolderStatusTest, APendingDeleteFolderIsReleasedAtOnceWithItsSubfolders) {
  SetStatus(21, AGENT_DIRTY);
  Reports();
  SetStatus(10, PENDING_DELETE, SRV_FOLDER_DELETE);
  EXPECT_EQ(Reports(), "20:0/0 10:6/9");
  EXPECT_FALSE(m_Store.FolderStatus().HasUnsynced(10));
  EXPECT_FALSE(m_Store.FolderStatus().HasUnsynced(20));
  // The root lost its only child: released after its delay.
  Advance(2);
  EXPECT_EQ(Reports(), "1:0/0");
}

TEST_F(FolderStatusTest, MissingRowsAreLoggedNotReported) {
  SetStatus(21, AGENT_DIRTY);
  SetStatus(21, IN_SYNC);
  Reports();
  m_Db.executenonquery("delete from sync_items where id=20");
  Advance(2);
  EXPECT_EQ(Reports(), "");
  EXPECT_TRUE(m_Log.Has("info", "Sync removed status manager folder 20"));

  // A parent row that is missing (here without a client, whose report would need the item's path).
  Row(30, 999, ITEM_FILE, "'orphan'", "null", IN_SYNC, 0);
  CSmartPtr<CSyncItem> orphan = m_Store.GetItem(30);
  orphan->SetStatus(AGENT_DIRTY);
  CFolderStatusManager quiet(m_Db, m_Store, nullptr);
  quiet.UpdateItemStatus(*orphan, NO_SYNC_OPERATION);
  EXPECT_FALSE(quiet.HasUnsynced(999));
  EXPECT_TRUE(m_Log.Has("info", "Sync status manager item not added file id=30"));
}

TEST_F(FolderStatusTest, StartUpCountsUnsyncedFilesOnly) {
  m_Db.executenonquery("update sync_items set status=4 where id=22");
  m_Db.executenonquery("update sync_items set status=1 where id=10");
  m_Store.FolderStatus().Init();
  EXPECT_EQ(Reports(), "20:1/0 10:1/0 1:1/0");
  m_Db.executenonquery("update sync_items set status=0 where id=22");
  m_Store.FolderStatus().Init();
  EXPECT_EQ(Reports(), "");
  EXPECT_FALSE(m_Store.FolderStatus().HasUnsynced(1));
}

}  // namespace
}  // namespace tarvo::sync::test
