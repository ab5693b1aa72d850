// The registry over SQLite. Each database holds
//   keys(id, parent, name, fold, view)  - one row per key, roots have parent 0; unique on (parent, fold)
//   vals(key, name, fold, type, data, seq) - one row per value; seq keeps the creation order
// where fold is the upper-cased name computed here (so the sqlite3 tool can read the files) and string
// data is the UTF-8 form of exactly the units written. An index on vals(key, seq) (added to older files
// when they are first opened for writing) finds a key's next sequence number and its values in order.
//
// An open key remembers its logical path, not its id: each call resolves the path again, so a key deleted
// behind an open handle reports ERROR_KEY_DELETED. A connection remembers the ids it resolved and forgets
// them all when it deletes keys, when a call that made keys is rolled back, and when the database's
// data_version shows that another connection (another process, or a transaction of this one) committed.
//
// Enumeration by index goes on from a cursor kept with the handle: the position of the entry the last
// enumeration call gave, valid while the key's change counter on that connection is what it was then
// (any write to the key's values or subkeys counts, as does anything that makes the connection forget
// its ids); otherwise the entry is found by counting from the first.
//
// Each call runs in one SQLite transaction of its own - a write call under the write lock (BEGIN
// IMMEDIATE), a read call on one snapshot - or, for a key of a registry transaction, in a savepoint of
// that transaction's own connection.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <time.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "FaultsInternal.h"
#include "HandlesInternal.h"
#include "PathsInternal.h"
#include "RegistryInternal.h"
#include "ShellInternal.h"
#include "SecurityInternal.h"
#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "win_transaction.h"
#include "windows.h"

namespace platform {
namespace {

constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000 /*DELETE*/ |
                                0x00040000 /*WRITE_DAC*/ | 0x00080000 /*WRITE_OWNER*/ | 0x40000000 /*GENERIC_WRITE*/ |
                                0x10000000 /*GENERIC_ALL*/;

thread_local bool t_systemAccess = false;

// Writes of this process (calls that may write, and ends of registry transactions): begun and ended, so
// that a mark is not taken while one runs (see GetRegistryMark).
std::atomic<uint64_t> g_writesBegun{0};
std::atomic<uint64_t> g_writesEnded{0};

struct WriteCount {
  explicit WriteCount(bool write) : m_write(write) {
    if (m_write) g_writesBegun.fetch_add(1, std::memory_order_acq_rel);
  }
  ~WriteCount() {
    if (m_write) g_writesEnded.fetch_add(1, std::memory_order_acq_rel);
  }
  WriteCount(const WriteCount&) = delete;
  WriteCount& operator=(const WriteCount&) = delete;

 private:
  bool m_write;
};

// ---------------------------------------------------------------------------------------------------
// Statements (each text is prepared once per connection, keyed by its address)

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, view INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB, seq INTEGER NOT NULL, PRIMARY KEY(key, fold));"
    "CREATE INDEX IF NOT EXISTS vals_seq ON vals(key, seq);";
const char kBegin[] = "BEGIN";
const char kBeginImmediate[] = "BEGIN IMMEDIATE";
const char kCommit[] = "COMMIT";
const char kRollback[] = "ROLLBACK";
const char kSavepoint[] = "SAVEPOINT regcall";
const char kRelease[] = "RELEASE regcall";
const char kRollbackTo[] = "ROLLBACK TO regcall";
const char kDataVersion[] = "PRAGMA data_version";
const char kFindChild[] = "SELECT id FROM keys WHERE parent=?1 AND fold=?2";
const char kCreateChild[] = "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)";
const char kHasChildren[] = "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1";
const char kQueryValue[] = "SELECT type, data FROM vals WHERE key=?1 AND fold=?2";
const char kSetValue[] =
    "INSERT INTO vals(key, name, fold, type, data, seq) VALUES(?1, ?2, ?3, ?4, ?5, "
    " (SELECT IFNULL(MAX(seq), 0) + 1 FROM vals WHERE key=?1)) "
    "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data";
const char kDeleteValue[] = "DELETE FROM vals WHERE key=?1 AND fold=?2";
const char kDeleteValuesOfKey[] = "DELETE FROM vals WHERE key=?1";
// The ids of a tree of keys: those that `start` selects and every key below them.
#define REGISTRY_TREE(start) \
  "WITH RECURSIVE t(id) AS (" start " UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent=t.id) "
const char kDeleteTreeValues[] = REGISTRY_TREE("SELECT ?1") "DELETE FROM vals WHERE key IN (SELECT id FROM t)";
const char kDeleteTreeKeys[] = REGISTRY_TREE("SELECT ?1") "DELETE FROM keys WHERE id IN (SELECT id FROM t)";
const char kDeleteBelowValues[] =
    REGISTRY_TREE("SELECT id FROM keys WHERE parent=?1") "DELETE FROM vals WHERE key IN (SELECT id FROM t)";
const char kDeleteBelowKeys[] =
    REGISTRY_TREE("SELECT id FROM keys WHERE parent=?1") "DELETE FROM keys WHERE id IN (SELECT id FROM t)";
#undef REGISTRY_TREE
const char kEnumKey[] = "SELECT name, fold FROM keys WHERE parent=?1 ORDER BY fold LIMIT 1 OFFSET ?2";
const char kEnumKeyAfter[] = "SELECT name, fold FROM keys WHERE parent=?1 AND fold>?2 ORDER BY fold LIMIT 1";
const char kEnumKeyAt[] = "SELECT name, fold FROM keys WHERE parent=?1 AND fold>=?2 ORDER BY fold LIMIT 1";
const char kEnumValue[] = "SELECT name, type, data, seq FROM vals WHERE key=?1 ORDER BY seq LIMIT 1 OFFSET ?2";
const char kEnumValueAfter[] = "SELECT name, type, data, seq FROM vals WHERE key=?1 AND seq>?2 ORDER BY seq LIMIT 1";
const char kEnumValueAt[] = "SELECT name, type, data, seq FROM vals WHERE key=?1 AND seq>=?2 ORDER BY seq LIMIT 1";
const char kSubKeyNames[] = "SELECT name FROM keys WHERE parent=?1";
const char kValueRows[] = "SELECT name, type, data FROM vals WHERE key=?1";

bool IsDamage(int rc) { return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB; }

// Writes a line about the database to standard error once per process for each kind of event, so that
// a call retried many times does not repeat it.
void SayOnce(const std::string& kind, const std::string& path, const std::string& text) {
  static std::mutex lock;
  static std::set<std::string> said;
  std::lock_guard<std::mutex> guard(lock);
  if (said.insert(kind + "\n" + path).second) std::fprintf(stderr, "platform: %s\n", text.c_str());
}

// Writes the first damage seen in each database to stderr, once per process.
void ReportDamage(const std::string& path, const std::string& message) {
  SayOnce("damage", path,
          "the registry database " + path + " is damaged (" + message + "); its calls give 1015");
}

// ---------------------------------------------------------------------------------------------------
// Connections

// One SQLite connection to a registry database, with its prepared statements and the key ids it
// resolved. `lock` is held for every call on the connection and guards all the other members.
class RegistryDb {
 public:
  RegistryDb(sqlite3* db, std::string path) : db(db), path(std::move(path)), serial(NextSerial()) {}
  ~RegistryDb() {
    for (auto& entry : m_statements) sqlite3_finalize(entry.second);
    sqlite3_close(db);  // an unfinished transaction is rolled back
  }
  RegistryDb(const RegistryDb&) = delete;
  RegistryDb& operator=(const RegistryDb&) = delete;

