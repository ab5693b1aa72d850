// The table of outstanding requests and the message request thread.
#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"
#include "protocol/Protocol.h"
#include "protocol/TarvoMessageRequest.h"
#include "protocol/TarvoMessageTable.h"

namespace tarvo::test {
namespace {

// The tests drive a table of sent requests by hand: they add envelopes, feed it incoming messages
// with a chosen type and id, and check which envelope comes back, how many remain and what is
// logged. Time comes from this variable through TableClock, which the table gets as a function
// pointer, so a test ages entries by adding seconds instead of waiting. The variable is shared by
// the tests, so SetUp puts it back to 1000000. The last test stands apart and takes a request
// thread through its lifetime.
int64_t g_tableNow = 1000000;
int64_t TableClock() { return g_tableNow; }

class OutstandingRequests : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    g_tableNow = 1000000;
  }
  static CMessageEnvelope Ping(int32_t id) {
    CTarvoMessage message;
    // The id is set before formatting, and the descriptions expected further down, such as Id=8,
    // show that the formatter keeps an id it finds.
    message.SetMessageId(id);
    Protocol::FormatPingRequestMessage(message, L"ping " + std::to_wstring(id));
    return CMessageEnvelope(message);
  }
  static CTarvoMessage Incoming(int32_t type, int32_t id) {
    CTarvoMessage message(type);
    message.SetMessageId(id);
    return message;
  }
  CTarvoMessageTable m_table{&TableClock};
};

TEST_F(OutstandingRequests, AnswersOfEveryKindFindTheirRequestOnce) {
  for (int32_t id : {1, 2, 3}) m_table.Add(Ping(id));
  EXPECT_EQ(m_table.GetCount(), 3);
  const std::pair<int32_t, int32_t> answers[] = {{ping_response, 1}, {srv_ok, 2}, {srv_error, 3}};
  for (const auto& [type, id] : answers) {
    CMessageEnvelope request;
    ASSERT_TRUE(m_table.TakeReplyTarget(Incoming(type, id), request)) << type;
    EXPECT_EQ(request.m_MessageId, id);
    EXPECT_EQ(request.m_MessageType, ping_request);
    // Asking again with the same type and id shows that a match removes the entry rather than just
    // copying it out.
    EXPECT_FALSE(m_table.TakeReplyTarget(Incoming(type, id), request)) << "taken twice";
  }
  EXPECT_EQ(m_table.GetCount(), 0);
}

TEST_F(OutstandingRequests, ServerRequestsNeverMatch) {
  m_table.Add(Ping(40));
  CMessageEnvelope request;
  // The id equals that of the waiting ping, so the message type alone keeps the two apart. The
  // refusal must leave the entry in place for the srv_ok that follows.
  EXPECT_FALSE(m_table.TakeReplyTarget(Incoming(srv_req_file, 40), request));
  EXPECT_EQ(m_table.GetCount(), 1);
  EXPECT_TRUE(m_table.TakeReplyTarget(Incoming(srv_ok, 40), request));
}

TEST_F(OutstandingRequests, OnlyTypesAwaitingAReplyAreKept) {
  CTarvoMessage ok, error;
  Protocol::FormatOkMessage(ok, 5, 1, L"OK");
  Protocol::FormatErrorMessage(error, 6, 1, L"no");
  // The result is true although nothing is stored, so a caller cannot read it as "the table now
  // holds this message"; the count tells that.
  EXPECT_TRUE(m_table.Add(CMessageEnvelope(ok)));
  EXPECT_TRUE(m_table.Add(CMessageEnvelope(error)));
  EXPECT_EQ(m_table.GetCount(), 0);

  CTarvoMessage unvalidated(ping_request);
  unvalidated.SetMessageId(9);
  m_table.Add(CMessageEnvelope(unvalidated));
  EXPECT_EQ(m_table.GetCount(), 1);  // reported, and kept all the same
  EXPECT_TRUE(Logged("Check Failed: \"M.CheckFlag( MFLAG_VALIDATED )\""));
}

TEST_F(OutstandingRequests, TheSameIdKeepsTheLaterEnvelopeAndTime) {
  m_table.Add(Ping(8));
  g_tableNow += 100;
  CTarvoMessage second;
  second.SetMessageId(8);
  Protocol::FormatPingRequestMessage(second, L"second");
  m_table.Add(CMessageEnvelope(second));
  EXPECT_EQ(m_table.GetCount(), 1);
  g_tableNow += CTarvoMessageTable::kMaxAgeSeconds;  // the first entry's time would have it dropped
  CMessageEnvelope request;
  ASSERT_TRUE(m_table.TakeReplyTarget(Incoming(srv_ok, 8), request));
  EXPECT_EQ(request.m_Description, L"ping_request Id=8 Len=6 Pri=0");
}

