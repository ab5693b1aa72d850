// The lock record of file_locks against a database this store created.
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "LogCapture.h"
#include "SyncDbTestSupport.h"
#include "db/FileLock.h"

namespace tarvo::sync::test {
namespace {

// Each test gets an open store. Row reads the table with its own SQL, so what a record wrote is
// checked without going through CFileLock.
class FileLockRecord : public SyncDbTest {
 protected:
  void SetUp() override {
    SyncDbTest::SetUp();
    m_Db.Open(DbPath(), false, false);
  }
  std::string Row(int64_t itemId) {
    // quote() shows the stored type, with text in quotes and numbers bare, and turns NULL into a
    // word; a bare NULL would make the whole joined string NULL. Status comes before lock_time
    // here, the reverse of the constructor's order.
    sqlite3x::sqlite3_command select(
        m_Db, "select quote(item_id)||','||quote(lock_id)||','||quote(holder)||','||quote(expires)||','||"
              "quote(status)||','||quote(lock_time) from file_locks where item_id=?");
    select.bind(1, itemId);
    return select.executestring();
  }

  // Declared before m_Db and so destroyed after it: the capture outlives the database.
  LogCapture m_Log;
  CSyncDatabase m_Db;
};

TEST_F(FileLockRecord, EmptyRecordWritesZerosAndUpdateWritesEveryColumn) {
  // No column of this record has been set, yet Create writes zeros and an empty holder, not NULLs.
  CFileLock empty;
  empty.Create(m_Db);
  EXPECT_EQ(Row(0), "0,0,'',0,0,0");
  EXPECT_EQ(empty.ModifiedColumns(), 0u);

  CFileLock lock(5, 900, "alice", 2000, 1500, FILE_LOCK_LOCK_CL);
  lock.Create(m_Db);
  EXPECT_EQ(Row(5), "5,900,'alice',2000,16,1500");
  EXPECT_TRUE(m_Log.Has("info", "Create file_lock:  item_id=5 lock_id=900 holder=alice expires=2000 "
                                "status=FILE_LOCK_LOCK_CL lock_time=1500"));

  // One setter, yet all five non-key columns go out: a change made behind the record is overwritten.
  m_Db.executenonquery("update file_locks set holder='bob', expires=1 where item_id=5");
  // Loads holder bob and expiry 1. The later change to carol reaches only the table, so the record
  // now holds an older holder.
  CFileLock loaded(m_Db, 5);
  loaded.SetStatus(FILE_LOCK_LOCKED);
  m_Db.executenonquery("update file_locks set holder='carol' where item_id=5");
  // Writes all the loaded values along with the new status: carol becomes bob again, although only
  // SetStatus was called.
  loaded.Update(m_Db);
  EXPECT_EQ(Row(5), "5,900,'bob',1,1,1500");
  EXPECT_EQ(loaded.ModifiedColumns(), 0u);

  // A lock id held by another row, or a second row for the item, is refused by the table.
  EXPECT_THROW(CFileLock(6, 900, "x", 0, 0, 1).Create(m_Db), sqlite3x::database_error);
  // Here the lock id 901 is free and the item is the duplicate; in the line above it is the other
  // way round.
  EXPECT_THROW(CFileLock(5, 901, "x", 0, 0, 1).Create(m_Db), sqlite3x::database_error);
  EXPECT_EQ(Row(5), "5,900,'bob',1,1,1500");

  loaded.Delete(m_Db);
  EXPECT_EQ(m_Db.executeint("select count(*) from file_locks where item_id=5"), 0);
  // Delete empties the record too, so its key no longer counts as set.
  EXPECT_FALSE(loaded.IsColumnValid(CFileLock::COL_ITEM_ID));
}

TEST_F(FileLockRecord, MissingRowsAreErrors) {
  try {
    CFileLock missing(m_Db, 77);
    FAIL();
  } catch (const sqlite3x::database_error& error) {
    EXPECT_STREQ(error.what(), "nothing to read");
  }
  // Built from values alone: the columns count as modified, but no row exists for item 77.
  CFileLock lock(77, 1, "a", 0, 0, FILE_LOCK_LOCKED);
  const size_t logged = m_Log.Count();
  try {
    lock.Update(m_Db);
    FAIL();
  } catch (const sqlite3x::database_error& error) {
    EXPECT_STREQ(error.what(), "update of non-existent file_lock");
  }
  EXPECT_EQ(m_Log.Count(), logged);
  // The failed Update keeps the changes marked as unsaved, logs nothing and, as the count below
  // shows, does not insert the row instead.
  EXPECT_TRUE(lock.IsModified());
  EXPECT_EQ(m_Db.executeint("select count(*) from file_locks"), 0);
}

TEST_F(FileLockRecord, StateTestsOverEveryState) {
  // IsActive takes no time and goes by the real clock, so the expiries are set an hour ahead or
  // ten seconds back, far enough for a passing second not to matter.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  struct Case {
    int32_t status;
    const char* name;
    bool active, released, server, own;
  };
  const Case cases[] = {
      {FILE_LOCK_UNLOCKED, "FILE_LOCK_UNLOCKED", false, true, false, false},
      {FILE_LOCK_LOCKED, "FILE_LOCK_LOCKED", true, false, false, false},
      {FILE_LOCK_LOCK_CL, "FILE_LOCK_LOCK_CL", true, false, false, false},
      {FILE_LOCK_UNLOCK_CL, "FILE_LOCK_UNLOCK_CL", false, false, false, false},
      {FILE_LOCK_LOCK_SRV, "FILE_LOCK_LOCK_SRV", true, false, true, false},
      {FILE_LOCK_UNLOCK_SRV, "FILE_LOCK_UNLOCK_SRV", false, false, true, false},
      {FILE_LOCK_UNLOCK_OWN_CL, "FILE_LOCK_UNLOCK_OWN_CL", false, true, false, true},
      {FILE_LOCK_UNLOCK_OWN_SRV, "FILE_LOCK_UNLOCK_OWN_SRV", false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(CFileLock::GetStatusName(c.status), c.name);
    for (int64_t expires : {int64_t{0}, now + 3600}) {
      EXPECT_EQ(CFileLock(1, 1, "a", expires, 0, c.status).IsActive(), c.active);
    }
    // A past expiry makes the lock inactive whatever its status says.
    EXPECT_FALSE(CFileLock(1, 1, "a", now - 10, 0, c.status).IsActive());
    // With expiry 0 the three tests below can depend on the status alone.
    const CFileLock lock(1, 1, "a", 0, 0, c.status);
    EXPECT_EQ(lock.IsReleased(), c.released);
    EXPECT_EQ(lock.IsServerSide(), c.server);
    EXPECT_EQ(lock.IsOwn(), c.own);
  }
  // An expiry equal to the time given counts as expired; 0 never expires.
  EXPECT_TRUE(CFileLock(1, 1, "a", 1000, 0, FILE_LOCK_LOCKED).IsExpired(1000));
  EXPECT_FALSE(CFileLock(1, 1, "a", 1000, 0, FILE_LOCK_LOCKED).IsActiveAt(1000));
  // One second decides: at time 1000 a lock with expiry 1000 is over, one with 1001 still holds.
  EXPECT_TRUE(CFileLock(1, 1, "a", 1001, 0, FILE_LOCK_LOCKED).IsActiveAt(1000));
  EXPECT_FALSE(CFileLock(1, 1, "a", 0, 0, FILE_LOCK_LOCKED).IsExpired(INT64_MAX));
  EXPECT_TRUE(CFileLock(1, 1, "a", 0, 0, FILE_LOCK_UNLOCK_OWN_SRV).HasStatus(32 + 128));
  EXPECT_FALSE(CFileLock(1, 1, "a", 0, 0, FILE_LOCK_UNLOCK_OWN_CL).HasStatus(64 + 128));

  // Names belong to whole values and not to single bits: 17 is the sum of FILE_LOCK_LOCKED (1) and
  // FILE_LOCK_LOCK_CL (16), yet it has no name.
  for (int32_t undefined : {2, 17, 64, -1}) EXPECT_STREQ(CFileLock::GetStatusName(undefined), "<UNKNOWN>");
  EXPECT_NE(CFileLock(1, 1, "a", 0, 0, 2).ToString().find(" status=<UNKNOWN> lock_time=0"), std::string::npos);
  // Unset columns print as <n/a>, although Create would store them as zeros.
  EXPECT_EQ(CFileLock().ToString(),
            " item_id=<n/a> lock_id=<n/a> holder=<n/a> expires=<n/a> status=<n/a> lock_time=<n/a>");
}

TEST_F(FileLockRecord, ExpiryQueries) {
  EXPECT_EQ(CFileLock::GetNextExpiry(m_Db), 0);
  CFileLock(1, 11, "a", 0, 0, FILE_LOCK_LOCKED).Create(m_Db);
  // 0 stands for no expiry to wait for, whether the table is empty or holds only locks that never
  // expire.
  EXPECT_EQ(CFileLock::GetNextExpiry(m_Db), 0);
  CFileLock(2, 12, "a", 3000, 0, FILE_LOCK_LOCKED).Create(m_Db);
  CFileLock(3, 13, "a", 2000, 0, FILE_LOCK_LOCKED).Create(m_Db);
  CFileLock(4, 14, "a", 2001, 0, FILE_LOCK_LOCKED).Create(m_Db);
  // The smallest expiry other than 0 wins, out of 0, 3000, 2000 and 2001.
  EXPECT_EQ(CFileLock::GetNextExpiry(m_Db), 2000);
  std::vector<int64_t> expired{99};
  CFileLock::GetExpiredLocks(m_Db, 2000, expired);
  // The 99 put in beforehand survives, so results are appended and a caller who wants only new
  // ones must pass an empty vector. The limit is inclusive: item 3 expires at 2000 and is listed,
  // item 4 at 2001 is not, nor is item 1 with expiry 0.
  EXPECT_EQ(expired, (std::vector<int64_t>{99, 3}));
}

}  // namespace
}  // namespace tarvo::sync::test
