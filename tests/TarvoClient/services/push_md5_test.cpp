// The file services' other handlers as the server and the engines see them: the MD5 answer (digests as
// md5sum gives them, the replacing checks, a file that changes), the push list and the server's
// answers to pushes reaching the push manager, cancellations and exclusions, the resume history of
// answered uploads, and the rescan timers armed on connection and ticked on the test's clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <unistd.h>
#include <utime.h>

#include "ServicesTestSupport.h"
#include "Core/TimeTool.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "config/ResumableMD5.h"
#include "services/FileServices.h"
#include "transfer/DeltaSupport.h"
#include "transfer/push/FilePushManager.h"
#include "transfer/push/PushItem.h"

namespace tarvo::test {
namespace {

std::atomic<int64_t> s_servicesNow{1700000000};
int64_t ServicesClock() { return s_servicesNow.load(); }

class PushMd5Test : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    m_pace = CFileServices::SetMd5PaceForTests(0);
  }
  void TearDown() override {
    CFileServices::SetBlockHookForTests(nullptr);
    CFileServices::SetMd5PaceForTests(m_pace);
    TimeTool::SetClockForTests(nullptr);
    ServicesTest::TearDown();
  }
  std::string Md5(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    return Answer(srv_req_md5, Parameters(values));
  }
  // The digest of the cl_md5 answer, after checking its frame.
  std::string DigestAnswered() {
    const std::vector<CTarvoMessage> sent = session.Messages();
    if (sent.size() != 1) return "<no cl_md5: " + session.LastAnswer() + ">";
    EXPECT_EQ(sent[0].GetType(), cl_md5);
    EXPECT_EQ(sent[0].GetMessageId(), 40);
    EXPECT_EQ(sent[0].GetPriority(), 4);
    return _W2S(CParameterList(sent[0].GetPayloadText()).GetString(L"md5"));
  }
  CFileServices& Family() { return *static_cast<CFileServices*>(dispatcher->GetService(L"fileServices")); }

 private:
  DWORD m_pace = 10;
};

TEST_F(PushMd5Test, TheDigestIsMd5sumsAndTheChecksReplaceEachOther) {
  WriteFileBytes("Docs\\empty.txt", "");
  std::string bytes;
  for (int i = 0; i < 150000; ++i) bytes += static_cast<char>(i * 7);  // three blocks and a bit
  WriteFileBytes("Docs\\data.bin", bytes);
  const utimbuf times{1600000000, 1700000000};
  ASSERT_EQ(utime(Posix("Docs\\data.bin").c_str(), &times), 0);

  Md5({{L"file", L"C:\\Docs\\empty.txt"}});
  EXPECT_EQ(DigestAnswered(), "d41d8cd98f00b204e9800998ecf8427e");
  Md5({{L"file", L"C:\\Docs\\data.bin"}, {L"filesize", L"150000"}, {L"timestamp", L"1700000000"}});
  EXPECT_EQ(DigestAnswered(), DigestBy("md5sum", bytes));

  struct Case {
    std::vector<std::pair<std::wstring, std::wstring>> values;
    std::string answer;
  } cases[] = {
      {{{L"file", L"C:\\Docs\\none.bin"}}, "error 40 FILE_NOT_FOUND;Request for non existing file \"C:\\Docs\\none.bin\""},
      // The later check's text replaces the earlier one's: a missing file has the size 0.
      {{{L"file", L"C:\\Docs\\none.bin"}, {L"filesize", L"5"}},
       "error 40 FILE_WRONG_SIZE;requested file size incorrect, expected=5, actual=0"},
      {{{L"file", L"C:\\Docs\\data.bin"}, {L"filesize", L"5"}, {L"timestamp", L"9"}},
       "error 40 FILE_WRONG_TIMESTAMP;requested time stamp incorrect, expected=9, actual =1700000000"},
      {{{L"file", L"C:\\Other\\b.txt"}}, "error 40 FILE_NOT_SHARED"},
      {{{L"file", L"C:\\Docs\\..\\Other\\b.txt"}},
       "error 40 INVALID_REQUEST;path is not canonical: \"C:\\Docs\\..\\Other\\b.txt\""},
  };
  WriteFileBytes("Other\\b.txt", "b");
  for (const Case& c : cases) EXPECT_EQ(Md5(c.values), c.answer);
  EXPECT_TRUE(Logged("FILE_WRONG_SIZE;requested file size incorrect, expected=5, actual=0"));
}

