// The download file cache over a real store and real cache files in a sandbox: the download record
// and the cache names (no server lut leaves the cache folder), resume offsets, the end of a download
// reaching the command, placement with its parent and lock rules, deletion, the clean-up and Stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "base/StringUtil.h"
#include "db/DownloadRequest.h"
#include "db/StoreTestSupport.h"
#include "engine/FileCache.h"
#include "store/UpdatedItems.h"
#include "windows.h"
#include "windows/FileEntry.h"
#include "windows/FileOps.h"

namespace tarvo::sync::test {
namespace {

namespace fs = std::filesystem;

class FileCacheTest : public StoreTest, public IFileCacheOwner {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    fs::create_directories(Posix("p/.cache"));
    fs::create_directories(Posix("Projects/Plans/Docs"));
    m_Cache.Start(this, kFolder);
  }
  void TearDown() override {
    m_Cache.Stop();
    StoreTest::TearDown();
  }

  // IFileCacheOwner
  CSyncStore& Store() override { return m_Store; }
  sqlite3x::sqlite3_connection& Connection() override { return m_Db; }
  CUpdatedItems& UpdatedItems() override { return m_Updated; }
  void NotifyTransferDone(uint32_t transferId) override { m_Done.push_back(transferId); }
  void OnFileResponse(int64_t itemId, EFileResponseType type, os::EStatusCode status,
                      const ParameterMap& parameters) override {
    m_Responses.push_back({itemId, type, status, parameters});
  }
  os::EStatusCode UpdateFile(const std::string& target, int64_t, int64_t, const std::string& cachePath,
                             bool oldExpected) override {
    m_MovedAttributes = GetFileAttributesW(Utf8ToWide(cachePath).c_str());
    m_OldExpected.push_back(oldExpected);
    if (!m_MoveAwayTo.empty()) os::MoveFile(target, m_MoveAwayTo);  // the user's rename, just now
    if (m_PlaceStatus != os::SUCCESS) return m_PlaceStatus;
    SFileEntry old;
    if (oldExpected && old.Load(target) == os::FILE_NOT_FOUND) return os::FILE_NOT_FOUND;
    os::DeleteFile(target);  // the old version goes (into the trash, in the engine)
    return os::MoveFile(cachePath, target);
  }

  // A file row under Docs (10) with its server lut, status and flags.
  CSmartPtr<CSyncItem> File(int64_t id, const std::string& lut, int32_t status = SERVER_DIRTY, uint32_t flags = 0,
                            int64_t size = 5, int64_t mtime = 1700000000) {
    Row(id, 10, ITEM_FILE, "'f" + std::to_string(id) + ".txt'", "null", status, flags, "'f-" + std::to_string(id) + "'",
        ",srv_lut", ",'" + lut + "'");
    m_Db.executenonquery("update sync_items set size=" + std::to_string(size) + ",mtime=" + std::to_string(mtime) +
                         ",watcher_id=77 where id=" + std::to_string(id));
    return m_Store.GetItem(id);
  }
  // A file of the cache folder with the bytes.
  void CacheFile(const std::string& name, const std::string& bytes) {
    std::ofstream(Posix("p/.cache/" + name), std::ios::binary) << bytes;
  }
  bool Cached(const std::string& name) { return fs::exists(Posix("p/.cache/" + name)); }
  std::string TargetOf(const CSyncItem& item) {
    std::string path;
    m_Store.GetItemPath(item, path);
    return path;
  }

