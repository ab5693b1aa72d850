// The restore family as the server meets it: each restore message answered under its request's id
// (the manager's refusals as cl_error texts, the status and query answers as values documents), files
// sent through the session's file inbox and placed below the restore's destination, the lost connection
// keeping a partial file that the status then reports, and the family withdrawn from the manager when
// it stops, so that later answers of the manager reach nobody.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>

#include "CommandOutput.h"
#include "ServicesTestSupport.h"
#include "backup/RestoreManager.h"
#include "config/ClientConfiguration.h"
#include "services/RestoreServices.h"

namespace tarvo::test {
namespace {

std::string RestoreBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

class RestoreServicesTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    manager = std::make_unique<CRestoreManager>(nullptr);
    manager->SetFreeSpaceSourceForTests([this](const std::wstring&, uint64_t& bytes) {
      bytes = freeBytes;
      return true;
    });
    dispatcher->OnStart();      // the family becomes the manager's answering family
    dispatcher->OnConnected();  // the manager loads its state
    family = dynamic_cast<CRestoreServices*>(dispatcher->GetService(L"restore"));
    ASSERT_NE(family, nullptr);
  }
  void TearDown() override {
    dispatcher.reset();  // stops and releases the families first
    manager.reset();
    ServicesTest::TearDown();
  }

