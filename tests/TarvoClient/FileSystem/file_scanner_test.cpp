// The folder scanner against real trees in the sandbox: keys of the scanned folder and its
// sub-folders, empty and refused folders, hidden folders, links that are never followed (a loop
// ends), the listing compared with find(1); the registry's states and the scan posted to the queue.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "../Core/WorkerTestSupport.h"
#include "OtherUser.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "FileSystem/FileScanner.h"
#include "backup/TarvoBackupConfiguration.h"
#include "windows.h"

namespace {

// Keys and file names of a result: "key:name,name;" per key, in key order (by code unit, so the key
// "\" of the scanned folder comes after the letters).
std::string DescribeScan(const ScanResultMap& result) {
  std::string text;
  for (const auto& [key, files] : result) {
    text += std::string(key.begin(), key.end()) + ":";
    for (size_t i = 0; i < files.size(); ++i) text += (i ? "," : "") + files[i].name;
    text += ";";
  }
  return text;
}

// Sets its event when it runs: posted behind a scan on a one-worker queue, it tells that the scan ended.
class Marker : public IRequest {
 public:
  explicit Marker(EventObject& done) : m_done(done) {}
  void Execute(HANDLE) override { m_done.Set(); }
  const char* GetName() override { return "marker"; }

 private:
  EventObject& m_done;
};

class FileScannerTest : public tarvo::test::WorkerLogTest {
 protected:
  void SetUp() override {
    WorkerLogTest::SetUp();
    m_pause = DirectoryScanHandler::SetThrottlePauseForTests(0);
    scanner = std::make_unique<CFileScanner>(nullptr);
    share = Box().DriveC() + "/Share";
    Write("a.txt");
    Write("Sub/b.txt");
    Write("Sub/Deep/c.txt");
    std::filesystem::create_directories(share + "/Empty");
    Write(".hidden/h.txt");
    Write(".hidden/Below/x.txt");
    Write("Sub/.secret.txt");
    Write("../Outside/o.txt");
    std::filesystem::create_directory_symlink(share, share + "/Sub/loop");
    std::filesystem::create_directory_symlink(Box().DriveC() + "/Outside", share + "/out");
    std::filesystem::create_symlink(Box().DriveC() + "/Outside/o.txt", share + "/o-link.txt");
    // The service's backup configuration: the share is included.
    std::ofstream(Box().DriveC() + "/backup.xml")
        << "<configuration><folder-config><volume name='C:\\'><folder name='Share' state='1'/></volume>"
           "</folder-config></configuration>";
    rules = std::make_unique<CTarvoBackupConfiguration>();
    rules->Initialize(L"C:\\backup.xml");
  }
  void TearDown() override {
    scanner.reset();
    rules.reset();
    DirectoryScanHandler::SetThrottlePauseForTests(m_pause);
    WorkerLogTest::TearDown();
  }
  void Write(const std::string& relative) {
    std::filesystem::path path = share + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << relative;
  }
  std::unique_ptr<ScanResultMap> Scan(const std::wstring& folder, HANDLE stop = nullptr,
                                      const std::wstring& shareRoot = std::wstring()) {
    DirectoryScanHandler(scanner.get(), folder, shareRoot).Execute(stop);
    std::wstring taken;
    std::unique_ptr<ScanResultMap> result;
    EXPECT_EQ(scanner->TakeCompletedScan(taken, result), true);
    EXPECT_EQ(taken, folder);
    return result;
  }
  bool Logged(const std::string& text) {
    auto texts = LogTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::unique_ptr<CFileScanner> scanner;
  std::unique_ptr<CTarvoBackupConfiguration> rules;
  std::string share;

 private:
  DWORD m_pause = 50;
};

TEST_F(FileScannerTest, KeysAreTheSameWithOrWithoutTrailingBackslashAndLinksAreNotFollowed) {
  const std::string expected = "Empty\\:;Sub\\:b.txt;Sub\\Deep\\:c.txt;\\:a.txt;";
  for (const wchar_t* folder : {L"C:\\Share", L"C:\\Share\\"}) {
    auto result = Scan(folder);
    ASSERT_TRUE(result);
    std::string described = DescribeScan(*result);
    EXPECT_EQ(described, expected) << std::wstring(folder).size();
  }
  EXPECT_TRUE(Logged("(4) 4 directories, 3 files."));
}

TEST_F(FileScannerTest, ScannedFilesAreWhatFindListsOutsideHiddenFolders) {
  auto result = Scan(L"C:\\Share");
  ASSERT_TRUE(result);
  std::set<std::string> scanned;
  for (const auto& [key, files] : *result) {
    std::string folder = key == L"\\" ? "" : std::string(key.begin(), key.end());
    std::replace(folder.begin(), folder.end(), '\\', '/');
    for (const auto& file : files) scanned.insert(folder + file.name);
  }
  std::set<std::string> found;
  std::string command = "cd '" + share + "' && find . -type f -not -path '*/.*' -printf '%P\\n'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    std::string name(line);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    found.insert(name);
  }
  pclose(pipe);
  EXPECT_EQ(scanned, found);
  for (const auto& [key, files] : *result)
    for (const auto& file : files) EXPECT_EQ(file.path, "") << "listing records carry no path";
}

// Each record is what the file's own lookup gives (attributes, times, size, names), every file of a
// large folder comes once and in listing order, and a system file is refused like a hidden one.
TEST_F(FileScannerTest, RecordsAreTheFilesOwnLookupsOnceEachInListingOrder) {
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.txt", 299 - i);
    many.insert(many.begin(), name);
    Write(std::string("Many/") + name);
  }
  Write("Sub/locked.txt");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Share\\Sub\\locked.txt", FILE_ATTRIBUTE_READONLY));
  Write("Sub/system.txt");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Share\\Sub\\system.txt", FILE_ATTRIBUTE_SYSTEM));
  auto result = Scan(L"C:\\Share");
  ASSERT_TRUE(result);
  std::vector<std::string> listed;
  for (const auto& file : (*result)[L"Many\\"]) listed.push_back(file.name);
  EXPECT_EQ(listed, many);
  std::vector<std::string> sub;
  for (const auto& file : (*result)[L"Sub\\"]) sub.push_back(file.name);
  EXPECT_EQ(sub, (std::vector<std::string>{"b.txt", "locked.txt"}));
  for (const auto& [key, files] : *result) {
    const std::wstring folder = L"C:\\Share" + (key == L"\\" ? std::wstring() : L"\\" + key.substr(0, key.size() - 1));
    for (const auto& file : files) {
      SCOPED_TRACE(file.name);
      const std::wstring path = folder + L"\\" + file.GetName();
      WIN32_FIND_DATAW data;
      HANDLE found = FindFirstFileW(path.c_str(), &data);
      ASSERT_NE(found, INVALID_HANDLE_VALUE);
      FindClose(found);
      FolderBrowser::FileInfo own;
      FileInfoFromFolderScan(own, folder, data);
      EXPECT_EQ(file.attributes, own.attributes);
      EXPECT_EQ(file.creationTime, own.creationTime);
      EXPECT_EQ(file.accessTime, own.accessTime);
      EXPECT_EQ(file.writeTime, own.writeTime);
      EXPECT_EQ(file.size, own.size);
      EXPECT_EQ(file.shortName, own.shortName);
    }
  }
  EXPECT_TRUE((*result)[L"Sub\\"][1].attributes & FILE_ATTRIBUTE_READONLY);
}

