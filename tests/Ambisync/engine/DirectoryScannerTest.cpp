// The directory scanner on real trees in the sandbox: what it delivers, per folder and in which order,
// checked against GNU find's view of the same tree; how queued requests fold; its statistics line; a
// stop and a client's cancel while a folder is being listed.
#include "engine/DirectoryScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "CommandOutput.h"
#include "../LogCapture.h"
#include "Sandbox.h"
#include "WaitUntil.h"
#include "base/SyncLog.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace tarvo::sync::scan_test {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;

constexpr auto kBound = 10s;  // generous bound for a wait on the scanner thread

// The UTF-8 Windows path of a name under C:.
std::string C(const std::string& relative) { return relative.empty() ? "C:" : "C:\\" + relative; }

// One delivered result as the client saw it.
struct SSeen {
  std::string path;
  os::EStatusCode status;
  bool recursive;
  std::vector<std::string> entries;  // in list order: "name/" for folders, "name size" for files
};

class RecordingClient : public tarvo::CDirectoryScannerClient {
 public:
  bool IgnoreScan(const std::string& path, const SFileEntry&) override { return declined.count(path) != 0; }
  std::string ScanRoot() override { return root; }
  void OnDirectoryScanCompleted(const CSmartPtr<tarvo::CDirectoryScannerResult>& result) override {
    SSeen seen{result->path, result->status, result->recursive, {}};
    for (const SFileEntry* entry = result->entries.First(); entry != nullptr; entry = entry->next) {
      seen.entries.push_back(entry->IsFolder() ? entry->name + "/" : entry->name + " " + std::to_string(entry->size));
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_seen.push_back(std::move(seen));
    m_changed.notify_all();
  }

  std::vector<SSeen> Seen() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_seen;
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const SSeen& seen : Seen()) paths.push_back(seen.path);
    return paths;
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, kBound, [&] { return m_seen.size() >= count; });
  }

  std::set<std::string> declined;
  std::string root;  // empty: the drive's root

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<SSeen> m_seen;
};

// Holds the scanner thread inside the listing of one file (the host is asked for every plain file's
// time as it is listed) until opened.
class BlockingHost : public IHostFileInfo {
 public:
  explicit BlockingHost(std::string name) : m_name(std::move(name)) { SetHostFileInfo(this); }
  ~BlockingHost() { SetHostFileInfo(nullptr); }
  int GetFileInfo(const std::string& path, int64_t*) override {
    ++asked;
    if (path.size() >= m_name.size() && path.compare(path.size() - m_name.size(), m_name.size(), m_name) == 0) {
      entered.Set();
      open.WaitMs(20000);
    }
    return -1;
  }
  CSyncEvent entered;
  CSyncEvent open;
  std::atomic<int> asked{0};

 private:
  std::string m_name;
};

class DirectoryScannerTest : public tarvo::test::SandboxTest {
 protected:
  void TearDown() override {
    scanner.Stop();
    SandboxTest::TearDown();
  }
  void MakeFolder(const std::string& relative) { fs::create_directories(Posix(relative)); }
  void MakeFile(const std::string& relative, size_t size = 1) { WriteFileBytes(relative, std::string(size, 'x')); }
  // The scanner's lines of the given beginning.
  std::vector<std::string> LinesStarting(const std::string& start) {
    std::vector<std::string> found;
    for (const auto& line : log.Lines()) {
      if (line.text.rfind(start, 0) == 0) found.push_back(line.text);
    }
    return found;
  }
  // The statistics lines of the runs that scanned something (a thread started on an empty queue logs
  // one with every count 0).
  std::vector<std::string> Runs() {
    std::vector<std::string> runs;
    for (const std::string& line : LinesStarting("Directory scanner finished")) {
      if (line.find(" folders 0 ") == std::string::npos) runs.push_back(line.substr(0, line.find(" elapsed ")));
    }
    return runs;
  }
  // Waits for the thread to find its queue empty after the run-th run, and returns that statistics line
  // without its elapsed time.
  std::string FinishedRun(size_t run) {
    tarvo::test::WaitUntil([&] { return Runs().size() >= run; }, kBound, "the statistics line of the scan run");
    auto runs = Runs();
    return runs.size() < run ? "<none>" : runs[run - 1];
  }

