#include "db/Sqlite3x.h"

#include <sqlite3.h>

#include <utility>

#include "base/StringUtil.h"
#include "win_path.h"

namespace sqlite3x {

database_error::database_error(const std::string& message, int extendedCode)
    : std::runtime_error(message), m_ExtendedCode(extendedCode) {}

database_error::database_error(const sqlite3_connection& connection)
    : std::runtime_error(sqlite3_errmsg(connection.Handle())),
      m_ExtendedCode(sqlite3_extended_errcode(connection.Handle())) {}

// ---- connection

sqlite3_connection::sqlite3_connection(const std::string& path) { this->open(path); }

sqlite3_connection::~sqlite3_connection() { close(); }

void sqlite3_connection::open(const std::string& path) {
  close();
  // SQLite opens the file by name itself, so it is given the name the Windows path maps to.
  std::string posix;
  if (!platform::MapToPosixPath(tarvo::Utf8ToWide(path).c_str(), posix)) {
    throw database_error("unable to open database", SQLITE_CANTOPEN);
  }
  // The database holds the user's project and file names: its owner's alone, never opened through a link.
  if (!platform::PreparePrivateDatabase(posix)) throw database_error("unable to open database", SQLITE_CANTOPEN);
  sqlite3* db = nullptr;
  const int result = sqlite3_open_v2(posix.c_str(), &db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                     nullptr);
  if (result != SQLITE_OK) {
    const int code = db ? sqlite3_extended_errcode(db) : result;
    sqlite3_close(db);
    throw database_error("unable to open database", code);
  }
  m_Db = db;
  ++m_WriteStamp;
  // A transaction SQLite rolls back by itself (a full disk, say) undoes rows read since it began.
  sqlite3_rollback_hook(
      db, [](void* connection) { ++static_cast<sqlite3_connection*>(connection)->m_WriteStamp; }, this);
}

void sqlite3_connection::close() {
  if (!m_Db) return;
  for (auto& [sql, slot] : m_Statements) {
    for (sqlite3_stmt* statement : slot.idle) sqlite3_finalize(statement);
  }
  m_Statements.clear();
  ++m_Generation;
  ++m_WriteStamp;
  // Should a command outlive the close, sqlite3_close_v2 keeps the handle until its statement is gone.
  sqlite3_close_v2(std::exchange(m_Db, nullptr));
}

sqlite3_stmt* sqlite3_connection::TakeStatement(std::string_view sql, StatementCache::value_type*& slot) {
  sqlite3* db = Handle();
  auto found = m_Statements.find(sql);
  if (found == m_Statements.end()) {
    if (m_Statements.size() >= kCachedTexts) EvictOldestText();
    found = m_Statements.try_emplace(std::string(sql)).first;
  }
  SStatementSlot& kept = found->second;
  kept.lastUse = ++m_UseClock;
  if (!kept.idle.empty()) {
    sqlite3_stmt* statement = kept.idle.back();
    kept.idle.pop_back();
    ++kept.inUse;
    slot = &*found;
    return statement;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    database_error error(*this);
    sqlite3_finalize(statement);
    if (kept.inUse == 0 && kept.idle.empty()) m_Statements.erase(found);
    throw error;
  }
  if (!statement) {  // only white space or a comment
    if (kept.inUse == 0 && kept.idle.empty()) m_Statements.erase(found);
    throw database_error("no statement in the text");
  }
  ++kept.inUse;
  slot = &*found;
  return statement;
}

void sqlite3_connection::ReturnStatement(StatementCache::value_type& slot, sqlite3_stmt* statement) noexcept {
  SStatementSlot& kept = slot.second;
  --kept.inUse;
  if (kept.idle.size() >= kIdlePerText) {
    sqlite3_finalize(statement);
    return;
  }
  // The error of a failed last step, repeated by reset, was thrown then already.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  kept.idle.push_back(statement);
}

void sqlite3_connection::EvictOldestText() {
  auto oldest = m_Statements.end();
  for (auto it = m_Statements.begin(); it != m_Statements.end(); ++it) {
    if (it->second.inUse == 0 && (oldest == m_Statements.end() || it->second.lastUse < oldest->second.lastUse)) {
      oldest = it;
    }
  }
  if (oldest == m_Statements.end()) return;  // every text is held: the cache grows past its size for now
  for (sqlite3_stmt* statement : oldest->second.idle) sqlite3_finalize(statement);
  m_Statements.erase(oldest);
}

sqlite3* sqlite3_connection::Handle() const {
  if (!m_Db) throw database_error("database is not open");
  return m_Db;
}

int64_t sqlite3_connection::insertid() const { return sqlite3_last_insert_rowid(Handle()); }

int sqlite3_connection::changes() const { return sqlite3_changes(Handle()); }

void sqlite3_connection::setbusytimeout(int milliseconds) {
  if (sqlite3_busy_timeout(Handle(), milliseconds) != SQLITE_OK) throw database_error(*this);
}

void sqlite3_connection::enableextendedresultcodes(bool on) {
  if (sqlite3_extended_result_codes(Handle(), on ? 1 : 0) != SQLITE_OK) throw database_error(*this);
}

void sqlite3_connection::createcollation(const char* name, collation_function compare) {
  if (sqlite3_create_collation(Handle(), name, SQLITE_UTF8, nullptr, compare) != SQLITE_OK) {
    throw database_error(*this);
  }
}

void sqlite3_connection::executenonquery(std::string_view sql) { sqlite3_command(*this, sql).executenonquery(); }

int32_t sqlite3_connection::executeint(std::string_view sql) { return sqlite3_command(*this, sql).executeint(); }

int64_t sqlite3_connection::executeint64(std::string_view sql) {
  return sqlite3_command(*this, sql).executeint64();
}

std::string sqlite3_connection::executestring(std::string_view sql) {
  return sqlite3_command(*this, sql).executestring();
}

// ---- command

namespace {

// "rollback" or "rollback to ...": SQLite counts transaction control as read-only, but it undoes rows.
bool IsRollback(std::string_view sql) {
  size_t at = 0;
  while (at < sql.size() && (sql[at] == ' ' || sql[at] == '\t' || sql[at] == '\n' || sql[at] == '\r')) ++at;
  constexpr std::string_view kRollback = "rollback";
  if (sql.size() - at < kRollback.size()) return false;
  for (size_t i = 0; i < kRollback.size(); ++i) {
    if ((sql[at + i] | 0x20) != kRollback[i]) return false;
  }
  return true;
}

}  // namespace

sqlite3_command::sqlite3_command(sqlite3_connection& connection, std::string_view sql)
    : m_Connection(connection) {
  m_Statement = connection.TakeStatement(sql, m_Slot);
  m_Generation = connection.m_Generation;
  m_Writes = !sqlite3_stmt_readonly(m_Statement) || IsRollback(sql);
}

sqlite3_command::~sqlite3_command() {
  if (m_Reader) m_Reader->m_Command = nullptr;
  if (m_Generation == m_Connection.m_Generation) {
    m_Connection.ReturnStatement(*m_Slot, m_Statement);
  } else {
    sqlite3_finalize(m_Statement);  // the connection closed since: its kept statements are gone
  }
}

void sqlite3_command::bind(int index) {
  Restart();
  if (sqlite3_bind_null(m_Statement, index) != SQLITE_OK) throw database_error(m_Connection);
}

void sqlite3_command::bind(int index, int32_t value) {
  Restart();
  if (sqlite3_bind_int(m_Statement, index, value) != SQLITE_OK) throw database_error(m_Connection);
}

void sqlite3_command::bind(int index, int64_t value) {
  Restart();
  if (sqlite3_bind_int64(m_Statement, index, value) != SQLITE_OK) throw database_error(m_Connection);
}

void sqlite3_command::bind(int index, const std::string& text) {
  bind(index, text.data(), static_cast<int>(text.size()));
}

void sqlite3_command::bind(int index, const char* text, int length) {
  Restart();
  // A null pointer would bind NULL; an empty text stays a text.
  if (sqlite3_bind_text(m_Statement, index, text ? text : "", length, SQLITE_TRANSIENT) != SQLITE_OK) {
    throw database_error(m_Connection);
  }
}

bool sqlite3_command::Step() {
  m_Stepped = true;
  if (m_Writes) ++m_Connection.m_WriteStamp;
  const int result = sqlite3_step(m_Statement);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  database_error error(m_Connection);
  // Leaves the statement ready for the next run and releases what the failed step held.
  sqlite3_reset(m_Statement);
  throw error;
}

void sqlite3_command::Restart() {
  if (m_Reader) std::exchange(m_Reader, nullptr)->m_Command = nullptr;
  // The error of an earlier failed step, repeated by reset, was thrown then already. A statement that
  // has not stepped since it was taken (or last rewound here) is at its start already.
  if (std::exchange(m_Stepped, false)) sqlite3_reset(m_Statement);
}

void sqlite3_command::StepToFirstRow() {
  Restart();
  if (!Step()) throw database_error("nothing to read");
}

sqlite3_reader sqlite3_command::executereader() {
  Restart();
  return sqlite3_reader(this);
}

void sqlite3_command::executenonquery() {
  Restart();
  while (Step()) {
  }
}

int32_t sqlite3_command::executeint() {
  StepToFirstRow();
  const int32_t value = sqlite3_column_int(m_Statement, 0);
  sqlite3_reset(m_Statement);
  return value;
}

int64_t sqlite3_command::executeint64() {
  StepToFirstRow();
  const int64_t value = sqlite3_column_int64(m_Statement, 0);
  sqlite3_reset(m_Statement);
  return value;
}

std::string sqlite3_command::executestring() {
  StepToFirstRow();
  sqlite3_reader reader(this);
  std::string value = reader.getstring(0);
  reader.close();
  return value;
}

// ---- reader

sqlite3_reader::sqlite3_reader(sqlite3_command* command) : m_Command(command) { command->m_Reader = this; }

sqlite3_reader::sqlite3_reader(sqlite3_reader&& other) noexcept : m_Command(std::exchange(other.m_Command, nullptr)) {
  if (m_Command) m_Command->m_Reader = this;
}

sqlite3_reader& sqlite3_reader::operator=(sqlite3_reader&& other) noexcept {
  if (this != &other) {
    close();
    m_Command = std::exchange(other.m_Command, nullptr);
    if (m_Command) m_Command->m_Reader = this;
  }
  return *this;
}

sqlite3_reader::~sqlite3_reader() { close(); }

void sqlite3_reader::Detach() {
  if (m_Command) std::exchange(m_Command, nullptr)->m_Reader = nullptr;
}

bool sqlite3_reader::read() {
  if (!m_Command) throw database_error("reader is closed");
  return m_Command->Step();
}

void sqlite3_reader::reset() {
  if (!m_Command) throw database_error("reader is closed");
  sqlite3_reset(m_Command->m_Statement);
}

void sqlite3_reader::close() {
  if (!m_Command) return;
  // Rewinding ends the statement's read of the database, so it holds no lock once its rows are done with.
  sqlite3_reset(m_Command->m_Statement);
  Detach();
}

sqlite3_stmt* sqlite3_reader::Column(int index) const {
  if (!m_Command) throw database_error("reader is closed");
  sqlite3_stmt* statement = m_Command->m_Statement;
  if (index < 0 || index >= sqlite3_column_count(statement)) throw database_error("index out of range");
  return statement;
}

bool sqlite3_reader::isnull(int index) const { return sqlite3_column_type(Column(index), index) == SQLITE_NULL; }

int32_t sqlite3_reader::getint(int index) const { return sqlite3_column_int(Column(index), index); }

int64_t sqlite3_reader::getint64(int index) const { return sqlite3_column_int64(Column(index), index); }

std::string sqlite3_reader::getstring(int index) const {
  std::string text;
  getstring(index, text);
  return text;
}

void sqlite3_reader::getstring(int index, std::string& text) const {
  sqlite3_stmt* statement = Column(index);
  const unsigned char* bytes = sqlite3_column_text(statement, index);
  if (!bytes) {
    text.clear();
    return;
  }
  text.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(statement, index)));
}

// ---- transaction

sqlite3_transaction::sqlite3_transaction(sqlite3_connection& connection, bool start) : m_Connection(connection) {
  if (start) begin();
}

sqlite3_transaction::~sqlite3_transaction() { rollback(); }

void sqlite3_transaction::begin() {
  m_Connection.executenonquery("begin;");
  m_Open = true;
}

void sqlite3_transaction::commit() {
  m_Connection.executenonquery("commit;");
  m_Open = false;
}

void sqlite3_transaction::rollback() noexcept {
  if (!m_Open) return;
  m_Open = false;
  try {
    m_Connection.executenonquery("rollback;");
  } catch (...) {
    // Nothing to add to the error that ended the transaction; a rollback SQLite did itself (after a
    // full disk, say) leaves no transaction to roll back and fails here harmlessly.
  }
}

}  // namespace sqlite3x
