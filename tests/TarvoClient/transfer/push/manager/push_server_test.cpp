// A push as the server receives it: the pass hands "cl_file_push" to the communications thread, logged
// in to the protocol test server, which gets the parameter list and the cached copy's bytes in chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "../../../app/engines/SessionTestSupport.h"
#include "PushManagerTestSupport.h"
#include "Core/MD5.h"
#include "app/CommunicationsThread.h"
#include "protocol/ServerOutlet.h"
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

// A backup that the session's end cuts again and again (the main window's Disconnect then Connect; the
// settings sheet's OK reconnects the same way) goes on after each new login until every file is stored
// whole. The session ends right after a push was handed to the link (it may still wait in the session's
// queue) and right after the server stored a file, in turn; after each login the server names the files
// it still wants, as it does at every new connection.
TEST_F(PushServerTest, ABackupCutByReconnectsGoesOnUntilEveryFileIsStored) {
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  StartServer(R"({"login": {"token": "t-1", "key": "k-9", "store_pushes": true}})");
  ASSERT_FALSE(HasFatalFailure());
  Configuration().SetValue(L"server_thumbprints", _S2W(Server().Thumbprint()), false);
  Configuration().SetValue(L"ChunkBufferSize", L"4", false);
  std::map<std::wstring, std::string> files;  // by Windows path
  for (int i = 0; i < 5; ++i) {
    std::string bytes(40000 + i * 1000, '\0');
    for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 31 + i * 7 + at / 997) % 253);
    const std::string name = "f" + std::to_string(i) + ".bin";
    WriteFileBytes("Docs/" + name, bytes);
    files[Win(L"Docs\\" + _S2W(name))] = bytes;
  }
  // The server's record names a file as its JSON writes it (backslashes doubled).
  const auto recordName = [](const std::wstring& path) {
    std::string name = _W2S(path);
    std::string doubled;
    for (char c : name) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return doubled;
  };
  // The files the server holds whole: a push of each ended with the file's bytes.
  const auto storedAtServer = [&] {
    std::set<std::wstring> stored;
    for (const std::string& line : RecordsOf(cl_post_file_chunk_end))
      for (const auto& [path, bytes] : files)
        if (ProtocolTestServer::Field(line, "file") == recordName(path) &&
            ProtocolTestServer::Field(line, "joined_md5") == Md5Hex(bytes))
          stored.insert(path);
    return stored;
  };
  // A new request is looked at at once, and the engine thread runs the passes (every 20 ms) while the
  // sessions come and go; the fixture restores the pass interval.
  struct NewItemDelay {
    int64_t previous = CPushItem::SetNewItemDelay(0);
    ~NewItemDelay() { CPushItem::SetNewItemDelay(previous); }
  } newItemDelay;
  CFilePushManager::SetPassIntervalForTests(20);

  CCommunicationsThread comm(nullptr);
  CCommunicationsThread::StartCommThread();
  ASSERT_EQ(WaitForSingleObject(Settings().GetOnlineEvent(), 30000), WAIT_OBJECT_0) << LogBytes();
  {
    WatchedPushManager manager;
    // Every push handed to the link is counted, so that the session can be ended right after one.
    std::mutex lock;
    std::condition_variable handedOver;
    int handed = 0;
    manager.SetMessageSender([&](CTarvoMessage& message) {
      const bool taken = SendToServer(message);
      if (taken && message.GetType() == cl_file_push) {
        std::lock_guard<std::mutex> guard(lock);
        ++handed;
        handedOver.notify_all();
      }
      return taken;
    });
    manager.Start();
    // The server's push list of the files it does not hold yet.
    const auto askForTheRest = [&] {
      const std::set<std::wstring> stored = storedAtServer();
      std::wstring xml = L"<request><files priority=\"3\" giveup_minutes=\"30\">";
      for (const auto& [path, bytes] : files) {
        if (stored.count(path)) continue;
        FolderBrowser::FileInfo info;
        EXPECT_TRUE(FolderBrowser::GetFileInfo(info, path));
        xml += L"<file><path>" + path + L"</path><filesize>" + std::to_wstring(info.size) + L"</filesize><timestamp>" +
               std::to_wstring(info.writeTime) + L"</timestamp><offset>0</offset><server_md5></server_md5></file>";
      }
      XMLElement root;
      ASSERT_TRUE(XMLServices::LoadFromString(xml + L"</files></request>", root));
      manager.HandlePushList(root, 3);
    };

    for (int cycle = 0; cycle < 4 && storedAtServer().size() < files.size(); ++cycle) {
      askForTheRest();
      ASSERT_FALSE(HasFatalFailure());
      const size_t storedBefore = storedAtServer().size();
      {
        std::unique_lock<std::mutex> guard(lock);
        const int before = handed;
        ASSERT_TRUE(handedOver.wait_for(guard, std::chrono::seconds(30), [&] { return handed > before; }))
            << "no push went out after reconnect " << cycle << "\n" << LogBytes();
      }
      if (cycle % 2 == 1)
        tarvo::test::WaitUntil([&] { return storedAtServer().size() > storedBefore; }, std::chrono::seconds(30),
                               "the server to store the file");
      CCommunicationsThread::StopCommThread();
      CCommunicationsThread::StartCommThread();
      ASSERT_EQ(WaitForSingleObject(Settings().GetOnlineEvent(), 30000), WAIT_OBJECT_0) << LogBytes();
      // A push that failed while the session was down is due again after its calm time.
      g_sessionTestNow += 61;
    }
    askForTheRest();
    tarvo::test::WaitUntil([&] { return storedAtServer().size() == files.size() && manager.ItemCount() == 0; },
                           std::chrono::seconds(30), "every file at the server");
    EXPECT_EQ(storedAtServer().size(), files.size()) << LogBytes();
    manager.OnShutdown();
  }
  CCommunicationsThread::StopCommThread();
}

}  // namespace
}  // namespace tarvo::test