  // The values document of the last message the family sent: its "id" and its values as "key=value;".
  std::string SentDocument() {
    const std::vector<CTarvoMessage> messages = session.Messages();
    if (messages.empty()) return "<none>";
    std::string posix;
    EXPECT_TRUE(platform::MapToPosixPath(messages.back().GetFileName().c_str(), posix));
    std::ifstream in(posix, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // srv_notify_restore_start of the restore into the sandbox folder.
  std::string Start(int32_t restoreId, const std::wstring& folder, const std::wstring& byteCount = L"1000000",
                    const std::wstring& fileCount = L"3") {
    return Answer(srv_notify_restore_start, Parameters({{L"restore-id", std::to_wstring(restoreId)},
                                                        {L"path", Win(folder)},
                                                        {L"byte-count", byteCount},
                                                        {L"file-count", fileCount}}));
  }
  // srv_req_restore_file under the message id for the file of the restore (server file id = id + 500).
  void RequestFile(int32_t messageId, int32_t restoreId, const std::wstring& path, size_t size) {
    Dispatch(srv_req_restore_file,
             Parameters({{L"restore-id", std::to_wstring(restoreId)},
                         {L"filename", Win(path)},
                         {L"size", std::to_wstring(size)},
                         {L"file-id", std::to_wstring(messageId + 500)},
                         {L"timestamp", L"1600000000000"},
                         {L"start-offset", L"0"},
                         {L"resume", L"false"}}),
             messageId);
  }
  // The chunks of the data (of 40,000 bytes) for the server file id; with end, the empty last chunk and
  // the inbox's timer pass that finishes the file.
  void SendChunks(uint32_t fileId, const std::string& data, bool end) {
    uint32_t chunkId = 0;
    for (size_t at = 0; at < data.size(); at += 40000) {
      CTarvoMessage chunk = ChunkMessage(fileId, ++chunkId, data.substr(at, 40000));
      EXPECT_TRUE(dispatcher->DispatchMessage(chunk));
    }
    if (!end) return;
    CTarvoMessage last = ChunkMessage(fileId, ++chunkId, "");
    EXPECT_TRUE(dispatcher->DispatchMessage(last));
    dispatcher->GetService(L"fileInbox")->OnTimer();
  }
  bool HasAnswer(const std::string& answer) {
    const std::vector<std::string> answers = session.Answers();
    return std::find(answers.begin(), answers.end(), answer) != answers.end();
  }

  uint64_t freeBytes = 1ull << 40;
  std::unique_ptr<CRestoreManager> manager;
  CRestoreServices* family = nullptr;
};

TEST_F(RestoreServicesTest, RefusalsReachTheServerAsClErrorUnderTheRequestsId) {
  EXPECT_EQ(Start(7, L"R", L"0"), "error 40 8:Err_InvalidRequest");
  EXPECT_EQ(Start(7, L"R", L"1000", L"0"), "error 40 8:Err_InvalidRequest");
  EXPECT_EQ(Answer(srv_req_query_restore, Parameters({{L"path", Win(L"Docs")}, {L"byte-count", L"1000"}})),
            "error 40 2:Err_FolderExists");
  freeBytes = 513000;  // 1,000 bytes need more than 513,000 free
  EXPECT_EQ(Answer(srv_req_query_restore, Parameters({{L"path", L"?"}, {L"byte-count", L"1000"}})),
            "error 40 4:Err_OutOfDisk");
  freeBytes = 513001;
  // A named folder that may be made: an empty cl_ok, no document.
  EXPECT_EQ(Answer(srv_req_query_restore, Parameters({{L"path", Win(L"New")}, {L"byte-count", L"1000"}})), "ok 40 ");
  EXPECT_EQ(Answer(srv_notify_restore_end, Parameters({{L"restore-id", L"99"}, {L"end-reason", L"0"}})),
            "error 40 8:Err_InvalidRequest");
  // A folder of a restore that was never opened.
  EXPECT_EQ(Answer(srv_req_restore_folder, Parameters({{L"restore-id", L"99"}, {L"name", Win(L"R\\sub")}})),
            "error 40 3:Err_InvalidPath");
  EXPECT_FALSE(Logged("NOT_YET_IMPLEMENTED"));

  // The manager's own answers pass unchanged; the invalid-request word is not for this path, so it is
  // reported as a failed check and still sent.
  session.Clear();
  family->SendRestoreError(L"10:Err_FileBusy", 51);
  EXPECT_FALSE(Logged("message != RESTORE_ERROR_INVALID_REQUEST"));
  family->SendRestoreError(L"8:Err_InvalidRequest", 52);
  EXPECT_TRUE(Logged("Check Failed: \"message != RESTORE_ERROR_INVALID_REQUEST\""));
  EXPECT_EQ(session.Answers(), (std::vector<std::string>{"error 51 10:Err_FileBusy", "error 52 8:Err_InvalidRequest"}));
}

TEST_F(RestoreServicesTest, TheQueryProposesADatedFolderInADocumentNamedClRespQueryStatus) {
  session.Clear();
  Dispatch(srv_req_query_restore, Parameters({{L"path", L"?"}, {L"byte-count", L"1000"}}), 61, 3);
  ASSERT_EQ(session.LastAnswer(), "message cl_resp_query_restore 61");
  EXPECT_EQ(session.Messages().back().GetPriority(), 3);
  const std::string document = SentDocument();
  EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>", 0), 0u) << document;
  EXPECT_NE(document.find("<response id=\"cl_resp_query_status\">"), std::string::npos) << document;
  const std::string base = _W2S(g_ServiceSettings()->GetRestoreFolder());
  ASSERT_FALSE(base.empty());
  std::smatch date;
  ASSERT_TRUE(std::regex_search(document, date,
                                std::regex("<values>\\s*<destination-folder>(.*)</destination-folder>\\s*</values>")))
      << document;
  EXPECT_EQ(date[1].str().rfind(base, 0), 0u) << date[1].str();
  EXPECT_TRUE(std::regex_match(date[1].str().substr(base.size()),
                               std::regex("\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\\\\")))
      << date[1].str();
}

TEST_F(RestoreServicesTest, AFileSentInChunksArrivesBelowTheDestinationWithTheSourcesMd5) {
  const std::string data = RestoreBytes(100'000, 3);
  WriteFileBytes("source.bin", data);
  ASSERT_EQ(Start(7, L"R"), "ok 40 ");
  EXPECT_EQ(Answer(srv_req_restore_folder,
                   Parameters({{L"restore-id", L"7"}, {L"name", Win(L"R\\sub")}, {L"timestamp", L"1600000000"}})),
            "ok 40 ");
  session.Clear();
  RequestFile(41, 7, L"R\\sub\\file.bin", data.size());
  EXPECT_EQ(session.Answers(), std::vector<std::string>{}) << "a file is answered when it has come";
  SendChunks(541, data, true);
  EXPECT_EQ(session.Answers(), std::vector<std::string>{"ok 41 "});
  EXPECT_EQ(CommandOutput("md5sum < '" + Posix("R/sub/file.bin") + "'").substr(0, 32),
            CommandOutput("md5sum < '" + Posix("source.bin") + "'").substr(0, 32));

  // A file the server places outside the destination is refused and nothing is written there.
  session.Clear();
  RequestFile(42, 7, L"R\\..\\escaped.bin", 10);
  EXPECT_EQ(session.LastAnswer(), "error 42 3:Err_InvalidPath");
  SendChunks(542, "0123456789", true);
  EXPECT_FALSE(std::filesystem::exists(Posix("escaped.bin")));

  EXPECT_EQ(Answer(srv_notify_restore_end, Parameters({{L"restore-id", L"7"}, {L"end-reason", L"0"}})), "ok 40 ");
}

TEST_F(RestoreServicesTest, ADisconnectDeactivatesTheManagerAndTheStatusReportsTheKeptPart) {
  const std::string data = RestoreBytes(100'000, 4);
  // A path the manager does not know: "exists" 0 and no byte count.
  session.Clear();
  Dispatch(srv_req_restore_Status, Parameters({{L"path", Win(L"R\\file.bin")}}), 70, 2);
  ASSERT_EQ(session.LastAnswer(), "message cl_resp_restore_status 70");
  EXPECT_NE(SentDocument().find("<response id=\"cl_resp_restore_status\">"), std::string::npos);
  EXPECT_NE(SentDocument().find("<exists>0</exists>"), std::string::npos) << SentDocument();
  EXPECT_EQ(SentDocument().find("bytes-transferred"), std::string::npos);

  ASSERT_EQ(Start(7, L"R"), "ok 40 ");
  RequestFile(41, 7, L"R\\file.bin", data.size());
  SendChunks(541, data.substr(0, 80'000), false);  // two of the three chunks
  dispatcher->OnDisconnected();

  // The restore is no longer open: a further file of it is refused (the manager gives no text for a
  // restore its table no longer holds).
  session.Clear();
  RequestFile(43, 7, L"R\\other.bin", 10);
  EXPECT_EQ(session.LastAnswer(), "error 43 ");
  EXPECT_FALSE(std::filesystem::exists(Posix("R/file.bin"))) << "a partial file is not placed";
  // The part that came is kept, and the status reports it.
  session.Clear();
  Dispatch(srv_req_restore_Status, Parameters({{L"path", Win(L"R\\file.bin")}}), 71, 2);
  ASSERT_EQ(session.LastAnswer(), "message cl_resp_restore_status 71");
  const std::string document = SentDocument();
  EXPECT_NE(document.find("<exists>1</exists>"), std::string::npos) << document;
  EXPECT_NE(document.find("<bytes-transferred>80000</bytes-transferred>"), std::string::npos) << document;
}

TEST_F(RestoreServicesTest, OnStopWithdrawsTheFamilySoLaterAnswersOfTheManagerReachNobody) {
  ASSERT_EQ(Start(7, L"R"), "ok 40 ");
  ASSERT_EQ(Start(8, L"S"), "ok 40 ");
  session.Clear();
  RequestFile(41, 7, L"R\\a.bin", 100);
  RequestFile(42, 8, L"S\\b.bin", 100);
  ASSERT_EQ(session.Answers(), std::vector<std::string>{});
  // The user cancels restore 7: its open file is refused through the family.
  manager->CancelRestore(7);
  EXPECT_EQ(session.Answers(), std::vector<std::string>{"error 41 9:Err_CancelledByUser"});

  dispatcher->OnStop();
  session.Clear();
  manager->CancelRestore(8);
  EXPECT_EQ(session.Answers(), std::vector<std::string>{});
  // Released: the manager's answers still reach nobody (AddressSanitizer would see a released family).
  dispatcher.reset();
  manager->CancelRestore(8);
  // A new session's family answers for the manager again.
  dispatcher = std::make_unique<CProtocolDispatcher>(nullptr, session, ServiceFamilies());
  dispatcher->OnStart();
  EXPECT_EQ(Start(9, L"T"), "ok 40 ");
  RequestFile(44, 9, L"T\\c.bin", 100);
  manager->CancelRestore(9);
  EXPECT_EQ(session.LastAnswer(), "error 44 9:Err_CancelledByUser");
}

}  // namespace
}  // namespace tarvo::test
