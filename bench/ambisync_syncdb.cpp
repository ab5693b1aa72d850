// The sync store's records against the raw SQLite C API on the same database, statements and settings,
// in the same run: 100,000 sync items inserted in one transaction, then read back one by one by id and
// by parent and local name. The records take their statements from the connection's kept ones; the raw
// side runs each statement prepared once and reset per row (its best case, the reference), and also
// prepared and finalized per row (the cost the cache takes away).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "base/Utf8NoCase.h"
#include "db/SyncDatabase.h"
#include "db/SyncItems.h"
#include "platform_settings.h"

namespace {

constexpr int kItems = 100000;
constexpr int kPerFolder = 1000;  // items per parent folder, as in a large project

const char* const kInsert = "insert into sync_items values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
const char* const kById = "select * from sync_items where id=?";
const char* const kByName = "select * from sync_items where parent_id=? and name=?";

std::string ItemName(int i) { return "Document " + std::to_string(i) + ".docx"; }
int64_t ParentOf(int i) { return 1 + i / kPerFolder; }

// A fresh C: for one benchmark run; removed at the end.
struct BenchFolder {
  std::string root;
  BenchFolder() {
    std::string base = std::filesystem::temp_directory_path().string() + "/tarvo-bench-syncdb-XXXXXX";
    root = mkdtemp(base.data());
    setenv("TARVO_DRIVE_C", root.c_str(), 1);
    platform::ReloadSettings();
  }
  ~BenchFolder() { std::filesystem::remove_all(root); }
  void Reset() const {
    std::filesystem::remove(root + "/sync_bench.db");
    std::filesystem::remove(root + "/sync_bench.db-wal");
  }
  std::string Posix() const { return root + "/sync_bench.db"; }
  static std::string Windows() { return "C:\\sync_bench.db"; }
};

// What one row of the raw side is read into: the record's members.
struct SRawItem {
  int64_t id, parentId, mtime, size, nodeId, watcherId, lockId;
  int32_t itemType, status, permissions;
  uint32_t flags;
  std::string name, serverName, srvFileId, srvLut, srvLastModUser, md5, signature;
};

// The store's file, opened as CSyncDatabase opens it, for the raw side.
sqlite3* OpenRaw(const BenchFolder& folder) {
  { tarvo::sync::CSyncDatabase().Open(BenchFolder::Windows(), false, false); }  // schema made the store's way
  sqlite3* db = nullptr;
  sqlite3_open_v2(folder.Posix().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "pragma locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "pragma journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "pragma synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_create_collation(db, "utf8ci", SQLITE_UTF8, nullptr, tarvo::Utf8NoCaseCollation);
  sqlite3_extended_result_codes(db, 1);
  return db;
}

void InsertRecords(tarvo::sync::CSyncDatabase& db) {
  sqlite3x::sqlite3_transaction transaction(db);
  for (int i = 0; i < kItems; ++i) {
    tarvo::CSmartPtr<tarvo::sync::CSyncItem> item =
        new tarvo::sync::CSyncItem(ParentOf(i), tarvo::sync::ITEM_FILE, ItemName(i), "srv" + std::to_string(i),
                                   "2024-05-01 10:00:00", 60, 0);
    item->SetName(ItemName(i));
    item->SetStatus(tarvo::sync::IN_SYNC);
    item->Insert(db);
  }
  transaction.commit();
}

// Prepares the insert once (prepareOnce) or for each row.
void InsertRaw(sqlite3* db, bool prepareOnce) {
  sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  for (int i = 0; i < kItems; ++i) {
    const std::string name = ItemName(i), fileId = "srv" + std::to_string(i);
    if (!prepareOnce || !insert) sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    sqlite3_bind_int64(insert, 2, ParentOf(i));
    sqlite3_bind_int(insert, 3, 1);
    sqlite3_bind_text(insert, 4, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 6, 0);
    sqlite3_bind_int64(insert, 7, 0);
    sqlite3_bind_int(insert, 8, 0);
    sqlite3_bind_int(insert, 9, 0);
    sqlite3_bind_text(insert, 12, fileId.data(), static_cast<int>(fileId.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 13, "2024-05-01 10:00:00", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 18, 60);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    if (prepareOnce) {
      sqlite3_reset(insert);
      sqlite3_clear_bindings(insert);
    } else {
      sqlite3_finalize(std::exchange(insert, nullptr));
    }
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
}

void ReadText(sqlite3_stmt* row, int column, std::string& text) {
  const unsigned char* bytes = sqlite3_column_text(row, column);
  if (bytes) {
    text.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(row, column)));
  } else {
    text.clear();
  }
}

// One row into the item's members, with the NULL test per column the record makes.
int64_t ReadRawRow(sqlite3_stmt* row, SRawItem& item) {
  int valid = 0;
  for (int column = 0; column < 18; ++column) valid += sqlite3_column_type(row, column) != SQLITE_NULL;
  item.id = sqlite3_column_int64(row, 0);
  item.parentId = sqlite3_column_int64(row, 1);
  item.itemType = sqlite3_column_int(row, 2);
  ReadText(row, 3, item.name);
  ReadText(row, 4, item.serverName);
  item.mtime = sqlite3_column_int64(row, 5);
  item.size = sqlite3_column_int64(row, 6);
  item.status = sqlite3_column_int(row, 7);
  item.flags = static_cast<uint32_t>(sqlite3_column_int(row, 8));
  item.nodeId = sqlite3_column_int64(row, 9);
  item.watcherId = sqlite3_column_int64(row, 10);
  ReadText(row, 11, item.srvFileId);
  ReadText(row, 12, item.srvLut);
  ReadText(row, 13, item.srvLastModUser);
  item.lockId = sqlite3_column_int64(row, 14);
  ReadText(row, 15, item.md5);
  ReadText(row, 16, item.signature);
  item.permissions = sqlite3_column_int(row, 17);
  return item.id + valid;
}

void BM_InsertItems_Records(benchmark::State& state) {
  BenchFolder folder;
  for (auto _ : state) {
    state.PauseTiming();
    folder.Reset();
    tarvo::sync::CSyncDatabase db;
    db.Open(BenchFolder::Windows(), false, false);
    state.ResumeTiming();
    InsertRecords(db);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_InsertItems_Records)->Unit(benchmark::kMillisecond);

// prepared: 1 once for the run, 0 for each row.
void BM_InsertItems_RawSqlite(benchmark::State& state) {
  const bool prepareOnce = state.range(0) != 0;
  BenchFolder folder;
  for (auto _ : state) {
    state.PauseTiming();
    folder.Reset();
    sqlite3* db = OpenRaw(folder);
    state.ResumeTiming();
    InsertRaw(db, prepareOnce);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_InsertItems_RawSqlite)->ArgName("prepareOnce")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// What the write-ahead log costs: 2,000 items inserted through the records, each in a transaction of its
// own, on the file as the store opens it (journal 0: WAL, synchronous=NORMAL) and with the earlier
// settings put back on the same connection (journal 1: the rollback journal in memory, synchronous=0).
void BM_CommitEachItem_Records(benchmark::State& state) {
  constexpr int kCommits = 2000;
  BenchFolder folder;
  for (auto _ : state) {
    state.PauseTiming();
    folder.Reset();
    tarvo::sync::CSyncDatabase db;
    db.Open(BenchFolder::Windows(), false, false);
    if (state.range(0) == 1) {
      db.executenonquery("pragma journal_mode=MEMORY");
      db.executenonquery("pragma synchronous=0");
    }
    state.ResumeTiming();
    for (int i = 0; i < kCommits; ++i) {
      sqlite3x::sqlite3_transaction transaction(db);
      tarvo::CSmartPtr<tarvo::sync::CSyncItem> item =
          new tarvo::sync::CSyncItem(ParentOf(i), tarvo::sync::ITEM_FILE, ItemName(i), "srv" + std::to_string(i),
                                     "2024-05-01 10:00:00", 60, 0);
      item->Insert(db);
      transaction.commit();
    }
  }
  state.SetItemsProcessed(state.iterations() * kCommits);
}
BENCHMARK(BM_CommitEachItem_Records)->ArgName("journal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reads every item once by id (byName false) or by parent and local name (byName true).
void BM_ReadItems_Records(benchmark::State& state) {
  const bool byName = state.range(0) != 0;
  BenchFolder folder;
  tarvo::sync::CSyncDatabase db;
  db.Open(BenchFolder::Windows(), false, false);
  InsertRecords(db);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kItems; ++i) {
      if (byName) {
        sqlite3x::sqlite3_command select(db, kByName);
        select.bind(1, ParentOf(i));
        select.bind(2, ItemName(i));
        sqlite3x::sqlite3_reader row = select.executereader();
        if (!row.read()) std::abort();
        tarvo::CSmartPtr<tarvo::sync::CSyncItem> item = new tarvo::sync::CSyncItem(row);
        sum += item->GetId();
      } else {
        tarvo::CSmartPtr<tarvo::sync::CSyncItem> item = new tarvo::sync::CSyncItem(db, i + 1);
        sum += item->GetId();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ReadItems_Records)->ArgName("byName")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadItems_RawSqlite(benchmark::State& state) {
  const bool byName = state.range(0) != 0;
  const bool prepareOnce = state.range(1) != 0;
  BenchFolder folder;
  sqlite3* db = OpenRaw(folder);
  InsertRaw(db, true);
  SRawItem item;
  sqlite3_stmt* select = nullptr;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kItems; ++i) {
      if (!prepareOnce || !select) sqlite3_prepare_v2(db, byName ? kByName : kById, -1, &select, nullptr);
      if (byName) {
        const std::string name = ItemName(i);
        sqlite3_bind_int64(select, 1, ParentOf(i));
        sqlite3_bind_text(select, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int64(select, 1, i + 1);
      }
      if (sqlite3_step(select) != SQLITE_ROW) std::abort();
      sum += ReadRawRow(select, item);
      if (prepareOnce) {
        sqlite3_reset(select);
      } else {
        sqlite3_finalize(std::exchange(select, nullptr));
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ReadItems_RawSqlite)
    ->ArgNames({"byName", "prepareOnce"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
