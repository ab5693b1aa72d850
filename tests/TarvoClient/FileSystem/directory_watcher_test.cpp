// The directory change watcher and its delayed handler over the layer's real inotify watches: callbacks
// on the one notification thread in order, a rename split over two reads, the stop handshake, a
// deleted folder's watch ending alone, and the calls that fail.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "../Core/WorkerTestSupport.h"
#include "FileSystem/DelayedDirectoryChangeHandler.h"
#include "FileSystem/DirectoryChangeWatcher.h"
#include "WatchTestSupport.h"

namespace tarvo::test {
namespace {

// Gives each test two empty folders, w and v, a watcher and a callback log, and checks at the end
// that the open handle count is back where it began.
class DirectoryWatcherTest : public WorkerLogTest {
 protected:
  void SetUp() override {
    WorkerLogTest::SetUp();
    ASSERT_EQ(mkdir(Posix("w").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Posix("v").c_str(), 0755), 0);
    RFThreadPool::Instance();  // made once for the process, with its event
    // Counted after the thread pool exists, as its lasting event would otherwise look like a leak
    // in the first test that creates it.
    m_handles = platform::test::OpenHandleCount();
  }
  void TearDown() override {
    // A test that stopped early may have left completions held, so they are let go before the
    // watches are stopped. Handlers are released after that, when no watch runs, and the handles
    // are counted last.
    platform::test::HoldFolderWatchCompletions(false);
    watcher.StopWatchingAll();
    for (auto* handler : m_handlers) handler->ReleaseReference();
    EXPECT_EQ(platform::test::OpenHandleCount(), m_handles);
    WorkerLogTest::TearDown();
  }
  RecordingHandler* NewHandler(CallbackLog& into) {
    // The fixture keeps its own reference to each handler, so those passed to a failing
    // WatchDirectory are released in TearDown too. Modifications are not recorded, which lets
    // tests compare whole lists of callbacks.
    m_handlers.push_back(new RecordingHandler(into));
    return m_handlers.back();
  }

  // Declared before the watcher and so destroyed after it, as the handlers write into this log.
  CallbackLog log;
  CDirectoryChangeWatcher watcher;