TEST_F(PushMd5Test, AFileThatChangesWhileItIsReadIsAnotherVersion) {
  const std::string bytes(200000, 'v');
  WriteFileBytes("Docs\\grows.bin", bytes);
  int blocks = 0;
  CFileServices::SetBlockHookForTests([&] {
    if (++blocks == 2) WriteFileBytes("Docs\\grows.bin", bytes + "more");
  });
  EXPECT_EQ(Md5({{L"file", L"C:\\Docs\\grows.bin"}}), "error 40 1:VERSION_CHANGED");
  EXPECT_TRUE(Logged("_FileChanged -- size changed: C:\\Docs\\grows.bin"));
  EXPECT_TRUE(Logged("CalculateMD5 failed: "));

  // A file that is gone before the digest.
  FolderBrowser::FileInfo record;
  ASSERT_TRUE(FolderBrowser::GetFileInfo(record, L"C:\\Docs\\grows.bin"));
  std::filesystem::remove(Posix("Docs\\grows.bin"));
  std::wstring digest;
  EXPECT_FALSE(CFileServices::CalculateFileMD5(L"C:\\Docs\\grows.bin", record, digest));
  EXPECT_EQ(digest, L"2:READ_ERROR;open failed");
}

TEST_F(PushMd5Test, RescanTimersAreArmedOnConnectionAndResetOnDisconnection) {
  TimeTool::SetClockForTests(&ServicesClock);
  m_configuration.SetInt(L"rescan_interval", 7);
  CFileServices& family = Family();
  EXPECT_FALSE(family.RescanTimerForTests().IsStarted());
  dispatcher->OnConnected();
  EXPECT_TRUE(family.RescanTimerForTests().IsStarted());
  EXPECT_EQ(family.RescanTimerForTests().GetTimeout(), 1800);
  EXPECT_EQ(family.FullRescanTimerForTests().GetTimeout(), 7 * 60);
  s_servicesNow += 1800;
  // No share storage runs: an expired timer stays expired until one does.
  dispatcher->DispatchTimer(nullptr);
  EXPECT_TRUE(family.RescanTimerForTests().IsExpired());
  EXPECT_TRUE(family.FullRescanTimerForTests().IsExpired());
  dispatcher->OnDisconnected();
  EXPECT_FALSE(family.RescanTimerForTests().IsStarted());
  EXPECT_FALSE(family.FullRescanTimerForTests().IsStarted());
  m_configuration.SetInt(L"rescan_interval", 0);  // below 1 counts as 1
  dispatcher->OnConnected();
  EXPECT_EQ(family.FullRescanTimerForTests().GetTimeout(), 60);
}

TEST_F(PushMd5Test, NotificationsAreTakenAndAnsweredOk) {
  const std::wstring excluded =
      L"<excluded><file>C:\\Docs\\one.txt</file><File>C:\\Docs\\two.txt</File><other>C:\\x</other>"
      L"<file>C:\\Docs\\three.txt</file></excluded>";
  EXPECT_EQ(Answer(srv_notify_excluded_files, excluded), "ok 40 ");
  std::list<std::wstring> files;
  backup->GetExcludedFiles(files);
  EXPECT_EQ(files, (std::list<std::wstring>{L"C:\\Docs\\one.txt", L"C:\\Docs\\three.txt"}));
  EXPECT_EQ(Answer(srv_notify_excluded_files, L"<broken"), "ok 40 ");
  EXPECT_EQ(Answer(srv_notify_push_list, L"not xml <"), "ok 40 ");
  EXPECT_TRUE(Logged("push list not parsed"));
  EXPECT_EQ(Answer(srv_cancel_file_req, Parameters({{L"filename", L"C:\\Docs\\nothing.txt"}})), "ok 40 ");
  EXPECT_EQ(Answer(srv_notify_delta_configuration, L"<message/>"), "ok 40 ");
}

// With the delta engine and the push manager of a service process (no pass runs by itself).
class PushRoutingTest : public PushMd5Test {
 protected:
  void SetUp() override {
    PushMd5Test::SetUp();
    m_interval = CFilePushManager::SetPassIntervalForTests(3600 * 1000);
    CFilePushManager::SetShadowCopyPipeForTests(L"Tarvo$ServicesPushTest" + std::to_wstring(GetCurrentProcessId()));
    delta = std::make_unique<CDeltaSupport>(nullptr);
    delta->Start();
    push = std::make_unique<CFilePushManager>(nullptr);
    push->SetMessageSender([](CTarvoMessage&) { return true; });
    push->Start();
  }
  void TearDown() override {
    push->OnShutdown();
    push.reset();
    delta.reset();
    CFilePushManager::SetPassIntervalForTests(m_interval);
    CPushItem::SetRetryDelay(-1);
    PushMd5Test::TearDown();
  }
  bool Listed(const std::wstring& path) { return push->HasPushItem(path); }
  // The agent's cl_file_push of the file, as its outstanding request is kept.
  static CMessageEnvelope PushOf(const std::wstring& path) {
    CTarvoMessage message(cl_file_push);
    message.SetMemo(path);
    message.Validate();
    return CMessageEnvelope(message);
  }
  // The resume history of the outgoing file, made as an interrupted upload leaves it.
  std::string MakeHistory(const std::wstring& key) {
    std::string posix;
    EXPECT_TRUE(platform::MapToPosixPath(GetResumeHistoryPath(L"out", key).c_str(), posix));
    std::filesystem::create_directories(std::filesystem::path(posix).parent_path());
    std::ofstream(posix) << "history";
    return posix;
  }

