// The sync database file: creation, the upgrade chain, the transaction around an open, the triggers.
// Results are read back with the sqlite3 tool after the store has closed the file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "LogCapture.h"
#include "SyncDbTestSupport.h"

namespace tarvo::sync::test {
namespace {

class SyncDatabaseFile : public SyncDbTest {
 protected:
  // Opens the file at DbPath() and closes it again; the log lines of the open are kept in m_Log.
  void OpenAndClose(bool reset = false, bool recovery = false) {
    m_Log.reset();  // the old capture removes the log sink as it goes
    m_Log = std::make_unique<LogCapture>();
    CSyncDatabase db;
    db.Open(DbPath(), reset, recovery);
  }
  bool Logged(const std::string& text) const { return m_Log->Has("critical", text) || m_Log->Has("info", text); }

  std::unique_ptr<LogCapture> m_Log;
};

TEST_F(SyncDatabaseFile, NewFileGetsSevenTablesVersion11AndReset0) {
  OpenAndClose();
  EXPECT_EQ(Cli("select name from sqlite_master where type='table' order by rowid;"),
            "sync_properties\nsync_projects\nsync_items\nproject_info\ndeleted_files\nfile_locks\nconflict_records\n");
  EXPECT_EQ(Cli("select name, value from sync_properties order by name;"), "reset|0\nversion|11\n");
  EXPECT_EQ(Cli("select count(*) from sqlite_master where type='index' and sql is not null;"), "10\n");
  EXPECT_EQ(Cli("select name from sqlite_master where type='trigger' order by name;"),
            "delete_conflict_record\ndelete_conflict_record2\nfile_lock_delete_trigger\nfile_lock_update_trigger\n");
  // The stored statement keeps its tabs.
  EXPECT_NE(Cli("select sql from sqlite_master where name='sync_items';").find("lock_id\t\tinteger default null"),
            std::string::npos);
  EXPECT_TRUE(m_Log->Has("critical", "Creating sync_items..."));
  EXPECT_TRUE(m_Log->Has("info", "Createing file_locks..."));
  EXPECT_TRUE(m_Log->Has("info", "Creating conflict_records..."));
  EXPECT_FALSE(Logged("Sync upgrade db version"));
}

TEST_F(SyncDatabaseFile, RequestsMarkTheFileResetWinning) {
  OpenAndClose(true, true);
  EXPECT_EQ(Cli("select name, value from sync_properties order by name;"), "reset|1\nversion|11\n");
  OpenAndClose(false, true);
  EXPECT_EQ(Cli("select name, value from sync_properties order by name;"), "recovery|1\nreset|1\nversion|11\n");
}

TEST_F(SyncDatabaseFile, Version7RunsFourStepsToVersion11AndFillsPermissions) {
  MakeFixture("sync_v7.sql");
  const int64_t before = std::time(nullptr);
  OpenAndClose();
  EXPECT_TRUE(Logged("Sync upgrade db version 7 -> 8"));
  EXPECT_TRUE(Logged("Sync upgrade db version 8 -> 9"));
  EXPECT_TRUE(Logged("Sync upgrade db version 9 -> 10"));
  EXPECT_TRUE(Logged("Sync upgrade db version 10 -> 11"));
  EXPECT_FALSE(Logged("Sync upgrade db version 6 -> 7"));
  EXPECT_EQ(Cli("select value from sync_properties where name='version';"), "11\n");
  // Read-write project 60 at every depth, read-only 30, outside every project 0.
  EXPECT_EQ(Cli("select id, permissions from sync_items order by id;"), "1|60\n2|60\n3|60\n4|60\n10|30\n11|30\n20|0\n");
  // The lock row gained status 0 and the time of the upgrade.
  const std::string lock = Cli("select item_id, status, lock_time from file_locks;");
  ASSERT_EQ(lock.substr(0, 4), "4|0|");
  EXPECT_GE(std::stoll(lock.substr(4)), before);
  EXPECT_EQ(Cli("select name from pragma_table_info('file_locks') order by cid;"),
            "item_id\nlock_id\nholder\nexpires\nstatus\nlock_time\n");
}

TEST_F(SyncDatabaseFile, CurrentAndNewerVersionsRunNoStep) {
  for (const char* version : {"11", "12"}) {
    OpenAndClose();
    Cli(std::string("update sync_properties set value='") + version + "' where name='version';");
    OpenAndClose();
    EXPECT_FALSE(Logged("Sync upgrade db version")) << version;
    EXPECT_EQ(Cli("select value from sync_properties where name='version';"), std::string(version) + "\n");
  }
}

TEST_F(SyncDatabaseFile, FailingStepRollsTheWholeOpenBack) {
  MakeFixture("sync_v7.sql");
  // The last step's permission fill is refused by a trigger of the file.
  Cli("create trigger refuse before update of permissions on sync_items begin select raise(abort, 'refused'); end;");
  const std::string schemaBefore = Cli(".schema");
  {
    CSyncDatabase db;
    try {
      db.Open(DbPath(), true, false);
      FAIL() << "the open went through";
    } catch (const sqlite3x::database_error& error) {
      EXPECT_STREQ(error.what(), "refused");
      EXPECT_EQ(error.code(), 19);  // SQLITE_CONSTRAINT, as raise(abort) gives
    }
  }
  EXPECT_EQ(Cli(".schema"), schemaBefore);
  EXPECT_EQ(Cli("select name, value from sync_properties order by name;"), "reset|0\nversion|7\n");
}

TEST_F(SyncDatabaseFile, MissingVersionRowFailsWithNothingToRead) {
  OpenAndClose();
  Cli("delete from sync_properties where name='version';");
  CSyncDatabase db;
  try {
    db.Open(DbPath(), false, false);
    FAIL() << "the open went through";
  } catch (const sqlite3x::database_error& error) {
    EXPECT_STREQ(error.what(), "nothing to read");
  }
}

TEST_F(SyncDatabaseFile, Version3EndsAtVersion11WithItsRowsAndTriggers) {
  MakeFixture("sync_v3.sql");
  OpenAndClose();
  for (int from = 3; from <= 10; ++from) {
    EXPECT_TRUE(Logged("Sync upgrade db version " + std::to_string(from) + " -> " + std::to_string(from + 1)));
  }
  EXPECT_EQ(Cli("select value from sync_properties where name='version';"), "11\n");
  EXPECT_EQ(Cli("select group_concat(name) from pragma_table_info('sync_items');"),
            "id,parent_id,item_type,name,server_name,mtime,size,status,flags,node_id,watcher_id,srv_file_id,srv_lut,"
            "srv_last_mod_user,lock_id,md5,signature,permissions,change_time,srv_name\n");
  // Rows kept; the ServerDirty file without req-rename gained req-update; the read-write project's 60.
  EXPECT_EQ(Cli("select id, name, ifnull(server_name,'-'), status, flags, srv_last_mod_user, permissions from "
                "sync_items order by id;"),
            "1|Plans|-|0|0|ann|60\n2|a.txt|-|2|8|ann|60\n3|b.txt|B.txt|2|2|bob|60\n");
  EXPECT_EQ(Cli("select * from project_info;"), "f1|Plans|ann|10|2|1|0|1|1|0\n");
  EXPECT_EQ(Cli("select name from sqlite_master where type='trigger' order by name;"),
            "delete_conflict_record\ndelete_conflict_record2\nfile_lock_delete_trigger\nfile_lock_update_trigger\n");
  EXPECT_EQ(Cli("select count(*) from sqlite_master where name like 'old_%';"), "0\n");
  // The rebuilt names carry the collation, and the six item indexes are there.
  EXPECT_NE(Cli("select sql from sqlite_master where name='sync_items';").find("name           text default null "
                                                                              "collate utf8ci"),
            std::string::npos);
  EXPECT_EQ(Cli("select count(*) from sqlite_master where type='index' and tbl_name='sync_items';"), "6\n");
}

// A file of every older version reaches version 11 in one open, running exactly the steps from its own,
// with the columns in the order a new file has them (rows are read by position).
// The versions between the two fixtures are made from them with the sqlite3 tool.
TEST_F(SyncDatabaseFile, EveryOlderVersionEndsAtVersion11) {
  const std::string dropOutOfQuota = "alter table project_info drop column out_of_quota;";
  const struct {
    int version;
    const char* fixture;
    std::string change;
  } cases[] = {
      {1, "sync_v3.sql", dropOutOfQuota + "drop index sync_items_file_id_uindex;"
                                          "create index sync_items_file_id_index on sync_items (srv_file_id);"},
      {2, "sync_v3.sql", dropOutOfQuota},
      {3, "sync_v3.sql", ""},
      {4, "sync_v3.sql", ""},
      {5, "sync_v3.sql", ""},
      {6, "sync_v3.sql", "alter table sync_items add column lock_id integer default null;"},
      {7, "sync_v7.sql", ""},
      {8, "sync_v7.sql", "alter table file_locks add column status integer not null default 0;"},
      {9, "sync_v7.sql", "alter table file_locks add column status integer not null default 0;"
                         "alter table file_locks add column lock_time integer not null default 0;"},
      {10, "sync_v7.sql", "alter table file_locks add column status integer not null default 0;"
                          "alter table file_locks add column lock_time integer not null default 0;"
                          "alter table sync_items add column permissions integer not null default 60;"},
  };
  OpenAndClose();
  const std::string newLayout = Cli("select group_concat(name) from pragma_table_info('sync_items');");
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    std::remove(DbPosix().c_str());
    MakeFixture(c.fixture);
    ASSERT_EQ(Cli(c.change + "update sync_properties set value='" + std::to_string(c.version) +
                  "' where name='version';"),
              "");
    OpenAndClose();
    for (int from = 1; from <= 10; ++from) {
      EXPECT_EQ(Logged("Sync upgrade db version " + std::to_string(from) + " -> "), from >= c.version) << from;
    }
    EXPECT_EQ(Cli("select value from sync_properties where name='version';"), "11\n");
    EXPECT_EQ(Cli("select count(*) from pragma_table_info('sync_items'); select count(*) from "
                  "pragma_table_info('file_locks'); select count(*) from pragma_table_info('project_info');"),
              "20\n6\n10\n");
    EXPECT_EQ(Cli("select group_concat(name) from pragma_table_info('sync_items');"), newLayout);
    EXPECT_EQ(Cli("select count(*) from sync_items where change_time is not null or srv_name is not null;"), "0\n");
    EXPECT_EQ(Cli("select count(*) from sqlite_master where name in ('sync_items_file_id_uindex', "
                  "'file_lock_update_trigger', 'delete_conflict_record');"),
              "3\n");
    EXPECT_EQ(Cli("select permissions from sync_items where id=2;"), "60\n");
  }
}

// The triggers, on a file this store made and on one it upgraded from version 3.
TEST_F(SyncDatabaseFile, TriggersDropLockAndConflictRows) {
  for (bool upgraded : {false, true}) {
    SCOPED_TRACE(upgraded ? "upgraded from version 3" : "new file");
    if (upgraded) {
      ASSERT_EQ(std::remove(DbPosix().c_str()), 0);
      MakeFixture("sync_v3.sql");
    }
    {
      // The sqlite3 tool cannot write sync_items (its name indexes need utf8ci): the store's connection does.
      CSyncDatabase db;
      db.Open(DbPath(), false, false);
      db.executenonquery("delete from sync_items");
      db.executenonquery(
          "insert into sync_items (id,parent_id,item_type,name,mtime,size,status,lock_id,permissions) values"
          "  (50,1,1,'x',0,0,1,9,0), (51,1,1,'y',0,0,1,8,0), (52,1,1,'z',0,0,1,7,0), (53,1,1,'w',0,0,1,6,0)");
      db.executenonquery("insert into file_locks values (50,9,'ann',0,1,0), (51,8,'ann',0,1,0), (52,7,'ann',0,1,0)");
      db.executenonquery("insert into conflict_records values (50,'f50',0), (51,'f51',0), (53,'f53',0)");
      db.executenonquery("update sync_items set lock_id=null where id=50");
      db.executenonquery("update sync_items set status=0 where id=51");
      db.executenonquery("delete from sync_items where id in (52, 53)");
    }
    // Lock gone with the lock id (50) and with the item (52); conflict gone with status 0 (51) and with
    // the item (53).
    EXPECT_EQ(Cli("select item_id from file_locks;"), "51\n");
    EXPECT_EQ(Cli("select sync_item_id from conflict_records;"), "50\n");
  }
}

TEST_F(SyncDatabaseFile, UnopenableAndForeignFilesThrow) {
  {
    CSyncDatabase db;
    try {
      db.Open("Q:\\nowhere\\sync_x.db", false, false);  // no such drive
      FAIL();
    } catch (const sqlite3x::database_error& error) {
      EXPECT_STREQ(error.what(), "unable to open database");
    }
  }
  WriteFileBytes("cfg\\sync_client1.db", std::string(4096, 'x'));
  CSyncDatabase db;
  EXPECT_THROW(db.Open(DbPath(), false, false), sqlite3x::database_error);
  EXPECT_EQ(ReadFileBytes("cfg\\sync_client1.db"), std::string(4096, 'x'));
}


// A process killed in the middle of a commit leaves the file whole with every commit it finished. Each
// run forks a child that writes batches of 100 items (about 200 KiB), one transaction each, which also
// counts the batch in a property row; it says 'c' just before each commit and 'd' after it. The test
// kills it with SIGKILL at a random moment after one of its 'c's, opens the file (its log recovered),
// checks its integrity and finds exactly the batches the child finished, the one under way there
// completely or not at all.
TEST_F(SyncDatabaseFile, ProcessKilledInsideCommitsLeavesTheFileWhole) {
  OpenAndClose();
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kRuns = 12;
  constexpr int kItemsPerBatch = 100;
  int64_t batches = 0;  // committed so far, as found in the file
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ends[0]);
      try {
        CSyncDatabase db;
        db.Open(DbPath(), false, false);
        const std::string filler(2000, 'x');
        for (int64_t batch = batches + 1;; ++batch) {
          sqlite3x::sqlite3_transaction transaction(db);
          for (int i = 0; i < kItemsPerBatch; ++i) {
            sqlite3x::sqlite3_command insert(db,
                                             "insert into sync_items (parent_id,item_type,name,server_name,mtime,"
                                             "size,status,permissions,signature) values (1,1,?,?,0,0,0,60,?)");
            const std::string name = std::to_string(batch) + "-" + std::to_string(i);
            insert.bind(1, name);
            insert.bind(2, name);
            insert.bind(3, filler + name);
            insert.executenonquery();
          }
          sqlite3x::sqlite3_command count(db, "insert or replace into sync_properties values ('batches', ?)");
          count.bind(1, std::to_string(batch));
          count.executenonquery();
          if (write(ends[1], "c", 1) != 1) break;
          transaction.commit();
          if (write(ends[1], "d", 1) != 1) break;
        }
      } catch (...) {
      }
      _exit(1);  // only a failure ends the loop
    }
    close(ends[1]);
    // Past one to three finished commits, the kill lands within a few milliseconds of the next start.
    const int finishedBeforeKill = std::uniform_int_distribution<int>(1, 3)(random);
    int finished = 0;
    char said = 0;
    while (read(ends[0], &said, 1) == 1) {
      if (said == 'd') ++finished;
      if (said == 'c' && finished >= finishedBeforeKill) {
        usleep(std::uniform_int_distribution<useconds_t>(0, 4000)(random));
        break;
      }
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A 'd' written before the kill landed counts too.
    while (read(ends[0], &said, 1) == 1) {
      if (said == 'd') ++finished;
    }
    close(ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself";

    CSyncDatabase db;
    db.Open(DbPath(), false, false);
    EXPECT_EQ(db.executestring("pragma integrity_check"), "ok");
    const int64_t found = db.executeint64("select ifnull((select value from sync_properties where name='batches'), 0)");
    EXPECT_GE(found, batches + finished);
    EXPECT_LE(found, batches + finished + 1);
    EXPECT_EQ(db.executeint64("select count(*) from sync_items where item_type=1"), found * kItemsPerBatch);
    batches = found;
  }
}

}  // namespace
}  // namespace tarvo::sync::test
