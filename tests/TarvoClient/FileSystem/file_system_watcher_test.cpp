// The watch registry and the change queue between the directory watcher and the share storage: file
// changes in order on "ChangeQueue", refused and failed watches, a watch dropped after an error leaving
// the registry, a burst past the queue limit becoming one rescan, and a stopped queue delivering nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "../Core/WorkerTestSupport.h"
#include "FileSystem/FileSystemWatcher.h"
#include "WatchTestSupport.h"

namespace tarvo::test {
namespace {

// The texts without a text repeating the one before it (a file's writes may come as several changes).
std::vector<std::wstring> WithoutRepeats(const std::vector<std::wstring>& texts) {
  // Only neighbouring texts are compared, so added, modified, modified, removed becomes added,
  // modified, removed, while a, b, a keeps all three. An empty list gives an empty list.
  std::vector<std::wstring> kept;
  for (const auto& text : texts)
    if (kept.empty() || kept.back() != text) kept.push_back(text);
  return kept;
}

// Two real folders, w and v, and a started queue for each test. Changes run from the registry
// through the queue to the recording target, which writes them to the log that the tests wait on.
class FileSystemWatcherTest : public WorkerLogTest {
 protected:
  void SetUp() override {
    WorkerLogTest::SetUp();
    Sink().SetLevel(5);
    // A failed mkdir returns from SetUp before the queue starts. GoogleTest then skips the test
    // body but still runs TearDown.
    ASSERT_EQ(mkdir(Posix("w").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Posix("v").c_str(), 0755), 0);
    queue.Start();
  }
  void TearDown() override {
    // The hold and the limit outlive the fixture. They are reset here and not in the test body,
    // because a failed ASSERT leaves the body early and later tests would run with them.
    platform::test::HoldFolderWatchCompletions(false);
    platform::test::SetFolderWatchQueueLimit(0);
    WorkerLogTest::TearDown();
  }
  // Matches whole log lines. The text is narrowed one character at a time, which keeps its meaning
  // for ASCII only.
  bool Logged(const std::wstring& text) {
    std::string narrow(text.begin(), text.end());
    for (const auto& line : LogTexts())
      if (line == narrow) return true;
    return false;
  }