  // The prepared statement of the text, or null (the error noted).
  sqlite3_stmt* Prepared(const char* sql) {
    auto found = m_statements.find(sql);
    if (found != m_statements.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      Note(rc);
      sqlite3_finalize(stmt);
      return nullptr;
    }
    m_statements.emplace(sql, stmt);
    return stmt;
  }
  // Remembers a failure of the current call; damage makes the call give 1015.
  void Note(int rc) {
    if (IsDamage(rc) && !damaged) {
      damaged = true;
      damage = sqlite3_errmsg(db);
    }
  }
  void ForgetKeys() {
    keyIds.clear();
    ++epoch;
    keyChanges.clear();
  }
  // Notes a change of the key's values or subkeys (made, or tried and undone).
  void KeyChanged(int64_t id) {
    if (keyChanges.size() >= 10000) {
      ++epoch;  // bounds the table: every counter then starts again under a new epoch
      keyChanges.clear();
    }
    ++keyChanges[id];
  }
  // The key's change counter: the epoch and the changes noted since.
  std::pair<uint64_t, uint64_t> ChangeCounter(int64_t id) const {
    auto found = keyChanges.find(id);
    return {epoch, found == keyChanges.end() ? 0 : found->second};
  }

  std::mutex lock;
  sqlite3* const db;
  const std::string path;
  bool damaged = false;       // the current call met a damaged database
  std::string damage;         // SQLite's text for it
  bool keysMade = false;      // the current call created keys
  bool inTransaction = false; // the connection of an active registry transaction
  bool retired = false;       // the connection of a transaction that ended
  int64_t dataVersion = -1;
  std::unordered_map<std::string, int64_t> keyIds;  // folded physical path ("HKCU\SOFTWARE\X") to id
  const uint64_t serial;  // unique in the process, so that a cursor knows the connection it was made on
  uint64_t epoch = 0;     // counts the times every key's change counter started again
  std::unordered_map<int64_t, uint64_t> keyChanges;  // by key id: changes in this epoch