  struct Response {
    int64_t itemId;
    EFileResponseType type;
    os::EStatusCode status;
    ParameterMap parameters;
  };
  static constexpr const char* kFolder = "C:\\p\\.cache";
  CTimerTable m_Timers{[this] { return m_Now; }};
  int64_t m_Now = 1000;
  CUpdatedItems m_Updated{[] { return int64_t{1700000000}; }};
  CFileCache m_Cache;
  std::vector<uint32_t> m_Done;
  std::vector<Response> m_Responses;
  os::EStatusCode m_PlaceStatus = os::SUCCESS;
  DWORD m_MovedAttributes = 0;  // the cache file's, when the trash was asked to move it
  std::vector<bool> m_OldExpected;  // whether each placement expected an old file at the target
  std::string m_MoveAwayTo;         // where the target moves as the trash is asked to replace it
};

// The record tells the host where to write; a second registration under the same transfer id replaces
// the first without a notification; a stopped cache registers nothing; a second Start changes nothing.
TEST_F(FileCacheTest, ARegistrationFillsTheRecordOncePerTransferId) {
  CSmartPtr<CSyncItem> item = File(42, "7a", SERVER_DIRTY, 0, 4096, 1600000000);
  SFileCacheDownloadRequest request;
  ASSERT_TRUE(m_Cache.RegisterDownload(9, *item, 17, &request));
  EXPECT_TRUE(request.valid);
  EXPECT_EQ(request.data.cachePath, "C:\\p\\.cache\\42-7a");
  EXPECT_EQ(request.data.fileId, 17u);
  EXPECT_EQ(request.data.messageId, 9u);
  EXPECT_EQ(request.data.targetPath, TargetOf(*item));
  EXPECT_EQ(request.data.size, 4096);
  EXPECT_EQ(request.data.mtime, 1600000000);
  EXPECT_TRUE(m_Log.Has("critical", "Sync request download file " + TargetOf(*item) +
                                        " [fileid=17, cache=C:\\p\\.cache\\42-7a]"));
  EXPECT_TRUE(m_Cache.IsDownloading(*item));

  CSmartPtr<CSyncItem> other = File(43, "b1");
  ASSERT_TRUE(m_Cache.RegisterDownload(10, *other, 17, &request));
  EXPECT_TRUE(m_Log.Has("critical", "Sync download transfer file ID 17 found - clean up"));
  EXPECT_FALSE(m_Cache.IsDownloading(*item)) << "replaced";
  EXPECT_TRUE(m_Done.empty());

  EXPECT_TRUE(m_Cache.Start(this, "C:\\elsewhere"));
  EXPECT_TRUE(m_Cache.IsDownloading(*other)) << "the second Start keeps the table";
  ASSERT_TRUE(m_Cache.RegisterDownload(11, *item, 18, &request));
  EXPECT_EQ(request.data.cachePath, "C:\\p\\.cache\\42-7a") << "and the folder";

  m_Cache.Stop();
  EXPECT_EQ(m_Done, (std::vector<uint32_t>{17, 18})) << "Stop ends the downloads in ascending transfer id";
  EXPECT_FALSE(m_Cache.RegisterDownload(12, *item, 19, &request));
  EXPECT_FALSE(request.valid);
}

// The lut is the server's text: whatever it holds, the cache file lies directly in the cache folder;
// a name over 127 characters is refused, not shortened.
TEST_F(FileCacheTest, NoLutNamesAFileOutsideTheCacheFolder) {
  const struct {
    std::string lut;
    std::string name;
  } cases[] = {{"7a", "42-7a"},
               {"2024-01-02_x", "42-2024-01-02_x"},
               {"..\\x", "42-~2e2e5c78"},
               {"../..", "42-~2e2e2f2e2e"},
               {"c:d", "42-~633a64"},
               {"", "42-"}};
  for (const auto& c : cases) {
    CSmartPtr<CSyncItem> item = File(42, c.lut);
    SFileCacheDownloadRequest request;
    ASSERT_TRUE(m_Cache.RegisterDownload(1, *item, 5, &request)) << c.lut;
    EXPECT_EQ(request.data.cachePath, std::string(kFolder) + "\\" + c.name) << c.lut;
    m_Db.executenonquery("delete from sync_items where id=42");
  }
  // A lut of the encoded form itself stays apart from the lut it would decode to.
  std::string plain;
  std::string encoded;
  EXPECT_TRUE(CFileCache::CacheFileName(1, "41", plain));
  EXPECT_TRUE(CFileCache::CacheFileName(1, "A", encoded));
  EXPECT_NE(plain, encoded);

  CSmartPtr<CSyncItem> longLut = File(44, std::string(125, 'a'));
  SFileCacheDownloadRequest request;
  EXPECT_FALSE(m_Cache.RegisterDownload(1, *longLut, 6, &request));
  EXPECT_FALSE(request.valid);
  EXPECT_FALSE(m_Cache.IsDownloading(*longLut));
  EXPECT_TRUE(m_Log.Has("error", "longer than 127 characters"));
  EXPECT_TRUE(CFileCache::CacheFileName(44, std::string(124, 'a'), plain)) << "127 characters fit";
}

TEST_F(FileCacheTest, ADownloadResumesAtTheCachedSize) {
  CSmartPtr<CSyncItem> item = File(42, "7a", IN_SYNC);
  CacheFile("42-7b", std::string(4096, 'x'));
  EXPECT_EQ(m_Cache.GetDownloadOffset(*item, "7b"), 4096);
  EXPECT_TRUE(m_Log.Has("critical", ": found in cache (C:\\p\\.cache\\42-7b) - offset 4096"));
  EXPECT_EQ(m_Cache.GetDownloadOffset(*item, "7a"), -1) << "the item holds that version";
  EXPECT_TRUE(m_Log.Has("critical", TargetOf(*item) + ": already placed"));
  m_Db.executenonquery("update sync_items set status=2 where id=42");
  item = m_Store.GetItem(42);
  EXPECT_EQ(m_Cache.GetDownloadOffset(*item, "7a"), 0);
  EXPECT_TRUE(m_Log.Has("critical", ": is not in cache (C:\\p\\.cache\\42-7a) - offset 0"));
}

TEST_F(FileCacheTest, TheEndOfADownloadReachesTheItemsCommandOnce) {
  CSmartPtr<CSyncItem> item = File(42, "7a", SERVER_DIRTY, 0, 300);
  SFileCacheDownloadRequest request;
  ASSERT_TRUE(m_Cache.RegisterDownload(1, *item, 17, &request));
  ASSERT_TRUE(m_Cache.RegisterDownload(1, *item, 18, &request));
  m_Cache.OnDownloadFinished(17, os::SUCCESS, "");
  m_Cache.OnDownloadFinished(18, os::FILE_NOT_FOUND, "sig");
  m_Cache.OnDownloadFinished(18, os::SUCCESS, "");
  ASSERT_EQ(m_Responses.size(), 2u);
  EXPECT_EQ(m_Responses[0].itemId, 42);
  EXPECT_EQ(m_Responses[0].type, DOWNLOAD_RESPONSE);
  EXPECT_EQ(m_Responses[0].status, os::SUCCESS);
  EXPECT_EQ(m_Responses[0].parameters, (ParameterMap{{"lut", "7a"}, {"size", "300"}}));
  EXPECT_EQ(m_Responses[1].status, os::FILE_NOT_FOUND);
  EXPECT_EQ(m_Responses[1].parameters, (ParameterMap{{"lut", "7a"}, {"signature", "sig"}, {"size", "300"}}));
  EXPECT_TRUE(m_Log.Has("info", "Sync download request not found: fileid 18"));
  EXPECT_FALSE(m_Cache.IsDownloading(*item));
}

// Placement waits for a parent that is ready, needs the cached copy, and leaves the item with the
// placed file's time and size (not the announced ones) and no watcher id.
TEST_F(FileCacheTest, PlacementFollowsTheParentAndThePlacedFile) {
  CSmartPtr<CSyncItem> item = File(42, "7a", SERVER_DIRTY, 0, 999, 1);
  WriteFileBytes("Projects\\Plans\\Docs\\f42.txt", "the version held here");
  const struct {
    int32_t status;
    uint32_t flags;
    EPlaceResult result;
    const char* logged;
  } parents[] = {{PENDING_DELETE, 0, PLACE_PARENT_NOT_READY, "status=PendingDelete flags=0)"},
                 {SERVER_DIRTY, 0, PLACE_PARENT_NOT_READY, "status=ServerDirty flags=0)"},
                 {SERVER_DIRTY, FLAG_REQ_RENAME, PLACE_NOT_IN_CACHE, ": is not in cache (C:\\p\\.cache\\42-7a)"},
                 {IN_SYNC, 0, PLACE_NOT_IN_CACHE, ": is not in cache"}};
  for (const auto& parent : parents) {
    m_Db.executenonquery("update sync_items set status=" + std::to_string(parent.status) +
                         ",flags=" + std::to_string(parent.flags) + " where id=10");
    EXPECT_EQ(m_Cache.PlaceFromCache(*item), parent.result) << parent.logged;
    EXPECT_TRUE(m_Log.Has("info", parent.logged)) << parent.logged;
  }
  EXPECT_TRUE(m_Log.Has("info", TargetOf(*item) + ": postponed, parent folder not valid yet (id=10 status="));

  CacheFile("42-7a", "new content");
  m_PlaceStatus = os::PERMISSION_NOT_ALLOWED;
  EXPECT_EQ(m_Cache.PlaceFromCache(*item), PLACE_FAILED);
  EXPECT_TRUE(m_Log.Has("critical", "from cache: error PERMISSION_NOT_ALLOWED"));
  EXPECT_TRUE(Cached("42-7a")) << "a failed move leaves the copy in the cache";
  EXPECT_TRUE(item->HasWatcherId());

  m_PlaceStatus = os::SUCCESS;
  struct stat st {};
  ASSERT_EQ(stat(Posix("p/.cache/42-7a").c_str(), &st), 0);
  ASSERT_EQ(m_Cache.PlaceFromCache(*item), PLACE_DONE);
  EXPECT_TRUE(m_Log.Has("critical", "Sync file placed: " + TargetOf(*item)));
  EXPECT_FALSE(Cached("42-7a"));
  SFileEntry placed;
  ASSERT_EQ(placed.Load(TargetOf(*item)), os::SUCCESS);
  EXPECT_EQ(item->GetSize(), 11);
  EXPECT_EQ(item->GetMtime(), placed.mtime);
  EXPECT_EQ(item->GetMtime(), static_cast<int64_t>(st.st_mtime));
  EXPECT_FALSE(item->HasWatcherId());
  SFileEntry seen(TargetOf(*item));
  EXPECT_TRUE(m_Updated.CheckWatchedItem(TargetOf(*item).substr(0, TargetOf(*item).rfind('\\')), *item, seen))
      << "the engine's own change is expected";
}

// The copy of a locked item goes into place read-only (the sync trash moves it as it is).
TEST_F(FileCacheTest, ALockedItemIsPlacedReadOnly) {
  m_Db.executenonquery("update sync_items set status=0 where id=10");
  Row(45, 10, ITEM_FILE, "'l.txt'", "null", SERVER_DIRTY, 0, "'f-45'", ",srv_lut,lock_id", ",'v1',7");
  m_Db.executenonquery("insert into file_locks values (45,7,'bob',0,1,100)");
  CSmartPtr<CSyncItem> item = m_Store.GetItem(45);
  WriteFileBytes("Projects\\Plans\\Docs\\l.txt", "the version held here");
  CacheFile("45-v1", "locked");
  ASSERT_EQ(m_Cache.PlaceFromCache(*item), PLACE_DONE);
  EXPECT_TRUE(m_Log.Has("info", "Sync file locked -> set readonly: SUCCESS"));
  EXPECT_NE(m_MovedAttributes & FILE_ATTRIBUTE_READONLY, 0u) << "the copy goes into place read-only";
}

// An item whose local file is gone from its path (renamed or deleted, the watcher's event of it still
// on its way) is not placed there, or the server's version would lie at the old name beside the moved
// file; a new file (no local name yet) and a placement told to go ahead are placed.
TEST_F(FileCacheTest, AnItemWhoseLocalFileMovedAwayIsNotPlacedAtTheOldPath) {
  m_Db.executenonquery("update sync_items set status=0 where id=10");
  CSmartPtr<CSyncItem> moved = File(46, "v2", PENDING_UPDATE);
  CacheFile("46-v2", "the server's version");
  EXPECT_EQ(m_Cache.PlaceFromCache(*moved), PLACE_LOCAL_FILE_MOVED);
  EXPECT_TRUE(m_Log.Has("info", TargetOf(*moved) + ": postponed, the local file is no longer at its path"));
  EXPECT_TRUE(Cached("46-v2"));
  EXPECT_EQ(ReadFileBytes("Projects\\Plans\\Docs\\f46.txt"), "<missing>");
  EXPECT_EQ(m_Cache.PlaceFromCache(*moved, true), PLACE_DONE);
  EXPECT_EQ(ReadFileBytes("Projects\\Plans\\Docs\\f46.txt"), "the server's version");
  EXPECT_EQ(m_OldExpected, std::vector<bool>{false});

  // Moved away after the look and before the trash takes the old file aside: still not placed.
  CSmartPtr<CSyncItem> late = File(48, "v2", PENDING_UPDATE);
  WriteFileBytes("Projects\\Plans\\Docs\\f48.txt", "local bytes");
  CacheFile("48-v2", "the server's later version");
  m_MoveAwayTo = "C:\\Projects\\Plans\\Docs\\f48 renamed.txt";
  EXPECT_EQ(m_Cache.PlaceFromCache(*late), PLACE_LOCAL_FILE_MOVED);
  m_MoveAwayTo.clear();
  EXPECT_EQ(m_OldExpected, (std::vector<bool>{false, true}));
  EXPECT_TRUE(Cached("48-v2"));
  EXPECT_EQ(ReadFileBytes("Projects\\Plans\\Docs\\f48.txt"), "<missing>");
  EXPECT_EQ(ReadFileBytes("Projects\\Plans\\Docs\\f48 renamed.txt"), "local bytes");

  Row(47, 10, ITEM_FILE, "null", "'new.txt'", SERVER_DIRTY, FLAG_REQ_UPDATE, "'f-47'", ",srv_lut", ",'v1'");
  CSmartPtr<CSyncItem> fresh = m_Store.GetItem(47);
  CacheFile("47-v1", "a new file");
  EXPECT_EQ(m_Cache.PlaceFromCache(*fresh), PLACE_DONE);
  EXPECT_EQ(ReadFileBytes("Projects\\Plans\\Docs\\new.txt"), "a new file");
}

TEST_F(FileCacheTest, DeletionTakesTheItemsFilesAndItsFirstDownload) {
  CSmartPtr<CSyncItem> item = File(5, "a");
  for (const char* name : {"5-a", "5-b", "55-a"}) CacheFile(name, "x");
  SFileCacheDownloadRequest request;
  ASSERT_TRUE(m_Cache.RegisterDownload(1, *item, 30, &request));
  ASSERT_TRUE(m_Cache.RegisterDownload(1, *item, 31, &request));
  m_Cache.DeleteCacheFiles(*item);
  EXPECT_FALSE(Cached("5-a"));
  EXPECT_FALSE(Cached("5-b"));
  EXPECT_TRUE(Cached("55-a"));
  EXPECT_EQ(m_Done, (std::vector<uint32_t>{30}));
  EXPECT_TRUE(m_Cache.IsTransferInProgress(*item, "a")) << "the second download stays";
  EXPECT_FALSE(m_Cache.IsTransferInProgress(*item, "b"));
  EXPECT_TRUE(m_Log.Has("critical", "Sync file cache: delete cache file 5-b"));
}

TEST_F(FileCacheTest, CachedCopiesAreFoundAndCheckedByName) {
  CSmartPtr<CSyncItem> item = File(42, "x");
  SFileEntry entry;
  EXPECT_FALSE(m_Cache.FindCachedCopy(*item, entry));
  CacheFile("42-x", "12345");
  ASSERT_TRUE(m_Cache.FindCachedCopy(*item, entry));
  EXPECT_EQ(entry.size, 5u);
  EXPECT_TRUE(m_Cache.CheckCachedCopy(*item, 5, entry.mtime, "x"));
  EXPECT_FALSE(m_Cache.CheckCachedCopy(*item, 6, entry.mtime, "x"));
  EXPECT_TRUE(m_Log.Has("info", ": found in cache with different size/mtime: expected (6/"));
  EXPECT_FALSE(m_Cache.CheckCachedCopy(*item, 5, entry.mtime, "y"));
  EXPECT_TRUE(m_Log.Has("info", ": not found in cache (C:\\p\\.cache\\42-y)"));
}

// The clean-up keeps the current version of each item, the files of active downloads and names it
// cannot read, deletes the rest, first 180 s after Start and then 5400 s after each run.
TEST_F(FileCacheTest, TheCleanupKeepsWhatItemsHoldAndRunsOnItsTimer) {
  File(42, "x");
  CSmartPtr<CSyncItem> downloading = File(43, "new");
  File(46, "..\\x");
  // The project list file of a client id with a hyphen is no cache file: it stays.
  for (const char* name : {"42-x", "42-y", "43-old", "47-x", "notes.txt", "+42-x", "46-~2e2e5c78",
                           "project_list_trial-agent-1"})
    CacheFile(name, "x");
  SFileCacheDownloadRequest request;
  ASSERT_TRUE(m_Cache.RegisterDownload(1, *downloading, 8, &request));
  CacheFile("43-new", "partial");

  m_Timers.Poll();
  m_Now += 179 * 1000;
  m_Timers.Poll();
  EXPECT_TRUE(Cached("42-y")) << "not yet";
  m_Now += 1000;
  m_Timers.Poll();
  for (const char* kept : {"42-x", "43-new", "notes.txt", "46-~2e2e5c78", "project_list_trial-agent-1"})
    EXPECT_TRUE(Cached(kept)) << kept;
  for (const char* gone : {"42-y", "43-old", "47-x", "+42-x"}) EXPECT_FALSE(Cached(gone)) << gone;
  EXPECT_TRUE(m_Log.Has("error", "FileCache cleanup: not matched notes.txt"));
  EXPECT_TRUE(m_Log.Has("error", "FileCache cleanup: not matched 43-new"));
  EXPECT_TRUE(m_Log.Has("critical", "Sync file cache: delete obsolete file C:\\p\\.cache\\42-y"));

  CacheFile("42-z", "x");
  m_Now += 5399 * 1000;
  m_Timers.Poll();
  EXPECT_TRUE(Cached("42-z"));
  m_Now += 1000;
  m_Timers.Poll();
  EXPECT_FALSE(Cached("42-z")) << "the next run";
}

}  // namespace
}  // namespace tarvo::sync::test