  // The order of these members matters: each one is given the one before it, and they are
  // destroyed in reverse, so the registry goes first and the log last.
  CallbackLog log;
  RecordingTarget target{log, true};
  CChangeQueue queue{&target};
  CFileSystemWatcher registry{&queue};
};

TEST_F(FileSystemWatcherTest, AddedModifiedRemovedReachTheTargetInOrderOnTheQueueThread) {
  ASSERT_TRUE(registry.BeginWatch(Win(L"w")));
  ASSERT_TRUE(MakeFile(Posix("w/f.txt"), "content"));
  ASSERT_EQ(unlink(Posix("w/f.txt").c_str()), 0);
  // The removal is the last change made, so once it has arrived the copies below hold the whole
  // sequence.
  ASSERT_TRUE(log.WaitFor(L"removed " + Win(L"w\\f.txt")));
  const std::vector<std::wstring> texts = log.Texts();
  const std::vector<DWORD> threads = log.Threads();
  EXPECT_EQ(texts.front(), WatchErrorText(L"started", 0, Win(L"w")));
  // The first text is the start report, checked above, so the comparison begins one further on.
  // Repeated "modified" texts are folded, as one write may be told more than once.
  EXPECT_EQ(WithoutRepeats(std::vector<std::wstring>(texts.begin() + 1, texts.end())),
            (std::vector<std::wstring>{L"added " + Win(L"w\\f.txt"), L"modified " + Win(L"w\\f.txt"),
                                       L"removed " + Win(L"w\\f.txt")}));
  // Starts at 1 for the same reason: entry 0 is the start report, which comes on another thread.
  for (size_t i = 1; i < threads.size(); ++i) EXPECT_EQ(threads[i], queue.GetId()) << testing::PrintToString(texts[i]);
  EXPECT_NE(threads.front(), queue.GetId()) << "the start report comes on the notification thread";

  registry.EndWatch(Win(L"w"));
  EXPECT_EQ(log.Texts().back(), L"stopped " + Win(L"w")) << "EndWatch returns after the stop report";
  EXPECT_FALSE(registry.IsWatching(Win(L"w")));
}

TEST_F(FileSystemWatcherTest, ASecondOrFailedBeginWatchIsRefusedUntilEndWatch) {
  ASSERT_TRUE(registry.BeginWatch(Win(L"w")));
  // "W" is refused while "w" is watched, so folder names are compared without case. The message
  // carries the spelling of the refused call.
  EXPECT_FALSE(registry.BeginWatch(Win(L"W")));
  EXPECT_TRUE(Logged(L"error: already watching: " + Win(L"W")));
  ASSERT_TRUE(MakeFile(Posix("w/still")));
  EXPECT_TRUE(log.WaitFor(L"added " + Win(L"w\\still"))) << "the running watch goes on";

  // The folder does not exist yet, so the watch fails but keeps its entry. That entry refuses the
  // next try, with a different message from the one for a running watch, until EndWatch removes
  // it.
  EXPECT_FALSE(registry.BeginWatch(Win(L"missing")));
  EXPECT_TRUE(registry.IsWatching(Win(L"missing"))) << "a failed watch stays registered";
  EXPECT_FALSE(registry.BeginWatch(Win(L"missing")));
  EXPECT_TRUE(Logged(L"error: Change handler found for: " + Win(L"missing")));
  registry.EndWatch(Win(L"missing"));
  EXPECT_TRUE(Logged(L"Ending Watch on: " + Win(L"missing")));
  ASSERT_EQ(mkdir(Posix("missing").c_str(), 0755), 0);
  EXPECT_TRUE(registry.BeginWatch(Win(L"missing")));

  // Ending a watch that was never begun is allowed and logs the same line.
  registry.EndWatch(Win(L"never"));
  EXPECT_TRUE(Logged(L"Ending Watch on: " + Win(L"never")));
}

TEST_F(FileSystemWatcherTest, AWatchDroppedAfterAnErrorLeavesTheRegistryAndCanBeBegunAgain) {
  // A log of its own for the posted errors, apart from the changes that the queue delivers to the
  // fixture's log.
  CallbackLog posted;
  WatcherErrorBoard board(posted);
  ASSERT_TRUE(registry.BeginWatch(Win(L"w")));
  ASSERT_TRUE(registry.BeginWatch(Win(L"v")));
  ASSERT_EQ(rmdir(Posix("w").c_str()), 0);
  ASSERT_TRUE(posted.WaitFor(L"posted notify.watcher.error 5 " + Win(L"w")));
  // The watch is dropped before the completion thread takes the next read: this change shows it done.
  ASSERT_TRUE(MakeFile(Posix("v/x")));
  ASSERT_TRUE(log.WaitFor(L"added " + Win(L"v\\x")));
  EXPECT_FALSE(registry.IsWatching(Win(L"w")));
  EXPECT_TRUE(registry.IsWatching(Win(L"v")));
  ASSERT_EQ(mkdir(Posix("w").c_str(), 0755), 0);
  // An entry left behind by the dropped watch would refuse this call, as the test above shows.
  ASSERT_TRUE(registry.BeginWatch(Win(L"w")));
  ASSERT_TRUE(MakeFile(Posix("w/y")));
  EXPECT_TRUE(log.WaitFor(L"added " + Win(L"w\\y")));
}

TEST_F(FileSystemWatcherTest, ABurstPastTheQueueLimitGivesOneRescanOfTheWatchedTree) {
  platform::test::SetFolderWatchQueueLimit(100);
  ASSERT_TRUE(registry.BeginWatch(Win(L"w")));
  // This file proves that the watch is delivering before completions are held, and gives the list
  // below a known beginning.
  ASSERT_TRUE(MakeFile(Posix("w/before")));
  ASSERT_TRUE(log.WaitFor(L"added " + Win(L"w\\before")));
  // While completions are held nothing drains the changes, so the 500 new files run past the limit
  // of 100.
  platform::test::HoldFolderWatchCompletions(true);
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(MakeFile(Posix("w/burst" + std::to_string(i))));
  platform::test::HoldFolderWatchCompletions(false);
  ASSERT_TRUE(MakeFile(Posix("w/after")));
  ASSERT_TRUE(log.WaitFor(L"added " + Win(L"w\\after")));
  // Compared in full, without folding repeats: a second rescan or a single burst name would fail
  // the test.
  EXPECT_EQ(log.Texts(), (std::vector<std::wstring>{WatchErrorText(L"started", 0, Win(L"w")), L"added " + Win(L"w\\before"),
                                                    L"rescan " + Win(L"w"), L"added " + Win(L"w\\after")}));
}

TEST_F(FileSystemWatcherTest, AStoppedQueueDeliversNothingOfWhatItHolds) {
  CallbackLog quiet;
  RecordingTarget other(quiet, true);
  {
    // This queue is never started, so the three changes stay in it. The block destroys it before
    // the check, so anything delivered during destruction would show up too.
    CChangeQueue idle(&other);
    idle.On_FileAdded(L"C:\\a");
    idle.On_FileModified(L"C:\\a");
    idle.On_FileNameChanged(L"C:\\a", L"C:\\b");
    idle.On_WatchStarted(0, L"C:\\");  // not queued: goes on at once
  }
  EXPECT_EQ(quiet.Texts(), std::vector<std::wstring>{WatchErrorText(L"started", 0, L"C:\\")});
}

}  // namespace
}  // namespace tarvo::test
