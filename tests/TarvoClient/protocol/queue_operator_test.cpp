// The queue operator of a session: acknowledgements matched to their outstanding request (and the
// journal of a srv_error), urgent messages first, strict priority on the way out, the timer tick, and
// the end of a session (nothing accepted, the senders of requests left unanswered told, the thread
// waited for and the object gone when it returns). The
// session controller is a recording stand-in; waits are on what the stand-in records or on the
// operator's destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "ProtocolTestSupport.h"
#include "SessionCallbackTestSupport.h"
#include "protocol/Protocol.h"
#include "protocol/TarvoQueueOperator.h"
#include "WaitUntil.h"

namespace tarvo::test {
namespace {

class QueueOperatorTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    m_queue = new WatchedOperator(&session, m_gone);
    session.queue = m_queue;
  }
  void TearDown() override {
    session.ReleaseMessages();
    if (m_queue) Disconnect();
    ProtocolTest::TearDown();
  }
  CTarvoQueueOperator& Queue() { return *m_queue; }
  // The operator, which the test ends itself from now on.
  CTarvoQueueOperator* Detach() {
    session.queue = nullptr;
    CTarvoQueueOperator* queue = m_queue;
    m_queue = nullptr;
    return queue;
  }
  // Ends the session and waits until the operator is gone.
  void Disconnect() {
    Detach()->OnDisconnect();
    EXPECT_TRUE(WaitUntilGone()) << "the operator did not delete itself";
  }
  bool WaitUntilGone(DWORD milliseconds = 10000) { return m_gone.Wait(milliseconds); }
  // Sends a ping request (which awaits its answer) at the priority and takes its envelope as the
  // communications thread would; returns the request's id.
  int32_t SendAndTakePing(int32_t priority = 0) {
    CTarvoMessage ping;
    Protocol::FormatPingRequestMessage(ping, L"are you there");
    ping.SetPriority(priority);
    EXPECT_TRUE(Queue().SendMessage(ping));
    std::unique_ptr<CMessageEnvelope> envelope(Queue().NextOutgoing());
    EXPECT_TRUE(envelope);
    return envelope ? envelope->m_MessageId : -1;
  }
  static CTarvoMessage Received(int32_t type, int32_t id, int32_t priority = 3) {
    CTarvoMessage message(type);
    message.SetMessageId(id);
    message.SetPriority(priority);
    return message;
  }

  RecordingSession session;

 private:
  EventObject m_gone{true};
  CTarvoQueueOperator* m_queue = nullptr;
};

TEST_F(QueueOperatorTest, SrvOkFindsItsRequestOnceAndADeclinedOneIsOfferedToTheGeneralHandling) {
  Queue().Start();
  const int32_t id = SendAndTakePing();
  EXPECT_EQ(Queue().GetOutstandingCount(), 1);
  Queue().PostIncoming(Received(srv_ok, id));
  ASSERT_TRUE(session.WaitForCall("ok " + std::to_string(id) + " for ping_request"));
  EXPECT_EQ(Queue().GetOutstandingCount(), 0);
  // The same answer again matches nothing.
  Queue().PostIncoming(Received(srv_ok, id));
  ASSERT_TRUE(session.WaitForCall("message srv_ok " + std::to_string(id)));

  session.okResult = false;
  const int32_t declined = SendAndTakePing();
  Queue().PostIncoming(Received(srv_ok, declined));
  ASSERT_TRUE(session.WaitForCall("message srv_ok " + std::to_string(declined)));
  // A matched answer of another type (the ping's own response) goes to the general handling as well.
  const int32_t answered = SendAndTakePing();
  Queue().PostIncoming(Received(ping_response, answered));
  ASSERT_TRUE(session.WaitForCall("message ping_response " + std::to_string(answered)));
  EXPECT_EQ(session.Calls(), (std::vector<std::string>{
                                 "ok " + std::to_string(id) + " for ping_request",
                                 "message srv_ok " + std::to_string(id),
                                 "ok " + std::to_string(declined) + " for ping_request",
                                 "message srv_ok " + std::to_string(declined),
                                 "message ping_response " + std::to_string(answered)}));
  EXPECT_EQ(Queue().GetOutstandingCount(), 0);
}