 private:
  static uint64_t NextSerial() {
    static std::atomic<uint64_t> next{1};
    return next++;
  }
  std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};

// A use of a prepared statement; resets it (and its bindings) when it goes.
class Statement {
 public:
  Statement(RegistryDb& c, const char* sql) : m_conn(c), m_stmt(c.Prepared(sql)) {}
  ~Statement() {
    if (!m_stmt) return;
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, int64_t v) {
    if (m_stmt) sqlite3_bind_int64(m_stmt, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    if (m_stmt) sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const std::string& v) {
    if (m_stmt) sqlite3_bind_blob(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error (noted on the connection).
  int Step() {
    if (!m_stmt) return SQLITE_ERROR;
    int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) m_conn.Note(rc);
    return rc;
  }
  int64_t Int(int col) { return sqlite3_column_int64(m_stmt, col); }
  std::string Text(int col) {
    const void* p = sqlite3_column_blob(m_stmt, col);
    int n = sqlite3_column_bytes(m_stmt, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  RegistryDb& m_conn;
  sqlite3_stmt* m_stmt;
};

bool RunSql(RegistryDb& c, const char* sql) { return Statement(c, sql).Step() == SQLITE_DONE; }

constexpr unsigned kDatabaseMode = 0600;

// ---------------------------------------------------------------------------------------------------
// The verified copy
//
// After a write that was kept, and at most once a minute per database, the database is copied with
// SQLite's backup API to "registry.db.backup": written as "registry.db.backup.tmp", checked
// (PRAGMA quick_check), synced and renamed into place, so the copy is always a whole database that
// reads. A database found damaged, missing or of no bytes when a connection opens it gets the copy in its
// place (RestoreDatabase); a database of no bytes or none at all is never made anew while a copy exists,
// so that a new empty database's first write can never replace the copy. Standard error says what was
// done, and when a copy cannot be made or put in place.

constexpr int64_t kCopyIntervalSeconds = 60;

// What PRAGMA quick_check says of an open database: 1 it reads, 0 it is damaged, -1 it cannot tell (busy,
// no access), which is never taken for damage.
int QuickCheck(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  int verdict = IsDamage(rc) ? 0 : -1;
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    verdict = text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0 ? 1 : 0;
  }
  sqlite3_finalize(st);
  return verdict;
}

// The same for the file at the path.
int CheckDatabaseFile(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  int verdict = IsDamage(rc) ? 0 : -1;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    verdict = QuickCheck(db);
  }
  sqlite3_close(db);
  return verdict;
}

// Syncs the file or folder at the path (a step of the fault injection, as every write of the copies is).
bool SyncPath(const std::string& path, int flags) {
  if (StepFails(path)) return false;
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// When each database was last copied by this process (seconds), under its lock.
struct CopyTimes {
  std::mutex lock;
  std::map<std::string, int64_t> byPath;
};

CopyTimes& LastCopies() {
  static CopyTimes* times = new CopyTimes;  // never destroyed: writes may come during exit
  return *times;
}

// Copies the connection's database to its verified copy; caller holds the connection's lock. The first
// write of the process makes one, then one a minute at most. A copy that cannot be made leaves the
// previous one as it was, and standard error says so.
void KeepVerifiedCopy(RegistryDb& c) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  {
    CopyTimes& times = LastCopies();
    std::lock_guard<std::mutex> guard(times.lock);
    auto found = times.byPath.find(c.path);
    if (found != times.byPath.end() && now - found->second < kCopyIntervalSeconds && now >= found->second) return;
    times.byPath[c.path] = now;
  }
  const std::string copy = c.path + ".backup";
  const std::string temp = copy + ".tmp";
  UnlinkStep(temp);
  bool ok = PreparePrivateFile(temp, kDatabaseMode, true);
  sqlite3* out = nullptr;
  ok = ok && sqlite3_open_v2(temp.c_str(), &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_backup* backup = sqlite3_backup_init(out, "main", c.db, "main");
    ok = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
    if (backup) ok = sqlite3_backup_finish(backup) == SQLITE_OK && ok;
    ok = ok && QuickCheck(out) == 1;
  }
  sqlite3_close(out);
  ok = ok && SyncPath(temp, O_RDONLY) && RenameStep(temp, copy);
  if (!ok) {
    const int error = errno;
    unlink(temp.c_str());
    SayOnce("copy", c.path,
            "the verified copy " + copy + " of the registry database could not be made (" + std::strerror(error) +
                "); the previous copy is kept");
    return;
  }
  SyncPath(FolderOf(copy), O_RDONLY | O_DIRECTORY);
}

// The database file at the path as a start finds it.
enum class Found { kReads, kDamaged, kMissing, kEmpty, kUnknown };

Found FindDatabase(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Found::kMissing : Found::kUnknown;
  if (!S_ISREG(st.st_mode)) return Found::kUnknown;  // a link or another kind of entry is never replaced
  // A file of no bytes is what a new database is before its first write: SQLite reads it as an empty
  // database, but where a copy exists it is what is left of the database, not a new one.
  if (st.st_size == 0) return Found::kEmpty;
  const int verdict = CheckDatabaseFile(path);
  return verdict == 1 ? Found::kReads : verdict == 0 ? Found::kDamaged : Found::kUnknown;
}

// Copies the file to the new file temp (made owner-only), synced; false with errno on failure.
bool CopyDatabaseFile(const std::string& from, const std::string& temp) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  int out = -1;
  bool ok = in >= 0 && !StepFails(temp);
  if (ok) out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kDatabaseMode);
  ok = ok && out >= 0;
  char buffer[65536];
  for (ssize_t got; ok && (got = read(in, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      ok = false;
    } else if (StepFails(temp)) {
      ok = false;
    } else {
      const ssize_t put = write(out, buffer, static_cast<size_t>(got));
      if (put != got) {
        if (put >= 0) errno = ENOSPC;
        ok = false;
      }
    }
  }
  ok = ok && !StepFails(temp) && fsync(out) == 0;
  const int error = errno;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  errno = error;
  return ok;
}

// Takes the folder's lock (flock on the folder) while a start restores its database, so that of two
// processes that find the same loss only one restores it; the other then finds the database in place.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) : m_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd >= 0) flock(m_fd, LOCK_EX);
  }
  ~FolderLock() {
    if (m_fd >= 0) close(m_fd);  // drops the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int m_fd;
};

// Before a connection opens the database. A database that is damaged, missing or of no bytes while its
// verified copy reads (or, when the copy does not, a left-over whole restore file) is replaced by that
// copy: the copy is written as "registry.db.restore.tmp", synced, and renamed over the database, so the
// database's name is never missing on the way; a damaged database stays as
// "registry.db.damaged-<seconds>" (its -wal and -shm with it, as they belong to it). Standard error says
// what was done. False when the database must not be opened: it is missing or of no bytes while a copy
// exists that could not be put in its place (or could not be checked) - a new empty database would be
// made, and its first write would replace the good copy. A damaged database that cannot be restored is
// opened (its calls then report the damage).
bool RestoreDatabase(const std::string& path) {
  Found found = FindDatabase(path);
  if (found == Found::kReads || found == Found::kUnknown) return true;
  const std::string copy = path + ".backup";
  const std::string temp = path + ".restore.tmp";
  struct stat st {};
  if (found != Found::kDamaged && lstat(copy.c_str(), &st) != 0 && lstat(temp.c_str(), &st) != 0)
    return true;  // a new database: nothing was ever kept here
  FolderLock lock(FolderOf(path));
  found = FindDatabase(path);  // another process may have restored it meanwhile
  if (found == Found::kReads || found == Found::kUnknown) return true;
  const bool lost = found != Found::kDamaged;  // missing or of no bytes
  const int copyVerdict = CheckDatabaseFile(copy);
  std::string source = copy;
  if (copyVerdict != 1) {
    // A restore file that a start left behind is whole when it reads: it was synced before its rename.
    if (lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && CheckDatabaseFile(temp) == 1) {
      source = temp;
    } else if (copyVerdict == -1 && lstat(copy.c_str(), &st) == 0) {
      if (!lost) return true;
      SayOnce("unchecked", path,
              "the registry database " + path + " is missing and its verified copy " + copy +
                  " cannot be checked now; the database is not made anew");
      return false;
    } else {
      if (lost)
        SayOnce("no copy", path,
                "the registry database " + path + " is missing and no verified copy of it reads; a new one is made");
      return true;
    }
  }
  std::string aside = path + ".damaged-" + std::to_string(static_cast<int64_t>(time(nullptr)));
  for (int n = 1; lstat(aside.c_str(), &st) == 0; ++n)
    aside = path + ".damaged-" + std::to_string(static_cast<int64_t>(time(nullptr))) + "-" + std::to_string(n);
  bool ok = true;
  if (source != temp) {
    UnlinkStep(temp);
    ok = CopyDatabaseFile(source, temp);
  }
  // The damaged file keeps its bytes under a second name; the copy then takes the database's name.
  if (ok && found == Found::kDamaged) ok = !StepFails(path) && link(path.c_str(), aside.c_str()) == 0;
  if (ok) {
    for (const char* part : {"-wal", "-shm"}) {
      // What is left of the lost or damaged database's log is not the copy's: it goes with the damage.
      if (lstat((path + part).c_str(), &st) != 0) continue;
      ok = ok && RenameStep(path + part, aside + part);
    }
  }
  ok = ok && RenameStep(temp, path);
  const int error = errno;
  if (ok) SyncPath(FolderOf(path), O_RDONLY | O_DIRECTORY);
  if (!ok) {
    if (source != temp) unlink(temp.c_str());
    SayOnce("restore", path,
            "the registry database " + path + " is " + (lost ? "missing" : "damaged") + " and its verified copy " +
                source + " could not be put in its place (" + std::strerror(error) + ")" +
                (lost ? "; the database is not made anew" : ""));
    return !lost;
  }
  if (lost) {
    std::fprintf(stderr, "platform: the registry database %s was missing or empty; its verified copy of %s is used\n",
                 path.c_str(), source.c_str());
  } else {
    std::fprintf(stderr,
                 "platform: the registry database %s was damaged; it is kept as %s and its verified copy of %s "
                 "is used\n",
                 path.c_str(), aside.c_str(), source.c_str());
  }
  return true;
}

// A new connection to the folder's database, made (with its folders) when missing; read-only when it
// cannot be written. Null when it cannot be opened at all.
// The database and its -wal and -shm are their owner's alone (SQLite gives the latter two the main
// file's mode); files of an earlier version, made 0644, are tightened. Nothing there is reached through
// a link, and a folder someone else could change is not used.
std::shared_ptr<RegistryDb> OpenConnection(const std::string& folder, unsigned mode) {
  std::string path = folder + "/registry.db";
  sqlite3* db = nullptr;
  if (!MakePrivateFolder(folder, mode) || !RestoreDatabase(path)) return nullptr;
  bool writable = PreparePrivateFile(path, kDatabaseMode, true) && TightenPrivateFile(path + "-wal", kDatabaseMode) &&
                  TightenPrivateFile(path + "-shm", kDatabaseMode) &&
                  sqlite3_open_v2(path.c_str(), &db,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                  nullptr) == SQLITE_OK;
  if (!writable) {
    if (db) sqlite3_close(db);
    db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
      if (db) sqlite3_close(db);
      return nullptr;
    }
  }
  sqlite3_busy_timeout(db, 5000);
  if (writable) {
    // On a damaged file these fail; the calls then meet the damage themselves and report it.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  }
  return std::make_shared<RegistryDb>(db, path);
}

// Where a domain's database lies.
struct Domain {
  std::string folder;
  unsigned mode = 0700;
};

struct Stores {
  std::mutex lock;  // guards the members; never held during a call's database work
  std::map<std::string, std::shared_ptr<RegistryDb>> open;  // the shared connections, by folder
  uint64_t generation = 0;
  Domain machine, user;  // as the settings of that generation name them
};

Stores& TheStores() {
  static Stores* stores = new Stores;  // never destroyed: keys may be used during exit
  return *stores;
}

// The domain's folder; caller holds the stores' lock. Looking the user up on every call would cost more
// than the call itself, so the folders are kept until the settings change.
const Domain& DomainOf(Stores& s, bool machine) {
  if (s.generation != SettingsGeneration()) {
    // A test moved the state folder: connections to the old files are of no further use (calls in
    // progress keep theirs until they end).
    s.open.clear();
    s.generation = SettingsGeneration();
    s.machine = Domain{MachineStateFolder() + "/machine", 0755};
    s.user = Domain{UserStateFolder(), 0700};
  }
  return machine ? s.machine : s.user;
}

Domain DomainOf(bool machine) {
  Stores& s = TheStores();
  std::lock_guard<std::mutex> guard(s.lock);
  return DomainOf(s, machine);
}

// The process's shared connection to the domain's database, or null when it cannot be opened.
std::shared_ptr<RegistryDb> SharedConnection(bool machine) {
  Stores& s = TheStores();
  std::lock_guard<std::mutex> guard(s.lock);
  const Domain& domain = DomainOf(s, machine);
  auto found = s.open.find(domain.folder);
  if (found != s.open.end()) return found->second;
  auto conn = OpenConnection(domain.folder, domain.mode);
  if (conn) s.open[domain.folder] = conn;
  return conn;
}

// ---------------------------------------------------------------------------------------------------
// Transactions

class TransactionObject : public HandleObject {
 public:
  enum class State { Active, Committed, RolledBack };
  HandleKind Kind() const override { return HandleKind::Other; }
  ~TransactionObject() override { End(false); }

