// The smart file cache on real files: calmness on a test clock, the admission limits (sparse files stand
// for the big copies), the copy's name, bytes, digest and times as md5sum and stat see them, a source
// that changes during its copy, a request aborted during its copy, and the thread serving a request.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../Core/LogTestSupport.h"
#include "OtherUser.h"
#include "Core/LogFile.h"
#include "synchost/SmartFileCache.h"

namespace tarvo::test {
namespace {

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

// The first word of md5sum's answer for the file.
std::string Md5sumOfFile(const std::string& path) { return Run("md5sum '" + path + "'").substr(0, 32); }
std::string Md5sumOfText(const std::string& text) {
  return Run("printf '%s' '" + text + "' | md5sum").substr(0, 32);
}

class RecordingOwner : public ISmartFileCacheOwner {
 public:
  void NotifyFileCacheAcquisitionOK(const SmartFileCacheItem& item) override {
    std::lock_guard<std::mutex> guard(lock);
    ok.push_back(item);
  }
  void NotifyFileCacheAcquisitionFailed(const SmartFileCacheItem& item) override {
    std::lock_guard<std::mutex> guard(lock);
    failed.push_back(item);
  }
  size_t OkCount() {
    std::lock_guard<std::mutex> guard(lock);
    return ok.size();
  }
  std::mutex lock;
  std::vector<SmartFileCacheItem> ok;
  std::vector<SmartFileCacheItem> failed;
};

class SmartFileCacheTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    g_LogFile()->SetLevel(5);
    std::filesystem::create_directories(Posix("cfg/sync"));
    cache = std::make_unique<CSmartFileCache>(&owner, Win(L"cfg\\sync"), Win(L"cfg"));
    cache->SetClockForTests([this] { return now.load(); });
    cache->SetFreeSpaceForTests([this](const std::wstring&) { return freeSpace.load(); });
  }
  void TearDown() override {
    cache.reset();
    LogTest::TearDown();
  }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (const std::string& text : LogTexts())
      if (text.find(part) != std::string::npos) ++n;
    return n;
  }
  // A pass over every request: with one request pending, its pass and the empty pass after it.
  void Round() {
    cache->Pass();
    cache->Pass();
  }
  // The copies in the cache folder.
  size_t CacheFiles() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Posix("cfg/sync"))) ++n;
    return n;
  }

  RecordingOwner owner;
  std::atomic<int64_t> now{1700000000};
  std::atomic<int64_t> freeSpace{int64_t(100) << 30};
  std::unique_ptr<CSmartFileCache> cache;
};

TEST_F(SmartFileCacheTest, AFileIsCalmOnlyOnACheckFiveSecondsAfterTheFirstSighting) {
  WriteFileBytes("P/a.txt", "hello");
  cache->RequestAcquire(Win(L"P\\a.txt"), 0, 0, 7);
  SmartFileCacheItem item;
  item.SourceFilename = Win(L"P\\a.txt");
  item.AssetFilename = cache->AssetPathFor(item.SourceFilename);
  item.Created = now;
  EXPECT_EQ(cache->Examine(item), CSmartFileCache::kNotCalm);  // first sight, unchanged all the same
  EXPECT_EQ(cache->Examine(item), CSmartFileCache::kNotCalm);  // not yet due
  now += 4;
  EXPECT_EQ(cache->Examine(item), CSmartFileCache::kNotCalm);
  now += 1;
  EXPECT_EQ(cache->Examine(item), CSmartFileCache::kCalm);
  EXPECT_EQ(Count("file is NOT calm: "), 0u);

  // A file that keeps changing is logged as not calm only once it is older than 60 s.
  for (int step = 0; step < 13; ++step) {
    now += 5;
    WriteFileBytes("P/a.txt", std::string(static_cast<size_t>(step + 10), 'x'));
    EXPECT_EQ(cache->Examine(item), CSmartFileCache::kNotCalm);
    EXPECT_EQ(Count("file is NOT calm: "), now - item.Created > 60 ? 1u : 0u) << step;
    if (now - item.Created > 60) break;
  }
}