 private:
  std::vector<RecordingHandler*> m_handlers;
  size_t m_handles = 0;
};

TEST_F(DirectoryWatcherTest, TwoFoldersDeliverInOrderOnTheOneNotificationThread) {
  ASSERT_EQ(watcher.WatchDirectory(Win(L"w"), NewHandler(log)), 0u);
  ASSERT_EQ(watcher.WatchDirectory(Win(L"v"), NewHandler(log)), 0u);
  ASSERT_TRUE(MakeFile(Posix("w/a1")));
  ASSERT_TRUE(MakeFile(Posix("v/b1")));
  ASSERT_TRUE(MakeFile(Posix("w/a2")));
  ASSERT_TRUE(MakeFile(Posix("v/b2")));
  ASSERT_TRUE(log.WaitFor(L"added " + Win(L"w\\a2")));
  ASSERT_TRUE(log.WaitFor(L"added " + Win(L"v\\b2")));
  // Order is checked within each folder; how the callbacks of the two folders interleave is left
  // open.
  EXPECT_EQ(log.Starting(L"added " + Win(L"w")),
            (std::vector<std::wstring>{L"added " + Win(L"w\\a1"), L"added " + Win(L"w\\a2")}));
  EXPECT_EQ(log.Starting(L"added " + Win(L"v")),
            (std::vector<std::wstring>{L"added " + Win(L"v\\b1"), L"added " + Win(L"v\\b2")}));
  // Read while both watches run, because the id falls back to 0 once the last watch has stopped.
  const DWORD notifier = CDelayedNotificationThread::GetThreadId();
  EXPECT_NE(notifier, 0u);
  EXPECT_NE(notifier, GetCurrentThreadId());
  for (DWORD thread : log.Threads()) EXPECT_EQ(thread, notifier);
}

// Records are laid out so that the rename's old name is the last that fits the 32 KB read: its new
// name comes with the next read, and the two still make one name change.
TEST_F(DirectoryWatcherTest, ARenameSplitOverTwoReadsIsOneNameChange) {
  // Made before the watch starts, so its creation is not among the records being counted.
  ASSERT_TRUE(MakeFile(Posix("w/r")));
  ASSERT_EQ(watcher.WatchDirectory(Win(L"w"), NewHandler(log)), 0u);
  // Bytes one record takes: the fixed fields, the name, then rounding up to a multiple of four.
  auto recordSize = [](size_t nameLength) {
    return (offsetof(FILE_NOTIFY_INFORMATION, FileName) + nameLength * sizeof(WCHAR) + 3) & ~size_t{3};
  };
  const size_t room = 32768 - recordSize(1);  // the old name "r" ends the buffer
  // Ten-character names fill most of the room and one last name takes the rest. With a 4-byte
  // WCHAR and the name at offset 12, the record for r takes 16 bytes and leaves 32752; 629 records
  // of 52 bytes use 32708, and an 8-character name fills the last 44.
  size_t count = room / recordSize(10);
  size_t rest = room - count * recordSize(10);
  // A remainder too small for even a one-character name cannot be filled, so one full record is
  // given back and the last name grows instead.
  if (rest > 0 && rest < recordSize(1)) {
    --count;
    rest += recordSize(10);
  }
  std::vector<std::string> names;
  // The index keeps names distinct and the padding sets the length, which must be at least that of
  // the f and its digits, or the unsigned subtraction wraps.
  auto nameOf = [](size_t index, size_t length) {
    std::string name = "f" + std::to_string(index);
    return name + std::string(length - name.size(), 'x');
  };
  for (size_t i = 0; i < count; ++i) names.push_back(nameOf(i, 10));
  if (rest > 0) names.push_back(nameOf(count, (rest - recordSize(0)) / sizeof(WCHAR)));
  // Holding completions lets all the records gather in one read, rather than being handed over in
  // small batches that would never fill the buffer.
  platform::test::HoldFolderWatchCompletions(true);
  for (const auto& name : names) ASSERT_TRUE(MakeFile(Posix("w/" + name)));
  ASSERT_EQ(rename(Posix("w/r").c_str(), Posix("w/s").c_str()), 0);
  platform::test::HoldFolderWatchCompletions(false);
  // Serves as an end marker: once it is reported, all earlier changes have been delivered and the
  // counts below are final.
  ASSERT_TRUE(MakeFile(Posix("w/after")));
  ASSERT_TRUE(log.WaitFor(L"added " + Win(L"w\\after")));
  EXPECT_EQ(log.Starting(L"added ").size(), names.size() + 1);
  EXPECT_EQ(log.Starting(L"added ")[names.size() - 1], L"added " + Win(L"w\\" + std::wstring(names.back().begin(), names.back().end())));
  EXPECT_EQ(log.Starting(L"renamed "), std::vector<std::wstring>{L"renamed " + Win(L"w\\r") + L" -> " + Win(L"w\\s")});
  EXPECT_TRUE(log.Starting(L"removed ").empty());
}

TEST_F(DirectoryWatcherTest, AStopDeliversEarlierRecordsThenStoppedAndOnlyThenReturns) {
  ASSERT_EQ(watcher.WatchDirectory(Win(L"w"), NewHandler(log)), 0u);
  platform::test::HoldFolderWatchCompletions(true);
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(MakeFile(Posix(std::string("w/") + name)));
  platform::test::HoldFolderWatchCompletions(false);  // the read is complete now, before the stop
  // The folder is found although its case differs, and the stopped callback still carries the
  // spelling used when the watch began.
  ASSERT_TRUE(watcher.StopWatchingFolder(Win(L"W")));
  // Compared without waiting, so this fails if the stop returns before the last callback has run.
  EXPECT_EQ(log.Texts(), (std::vector<std::wstring>{WatchErrorText(L"started", 0, Win(L"w")), L"added " + Win(L"w\\a"),
                                                     L"added " + Win(L"w\\b"), L"added " + Win(L"w\\c"),
                                                     L"stopped " + Win(L"w")}));
  EXPECT_FALSE(watcher.IsWatchingFolder(Win(L"w")));
  EXPECT_FALSE(watcher.StopWatchingFolder(Win(L"w")));
}

TEST_F(DirectoryWatcherTest, ADeletedFolderEndsItsWatchAloneAndIsReportedOnce) {
  CallbackLog posted;
  WatcherErrorBoard board(posted);
  ASSERT_EQ(watcher.WatchDirectory(Win(L"w"), NewHandler(log)), 0u);
  ASSERT_EQ(watcher.WatchDirectory(Win(L"v"), NewHandler(log)), 0u);
  ASSERT_EQ(rmdir(Posix("w").c_str()), 0);
  const std::wstring report = L"posted notify.watcher.error 5 " + Win(L"w");
  // The error is awaited in the scoreboard's log, not in the handler's, since it is posted there
  // as a notification.
  ASSERT_TRUE(posted.WaitFor(report));
  // The watch is dropped before the completion thread takes the next read: this change shows it done.
  ASSERT_TRUE(MakeFile(Posix("v/x")));
  ASSERT_TRUE(log.WaitFor(L"added " + Win(L"v\\x")));
  EXPECT_FALSE(watcher.IsWatchingFolder(Win(L"w")));
  EXPECT_TRUE(watcher.IsWatchingFolder(Win(L"v")));
  // A marker posted after the report arrives after it: nothing else was posted in between.
  board.board.NotifyWatcherError(0, L"marker");
  ASSERT_TRUE(posted.WaitFor(L"posted notify.watcher.error 0 marker"));
  EXPECT_EQ(posted.Texts(), (std::vector<std::wstring>{report, L"posted notify.watcher.error 0 marker"}));
  EXPECT_TRUE(log.Starting(L"stopped ").empty()) << "a dropped watch has no stop";

  // The same path can be watched again once the folder is back, so the dropped watch leaves no
  // entry in the way.
  ASSERT_EQ(mkdir(Posix("w").c_str(), 0755), 0);
  EXPECT_EQ(watcher.WatchDirectory(Win(L"w"), NewHandler(log)), 0u);
}

TEST_F(DirectoryWatcherTest, BadFoldersFailWithTheirCodesAndASecondWatchReplacesTheFirst) {
  ASSERT_TRUE(MakeFile(Posix("w/file")));
  EXPECT_EQ(watcher.WatchDirectory(Win(L"w\\file"), NewHandler(log)), static_cast<DWORD>(ERROR_BAD_PATHNAME));
  // The returned code is also left as the last error, and is read at once before another call can
  // change it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
  EXPECT_EQ(watcher.WatchDirectory(Win(L"missing"), NewHandler(log)), static_cast<DWORD>(ERROR_BAD_PATHNAME));
  EXPECT_EQ(watcher.WatchDirectory(L"", NewHandler(log)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(watcher.WatchDirectory(Win(L"w"), nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(watcher.StopWatchingFolder(Win(L"w")));
  EXPECT_FALSE(watcher.StopWatchingAll()) << "no watch ever ran";
  // The failed calls did not even produce a started callback.
  EXPECT_TRUE(log.Texts().empty());

  ASSERT_EQ(watcher.WatchDirectory(Win(L"w"), NewHandler(log)), 0u);
  // The two spellings name one folder, so the first watch is stopped before this call returns;
  // later callbacks use the new spelling.
  ASSERT_EQ(watcher.WatchDirectory(Win(L"W"), NewHandler(log)), 0u);
  EXPECT_EQ(log.Starting(L"stopped "), std::vector<std::wstring>{L"stopped " + Win(L"w")});
  ASSERT_TRUE(MakeFile(Posix("w/one")));
  ASSERT_TRUE(log.WaitFor(L"added " + Win(L"W\\one")));
  EXPECT_EQ(log.Starting(L"added ").size(), 1u) << "only the second watch runs";
}

TEST_F(DirectoryWatcherTest, TheNotificationThreadEndsWithTheLastWatchAndComesBackWithTheNext) {
  ASSERT_EQ(watcher.WatchDirectory(Win(L"w"), NewHandler(log)), 0u);
  EXPECT_NE(CDelayedNotificationThread::GetThreadId(), 0u);
  ASSERT_TRUE(watcher.StopWatchingFolder(Win(L"w")));
  // The thread is already gone when the stop of the last watch returns, so no wait is needed here.
  EXPECT_EQ(CDelayedNotificationThread::GetThreadId(), 0u);
  ASSERT_EQ(watcher.WatchDirectory(Win(L"w"), NewHandler(log)), 0u);
  ASSERT_TRUE(MakeFile(Posix("w/x")));
  EXPECT_TRUE(log.WaitFor(L"added " + Win(L"w\\x")));
  EXPECT_TRUE(watcher.StopWatchingAll());
  EXPECT_EQ(CDelayedNotificationThread::GetThreadId(), 0u);
}

}  // namespace
}  // namespace tarvo::test
