// The thin SQLite wrapper, on a real file: binding by position, NULL for what is not bound, the single
// value reads, the error texts and codes, transactions, the statements a connection keeps for reuse.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "SyncDbTestSupport.h"
#include "db/Sqlite3x.h"

namespace tarvo::sync::test {
namespace {

using sqlite3x::database_error;
using sqlite3x::sqlite3_command;
using sqlite3x::sqlite3_connection;
using sqlite3x::sqlite3_reader;
using sqlite3x::sqlite3_transaction;

class Sqlite3xWrapper : public SyncDbTest {
 protected:
  void SetUp() override {
    SyncDbTest::SetUp();
    m_Db.open(DbPath());
    m_Db.executenonquery("create table t (a integer primary key, b text, c integer not null default 5)");
  }
  // The message of what the call throws as database_error ("<nothing thrown>" otherwise).
  template <typename Call>
  static std::string ErrorOf(Call call) {
    try {
      call();
    } catch (const database_error& error) {
      return error.what();
    }
    return "<nothing thrown>";
  }

  sqlite3_connection m_Db;
};

TEST_F(Sqlite3xWrapper, UnboundParametersAreNullAndCommandsRunAgain) {
  sqlite3_command insert(m_Db, "insert into t (a, b, c) values (?, ?, ?)");
  insert.bind(1, int64_t{1} << 40);
  insert.bind(3, int32_t{7});
  insert.executenonquery();
  EXPECT_EQ(m_Db.insertid(), int64_t{1} << 40);
  // Bound again after the run: the same command inserts a second row, the text empty but not NULL.
  insert.bind(1, int64_t{2});
  insert.bind(2, std::string());
  insert.executenonquery();
  EXPECT_EQ(m_Db.changes(), 1);

  sqlite3_command select(m_Db, "select a, b, c from t order by a");
  sqlite3_reader row = select.executereader();
  ASSERT_TRUE(row.read());
  EXPECT_EQ(row.getint64(0), 2);
  EXPECT_FALSE(row.isnull(1));
  ASSERT_TRUE(row.read());
  EXPECT_EQ(row.getint64(0), int64_t{1} << 40);
  EXPECT_TRUE(row.isnull(1));
  EXPECT_EQ(row.getstring(1), "");
  EXPECT_EQ(row.getint(2), 7);
  EXPECT_EQ(ErrorOf([&] { row.getint(3); }), "index out of range");
  EXPECT_FALSE(row.read());
  row.close();
  EXPECT_EQ(ErrorOf([&] { row.read(); }), "reader is closed");
}

TEST_F(Sqlite3xWrapper, SingleValueReadsNeedARow) {
  EXPECT_EQ(m_Db.executeint("select count(*) from t"), 0);
  EXPECT_EQ(ErrorOf([&] { m_Db.executestring("select b from t"); }), "nothing to read");
  EXPECT_EQ(ErrorOf([&] { m_Db.executeint64("select a from t"); }), "nothing to read");
  m_Db.executenonquery("insert into t values (1, 'x''y', 3)");
  EXPECT_EQ(m_Db.executestring("select b from t"), "x'y");
}

TEST_F(Sqlite3xWrapper, ErrorsCarryPrimaryAndExtendedCodes) {
  m_Db.enableextendedresultcodes(true);
  sqlite3_command insert(m_Db, "insert into t (a, c) values (1, ?)");  // c unbound: NULL
  try {
    insert.executenonquery();
    FAIL() << "NULL went into a NOT NULL column";
  } catch (const database_error& error) {
    EXPECT_EQ(error.code(), 19);             // SQLITE_CONSTRAINT
    EXPECT_EQ(error.extended_code(), 1299);  // SQLITE_CONSTRAINT_NOTNULL
    EXPECT_NE(std::string(error.what()).find("NOT NULL"), std::string::npos);
  }
  EXPECT_NE(ErrorOf([&] { sqlite3_command(m_Db, "select b from nowhere"); }).find("no such table"),
            std::string::npos);
  m_Db.close();
  EXPECT_EQ(ErrorOf([&] { m_Db.executenonquery("select 1"); }), "database is not open");
  EXPECT_EQ(ErrorOf([&] { m_Db.open("C:\\no such folder\\x.db"); }), "unable to open database");
  EXPECT_FALSE(m_Db.is_open());
}

TEST_F(Sqlite3xWrapper, TransactionRollsBackUnlessCommitted) {
  {
    sqlite3_transaction transaction(m_Db);
    m_Db.executenonquery("insert into t values (1, 'kept', 1)");
    transaction.commit();
  }
  try {
    sqlite3_transaction transaction(m_Db);
    m_Db.executenonquery("insert into t values (2, 'undone', 1)");
    m_Db.executenonquery("insert into t values (1, 'clash', 1)");
    transaction.commit();
  } catch (const database_error&) {
  }
  EXPECT_EQ(m_Db.executeint("select count(*) from t"), 1);
  // A rollback with no transaction left to end (ended by hand here) is ignored.
  {
    sqlite3_transaction transaction(m_Db);
    m_Db.executenonquery("rollback;");
  }
  EXPECT_EQ(m_Db.executestring("select b from t"), "kept");
}

// A kept statement comes back as a fresh one would: rewound (a reader left mid-way does not carry over)
// and with every parameter NULL again.
TEST_F(Sqlite3xWrapper, KeptStatementStartsAtTheTopWithNoParameters) {
  m_Db.executenonquery("insert into t values (1, 'one', 1)");
  m_Db.executenonquery("insert into t values (2, 'two', 2)");
  const std::string insert = "insert into t (a, b, c) values (?, ?, ?)";
  {
    sqlite3_command first(m_Db, insert);
    first.bind(1, int64_t{3});
    first.bind(2, std::string("three"));
    first.bind(3, int32_t{3});
    first.executenonquery();
  }
  {
    sqlite3_command again(m_Db, insert);
    again.bind(1, int64_t{4});
    again.bind(3, int32_t{4});  // b left unbound this time
    again.executenonquery();
  }
  EXPECT_EQ(m_Db.executeint("select count(*) from t where a=4 and b is null"), 1);

  const std::string select = "select a from t order by a";
  {
    sqlite3_command partly(m_Db, select);
    sqlite3_reader row = partly.executereader();
    ASSERT_TRUE(row.read());
    ASSERT_TRUE(row.read());  // left on the second row
  }
  sqlite3_command whole(m_Db, select);
  sqlite3_reader row = whole.executereader();
  ASSERT_TRUE(row.read());
  EXPECT_EQ(row.getint64(0), 1);
  row.close();
  // Left mid-way, the statement held the table; given back, it holds nothing: the table can go.
  m_Db.executenonquery("drop table t");
}

// Two commands of one text alive at once each have their own statement; and one of them alive while
// hundreds of other texts come and go (more than are kept) still goes back safely.
TEST_F(Sqlite3xWrapper, CommandsOfOneTextRunSideBySide) {
  for (int i = 1; i <= 3; ++i) m_Db.executenonquery("insert into t values (" + std::to_string(i) + ", 'x', 1)");
  const std::string text = "select a from t where a>=? order by a";
  sqlite3_command outer(m_Db, text);
  outer.bind(1, int64_t{1});
  sqlite3_reader outerRows = outer.executereader();
  std::string seen;
  while (outerRows.read()) {
    sqlite3_command inner(m_Db, text);
    inner.bind(1, outerRows.getint64(0));
    sqlite3_reader innerRows = inner.executereader();
    while (innerRows.read()) seen += std::to_string(innerRows.getint64(0));
    seen += '|';
  }
  EXPECT_EQ(seen, "123|23|3|");

  for (int i = 0; i < 600; ++i) EXPECT_EQ(m_Db.executeint("select " + std::to_string(i)), i);
  outer.bind(1, int64_t{3});
  EXPECT_EQ(outer.executeint(), 3);
}

// A kept statement follows the schema: a table made again with other columns is read with its new
// columns by the same text; a dropped table fails the run (not only the first prepare) and works again
// once it is back.
TEST_F(Sqlite3xWrapper, KeptStatementFollowsSchemaChanges) {
  m_Db.executenonquery("insert into t values (1, 'old', 1)");
  const std::string text = "select * from t";
  EXPECT_EQ(m_Db.executestring(text), "1");
  m_Db.executenonquery("drop table t");
  EXPECT_NE(ErrorOf([&] { m_Db.executestring(text); }).find("no such table"), std::string::npos);
  m_Db.executenonquery("create table t (z text, y text)");
  m_Db.executenonquery("insert into t values ('new', 'second')");
  sqlite3_command select(m_Db, text);
  sqlite3_reader row = select.executereader();
  ASSERT_TRUE(row.read());
  EXPECT_EQ(row.getstring(0), "new");
  EXPECT_EQ(row.getstring(1), "second");
  EXPECT_EQ(ErrorOf([&] { row.getint(2); }), "index out of range");
}

// A command that outlives the close of its connection goes without harm, and a text kept before the
// close runs on the file opened afterwards, not on the old one.
TEST_F(Sqlite3xWrapper, KeptStatementsEndWithTheConnection) {
  m_Db.executenonquery("insert into t values (1, 'first file', 1)");
  const std::string text = "select b from t";
  EXPECT_EQ(m_Db.executestring(text), "first file");
  {
    sqlite3_command survivor(m_Db, text);
    m_Db.close();
    m_Db.open("C:\\cfg\\second.db");
  }
  m_Db.executenonquery("create table t (a integer primary key, b text)");
  m_Db.executenonquery("insert into t values (1, 'second file')");
  EXPECT_EQ(m_Db.executestring(text), "second file");
}

// The database holds the user's project and file names: made, or found wider, it is its owner's alone,
// and a link in its place is never opened.
TEST_F(SyncDbTest, TheDatabaseIsItsOwnersAloneAndNeverOpenedThroughALink) {
  struct stat st {};
  {
    sqlite3_connection made(DbPath());
    made.executenonquery("create table t (a integer)");
    ASSERT_EQ(stat(DbPosix().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  ASSERT_EQ(chmod(DbPosix().c_str(), 0644), 0);
  WriteFileBytes("cfg\\sync_client1.db-wal", "");
  ASSERT_EQ(chmod((DbPosix() + "-wal").c_str(), 0644), 0);
  {
    sqlite3_connection reopened(DbPath());
    ASSERT_EQ(stat(DbPosix().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((DbPosix() + "-wal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  WriteFileBytes("elsewhere.db", "");
  ASSERT_EQ(chmod(Posix("elsewhere.db").c_str(), 0644), 0);
  ASSERT_EQ(symlink(Posix("elsewhere.db").c_str(), Posix("cfg\\linked.db").c_str()), 0);
  EXPECT_THROW(sqlite3_connection("C:\\cfg\\linked.db"), database_error);
  ASSERT_EQ(stat(Posix("elsewhere.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 0);
}

}  // namespace
}  // namespace tarvo::sync::test