  // The transaction's connection to the domain's database, opened and write-locked on first use.
  LSTATUS ConnectionFor(bool machine, std::shared_ptr<RegistryDb>& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_state != State::Active) return ERROR_TRANSACTION_NOT_ACTIVE;
    auto found = m_joined.find(machine);
    if (found != m_joined.end()) {
      out = found->second;
      return ERROR_SUCCESS;
    }
    Domain domain = DomainOf(machine);
    auto conn = OpenConnection(domain.folder, domain.mode);
    if (!conn) return ERROR_REGISTRY_IO_FAILED;
    if (!RunSql(*conn, kBeginImmediate)) {
      if (!conn->damaged) return ERROR_REGISTRY_IO_FAILED;
      ReportDamage(conn->path, conn->damage);
      return ERROR_REGISTRY_CORRUPT;
    }
    conn->inTransaction = true;
    m_joined[machine] = conn;
    out = conn;
    return ERROR_SUCCESS;
  }

  // Commits (or rolls back) the work in every database the transaction touched, one after the other;
  // 0, or the error that made a commit fail (that database's work, and what was not yet committed, is
  // then rolled back).
  DWORD End(bool commit) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_state == State::Committed) return ERROR_TRANSACTION_ALREADY_COMMITTED;
    if (m_state == State::RolledBack) return ERROR_TRANSACTION_ALREADY_ABORTED;
    DWORD error = 0;
    for (auto& entry : m_joined) {
      RegistryDb& c = *entry.second;
      std::lock_guard<std::mutex> callGuard(c.lock);  // waits for a call in progress
      c.damaged = false;
      if (commit && error == 0 && !RunSql(c, kCommit)) {
        error = c.damaged ? ERROR_REGISTRY_CORRUPT : ERROR_REGISTRY_IO_FAILED;
        if (c.damaged) ReportDamage(c.path, c.damage);
      } else if (commit && error == 0) {
        KeepVerifiedCopy(c);
      }
      if (!sqlite3_get_autocommit(c.db)) RunSql(c, kRollback);
      c.inTransaction = false;
      c.retired = true;
    }
    m_joined.clear();  // each connection closes when the last call on it lets go
    m_state = (commit && error == 0) ? State::Committed : State::RolledBack;
    return error;
  }

 private:
  std::mutex m_lock;  // guards m_state and m_joined; taken before a connection's lock, never after
  State m_state = State::Active;
  std::map<bool, std::shared_ptr<RegistryDb>> m_joined;  // by domain (machine: true)
};

std::shared_ptr<TransactionObject> TransactionFor(HANDLE handle) {
  DWORD saved = GetLastError();
  auto object = std::dynamic_pointer_cast<TransactionObject>(LookupHandle(handle));
  SetLastError(saved);
  return object;
}

// ---------------------------------------------------------------------------------------------------
// Keys, names and paths

// Where the last enumeration of one kind (values or subkeys) on a key handle stopped: the index it gave
// and the position of that entry (its sequence number, or its folded name), with what it was valid for.
struct EnumCursor {
  bool set = false;
  uint64_t connection = 0;                   // the connection's serial
  int64_t keyId = 0;
  std::pair<uint64_t, uint64_t> change{0, 0};  // the key's change counter then
  DWORD index = 0;
  int64_t seq = 0;
  std::string fold;
};

// The cursors of one handle, with their own lock (calls on one handle may come from several threads).
// A key object copied for a child starts without cursors.
struct EnumCursors {
  EnumCursors() = default;
  EnumCursors(const EnumCursors&) {}
  EnumCursors& operator=(const EnumCursors&) { return *this; }
  std::mutex lock;
  EnumCursor values, keys;
};

