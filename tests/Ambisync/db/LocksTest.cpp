// File locks of items and the permission answers of the store, as the rows, the host's reports and the
// log show them.
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "db/FileLock.h"
#include "db/SyncProjects.h"

namespace tarvo::sync::test {
namespace {

// kMe is set as the configured user, so the store takes locks held by it as the user's own. In the
// reports an own lock shows as 2 and another user's as 1.
constexpr int64_t kMe = 7;
constexpr int64_t kOther = 8;

class LocksTest : public StoreTest {
 protected:
  // The base class has to run first: it provides the configuration and the folder 10 that item 20
  // is placed in.
  void SetUp() override {
    StoreTest::SetUp();
    m_Config->SetUserId(kMe);
    Row(20, 10, ITEM_FILE, "'a.txt'", "null", IN_SYNC, 0, "'f-20'");
  }
  // "lock_id status" of the item's lock row; "<no row>" when none.
  std::string LockRow(int64_t itemId) {
    // A lock is kept in two places, a row in file_locks and lock_id in sync_items. The tests read
    // both, since a change to one alone would leave them out of step.
    return Text("select lock_id||' '||status from file_locks where item_id=" + std::to_string(itemId));
  }
  std::string ItemLockId(int64_t itemId) {
    return Text("select lock_id from sync_items where id=" + std::to_string(itemId));
  }
};

// The holder decides whether a new lock is announced at once: an own lock is, while another user's
// goes into a pending state and is reported without an operation. The source, agent or server,
// only selects the client or server variant of the state and operation.
TEST_F(LocksTest, NewLocksOwnReportedAtOnceOthersLater) {
  struct Case {
    bool fromServer;
    int64_t holder;
    int32_t status;
    int32_t operation;
  };
  const Case cases[] = {
      {false, kMe, FILE_LOCK_UNLOCKED, CL_FILE_LOCKED},
      {true, kMe, FILE_LOCK_UNLOCKED, SRV_FILE_LOCKED},
      {false, kOther, FILE_LOCK_LOCK_CL, NO_SYNC_OPERATION},
      {true, kOther, FILE_LOCK_LOCK_SRV, NO_SYNC_OPERATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.holder) + (c.fromServer ? " server" : " agent"));
    // Without a lock id the item counts as unlocked, so each case sets a new lock instead of
    // replacing the last one.
    m_Db.executenonquery("update sync_items set lock_id=null where id=20");
    m_Client.changes.clear();
    m_Store.SetLock(*m_Store.GetItem(20), c.fromServer, 500, c.holder, "holder", 1000, 0);
    EXPECT_EQ(LockRow(20), "500 " + std::to_string(c.status));
    EXPECT_EQ(ItemLockId(20), "500");
    // Each report reads item id, operation and lock state.
    EXPECT_EQ(m_Client.Changes(), "20/" + std::to_string(c.operation) + "/" + (c.holder == kMe ? "2" : "1"));
  }
}

TEST_F(LocksTest, ANewLockOverAnExistingOne) {
  // Another user's lock over a held one is reported at once; over a pending one it waits.
  m_Store.SetLock(*m_Store.GetItem(20), true, 500, kOther, "x", 1000, 0);
  // Status 1 is the held state. Writing it directly saves the step that ConfirmLockState would
  // otherwise make from the pending state.
  m_Db.executenonquery("update file_locks set status=1 where item_id=20");
  m_Client.changes.clear();
  m_Store.SetLock(*m_Store.GetItem(20), true, 500, kOther, "y", 1001, 0);
  EXPECT_EQ(LockRow(20), "500 1");
  EXPECT_EQ(m_Client.Changes(), "20/18/1");
  // The user's own lock over a held one waits in the own-unlock state, under the new lock id.
  m_Client.changes.clear();
  // The lock id changes from 500 to 501 here, and both the lock row and the item have to follow.
  m_Store.SetLock(*m_Store.GetItem(20), false, 501, kMe, "me", 1002, 0);
  EXPECT_EQ(LockRow(20), "501 160");
  EXPECT_EQ(ItemLockId(20), "501");
  // Operation 0 with state 2: the host learns that the lock is now the user's own, but no lock
  // event is announced yet.
  EXPECT_EQ(m_Client.Changes(), "20/0/2");
}

// Follows one lock from held, through the waiting unlock, to gone. The first unlock finds status
// 1, so it only moves the row to 32 and keeps the lock id; the second finds 32 and removes both.
TEST_F(LocksTest, UnlockingAHeldLockWaitsAnyOtherGoes) {
  m_Store.SetLock(*m_Store.GetItem(20), true, 500, kOther, "x", 1000, 0);
  m_Db.executenonquery("update file_locks set status=1 where item_id=20");
  m_Store.UnlockFile(*m_Store.GetItem(20), false);
  EXPECT_EQ(LockRow(20), "500 32");
  EXPECT_EQ(ItemLockId(20), "500");
  EXPECT_TRUE(m_Log.Has("info", "Sync unlock file [ item_id=20 lock_id=500"));
  // Until the unlock is settled the lock still shows as held.
  SLockInfo info;
  // The two answers differ on purpose of this state: GetLockInfo still gives state 1 and the
  // holder, while IsItemLocked already says no.
  m_Store.GetLockInfo(*m_Store.GetItem(20), info);
  EXPECT_EQ(info.state, 1);
  EXPECT_EQ(info.holder, "x");
  EXPECT_FALSE(m_Store.IsItemLocked(*m_Store.GetItem(20)));
  // The unlock in any other state drops the lock at once.
  m_Client.changes.clear();
  m_Store.UnlockFile(*m_Store.GetItem(20), true);
  EXPECT_EQ(LockRow(20), "<no row>");
  EXPECT_EQ(ItemLockId(20), "NULL");
  EXPECT_EQ(m_Client.Changes(), "20/20/0");
  // The host's request for all locked items: each with its lock.
  m_Store.SetLock(*m_Store.GetItem(20), true, 502, kOther, "z", 1000, 0);
  m_Client.changes.clear();
  // Repeats the current state to the host, so the operation is 0 although the item is locked.
  m_Store.ReportLockedItems();
  EXPECT_EQ(m_Client.Changes(), "20/0/1");
  // Unlike UnlockFile, this does not wait for a settled state; the lock dropped here is still
  // pending.
  m_Store.DeleteLock(*m_Store.GetItem(20));
  EXPECT_TRUE(m_Log.Has("info", "Sync delete lock [ item_id=20 lock_id=502"));
  EXPECT_TRUE(m_Client.Reported(20, SRV_FILE_UNLOCKED));
  // Without a lock id nothing happens.
  m_Log.Clear();
  m_Store.UnlockFile(*m_Store.GetItem(20), true);
  m_Store.DeleteLock(*m_Store.GetItem(20));
  // The log was cleared just before, so the lines of the earlier calls cannot hide a new one.
  EXPECT_FALSE(m_Log.Has("info", "Sync"));
  EXPECT_EQ(m_Store.GetLockHolder(*m_Store.GetItem(20)), "");
}

// ConfirmLockState ends each pending state with the operation that was held back. Both lock states
// become 1. Of the unlock states, the own one keeps its row with status 0, while the other drops
// the row.
TEST_F(LocksTest, PendingStatesAreSettled) {
  struct Case {
    int32_t status;
    bool locked;
    const char* row;
    int32_t operation;
  };
  const Case cases[] = {
      {FILE_LOCK_LOCK_SRV, true, "500 1", SRV_FILE_LOCKED},
      {FILE_LOCK_LOCK_CL, true, "500 1", CL_FILE_LOCKED},
      {FILE_LOCK_UNLOCK_OWN_SRV, false, "500 0", SRV_FILE_UNLOCKED},
      {FILE_LOCK_UNLOCK_CL, false, "<no row>", CL_FILE_UNLOCKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    m_Db.executenonquery("update sync_items set lock_id=null where id=20");
    m_Store.SetLock(*m_Store.GetItem(20), false, 500, kOther, "x", 1000, 0);
    // There is no condition on the item: item 20 has the only lock in this test.
    m_Db.executenonquery("update file_locks set status=" + std::to_string(c.status));
    m_Client.changes.clear();
    CSmartPtr<CSyncItem> item = m_Store.GetItem(20);
    // Created after the status is written, so that it stands for the state under test.
    CFileLock lock(m_Db, 20);
    m_Store.ConfirmLockState(*item, lock, c.locked);
    EXPECT_EQ(LockRow(20), c.row);
    EXPECT_TRUE(m_Client.Reported(20, c.operation));
  }
}

// Another user holds the lock while item 20 has a change to send, which can't go to the server's
// file. The item keeps its name and change but gives up its server id and lock; a new row takes
// over the server's side.
TEST_F(LocksTest, ALockedFileWithLocalChangesSplitsFromTheServerCopy) {
  m_Store.SetLock(*m_Store.GetItem(20), true, 500, kOther, "x", 1000, 0);
  m_Db.executenonquery("update file_locks set status=1");
  m_Db.executenonquery("update sync_items set status=1, flags=1024, size=9, srv_lut='l-1' where id=20");
  CSyncItemList list = m_Store.ResolveLockConflict(m_Store.GetItem(20));
  // The server id has moved, so looking it up finds the new row and not item 20.
  const int64_t copy = IdOfFileId("f-20");
  EXPECT_EQ(Ids(list), "20 " + std::to_string(copy));
  EXPECT_EQ(State(20), "1 1025 a.txt - -");
  EXPECT_EQ(ItemLockId(20), "NULL");
  // Flags 65 are 64 + 1; the 1 is also in the 1025 of item 20 and marks both halves of the
  // conflict.
  EXPECT_EQ(State(copy), "2 65 - a.txt f-20");
  // Size, srv_lut and lock id are carried over from item 20, so the new row describes the file as
  // the server knows it.
  EXPECT_EQ(Text("select size||' '||srv_lut||' '||lock_id from sync_items where id=" + std::to_string(copy)),
            "9 l-1 500");
  EXPECT_EQ(LockRow(copy), "500 1");
  // The lock moved with the server's side; a second row would leave item 20 locked as well.
  EXPECT_EQ(Count("select count() from file_locks"), 1);
  EXPECT_EQ(Text("select file_id from conflict_records where sync_item_id=" + std::to_string(copy)), "f-20");
  EXPECT_TRUE(m_Log.Has("critical", "Resolve lock conflict after lock: file id=20"));

  // A lock that is not active, or no change to send: nothing, and nothing logged.
  for (const char* setup : {"update sync_items set flags=0 where id=21",
                            "update file_locks set status=0 where item_id=21",
                            "update file_locks set status=32 where item_id=21",
                            "update file_locks set expires=1 where item_id=21"}) {
    SCOPED_TRACE(setup);
    m_Db.executenonquery("delete from sync_items where id=21");
    Row(21, 10, ITEM_FILE, "'b.txt'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY, "'f-21'");
    m_Store.SetLock(*m_Store.GetItem(21), true, 501, kOther, "x", 1000, 0);
    m_Db.executenonquery("update file_locks set status=1 where item_id=21");
    // Has to come after the status is set to 1, or that update would undo the two cases that
    // change the status.
    m_Db.executenonquery(setup);
    // The split above logged this same line, which would fail the check below.
    m_Log.Clear();
    EXPECT_TRUE(m_Store.ResolveLockConflict(m_Store.GetItem(21)).IsEmpty());
    EXPECT_FALSE(m_Log.Has("critical", "Resolve lock conflict"));
  }
}

// Checks two steps of a refusal: which level applies to an item, and which kind of denial a level
// leads to for the item's pending change.
TEST_F(LocksTest, EffectivePermissionsAndViolationKinds) {
  Row(30, 10, ITEM_FOLDER, "'Sub'", "null", AGENT_DIRTY, FLAG_NOTIFY_DIRTY);
  m_Db.executenonquery("update sync_items set permissions=case id when 10 then 40 when 1 then 0 else 20 end "
                       "where id in (1,10,20)");
  // The root answers PERM_DELETE although its column holds 0.
  EXPECT_EQ(m_Store.GetEffectivePermissions(*m_Store.GetItem(1)), PERM_DELETE);
  // Item 30 has no server id and was left out of the update; it gets the level of its folder 10,
  // stored as 40.
  EXPECT_EQ(m_Store.GetEffectivePermissions(*m_Store.GetItem(30)), PERM_UPDATE);
  EXPECT_EQ(m_Store.GetEffectivePermissions(*m_Store.GetItem(20)), PERM_VIEW);

  struct Case {
    int32_t status;
    uint32_t flags;
    bool onServer;
    int32_t level;
    int32_t kind;
  };
  // Deleting needs 60 and only matters for items the server has. Creating and renaming pass at 50
  // and fail at 40. A rejected new item is refused even at 100, and an in-sync one passes at 0 in
  // spite of its flag. With both an update and a rename pending at level 20, the update is the one
  // named.
  const Case cases[] = {
      {AGENT_OBSOLETE, 0, true, 50, DELETE_PERMISSIONS_DENIED},
      {AGENT_OBSOLETE, 0, true, 60, NO_PERMISSIONS_DENIED},
      {AGENT_OBSOLETE, 0, false, 0, NO_PERMISSIONS_DENIED},
      {DIRTY_REJECTED, 0, false, 100, CREATE_PERMISSIONS_DENIED},
      {AGENT_DIRTY, 0, false, 40, CREATE_PERMISSIONS_DENIED},
      {AGENT_DIRTY, 0, false, 50, NO_PERMISSIONS_DENIED},
      {IN_SYNC, FLAG_NOTIFY_DIRTY, true, 0, NO_PERMISSIONS_DENIED},
      {AGENT_DIRTY, FLAG_NOTIFY_DIRTY | FLAG_NOTIFY_RENAME, true, 20, UPDATE_PERMISSIONS_DENIED},
      {SERVER_DIRTY, FLAG_NOTIFY_RENAME, true, 40, RENAME_PERMISSIONS_DENIED},
      {AGENT_DIRTY, FLAG_NOTIFY_RENAME, true, 50, NO_PERMISSIONS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.flags) + " " + std::to_string(c.level));
    CSyncItem item(ITEM_FILE, "x");
    item.SetStatusAndFlags(c.status, c.flags);
    // The server file id is what tells an item known to the server from a new one.
    if (c.onServer) item.SetSrvFileId("f-x");
    EXPECT_EQ(m_Store.GetViolationKind(item, c.level), c.kind);
  }
}

// The kind depends on the item as well as on the level needed: PERM_CREATE is a refused rename for
// an item with a server id, but a refused creation for one without.
TEST_F(LocksTest, RefusalsAreLoggedAndReported) {
  struct Case {
    int32_t needed;
    bool onServer;
    const char* line;
    int32_t kind;
  };
  const Case cases[] = {
      {PERM_UPDATE, true, "Sync: UPDATE_PERMISSIONS_DENIED (PERM_UPDATE) denied C:\\Projects\\Plans\\Docs\\a.txt", 2},
      {PERM_CREATE, true, "Sync: RENAME_PERMISSIONS_DENIED (PERM_CREATE) denied C:\\Projects\\Plans\\Docs\\a.txt", 4},
      {PERM_CREATE, false, "Sync: CREATE_PERMISSIONS_DENIED (PERM_CREATE) denied C:\\Projects\\Plans\\Docs\\a.txt", 3},
      {PERM_DELETE, true, "Sync: DELETE_PERMISSIONS_DENIED (PERM_DELETE) denied C:\\Projects\\Plans\\Docs\\a.txt", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    m_Db.executenonquery(std::string("update sync_items set srv_file_id=") + (c.onServer ? "'f-20'" : "null") +
                         " where id=20");
    // Violations add up over the cases, and the size check expects exactly one.
    m_Client.violations.clear();
    m_Store.NotifyPermissionDenied(*m_Store.GetItem(20), c.needed);
    EXPECT_TRUE(m_Log.Has("info", c.line));
    ASSERT_EQ(m_Client.violations.size(), 1u);
    // The text is kind, item id and full path, the kind being a number such as 4 for the rename.
    EXPECT_EQ(m_Client.violations[0], std::to_string(c.kind) + ":20:C:\\Projects\\Plans\\Docs\\a.txt");
  }
}

}  // namespace
}  // namespace tarvo::sync::test