TEST_F(SmartFileCacheTest, TheCopyIsNamedByThePathsDigestAndKeepsBytesDigestAndTime) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>('a' + i % 26);
  WriteFileBytes("P/Doc é.bin", bytes);
  std::filesystem::last_write_time(Posix("P/Doc é.bin"),
                                   std::filesystem::last_write_time(Posix("P/Doc é.bin")) - std::chrono::hours(30));
  const std::wstring source = Win(L"P\\Doc \u00e9.bin");
  cache->RequestAcquire(source, 0, 0, 11);
  Round();  // first sight
  EXPECT_TRUE(owner.ok.empty());
  now += 5;
  Round();  // calm: copied
  ASSERT_EQ(owner.ok.size(), 1u);
  const SmartFileCacheItem& item = owner.ok[0];
  EXPECT_EQ(item.requestId, 11);
  const std::string name = Md5sumOfText("C:\\P\\Doc \xc3\xa9.bin");
  EXPECT_EQ(item.AssetFilename, Win(L"cfg\\sync\\") + std::wstring(name.begin(), name.end()));
  const std::string copy = Posix("cfg/sync/" + name);
  EXPECT_EQ(std::filesystem::status(Posix("cfg/sync")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all)
      << "the cache of the user's files is its owner's alone";
  EXPECT_EQ(ReadFileBytes("cfg/sync/" + name), bytes);
  const std::string digest = Md5sumOfFile(copy);
  EXPECT_EQ(item.MD5Digest, std::wstring(digest.begin(), digest.end()));
  struct stat a {}, b {};
  ASSERT_EQ(stat(copy.c_str(), &a), 0);
  ASSERT_EQ(stat(Posix("P/Doc é.bin").c_str(), &b), 0);
  EXPECT_EQ(a.st_mtime, b.st_mtime);
  EXPECT_EQ(a.st_mode & 077, 0u);  // the copy of the user's file is its owner's alone
  EXPECT_FALSE(cache->HasRequest(11));
  EXPECT_EQ(cache->Items().TotalCount(), 1);
  EXPECT_EQ(cache->Items().TotalBytes(), 200000);

  // A new request for the same unchanged file finds the copy and its digest without copying again.
  cache->RequestAcquire(source, 0, 0, 12);  // forgets the outstanding copy first (deleted)
  EXPECT_EQ(CacheFiles(), 0u);
  cache->Items().Remove(source);  // a second removal does nothing
}

TEST_F(SmartFileCacheTest, AMatchingCopyIsAcquiredWithoutCopying) {
  WriteFileBytes("P/m.txt", "same bytes");
  const std::wstring source = Win(L"P\\m.txt");
  std::filesystem::copy_file(Posix("P/m.txt"), Posix("cfg/sync/" + Md5sumOfText("C:\\P\\m.txt")),
                             std::filesystem::copy_options::copy_symlinks);
  std::filesystem::last_write_time(Posix("cfg/sync/" + Md5sumOfText("C:\\P\\m.txt")),
                                   std::filesystem::last_write_time(Posix("P/m.txt")));
  cache->RequestAcquire(source, 0, 0, 3);
  Round();
  ASSERT_EQ(owner.ok.size(), 1u);
  EXPECT_EQ(Count("ACQUIRED: "), 1u);
  EXPECT_EQ(owner.ok[0].MD5Digest, std::wstring(L"") + [] {
    const std::string d = Md5sumOfText("same bytes");
    return std::wstring(d.begin(), d.end());
  }());
}

