// The thin SQLite wrapper, on a real file: binding by position, NULL for what is not bound, the single
// value reads, the error texts and codes, transactions.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarvo::sync::test
