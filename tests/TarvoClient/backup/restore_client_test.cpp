// The interactive agent's restore client against a running client scoreboard, with status windows that
// record what they are told: one window per restore, records and end notifications to the window of
// their restore, nothing for a restore without one, every window closed at once (the shutdown of
// restores, the agent offline) and nothing reaching them after. And the restore percentage of a record.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "backup/RestoreClient.h"
#include "backup/RestoreRecord.h"
#include "scoreboard/TarvoScoreboard.h"

namespace tarvo::test {
namespace {

// A status window that records what the client asks of it; it registers itself as a real one does.
struct RecordingPage : IRestoreStatusPage {
  struct Log {
    std::vector<std::string> calls;
    std::vector<int64_t> recordFiles;
    int destroyed = 0;
  };
  RecordingPage(CRestoreClient& client, int id, Log& log) : log(log) { client.RegisterPage(id, this); }
  void ShowDialog() override { log.calls.push_back("show"); }
  void HideDialog(bool destroy) override {
    log.calls.push_back(destroy ? "destroy" : "hide");
    if (destroy) {
      ++log.destroyed;
      delete this;
    }
  }
  void QueueRecord(const CRestoreRecord& record) override {
    std::lock_guard<std::mutex> guard(lock);
    log.recordFiles.push_back(record.stat.requestedFiles);
  }
  void PostFinalState(RestoreEnd end) override {
    std::lock_guard<std::mutex> guard(lock);
    log.calls.push_back(end == RestoreEnd::Completed ? "completed" : end == RestoreEnd::Cancelled ? "cancelled" : "failed");
  }
  void ResetStartTime() override { log.calls.push_back("reset"); }
  Log& log;
  std::mutex lock;
};

class RestoreClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.Subscribe(&recorder);
    board.Start();
    client = std::make_unique<CRestoreClient>(nullptr, &board);
    client->Start();
    CRestoreClient::SetPageFactory([this](HWND, int id, const std::wstring&) -> IRestoreStatusPage* {
      ++made[id];
      return new RecordingPage(*client, id, logs[id]);
    });
  }
  void TearDown() override {
    CRestoreClient::SetPageFactory(nullptr);
    client.reset();
    board.Unsubscribe(&recorder);
    board.Stop();
  }
  // A record of the restore as the service posts it (the requested files tell the records apart).
  void PostRecord(int id, int64_t requestedFiles) {
    CRestoreRecord record(id, 1, L"C:\\Restored", 0, requestedFiles);
    record.PostTo(&board);
    ASSERT_TRUE(recorder.Sync(board));
  }

  CTarvoScoreboard board{"client"};
  ScoreRecorder recorder;
  std::unique_ptr<CRestoreClient> client;
  std::map<int, RecordingPage::Log> logs;
  std::map<int, int> made;
};

TEST_F(RestoreClientTest, EachRestoreHasOneWindowThatGetsItsRecordsAndItsEnd) {
  EXPECT_EQ(CRestoreClient::Instance(), client.get());
  client->OpenPage(nullptr, 7, L"C:\\Restored");
  client->OpenPage(nullptr, 7, L"C:\\Restored");  // announced again: the same window
  client->OpenPage(nullptr, 8, L"C:\\Other");
  EXPECT_EQ(made[7], 1);
  EXPECT_EQ(logs[7].calls, std::vector<std::string>{"reset"});
  EXPECT_TRUE(client->HasPage(8));
  EXPECT_FALSE(client->HasPage(9));

  PostRecord(7, 10);
  PostRecord(9, 11);  // no window: dropped
  PostRecord(8, 12);
  EXPECT_EQ(logs[7].recordFiles, std::vector<int64_t>{10});
  EXPECT_EQ(logs[8].recordFiles, std::vector<int64_t>{12});

  board.NotifyRestoreCancelled(8, L"Other", 1, 2, L"C:\\Other");
  board.NotifyRestoreComplete(7, L"Restored", 3, 4, L"C:\\Restored");
  board.NotifyRestoreFailed(9, L"None", 0, 1, L"C:\\None");
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(logs[7].calls.back(), "completed");
  EXPECT_EQ(logs[8].calls.back(), "cancelled");

  client->ShowAllPages();
  EXPECT_EQ(logs[8].calls.back(), "show");
  client->ClosePage(7);
  EXPECT_EQ(logs[7].destroyed, 1);
  EXPECT_FALSE(client->HasPage(7));
  client->ClosePage(7);  // gone already: nothing
  EXPECT_EQ(logs[7].destroyed, 1);
}

TEST_F(RestoreClientTest, ClosingAllLeavesNoWindowForLaterRecords) {
  client->OpenPage(nullptr, 1, L"C:\\A");
  client->OpenPage(nullptr, 2, L"C:\\B");
  client->CloseAllPagesWhenOffline(true);
  EXPECT_TRUE(client->HasPage(1));
  client->CloseAllPagesWhenOffline(false);
  EXPECT_FALSE(client->HasPage(1));
  EXPECT_FALSE(client->HasPage(2));
  EXPECT_EQ(logs[1].destroyed + logs[2].destroyed, 2);
  PostRecord(1, 5);
  EXPECT_TRUE(logs[1].recordFiles.empty());
  // Open again after the close: a new window.
  client->OpenPage(nullptr, 1, L"C:\\A");
  EXPECT_EQ(made[1], 2);
  client->CloseAllPages();
  EXPECT_EQ(logs[1].destroyed, 2);
}

TEST(RestoreStat, ThePercentageGoesByTheBytesElseByTheFiles) {
  struct Case {
    int64_t rBytes, cBytes, rFiles, cFiles;
    int percent;
  } cases[] = {{0, 0, 10, 3, 30}, {200, 50, 10, 9, 25}, {0, 0, 0, 5, 0}, {100, 250, 0, 0, 100}, {3, 1, 0, 0, 33}};
  for (const Case& c : cases) {
    RestoreStat stat;
    stat.requestedBytes = c.rBytes;
    stat.currentBytes = c.cBytes;
    stat.requestedFiles = c.rFiles;
    stat.currentFiles = c.cFiles;
    EXPECT_EQ(stat.GetPercent(), c.percent) << c.rBytes << " " << c.cBytes << " " << c.rFiles << " " << c.cFiles;
  }
}

}  // namespace
}  // namespace tarvo::test
