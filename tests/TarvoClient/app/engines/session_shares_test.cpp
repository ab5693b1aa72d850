// The session controller's share reporting against a recording share storage: the server's answers to
// the pending share-info document (the sequence it returns, a refusal), a report refused while an
// answer is awaited, the verification tick's busy handshake and what triggers a report, the report
// after a login, and the server messages no handler takes.
#include <gtest/gtest.h>

#include <algorithm>

#include "SessionTestSupport.h"
#include "FileSystem/ShareStorageRequests.h"
#include "protocol/ProtocolDispatcher.h"
#include "services/ServiceFamilies.h"
#include "protocol/ServerCallback.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerStorageHandler.h"
#include "protocol/ShareReportTarget.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"

namespace tarvo::test {
namespace {

// A share storage that records what it is asked, in order, and keeps a sync state and a sequence.
class RecordingShares : public IShareReportTarget {
 public:
  // Accepting without making a document means no answer becomes awaited by itself, so tests that
  // need one call SetPendingShareInfo by hand.
  bool RequestSendShareInfo(bool changesOnly) override {
    calls.push_back(changesOnly ? L"send:changes" : L"send:full");
    return true;
  }
  void RequestSyncState(int32_t state, const std::wstring& reason) override {
    calls.push_back(L"state:" + std::to_wstring(state) + L":" + reason);
  }
  // A refused change leaves no trace in transitions, so that list holds just the claims and
  // releases that took effect.
  bool CompareAndSetSyncState(int32_t from, int32_t to, const std::wstring& reason) override {
    if (state != from) return false;
    state = to;
    transitions.push_back(reason);
    return true;
  }
  void EndSyncOK(const std::wstring& value) override { calls.push_back(L"ok:" + value); }
  void EndSyncFailed() override { calls.push_back(L"failed"); }
  std::wstring GetShareInfoSequence() override { return sequence; }
  // Both an empty sequence and "0" count as no sequence; the initial "41" is valid until
  // ResetShareInfoSequence runs.
  bool HasValidShareInfoSequence() override { return !sequence.empty() && sequence != L"0"; }
  // The reset is put in calls as well as applied, so a test can check that it came before the
  // report or the failure that follows it.
  void ResetShareInfoSequence() override {
    sequence = L"0";
    calls.push_back(L"reset");
  }

  std::vector<std::wstring> calls;
  std::vector<std::wstring> transitions;
  int32_t state = SS_NORMAL_RUNNING;
  // EndSyncOK records its value but does not store it here, so this stays "41" through a run of
  // successful answers.
  std::wstring sequence = L"41";
};

// A session that runs and sends nothing: what the dispatcher forwards to.
class RunningQuietSession : public IServerCallback {
 public:
  bool OnTimer(RFThread*) override { return true; }
  bool OnServerMessage(CTarvoMessage&) override { return false; }
  bool OnServerOk(CTarvoMessage&, const CMessageEnvelope&) override { return false; }
  bool OnServerError(CTarvoMessage&, const CMessageEnvelope&) override { return false; }
  void RequestDisconnect(const std::wstring&) override {}
  LogClient& GetLog() override { return m_log; }
  bool IsRunning() const override { return true; }
  bool SendOk(int32_t, const std::wstring&) override { return false; }
  bool SendError(const std::wstring&, int32_t) override { return false; }
  bool IsSocketConnected() override { return true; }
  bool SendToQueueOperator(const CTarvoMessage&) override { return false; }
  bool IsUserIdle() const override { return false; }