TEST_F(SmartFileCacheTest, ASourceChangingDuringItsCopyIsRetriedAndAnAbortedCopyLeavesNothing) {
  WriteFileBytes("P/c.txt", std::string(300000, 'c'));
  const std::wstring source = Win(L"P\\c.txt");
  cache->RequestAcquire(source, 0, 0, 5);
  Round();
  now += 5;
  // The free-space query comes right before the copy opens the source: the file grows there.
  bool grown = false;
  cache->SetFreeSpaceForTests([&](const std::wstring& path) {
    if (path.find(L"sync") != std::wstring::npos && !grown) {
      grown = true;
      WriteFileBytes("P/c.txt", std::string(300001, 'c'));
    }
    return int64_t(100) << 30;
  });
  Round();
  EXPECT_EQ(Count("Copy FAILED (!CALM): "), 1u);
  EXPECT_TRUE(owner.ok.empty());
  EXPECT_TRUE(cache->HasRequest(5));
  EXPECT_EQ(CacheFiles(), 0u);  // no partial copy under any name

  // Aborted while its copy runs: the copy is discarded, nothing is reported, nothing stays behind.
  cache->SetFreeSpaceForTests([&](const std::wstring& path) {
    if (path.find(L"sync") != std::wstring::npos) {
      EXPECT_TRUE(cache->AbortAcquire(source));
    }
    return int64_t(100) << 30;
  });
  for (int i = 0; i < 3 && cache->HasRequest(5); ++i) {
    now += 5;
    Round();
  }
  EXPECT_FALSE(cache->HasRequest(5));
  EXPECT_EQ(Count("Copy discarded (ABORTED): "), 1u);
  EXPECT_TRUE(owner.ok.empty());
  EXPECT_TRUE(owner.failed.empty());
  EXPECT_EQ(CacheFiles(), 0u);
  EXPECT_EQ(cache->Items().TotalCount(), 0);
  EXPECT_FALSE(cache->AbortAcquire(source));
}

// A source swapped for a link between its checks and its copy is not read through the link: the request fails, the refusal is logged once, and no byte of the target reaches the cache. The
// link is planted by another local user where the test can act as one.
TEST_F(SmartFileCacheTest, ASourceSwappedForALinkIsNotReadThroughIt) {
  struct SCase {
    const char* what;
    const char* source;  // below P
    const char* swapped;  // the step below P that becomes a link
    const char* target;   // what the link leads to
  };
  const SCase cases[] = {
      {"the file itself", "P/a.txt", "P/a.txt", "Outside/secret.txt"},
      {"a folder on the way", "P/sub/secret.txt", "P/sub", "Outside"},
  };
  cache->SetSourceFolder(Win(L"P"));
  WriteFileBytes("Outside/secret.txt", "SECRET");
  std::filesystem::create_directories(Posix("P"));
  const bool otherUser = CanActAsOtherUser();
  if (otherUser) GiveFolderToNobody(Posix("P"), Box().Root());
  int64_t id = 20;
  size_t refusals = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    owner.failed.clear();
    WriteFileBytes(c.source, "public");
    if (otherUser) {
      ASSERT_EQ(chown(Posix(c.swapped).c_str(), kNobodyUid, kNobodyGid), 0);
    }
    std::wstring source = Win(std::wstring(c.source, c.source + strlen(c.source)));
    for (wchar_t& ch : source)
      if (ch == L'/') ch = L'\\';
    cache->RequestAcquire(source, 0, 0, ++id);
    Round();  // first sight of the real file

    const std::string swapped = Posix(c.swapped), target = Posix(c.target);
    if (otherUser) {
      ASSERT_EQ(RunAsNobody("rm -rf '" + swapped + "' && ln -s '" + target + "' '" + swapped + "'"), 0);
    } else {
      std::filesystem::remove_all(swapped);
      std::filesystem::create_symlink(target, swapped);
    }
    for (int check = 0; check < 2 && owner.failed.empty(); ++check) {
      now += 5;
      Round();  // the link seen changed, then calm: the copy's open refuses it
    }
    ASSERT_EQ(owner.failed.size(), 1u);
    EXPECT_EQ(owner.failed[0].requestId, id);
    EXPECT_TRUE(owner.ok.empty());
    EXPECT_FALSE(cache->HasRequest(id));
    EXPECT_EQ(CacheFiles(), 0u);  // no copy, no partial copy
    EXPECT_EQ(Count("Not cached, the path goes through a link or leaves its folder: "), ++refusals);
    EXPECT_EQ(ReadFileBytes("Outside/secret.txt"), "SECRET");
    std::filesystem::remove(swapped);
  }
}