TEST_F(FileScannerTest, RefusedFoldersHaveNoKeyButTheirSubfoldersAreScanned) {
  // A system folder is refused, while a folder below it that is included on its own is taken.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Share\\Sub", FILE_ATTRIBUTE_SYSTEM));
  rules->IncludeFolder(L"C:\\Share\\Sub\\Deep");
  auto result = Scan(L"C:\\Share");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->count(L"Sub\\"), 0u);
  ASSERT_EQ(result->count(L"Sub\\Deep\\"), 1u);
  EXPECT_TRUE(Logged("Scan skipping: C:\\Share\\Sub"));
  EXPECT_EQ(DescribeScan(*result), "Empty\\:;Sub\\Deep\\:c.txt;\\:a.txt;") << "a linked file is no file of the share";
}

// Another user swaps a folder of the share for a link to a folder outside it after its parent was
// listed: the scan of the folder, which stays below the share's root, lists nothing through the link.
TEST_F(FileScannerTest, AFolderReplacedByALinkIsNeverListedThroughIt) {
  Write("../Outside/Deep/secret.txt");
  Write("../Outside/Deep/Below/hidden-away.txt");
  if (!tarvo::test::CanActAsOtherUser()) GTEST_SKIP() << "needs root and setpriv";
  tarvo::test::GiveFolderToNobody(share, Box().Root());
  ASSERT_EQ(tarvo::test::RunAsNobody("cd '" + share + "' && mv Sub Sub.old && ln -s '" + Box().DriveC() +
                                     "/Outside' Sub"),
            0);
  for (const std::wstring folder : {L"C:\\Share\\Sub\\Deep", L"C:\\Share\\Sub"}) {
    const std::string narrow(folder.begin(), folder.end());
    SCOPED_TRACE(narrow);
    auto result = Scan(folder, nullptr, L"C:\\Share");
    ASSERT_TRUE(result);
    EXPECT_EQ(DescribeScan(*result), "\\:;") << "nothing but the scanned folder's empty list";
    EXPECT_TRUE(Logged("Unable to scan folder: " + narrow));
  }
}