  std::unique_ptr<CDeltaSupport> delta;
  std::unique_ptr<CFilePushManager> push;

 private:
  DWORD m_interval = 5000;
};

TEST_F(PushRoutingTest, PushesAndTheServersAnswersReachThePushManager) {
  WriteFileBytes("Docs\\a.txt", "a");
  WriteFileBytes("Docs\\b.txt", "b");
  EXPECT_EQ(Answer(srv_req_file2, Parameters({{L"filename", L"C:\\Docs\\a.txt"}, {L"push", L"true"}})),
            "error 40 PUSH_REQUIRED");
  EXPECT_TRUE(Listed(L"C:\\Docs\\a.txt"));
  // The list's paths pass the policy: only the shared file through no ".." and no link out is taken.
  WriteFileBytes("Other\\o.txt", "o");
  ASSERT_EQ(symlink(Posix("Other").c_str(), Posix("Docs\\out").c_str()), 0);
  std::wstring list = L"<request><files priority=\"3\" giveup_minutes=\"30\">";
  for (const wchar_t* path : {L"C:\\Docs\\b.txt", L"C:\\Docs\\..\\Other\\o.txt", L"C:\\Docs\\out\\o.txt",
                              L"C:\\Other\\o.txt"}) {
    list += std::wstring(L"<file><path>") + path +
            L"</path><filesize>1</filesize><timestamp>0</timestamp><offset>0</offset></file>";
  }
  EXPECT_EQ(Answer(srv_notify_push_list, list + L"</files></request>"), "ok 40 ");
  EXPECT_TRUE(Listed(L"C:\\Docs\\b.txt"));
  EXPECT_EQ(push->ItemCount(), 1u);
  EXPECT_TRUE(Logged("push list entry refused: C:\\Docs\\out\\o.txt -- FILE_NOT_SHARED"));
  EXPECT_FALSE(Listed(L"C:\\Docs\\a.txt")) << "the list is the complete wanted set";

  // The server took the push: the item goes, and so does the upload's resume history.
  const std::string history = MakeHistory(L"C:\\Docs\\b.txt");
  CTarvoMessage ok(srv_ok);
  EXPECT_TRUE(dispatcher->DispatchOk(ok, PushOf(L"C:\\Docs\\b.txt")));
  EXPECT_FALSE(Listed(L"C:\\Docs\\b.txt"));
  EXPECT_FALSE(std::filesystem::exists(history));
  EXPECT_TRUE(Logged("srv_ok for: "));

  // It refused the push of a file that is gone meanwhile: dropped.
  Answer(srv_req_file2, Parameters({{L"filename", L"C:\\Docs\\a.txt"}, {L"push", L"true"}}));
  ASSERT_TRUE(Listed(L"C:\\Docs\\a.txt"));
  std::filesystem::remove(Posix("Docs\\a.txt"));
  CTarvoMessage refused(srv_error);
  refused.SetPayloadText(L"NO_ROOM");
  EXPECT_TRUE(dispatcher->DispatchError(refused, PushOf(L"C:\\Docs\\a.txt")));
  EXPECT_FALSE(Listed(L"C:\\Docs\\a.txt"));

  // The answer to a cl_file only ends its resume history.
  const std::string sent = MakeHistory(L"C:\\Docs\\c.txt");
  CTarvoMessage file(cl_file);
  file.SetMemo(L"C:\\Docs\\c.txt");
  file.Validate();
  EXPECT_TRUE(dispatcher->DispatchError(refused, CMessageEnvelope(file)));
  EXPECT_FALSE(std::filesystem::exists(sent));

  // A cancellation drops the pending push.
  WriteFileBytes("Docs\\a.txt", "a");
  Answer(srv_req_file2, Parameters({{L"filename", L"C:\\Docs\\a.txt"}, {L"push", L"true"}}));
  ASSERT_TRUE(Listed(L"C:\\Docs\\a.txt"));
  EXPECT_EQ(Answer(srv_cancel_file_req, Parameters({{L"filename", L"C:\\Docs\\a.txt"}})), "ok 40 ");
  EXPECT_FALSE(Listed(L"C:\\Docs\\a.txt"));
}

TEST_F(PushRoutingTest, IdleAndActiveSetThePushItemsRetryDelay) {
  dispatcher->DispatchTimer(nullptr);
  Family().OnEnterIdle();
  EXPECT_EQ(CPushItem::GetRetryDelay(), 15);
  Family().OnExitIdle();
  EXPECT_EQ(CPushItem::GetRetryDelay(), -1);
}

}  // namespace
}  // namespace tarvo::test
