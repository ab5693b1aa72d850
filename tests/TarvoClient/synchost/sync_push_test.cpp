// The sync push queue and the transfer progress tracker: channel and outstanding limits against a
// recording server outlet (the global request queue running the sends), the hold flag, the link going
// down and up, the state dump on a test clock, and the progress figures as the scoreboard shows them.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "../Core/LogTestSupport.h"
#include "../scoreboard/ScoreboardTestSupport.h"
#include "Core/LogFile.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "protocol/ServerOutlet.h"
#include "synchost/ProjectSyncFileData.h"
#include "synchost/SyncPushManager.h"

namespace tarvo::test {
namespace {

class RecordingOutlet : public IServerOutlet {
 public:
  bool SendMessage(const CTarvoMessage& message) override {
    std::lock_guard<std::mutex> guard(lock);
    sent.push_back(message);
    return true;
  }
  std::vector<CTarvoMessage> Sent() {
    std::lock_guard<std::mutex> guard(lock);
    return sent;
  }
  std::mutex lock;
  std::vector<CTarvoMessage> sent;
};

class RecordingPushOwner : public ISyncPushOwner {
 public:
  void AbortUpload(int64_t rid) override { calls.push_back("UploadAborted " + std::to_string(rid)); }
  void OperationInterrupted(int64_t rid) override { calls.push_back("OperationInterrupted " + std::to_string(rid)); }
  std::vector<std::string> calls;
};

// Runs when every request posted before it has run (one worker).
class MarkRequest : public IRequest {
 public:
  explicit MarkRequest(EventObject* done) : m_done(done) {}
  void Execute(HANDLE) override { m_done->Set(); }
  const char* GetName() override { return "mark"; }

 private:
  EventObject* m_done;
};

class SyncPushTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    OpenLog();
    g_LogFile()->SetLevel(5);
    m_board = std::make_unique<CTarvoScoreboard>("service");
    m_board->Subscribe(&recorder);
    m_board->Start();
    SetServiceScoreboard(m_board.get());
    m_previous = SetServerOutlet(&outlet);
    queue.Start();
    CSyncPushManager::SetClockForTests([this] { return now; });
    for (int i = 0; i < 6; ++i) WriteFileBytes("cfg/sync/copy" + std::to_string(i), std::string(100 + i, 'p'));
  }
  void TearDown() override {
    pushes.reset();
    queue.Stop();
    CSyncPushManager::SetClockForTests(nullptr);
    SetServerOutlet(m_previous);
    SetServiceScoreboard(nullptr);
    m_board->Unsubscribe(&recorder);
    m_board->Stop();
    m_board.reset();
    LogTest::TearDown();
  }
  // Waits until the global request queue has run everything posted so far.
  void Drain() {
    EventObject done(true);
    queue.Post(new MarkRequest(&done));
    ASSERT_TRUE(done.Wait(10000));
  }
  void Queue(int i) {
    pushes->RequestPushFile(100 + i, "C:\\P\\file" + std::to_string(i), "C:\\cfg\\sync\\copy" + std::to_string(i),
                            0, "rid=" + std::to_string(100 + i));
  }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (const std::string& text : LogTexts())
      if (text.find(part) != std::string::npos) ++n;
    return n;
  }

  int64_t now = 1700000000;
  RecordingOutlet outlet;
  IServerOutlet* m_previous = nullptr;
  CGlobalRequestQueue queue{1};
  RecordingPushOwner owner;
  CProjectSyncFileData progress;
  std::unique_ptr<CSyncPushManager> pushes = std::make_unique<CSyncPushManager>(&owner, &progress);
  ScoreRecorder recorder;
  std::unique_ptr<CTarvoScoreboard> m_board;
};