TEST_F(SmartFileCacheTest, AMissingSourceFailsForGoodAndTooLittleSpaceOnlyDelays) {
  cache->RequestAcquire(Win(L"P\\gone.txt"), 0, 0, 1);
  Round();
  ASSERT_EQ(owner.failed.size(), 1u);
  EXPECT_EQ(Count("ACQUIRE FAILED - FILE NOT FOUND: "), 1u);

  WriteFileBytes("P/big.txt", "0123456789");
  cache->RequestAcquire(Win(L"P\\big.txt"), 0, 0, 2);
  Round();
  now += 5;
  freeSpace = 10 + SmartFileCache_OutstandingItems::kReserve - 1;
  Round();
  EXPECT_EQ(Count("Copy FAILED (FILE_TOO_BIG): "), 1u);
  EXPECT_TRUE(cache->HasRequest(2));
  now += 5;
  freeSpace = 10 + SmartFileCache_OutstandingItems::kReserve;
  Round();
  EXPECT_EQ(owner.ok.size(), 1u);
}

struct SAdmitCase {
  const char* what;
  int count;
  int64_t eachBytes;
  int64_t size;
  int64_t freeSpace;
  bool admitted;
  bool tooBig;
  const char* text;
};

TEST_F(SmartFileCacheTest, AdmissionKeepsTheCacheAndTheDiskFromFilling) {
  const int64_t MB = 1 << 20;
  const int64_t reserve = SmartFileCache_OutstandingItems::kReserve;
  const SAdmitCase cases[] = {
      {"nine of 10 MB", 9, 10 * MB, MB, 100LL << 30, true, false, "OK to cache file"},
      {"ten making 40 MB", 10, 4 * MB, MB, 100LL << 30, false, false, "more than 10 files AND more than 32MB"},
      {"two making 1.5 GB", 2, 768 * MB, 1, 100LL << 30, false, false, "Cache total size >1GB"},
      {"exactly the reserve", 0, 0, 7 * MB, 7 * MB + reserve, true, false, "OK to cache file"},
      {"a byte short", 0, 0, 7 * MB, 7 * MB + reserve - 1, false, true, "Space left in cache is less than 500MB"},
      {"smaller than the file", 0, 0, 7 * MB, MB, false, true, "Not enough free disc space to cache the file"},
  };
  for (const SAdmitCase& c : cases) {
    SmartFileCache_OutstandingItems items;
    for (int i = 0; i < c.count; ++i) {
      const std::string name = "cfg/sync/f" + std::to_string(i);
      WriteFileBytes(name, "");
      std::filesystem::resize_file(Posix(name), static_cast<uintmax_t>(c.eachBytes));  // sparse
      items.Add(Win(L"P\\f") + std::to_wstring(i), Win(L"cfg\\sync\\f") + std::to_wstring(i));
    }
    EXPECT_EQ(items.TotalBytes(), c.count * c.eachBytes) << c.what;
    const size_t before = Count(c.text);
    bool tooBig = !c.tooBig;
    EXPECT_EQ(items.CanAdmit(c.size, c.freeSpace, tooBig), c.admitted) << c.what;
    EXPECT_EQ(tooBig, c.tooBig) << c.what;
    EXPECT_EQ(Count(c.text), before + 1) << c.what;
    for (int i = 0; i < c.count; ++i) items.Remove(Win(L"P\\f") + std::to_wstring(i));
    EXPECT_EQ(items.TotalCount(), 0) << c.what;
    EXPECT_EQ(CacheFiles(), 0u) << c.what;  // removing an item deletes its copy
  }
}

TEST_F(SmartFileCacheTest, TheThreadEmptiesTheCacheAtStartAndServesARequest) {
  WriteFileBytes("cfg/sync/stale", "left from an earlier run");
  WriteFileBytes("P/t.txt", "thread");
  cache->Start();
  EXPECT_FALSE(std::filesystem::exists(Posix("cfg/sync/stale")));
  EXPECT_TRUE(std::filesystem::is_directory(Posix("cfg/sync")));
  cache->RequestAcquire(Win(L"P\\t.txt"), 0, 0, 9);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cache->RequestCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now += 1;  // the test clock runs while the thread checks
  }
  cache->Stop();
  ASSERT_EQ(owner.OkCount(), 1u);
  EXPECT_EQ(Count("CSmartFileCache::Locked_Start"), 1u);
  EXPECT_EQ(Count("CSmartFileCache::Locked_Stop"), 1u);
}

}  // namespace
}  // namespace tarvo::test
