// The path cache against raw SQLite on the same database file, in the same run: 100,000 local paths of
// files in a six-level store (project root, four levels of folders with four subfolders each, 400 files
// in each of the 256 deepest folders) resolved both ways: item to path and path to item.
//
// Warm: the files of one branch of 16 deepest folders, whose folders and ancestors (23 ids) fit the
// cache's 50. Cold: the files taken round-robin over all 256 deepest folders, so that every file's folder
// has been evicted since its last use. The raw side builds the same answers from the same rows with one
// statement prepared once and reset per row (its best case): item to path walks the parent rows up to
// the root; path to item selects each component by parent and name, as the cache does for a miss.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Utf8NoCase.h"
#include "db/SyncDatabase.h"
#include "db/SyncItems.h"
#include "platform_settings.h"
#include "store/PathCache.h"

namespace {

using tarvo::CSmartPtr;
using tarvo::sync::CSyncItem;

constexpr int kFanout = 4;
constexpr int kFolderLevels = 4;  // below the root
constexpr int kFilesPerFolder = 400;
constexpr int kLookups = 100000;
const char* const kProjectPath = "C:\\Projects";

// The store's file, made once for every benchmark of the run.
struct BenchStore {
  std::string root;
  std::vector<int64_t> leafFolders;  // the deepest folders, in creation order (branch by branch)
  std::vector<std::string> leafPaths;

  BenchStore() {
    std::string base = std::filesystem::temp_directory_path().string() + "/tarvo-bench-pathcache-XXXXXX";
    root = mkdtemp(base.data());
    setenv("TARVO_DRIVE_C", root.c_str(), 1);
    platform::ReloadSettings();
    tarvo::sync::CSyncDatabase db;
    db.Open(Windows(), false, false);
    sqlite3x::sqlite3_transaction transaction(db);
    int64_t nextId = 1;
    auto add = [&](int64_t parent, int32_t type, const std::string& name) {
      sqlite3x::sqlite3_command insert(db, "insert into sync_items (id,parent_id,item_type,name,server_name,mtime,"
                                           "size,status,permissions) values (?,?,?,?,?,0,0,0,60)");
      insert.bind(1, nextId);
      insert.bind(2, parent);
      insert.bind(3, type);
      insert.bind(4, name);
      insert.bind(5, name);
      insert.executenonquery();
      return nextId++;
    };
    const int64_t project = add(0, tarvo::sync::ITEM_FOLDER, "Plans");
    db.executenonquery("insert into sync_projects (folder_id,name,path) values (1,'Plans','C:\\Projects')");
    std::vector<std::pair<int64_t, std::string>> level{{project, std::string(kProjectPath) + "\\Plans"}};
    for (int depth = 0; depth < kFolderLevels; ++depth) {
      std::vector<std::pair<int64_t, std::string>> next;
      for (const auto& [parent, path] : level) {
        for (int i = 0; i < kFanout; ++i) {
          const std::string name = "Level" + std::to_string(depth + 2) + " Folder " + std::to_string(i);
          next.emplace_back(add(parent, tarvo::sync::ITEM_FOLDER, name), path + "\\" + name);
        }
      }
      level.swap(next);
    }
    for (const auto& [folder, path] : level) {
      leafFolders.push_back(folder);
      leafPaths.push_back(path);
      for (int i = 0; i < kFilesPerFolder; ++i) add(folder, tarvo::sync::ITEM_FILE, FileName(i));
    }
    transaction.commit();
  }
  ~BenchStore() { std::filesystem::remove_all(root); }
  static std::string Windows() { return "C:\\sync_bench.db"; }
  std::string Posix() const { return root + "/sync_bench.db"; }
  static std::string FileName(int i) { return "Drawing " + std::to_string(i) + ".dwg"; }

  // The leaf folder of lookup i: within the first 16 (one branch) when warm, over all when cold.
  size_t LeafOf(int i, bool warm) const {
    const size_t leaves = warm ? 16 : leafFolders.size();
    return static_cast<size_t>(i) % leaves;
  }
  static int FileOf(int i, bool warm) { return (i / (warm ? 16 : 256)) % kFilesPerFolder; }
};

const BenchStore& Store() {
  static const BenchStore store;
  return store;
}

// The store's connection; the file is made first when this is the run's first use.
void OpenStore(tarvo::sync::CSyncDatabase& db) {
  Store();
  db.Open(BenchStore::Windows(), false, false);
}

// The items of the lookups, loaded once: item i of the list is the file of lookup i.
std::vector<CSmartPtr<CSyncItem>> LoadLookupItems(tarvo::sync::CSyncDatabase& db, bool warm) {
  const BenchStore& store = Store();
  std::vector<CSmartPtr<CSyncItem>> items;
  items.reserve(kLookups);
  for (int i = 0; i < kLookups; ++i) {
    sqlite3x::sqlite3_command select(db, "select * from sync_items where parent_id=? and name=?");
    select.bind(1, store.leafFolders[store.LeafOf(i, warm)]);
    select.bind(2, BenchStore::FileName(BenchStore::FileOf(i, warm)));
    sqlite3x::sqlite3_reader row = select.executereader();
    if (!row.read()) std::abort();
    items.push_back(new CSyncItem(row));
  }
  return items;
}

std::vector<std::string> LookupPaths(bool warm) {
  const BenchStore& store = Store();
  std::vector<std::string> paths;
  paths.reserve(kLookups);
  for (int i = 0; i < kLookups; ++i) {
    paths.push_back(store.leafPaths[store.LeafOf(i, warm)] + "\\" + BenchStore::FileName(BenchStore::FileOf(i, warm)));
  }
  return paths;
}

sqlite3* OpenRaw() {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Store().Posix().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db, "pragma locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  sqlite3_create_collation(db, "utf8ci", SQLITE_UTF8, nullptr, tarvo::Utf8NoCaseCollation);
  return db;
}

// ---- item to path

void ItemPathThroughCache(benchmark::State& state, bool warm) {
  tarvo::sync::CSyncDatabase db;
  OpenStore(db);
  const std::vector<CSmartPtr<CSyncItem>> items = LoadLookupItems(db, warm);
  tarvo::sync::CPathCache cache(db);
  cache.ReloadProjects();
  std::string path;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const CSmartPtr<CSyncItem>& item : items) {
      cache.GetItemPath(*item, path);
      bytes += path.size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kLookups);
}
void BM_ItemPath_CacheWarm(benchmark::State& state) { ItemPathThroughCache(state, true); }
void BM_ItemPath_CacheCold(benchmark::State& state) { ItemPathThroughCache(state, false); }
BENCHMARK(BM_ItemPath_CacheWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemPath_CacheCold)->Unit(benchmark::kMillisecond);