TEST_F(SyncPushTest, TwoChannelsSendTwoOfThreeAndTheThirdFollowsWhenOneIsDone) {
  pushes->LinkUpEvent().Set();
  pushes->OnLinkUp();
  for (int i = 0; i < 3; ++i) Queue(i);
  Drain();
  Drain();  // the sends posted by the passes
  std::vector<CTarvoMessage> sent = outlet.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].GetType(), 158);
  EXPECT_EQ(sent[0].GetPriority(), 7);
  EXPECT_EQ(sent[0].GetContext(), 100u);
  EXPECT_EQ(sent[0].GetMemo(), L"C:\\P\\file0");
  EXPECT_EQ(sent[0].GetFileName(), L"C:\\cfg\\sync\\copy0");
  EXPECT_FALSE(sent[0].GetDeleteFile());
  EXPECT_TRUE(sent[0].CheckFlag(MFLAG_SYNC_NOTIFY));
  EXPECT_FALSE(sent[0].CheckFlag(MFLAG_HOLD));
  EXPECT_EQ(sent[0].GetPayloadString(), "rid=100");
  EXPECT_EQ(pushes->QueuedCount(), 1u);
  // The upload shows in the progress figures from its start.
  EXPECT_EQ(progress.UploadFilesLeft(), 2);
  EXPECT_EQ(progress.UploadBytesLeft(), 201);

  pushes->OnPushDone("C:\\P\\file0", 0);  // sent: its copy goes, its acceptance is awaited
  EXPECT_FALSE(std::filesystem::exists(Posix("cfg/sync/copy0")));
  Drain();
  Drain();
  sent = outlet.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].GetContext(), 102u);
  EXPECT_EQ(pushes->OutstandingCount(), 3u);
  pushes->OnPushAccepted("C:\\P\\file0");
  EXPECT_EQ(pushes->OutstandingCount(), 2u);
  pushes->OnPushFailed("C:\\P\\file1", "boom");  // failed: the copy stays for the engine to decide
  EXPECT_TRUE(std::filesystem::exists(Posix("cfg/sync/copy1")));
  EXPECT_EQ(pushes->ActiveCount(), 1u);
}

TEST_F(SyncPushTest, FiveOutstandingBlockNewPushesAndAMissingCopyAbortsAtTheEngine) {
  pushes->SetSynchronousForTests(true);
  pushes->LinkUpEvent().Set();
  for (int i = 0; i < 5; ++i) {
    Queue(i);
    pushes->OnPushDone("C:\\P\\file" + std::to_string(i), 0);
  }
  EXPECT_EQ(pushes->OutstandingCount(), 5u);
  EXPECT_EQ(pushes->ActiveCount(), 0u);
  Queue(5);
  EXPECT_EQ(outlet.Sent().size(), 5u);
  EXPECT_EQ(pushes->QueuedCount(), 1u);
  pushes->OnPushAccepted("C:\\P\\file0");
  EXPECT_EQ(outlet.Sent().size(), 6u);

  pushes->OnPushAccepted("C:\\P\\file1");
  // A copy gone from the cache aborts that upload and the queue goes on.
  pushes->RequestPushFile(300, "C:\\P\\nocopy", "C:\\cfg\\sync\\none", 0, "");
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"UploadAborted 300"}));
  EXPECT_EQ(Count("Send -- item missing from cache -- aborting upload: C:\\P\\nocopy"), 1u);

  // An abort says whether the push was still here (its copy deleted), so that the engine is answered.
  WriteFileBytes("cfg/sync/extra", "extra");
  pushes->RequestPushFile(400, "C:\\P\\extra", "C:\\cfg\\sync\\extra", 0, "");
  EXPECT_TRUE(pushes->AbortPush("C:\\P\\extra"));
  EXPECT_FALSE(std::filesystem::exists(Posix("cfg/sync/extra")));
  EXPECT_FALSE(pushes->AbortPush("C:\\P\\extra"));
}

TEST_F(SyncPushTest, HoldMarksTheNextThreePushesAndTheLinkGoingDownAbortsEverything) {
  pushes->SetSynchronousForTests(true);
  pushes->LinkUpEvent().Set();
  pushes->EnableHold();
  pushes->EnableHold();  // one journal item only
  for (int i = 0; i < 4; ++i) {
    Queue(i);
    pushes->OnPushDone("C:\\P\\file" + std::to_string(i), 1);  // ended without awaiting acceptance
  }
  const std::vector<CTarvoMessage> sent = outlet.Sent();
  ASSERT_EQ(sent.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sent[i].CheckFlag(MFLAG_HOLD), i < 3) << i;
  EXPECT_TRUE(recorder.Sync(*m_board));
  EXPECT_EQ(recorder.JournalItems(), (std::vector<std::wstring>{L"chunker|Hold Enabled", L"chunker|Hold Cancelled"}));

  // Link down: active and queued pushes are aborted, sent ones awaiting acceptance interrupted.
  WriteFileBytes("cfg/sync/copy0", "again");
  WriteFileBytes("cfg/sync/copy1", "again");
  Queue(0);                                // active
  pushes->OnPushDone("C:\\P\\file0", 0);  // outstanding with rid 100
  Queue(1);                                // active (outstanding with rid 0)
  Queue(4);                                // active
  Queue(5);                                // queued: two channels are busy
  EXPECT_EQ(pushes->ActiveCount(), 2u);
  pushes->LinkUpEvent().Reset();
  pushes->OnLinkDown();
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"UploadAborted 101", "UploadAborted 104", "UploadAborted 105",
                                                   "OperationInterrupted 100"}));
  EXPECT_EQ(pushes->QueuedCount() + pushes->ActiveCount() + pushes->OutstandingCount(), 0u);
  // While down nothing goes out; the link coming up forgets what was queued.
  const size_t before = outlet.Sent().size();
  Queue(2);
  EXPECT_EQ(outlet.Sent().size(), before);
  pushes->LinkUpEvent().Set();
  pushes->OnLinkUp();
  EXPECT_EQ(pushes->QueuedCount(), 0u);
}

