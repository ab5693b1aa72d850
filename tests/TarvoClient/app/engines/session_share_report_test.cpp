// Share reports end to end: the share storage's document goes through the communications thread's
// logged-in session to the protocol test server, whose srv_ok carries the new sequence back to the
// share storage, which settles its trees and keeps the sequence in its database; the server's request
// for a complete document is answered with cl_ok before the document goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Core/VolumeManager.h"
#include "FileSystem/FileScanner.h"
#include "SessionTestSupport.h"
#include "app/CommunicationsThread.h"
#include "FileSystem/share/ShareStorage.h"
#include "backup/TarvoBackupConfiguration.h"
#include "protocol/TarvoMessageTypes.h"
#include "WaitUntil.h"

namespace tarvo::test {
namespace {

class SessionShareReportTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    m_pause = DirectoryScanHandler::SetThrottlePauseForTests(0);
    volumes = std::make_unique<CVolumeManager>();
    scanner = std::make_unique<CFileScanner>(nullptr);
    std::ofstream(Box().DriveC() + "/backup.xml")
        << "<configuration><folder-config><volume name='C:\\'><folder name='Docs' state='1'/></volume>"
           "</folder-config></configuration>";
    std::filesystem::create_directories(Box().DriveC() + "/Docs");
    std::ofstream(Box().DriveC() + "/Docs/a.txt") << "a";
    backup = std::make_unique<CTarvoBackupConfiguration>();
    backup->Initialize(L"C:\\backup.xml");
    engine = std::make_unique<ShareStorage>(nullptr);
  }
  void TearDown() override {
    comm.reset();
    if (engine->IsThreadRunning()) engine->OnThreadStop();
    engine.reset();
    backup.reset();
    scanner.reset();
    volumes.reset();
    DirectoryScanHandler::SetThrottlePauseForTests(m_pause);
    SessionTest::TearDown();
  }
  // The worker's start on the test's thread with the share of C:\Docs scanned and watched.
  void BeginWithDocs() {
    engine->OnThreadStart();
    {
      CSLockGuard guard(*engine);
      engine->AddStorage(L"Docs", L"C:\\Docs", false, L"");
    }
    DirectoryScanHandler(scanner.get(), L"C:\\Docs").Execute(nullptr);
    engine->RunSyncStep();
    engine->Watch(L"C:\\Docs");
  }
  // Logs in through the communications thread to the test server with the replies, the share storage
  // started on the test's thread beside it.
  void LogInWith(const std::string& replies) {
    Settings().SetAuthorizationKey(L"ann", L"k-9");
    Configuration().SetBool(L"EnableCompression", false);  // the document arrives as readable text
    StartServer(R"({"login": {"token": "t-1", "key": "k-9"}, "replies": )" + replies + "}");
    ASSERT_FALSE(HasFatalFailure());
    // The link pins the certificates its configuration names at each start.
    Configuration().SetValue(L"server_thumbprints", _S2W(Server().Thumbprint()), false);
    BeginWithDocs();
    comm = std::make_unique<CCommunicationsThread>(nullptr);
    CCommunicationsThread::StartCommThread();
    ASSERT_EQ(WaitForSingleObject(Settings().GetOnlineEvent(), 30000), WAIT_OBJECT_0) << LogBytes();
  }
  // The records of the packets of the type the server received, in order.
  std::vector<std::string> Received(int type) {
    std::vector<std::string> found;
    for (const std::string& line : Server().Records())
      if (ProtocolTestServer::Field(line, "type") == std::to_string(type)) found.push_back(line);
    return found;
  }
  // Runs the worker's passes, each after a wait for the server's answer to reach the share storage as
  // the worker waits for its wake-up, until the answer (the sequence it carries) came; false after 30 s.
  // An answer that lands between passes leaves its event set; one that lands during a pass may be taken
  // by that pass at once (the event reset again), and then only its sequence shows it.
  bool PassUntilAnswered(const std::wstring& sequence) {
    for (int i = 0; i < 300; ++i) {
      engine->RunSyncStep();
      if (WaitForSingleObject(engine->GetSyncCompleteEvent(), 100) == WAIT_OBJECT_0) return true;
      if (ShareStorage::GetShareInfoSequence() == sequence) return true;
    }
    return false;
  }

  std::unique_ptr<CVolumeManager> volumes;
  std::unique_ptr<CFileScanner> scanner;
  std::unique_ptr<CTarvoBackupConfiguration> backup;
  std::unique_ptr<ShareStorage> engine;
  std::unique_ptr<CCommunicationsThread> comm;

 private:
  DWORD m_pause = 50;
};

TEST_F(SessionShareReportTest, TheServersAnswerToTheDocumentSettlesTheSharesWithItsSequence) {
  LogInWith(R"([{"on": 2, "type": 5, "payload": "OK;42", "same_id": true}])");
  ASSERT_FALSE(HasFatalFailure());

  // The login asks for a report; a pass makes the complete document and hands it over.
  ASSERT_TRUE(PassUntilAnswered(L"42")) << LogBytes();
  EXPECT_EQ(ShareStorage::GetShareInfoSequence(), L"42");
  const std::vector<std::string> reports = Received(cl_share_info);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("<desktop operation=\\\"init\\\" sequence=\\\"0\\\""), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("a.txt"), std::string::npos) << reports[0];

  // The confirmation: settled, written with the sequence, and nothing left to report.
  engine->RunSyncStep();
  engine->RunSyncStep();
  CSLockGuard guard(*engine);
  EXPECT_EQ(engine->GetSyncState(), SS_NORMAL_RUNNING);
  EXPECT_EQ(engine->GetDirtyState(), DS_NONE);
  EXPECT_EQ(engine->GetSyncMode(), sm_Update);
  EXPECT_EQ(engine->FindStorage(L"C:\\Docs")->FindNode(L"C:\\Docs\\a.txt", FIND_ALL)->GetRecStatus(), REC_STORED);
  std::ifstream database(PosixOf(Settings().GetShareInfoPath(L"")));
  const std::string bytes((std::istreambuf_iterator<char>(database)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("sequence=\"42\""), std::string::npos) << bytes;
}

TEST_F(SessionShareReportTest, TheServersRequestForACompleteDocumentIsAnsweredFirst) {
  // The server asks for everything as soon as the login is accepted, and takes the document.
  LogInWith(R"([{"on": 139, "type": 31, "payload": "", "same_id": false, "id": 77},
                {"on": 2, "type": 5, "payload": "OK;43", "same_id": true}])");
  ASSERT_FALSE(HasFatalFailure());
  // The report the login asks for and the server's request race; no pass runs until the answer has
  // reached the server, so the document that goes is the one that answers the request.
  tarvo::test::WaitUntil([&] { return !Received(cl_ok).empty(); }, std::chrono::seconds(30), "the server's answer to the report");
  ASSERT_TRUE(PassUntilAnswered(L"43")) << LogBytes();
  const std::vector<std::string> answers = Received(cl_ok);
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(ProtocolTestServer::Field(answers[0], "id"), "77");
  const std::vector<std::string> reports = Received(cl_share_info);
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports.back().find("<desktop operation=\\\"init\\\""), std::string::npos) << reports.back();
  const std::vector<std::string> records = Server().Records();
  const auto first = [&](int type) {
    return std::find_if(records.begin(), records.end(), [&](const std::string& line) {
      return ProtocolTestServer::Field(line, "type") == std::to_string(type);
    });
  };
  EXPECT_LT(first(cl_ok) - records.begin(), first(cl_share_info) - records.begin()) << "cl_ok before the document";
}

}  // namespace
}  // namespace tarvo::test
