// A file request end to end: the protocol test server asks the logged-in agent (the program's family
// table behind its communications thread) for a shared file from an offset, and what arrives in the
// chunks is, by md5sum, the file from that offset; an unshared file is refused with its word.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CommandOutput.h"
#include "JsonText.h"
#include "SessionTestSupport.h"
#include "WaitUntil.h"
#include "app/CommunicationsThread.h"
#include "backup/TarvoBackupConfiguration.h"
#include "protocol/TarvoMessageTypes.h"

namespace tarvo::test {
namespace {

// Runs a real login and two file requests through the agent and checks the server's records of
// what came back. SetUp lays out a shared and an unshared folder and loads the backup
// configuration that tells them apart. The test then writes its files, starts the server with both
// requests scripted, and only after that starts the communications thread, which needs the
// server's thumbprint. Answers are matched to requests by message id.
class SessionFileRequestTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The stream is a temporary, closed at the end of this statement, so the document is complete
    // on disk before Initialize reads it. It names Docs alone; Other exists but is not listed,
    // which is what the refusal rests on.
    std::ofstream(Box().DriveC() + "/backup.xml")
        << "<configuration><folder-config><volume name='C:\\'><folder name='Docs' state='1'/></volume>"
           "</folder-config></configuration>";
    std::filesystem::create_directories(Box().DriveC() + "/Docs");
    std::filesystem::create_directories(Box().DriveC() + "/Other");
    backup = std::make_unique<CTarvoBackupConfiguration>();
    backup->Initialize(L"C:\\backup.xml");
  }
  void TearDown() override {
    // Reverse order of creation, and all before the base fixture's teardown.
    comm.reset();
    backup.reset();
    SessionTest::TearDown();
  }
  // The records of the packets of the type the server received, in order.
  std::vector<std::string> Received(int type) {
    std::vector<std::string> found;
    for (const std::string& line : Server().Records())
      if (ProtocolTestServer::Field(line, "type") == std::to_string(type)) found.push_back(line);
    return found;
  }

  std::unique_ptr<CTarvoBackupConfiguration> backup;
  std::unique_ptr<CCommunicationsThread> comm;
};

TEST_F(SessionFileRequestTest, TheServerGetsTheSharedFileFromTheOffset) {
  std::string bytes;
  // The letters repeat every 23 bytes and 1000 = 43 * 23 + 11, so the tail starts with 'l', not
  // 'a'.
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 23);
  std::ofstream(Box().DriveC() + "/Docs/report.txt", std::ios::binary) << bytes;
  std::ofstream(Box().DriveC() + "/Other/secret.txt") << "secret";
  std::ofstream(Box().DriveC() + "/tail.txt", std::ios::binary) << bytes.substr(1000);
  // md5sum prints 32 hex digits and then the file name; only the digits are kept.
  const std::string reference = CommandOutput("md5sum '" + Box().DriveC() + "/tail.txt'").substr(0, 32);

  auto request = [](const std::string& file, int offset) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<request><parameters><filename>" + file +
           "</filename><start-offset>" + std::to_string(offset) + "</start-offset></parameters></request>\n";
  };
  Settings().SetAuthorizationKey(L"ann", L"k-9");
  StartServer(R"({"login": {"token": "t-1", "key": "k-9"}, "replies": [)"
              R"({"on": 139, "type": 65, "same_id": false, "id": 71, "payload": ")" +
              JsonText(request("C:\\Docs\\report.txt", 1000)) + R"("},)"
              R"({"on": 139, "type": 65, "same_id": false, "id": 72, "payload": ")" +
              JsonText(request("C:\\Other\\secret.txt", 0)) + R"("}]})");
  // A fatal assertion inside a helper returns from that helper only, so the test has to stop
  // itself here.
  ASSERT_FALSE(HasFatalFailure());
  Configuration().SetValue(L"server_thumbprints", _S2W(Server().Thumbprint()), false);
  comm = std::make_unique<CCommunicationsThread>(nullptr);
  CCommunicationsThread::StartCommThread();
  ASSERT_EQ(WaitForSingleObject(Settings().GetOnlineEvent(), 30000), WAIT_OBJECT_0) << LogBytes();

  // Both answers are awaited because their order is not fixed; the wait also guarantees the
  // element that the md5 check indexes.
  ASSERT_TRUE(WaitUntil([&] { return !Received(cl_post_file_chunk_end).empty() && !Received(cl_error).empty(); },
                        std::chrono::seconds(30), "the file's chunks and the refusal"))
      << LogBytes();
  const std::vector<std::string> answers = Received(cl_file);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(ProtocolTestServer::Field(answers[0], "id"), "71");
  EXPECT_EQ(ProtocolTestServer::Field(Received(cl_post_file_chunk_end)[0], "md5"), reference);
  const std::vector<std::string> refusals = Received(cl_error);
  // Exactly one refusal also shows that the shared file raised no error.
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(ProtocolTestServer::Field(refusals[0], "id"), "72");
  EXPECT_EQ(ProtocolTestServer::Field(refusals[0], "payload"), "FILE_NOT_SHARED");
}

}  // namespace
}  // namespace tarvo::test
