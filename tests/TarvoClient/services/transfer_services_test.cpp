// The thumbnail, transfer and upgrade families as the server meets them: the thumbnail requests and
// answers, a file sent to the PC through the file inbox and placed at the named path with its date,
// the destinations refused (policy of remote changes, an existing name never replaced), a lost context
// and a failed transfer's text, and the upgrade notices for the user interface.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "ScoreboardLog.h"
#include "ServicesTestSupport.h"
#include "WaitUntil.h"
#include "services/RemoteAccess.h"
#include "services/TransferServices.h"

namespace tarvo::test {
namespace {

// Plays the server against the real dispatcher: a request names a file id and a destination,
// chunks with that id follow, and a timer pass of the inbox lets a finished file be answered. The
// message id given to a request comes back in its answer, as in "ok 50 ", while the file id only
// ties chunks to the request. The session keeps the answers of a whole test, so tests that look at
// the latest or first one clear it beforehand. Besides the answers, the tests check the files on
// disk, the log, the posted notices and the count of transfer records.
class TransferServicesTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    SetRemoteAccess(true);
    m_features.SetFeature(L'R', L'1');
    // The cast gives null when the service is absent or of another type; the assertion then fails
    // SetUp, and the test body is not run.
    family = dynamic_cast<CTransferServices*>(dispatcher->GetService(L"transferfile"));
    ASSERT_NE(family, nullptr);
  }
  // The default date is in milliseconds: 1700000000000 must end up as the file time 1700000000 in
  // seconds.
  void Request(int32_t id, uint32_t fileId, const std::wstring& name, const std::wstring& date = L"1700000000000") {
    Dispatch(srv_req_transfer_file,
             Parameters({{L"file-id", std::to_wstring(fileId)}, {L"filename", name}, {L"file-date", date}}), id);
  }
  // The data in chunks of 3000 bytes; with end, the empty last chunk and the inbox's timer pass.
  void Send(uint32_t fileId, const std::string& data, bool end) {
    // Chunk numbers start at 1, because the counter is raised before use. 10000 bytes go out as
    // chunks 1 to 4 of 3000, 3000, 3000 and 1000 bytes, and the empty last chunk is number 5.
    uint32_t chunk = 0;
    for (size_t at = 0; at < data.size(); at += 3000) {
      CTarvoMessage message = ChunkMessage(fileId, ++chunk, data.substr(at, 3000));
      EXPECT_TRUE(dispatcher->DispatchMessage(message));
    }
    // Without the end the transfer stays open, which a test needs to break it off midway.
    if (!end) return;
    CTarvoMessage last = ChunkMessage(fileId, ++chunk, "");
    EXPECT_TRUE(dispatcher->DispatchMessage(last));
    dispatcher->GetService(L"fileInbox")->OnTimer();
  }
  // Waits for the answer whose note begins with the prefix; the whole note.
  std::string WaitForAnswer(const std::string& prefix) {
    // Stays empty when no answer matches within ten seconds, so the caller's comparison fails. An
    // empty prefix matches the first answer of any kind.
    std::string found;
    WaitUntil(
        [&] {
          for (const std::string& answer : session.Answers())
            if (answer.rfind(prefix, 0) == 0) {
              found = answer;
              return true;
            }
          return false;
        },
        std::chrono::seconds(10), "an answer " + prefix);
    return found;
  }
  // Files the inbox made in the data folder and left.
  size_t IncomingLeft() {
    std::string folder;
    // The probe name serves only to learn which folder temporary files go to; its parent folder is
    // what gets searched.
    EXPECT_TRUE(platform::MapToPosixPath(CProtocolHandlerBase::MakeTempFileName(L"probe", L"x").c_str(), folder));
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder).parent_path()))
      count += entry.path().filename().string().find("incoming") != std::string::npos;
    return count;
  }

  ScoreboardLog notices;
  // Belongs to the dispatcher; looked up again for each test.
  CTransferServices* family = nullptr;
};

TEST_F(TransferServicesTest, ThumbnailRequestsAreAcknowledgedAndTheirAnswersAccepted) {
  EXPECT_EQ(Answer(srv_req_invalidate_thumbs, L"x"), "ok 40 ");
  EXPECT_EQ(Answer(srv_req_invalidate_thumbs2, L""), "ok 40 ");
  // The reply carries only success or error, so the request's envelope is passed with it to tell
  // which request it answers. Both outcomes must be accepted for both types.
  for (int32_t type : {cl_thumb, cl_thumb2}) {
    CTarvoMessage request(type);
    request.Validate();
    CTarvoMessage ok(srv_ok), error(srv_error);
    EXPECT_TRUE(dispatcher->DispatchOk(ok, CMessageEnvelope(request))) << type;
    EXPECT_TRUE(dispatcher->DispatchError(error, CMessageEnvelope(request))) << type;
  }
}

