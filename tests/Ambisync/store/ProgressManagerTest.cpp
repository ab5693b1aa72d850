/*
 * Drives the progress manager with a fake engine and a hand-moved clock, and checks when it
 * recounts uploads, asks the server for download totals and reports progress. Calls go into the
 * manager, which pulls upload totals from the fake and leaves its requests and reports there for
 * the tests to read. A server reply is played back through Answer, and timer work runs when the
 * clock is moved and the timer table polled. The fixture attaches the manager to the fake before a
 * test body runs; the last test does without both.
 */
#include "store/ProgressManager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../LogCapture.h"

namespace tarvo::sync {
namespace {

// The engine side as the manager meets it: records what is sent and reported, answers the upload
// totals the test sets.
class RecordingProgressEngine : public IProgressEngine {
 public:
  bool IsConnected() const override { return connected; }
  bool IsRunning() const override { return running; }
  // Answer does not lower outstanding, so it counts the requests sent so far, answered or not.
  uint32_t SendCountedRequest(uint32_t messageType) override {
    ++outstanding;
    sentTypes.push_back(messageType);
    return nextId++;
  }
  void ExpectResponse(uint32_t messageId, std::function<void(const std::string&)> handler) override {
    handlers[messageId] = std::move(handler);
  }
  void GetPendingUploadTotals(int64_t& files, int64_t& bytes) override {
    ++recounts;
    files = pendingFiles;
    bytes = pendingBytes;
  }
  void UpdateTransferProgress(const STransferProgress& progress) override { reports.push_back(progress); }
  void ClearAbandonedTransfers() override { ++clears; }

  // Delivers the answer to the latest request.
  void Answer(const std::string& text) {
    // std::prev on an empty map is undefined, so this check must come first. A failed ASSERT
    // leaves just this function; the calling test goes on.
    ASSERT_FALSE(handlers.empty());
    // Ids rise with each request, so the map's last key is the newest. A request that timed out
    // keeps its older entry and is passed over.
    auto last = std::prev(handlers.end());
    // Moved out and erased before the call, so a handler that sends a new request can register it
    // without disturbing the one being run.
    auto handler = std::move(last->second);
    handlers.erase(last);
    handler(text);
  }

  bool connected = true;
  bool running = true;
  uint32_t nextId = 1;
  uint32_t outstanding = 0;
  std::vector<uint32_t> sentTypes;
  std::map<uint32_t, std::function<void(const std::string&)>> handlers;
  int64_t pendingFiles = 0;
  int64_t pendingBytes = 0;
  int recounts = 0;
  std::vector<STransferProgress> reports;
  int clears = 0;
};

class ProgressManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { manager.Attach(&engine); }
  // Moves the clock on and runs what fell due.
  void Advance(double seconds) {
    // Seconds become whole milliseconds: 4.9 adds 4900 and a following 0.1 adds 100, which lands
    // exactly on 5000.
    now += static_cast<int64_t>(seconds * 1000);
    timers.Poll();
  }

