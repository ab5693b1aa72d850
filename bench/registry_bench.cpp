// The registry stand-in against raw SQLite on the same schema, in the same run: one value written with
// autocommit, one value read, a registry-bound settings store saving 1,000 keys (the reference: 1,000
// upserts in one transaction), and a whole key enumerated index by index (1,000 and 10,000 values or
// subkeys; the reference: one select stepped through the same rows in order).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Core/PlatformSupport.h"
#include "config/Settings.h"
#include "config/TarvoClientSettings.h"
#include "platform_settings.h"
#include "windows.h"

namespace {

// A fresh state folder and C: for one benchmark; removed at the end.
struct BenchFolder {
  std::string root;
  // The environment is set before ReloadSettings, and every setenv passes 1 so that values left by
  // an earlier benchmark are replaced. A benchmark therefore has to construct its folder before it
  // touches the registry.
  BenchFolder() {
    std::string base = std::filesystem::temp_directory_path().string() + "/tarvo-bench-registry-XXXXXX";
    // mkdtemp replaces the six X characters inside base itself and returns the same buffer, so
    // base has to be a writable string of its own.
    root = mkdtemp(base.data());
    std::filesystem::create_directories(root + "/C");
    setenv("TARVO_DRIVE_C", (root + "/C").c_str(), 1);
    setenv("TARVO_STATE_DIR", (root + "/state").c_str(), 1);
    setenv("HOME", (root + "/C").c_str(), 1);
    setenv("TARVO_ELEVATED", "0", 1);
    platform::ReloadSettings();
  }
  ~BenchFolder() {
    platform::ReloadSettings();
    std::filesystem::remove_all(root);
  }
};

// The reference: the registry's two tables in a database of their own, WAL, synchronous=NORMAL.
struct RawDatabase {
  // Declared first, so it is destroyed last: the destructor closes the database before the folder
  // with raw.db is removed.
  BenchFolder folder;
  sqlite3* db = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* query = nullptr;
  RawDatabase() {
    sqlite3_open_v2((folder.root + "/raw.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // With WAL and synchronous=NORMAL a commit does not wait for a sync of the log, so the
    // autocommit figures are not a measure of one disk sync per write. The HKCU row is the first
    // in an empty table and gets id 1, the key both statements below have fixed in their text.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
                 " fold TEXT NOT NULL, view INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, fold));"
                 "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
                 " type INTEGER NOT NULL, data BLOB, seq INTEGER NOT NULL, PRIMARY KEY(key, fold));"
                 "INSERT INTO keys(parent, name, fold) VALUES(0, 'HKCU', 'HKCU');",
                 nullptr, nullptr, nullptr);
    // On a conflict only type and data change; seq keeps the number of the first insert. Writing
    // value5 with seq 5 and again with seq 1005 leaves one row, still at seq 5.
    sqlite3_prepare_v2(db,
                       "INSERT INTO vals(key, name, fold, type, data, seq) VALUES(1, ?1, ?2, 1, ?3, ?4) "
                       "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data",
                       -1, &upsert, nullptr);
    sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key=1 AND fold=?1", -1, &query, nullptr);
  }
  ~RawDatabase() {
    // Both statements go before the connection, because sqlite3_close refuses to close while a
    // prepared statement is left.
    sqlite3_finalize(upsert);
    sqlite3_finalize(query);
    sqlite3_close(db);
  }
  // SQLITE_STATIC makes SQLite keep the caller's pointers instead of copies. That holds here
  // because the step is done before the call returns, and every parameter is bound anew before the
  // next step.
  void Upsert(const std::string& name, const std::string& data, int64_t seq) {
    sqlite3_bind_text(upsert, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    // The name is stored unchanged as its fold too, so a lookup has to bind exactly the same
    // spelling.
    sqlite3_bind_text(upsert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_blob(upsert, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    sqlite3_bind_int64(upsert, 4, seq);
    sqlite3_step(upsert);
    // Without the reset, the binds of the next call would be refused with SQLITE_MISUSE.
    sqlite3_reset(upsert);
  }
};

// The names wrap after 1,000: 5 and 1005 both give "value5". A long run thus inserts during its
// first 1,000 writes and updates from then on, and the table stops growing.
std::string Name(int i) { return "value" + std::to_string(i % 1000); }
std::wstring WideName(int i) { return L"value" + std::to_wstring(i % 1000); }

void BM_RawSqliteUpsertAutocommit(benchmark::State& state) {
  RawDatabase raw;
  int i = 0;
  for (auto _ : state) {
    raw.Upsert(Name(i), "some text of a setting", i);
    ++i;
  }
}
BENCHMARK(BM_RawSqliteUpsertAutocommit);

// One open key three levels below HKCU, as the agent's configuration key is.
struct OpenKey {
  BenchFolder folder;
  HKEY key = nullptr;
  OpenKey() {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Bench\\Agent\\configuration", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
  }
  // The key is closed here, before the folder member is destroyed and its files are removed.
  ~OpenKey() { RegCloseKey(key); }
  LSTATUS Set(const std::wstring& name, const std::wstring& text) {
    // The length is in bytes, not characters: the 22 characters of the benchmark's text give 22 *
    // sizeof(WCHAR).
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size() * sizeof(WCHAR)));
  }
};

void BM_RegSetValueExW(benchmark::State& state) {
  OpenKey open;
  int i = 0;
  for (auto _ : state) {
    if (open.Set(WideName(i), L"some text of a setting") != ERROR_SUCCESS) state.SkipWithError("write failed");
    ++i;
  }
}
BENCHMARK(BM_RegSetValueExW);

void BM_RawSqliteQuery(benchmark::State& state) {
  RawDatabase raw;
  // All 1,000 names are written before the timed loop, so each timed lookup finds a row however
  // far i runs.
  for (int i = 0; i < 1000; ++i) raw.Upsert(Name(i), "some text of a setting", i);
  int i = 0;
  for (auto _ : state) {
    // The string needs a name: it is bound without a copy and has to outlive the step below.
    std::string name = Name(i++);
    sqlite3_bind_text(raw.query, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    if (sqlite3_step(raw.query) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_bytes(raw.query, 1));
    sqlite3_reset(raw.query);
  }
}
BENCHMARK(BM_RawSqliteQuery);

void BM_RegQueryValueExW(benchmark::State& state) {
  OpenKey open;
  for (int i = 0; i < 1000; ++i) open.Set(WideName(i), L"some text of a setting");
  int i = 0;
  WCHAR buffer[64];
  for (auto _ : state) {
    // The size is capacity on entry and length on return, so it is set again for every call.
    DWORD size = sizeof buffer;
    if (RegQueryValueExW(open.key, WideName(i++).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS)
      state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_RegQueryValueExW);

void BM_RawSqlite1000UpsertsInOneTransaction(benchmark::State& state) {
  RawDatabase raw;
  for (auto _ : state) {
    sqlite3_exec(raw.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // The first iteration inserts the 1,000 rows and later ones update the same rows, all under a
    // single commit per iteration.
    for (int i = 0; i < 1000; ++i) raw.Upsert(Name(i), "some text of a setting", i);
    sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RawSqlite1000UpsertsInOneTransaction)->Unit(benchmark::kMillisecond);

// A key holding n values (or n subkeys), made once per benchmark.
struct FilledKey : OpenKey {
  // The base class has opened the key by the time this body runs. The names do not wrap as those
  // of WideName do, so n = 10,000 gives 10,000 distinct entries.
  explicit FilledKey(int n, bool subkeys) {
    for (int i = 0; i < n; ++i) {
      const std::wstring name = L"entry" + std::to_wstring(i);
      if (subkeys) {
        HKEY child = nullptr;
        RegCreateKeyExW(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
        // Closed at once, so that a large n does not leave thousands of handles open.
        RegCloseKey(child);
      } else {
        Set(name, L"some text of a setting");
      }
    }
  }
};

// Every value of the key, by index from 0 until ERROR_NO_MORE_ITEMS, as a settings loader reads it.
void BM_RegEnumValueW(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FilledKey filled(n, false);
  WCHAR name[64];
  BYTE data[128];
  for (auto _ : state) {
    DWORD index = 0;
    for (;; ++index) {
      // Both sizes are overwritten by each call and have to be restored; the name's counts
      // characters, the data's bytes.
      DWORD nameSize = 64, dataSize = sizeof data, type = 0;
      // Any failure ends the loop, not just the end of the list. The check after it tells them
      // apart: index is then the number of values read, so an error at index 400 of 1,000 is
      // reported as short.
      if (RegEnumValueW(filled.key, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    }
    if (index != static_cast<DWORD>(n)) state.SkipWithError("enumeration short");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RegEnumValueW)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RegEnumKeyExW(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FilledKey filled(n, true);
  WCHAR name[64];
  for (auto _ : state) {
    DWORD index = 0;
    for (;; ++index) {
      // Restored for each subkey, since the call replaces the capacity with the length of the
      // name.
      DWORD nameSize = 64;
      if (RegEnumKeyExW(filled.key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    }
    if (index != static_cast<DWORD>(n)) state.SkipWithError("enumeration short");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RegEnumKeyExW)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The reference: the same rows stepped through by one statement, each name (and value) copied out.
void BM_RawSqliteEnumerate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RawDatabase raw;
  // One transaction for the filling, which would otherwise commit up to 10,000 times.
  sqlite3_exec(raw.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (int i = 0; i < n; ++i) raw.Upsert("entry" + std::to_string(i), "some text of a setting", i);
  sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* rows = nullptr;
  // The primary key orders rows by fold, where entry10 comes before entry2; seq gives the order of
  // insertion. No index holds seq, so each pass includes a sort.
  sqlite3_prepare_v2(raw.db, "SELECT name, type, data FROM vals WHERE key=1 ORDER BY seq", -1, &rows, nullptr);
  std::string name, data;
  for (auto _ : state) {
    int count = 0;
    sqlite3_exec(raw.db, "BEGIN", nullptr, nullptr, nullptr);
    while (sqlite3_step(rows) == SQLITE_ROW) {
      // SQLite's pointers are good only until the next step, hence the copies. Both strings live
      // outside the loop and reuse their memory.
      name.assign(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)));
      data.assign(static_cast<const char*>(sqlite3_column_blob(rows, 2)), sqlite3_column_bytes(rows, 2));
      ++count;
    }
    sqlite3_reset(rows);
    sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
    if (count != n) state.SkipWithError("enumeration short");
  }
  // This statement is not one of those RawDatabase finalizes, so it has to go before raw closes
  // the connection.
  sqlite3_finalize(rows);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RawSqliteEnumerate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

class BenchStore : public Settings {
 public:
  std::wstring GetTypeName() override { return L"benchstore"; }
  int GetFileVersion() override { return 1; }
  bool UsesFileVersion() override { return false; }
  bool LogsChanges() override { return false; }
  bool EscapesValues() override { return false; }
  void UpgradeDefaults(int) override {}
  void SignalChange() override {}
};

// The agent's configuration: registry-bound, 1,000 keys, saved as a whole on each iteration.
void BM_SettingsSave1000Keys(benchmark::State& state) {
  BenchFolder folder;
  // Made once per process and never deleted, because the library may call this function several
  // times while it settles the number of iterations.
  static PlatformSupport* support = [] {
    auto* made = new PlatformSupport;
    made->SetImplementation(new CPlatformWindowsStd);
    return made;
  }();
  (void)support;
  auto client = std::make_unique<TarvoClientSettings>(false);
  client->Init();
  {
    // The inner scope destroys the store before client and folder.
    BenchStore store;
    store.RegistryBind(L"benchconfiguration", L"");
    for (int i = 0; i < 1000; ++i) store.SetValue(WideName(i), L"some text of a setting", false);
    int round = 0;
    for (auto _ : state) {
      // A new text each round ("round 0", "round 1") means that no save meets an unchanged store.
      store.SetValue(L"value0", L"round " + std::to_wstring(round++), false);
      store.Save(L"");
      // A store still dirty after Save is taken as a failed save.
      if (store.IsDirty()) state.SkipWithError("save failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SettingsSave1000Keys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