TEST_F(OutstandingRequests, EntriesOlderThanTwoDaysGoWhenAMessageArrives) {
  m_table.Add(Ping(1));
  g_tableNow += 1;
  m_table.Add(Ping(2));
  g_tableNow += 172800;  // entry 1 is 172,801 s old, entry 2 exactly 172,800 s
  CMessageEnvelope request;
  // Id 99 matches nothing here; the mere arrival of a message is what sets off the sweep of old
  // entries.
  EXPECT_FALSE(m_table.TakeReplyTarget(Incoming(srv_ok, 99), request));
  EXPECT_EQ(m_table.GetCount(), 1);
  EXPECT_TRUE(Logged("deleting mtable item: ping_request Id=1 Len=6 Pri=0 [AGE:172801"));
  EXPECT_TRUE(m_table.TakeReplyTarget(Incoming(srv_ok, 2), request));

  m_table.Add(Ping(3));
  g_tableNow -= 500;  // the clock went back: the entry stays
  // The age of entry 3 is now -500 s. The incoming type cannot match a request, so a count of 1
  // shows that the sweep ran and left the entry alone.
  EXPECT_FALSE(m_table.TakeReplyTarget(Incoming(srv_req_file, 3), request));
  EXPECT_EQ(m_table.GetCount(), 1);
}

TEST_F(OutstandingRequests, ClearEmptiesTheTable) {
  m_table.Clear();
  m_table.Add(Ping(1));
  m_table.Add(Ping(2));
  m_table.Clear();
  EXPECT_EQ(m_table.GetCount(), 0);
  CMessageEnvelope request;
  EXPECT_FALSE(m_table.TakeReplyTarget(Incoming(srv_ok, 1), request));
}

TEST_F(OutstandingRequests, ARequestDroppedByAgeOrByTheLostConnectionIsToldToItsSender) {
  UnansweredRecorder sender;
  auto sentBy = [&](int32_t id, IMessageSendNotification* callback) {
    CTarvoMessage message;
    message.SetMessageId(id);
    Protocol::FormatPingRequestMessage(message, L"ping");
    message.SetSentCallback(callback);
    return CMessageEnvelope(message);
  };
  m_table.Add(sentBy(1, &sender));
  m_table.Add(sentBy(2, nullptr));  // nobody to tell
  g_tableNow += 1;
  m_table.Add(sentBy(3, &sender));
  m_table.Add(sentBy(4, &sender));
  // Entries 1 and 2 are now one second over the limit, while 3 and 4 are exactly at it and stay.
  g_tableNow += CTarvoMessageTable::kMaxAgeSeconds;  // 1 and 2 age out
  CMessageEnvelope request;
  // One arrival does two things: it sweeps out 1 and 2 and hands back 4. Entry 3 is still waiting,
  // so the next Clear reports it.
  EXPECT_TRUE(m_table.TakeReplyTarget(Incoming(srv_ok, 4), request));
  EXPECT_EQ(sender.ids, (std::vector<int32_t>{1})) << "an answered request is not told";
  m_table.Clear();
  EXPECT_EQ(sender.ids, (std::vector<int32_t>{1, 3}));
  m_table.Clear();
  EXPECT_EQ(sender.ids.size(), 2u) << "told once";
  // A sender that no longer listens (it is going away) is not called.
  m_table.Add(sentBy(5, &sender));
  // The entry for 5 was added with this callback, so the check whether the sender still listens
  // has to come at the time of the drop, not at Add.
  IMessageSendNotification::ListenForUnanswered(&sender, false);
  m_table.Clear();
  EXPECT_EQ(sender.ids.size(), 2u);
}

TEST_F(OutstandingRequests, RequestThreadRunsFromConstructionToDestruction) {
  auto thread = std::make_unique<CTarvoMessageRequest>(nullptr);
  EXPECT_TRUE(thread->IsRunning());
  EXPECT_EQ(thread->GetName(), "CTarvoMessageRequest");
  HANDLE ended = thread->GetThreadHandle();
  ASSERT_NE(ended, nullptr);
  thread.reset();  // asks it to stop and waits for its end
  EXPECT_FALSE(Logged("Check Failed"));
}

}  // namespace
}  // namespace tarvo::test