  LogCapture log;
  CDirectoryScanner scanner;
  RecordingClient client;
};

// What GNU find sees of the tree under C:\relative, as the scanner must see it: per folder the visible
// entries (names beginning with a dot are the hidden ones), links not followed.
struct SFindView {
  std::map<std::string, std::vector<std::string>> entries;  // folder (Windows path) -> entries, sorted
  std::vector<std::string> folders;                         // the folders a recursive walk lists, in order
  size_t files = 0;
  size_t hidden = 0;  // hidden items directly in a walked folder
};

// The listing order of the layer (and of NTFS): by the upper-cased names.
bool ListedBefore(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
  });
}

SFindView FindView(const tarvo::test::Sandbox& box, const std::string& relative) {
  SFindView view;
  const std::string root = box.Posix(relative);
  // %h the folder, %f the name, %y the type (l for a link), %Y the type behind a link, %s the size.
  const std::string out = tarvo::test::CommandOutput("find '" + root +
                                                     "' -mindepth 1 -name '.*' -printf 'H\\t%h\\t%f\\n' -prune -o "
                                                     "-printf 'V\\t%h\\t%f\\t%y\\t%Y\\t%s\\n'");
  std::map<std::string, std::vector<std::pair<std::string, bool>>> children;  // folder -> (name, walked into)
  std::istringstream lines(out);
  std::string line;
  auto windows = [&](const std::string& posix) {
    std::string path = C(relative) + posix.substr(root.size());
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  };
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    const std::string folder = windows(fields[1]);
    if (fields[0] == "H") {
      ++view.hidden;
      continue;
    }
    const bool isFolder = fields[4] == "d";
    view.entries[folder].push_back(isFolder ? fields[2] + "/" : fields[2] + " " + fields[5]);
    if (!isFolder) ++view.files;
    if (fields[3] == "d") children[folder].push_back({fields[2], true});
  }
  for (auto& [folder, list] : view.entries) std::sort(list.begin(), list.end());
  // Depth first, each folder's subfolders in listing order.
  std::vector<std::string> stack{C(relative)};
  while (!stack.empty()) {
    const std::string folder = stack.back();
    stack.pop_back();
    view.folders.push_back(folder);
    auto subfolders = children[folder];
    std::sort(subfolders.begin(), subfolders.end(), [](const auto& a, const auto& b) { return ListedBefore(b.first, a.first); });
    for (const auto& sub : subfolders) stack.push_back(folder + "\\" + sub.first);
  }
  return view;
}

TEST_F(DirectoryScannerTest, RecursiveScanSeesWhatFindSeesFolderByFolderDepthFirst) {
  MakeFile("tree\\top.txt", 3);
  MakeFile("tree\\Zeta.bin", 10);
  MakeFile("tree\\alpha\\one.txt", 1);
  MakeFile("tree\\alpha\\Beta\\deep\\two.txt", 2);
  MakeFolder("tree\\alpha\\empty");
  MakeFile("tree\\alpha\\.hidden.txt", 4);
  MakeFile("tree\\.cache\\42-7a", 5);  // a hidden folder is neither listed nor walked into
  MakeFile("tree\\gamma\\Three.TXT", 7);
  MakeFolder("tree\\beta");
  // A link back to the top: listed, never walked into (the walk would not end).
  fs::create_directory_symlink(Posix("tree"), Posix("tree\\alpha\\loop"));

  const SFindView expected = FindView(Box(), "tree");
  ASSERT_GE(expected.folders.size(), 7u);

  ASSERT_TRUE(scanner.Start());
  scanner.Scan(&client, C("tree"), true);
  const std::string line = FinishedRun(1);

  EXPECT_EQ(client.Paths(), expected.folders);
  for (const SSeen& seen : client.Seen()) {
    EXPECT_EQ(seen.status, os::SUCCESS) << seen.path;
    EXPECT_TRUE(seen.recursive);
    std::vector<std::string> entries = seen.entries;
    // The newest entry is at the front: the list holds the listing reversed.
    std::vector<std::string> listed(entries.rbegin(), entries.rend());
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(), ListedBefore)) << seen.path;
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected.entries.count(seen.path) ? expected.entries.at(seen.path) : std::vector<std::string>{})
        << seen.path;
  }
  const size_t folders = expected.folders.size();
  EXPECT_EQ(line, "Directory scanner finished: files " + std::to_string(expected.files) + " folders " +
                      std::to_string(folders) + " ignored " + std::to_string(2 * folders + expected.hidden));
}

