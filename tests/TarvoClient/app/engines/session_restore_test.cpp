// A restore the server drives, end to end: the protocol test server, answering the logged-in agent's
// ping, opens a restore, asks for one file and sends it as srv_post_file_chunk packets (laid out by the
// server, not by the agent's code); the session's restore family hands all of it to the restore manager,
// the file arrives below the restore's destination with the source's md5sum, and the server gets cl_ok
// under the file request's id.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Core/ParameterList.h"
#include "JsonText.h"
#include "SessionTestSupport.h"
#include "backup/RestoreManager.h"
#include "protocol/PacketQueue.h"
#include "protocol/Protocol.h"
#include "protocol/ServerCtrl.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "protocol/TarvoQueueOperator.h"
#include "services/ServiceFamilies.h"

namespace tarvo::test {
namespace {

std::string Parameters(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  CParameterList list;
  for (const auto& [name, value] : values) list.SetString(name, value);
  return JsonText(_W2S(list.ToXml()));
}

class SessionRestoreTest : public SessionTest {
 protected:
  std::string ToolMd5(const std::string& relative) {
    FILE* pipe = popen(("md5sum '" + Posix(relative) + "'").c_str(), "r");
    char text[64] = {0};
    if (pipe) {
      if (!fgets(text, sizeof(text), pipe)) text[0] = 0;
      pclose(pipe);
    }
    return std::string(text).substr(0, 32);
  }
  // Whether the server received a packet of the type under the message id.
  bool Received(int type, int id) {
    for (const std::string& line : Server().Records())
      if (ProtocolTestServer::Field(line, "type") == std::to_string(type) &&
          ProtocolTestServer::Field(line, "id") == std::to_string(id))
        return true;
    return false;
  }
  // One restore of a file of noise of the size, sent in chunks of the size given.
  void RestoreOnce(size_t size, int chunk) {
    std::string body(size, '\0');
    uint32_t seed = 7;
    for (char& c : body) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    WriteFileBytes("server/source.bin", body);
    CRestoreManager manager(nullptr);
    manager.SetFreeSpaceSourceForTests([](const std::wstring&, uint64_t& bytes) {
      bytes = 1ull << 40;
      return true;
    });
    const std::string start = Parameters({{L"restore-id", L"7"},
                                          {L"path", Win(L"restored")},
                                          {L"byte-count", std::to_wstring(body.size())},
                                          {L"file-count", L"1"}});
    const std::string file = Parameters({{L"restore-id", L"7"},
                                         {L"filename", Win(L"restored\\sub\\file.bin")},
                                         {L"size", std::to_wstring(body.size())},
                                         {L"file-id", L"801"},
                                         {L"timestamp", L"1600000000000"},
                                         {L"start-offset", L"0"},
                                         {L"resume", L"false"}});
    Settings().SetAuthorizationKey(L"ann", L"k-9");
    StartServer(R"({"login": {"token": "t-1", "key": "k-9"},
                   "replies": [{"on": 8, "type": 85, "same_id": false, "id": 300, "payload": ")" + start + R"("},
                               {"on": 8, "type": 91, "same_id": false, "id": 301, "payload": ")" + file + R"("},
                               {"on": 8, "file": ")" + Posix("server/source.bin") + R"(", "file_id": 801,
                                "chunk_size": )" + std::to_string(chunk) + R"(}]})");
    ASSERT_FALSE(HasFatalFailure());
    ServerCtrl ctrl(ServiceFamilies());
    ctrl.Init();
    ASSERT_TRUE(StepUntil(ctrl, [&] { return ctrl.IsLoggedIn(); })) << LogBytes();

    CTarvoMessage ping;
    ASSERT_TRUE(Protocol::FormatPingRequestMessage(ping, L"restore"));
    ASSERT_TRUE(ctrl.SendToQueueOperator(ping));
    ASSERT_TRUE(StepUntil(ctrl, [&] { return Received(cl_ok, 301) || Received(cl_error, 301); })) << LogBytes();
    EXPECT_TRUE(Received(cl_ok, 300)) << "the restore's start";
    EXPECT_TRUE(Received(cl_ok, 301)) << LogBytes();
    EXPECT_EQ(ToolMd5("restored/sub/file.bin"), ToolMd5("server/source.bin"));
    EXPECT_FALSE(Logged("NOT_YET_IMPLEMENTED"));
    ctrl.Shutdown();
  }
};

TEST_F(SessionRestoreTest, TheServerRestoresAFileInChunksBelowTheDestinationWithTheSourcesMd5) {
  RestoreOnce(150'000, 40'000);
}

// More than the agent holds of a received stream at a time (the queue operator's and the packet queue's
// marks together): the rest waits in the connection while the operator writes, and the file arrives whole.
TEST_F(SessionRestoreTest, AFileLargerThanTheAgentsBuffersArrivesWhole) {
  RestoreOnce(CTarvoQueueOperator::kIncomingHighWater + 2 * CPacketQueue::kHighWater, 1 << 20);
}

}  // namespace
}  // namespace tarvo::test
