// A push as the server receives it: the pass hands "cl_file_push" to the communications thread, logged
// in to the protocol test server, which gets the parameter list and the cached copy's bytes in chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../../../app/engines/SessionTestSupport.h"
#include "PushManagerTestSupport.h"
#include "Core/MD5.h"
#include "app/CommunicationsThread.h"
#include "protocol/TarvoMessageTypes.h"
#include "WaitUntil.h"

namespace tarvo::test {
namespace {

class PushServerTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    m_previousInterval = CFilePushManager::SetPassIntervalForTests(3600 * 1000);
    CPushItem::SetRetryDelay(-1);
  }
  void TearDown() override {
    CFilePushManager::SetPassIntervalForTests(m_previousInterval);
    SessionTest::TearDown();
  }
  // The records of the packets of the type.
  std::vector<std::string> RecordsOf(int type) {
    std::vector<std::string> found;
    for (const std::string& line : Server().Records())
      if (ProtocolTestServer::Field(line, "type") == std::to_string(type)) found.push_back(line);
    return found;
  }
  // Asks the started manager to push the file and runs its passes: the copy is made, then handed to the
  // communications thread, and the item is Sent.
  void PushUntilSent(WatchedPushManager& manager, const std::wstring& path) {
    FolderBrowser::FileInfo info;
    ASSERT_TRUE(FolderBrowser::GetFileInfo(info, path));
    manager.RequestFilePush(path, 0, static_cast<int64_t>(info.size), info.writeTime, 3, L"");
    g_sessionTestNow += 10;
    manager.RunPass();
    ASSERT_TRUE(manager.WaitUntil([&] {
      const auto items = manager.Items();
      return items.size() == 1 && items[0].State() == PUSH_READY_TO_SEND && manager.ThreadTableSize() == 0;
    }));
    manager.RunPass();
    ASSERT_EQ(manager.Items().at(0).State(), PUSH_SENT) << LogBytes();
  }

 private:
  DWORD m_previousInterval = 5000;
};

TEST_F(PushServerTest, AReadyCopyReachesTheServerThroughTheCommunicationsThread) {
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  StartServer(R"({"login": {"token": "t-1", "key": "k-9"}})");
  ASSERT_FALSE(HasFatalFailure());
  // The link pins the certificates the configuration names at each of its starts.
  Configuration().SetValue(L"server_thumbprints", _S2W(Server().Thumbprint()), false);
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 19);
  WriteFileBytes("Docs/a.bin", bytes);
  const std::wstring path = Win(L"Docs\\a.bin");

  CCommunicationsThread comm(nullptr);
  CCommunicationsThread::StartCommThread();
  ASSERT_EQ(WaitForSingleObject(Settings().GetOnlineEvent(), 30000), WAIT_OBJECT_0) << LogBytes();
  {
    WatchedPushManager manager;
    manager.Start();
    PushUntilSent(manager, path);
    ASSERT_FALSE(HasFatalFailure());

    // The server is another process that only writes its record: it is read again until the push's
    // last chunk is there.
    tarvo::test::WaitUntil([&] { return !RecordsOf(cl_post_file_chunk_end).empty(); }, std::chrono::seconds(30),
                           "the last chunk at the server");
    const auto pushes = RecordsOf(cl_file_push);
    ASSERT_EQ(pushes.size(), 1u) << LogBytes();
    // The payload as the record's JSON writes it (backslashes doubled).
    EXPECT_NE(pushes[0].find("<filename>C:\\\\Docs\\\\a.bin</filename>"), std::string::npos) << pushes[0];
    EXPECT_NE(pushes[0].find("<size>300000</size>"), std::string::npos) << pushes[0];
    EXPECT_EQ(ProtocolTestServer::Field(pushes[0], "remaining"), "300000");
    const auto ends = RecordsOf(cl_post_file_chunk_end);
    ASSERT_EQ(ends.size(), 1u) << LogBytes();
    EXPECT_EQ(ProtocolTestServer::Field(ends[0], "md5"), Md5Hex(bytes));
    manager.OnShutdown();
  }
  CCommunicationsThread::StopCommThread();
}