TEST_F(DirectoryScannerTest, WalksTheFolderThenAAndItsSubfoldersThenBAndCountsOnlyVisibleFiles) {
  MakeFolder("p\\A\\x");
  MakeFolder("p\\A\\y");
  MakeFolder("p\\B");
  MakeFile("q\\a.txt");
  MakeFile("q\\b.txt");
  MakeFile("q\\c.txt");
  MakeFile("q\\.hidden");
  MakeFile("r\\visible.txt");
  MakeFile("r\\system.txt");
  MakeFile("r\\hidden.txt");
  MakeFile("r\\sub\\inner.txt");
  ASSERT_TRUE(SetFileAttributesW(Win(L"r\\system.txt").c_str(), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesW(Win(L"r\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(Win(L"r\\sub").c_str(), FILE_ATTRIBUTE_HIDDEN));

  // Requests made while stopped wait for the start.
  scanner.Scan(&client, C("p"), true);
  ASSERT_TRUE(scanner.Start());
  EXPECT_EQ(FinishedRun(1), "Directory scanner finished: files 0 folders 5 ignored 10");
  EXPECT_EQ(client.Paths(), (std::vector<std::string>{C("p"), C("p\\A"), C("p\\A\\x"), C("p\\A\\y"), C("p\\B")}));

  scanner.Scan(&client, C("q"), false);
  EXPECT_EQ(FinishedRun(2), "Directory scanner finished: files 3 folders 1 ignored 3");
  ASSERT_EQ(client.Seen().size(), 6u);
  EXPECT_EQ(client.Seen()[5].entries, (std::vector<std::string>{"c.txt 1", "b.txt 1", "a.txt 1"}));
  EXPECT_FALSE(client.Seen()[5].recursive);

  scanner.Scan(&client, C("r"), true);
  EXPECT_EQ(FinishedRun(3), "Directory scanner finished: files 1 folders 1 ignored 5");
  ASSERT_EQ(client.Seen().size(), 7u);
  EXPECT_EQ(client.Seen()[6].entries, std::vector<std::string>{"visible.txt 1"});
}

TEST_F(DirectoryScannerTest, AFolderThatCannotBeReadGivesFileNotFound) {
  // At request time: the result comes at once, on the asking thread, and nothing is queued.
  scanner.Scan(&client, C("missing"), true);
  ASSERT_EQ(client.Seen().size(), 1u);
  EXPECT_EQ(client.Seen()[0].status, os::FILE_NOT_FOUND);
  EXPECT_TRUE(client.Seen()[0].entries.empty());
  EXPECT_TRUE(log.Has("info", "Cannot scan C:\\missing: (2) No such file or directory"));
  EXPECT_FALSE(scanner.HasQueuedRequests());

  // Gone by the time it is listed: the result is delivered from the thread.
  MakeFolder("gone");
  MakeFolder("kept");
  scanner.Scan(&client, C("gone"), false);
  scanner.Scan(&client, C("kept"), false);
  fs::remove(Posix("gone"));
  ASSERT_TRUE(scanner.Start());
  FinishedRun(1);
  ASSERT_EQ(client.Seen().size(), 3u);
  EXPECT_EQ(client.Seen()[1].path, C("gone"));
  EXPECT_EQ(client.Seen()[1].status, os::FILE_NOT_FOUND);
  EXPECT_TRUE(log.Has("info", "Cannot scan C:\\gone: LastError="));
  EXPECT_EQ(client.Seen()[2].status, os::SUCCESS);
}

// A project's folder replaced by a link (to a folder outside the projects) after it was asked for, as
// after its parent's listing: it is not listed through the link.
TEST_F(DirectoryScannerTest, AFolderSwappedForALinkAfterItWasAskedForIsNotListedThroughIt) {
  MakeFile("projects\\p\\sub\\mine.txt");
  MakeFile("outside\\secret.txt");
  client.root = C("projects");
  scanner.Scan(&client, C("projects\\p\\sub"), true);
  scanner.Scan(&client, C("projects\\p"), false);
  fs::rename(Posix("projects\\p\\sub"), Posix("projects\\p\\old"));
  fs::create_directory_symlink(Posix("outside"), Posix("projects\\p\\sub"));
  ASSERT_TRUE(scanner.Start());
  FinishedRun(1);
  ASSERT_EQ(client.Seen().size(), 2u);
  EXPECT_EQ(client.Seen()[0].status, os::FILE_NOT_FOUND);
  EXPECT_TRUE(client.Seen()[0].entries.empty());
  EXPECT_TRUE(log.Has("info", "Cannot scan C:\\projects\\p\\sub: LastError=5"));
  // The link itself is listed in its folder, as any link is.
  EXPECT_EQ(client.Seen()[1].entries, (std::vector<std::string>{"sub/", "old/"}));
}

TEST_F(DirectoryScannerTest, QueuedRequestsOfOneClientFold) {
  for (const char* folder : {"t\\A\\x\\deep", "t\\A\\y", "t\\AB", "t\\C"}) MakeFolder(folder);
  RecordingClient other;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> requests;  // (folder under t, recursive), made while stopped
    std::vector<std::string> scanned;                    // folders under t delivered, in order
  };
  const std::vector<Case> cases = {
      {"the same folder twice", {{"A", false}, {"A", false}}, {"A"}},
      {"recursive upgrades the queued request", {{"A", false}, {"C", false}, {"A", true}},
       {"A", "A\\x", "A\\x\\deep", "A\\y", "C"}},
      {"below a queued recursive request", {{"A", true}, {"A\\x", false}, {"AB", false}},
       {"A", "A\\x", "A\\x\\deep", "A\\y", "AB"}},
      {"recursive parent replaces those below it", {{"A\\y", false}, {"AB", false}, {"A\\x", true}, {"A", true}},
       {"AB", "A", "A\\x", "A\\x\\deep", "A\\y"}},
      {"declined by the client", {{"C", false}, {"AB", false}}, {"AB"}},
  };
  size_t run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.declined = {C("t\\C")};
    if (std::string(c.name) != "declined by the client") client.declined.clear();
    const size_t before = client.Seen().size();
    for (const auto& [folder, recursive] : c.requests) scanner.Scan(&client, C("t\\" + folder), recursive);
    scanner.Scan(&other, C("t\\A"), false);  // another client's request is never folded with these
    ASSERT_TRUE(scanner.Start());
    FinishedRun(++run);
    scanner.Stop();
    std::vector<std::string> scanned;
    for (size_t i = before; i < client.Seen().size(); ++i) scanned.push_back(client.Seen()[i].path.substr(5));
    EXPECT_EQ(scanned, c.scanned);
    EXPECT_EQ(other.Paths().size(), run);
  }
  EXPECT_EQ(FinishedRun(run), "Directory scanner finished: files 0 folders 2 ignored 4");
}

TEST_F(DirectoryScannerTest, CancelScanAndIsQueuedUnderFollowTheContainmentRule) {
  for (const char* folder : {"A\\x", "AB"}) MakeFolder(folder);
  RecordingClient other;
  auto queueAll = [&] {
    scanner.Scan(&client, C("A"), false);
    scanner.Scan(&client, C("A\\x"), false);
    scanner.Scan(&client, C("AB"), false);
    scanner.Scan(&other, C("A"), false);
  };
  queueAll();
  EXPECT_TRUE(scanner.IsQueuedUnder(C("A")));
  EXPECT_TRUE(scanner.IsQueuedUnder("C:"));
  EXPECT_FALSE(scanner.IsQueuedUnder(C("A\\x\\y")));
  scanner.CancelScan(&client, C("A"), true);
  EXPECT_TRUE(scanner.IsQueuedUnder(C("AB")));
  ASSERT_TRUE(scanner.Start());
  FinishedRun(1);
  EXPECT_EQ(client.Paths(), std::vector<std::string>{C("AB")});
  EXPECT_EQ(other.Paths(), std::vector<std::string>{C("A")});
  EXPECT_FALSE(scanner.IsQueuedUnder("C:"));

  scanner.Stop();
  queueAll();
  scanner.Scan(&client, C("A"), true);  // upgrades the queued one, which the exact cancel then removes
  scanner.CancelScan(&client, C("A"), false);
  ASSERT_TRUE(scanner.Start());
  FinishedRun(2);
  EXPECT_EQ(client.Paths(), (std::vector<std::string>{C("AB"), C("A\\x"), C("AB")}));
}

TEST_F(DirectoryScannerTest, StopWhileAFolderIsListedReturnsAfterTheCurrentItemAndDeliversNothing) {
  for (int i = 0; i < 30; ++i) MakeFile("big\\f" + std::to_string(100 + i) + ".txt");
  MakeFolder("big\\sub");
  MakeFolder("next");
  BlockingHost host("f100.txt");
  ASSERT_TRUE(scanner.Start());
  scanner.Scan(&client, C("big"), true);
  scanner.Scan(&client, C("next"), false);
  ASSERT_FALSE(host.entered.WaitMs(10000));

  std::thread stopper([&] { scanner.Stop(); });
  ASSERT_TRUE(tarvo::test::WaitUntil([&] { return !scanner.IsRunning(); }, kBound, "the running flag cleared"));
  host.open.Set();
  stopper.join();

  EXPECT_TRUE(client.Seen().empty());
  EXPECT_EQ(host.asked, 1);  // the listing ended after the item in progress
  EXPECT_TRUE(log.Has("info", "Stopping directory scanner..."));
  EXPECT_TRUE(log.Has("info", "Directory scanner stopped"));
  EXPECT_FALSE(scanner.HasQueuedRequests());  // dropped at the abandoned folder's commit
  scanner.Stop();                             // once more: nothing happens
}

TEST_F(DirectoryScannerTest, CancelledClientGetsNothingOfTheFolderBeingListedNorBelowIt) {
  MakeFile("mine\\f1.txt");
  MakeFile("mine\\sub\\f2.txt");
  MakeFolder("theirs");
  BlockingHost host("f1.txt");
  RecordingClient other;
  ASSERT_TRUE(scanner.Start());
  scanner.Scan(&client, C("mine"), true);
  ASSERT_FALSE(host.entered.WaitMs(10000));
  scanner.Scan(&other, C("theirs"), false);
  scanner.CancelClient(&client);
  host.open.Set();
  ASSERT_TRUE(other.WaitFor(1));
  FinishedRun(1);

  EXPECT_TRUE(client.Seen().empty());
  EXPECT_EQ(other.Paths(), std::vector<std::string>{C("theirs")});
  EXPECT_EQ(LinesStarting("Cancel directory scan client on delivery").size(), 1u);

  // A marker meets no folder of its client: the client's next requests are served as usual.
  scanner.CancelClient(&client);
  scanner.Scan(&client, C("mine"), false);
  ASSERT_TRUE(client.WaitFor(1));
  EXPECT_EQ(client.Paths(), std::vector<std::string>{C("mine")});
  EXPECT_EQ(LinesStarting("Cancel directory scan client on delivery").size(), 1u);
}

}  // namespace
}  // namespace tarvo::sync::scan_test