TEST_F(TransferServicesTest, AFileSentToThePcIsPlacedWithItsDate) {
  std::string data(10000, '\0');
  // The pattern repeats every 256 bytes, and 3000 is no multiple of that, so chunks start
  // differently (0, 8, 16) and a swapped or repeated chunk would show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Request(50, 777, L"C:\\Incoming\\New\\f.bin");
  EXPECT_TRUE(session.Answers().empty()) << "the answer waits for the file";
  Send(777, data, true);
  EXPECT_EQ(WaitForAnswer("ok 50"), "ok 50 ");
  struct stat st;  // before reading it, which sets its access time
  ASSERT_EQ(stat(Posix("Incoming/New/f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
  EXPECT_EQ(st.st_atime, 1700000000);
  EXPECT_EQ(ReadFileBytes("Incoming\\New\\f.bin"), data);
  const CParameterList done = notices.WaitFor("notify.download_complete");
  EXPECT_EQ(done.GetInt(L"msgID"), 50);
  EXPECT_EQ(done.GetString(L"file"), L"C:\\Incoming\\New\\f.bin");
  // Success removes the record at once, unlike a failure, which keeps it until the next
  // connection.
  EXPECT_EQ(family->GetTransferCount(), 0u);
  EXPECT_EQ(IncomingLeft(), 0u);
  EXPECT_TRUE(Logged("File Download Complete: C:\\Incoming\\New\\f.bin"));
}

TEST_F(TransferServicesTest, ADestinationThePolicyRefusesOrThatExistsIsAnsweredAtOnce) {
  WriteFileBytes("Incoming\\have.txt", "mine");
  // The link's target is never written here, so a check that follows links would find nothing
  // there. The link's own name must count as existing.
  std::filesystem::create_symlink(Posix("Other/target.txt"), Posix("Incoming/link.txt"));
  struct Case {
    std::wstring name;
    std::string answer;
  } cases[] = {
      {L"C:\\Incoming\\have.txt", "error 51 File download failed, file exists:C:\\Incoming\\have.txt"},
      {L"C:\\Incoming\\link.txt", "error 51 File download failed, file exists:C:\\Incoming\\link.txt"},
      {L"C:\\Incoming\\..\\x.bin", "error 51 INVALID_REQUEST;path is not canonical: \"C:\\Incoming\\..\\x.bin\""},
      {L"Incoming\\x.bin", "error 51 INVALID_REQUEST;path is not absolute: \"Incoming\\x.bin\""},
      {L"C:\\", "error 51 PERMISSION_NOT_ALLOWED;a volume root is never changed"},
  };
  for (const Case& c : cases) {
    // Every case uses message id 51, so an old answer left in the session could be taken for the
    // new one.
    session.Clear();
    Request(51, 778, c.name);
    EXPECT_EQ(session.LastAnswer(), c.answer);
  }
  // The last destination is a plain free path, so only the switched-off access can be the reason
  // for its refusal.
  SetRemoteAccess(false);
  session.Clear();
  Request(51, 778, L"C:\\Incoming\\x.bin");
  EXPECT_EQ(session.LastAnswer(), "error 51 DISABLED");
  EXPECT_EQ(family->GetTransferCount(), 0u);
  // Nothing was announced: the server's chunks find no transfer.
  Send(778, "data", true);
  EXPECT_TRUE(Logged("Incoming Chunk lost: fileid=778"));
  EXPECT_EQ(ReadFileBytes("Incoming\\have.txt"), "mine");
  // A file here would mean that something was written through the dangling link.
  EXPECT_FALSE(std::filesystem::exists(Posix("Other/target.txt")));
  EXPECT_FALSE(std::filesystem::exists(Posix("Incoming/x.bin")));
}

TEST_F(TransferServicesTest, AFileThatAppearedMeanwhileIsNotReplaced) {
  Request(52, 779, L"C:\\Incoming\\late.txt");
  // Written after the request was accepted with the name still free, so only a second check at
  // completion can notice it.
  WriteFileBytes("Incoming\\late.txt", "the user's");
  Send(779, "the server's", true);
  EXPECT_EQ(WaitForAnswer("error 52"), "error 52 File download failed, file exists:C:\\Incoming\\late.txt");
  EXPECT_EQ(ReadFileBytes("Incoming\\late.txt"), "the user's");
  EXPECT_EQ(IncomingLeft(), 0u) << "the received file is not kept";
}

TEST_F(TransferServicesTest, AFolderSwappedForALinkAfterTheCheckIsNotWrittenThrough) {
  std::filesystem::create_directories(Posix("Incoming/New"));
  std::filesystem::create_directories(Posix("Other"));
  // Sent before the hook is set, so the request's own check cannot trigger the swap.
  Request(55, 782, L"C:\\Incoming\\New\\f.bin");
  // Once the completion's check has passed, the folder on the way becomes a link to a folder outside.
  SetChangeCheckedHookForTests([&](const RemotePath&) {
    // Collects errors so that the hook does not throw into the code that calls it.
    std::error_code error;
    // The rename must come first, since the link takes over the folder's name.
    std::filesystem::rename(Posix("Incoming/New"), Posix("Incoming/Old"), error);
    std::filesystem::create_directory_symlink(Posix("Other"), Posix("Incoming/New"), error);
  });
  session.Clear();
  Send(782, "the server's", true);
  // Takes whatever answer comes first, so an unexpected success appears in the comparison instead
  // of a time-out.
  const std::string answer = WaitForAnswer("");
  // The hook refers to this fixture and must be gone before the test ends.
  SetChangeCheckedHookForTests(nullptr);
  EXPECT_EQ(answer, "error 55 File download failed, could not create file:C:\\Incoming\\New\\f.bin");
  EXPECT_TRUE(std::filesystem::is_empty(Posix("Other")));
  // Also proves that the swap happened: without the rename this folder would not exist, and the
  // call would throw.
  EXPECT_TRUE(std::filesystem::is_empty(Posix("Incoming/Old")));
  EXPECT_EQ(IncomingLeft(), 0u);
}

TEST_F(TransferServicesTest, ALostContextAndAFailedTransferAreAnsweredWithTheirTexts) {
  // The records go with a new connection; a transfer still under way then has no context.
  Request(53, 780, L"C:\\Incoming\\a.bin");
  // Called on the family alone, so its record goes while the inbox goes on receiving the file.
  family->OnConnected();
  Send(780, "abc", true);
  EXPECT_EQ(WaitForAnswer("error 53"), "error 53 Agent Error -- he lost the context of the transfer");
  EXPECT_TRUE(Logged("Transfer will fail -- unable to fetch transfer data for msg: 53"));
  EXPECT_TRUE(Logged("Check Failed: \"FALSE\""));

  // A failure keeps the record until the next connection.
  Request(54, 781, L"C:\\Incoming\\b.bin");
  // Goes out as chunks of 3000 and 1096 bytes with no end; the failure text must give their sum,
  // 4096.
  Send(781, std::string(4096, 'b'), false);
  dispatcher->OnDisconnected();
  const std::string failed = WaitForAnswer("error 54");
  // The temporary file's folder varies, so only its start and its name are fixed; the rest of the
  // note must match in full.
  EXPECT_TRUE(std::regex_match(failed, std::regex(R"(error 54 NotifyDownloadFailure\(54,C:\\.*incoming\.transfer,fileid=781,bytes=4096)")))
      << failed;
  EXPECT_EQ(family->GetTransferCount(), 1u);
  dispatcher->OnConnected();
  EXPECT_EQ(family->GetTransferCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(Posix("Incoming/b.bin")));
  EXPECT_EQ(IncomingLeft(), 0u);
}

TEST_F(TransferServicesTest, UpgradeNoticesReachTheUserInterface) {
  EXPECT_EQ(Answer(srv_notify_upgrade_message, Parameters({{L"message-text", L"New version"},
                                                           {L"link-url", L"https://u"},
                                                           {L"link-text", L"Get it"},
                                                           {L"timeout-minutes", L"30"}})),
            "ok 40 ");
  const CParameterList message = notices.WaitFor("notify.upgrade.message");
  EXPECT_EQ(message.GetString(L"string.upgrade.message"), L"New version");
  EXPECT_EQ(message.GetString(L"string.upgrade.linkurl"), L"https://u");
  EXPECT_EQ(message.GetString(L"string.upgrade.linktext"), L"Get it");
  EXPECT_EQ(message.GetInt64(L"minutes.upgrade.timeout"), 30);
  EXPECT_EQ(Answer(srv_notify_update_action, Parameters({{L"action", L"restart"}})), "ok 40 ");
  EXPECT_EQ(notices.WaitFor("notify.upgrade.action").GetString(L"string.upgrade.action"), L"restart");
}

TEST_F(TransferServicesTest, AnUpgradeMessageWithoutTimeOutPostsZero) {
  // Leaves out the link and the time-out; the notice must still carry the minutes, as the text
  // "0".
  EXPECT_EQ(Answer(srv_notify_upgrade_message, Parameters({{L"message-text", L"m"}})), "ok 40 ");
  EXPECT_EQ(notices.WaitFor("notify.upgrade.message").GetString(L"minutes.upgrade.timeout"), L"0");
}

}  // namespace
}  // namespace tarvo::test