struct KeyObject : HandleObject {
  HandleKind Kind() const override { return HandleKind::RegistryKey; }
  bool machine = true;
  std::wstring root;                  // "HKLM", "HKCU", "HKU", "HKCC", "HKDD"
  std::vector<std::wstring> logical;  // components below the root, as the caller named them
  bool view64 = false;
  REGSAM access = KEY_ALL_ACCESS;
  std::shared_ptr<TransactionObject> transaction;  // the registry transaction the key's calls belong to
  mutable EnumCursors cursors;
};

std::string Utf8(const std::wstring& s) { return WideToUtf8(s.data(), s.size()); }
std::wstring Wide(const std::string& s) { return Utf8ToWide(s.data(), s.size()); }

std::string Fold(const std::wstring& name) {
  std::wstring upper(name);
  for (auto& ch : upper) ch = UpperChar(ch);
  return Utf8(upper);
}

std::vector<std::wstring> SplitKeyPath(LPCWSTR path) {
  std::vector<std::wstring> parts;
  if (!path) return parts;
  std::wstring current;
  for (const wchar_t* p = path; *p; ++p) {
    if (*p == L'\\') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// The stored path of a key: the default view of HKLM\SOFTWARE (but not its Classes) lies below
// SOFTWARE\WOW6432Node, as it does for a 32-bit program on 64-bit Windows.
std::vector<std::wstring> PhysicalPath(const KeyObject& key) {
  std::vector<std::wstring> path = key.logical;
  if (key.root == L"HKLM" && !key.view64 && path.size() >= 2 && NamesEqualIgnoringCase(path[0], L"SOFTWARE") &&
      !NamesEqualIgnoringCase(path[1], L"Classes") && !NamesEqualIgnoringCase(path[1], L"WOW6432Node"))
    path.insert(path.begin() + 1, L"WOW6432Node");
  return path;
}

int64_t FindChild(RegistryDb& c, int64_t parent, const std::string& fold) {
  Statement st(c, kFindChild);
  st.Bind(1, parent).Bind(2, fold);
  return st.Step() == SQLITE_ROW ? st.Int(0) : 0;
}

int64_t CreateChild(RegistryDb& c, int64_t parent, const std::wstring& name, const std::string& fold) {
  Statement st(c, kCreateChild);
  st.Bind(1, parent).Bind(2, Utf8(name)).Bind(3, fold);
  c.KeyChanged(parent);
  if (st.Step() != SQLITE_DONE) return 0;
  c.keysMade = true;
  return sqlite3_last_insert_rowid(c.db);
}

// The key's id, or 0 when it does not exist. With create set, missing keys (the root included) are made
// and created is set when the last one was new.
int64_t Resolve(RegistryDb& c, const KeyObject& key, bool create, bool* created = nullptr) {
  if (created) *created = false;
  std::vector<std::wstring> parts = PhysicalPath(key);
  std::vector<std::string> folds;
  folds.reserve(parts.size() + 1);
  folds.push_back(Fold(key.root));
  for (const auto& part : parts) folds.push_back(Fold(part));
  std::string path = folds[0];
  for (size_t i = 1; i < folds.size(); ++i) path += '\\' + folds[i];
  auto known = c.keyIds.find(path);
  if (known != c.keyIds.end()) return known->second;

  int64_t id = 0;
  path.clear();
  for (size_t i = 0; i < folds.size(); ++i) {
    if (i > 0) path += '\\';
    path += folds[i];
    auto cached = c.keyIds.find(path);
    int64_t next = cached != c.keyIds.end() ? cached->second : FindChild(c, id, folds[i]);
    if (!next) {
      if (!create) return 0;
      next = CreateChild(c, id, i == 0 ? key.root : parts[i - 1], folds[i]);
      if (!next) return 0;
      if (created) *created = true;
    }
    if (cached == c.keyIds.end()) c.keyIds.emplace(path, next);
    id = next;
  }
  return id;
}

bool DomainWritable(const KeyObject& key) { return !key.machine || t_systemAccess || IsProcessElevated(); }

// The predefined roots; HKCR is HKLM\SOFTWARE\Classes.
std::shared_ptr<KeyObject> Predefined(HKEY key) {
  auto make = [](bool machine, const wchar_t* root, std::vector<std::wstring> logical) {
    auto k = std::make_shared<KeyObject>();
    k->machine = machine;
    k->root = root;
    k->logical = std::move(logical);
    return k;
  };
  switch (reinterpret_cast<ULONG_PTR>(key)) {
    case 0x80000000: return make(true, L"HKLM", {L"SOFTWARE", L"Classes"});
    case 0x80000001: return make(false, L"HKCU", {});
    case 0x80000002: return make(true, L"HKLM", {});
    case 0x80000003: return make(true, L"HKU", {});
    case 0x80000005: return make(true, L"HKCC", {});
    case 0x80000006: return make(true, L"HKDD", {});
    default: return nullptr;
  }
}

std::shared_ptr<KeyObject> KeyFor(HKEY key) {
  if (auto p = Predefined(key)) return p;
  DWORD saved = GetLastError();
  auto object = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key), HandleKind::RegistryKey);
  SetLastError(saved);
  return object;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The caller's bytes in the form the database keeps, and back.
std::string ToStored(DWORD type, const BYTE* data, DWORD size) {
  if (!data || size == 0) return std::string();
  if (IsStringType(type)) {
    return WideToUtf8(reinterpret_cast<const wchar_t*>(data), size / sizeof(WCHAR));
  }
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string FromStored(DWORD type, const std::string& stored) {
  if (!IsStringType(type)) return stored;
  std::wstring units = Wide(stored);
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(WCHAR));
}

// Copies bytes out the Windows way: null data asks for the size; a short buffer gives 234 and the size.
LSTATUS CopyValueOut(const std::string& bytes, LPBYTE data, LPDWORD dataSize) {
  DWORD needed = static_cast<DWORD>(bytes.size());
  if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (!data) {
    *dataSize = needed;
    return ERROR_SUCCESS;
  }
  if (*dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, bytes.data(), needed);
  *dataSize = needed;
  return ERROR_SUCCESS;
}

LSTATUS CopyName(const std::wstring& name, LPWSTR buffer, LPDWORD size) {
  if (!buffer || !size) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::wmemcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Deletes the key with every key and value below it (or, without includeSelf, only what it holds).
bool DeleteSubtree(RegistryDb& c, int64_t id, bool includeSelf) {
  c.ForgetKeys();
  Statement values(c, includeSelf ? kDeleteTreeValues : kDeleteBelowValues);
  values.Bind(1, id);
  if (values.Step() != SQLITE_DONE) return false;
  if (!includeSelf) {
    Statement own(c, kDeleteValuesOfKey);
    own.Bind(1, id);
    if (own.Step() != SQLITE_DONE) return false;
  }
  Statement keys(c, includeSelf ? kDeleteTreeKeys : kDeleteBelowKeys);
  keys.Bind(1, id);
  return keys.Step() == SQLITE_DONE;
}

// The child key object named by subKey below the parent, with the view the access asks for; it belongs
// to the parent's transaction.
std::shared_ptr<KeyObject> ChildOf(const KeyObject& parent, LPCWSTR subKey, REGSAM access) {
  auto child = std::make_shared<KeyObject>(parent);
  for (auto& part : SplitKeyPath(subKey)) child->logical.push_back(part);
  if (access & KEY_WOW64_64KEY) child->view64 = true;
  if (access & KEY_WOW64_32KEY) child->view64 = false;
  child->access = access;
  return child;
}

// ---------------------------------------------------------------------------------------------------
// Calls

// The call's SQLite transaction: its own (BEGIN IMMEDIATE for a write, BEGIN for a read), or a savepoint
// when the connection belongs to a registry transaction.
class CallScope {
 public:
  CallScope(RegistryDb& c, bool write) : m_conn(c), m_write(write) {
    c.damaged = false;
    c.keysMade = false;
    if (c.inTransaction) {
      m_ok = !write || RunSql(c, kSavepoint);
      return;
    }
    if (!sqlite3_get_autocommit(c.db)) RunSql(c, kRollback);  // left over by a failed commit
    m_ok = RunSql(c, write ? kBeginImmediate : kBegin);
    if (!m_ok) return;
    // Ids resolved before another connection committed may name keys it deleted.
    Statement version(c, kDataVersion);
    m_ok = version.Step() == SQLITE_ROW;
    if (m_ok && version.Int(0) != c.dataVersion) {
      c.ForgetKeys();
      c.dataVersion = version.Int(0);
    }
  }
  ~CallScope() {
    if (m_ok && !m_finished) Finish(false);
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  bool ok() const { return m_ok; }
  // Keeps or undoes the call's work; false when keeping it failed.
  bool Finish(bool keep) {
    m_finished = true;
    RegistryDb& c = m_conn;
    bool kept = true;
    if (c.inTransaction) {
      if (!m_write) return true;
      if (keep) kept = RunSql(c, kRelease);
      if (!keep || !kept) {
        RunSql(c, kRollbackTo);
        RunSql(c, kRelease);
      }
    } else {
      if (keep || !m_write) kept = RunSql(c, kCommit);
      if (!sqlite3_get_autocommit(c.db)) RunSql(c, kRollback);
    }
    if (m_write && (!keep || !kept) && c.keysMade) c.ForgetKeys();  // their ids are gone with the work
    return kept;
  }

 private:
  RegistryDb& m_conn;
  bool m_write;
  bool m_ok = false;
  bool m_finished = false;
};

// Runs fn(connection) as one call on the key's database and keeps the caller's last error. A write's work
// is kept only when fn returns ERROR_SUCCESS; a damaged database gives ERROR_REGISTRY_CORRUPT whatever fn
// returned.
template <class Fn>
LSTATUS WithDatabase(const KeyObject& key, bool write, Fn fn) {
  DWORD saved = GetLastError();
  WriteCount counted(write);
  std::shared_ptr<RegistryDb> conn;
  LSTATUS result = ERROR_SUCCESS;
  if (key.transaction) {
    result = key.transaction->ConnectionFor(key.machine, conn);
  } else {
    conn = SharedConnection(key.machine);
    if (!conn) result = ERROR_REGISTRY_IO_FAILED;
  }
  if (conn) {
    std::lock_guard<std::mutex> guard(conn->lock);
    if (conn->retired) {
      result = ERROR_TRANSACTION_NOT_ACTIVE;
    } else {
      {
        CallScope scope(*conn, write);
        if (!scope.ok()) {
          result = ERROR_REGISTRY_IO_FAILED;
        } else {
          result = fn(*conn);
          if (!scope.Finish(result == ERROR_SUCCESS) && result == ERROR_SUCCESS) result = ERROR_REGISTRY_IO_FAILED;
          if (write && result == ERROR_SUCCESS && !conn->inTransaction && !conn->damaged) KeepVerifiedCopy(*conn);
        }
      }
      if (conn->damaged) {
        ReportDamage(conn->path, conn->damage);
        result = ERROR_REGISTRY_CORRUPT;
      }
    }
  }
  SetLastError(saved);
  return result;
}

LSTATUS OpenOrCreate(HKEY key, LPCWSTR subKey, REGSAM access, PHKEY result, LPDWORD disposition, bool create,
                     HANDLE transaction) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto parent = KeyFor(key);
  if (!parent) return ERROR_INVALID_HANDLE;
  auto child = ChildOf(*parent, subKey, access);
  if (transaction) {
    child->transaction = TransactionFor(transaction);
    if (!child->transaction) return ERROR_INVALID_HANDLE;
  }
  bool wantsWrite = (access & kWriteRights) != 0;
  bool writable = DomainWritable(*child);
  // Opening an existing key writes nothing: a read call, so an unelevated open of a machine key (or one
  // of a read-only database) finds it.
  LSTATUS status = WithDatabase(*child, false, [&](RegistryDb& c) -> LSTATUS {
    if (!Resolve(c, *child, false)) return ERROR_FILE_NOT_FOUND;
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return (wantsWrite && !writable) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  });
  if (status == ERROR_FILE_NOT_FOUND && create) {
    if (!writable) return ERROR_ACCESS_DENIED;
    status = WithDatabase(*child, true, [&](RegistryDb& c) -> LSTATUS {
      bool created = false;
      if (!Resolve(c, *child, true, &created)) return ERROR_REGISTRY_IO_FAILED;
      // Another process may have made it since the first look.
      if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
      return ERROR_SUCCESS;
    });
  }
  if (status != ERROR_SUCCESS) return status;
  DWORD saved = GetLastError();
  *result = reinterpret_cast<HKEY>(InsertHandle(child));
  SetLastError(saved);
  return ERROR_SUCCESS;
}

// How an enumeration call finds the entry at its index: from the cursor's entry (the next one, or the
// same one again, as after ERROR_MORE_DATA), or by counting from the first when the cursor is of no use.
enum class EnumStep { Next, Same, Count };

EnumStep CursorStep(const RegistryDb& c, const EnumCursor& cursor, int64_t keyId, DWORD index) {
  if (!cursor.set || cursor.connection != c.serial || cursor.keyId != keyId || cursor.change != c.ChangeCounter(keyId))
    return EnumStep::Count;
  if (index == cursor.index + 1) return EnumStep::Next;
  if (index == cursor.index) return EnumStep::Same;
  return EnumStep::Count;
}

void SetCursor(const RegistryDb& c, EnumCursor& cursor, int64_t keyId, DWORD index) {
  cursor.set = true;
  cursor.connection = c.serial;
  cursor.keyId = keyId;
  cursor.change = c.ChangeCounter(keyId);
  cursor.index = index;
}

bool CanSetValues(const KeyObject& key) {
  return (key.access & (KEY_SET_VALUE | 0x40000000 | 0x10000000)) && DomainWritable(key);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Internal helpers shared with the service table

ScopedSystemRegistryAccess::ScopedSystemRegistryAccess() : m_previous(t_systemAccess) { t_systemAccess = true; }
ScopedSystemRegistryAccess::~ScopedSystemRegistryAccess() { t_systemAccess = m_previous; }

namespace {

// What a stat of one of the database's files says of its content; all zero when it is missing.
RegistryMark::File FileMark(const std::string& path, int64_t& latestNs) {
  RegistryMark::File mark;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return mark;
  mark.device = static_cast<uint64_t>(st.st_dev);
  mark.inode = static_cast<uint64_t>(st.st_ino);
  mark.size = static_cast<int64_t>(st.st_size);
  mark.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  mark.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  latestNs = std::max({latestNs, mark.modifiedNs, mark.changedNs});
  return mark;
}

}  // namespace

bool GetRegistryMark(HKEY root, RegistryMark& mark) {
  auto key = Predefined(root);
  if (!key) return false;
  const uint64_t ended = g_writesEnded.load(std::memory_order_acquire);
  if (g_writesBegun.load(std::memory_order_acquire) != ended) return false;
  const Domain domain = DomainOf(key->machine);
  const std::string path = domain.folder + "/registry.db";
  int64_t latestNs = 0;
  RegistryMark taken;
  taken.generation = SettingsGeneration();
  taken.writes = ended;
  taken.database = FileMark(path, latestNs);
  taken.log = FileMark(path + "-wal", latestNs);
  if (g_writesBegun.load(std::memory_order_acquire) != ended) return false;
  // A file's times advance in clock ticks: a commit in the same tick as this look could leave them as
  // they are. Files written that recently (or stamped in the future, after a clock change) give no mark.
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  if (latestNs > nowNs - kRegistryMarkSettleNs) return false;
  mark = taken;
  return true;
}

namespace test {
void CloseRegistryDatabases() {
  {
    Stores& s = TheStores();
    std::lock_guard<std::mutex> guard(s.lock);
    s.open.clear();
  }
  // As a new process would, the next write makes a verified copy.
  CopyTimes& times = LastCopies();
  std::lock_guard<std::mutex> guard(times.lock);
  times.byPath.clear();
}
}  // namespace test

}  // namespace platform

using namespace platform;

HANDLE CreateTransaction(LPSECURITY_ATTRIBUTES, LPGUID, DWORD, DWORD, DWORD, DWORD, LPWSTR) {
  DWORD saved = GetLastError();
  HANDLE handle = InsertHandle(std::make_shared<TransactionObject>());
  SetLastError(saved);
  return handle;
}

namespace {
BOOL EndTransaction(HANDLE transaction, bool commit) {
  auto tx = TransactionFor(transaction);
  if (!tx) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  WriteCount counted(commit);
  DWORD error = tx->End(commit);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
}  // namespace

BOOL CommitTransaction(HANDLE transaction) { return EndTransaction(transaction, true); }

BOOL RollbackTransaction(HANDLE transaction) { return EndTransaction(transaction, false); }

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, const SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition) {
  return OpenOrCreate(key, subKey, access, result, disposition, true, nullptr);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenOrCreate(key, subKey, access, result, nullptr, false, nullptr);
}

LSTATUS RegCreateKeyTransactedW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                                const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition, HANDLE transaction,
                                PVOID extended) {
  if (extended || !transaction) return ERROR_INVALID_PARAMETER;
  return OpenOrCreate(key, subKey, access, result, disposition, true, transaction);
}

LSTATUS RegOpenKeyTransactedW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result, HANDLE transaction,
                              PVOID extended) {
  if (extended || !transaction) return ERROR_INVALID_PARAMETER;
  return OpenOrCreate(key, subKey, access, result, nullptr, false, transaction);
}

