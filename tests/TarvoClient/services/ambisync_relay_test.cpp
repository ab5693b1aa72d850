// The two-way sync relay between the protocol dispatcher and the sync-engine host: each server message
// reaches the library as its kind with its id and unescaped parameters, the relay answers cl_ok only for
// notifications, refuses everything without an engine, and hands the answers to the library's requests
// back (push answers as finished uploads).
#include "../synchost/RecordingEngine.h"
#include "ServicesTestSupport.h"

namespace tarvo::test {
namespace {

class AmbisyncRelayTest : public ServicesTest {
 protected:
  void TearDown() override {
    host.UseEngineForTests(nullptr, L"C:\\Projects");
    ServicesTest::TearDown();
  }
  CAmbisyncEngine host;
  RecordingEngine engine;
};

TEST_F(AmbisyncRelayTest, WithoutAnEngineEveryMessageIsRefused) {
  for (int32_t type : {srv_sync_lock_file, srv_sync_push_file, srv_sync_update_permissions}) {
    session.Clear();
    Dispatch(type, Parameters({{L"a", L"1"}}), 71);
    EXPECT_EQ(session.Answers(), (std::vector<std::string>{"error 71 SYNC_NOT_AVAILABLE"})) << type;
  }
  EXPECT_TRUE(engine.calls.empty());
}

struct SRelayCase {
  int32_t type;
  int32_t kind;
  bool ok;
};

TEST_F(AmbisyncRelayTest, MessagesReachTheLibraryAsTheirKindAndOnlyNotificationsAreAnswered) {
  host.UseEngineForTests(&engine, L"C:\\Projects");
  const SRelayCase cases[] = {
      {srv_sync_lock_file, 18, true},      {srv_sync_push_file, 6, false},    {srv_sync_create_project, 1, false},
      {srv_sync_req_file, 7, false},       {srv_sync_notify_updates, 12, true}, {srv_sync_req_reset, 17, true},
      {srv_sync_update_permissions, 22, false},
  };
  for (const SRelayCase& c : cases) {
    SCOPED_TRACE(c.type);
    session.Clear();
    engine.calls.clear();
    // The value as the server writes it: the percent sign escaped as "%25;".
    Dispatch(c.type, L"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<request><parameters><file>a%25;b</file>\n"
                     L"<id>9</id>\n</parameters>\n</request>\n", 80);
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"IncomingMessage " + std::to_string(c.kind) + " 80 file=a%b id=9"}));
    EXPECT_EQ(session.Answers(), c.ok ? std::vector<std::string>{"ok 80 "} : std::vector<std::string>{});
  }
  // A payload that is no parameter document still reaches the library, with no parameters.
  engine.calls.clear();
  Dispatch(srv_sync_req_init, L"not xml", 81);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"IncomingMessage 10 81"}));
}

TEST_F(AmbisyncRelayTest, AnswersGoBackToTheLibraryAndPushAnswersFinishTheUpload) {
  host.UseEngineForTests(&engine, L"C:\\Projects");
  CTarvoMessage push(cl_sync_push_file);
  push.SetContext(77);
  push.Validate();
  CTarvoMessage error(srv_error);
  error.SetMessageId(5);
  error.SetPayloadText(L"QUOTA;over quota");
  EXPECT_TRUE(dispatcher->DispatchError(error, CMessageEnvelope(push)));
  CTarvoMessage pushOk(srv_ok);
  pushOk.SetPayloadText(L"fileid:12,version:3");
  EXPECT_TRUE(dispatcher->DispatchOk(pushOk, CMessageEnvelope(push)));
  CTarvoMessage lock(cl_sync_lock_file);
  lock.Validate();
  CTarvoMessage ok(srv_ok);
  ok.SetMessageId(lock.GetMessageId());
  ok.SetPayloadText(L"done");
  EXPECT_TRUE(dispatcher->DispatchOk(ok, CMessageEnvelope(lock)));
  ASSERT_EQ(engine.calls.size(), 3u);
  EXPECT_EQ(engine.calls[0], "UploadFinished 77 -1 error=QUOTA error-message=over quota");
  EXPECT_EQ(engine.calls[1], "UploadFinished 77 0 fileid=12 version=3");
  EXPECT_EQ(engine.calls[2], "HandleResponse " + std::to_string(srv_ok) + " " + std::to_string(lock.GetMessageId()) + " done");
}

}  // namespace
}  // namespace tarvo::test