  int64_t now = 1'000'000;
  CTimerTable timers{[this] { return now; }};
  test::LogCapture log;
  RecordingProgressEngine engine;
  // Declared last and so destroyed first, while the engine it is attached to and the timer table
  // still exist.
  CProgressManager manager;
};

TEST_F(ProgressManagerTest, ManyChangesRecountOnceAtTheLimitAndThenOnTheTimer) {
  timers.Poll();
  engine.pendingFiles = 3;
  engine.pendingBytes = 300;
  // The 150 calls after the limit was hit bring no second recount, although they exceed 100 again.
  for (int i = 0; i < 250; ++i) manager.OnUpdateReceived();
  // Counting starts at 1, so the 100th call makes the 101st change.
  EXPECT_EQ(engine.recounts, 1);
  ASSERT_EQ(engine.reports.size(), 1u);
  EXPECT_EQ(engine.reports[0].sendCount, 3);
  EXPECT_EQ(engine.reports[0].sendBytes, 300u);
  EXPECT_TRUE(log.Has("info", "Sync send status changed: count 3 size 300"));
  EXPECT_TRUE(log.Has("info", "Progress manager fire status changed: force=1 receive=0/0 send=3/300"));

  // The changes after the limit wait for the status timer; its recount finds nothing new to report.
  Advance(4.9);
  EXPECT_EQ(engine.recounts, 1);
  Advance(0.1);
  EXPECT_EQ(engine.recounts, 2);
  // The timer's recount read 3/300 again, equal to what was last reported.
  EXPECT_EQ(engine.reports.size(), 1u);
  EXPECT_EQ(manager.UpdateCount(), 0u);
}

TEST_F(ProgressManagerTest, UploadsFinishingLowerTheFiguresAndTheLastReports) {
  timers.Poll();
  engine.pendingFiles = 2;
  engine.pendingBytes = 30;
  manager.OnUploadQueued(1, 10, 10);
  ASSERT_EQ(engine.reports.size(), 1u);

  manager.OnUploadFinished(1, 10, 10, 5);  // the server refused it: figures stay
  manager.OnUploadFinished(2, 11, 10, 0);
  // The figures started at the database's 2/30, not at the queued file's 10 bytes. This finish
  // leaves 1/20, which is not reported at once; the next one reaches 0/0 and is.
  EXPECT_EQ(engine.reports.size(), 1u);
  manager.OnUploadFinished(3, 12, 20, 0);
  ASSERT_EQ(engine.reports.size(), 2u);
  EXPECT_EQ(engine.reports[1].sendCount, 0);
  EXPECT_EQ(engine.reports[1].sendBytes, 0u);

  // One more finished than counted: the send side is recounted from the database.
  engine.pendingFiles = 0;
  engine.pendingBytes = 0;
  const int recounts = engine.recounts;
  manager.OnUploadFinished(4, 13, 5, 0);
  EXPECT_EQ(engine.recounts, recounts + 1);
  EXPECT_EQ(engine.reports.back().sendCount, 0);
  EXPECT_EQ(engine.reports.back().sendBytes, 0u);
}

TEST_F(ProgressManagerTest, UpdateInfoAnswersSetTheReceiveFigures) {
  struct Case {
    const char* answer;
    bool valid;
    int32_t count;
    uint64_t bytes;
  };
  // The root must be request and must have a child element, but that child's name is free. With
  // two dirtyfiles the last one wins, and a size that is no number reads as 0. No dirtyfiles at
  // all is a valid 0/0.
  const Case cases[] = {
      {"<request><parameters><dirtyfiles count=\"4\" size=\"4096\"/></parameters></request>", true, 4, 4096},
      {"<request><p><dirtyfiles count=\"1\" size=\"1\"/><dirtyfiles count=\"2\" size=\"x\"/></p></request>", true, 2,
       0},
      {"<request><parameters><other count=\"9\"/></parameters></request>", true, 0, 0},
      {"<answer><parameters><dirtyfiles count=\"7\" size=\"7\"/></parameters></answer>", false, 0, 0},
      {"<request/>", false, 0, 0},
      {"not xml", false, 0, 0},
  };
  timers.Poll();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // A new manager per case starts from 0/0, so a report is expected exactly when the answer
    // holds a nonzero figure.
    CProgressManager fresh;
    fresh.Attach(&engine);
    engine.reports.clear();
    log.Clear();
    fresh.RequestUpdateInfo();
    ASSERT_EQ(engine.sentTypes.back(), CProgressManager::kUpdateInfoRequest);
    engine.Answer(c.answer);
    EXPECT_EQ(log.Has("critical", std::string("Invalid sync update info: ") + c.answer), !c.valid);
    const bool changed = c.count != 0 || c.bytes != 0;
    ASSERT_EQ(engine.reports.size(), changed ? 1u : 0u);
    if (changed) {
      EXPECT_EQ(engine.reports[0].receiveCount, c.count);
      EXPECT_EQ(engine.reports[0].receiveBytes, c.bytes);
    }
    fresh.Detach();
  }
}