LSTATUS RegCloseKey(HKEY key) {
  if (Predefined(key)) return ERROR_SUCCESS;
  DWORD saved = GetLastError();
  bool removed = RemoveHandle(reinterpret_cast<HANDLE>(key), {HandleKind::RegistryKey});
  SetLastError(saved);
  return removed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegFlushKey(HKEY key) { return KeyFor(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  auto k = KeyFor(key);
  if (!k) return ERROR_INVALID_HANDLE;
  std::wstring name = valueName ? valueName : L"";
  return WithDatabase(*k, false, [&](RegistryDb& c) -> LSTATUS {
    int64_t id = Resolve(c, *k, false);
    if (!id) return k->logical.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    Statement st(c, kQueryValue);
    st.Bind(1, id).Bind(2, Fold(name));
    if (st.Step() != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
    DWORD valueType = static_cast<DWORD>(st.Int(0));
    if (type) *type = valueType;
    return CopyValueOut(FromStored(valueType, st.Text(1)), data, dataSize);
  });
}

namespace {

// The user's Run key, whose values the desktop starts at login through their autostart entries. Calls of a
// registry transaction are left out (they may still be rolled back).
bool IsUserRunKey(const KeyObject& key) {
  static const wchar_t* const kRun[] = {L"Software", L"Microsoft", L"Windows", L"CurrentVersion", L"Run"};
  if (key.root != L"HKCU" || key.transaction || key.logical.size() != std::size(kRun)) return false;
  for (size_t i = 0; i < std::size(kRun); ++i)
    if (!NamesEqualIgnoringCase(key.logical[i], kRun[i])) return false;
  return true;
}

}  // namespace

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  auto k = KeyFor(key);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!CanSetValues(*k)) return ERROR_ACCESS_DENIED;
  std::wstring name = valueName ? valueName : L"";
  std::string stored = ToStored(type, data, dataSize);
  const LSTATUS result = WithDatabase(*k, true, [&](RegistryDb& c) -> LSTATUS {
    if (DWORD injected = InjectedFault("RegSetValueExW", c.path)) return static_cast<LSTATUS>(injected);
    int64_t id = Resolve(c, *k, false);
    if (!id) {
      // The predefined roots exist from their first use.
      if (!k->logical.empty()) return ERROR_KEY_DELETED;
      id = Resolve(c, *k, true);
      if (!id) return ERROR_REGISTRY_IO_FAILED;
    }
    c.KeyChanged(id);
    Statement st(c, kSetValue);
    st.Bind(1, id).Bind(2, Utf8(name)).Bind(3, Fold(name)).Bind(4, type).BindBlob(5, stored);
    return st.Step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
  });
  if (result == ERROR_SUCCESS && IsUserRunKey(*k)) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) MirrorRunValue(name, Wide(stored));
    else RemoveRunValueMirror(name);
  }
  return result;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  auto k = KeyFor(key);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!CanSetValues(*k)) return ERROR_ACCESS_DENIED;
  std::wstring name = valueName ? valueName : L"";
  const LSTATUS result = WithDatabase(*k, true, [&](RegistryDb& c) -> LSTATUS {
    int64_t id = Resolve(c, *k, false);
    if (!id) return k->logical.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    c.KeyChanged(id);
    Statement st(c, kDeleteValue);
    st.Bind(1, id).Bind(2, Fold(name));
    if (st.Step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
    return sqlite3_changes(c.db) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
  });
  if (result == ERROR_SUCCESS && IsUserRunKey(*k)) RemoveRunValueMirror(name);
  return result;
}