TEST_F(QueueOperatorTest, SrvErrorIsJournalledTwiceUnderProtocol) {
  CTarvoScoreboard board("server");
  ScoreRecorder recorder;
  board.Subscribe(&recorder);
  board.Start();
  SetServiceScoreboard(&board);

  Queue().Start();
  CTarvoMessage ping;
  Protocol::FormatPingRequestMessage(ping, L"are you there");
  ASSERT_TRUE(Queue().SendMessage(ping));
  std::unique_ptr<CMessageEnvelope> request(Queue().NextOutgoing());
  ASSERT_TRUE(request);
  CTarvoMessage reply = Received(srv_error, request->m_MessageId);
  reply.SetPayloadText(L"refused");
  Queue().PostIncoming(reply);
  ASSERT_TRUE(session.WaitForCall("error " + std::to_string(request->m_MessageId) + " for ping_request"));
  // The operator is done with the message once the next one has been taken up.
  Queue().PostIncoming(Received(cl_ok, 1));
  ASSERT_TRUE(session.WaitForCall("message cl_ok 1"));

  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(recorder.JournalItems(), (std::vector<std::wstring>{L"Protocol|srv_error Src=" + request->m_Description,
                                                 L"Protocol|Reply=" + reply.Describe(false, false)}));
  SetServiceScoreboard(nullptr);
  board.Unsubscribe(&recorder);
  board.Stop();
}

TEST_F(QueueOperatorTest, UnhandledMessagesAreLoggedAndProcessingGoesOn) {
  Queue().Start();
  session.messageResult = false;
  Queue().PostIncoming(Received(srv_req_file, 21));
  Queue().PostIncoming(Received(srv_req_file, 22));
  // Once the second is taken up, the first is complete.
  ASSERT_TRUE(session.WaitForCall("message srv_req_file 22"));
  EXPECT_TRUE(Logged("HandleFailed: " + _W2S(Received(srv_req_file, 21).Describe(true, true))));
}

// An operator with nothing received sleeps (a second at most) instead of passing every 10 ms: a message
// received meanwhile wakes it, so it is taken up at once, not at the end of that second. Three messages,
// each after a longer idle time: were they waiting for the sleep to end, each would take 700 ms or more.
// The quickest counts, so that one late turn of a loaded machine does not decide.
TEST_F(QueueOperatorTest, AMessageReceivedWhileTheOperatorSleepsIsTakenUpAtOnce) {
  Queue().Start();
  DWORD quickest = INFINITE;
  for (int32_t id : {31, 32, 33}) {
    Sleep(1100 + 100 * static_cast<DWORD>(id - 31));
    const DWORD posted = GetTickCount();
    Queue().PostIncoming(Received(srv_req_file, id));
    ASSERT_TRUE(session.WaitForCall("message srv_req_file " + std::to_string(id)));
    quickest = std::min(quickest, GetTickCount() - posted);
  }
  EXPECT_LT(quickest, 400u);
}

// A message processed with none behind it sends the operator straight to its wait for the next: one
// received just after is taken up at once too, not a second later. The quickest of three counts.
TEST_F(QueueOperatorTest, AMessageReceivedJustAfterALoneOneIsTakenUpAtOnce) {
  Queue().Start();
  Queue().PostIncoming(Received(srv_req_file, 40));
  ASSERT_TRUE(session.WaitForCall("message srv_req_file 40"));
  DWORD quickest = INFINITE;
  for (int32_t id : {41, 42, 43}) {
    const DWORD posted = GetTickCount();
    Queue().PostIncoming(Received(srv_req_file, id));
    ASSERT_TRUE(session.WaitForCall("message srv_req_file " + std::to_string(id)));
    quickest = std::min(quickest, GetTickCount() - posted);
  }
  EXPECT_LT(quickest, 400u);
}

TEST_F(QueueOperatorTest, UrgentMessagesOvertakeTheWaitingNormalOnes) {
  Queue().Start();
  session.HoldMessages();
  Queue().PostIncoming(Received(srv_req_file, 1));
  ASSERT_TRUE(session.WaitUntilHeld());  // message 1 is being processed
  for (int32_t id : {2, 3, 4}) Queue().PostIncoming(Received(srv_req_file, id));
  Queue().PostIncoming(Received(srv_req_file, 5, 0));
  session.ReleaseMessages();
  ASSERT_TRUE(session.WaitForCall("message srv_req_file 4"));
  EXPECT_EQ(session.Calls(), (std::vector<std::string>{"message srv_req_file 1", "message srv_req_file 5",
                                                         "message srv_req_file 2", "message srv_req_file 3",
                                                         "message srv_req_file 4"}));
}

TEST_F(QueueOperatorTest, OutgoingGoesByStrictPriority) {
  Queue().Start();
  std::vector<int32_t> sent;
  for (int32_t priority : {3, 1, 7, 0}) {
    CTarvoMessage message;
    Protocol::FormatOkMessage(message, 100 + priority, priority, L"OK");
    ASSERT_TRUE(Queue().SendMessage(message));
  }
  while (CMessageEnvelope* envelope = Queue().NextOutgoing()) {
    sent.push_back(envelope->m_MessageId);
    delete envelope;
  }
  EXPECT_EQ(sent, (std::vector<int32_t>{100, 101, 103, 107}));
  EXPECT_EQ(Queue().GetOutstandingCount(), 0);  // cl_ok awaits no answer
}