// The same paths from the rows: the parent chain up to the root, then the project's path in front.
void ItemPathRaw(benchmark::State& state, bool warm) {
  std::vector<std::pair<int64_t, std::string>> files;  // parent id, name
  {
    tarvo::sync::CSyncDatabase db;
    OpenStore(db);
    for (const CSmartPtr<CSyncItem>& item : LoadLookupItems(db, warm)) files.emplace_back(item->GetParentId(), item->GetName());
  }
  sqlite3* db = OpenRaw();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "select parent_id, ifnull(name,server_name) from sync_items where id=?", -1, &select, nullptr);
  std::string path;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& [parent, name] : files) {
      path = name;
      for (int64_t id = parent; id != 0;) {
        sqlite3_reset(select);
        sqlite3_bind_int64(select, 1, id);
        if (sqlite3_step(select) != SQLITE_ROW) std::abort();
        id = sqlite3_column_int64(select, 0);
        path.insert(0, "\\");
        path.insert(0, reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                    static_cast<size_t>(sqlite3_column_bytes(select, 1)));
      }
      path.insert(0, std::string(kProjectPath) + "\\");
      bytes += path.size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kLookups);
}
void BM_ItemPath_RawSqlite(benchmark::State& state) { ItemPathRaw(state, true); }
BENCHMARK(BM_ItemPath_RawSqlite)->Unit(benchmark::kMillisecond);

// ---- path to item

void ItemByPathThroughCache(benchmark::State& state, bool warm) {
  const std::vector<std::string> paths = LookupPaths(warm);
  tarvo::sync::CSyncDatabase db;
  OpenStore(db);
  tarvo::sync::CPathCache cache(db);
  cache.ReloadProjects();
  int64_t ids = 0;
  for (auto _ : state) {
    for (const std::string& path : paths) ids += cache.GetItemByPath(path)->GetId();
  }
  benchmark::DoNotOptimize(ids);
  state.SetItemsProcessed(state.iterations() * kLookups);
}
void BM_ItemByPath_CacheWarm(benchmark::State& state) { ItemByPathThroughCache(state, true); }
void BM_ItemByPath_CacheCold(benchmark::State& state) { ItemByPathThroughCache(state, false); }
BENCHMARK(BM_ItemByPath_CacheWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemByPath_CacheCold)->Unit(benchmark::kMillisecond);

// The same items from the rows: each component below the project path selected by parent and name, the
// last one's whole row read.
//
// The reference of the figures tests each child of a parent (the one expression over the local and
// server name uses no index); the indexed one runs the two searches the cache runs now, on the indexes of
// parent and name and of parent and server name.
void ItemByPathRaw(benchmark::State& state, const char* statement) {
  const std::vector<std::string> paths = LookupPaths(true);
  const size_t skip = std::string(kProjectPath).size() + 1;
  sqlite3* db = OpenRaw();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, statement, -1, &select, nullptr);
  int64_t ids = 0;
  for (auto _ : state) {
    for (const std::string& path : paths) {
      int64_t parent = 0;
      for (size_t from = skip; from <= path.size();) {
        size_t to = path.find('\\', from);
        if (to == std::string::npos) to = path.size();
        sqlite3_reset(select);
        sqlite3_bind_int64(select, 1, parent);
        sqlite3_bind_text(select, 2, path.data() + from, static_cast<int>(to - from), SQLITE_STATIC);
        if (sqlite3_step(select) != SQLITE_ROW) std::abort();
        parent = sqlite3_column_int64(select, 0);
        from = to + 1;
      }
      ids += parent;
    }
  }
  benchmark::DoNotOptimize(ids);
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kLookups);
}
void BM_ItemByPath_RawSqlite(benchmark::State& state) {
  ItemByPathRaw(state, "select * from sync_items where parent_id=? and ifnull(name, server_name)=? collate utf8ci");
}
void BM_ItemByPath_RawSqliteIndexed(benchmark::State& state) {
  ItemByPathRaw(state,
                "select * from sync_items where parent_id=?1 and name=?2 union all select * from sync_items where "
                "parent_id=?1 and name is null and server_name=?2");
}
BENCHMARK(BM_ItemByPath_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemByPath_RawSqliteIndexed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
