// The two-way sync relay between the protocol dispatcher and the sync-engine host: each server message
// reaches the library as its kind with its id and unescaped parameters, the relay answers cl_ok only for
// notifications, refuses everything without an engine, and hands the answers to the library's requests
// back (push answers as finished uploads).
#include "../synchost/RecordingEngine.h"
#include "ServicesTestSupport.h"
#include "services/AmbisyncServices.h"

#include <algorithm>
#include <filesystem>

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

// A download the library asks for goes through the dispatcher's file inbox: the written file reaches
// the library with its signature, a damaged one is answered "MD5_FAILED" and reported failed, and
// without the family nothing is started.
TEST_F(AmbisyncRelayTest, DownloadsGoThroughTheFileInboxAndEndAtTheLibrary) {
  host.UseEngineForTests(&engine, L"C:\\Projects");
  SDownloadFileRequest request;
  request.fileId = 5;
  request.messageId = 90;
  request.cachePath = "C:\\cache\\dl.part";
  request.targetPath = "C:\\Projects\\a.txt";
  request.size = 5;
  request.md5 = "5d41402abc4b2a76b9719d911017c592";  // "hello"
  host.RequestDownloadFile(&request);  // no family yet: nothing begins
  EXPECT_TRUE(engine.calls.empty());

  auto* family = dynamic_cast<CAmbisyncServices*>(dispatcher->GetService(L"Ambisync"));
  ASSERT_NE(family, nullptr);
  host.AttachServices(family);
  std::filesystem::create_directories(Posix("cache"));
  host.RequestDownloadFile(&request);
  host.Progress().Update();
  EXPECT_EQ(host.Progress().DownloadBytesLeft(), 5);
  EXPECT_EQ(host.Progress().LastReport().activeDownloads.size(), 1u);
  for (const CTarvoMessage& chunk : {ChunkMessage(5, 1, "hello"), ChunkMessage(5, 2, "")})
    EXPECT_TRUE(dispatcher->DispatchMessage(const_cast<CTarvoMessage&>(chunk)));
  dispatcher->GetService(L"fileInbox")->OnTimer();
  ASSERT_TRUE(engine.downloadFinished.Wait(10000));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"DownloadFinished 5 0 5d41402abc4b2a76b9719d911017c592"}));
  EXPECT_EQ(ReadFileBytes("cache/dl.part"), "hello");  // kept for the library to move into place
  EXPECT_EQ(host.Progress().DownloadBytesLeft(), 0);

  engine.calls.clear();
  session.Clear();
  request.fileId = 6;
  request.messageId = 91;
  request.cachePath = "C:\\cache\\dl2.part";
  host.RequestDownloadFile(&request);
  for (const CTarvoMessage& chunk : {ChunkMessage(6, 1, "jello"), ChunkMessage(6, 2, "")})
    EXPECT_TRUE(dispatcher->DispatchMessage(const_cast<CTarvoMessage&>(chunk)));
  dispatcher->GetService(L"fileInbox")->OnTimer();
  ASSERT_TRUE(engine.downloadFinished.Wait(10000));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"DownloadFinished 6 -1 "}));
  const std::vector<std::string> answers = session.Answers();
  EXPECT_NE(std::find(answers.begin(), answers.end(), "error 91 MD5_FAILED"), answers.end());
  host.DetachServices();
}

}  // namespace
}  // namespace tarvo::test