namespace {

enum class DeleteMode { KeyOnly, Tree, Contents };

LSTATUS DeleteKey(HKEY key, LPCWSTR subKey, REGSAM access, DeleteMode mode) {
  auto parent = KeyFor(key);
  if (!parent) return ERROR_INVALID_HANDLE;
  auto target = ChildOf(*parent, subKey, access | parent->access);
  target->view64 = (access & KEY_WOW64_64KEY) ? true : parent->view64;
  if (mode != DeleteMode::Contents && target->logical.size() == parent->logical.size())
    return ERROR_INVALID_PARAMETER;  // a key is deleted through its parent, by name
  if (!DomainWritable(*target)) return ERROR_ACCESS_DENIED;
  return WithDatabase(*target, true, [&](RegistryDb& c) -> LSTATUS {
    int64_t id = Resolve(c, *target, false);
    if (!id) return ERROR_FILE_NOT_FOUND;
    if (mode == DeleteMode::KeyOnly) {
      Statement children(c, kHasChildren);
      children.Bind(1, id);
      if (children.Step() == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    }
    return DeleteSubtree(c, id, mode != DeleteMode::Contents) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
  });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return DeleteKey(key, subKey, 0, DeleteMode::KeyOnly); }

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM access, DWORD) {
  return DeleteKey(key, subKey, access, DeleteMode::KeyOnly);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  bool self = !subKey || SplitKeyPath(subKey).empty();
  return DeleteKey(key, subKey, 0, self ? DeleteMode::Contents : DeleteMode::Tree);
}

DWORD SHDeleteKeyW(HKEY key, LPCWSTR subKey) { return static_cast<DWORD>(DeleteKey(key, subKey, 0, DeleteMode::Tree)); }

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR keyClass,
                      LPDWORD classSize, PFILETIME lastWriteTime) {
  auto k = KeyFor(key);
  if (!k) return ERROR_INVALID_HANDLE;
  return WithDatabase(*k, false, [&](RegistryDb& c) -> LSTATUS {
    int64_t id = Resolve(c, *k, false);
    if (!id) return k->logical.empty() ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    std::lock_guard<std::mutex> guard(k->cursors.lock);
    EnumCursor& cursor = k->cursors.keys;
    const EnumStep step = CursorStep(c, cursor, id, index);
    Statement st(c, step == EnumStep::Next ? kEnumKeyAfter : step == EnumStep::Same ? kEnumKeyAt : kEnumKey);
    if (step == EnumStep::Count) {
      st.Bind(1, id).Bind(2, static_cast<int64_t>(index));
    } else {
      st.Bind(1, id).Bind(2, cursor.fold);
    }
    if (st.Step() != SQLITE_ROW) {
      cursor.set = false;
      return ERROR_NO_MORE_ITEMS;
    }
    SetCursor(c, cursor, id, index);
    cursor.fold = st.Text(1);
    LSTATUS status = CopyName(Wide(st.Text(0)), name, nameSize);
    if (status != ERROR_SUCCESS) return status;
    if (keyClass && classSize && *classSize) keyClass[0] = 0;
    if (classSize) *classSize = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize) {
  auto k = KeyFor(key);
  if (!k) return ERROR_INVALID_HANDLE;
  return WithDatabase(*k, false, [&](RegistryDb& c) -> LSTATUS {
    int64_t id = Resolve(c, *k, false);
    if (!id) return k->logical.empty() ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    std::lock_guard<std::mutex> guard(k->cursors.lock);
    EnumCursor& cursor = k->cursors.values;
    const EnumStep step = CursorStep(c, cursor, id, index);
    Statement st(c, step == EnumStep::Next ? kEnumValueAfter : step == EnumStep::Same ? kEnumValueAt : kEnumValue);
    st.Bind(1, id).Bind(2, step == EnumStep::Count ? static_cast<int64_t>(index) : cursor.seq);
    if (st.Step() != SQLITE_ROW) {
      cursor.set = false;
      return ERROR_NO_MORE_ITEMS;
    }
    SetCursor(c, cursor, id, index);
    cursor.seq = st.Int(3);
    LSTATUS status = CopyName(Wide(st.Text(0)), valueName, valueNameSize);
    if (status != ERROR_SUCCESS) return status;
    DWORD valueType = static_cast<DWORD>(st.Int(1));
    if (type) *type = valueType;
    return CopyValueOut(FromStored(valueType, st.Text(2)), data, dataSize);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptor, PFILETIME lastWriteTime) {
  auto k = KeyFor(key);
  if (!k) return ERROR_INVALID_HANDLE;
  return WithDatabase(*k, false, [&](RegistryDb& c) -> LSTATUS {
    int64_t id = Resolve(c, *k, false);
    if (!id && !k->logical.empty()) return ERROR_KEY_DELETED;
    DWORD nKeys = 0, nValues = 0, maxKey = 0, maxName = 0, maxData = 0;
    if (id) {
      Statement keys(c, kSubKeyNames);
      keys.Bind(1, id);
      while (keys.Step() == SQLITE_ROW) {
        ++nKeys;
        maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(Wide(keys.Text(0)).size()));
      }
      Statement vals(c, kValueRows);
      vals.Bind(1, id);
      while (vals.Step() == SQLITE_ROW) {
        ++nValues;
        maxName = std::max<DWORD>(maxName, static_cast<DWORD>(Wide(vals.Text(0)).size()));
        maxData = std::max<DWORD>(
            maxData, static_cast<DWORD>(FromStored(static_cast<DWORD>(vals.Int(1)), vals.Text(2)).size()));
      }
    }
    if (keyClass && classSize && *classSize) keyClass[0] = 0;
    if (classSize) *classSize = 0;
    if (subKeys) *subKeys = nKeys;
    if (maxSubKeyLen) *maxSubKeyLen = maxKey;
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = nValues;
    if (maxValueNameLen) *maxValueNameLen = maxName;
    if (maxValueLen) *maxValueLen = maxData;
    if (securityDescriptor) *securityDescriptor = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}