TEST_F(ProgressManagerTest, OneQuestionAtATimeAskedAgainAfterTimeoutOrWhileDownloadsPend) {
  timers.Poll();
  manager.RequestUpdateInfo();
  manager.RequestUpdateInfo();
  manager.OnReceivedUpdatesStart();
  // Three triggers, one request: while a question is open, neither a repeated call nor the start
  // of received updates sends another.
  EXPECT_EQ(engine.sentTypes.size(), 1u);

  Advance(299);
  EXPECT_FALSE(log.Has("critical", "Sync update info request timeout"));
  Advance(1);
  EXPECT_TRUE(log.Has("critical", "Sync update info request timeout"));
  EXPECT_EQ(engine.sentTypes.size(), 2u);

  // Downloads pending: the receive side waits for the server and the question is repeated.
  engine.Answer("<request><parameters><dirtyfiles count=\"2\" size=\"20\"/></parameters></request>");
  manager.OnDownloadStarted(1, 5, 10);
  // The server's total of 2 stands; the started download does not raise it to 3. Without such an
  // answer a start does count, as the next test shows.
  EXPECT_EQ(engine.reports.back().receiveCount, 2);
  Advance(119);
  EXPECT_EQ(engine.sentTypes.size(), 2u);
  Advance(1);
  EXPECT_EQ(engine.sentTypes.size(), 3u);
  EXPECT_EQ(engine.outstanding, 3u);
}

TEST_F(ProgressManagerTest, MoreFinishedThanStartedDownloadsResetAndAskAgain) {
  timers.Poll();
  manager.OnDownloadStarted(1, 5, 10);
  EXPECT_EQ(engine.reports.back().receiveCount, 1);
  manager.OnDownloadFinished(1, 5, 10);
  EXPECT_EQ(engine.reports.back().receiveCount, 0);
  EXPECT_TRUE(engine.sentTypes.empty());
  // A second finish after one start would take the count to -1. The figures stay at 0 instead, and
  // the server is asked for the true total.
  manager.OnDownloadFinished(2, 6, 10);
  EXPECT_EQ(engine.reports.back().receiveCount, 0);
  EXPECT_EQ(engine.reports.back().receiveBytes, 0u);
  EXPECT_EQ(engine.sentTypes.size(), 1u);
}

TEST_F(ProgressManagerTest, StartWhileConnectedReportsAsksAndClearsAbandonedAfterTheAnswer) {
  timers.Poll();
  manager.OnEngineStarted();
  EXPECT_TRUE(log.Has("info", "Received updates complete at 0/0"));
  // Forced at creation: reported although nothing changed.
  ASSERT_EQ(engine.reports.size(), 1u);
  EXPECT_EQ(engine.sentTypes.size(), 1u);
  // Abandoned transfers must wait for the server's answer; sending the question is not enough. The
  // answer below names no dirtyfiles and still counts.
  EXPECT_EQ(engine.clears, 0);
  engine.Answer("<request><parameters/></request>");
  EXPECT_EQ(engine.clears, 1);

  // A new connection forces a report again.
  manager.OnConnected();
  EXPECT_EQ(engine.reports.size(), 2u);
  EXPECT_EQ(engine.sentTypes.size(), 2u);
}

TEST(ProgressManagerAlone, CountsChangesWithoutAnEngine) {
  CProgressManager manager;
  for (int i = 0; i < 200; ++i) manager.OnUpdateReceived();
  // The count starts at 1 and passes the limit of 101 unhindered, since there is no engine to
  // recount from.
  EXPECT_EQ(manager.UpdateCount(), 201u);
}

}  // namespace
}  // namespace tarvo::sync
