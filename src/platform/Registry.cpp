// The registry over SQLite. Each database holds
//   keys(id, parent, name, fold, view)  - one row per key, roots have parent 0; unique on (parent, fold)
//   vals(key, name, fold, type, data, seq) - one row per value; seq keeps the creation order
// where fold is the upper-cased name computed here (so the sqlite3 tool can read the files) and string
// data is the UTF-8 form of exactly the units written. An open key remembers its logical path and is
// looked up again on every call, so a key deleted behind an open handle reports ERROR_KEY_DELETED.
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "HandlesInternal.h"
#include "RegistryInternal.h"
#include "platform_settings.h"
#include "windows.h"

namespace platform {
namespace {

constexpr LSTATUS ERROR_REGISTRY_IO_FAILED = 1016;
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000 /*DELETE*/ |
                                0x00040000 /*WRITE_DAC*/ | 0x00080000 /*WRITE_OWNER*/ | 0x40000000 /*GENERIC_WRITE*/ |
                                0x10000000 /*GENERIC_ALL*/;

thread_local bool t_systemAccess = false;

struct KeyObject : HandleObject {
  HandleKind Kind() const override { return HandleKind::RegistryKey; }
  bool machine = true;
  std::wstring root;                  // "HKLM", "HKCU", "HKU", "HKCC", "HKDD"
  std::vector<std::wstring> logical;  // components below the root, as the caller named them
  bool view64 = false;
  REGSAM access = KEY_ALL_ACCESS;
};

// ---------------------------------------------------------------------------------------------------
// Stores

struct Stores {
  std::mutex lock;  // every registry call of the process runs under it; SQLite serialises processes
  std::map<std::string, sqlite3*> open;
  uint64_t generation = 0;
};

Stores& TheStores() {
  static Stores* stores = new Stores;  // never destroyed: keys may be used during exit
  return *stores;
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

sqlite3* OpenDatabase(const std::string& folder, unsigned mode) {
  std::string path = folder + "/registry.db";
  Stores& s = TheStores();
  auto it = s.open.find(path);
  if (it != s.open.end()) return it->second;
  sqlite3* db = nullptr;
  bool writable = MakeFolders(folder, mode) &&
                  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                  nullptr) == SQLITE_OK;
  if (!writable) {
    if (db) sqlite3_close(db);
    db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      if (db) sqlite3_close(db);
      return nullptr;
    }
  }
  sqlite3_busy_timeout(db, 5000);
  if (writable) {
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=NORMAL");
    Exec(db,
         "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
         " fold TEXT NOT NULL, view INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, fold));"
         "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
         " type INTEGER NOT NULL, data BLOB, seq INTEGER NOT NULL, PRIMARY KEY(key, fold));");
  }
  s.open[path] = db;
  return db;
}

// The database of the key's domain, or null when it cannot be opened. Caller holds the stores' lock.
sqlite3* Database(bool machine) {
  Stores& s = TheStores();
  if (s.generation != SettingsGeneration()) {
    // A test moved the state folder: connections to the old files are of no further use.
    for (auto& entry : s.open) sqlite3_close(entry.second);
    s.open.clear();
    s.generation = SettingsGeneration();
  }
  return machine ? OpenDatabase(MachineStateFolder() + "/machine", 0755)
                 : OpenDatabase(UserStateFolder(), 0700);
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
  bool ok() const { return m_stmt != nullptr; }
  Statement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(m_stmt, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const std::string& v) {
    sqlite3_bind_blob(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
  int64_t Int(int col) { return sqlite3_column_int64(m_stmt, col); }
  std::string Text(int col) {
    const void* p = sqlite3_column_blob(m_stmt, col);
    int n = sqlite3_column_bytes(m_stmt, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

// One short transaction per writing call.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : m_db(db) { m_ok = Exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (m_ok && !m_done) Exec(m_db, "ROLLBACK");
  }
  bool ok() const { return m_ok; }
  bool Commit() {
    m_done = true;
    return m_ok && Exec(m_db, "COMMIT");
  }

 private:
  sqlite3* m_db;
  bool m_ok = false;
  bool m_done = false;
};

// ---------------------------------------------------------------------------------------------------
// Names and paths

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

int64_t FindChild(sqlite3* db, int64_t parent, const std::wstring& name) {
  Statement st(db, "SELECT id FROM keys WHERE parent=?1 AND fold=?2");
  st.Bind(1, parent).Bind(2, Fold(name));
  return st.Step() == SQLITE_ROW ? st.Int(0) : 0;
}

int64_t CreateChild(sqlite3* db, int64_t parent, const std::wstring& name) {
  Statement st(db, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
  st.Bind(1, parent).Bind(2, Utf8(name)).Bind(3, Fold(name));
  return st.Step() == SQLITE_DONE ? sqlite3_last_insert_rowid(db) : 0;
}

// The key's id, or 0 when it does not exist. With create set, missing keys (the root included) are made
// and created is set when the last one was new.
int64_t Resolve(sqlite3* db, const KeyObject& key, bool create, bool* created = nullptr) {
  if (created) *created = false;
  int64_t id = FindChild(db, 0, key.root);
  if (!id) {
    if (!create) return 0;
    id = CreateChild(db, 0, key.root);
    if (!id) return 0;
  }
  for (const auto& part : PhysicalPath(key)) {
    int64_t next = FindChild(db, id, part);
    if (!next) {
      if (!create) return 0;
      next = CreateChild(db, id, part);
      if (!next) return 0;
      if (created) *created = true;
    } else if (created) {
      *created = false;
    }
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
LSTATUS CopyOut(const std::string& bytes, LPBYTE data, LPDWORD dataSize) {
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

// Deletes the key with every key and value below it.
bool DeleteSubtree(sqlite3* db, int64_t id, bool includeSelf) {
  const char* cte = includeSelf
                        ? "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent=t.id) "
                        : "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent=?1 UNION ALL "
                          "SELECT k.id FROM keys k JOIN t ON k.parent=t.id) ";
  std::string delVals = std::string(cte) + "DELETE FROM vals WHERE key IN (SELECT id FROM t)";
  std::string delKeys = std::string(cte) + "DELETE FROM keys WHERE id IN (SELECT id FROM t)";
  Statement a(db, delVals.c_str());
  a.Bind(1, id);
  if (a.Step() != SQLITE_DONE) return false;
  if (!includeSelf) {
    Statement v(db, "DELETE FROM vals WHERE key=?1");
    v.Bind(1, id);
    if (v.Step() != SQLITE_DONE) return false;
  }
  Statement b(db, delKeys.c_str());
  b.Bind(1, id);
  return b.Step() == SQLITE_DONE;
}

// The child key object named by subKey below the parent, with the view the access asks for.
std::shared_ptr<KeyObject> ChildOf(const KeyObject& parent, LPCWSTR subKey, REGSAM access) {
  auto child = std::make_shared<KeyObject>(parent);
  for (auto& part : SplitKeyPath(subKey)) child->logical.push_back(part);
  if (access & KEY_WOW64_64KEY) child->view64 = true;
  if (access & KEY_WOW64_32KEY) child->view64 = false;
  child->access = access;
  return child;
}

// Runs fn under the stores' lock with the key's database; keeps the caller's last error.
template <class Fn>
LSTATUS WithDatabase(const KeyObject& key, Fn fn) {
  DWORD saved = GetLastError();
  LSTATUS result;
  {
    std::lock_guard<std::mutex> guard(TheStores().lock);
    sqlite3* db = Database(key.machine);
    result = db ? fn(db) : static_cast<LSTATUS>(ERROR_REGISTRY_IO_FAILED);
  }
  SetLastError(saved);
  return result;
}

LSTATUS OpenOrCreate(HKEY key, LPCWSTR subKey, REGSAM access, PHKEY result, LPDWORD disposition, bool create) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto parent = KeyFor(key);
  if (!parent) return ERROR_INVALID_HANDLE;
  auto child = ChildOf(*parent, subKey, access);
  bool wantsWrite = (access & kWriteRights) != 0;
  LSTATUS status = WithDatabase(*child, [&](sqlite3* db) -> LSTATUS {
    if (Resolve(db, *child, false)) {
      if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
      return (wantsWrite && !DomainWritable(*child)) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    }
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (!DomainWritable(*child)) return ERROR_ACCESS_DENIED;
    Transaction tx(db);
    bool created = false;
    if (!tx.ok() || !Resolve(db, *child, true, &created) || !tx.Commit()) return ERROR_REGISTRY_IO_FAILED;
    if (disposition) *disposition = REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  DWORD saved = GetLastError();
  *result = reinterpret_cast<HKEY>(InsertHandle(child));
  SetLastError(saved);
  return ERROR_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Internal helpers shared with the service table

ScopedSystemRegistryAccess::ScopedSystemRegistryAccess() : m_previous(t_systemAccess) { t_systemAccess = true; }
ScopedSystemRegistryAccess::~ScopedSystemRegistryAccess() { t_systemAccess = m_previous; }


}  // namespace platform

using namespace platform;

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, const SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition) {
  return OpenOrCreate(key, subKey, access, result, disposition, true);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenOrCreate(key, subKey, access, result, nullptr, false);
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
  return WithDatabase(*k, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Resolve(db, *k, false);
    if (!id) return k->logical.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    Statement st(db, "SELECT type, data FROM vals WHERE key=?1 AND fold=?2");
    st.Bind(1, id).Bind(2, Fold(name));
    if (st.Step() != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
    DWORD valueType = static_cast<DWORD>(st.Int(0));
    if (type) *type = valueType;
    return CopyOut(FromStored(valueType, st.Text(1)), data, dataSize);
  });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  auto k = KeyFor(key);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!(k->access & (KEY_SET_VALUE | 0x40000000 | 0x10000000)) || !DomainWritable(*k)) return ERROR_ACCESS_DENIED;
  std::wstring name = valueName ? valueName : L"";
  std::string stored = ToStored(type, data, dataSize);
  return WithDatabase(*k, [&](sqlite3* db) -> LSTATUS {
    Transaction tx(db);
    if (!tx.ok()) return ERROR_REGISTRY_IO_FAILED;
    int64_t id = Resolve(db, *k, false);
    if (!id) {
      // The predefined roots exist from their first use.
      if (!k->logical.empty()) return ERROR_KEY_DELETED;
      id = Resolve(db, *k, true);
      if (!id) return ERROR_REGISTRY_IO_FAILED;
    }
    Statement st(db,
                 "INSERT INTO vals(key, name, fold, type, data, seq) VALUES(?1, ?2, ?3, ?4, ?5, "
                 " (SELECT IFNULL(MAX(seq), 0) + 1 FROM vals WHERE key=?1)) "
                 "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
    st.Bind(1, id).Bind(2, Utf8(name)).Bind(3, Fold(name)).Bind(4, type).BindBlob(5, stored);
    if (st.Step() != SQLITE_DONE || !tx.Commit()) return ERROR_REGISTRY_IO_FAILED;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  auto k = KeyFor(key);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!(k->access & (KEY_SET_VALUE | 0x40000000 | 0x10000000)) || !DomainWritable(*k)) return ERROR_ACCESS_DENIED;
  std::wstring name = valueName ? valueName : L"";
  return WithDatabase(*k, [&](sqlite3* db) -> LSTATUS {
    Transaction tx(db);
    if (!tx.ok()) return ERROR_REGISTRY_IO_FAILED;
    int64_t id = Resolve(db, *k, false);
    if (!id) return k->logical.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    Statement st(db, "DELETE FROM vals WHERE key=?1 AND fold=?2");
    st.Bind(1, id).Bind(2, Fold(name));
    if (st.Step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
    if (sqlite3_changes(db) == 0) return ERROR_FILE_NOT_FOUND;
    return tx.Commit() ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
  });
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
  return WithDatabase(*target, [&](sqlite3* db) -> LSTATUS {
    Transaction tx(db);
    if (!tx.ok()) return ERROR_REGISTRY_IO_FAILED;
    int64_t id = Resolve(db, *target, false);
    if (!id) return ERROR_FILE_NOT_FOUND;
    if (mode == DeleteMode::KeyOnly) {
      Statement children(db, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1");
      children.Bind(1, id);
      if (children.Step() == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    }
    if (!DeleteSubtree(db, id, mode != DeleteMode::Contents) || !tx.Commit()) return ERROR_REGISTRY_IO_FAILED;
    return ERROR_SUCCESS;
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
  return WithDatabase(*k, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Resolve(db, *k, false);
    if (!id) return k->logical.empty() ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    Statement st(db, "SELECT name FROM keys WHERE parent=?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    st.Bind(1, id).Bind(2, static_cast<int64_t>(index));
    if (st.Step() != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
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
  return WithDatabase(*k, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Resolve(db, *k, false);
    if (!id) return k->logical.empty() ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    Statement st(db, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY seq LIMIT 1 OFFSET ?2");
    st.Bind(1, id).Bind(2, static_cast<int64_t>(index));
    if (st.Step() != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
    LSTATUS status = CopyName(Wide(st.Text(0)), valueName, valueNameSize);
    if (status != ERROR_SUCCESS) return status;
    DWORD valueType = static_cast<DWORD>(st.Int(1));
    if (type) *type = valueType;
    return CopyOut(FromStored(valueType, st.Text(2)), data, dataSize);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptor, PFILETIME lastWriteTime) {
  auto k = KeyFor(key);
  if (!k) return ERROR_INVALID_HANDLE;
  return WithDatabase(*k, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Resolve(db, *k, false);
    if (!id && !k->logical.empty()) return ERROR_KEY_DELETED;
    DWORD nKeys = 0, nValues = 0, maxKey = 0, maxName = 0, maxData = 0;
    Statement keys(db, "SELECT name FROM keys WHERE parent=?1");
    keys.Bind(1, id);
    while (id && keys.Step() == SQLITE_ROW) {
      ++nKeys;
      maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(Wide(keys.Text(0)).size()));
    }
    Statement vals(db, "SELECT name, type, data FROM vals WHERE key=?1");
    vals.Bind(1, id);
    while (id && vals.Step() == SQLITE_ROW) {
      ++nValues;
      maxName = std::max<DWORD>(maxName, static_cast<DWORD>(Wide(vals.Text(0)).size()));
      maxData = std::max<DWORD>(maxData,
                                static_cast<DWORD>(FromStored(static_cast<DWORD>(vals.Int(1)), vals.Text(2)).size()));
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
