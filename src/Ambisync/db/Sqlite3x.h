// The sync store's thin object wrapper over the SQLite C API: a connection, prepared commands with their
// result reader, transactions and the database error. Every failure throws database_error; nothing is
// caught here. All of it is used by one thread at a time (the engine thread).
//
// A connection keeps the statements its commands prepared, by their text: a command made again with a
// text used before takes the kept statement (rewound, its parameters NULL) instead of preparing it anew,
// and gives it back when it goes. SQLite prepares a kept statement again by itself when the schema has
// changed since.
//
//   sqlite3_connection db("C:\\cfg\\sync_1.db");
//   sqlite3_transaction transaction(db);          // "begin;"
//   sqlite3_command insert(db, "insert into t values (?,?)");
//   insert.bind(1, int64_t{7});                  // parameter 2 stays unbound: NULL
//   insert.executenonquery();
//   transaction.commit();                        // "commit;" (without it: "rollback;")
//
//   sqlite3_command select(db, "select a, b from t where a=?");
//   select.bind(1, int64_t{7});
//   sqlite3_reader reader = select.executereader();
//   while (reader.read()) ... reader.getint64(0) ... reader.isnull(1) ...
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite3x {

class sqlite3_connection;

// A database failure: the database's own message and result code, or a text of the wrapper or the
// records ("nothing to read", "update of non-existent sync_item" ...) with code 1 (SQLITE_ERROR).
class database_error : public std::runtime_error {
 public:
  explicit database_error(const std::string& message, int extendedCode = 1);
  // The connection's last error: its message and its extended result code.
  explicit database_error(const sqlite3_connection& connection);

  // The primary result code (SQLITE_CONSTRAINT for a NOT NULL failure ...).
  int code() const { return m_ExtendedCode & 0xFF; }
  // The extended result code (SQLITE_CONSTRAINT_NOTNULL ...); the primary code when there is none.
  int extended_code() const { return m_ExtendedCode; }

 private:
  int m_ExtendedCode;
};

// One connection to a database file. Closed when the object goes.
class sqlite3_connection {
 public:
  sqlite3_connection() = default;
  // As open().
  explicit sqlite3_connection(const std::string& path);
  ~sqlite3_connection();
  sqlite3_connection(const sqlite3_connection&) = delete;
  sqlite3_connection& operator=(const sqlite3_connection&) = delete;

  // Opens the file at a Windows path (UTF-8) for reading and writing, creating it when missing; an
  // open connection is closed first. A path the Windows layer cannot map, or a file SQLite cannot open,
  // throws "unable to open database" (and the connection stays closed).
  void open(const std::string& path);
  // Closes the connection (its kept statements are finalized); nothing happens when it is not open. A
  // command that outlives the close keeps its statement until it goes and then finalizes it.
  void close();
  bool is_open() const { return m_Db != nullptr; }
  // A count that grows with every run of a statement that may change what the connection reads (an
  // insert, update or delete, a schema change, a rollback, also to a savepoint, and a rollback SQLite does
  // by itself) and with every open and close. While it stays the same, a row read earlier through the
  // connection is still the row (another connection cannot write: the store holds its file exclusively).
  uint64_t writestamp() const { return m_WriteStamp; }

  // Every operation below throws "database is not open" on a closed connection.

  // The row id of the last successful insert on the connection.
  int64_t insertid() const;
  // The rows changed by the last insert, update or delete (rows changed by triggers not counted).
  int changes() const;
  // How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
  void setbusytimeout(int milliseconds);
  // Errors carry extended result codes (SQLITE_CONSTRAINT_NOTNULL ...) when on.
  void enableextendedresultcodes(bool on);
  // Registers a collation for UTF-8 text under the name, with a null user pointer.
  using collation_function = int (*)(void* user, int length1, const void* text1, int length2, const void* text2);
  void createcollation(const char* name, collation_function compare);

  // Take the statement (as a command does), run it, give it back. executenonquery accepts rows and ignores them; the
  // single-value forms read the first column of the first row and throw "nothing to read" without one.
  void executenonquery(std::string_view sql);
  int32_t executeint(std::string_view sql);
  int64_t executeint64(std::string_view sql);
  std::string executestring(std::string_view sql);

 private:
  friend class sqlite3_command;
  friend class database_error;

  // The statements kept for one text: those no command holds, and how many commands hold one now.
  struct SStatementSlot {
    std::vector<sqlite3_stmt*> idle;
    int inUse = 0;
    uint64_t lastUse = 0;
  };
  struct STextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using StatementCache = std::unordered_map<std::string, SStatementSlot, STextHash, std::equal_to<>>;
  // Texts kept at most (the least recently used one without a holder goes first), and statements kept
  // per text (a text run nested deeper than that prepares the rest each time).
  static constexpr size_t kCachedTexts = 256;
  static constexpr size_t kIdlePerText = 4;

  // The open handle.
  sqlite3* Handle() const;
  // A statement of the text ready to bind and run, with its slot: a kept one, or else a fresh one.
  sqlite3_stmt* TakeStatement(std::string_view sql, StatementCache::value_type*& slot);
  // Takes back a statement TakeStatement gave out (rewinds it and clears its parameters), or finalizes
  // it when the slot has enough.
  void ReturnStatement(StatementCache::value_type& slot, sqlite3_stmt* statement) noexcept;
  // Finalizes every kept statement of the least recently used text that no command holds.
  void EvictOldestText();

  sqlite3* m_Db = nullptr;
  StatementCache m_Statements;
  uint64_t m_UseClock = 0;
  // Counts the closes: a command whose statement was taken before the last close finalizes it itself.
  uint64_t m_Generation = 0;
  uint64_t m_WriteStamp = 0;
};

class sqlite3_command;

// The rows of one run of a command. A reader is closed when it is made empty, when close() is called,
// when the command runs again or ends; a closed reader throws "reader is closed".
class sqlite3_reader {
 public:
  sqlite3_reader() = default;
  sqlite3_reader(sqlite3_reader&& other) noexcept;
  sqlite3_reader& operator=(sqlite3_reader&& other) noexcept;
  ~sqlite3_reader();
  sqlite3_reader(const sqlite3_reader&) = delete;
  sqlite3_reader& operator=(const sqlite3_reader&) = delete;

  // Steps to the next row: true on a row, false at the end; the database's error otherwise.
  bool read();
  // Starts the command's rows again from the first (the bindings stay).
  void reset();
  void close();

  // The current row's columns, counted from 0. A column beyond the row throws "index out of range".
  bool isnull(int index) const;
  int32_t getint(int index) const;
  int64_t getint64(int index) const;
  // The column's text bytes as stored; empty for NULL.
  std::string getstring(int index) const;
  // The same into an existing string (its storage is reused).
  void getstring(int index, std::string& text) const;

 private:
  friend class sqlite3_command;
  explicit sqlite3_reader(sqlite3_command* command);
  // The statement, checked for a column at index.
  sqlite3_stmt* Column(int index) const;
  void Detach();

  sqlite3_command* m_Command = nullptr;
};

// A prepared statement on a connection, given back to the connection's kept statements when the object
// goes (also when an exception passes).
// Parameters are bound by position from 1; an unbound parameter is NULL; texts are copied. A bind
// rewinds a statement that ran (closing its reader), so a command is bound and run again and again.
class sqlite3_command {
 public:
  sqlite3_command(sqlite3_connection& connection, std::string_view sql);
  ~sqlite3_command();
  sqlite3_command(const sqlite3_command&) = delete;
  sqlite3_command& operator=(const sqlite3_command&) = delete;

  void bind(int index);  // NULL
  void bind(int index, int32_t value);
  void bind(int index, int64_t value);
  void bind(int index, const std::string& text);
  void bind(int index, const char* text, int length);

  // Runs the statement from its start; the reader steps through its rows. A reader of an earlier run
  // is closed.
  sqlite3_reader executereader();
  // Runs the statement to its end (rows are ignored).
  void executenonquery();
  // The first column of the first row; "nothing to read" without a row.
  int32_t executeint();
  int64_t executeint64();
  std::string executestring();

 private:
  friend class sqlite3_reader;
  // Steps once: true on a row, false at the end; throws the connection's error otherwise.
  bool Step();
  // Rewinds the statement; a reader of the last run is closed.
  void Restart();
  // Restart, then one step that must give a row.
  void StepToFirstRow();

  sqlite3_connection& m_Connection;
  sqlite3_stmt* m_Statement = nullptr;
  sqlite3_reader* m_Reader = nullptr;  // the open reader of the last run, if any
  bool m_Stepped = false;              // stepped since it was taken or last rewound by Restart
  bool m_Writes = false;               // a run may change rows (see sqlite3_connection::writestamp)
  // Where the statement goes back to, valid while the connection's generation is m_Generation.
  sqlite3_connection::StatementCache::value_type* m_Slot = nullptr;
  uint64_t m_Generation = 0;
};

// A transaction: begun by the constructor (or begin()), ended by commit(); when it ends otherwise (an
// exception, an early return) it is rolled back, and an error of that rollback is ignored.
class sqlite3_transaction {
 public:
  explicit sqlite3_transaction(sqlite3_connection& connection, bool start = true);
  ~sqlite3_transaction();
  sqlite3_transaction(const sqlite3_transaction&) = delete;
  sqlite3_transaction& operator=(const sqlite3_transaction&) = delete;

  void begin();
  // A failed commit leaves the transaction open (and so rolled back at the end).
  void commit();
  // "rollback;" when a transaction is open; its error is ignored.
  void rollback() noexcept;

 private:
  sqlite3_connection& m_Connection;
  bool m_Open = false;
};

}  // namespace sqlite3x