// A push cut by a lost connection goes on, after the reconnect, from the offset the server names (the
// bytes it holds), and the server's bytes of the two pushes joined are the file's.
TEST_F(PushServerTest, APushWhoseConnectionIsLostGoesOnFromTheServersOffsetAfterTheReconnect) {
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  // The server answers the push's first chunk with a header that declares 5 bytes: the agent drops the
  // connection, the push's answer never comes, and the server keeps what arrived of it.
  StartServer(R"({"login": {"token": "t-1", "key": "k-9"},
                  "replies": [{"on": 60, "raw": "4b56000000050000000000000000", "times": 1}]})");
  ASSERT_FALSE(HasFatalFailure());
  Configuration().SetValue(L"server_thumbprints", _S2W(Server().Thumbprint()), false);
  // Small chunks (in KiB): the connection is lost with most of the file still to send.
  Configuration().SetValue(L"ChunkBufferSize", L"4", false);
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + i / 4093) % 251);
  WriteFileBytes("Docs/a.bin", bytes);
  const std::wstring path = Win(L"Docs\\a.bin");
  const int64_t size = static_cast<int64_t>(bytes.size());

  CCommunicationsThread comm(nullptr);
  CCommunicationsThread::StartCommThread();
  ASSERT_EQ(WaitForSingleObject(Settings().GetOnlineEvent(), 30000), WAIT_OBJECT_0) << LogBytes();
  {
    WatchedPushManager manager;
    manager.Start();
    PushUntilSent(manager, path);
    ASSERT_FALSE(HasFatalFailure());

    // The lost connection gives the item back to the pipeline: ready to send again.
    tarvo::test::WaitUntil([&] { return manager.Items().at(0).State() != PUSH_SENT; }, std::chrono::seconds(30),
                           "the unanswered push to leave the sent state");
    ASSERT_EQ(manager.Items().at(0).State(), PUSH_READY_TO_SEND) << LogBytes();
    EXPECT_TRUE(Logged("FPM push of " + _W2S(path) + " unanswered, it is sent again"));
    ASSERT_TRUE(RecordsOf(cl_post_file_chunk_end).empty()) << "the first push was cut before its end";
    int64_t held = 0;
    for (const std::string& chunk : RecordsOf(cl_post_file_chunk))
      held = std::max<int64_t>(held, std::stoll("0" + ProtocolTestServer::Field(chunk, "held")));
    ASSERT_GT(held, 0);
    ASSERT_LT(held, size);

    // Once the agent is online again, it waits for the server to name the offset it holds (as its
    // file request does), and the next pass goes on from there: one push, of the rest of the file.
    tarvo::test::WaitUntil([&] { return WaitForSingleObject(Settings().GetOnlineEvent(), 0) == WAIT_OBJECT_0; },
                           std::chrono::seconds(30), "the agent to be online again");
    manager.RunPass();
    EXPECT_EQ(manager.Items().at(0).State(), PUSH_READY_TO_SEND) << LogBytes();
    FolderBrowser::FileInfo info;
    ASSERT_TRUE(FolderBrowser::GetFileInfo(info, path));
    manager.RequestFilePush(path, held, size, info.writeTime, 3, L"");
    manager.RunPass();
    EXPECT_EQ(manager.Items().at(0).State(), PUSH_SENT) << LogBytes();
    tarvo::test::WaitUntil([&] { return !RecordsOf(cl_post_file_chunk_end).empty(); }, std::chrono::seconds(30),
                           "the end of the second push at the server");
    manager.RunPass();
    const auto pushes = RecordsOf(cl_file_push);
    ASSERT_EQ(pushes.size(), 2u) << LogBytes();
    EXPECT_NE(pushes[1].find("<offset>" + std::to_string(held) + "</offset>"), std::string::npos) << pushes[1];
    EXPECT_EQ(ProtocolTestServer::Field(pushes[1], "remaining"), std::to_string(size - held));
    EXPECT_EQ(ProtocolTestServer::Field(pushes[1], "gap"), "false");
    const auto ends = RecordsOf(cl_post_file_chunk_end);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ProtocolTestServer::Field(ends[0], "joined_size"), std::to_string(size));
    EXPECT_EQ(ProtocolTestServer::Field(ends[0], "joined_md5"), Md5Hex(bytes)) << "the joined bytes are the file's";
    manager.OnShutdown();
  }
  CCommunicationsThread::StopCommThread();
}

}  // namespace
}  // namespace tarvo::test