TEST_F(SyncPushTest, TheStateIsDumpedAtMostOnceIn1800Seconds) {
  pushes->SetSynchronousForTests(true);
  Queue(0);  // link down: queued, dumped
  Queue(1);
  now += 10;
  Queue(2);
  EXPECT_EQ(Count("PUSH Dumping SyncPush Data: "), 1u);
  EXPECT_EQ(Count("Queued: id=100, C:\\P\\file0"), 1u);
  now += 1800;
  Queue(3);
  EXPECT_EQ(Count("PUSH Dumping SyncPush Data: "), 2u);
}

TEST_F(SyncPushTest, ProgressCountsActiveTransfersOrWhatTheEngineSaysIsLeft) {
  progress.OnPushQueued(L"C:\\P\\a", 10, 0);
  progress.OnPushProgress(L"C:\\P\\a", 5);
  progress.OnPushQueued(L"C:\\P\\b", 20, 0);
  EXPECT_TRUE(recorder.Sync(*m_board));
  EXPECT_EQ(m_board->GetIntScore(L"files.sync.upload"), 2);
  EXPECT_EQ(m_board->GetIntScore(L"bytes.sync.upload"), 25);
  EXPECT_TRUE(m_board->IsSyncActive());

  progress.SetEngineCounters(0, 0, 3, 100);
  progress.OnPushProgress(L"C:\\P\\b", 25);  // 30 sent in all
  EXPECT_EQ(progress.UploadBytesLeft(), 70);
  EXPECT_EQ(progress.UploadFilesLeft(), 3);

  // Ending an upload takes its size off the engine's counts, never below 0.
  progress.SetEngineCounters(0, 0, 1, 15);
  progress.OnPushDone(L"C:\\P\\b");
  progress.OnPushDone(L"C:\\P\\b");  // no longer active: ignored
  EXPECT_EQ(progress.UploadBytesLeft(), 5);  // the engine's counts are 0: the active "a" has 5 left
  EXPECT_EQ(progress.UploadFilesLeft(), 1);
  progress.OnPushFailed(L"C:\\P\\a", L"denied");
  EXPECT_TRUE(recorder.Sync(*m_board));
  EXPECT_EQ(m_board->GetIntScore(L"bytes.sync.upload"), 0);
  EXPECT_FALSE(m_board->IsSyncActive());

  // A download that ends short of its size counts as whole; each finished transfer is reported once.
  progress.OnDownloadStarted(7, L"C:\\P\\d", 50, 0, L"ann");
  progress.OnDownloadProgress(7, 20);
  EXPECT_EQ(progress.DownloadBytesLeft(), 30);
  progress.OnDownloadComplete(7);
  progress.AddItemNotification(3, L"C:\\P\\d", L"ann");
  progress.Update();
  SyncProgressReport report = progress.LastReport();
  ASSERT_EQ(report.finishedDownloads.size(), 1u);
  EXPECT_EQ(report.finishedDownloads.front().bytesDone, 50);
  EXPECT_EQ(report.finishedDownloads.front().status, L"OK");
  ASSERT_EQ(report.finishedUploads.size(), 2u);
  EXPECT_EQ(report.finishedUploads.back().status, L"denied");
  EXPECT_EQ(report.notifications.size(), 1u);
  progress.Update();
  report = progress.LastReport();
  EXPECT_TRUE(report.finishedDownloads.empty() && report.finishedUploads.empty() && report.notifications.empty());

  EXPECT_TRUE(recorder.Sync(*m_board));
  bool logged = false;
  for (const std::wstring& item : recorder.JournalItems()) logged |= item == L"SyncProgress|dlf=0,dlb=0,ulf=3,ulb=100";
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tarvo::test
