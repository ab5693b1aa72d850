// A file the server sends, end to end: an owner announces it to the session's file inbox, the protocol
// test server sends it as srv_post_file_chunk packets (laid out from the protocol's byte layout, not by
// the agent's code) over the logged-in connection, and the owner receives a file whose md5sum is the
// source's; the lost connection fails a transfer that is still waiting.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "SessionTestSupport.h"
#include "protocol/FileInboxRequest.h"
#include "protocol/Protocol.h"
#include "protocol/ServerCtrl.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "services/ServiceFamilies.h"

namespace tarvo::test {
namespace {

class EndRecorder : public IFileInboxNotification {
 public:
  void OnFileTransferComplete(CFileInboxTransfer&, bool* keepFile) override {
    *keepFile = true;
    Record("complete");
  }
  void OnFileTransferFailed(CFileInboxTransfer&, uint64_t bytesReceived, bool* keepFile) override {
    *keepFile = false;
    Record("failed after " + std::to_string(bytesReceived));
  }
  std::string End() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_end;
  }

 private:
  void Record(const std::string& end) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_end = end;
  }
  std::mutex m_mutex;
  std::string m_end;
};

class SessionFileInboxTest : public SessionTest {
 protected:
  // The inbox's log lines and those of the chunks' packets, for a failure's message.
  std::string InboxLines() const {
    std::string lines;
    for (const std::string& text : LogTexts())
      if (text.find("Chunk") != std::string::npos || text.find("Tranfer") != std::string::npos ||
          text.find("md5") != std::string::npos || text.find("file_chunk") != std::string::npos ||
          text.find("download") != std::string::npos)
        lines += text + "\n";
    return lines;
  }
  std::string ToolMd5(const std::string& relative) {
    FILE* pipe = popen(("md5sum '" + Posix(relative) + "'").c_str(), "r");
    char text[64] = {0};
    if (pipe) {
      if (!fgets(text, sizeof(text), pipe)) text[0] = 0;
      pclose(pipe);
    }
    return std::string(text).substr(0, 32);
  }
};

TEST_F(SessionFileInboxTest, AFileTheServerSendsInChunksReachesItsOwnerWithTheSourcesMd5) {
  std::string body(300'000, '\0');
  uint32_t seed = 99;
  for (char& c : body) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  WriteFileBytes("server/source.bin", body);
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  // A file id above 2^31: the chunk header carries it as an unsigned number.
  StartServer(R"({"login": {"token": "t-1", "key": "k-9"},
                 "replies": [{"on": 8, "file": ")" + Posix("server/source.bin") +
              R"(", "file_id": 3000000001, "chunk_size": 40000}]})");
  ASSERT_FALSE(HasFatalFailure());
  ServerCtrl ctrl(ServiceFamilies());
  ctrl.Init();
  // Announced once logged in: the session's start abandons the transfers of an earlier connection.
  ASSERT_TRUE(StepUntil(ctrl, [&] { return ctrl.IsLoggedIn(); })) << LogBytes();
  IFileInbox* inbox = GetFileInbox(ctrl.GetDispatcher().GetService(L"fileInbox"));
  ASSERT_NE(inbox, nullptr);
  EndRecorder received, waiting;
  FileInboxRequest request;
  request.targetPath = Win(L"received.bin");
  request.contextId = 5;
  request.fileId = 3'000'000'001LL;
  request.expectedMd5 = _S2W(ToolMd5("server/source.bin"));
  request.expectedSize = static_cast<int64_t>(body.size());
  request.pNotification = &received;
  ASSERT_TRUE(inbox->BeginFileTransfer(request));
  FileInboxRequest never = request;
  never.targetPath = Win(L"never.bin");
  never.contextId = 6;
  never.fileId = 12;
  never.pNotification = &waiting;
  ASSERT_TRUE(inbox->BeginFileTransfer(never));

  CTarvoMessage ping;
  ASSERT_TRUE(Protocol::FormatPingRequestMessage(ping, L"send the file"));
  ASSERT_TRUE(ctrl.SendToQueueOperator(ping));
  ASSERT_TRUE(StepUntil(ctrl, [&] { return !received.End().empty(); })) << LogBytes();
  EXPECT_EQ(received.End(), "complete") << InboxLines();
  EXPECT_TRUE(ReadFileBytes("received.bin") == body);
  EXPECT_EQ(ToolMd5("received.bin"), ToolMd5("server/source.bin"));
  EXPECT_FALSE(Logged("Incoming Chunk lost"));
  EXPECT_FALSE(Logged("NOT_YET_IMPLEMENTED"));

  // The session ends: the transfer still waiting for its chunks fails, and its empty file goes.
  EXPECT_EQ(waiting.End(), "");
  ctrl.Shutdown();
  EXPECT_EQ(waiting.End(), "failed after 0");
  EXPECT_EQ(ReadFileBytes("never.bin"), "<missing>");
}

}  // namespace
}  // namespace tarvo::test