 private:
  LogClient m_log{"Com"};
};

// Joins a real controller to the recording storage through the process-wide share report target.
// The target is set before the controller exists and cleared after it is gone, so the controller
// does not meet a missing target during its life.
class SessionSharesTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    SetShareReportTarget(&shares);
    ctrl = std::make_unique<ServerCtrl>();
    ctrl->Init();
  }
  void TearDown() override {
    // A test may already have shut the controller down, as the refusal test does, so Shutdown has
    // to bear a second call.
    ctrl->Shutdown();
    ctrl.reset();
    // The target is a plain pointer to a member of this fixture; left set, it would dangle once
    // the fixture is destroyed.
    SetShareReportTarget(nullptr);
    SessionTest::TearDown();
  }
  CServerStorageHandler& Handler() { return ctrl->GetStorageHandler(); }
  // An empty payload leaves the message without payload text instead of setting an empty one.
  static CTarvoMessage Reply(int32_t type, int32_t id, const std::wstring& payload) {
    CTarvoMessage message(type);
    message.SetMessageId(id);
    if (!payload.empty()) message.SetPayloadText(payload);
    return message;
  }
  // Brings the recorder up to date with the board first, then keeps the journalling items as
  // "type|msg" in the order recorded. Other notifications are skipped, so a test can compare the
  // whole list.
  std::vector<std::wstring> Journal() {
    std::vector<std::wstring> journal;
    EXPECT_TRUE(recorder.Sync(Board()));
    for (const CScoreboardNotification& envelope : recorder.Notifications()) {
      if (envelope.GetName() != L"notify.journalling.item") continue;
      CScoreboardParameterList item;
      EXPECT_TRUE(envelope.GetObject(item));
      journal.push_back(item.GetString(L"type") + L"|" + item.GetString(L"msg"));
    }
    return journal;
  }
  // Compares whole log texts, not parts of them, so an expected line must match to the last
  // character.
  bool LoggedLine(const std::string& text) {
    const auto texts = LogTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  RecordingShares shares;
  std::unique_ptr<ServerCtrl> ctrl;
};

// The new sequence is the field after the first semicolon: "OK;43;more" gives "43" and the rest is
// ignored. A returned "0" ends the sync as failed, while a bare "OK" ends it well with an empty
// value.
TEST_F(SessionSharesTest, TheAnswerToThePendingDocumentEndsTheSyncWithTheServersSequence) {
  struct Case {
    const wchar_t* payload;
    const wchar_t* outcome;
  } cases[] = {
      {L"OK;42", L"ok:42"},
      {L"OK;0", L"failed"},
      {L"OK", L"ok:"},
      {L"OK;43;more", L"ok:43"},
  };
  for (const Case& c : cases) {
    shares.calls.clear();
    Handler().SetPendingShareInfo(9);
    // Id 8 does not match the pending 9: the message still counts as handled, but the storage
    // hears nothing and the wait goes on.
    CTarvoMessage other = Reply(srv_ok, 8, c.payload);
    EXPECT_TRUE(ctrl->HandleServerMessage(other));
    EXPECT_TRUE(shares.calls.empty()) << "not the document's answer";
    EXPECT_EQ(Handler().GetPendingShareInfo(), 9);
    CTarvoMessage answer = Reply(srv_ok, 9, c.payload);
    EXPECT_TRUE(ctrl->HandleServerMessage(answer));
    EXPECT_EQ(shares.calls, std::vector<std::wstring>{c.outcome}) << c.payload;
    // Zero means that no answer is awaited; success and failure both clear the wait.
    EXPECT_EQ(Handler().GetPendingShareInfo(), 0);
  }
  // The log gathers the lines of all four cases, so it is checked once after the loop. The current
  // sequence reads 41 because the recording storage keeps its old value.
  EXPECT_TRUE(LoggedLine("srv_ok on share info -- Current Sequence is 41 new sequence: 42"));
  EXPECT_TRUE(LoggedLine("srv_ok on share info - new sequence set"));
  EXPECT_TRUE(LoggedLine("srv_ok on share info - no change in sequence"));
}

TEST_F(SessionSharesTest, ASecondReportWhileTheAnswerIsAwaitedIsRefusedUntilAnErrorAnswersIt) {
  // With nothing pending the request goes straight through to the storage.
  EXPECT_TRUE(Handler().SendShareInfo(true));
  Handler().SetPendingShareInfo(12);
  EXPECT_FALSE(Handler().IsSyncOk());
  // The handler itself turns this down: the storage's list below still holds just the first
  // request.
  EXPECT_FALSE(Handler().SendShareInfo(false));
  EXPECT_TRUE(LoggedLine("SendShareInfo called while waiting for server answer on shareinfo msg 12"));
  EXPECT_EQ(shares.calls, std::vector<std::wstring>{L"send:changes"});

  CTarvoMessage refusal = Reply(srv_error, 12, L"BAD");
  EXPECT_TRUE(ctrl->HandleServerMessage(refusal));
  // The sequence is reset before the failure is reported, so a storage reacting to the failure
  // already sees "0".
  EXPECT_EQ(shares.calls, (std::vector<std::wstring>{L"send:changes", L"reset", L"failed"}));
  EXPECT_EQ(shares.sequence, L"0");
  EXPECT_TRUE(LoggedLine("Received srv_error on shareinfo - setting sequence to \"0\""));
  // The error answer also ended the wait for message 12, which is why a report is accepted again.
  EXPECT_TRUE(Handler().SendShareInfo(false));

  // A session reset forgets an answer that never came.
  Handler().SetPendingShareInfo(13);
  Handler().Reset();
  EXPECT_TRUE(Handler().SendShareInfo(true));
  ctrl->Shutdown();
  EXPECT_FALSE(Handler().SendShareInfo(true)) << "the controller does not run";
}

// A tick claims the busy state by compare-and-set, reports if there is a reason to, and then
// returns the state to normal. The test keeps one running count of calls, so its steps depend on
// their order.
TEST_F(SessionSharesTest, TheTickReportsWhenSharesWereTouchedOrTheTimerExpiredAndGivesBusyBack) {
  Handler().StartShareReporting(600);
  EXPECT_EQ(Handler().GetReportInterval(), 600);
  Handler().VerifySendShareInfo();
  EXPECT_TRUE(shares.calls.empty());
  // Even a tick with nothing to report makes both transitions, the claim and the release.
  EXPECT_EQ(shares.transitions, (std::vector<std::wstring>{L"SH:VSSI:3", L"SH:VSSI:4"}));
  EXPECT_EQ(shares.state, SS_NORMAL_RUNNING);

  Handler().MarkSharesTouched();
  Handler().VerifySendShareInfo();
  Handler().VerifySendShareInfo();
  EXPECT_EQ(shares.calls, std::vector<std::wstring>{L"send:changes"}) << "the touch is used up";

  // Moving the clock by exactly the interval is enough: the timer expires at 600, not after it.
  g_sessionTestNow += 600;
  Handler().VerifySendShareInfo();
  EXPECT_EQ(shares.calls.size(), 2u);
  EXPECT_TRUE(LoggedLine("FolderScan timer expired"));

  // No touch and no passing of time since the last report: the requested state alone leads to the
  // third call, and the tick still ends in normal running.
  shares.state = SS_SYNC_REQUESTED;
  Handler().VerifySendShareInfo();
  EXPECT_EQ(shares.calls.size(), 3u);
  EXPECT_EQ(shares.state, SS_NORMAL_RUNNING);

  // Stopped by the server: only touches (and the share storage's own request) report.
  Handler().StartShareReporting(-1);
  EXPECT_EQ(Handler().GetReportInterval(), -1);
  // Far beyond the former interval of 600, so a timer still running would have reported here.
  g_sessionTestNow += 100000;
  Handler().VerifySendShareInfo();
  EXPECT_EQ(shares.calls.size(), 3u);

  // Busy elsewhere (a document is being made): the tick leaves the state alone.
  shares.state = SS_SYNCING;
  // The touch gives the tick a reason to report, so the unchanged count shows that the failed
  // claim is what stops it.
  Handler().MarkSharesTouched();
  Handler().VerifySendShareInfo();
  EXPECT_EQ(shares.calls.size(), 3u);
  EXPECT_EQ(shares.state, SS_SYNCING);
}

TEST_F(SessionSharesTest, TheStorageFamilysTimerTickIsTheVerificationTick) {
  RunningQuietSession session;
  CProtocolDispatcher dispatcher(ctrl.get(), session, ServiceFamilies());
  // Marked before the connection, the touch must survive the two early ticks below to be reported
  // by the third.
  Handler().MarkSharesTouched();
  // The storage family checks from its first connection on, at most every 3 seconds.
  EXPECT_TRUE(dispatcher.DispatchTimer(nullptr));
  EXPECT_TRUE(shares.calls.empty());
  dispatcher.OnConnected();
  // The connection starts the 3-second wait instead of allowing a check at once, so this tick
  // still leaves the touch alone.
  EXPECT_TRUE(dispatcher.DispatchTimer(nullptr));
  EXPECT_TRUE(shares.calls.empty());
  // Exactly 3 seconds are enough for the next check.
  g_sessionTestNow += 3;
  EXPECT_TRUE(dispatcher.DispatchTimer(nullptr));
  EXPECT_EQ(shares.calls, std::vector<std::wstring>{L"send:changes"});
  EXPECT_EQ(shares.state, SS_NORMAL_RUNNING);
}

// A login under another id resets the sequence and asks for a full report, even if one was
// reported before. With the same id, an earlier report is enough for changes only, as the third
// row shows with sequence "0". The last row has an answer pending: nothing is reset or sent, and
// the flag drops to false so that the report is not taken as made.
TEST_F(SessionSharesTest, TheReportAfterALoginIsChangesOnlyWhileTheSequenceOrTheLastReportHolds) {
  struct Case {
    bool sameId;
    bool reportedBefore;
    const wchar_t* sequence;
    int32_t pending;
    const wchar_t* request;
    bool reportedAfter;
    bool reset;
  } cases[] = {
      {true, true, L"41", 0, L"send:changes", true, false},
      {true, false, L"0", 0, L"send:full", false, false},
      {true, true, L"0", 0, L"send:changes", true, false},
      {false, true, L"41", 0, L"send:full", true, true},
      {false, true, L"41", 5, L"send:changes", false, false},
  };
  for (const Case& c : cases) {
    shares.calls.clear();
    shares.sequence = c.sequence;
    // Drops any wait left by an earlier row; it has to come before SetPendingShareInfo, or it
    // would wipe out this row's own id.
    Handler().Reset();
    if (c.pending) Handler().SetPendingShareInfo(c.pending);
    bool reported = c.reportedBefore;
    Handler().ReportAfterLogin(c.sameId, reported);
    EXPECT_EQ(reported, c.reportedAfter);
    std::vector<std::wstring> expected;
    if (c.reset) expected.push_back(L"reset");
    // With an answer pending no request is expected, so the request column of the last row is not
    // used.
    if (!c.pending) expected.push_back(c.request);
    EXPECT_EQ(shares.calls, expected) << c.sameId << c.reportedBefore << std::wstring(c.sequence);
  }
}

TEST_F(SessionSharesTest, AFullRequestIsAnsweredFirstAndAnUnknownTypeIsNotSupported) {
  CTarvoMessage request = Reply(srv_req_shareinfo, 21, L"");
  EXPECT_TRUE(ctrl->HandleServerMessage(request));
  // The handler does not send the document itself: it asks the storage for the failed state with
  // the reason "external", and no send call appears.
  EXPECT_EQ(shares.calls, std::vector<std::wstring>{L"state:" + std::to_wstring(SS_SYNC_FAILED) + L":external"});
  EXPECT_TRUE(LoggedLine("Server requested full shareinfo"));

  CTarvoMessage unknown = Reply(9999, 22, L"");
  // Answering with an error still counts as handling the message, hence true.
  EXPECT_TRUE(ctrl->HandleServerMessage(unknown));
  CTarvoMessage chunking = Reply(srv_continue_chunking, 23, L"");
  EXPECT_TRUE(ctrl->HandleServerMessage(chunking));
  // Read once after all three messages: the single entry shows that neither the full request 21
  // nor the chunking message 23 was refused.
  EXPECT_EQ(Journal(), std::vector<std::wstring>{L"Protocol|cl_error(22): NOT_SUPPORTED"});
}

}  // namespace
}  // namespace tarvo::test
