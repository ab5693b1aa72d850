// Inside the Windows layer only: the per-user bus file of window messages (win_message.h), which holds
// the registered names, the global atoms and the windows of the user's processes. Each operation opens
// its own connection (a forked process never shares one); writes run in an immediate transaction, so
// two processes never hand out one number twice.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "StateFolders.h"
#include "win_error.h"

namespace platform {

// The numbers of registered names and atoms.
constexpr int64_t kFirstBusId = 0xC000;
constexpr int64_t kLastBusId = 0xFFFF;

// <runtime>/user-<uid>, made 0700 when missing; empty when the folder there is not one to trust
// (MakePrivateFolder).
inline std::string MessageBusFolder() {
  std::string folder = RuntimeFolder() + "/user-" + std::to_string(geteuid());
  return MakePrivateFolder(folder, 0700) ? folder : std::string();
}

// One connection to the bus file for one operation.
class BusFile {
 public:
  BusFile() {
    const std::string folder = MessageBusFolder();
    if (folder.empty()) return;
    // The file is made (or tightened) 0600 first; SQLite gives its journal the same
    // mode. No link is followed.
    const std::string path = folder + "/bus.db";
    if (!PreparePrivateFile(path, 0600, true)) return;
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
      Close();
      return;
    }
    sqlite3_busy_timeout(db_, 10000);
    if (!Exec("CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY, key TEXT UNIQUE NOT NULL);"
              "CREATE TABLE IF NOT EXISTS atoms(id INTEGER PRIMARY KEY, key TEXT UNIQUE NOT NULL, name TEXT NOT NULL,"
              " count INTEGER NOT NULL);"
              "CREATE TABLE IF NOT EXISTS windows(hwnd INTEGER PRIMARY KEY, pid INTEGER NOT NULL, title TEXT NOT NULL);"))
      Close();
  }
  ~BusFile() { Close(); }
  BusFile(const BusFile&) = delete;
  BusFile& operator=(const BusFile&) = delete;

  bool Ok() const { return db_ != nullptr; }
  bool Exec(const char* sql) { return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  // A prepared statement with its text and integer arguments bound in order.
  class Query {
   public:
    Query(sqlite3* db, const char* sql) {
      if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Query() { sqlite3_finalize(stmt_); }
    Query& Bind(const std::string& text) {
      if (stmt_) sqlite3_bind_text(stmt_, ++index_, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      return *this;
    }
    Query& Bind(int64_t value) {
      if (stmt_) sqlite3_bind_int64(stmt_, ++index_, value);
      return *this;
    }
    bool Row() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }
    bool Run() { return stmt_ && sqlite3_step(stmt_) == SQLITE_DONE; }
    int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) {
      const unsigned char* text = sqlite3_column_text(stmt_, column);
      return text ? reinterpret_cast<const char*>(text) : "";
    }

   private:
    sqlite3_stmt* stmt_ = nullptr;
    int index_ = 0;
  };
  Query Prepare(const char* sql) { return Query(db_, sql); }

  // Starts the transaction of a write; false with ERROR_GEN_FAILURE when the bus cannot be written.
  bool BeginWrite() {
    if (Ok() && Exec("BEGIN IMMEDIATE")) return true;
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  // The number the query (one key argument) finds, 0 when none.
  int64_t FindId(const char* sql, const std::string& key) {
    Query found = Prepare(sql);
    return found.Bind(key).Row() ? found.Int(0) : 0;
  }

  // The lowest free number of the table (names and atoms share the range), 0 when none is left.
  int64_t FreeId(const char* sql) {
    Query next = Prepare(sql);
    if (!next.Row()) return 0;
    const int64_t id = next.Int(0);
    return id >= kFirstBusId && id <= kLastBusId ? id : 0;
  }

 private:
  void Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  sqlite3* db_ = nullptr;
};

}  // namespace platform
