// The table of expected local changes over real files of the sandbox, on a clock the test moves.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "Sandbox.h"
#include "db/SyncItems.h"
#include "store/UpdatedItems.h"
#include "windows/FileEntry.h"

namespace tarvo::sync::test {
namespace {

class UpdatedItems : public tarvo::test::SandboxTest {
 protected:
  UpdatedItems() : m_Table([this] { return m_Now; }) {}
  void SetUp() override {
    SandboxTest::SetUp();
    WriteFileBytes("P\\a.txt", "12345");
    m_Item.SetId(7);
  }
  // What the disk shows for the file.
  static SFileEntry OnDisk(const std::string& path) {
    SFileEntry entry;
    EXPECT_EQ(entry.Load(path), os::SUCCESS) << path;
    return entry;
  }

  int64_t m_Now = 1'000'000;
  LogCapture m_Log;
  CUpdatedItems m_Table;
  CSyncItem m_Item{ITEM_FILE, "a.txt"};
};

TEST_F(UpdatedItems, RecordsCountForThreeHundredSeconds) {
  SFileEntry entry;
  EXPECT_TRUE(m_Table.CheckScannedItem("C:\\P", m_Item, entry));  // no record
  EXPECT_FALSE(m_Table.CheckWatchedItem("C:\\P", m_Item, entry));

  m_Table.Expect(7, 0, 5);
  m_Now += 299;
  EXPECT_TRUE(m_Table.CheckWatchedItem("C:\\P", m_Item, entry));
  EXPECT_EQ(entry.name, "a.txt");
  EXPECT_EQ(entry.size, 5u);
  EXPECT_TRUE(m_Log.Has("info", "Updated item adjusted: ID 7"));

  // The check wrote the record again: 300 s from now it still counts, 301 s it does not.
  m_Now += 300;
  m_Table.PurgeExpired();
  EXPECT_TRUE(m_Table.Has(7));
  m_Now += 1;
  SFileEntry scanned;
  EXPECT_TRUE(m_Table.CheckScannedItem("C:\\P", m_Item, scanned));
  EXPECT_TRUE(m_Log.Has("info", "Updated item expired: ID 7 timestamp 1000599"));
  EXPECT_FALSE(m_Table.Has(7));

  m_Table.Expect(7, 0, 5);
  m_Now += 301;
  EXPECT_FALSE(m_Table.CheckWatchedItem("C:\\P", m_Item, entry));
  EXPECT_TRUE(m_Log.Has("info", "Updated item expired: ID 7 timestamp 1000900 now 1000901"));
  EXPECT_EQ(m_Table.Size(), 0u);

  m_Table.Expect(1, 0, 0);
  m_Table.Expect(2, 0, 0);
  m_Now += 200;
  m_Table.Expect(3, 0, 0);
  m_Now += 101;
  m_Table.PurgeExpired();
  EXPECT_FALSE(m_Table.Has(1));
  EXPECT_FALSE(m_Table.Has(2));
  EXPECT_TRUE(m_Table.Has(3));
}

TEST_F(UpdatedItems, ScanReadsTheDiskOnlyWhenTheEntryDiffers) {
  const SFileEntry disk = OnDisk("C:\\P\\a.txt");
  // The entry already shows what the engine wrote: no disk read (the name is not even there), no line.
  m_Table.Expect(7, disk.mtime, 5);
  SFileEntry entry;
  entry.name = "gone.txt";
  entry.mtime = disk.mtime;
  entry.size = 5;
  const size_t lines = m_Log.Count();
  EXPECT_TRUE(m_Table.CheckScannedItem("C:\\P", m_Item, entry));
  EXPECT_EQ(m_Log.Count(), lines);

  // A different entry is read anew under its own name; a name that cannot be read keeps the record.
  entry.size = 9;
  EXPECT_FALSE(m_Table.CheckScannedItem("C:\\P", m_Item, entry));
  EXPECT_TRUE(m_Table.Has(7));

  // An mtime of 0 always re-reads, under the item's name when the entry has none.
  m_Table.Expect(7, 0, 5);
  SFileEntry unnamed;
  unnamed.mtime = 0;
  unnamed.size = 5;
  EXPECT_TRUE(m_Table.CheckScannedItem("C:\\P", m_Item, unnamed));
  EXPECT_EQ(unnamed.name, "a.txt");
  EXPECT_EQ(unnamed.mtime, disk.mtime);
  EXPECT_TRUE(m_Log.Has("info", "Updated item adjusted: ID 7 name a.txt"));

  // The item is no longer on disk: a watcher check drops its record.
  CSyncItem other(ITEM_FILE, "missing.txt");
  other.SetId(8);
  m_Table.Expect(8, 1, 1);
  SFileEntry watched;
  EXPECT_FALSE(m_Table.CheckWatchedItem("C:\\P", other, watched));
  EXPECT_FALSE(m_Table.Has(8));
}

TEST_F(UpdatedItems, DeletedPathThatStillExists) {
  SFileEntry entry;
  EXPECT_FALSE(m_Table.CheckDeletedPath("C:\\P\\missing.txt", 7, entry));

  // No record: logged and true, but the name stays empty.
  EXPECT_TRUE(m_Table.CheckDeletedPath("C:\\P\\a.txt", 7, entry));
  EXPECT_TRUE(m_Log.Has("error", "Deleted item adjusted: ID 7 path C:\\P\\a.txt"));
  EXPECT_EQ(entry.name, "");
  EXPECT_FALSE(m_Table.Has(7));

  m_Table.Expect(7, 0, 0);
  m_Now += 250;
  EXPECT_TRUE(m_Table.CheckDeletedPath("C:\\P\\a.txt", 7, entry));
  EXPECT_EQ(entry.name, "a.txt");
  m_Now += 299;  // the record was written again at the check
  m_Table.PurgeExpired();
  EXPECT_TRUE(m_Table.Has(7));
  m_Table.Clear();
  EXPECT_EQ(m_Table.Size(), 0u);
}

}  // namespace
}  // namespace tarvo::sync::test