TEST_F(QueueOperatorTest, ACancelFindsTheFileInWhicheverQueueSendsIt) {
  Queue().Start();
  WriteFileBytes("upload.bin", std::string(5000, 'u'));
  CTarvoMessage upload(cl_file);
  upload.SetPriority(5);
  upload.AssociatePersistentFile(Win(L"upload.bin"), 0);
  upload.Validate();
  ASSERT_TRUE(Queue().SendMessage(upload));
  EXPECT_FALSE(Queue().CancelFileTransfer(Win(L"other.bin")));
  EXPECT_TRUE(Queue().CancelFileTransfer(Win(L"upload.bin")));
}

TEST_F(QueueOperatorTest, TheTimerTicksOnAfterAFailingTick) {
  session.throwOnFirstTick = true;
  Queue().Start();
  EXPECT_TRUE(session.WaitForTicks(2));
}

TEST_F(QueueOperatorTest, NothingIsSentBeforeTheStartOrAfterTheDisconnect) {
  CTarvoMessage ping;
  Protocol::FormatPingRequestMessage(ping, L"early");
  EXPECT_FALSE(Queue().SendMessage(ping));
  EXPECT_EQ(Queue().NextOutgoing(), nullptr);
  Queue().Start();
  ASSERT_TRUE(Queue().SendMessage(ping));

  // The operator's thread is held in a message: the end of the session waits for it (the thread calls
  // the session back and must not outlive it), and meanwhile the operator takes nothing more.
  session.HoldMessages();
  Queue().PostIncoming(Received(srv_req_file, 1));
  ASSERT_TRUE(session.WaitUntilHeld());
  CTarvoQueueOperator* ending = Detach();
  std::atomic<bool> heldAtReturn{true};
  std::atomic<bool> goneAtReturn{false};
  std::thread disconnect([&] {
    ending->OnDisconnect();
    heldAtReturn = session.IsHeld();
    goneAtReturn = WaitUntilGone(0);
  });
  tarvo::test::WaitUntil([&] { return Logged("OnDisconnect end"); }, std::chrono::seconds(10), "the queues cleared");
  EXPECT_TRUE(Logged("OnDisconnect start"));
  EXPECT_FALSE(ending->SendMessage(ping));
  EXPECT_EQ(ending->NextOutgoing(), nullptr) << "the ping queued before was cleared";
  EXPECT_TRUE(ending->PostIncoming(Received(srv_req_file, 2)));
  session.ReleaseMessages();
  disconnect.join();
  EXPECT_FALSE(heldAtReturn) << "the session ended while its operator's thread was still in a message";
  EXPECT_TRUE(goneAtReturn) << "the operator outlived the end of its session";
  EXPECT_EQ(session.Calls(), std::vector<std::string>{"message srv_req_file 1"}) << "the posted message was dropped";
}

// A request still queued when the session ends never went out: its sender hears that no answer will
// come, as for one that went out (in the table of outstanding requests), whether the request is a whole
// message or the first of a file's chunks. A message that awaits no answer is not told, nor one answered.
TEST_F(QueueOperatorTest, TheSendersOfRequestsDroppedAtTheEndOfTheSessionAreToldNoAnswerComes) {
  UnansweredRecorder sender;
  Queue().Start();
  const auto ping = [&](int32_t priority) {
    CTarvoMessage message;
    Protocol::FormatPingRequestMessage(message, L"are you there");
    message.SetPriority(priority);
    message.SetSentCallback(&sender);
    EXPECT_TRUE(Queue().SendMessage(message));
    return message.GetMessageId();
  };
  const int32_t answered = ping(0);
  const int32_t outstanding = ping(0);
  std::unique_ptr<CMessageEnvelope> first(Queue().NextOutgoing());
  std::unique_ptr<CMessageEnvelope> second(Queue().NextOutgoing());
  ASSERT_TRUE(first && second);
  Queue().PostIncoming(Received(ping_response, answered));
  ASSERT_TRUE(session.WaitForCall("message ping_response " + std::to_string(answered)));
  const int32_t queued = ping(4);
  WriteFileBytes("push.bin", std::string(20000, 'p'));
  CTarvoMessage push;
  ASSERT_TRUE(Protocol::FormatFilePushMessage(push, L"<request/>", L"C:\\push.bin", Win(L"push.bin"), 0, 3, false,
                                              &sender));
  ASSERT_TRUE(Queue().SendMessage(push));
  CTarvoMessage ok;
  Protocol::FormatOkMessage(ok, 77, 2, L"");
  ok.SetSentCallback(&sender);
  ASSERT_TRUE(Queue().SendMessage(ok));

  Disconnect();
  std::sort(sender.ids.begin(), sender.ids.end());
  std::vector<int32_t> expected{outstanding, queued, push.GetMessageId()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sender.ids, expected);
}

}  // namespace
}  // namespace tarvo::test
