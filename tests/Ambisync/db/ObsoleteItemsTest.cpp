// The counts of locally deleted items, their restore, what a deleted folder keeps, and the totals of pending
// uploads.
#include <gtest/gtest.h>

#include <set>

#include "StoreTestSupport.h"
#include "db/SyncProjects.h"

namespace tarvo::sync::test {
namespace {

class ObsoleteItemsTest : public StoreTest {
 protected:
  // "common folder | files folders of read-write projects | files folders of the others".
  std::string Counts() {
    int64_t common = 99;
    SObsoleteCounts readWrite, other;
    m_Store.CountObsoleteItems(common, readWrite, other);
    return std::to_string(common) + " | " + std::to_string(readWrite.files) + " " +
           std::to_string(readWrite.folders) + " | " + std::to_string(other.files) + " " +
           std::to_string(other.folders);
  }
};

TEST_F(ObsoleteItemsTest, CountsWhatVanishedAndWhere) {
  EXPECT_EQ(Counts(), "-1 | 0 0 | 0 0");
  // A deleted folder with three files below it, none marked obsolete itself.
  Row(20, 10, ITEM_FOLDER, "'Gone'", "null", AGENT_OBSOLETE, 0, "'f-20'");
  for (int64_t id : {21, 22, 23}) Row(id, 20, ITEM_FILE, "'f" + std::to_string(id) + "'", "null", IN_SYNC, 0);
  Row(24, 10, ITEM_FILE, "'stays.txt'", "null", IN_SYNC, 0);
  EXPECT_EQ(Counts(), "20 | 0 0 | 3 1");  // the project is not read-write: the second pair
  m_Db.executenonquery("update sync_projects set permissions=1 where folder_id=1");
  m_Store.PathCache().ReloadProjects();
  EXPECT_EQ(Counts(), "20 | 3 1 | 0 0");

  // A second deletion in another branch: the lowest folder holding both.
  Row(30, 10, ITEM_FOLDER, "'Other'", "null", IN_SYNC, 0);
  Row(31, 30, ITEM_FILE, "'x'", "null", AGENT_OBSOLETE, 0, "'f-31'");
  EXPECT_EQ(Counts(), "10 | 4 1 | 0 0");
  Row(40, 1, ITEM_FILE, "'top'", "null", AGENT_OBSOLETE, 0, "'f-40'");
  EXPECT_EQ(Counts(), "1 | 5 1 | 0 0");
  // Rows the recovery wrote and pending deletes never count.
  m_Db.executenonquery("update sync_items set flags=32 where id in (20,31,40)");
  Row(41, 1, ITEM_FILE, "'pend'", "null", PENDING_DELETE, 0, "'f-41'");
  EXPECT_EQ(Counts(), "-1 | 0 0 | 0 0");

  // Deletions in two projects.
  m_Db.executenonquery("update sync_items set flags=0 where id=40");
  AddProject(2, "Second");
  Row(50, 2, ITEM_FILE, "'y'", "null", AGENT_OBSOLETE, 0, "'f-50'");
  EXPECT_EQ(Counts(), "0 | 1 0 | 1 0");
}

TEST_F(ObsoleteItemsTest, RestoreRequestsTheDeletedTreeAgain) {
  Row(20, 10, ITEM_FOLDER, "'Gone'", "null", AGENT_OBSOLETE, 0, "'f-20'");
  Row(21, 20, ITEM_FILE, "'known.txt'", "null", IN_SYNC, 0, "'f-21'");
  Row(22, 20, ITEM_FILE, "'new.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(23, 20, ITEM_FILE, "'pend.txt'", "null", PENDING_UPDATE, 0, "'f-23'");
  Row(24, 20, ITEM_FOLDER, "'Sub'", "null", IN_SYNC, 0, "'f-24'");
  Row(25, 24, ITEM_FILE, "'deep.txt'", "null", AGENT_OBSOLETE, 0, "'f-25'");
  Row(30, 10, ITEM_FILE, "'sibling.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-30'");
  Row(31, 10, ITEM_FILE, "'lost.txt'", "null", AGENT_OBSOLETE, 0, "'f-31'");
  CSyncItemList list;
  m_Store.RestoreMissingItems(list, false);
  EXPECT_EQ(Ids(list), "20 21 23 24 25 31");
  EXPECT_EQ(State(20), "2 8 - Gone f-20");
  EXPECT_EQ(State(21), "2 64 - known.txt f-21");
  EXPECT_EQ(State(22), "<no row>");
  EXPECT_EQ(State(23), "7 0 pend.txt - f-23");
  EXPECT_EQ(State(24), "2 8 - Sub f-24");
  EXPECT_EQ(State(25), "2 64 - deep.txt f-25");
  EXPECT_EQ(State(30), "1 1024 sibling.txt - f-30");
  EXPECT_EQ(State(31), "2 64 - lost.txt f-31");
  EXPECT_TRUE(m_Log.Has("critical", "Sync request restore missing items for: folder id=1"));

  // With the read-only flag a read-write project is left alone.
  Row(40, 10, ITEM_FILE, "'rw.txt'", "null", AGENT_OBSOLETE, 0, "'f-40'");
  m_Db.executenonquery("update sync_projects set permissions=1 where folder_id=1");
  m_Store.PathCache().ReloadProjects();
  CSyncItemList none;
  m_Store.RestoreMissingItems(none, true);
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(State(40), "3 0 rw.txt - f-40");
}

TEST_F(ObsoleteItemsTest, AFolderDeletedHereKeepsTheServerItemsNotPlacedYet) {
  // Gone: a placed file, one whose copy waits to be placed, a sub folder of placed files alone, and one
  // on the way to a download still running.
  Row(20, 10, ITEM_FOLDER, "null", "'Gone'", AGENT_OBSOLETE, 0, "'f-20'");
  Row(21, 20, ITEM_FILE, "'first.txt'", "null", IN_SYNC, 0, "'f-21'");
  Row(22, 20, ITEM_FILE, "null", "'added.txt'", PENDING_UPDATE, 0, "'f-22'");
  Row(23, 20, ITEM_FOLDER, "'Placed'", "null", IN_SYNC, 0, "'f-23'");
  Row(24, 23, ITEM_FILE, "'deep.txt'", "null", IN_SYNC, 0, "'f-24'");
  Row(25, 20, ITEM_FOLDER, "'Way'", "null", IN_SYNC, 0, "'f-25'");
  Row(26, 25, ITEM_FILE, "null", "'coming.txt'", SERVER_DIRTY, FLAG_REQ_UPDATE, "'f-26'");
  Row(27, 25, ITEM_FILE, "'left.txt'", "null", IN_SYNC, 0, "'f-27'");
  // Deleted with nothing unplaced below it: its delete goes as it is.
  Row(30, 10, ITEM_FOLDER, "null", "'Plain'", AGENT_OBSOLETE, 0, "'f-30'");
  Row(31, 30, ITEM_FILE, "'plain.txt'", "null", IN_SYNC, 0, "'f-31'");
  EXPECT_TRUE(m_Store.KeepUnplacedServerItems(m_Store.GetItem(30)).IsEmpty());
  EXPECT_EQ(State(30), "3 0 - Plain f-30");
  EXPECT_EQ(State(31), "0 0 plain.txt - f-31");

  const CSyncItemList kept = m_Store.KeepUnplacedServerItems(m_Store.GetItem(20));
  std::set<int64_t> ids;
  for (CSyncItem* item = kept.Head().Get(); item; item = item->Next().Get()) ids.insert(item->GetId());
  EXPECT_EQ(ids, (std::set<int64_t>{20, 21, 22, 23, 25, 26, 27}));
  // The folders on the way are made again; what was placed goes item by item (a folder with all it
  // holds); the unplaced items stay as they were.
  EXPECT_EQ(State(20), "2 8 - Gone f-20");
  EXPECT_EQ(State(21), "3 0 - first.txt f-21");
  EXPECT_EQ(State(22), "7 0 - added.txt f-22");
  EXPECT_EQ(State(23), "3 0 - Placed f-23");
  EXPECT_EQ(State(24), "0 0 deep.txt - f-24");
  EXPECT_EQ(State(25), "2 8 - Way f-25");
  EXPECT_EQ(State(26), "2 8 - coming.txt f-26");
  EXPECT_EQ(State(27), "3 0 - left.txt f-27");
  EXPECT_TRUE(m_Log.Has("critical", "Sync folder delete not sent, the server has items below it this agent never placed"));
}

TEST_F(ObsoleteItemsTest, PendingUploadTotalsLeaveOutRenamesAlone) {
  int64_t files = -1, bytes = -1;
  m_Store.GetPendingUploadTotals(files, bytes);
  EXPECT_EQ(files, 0);
  EXPECT_EQ(bytes, 0);
  Row(20, 10, ITEM_FILE, "'a'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  Row(21, 10, ITEM_FILE, "'b'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY | FLAG_NOTIFY_RENAME);
  Row(22, 10, ITEM_FILE, "'c'", "null", AGENT_DIRTY, FLAG_NOTIFY_RENAME);
  Row(23, 10, ITEM_FILE, "'d'", "null", IN_SYNC, 0);
  m_Db.executenonquery("update sync_items set size=id*1000000000 where id between 20 and 23");
  m_Store.GetPendingUploadTotals(files, bytes);
  EXPECT_EQ(files, 2);
  EXPECT_EQ(bytes, 41000000000);
}

}  // namespace
}  // namespace tarvo::sync::test