// A folder mounted inside itself shows the tree once more: the scan, which knows each folder by the
// identity its own listing gives, enters the tree once and stops at the mount.
TEST_F(FileScannerTest, AMountThatLeadsBackIsEnteredOnce) {
  std::filesystem::create_directories(share + "/Sub/Again");
  if (geteuid() != 0 || mount(share.c_str(), (share + "/Sub/Again").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mount here: the mount loop is not tried";
  struct Unmount {
    std::string point;
    ~Unmount() { EXPECT_EQ(umount2(point.c_str(), MNT_DETACH), 0) << point; }
  } unmount{share + "/Sub/Again"};
  auto result = Scan(L"C:\\Share");
  ASSERT_TRUE(result);
  EXPECT_EQ(DescribeScan(*result), "Empty\\:;Sub\\:b.txt;Sub\\Deep\\:c.txt;\\:a.txt;");
  EXPECT_TRUE(Logged("(4) 4 directories, 3 files."));
}

// The walk's throttle and the files' check's both owe a pause every 50 of their ticks, about one tick
// per entry each: they are slept together, so the scan sleeps as long as the two throttles owe and
// wakes about once per 50 entries, not twice.
TEST_F(FileScannerTest, TheWalkAndTheFilesCheckPauseInOneWake) {
  constexpr int kFolders = 20;
  constexpr int kFiles = 100;
  for (int folder = 0; folder < kFolders; ++folder)
    for (int file = 0; file < kFiles; ++file) Write("Paced/f" + std::to_string(folder) + "/" + std::to_string(file));
  // Each throttle ticks about once per entry (files, folders, "." and "..") and once more per folder.
  const long entries = kFolders * (kFiles + 2) + kFolders + 2;
  const long owed = 2 * (entries / 50);
  DirectoryScanHandler::SetThrottlePauseForTests(1);
  rusage before{};
  getrusage(RUSAGE_THREAD, &before);
  timespec began{};
  clock_gettime(CLOCK_MONOTONIC, &began);
  auto result = Scan(L"C:\\Share\\Paced");
  timespec ended{};
  clock_gettime(CLOCK_MONOTONIC, &ended);
  rusage after{};
  getrusage(RUSAGE_THREAD, &after);
  DirectoryScanHandler::SetThrottlePauseForTests(0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), static_cast<size_t>(kFolders + 1));
  // Every pause owed is slept (1 ms each, at least)...
  const double sleptMs = (ended.tv_sec - began.tv_sec) * 1e3 + (ended.tv_nsec - began.tv_nsec) / 1e6;
  EXPECT_GE(sleptMs, static_cast<double>(owed - 2));
  // ...in about half as many wakes (each a voluntary switch of this thread).
  const long wakes = after.ru_nvcsw - before.ru_nvcsw;
  EXPECT_LE(wakes, owed / 2 + 10) << owed << " pauses owed";
}

TEST_F(FileScannerTest, AStoppedScanIsDroppedAndAFolderIsRegisteredOnce) {
  EventObject stop(true);
  stop.Set();
  DirectoryScanHandler(scanner.get(), L"C:\\Share").Execute(stop.GetHandle());
  EXPECT_TRUE(Logged("(!) Scan Aborted: C:\\Share"));
  EXPECT_FALSE(scanner->HasScans());

  auto first = std::make_unique<ScanResultMap>();
  (*first)[L"\\"];
  scanner->StoreScanResult(L"C:\\B", std::make_unique<ScanResultMap>());
  scanner->StoreScanResult(L"C:\\A", std::move(first));
  EXPECT_FALSE(scanner->IsScanRunning());
  scanner->StartScan(L"C:\\A");  // no queue: the post goes nowhere, the entry stays as it was
  EXPECT_TRUE(Logged("Scan already active for: C:\\A"));
  std::wstring folder;
  std::unique_ptr<ScanResultMap> result;
  ASSERT_TRUE(scanner->TakeCompletedScan(folder, result));
  EXPECT_EQ(folder, L"C:\\A");
  EXPECT_EQ(result->size(), 1u);
  ASSERT_TRUE(scanner->TakeCompletedScan(folder, result));
  EXPECT_EQ(folder, L"C:\\B");
  EXPECT_FALSE(scanner->TakeCompletedScan(folder, result));
  EXPECT_EQ(result, nullptr);
}

TEST_F(FileScannerTest, AScanPostedToTheQueueWaitsInTheRegistryUntilTaken) {
  CGlobalRequestQueue queue(1);
  queue.Start();
  scanner->StartScan(L"C:\\Share");
  EXPECT_TRUE(scanner->IsScanRegistered(L"C:\\Share"));
  EventObject done(true);
  queue.Post(new Marker(done));  // one worker: runs after the scan
  ASSERT_TRUE(done.Wait(30000));
  EXPECT_FALSE(scanner->IsScanRunning());
  std::wstring folder;
  std::unique_ptr<ScanResultMap> result;
  ASSERT_TRUE(scanner->TakeCompletedScan(folder, result));
  EXPECT_EQ(DescribeScan(*result), "Empty\\:;Sub\\:b.txt;Sub\\Deep\\:c.txt;\\:a.txt;");
  queue.OnShutdown();
}

}  // namespace
