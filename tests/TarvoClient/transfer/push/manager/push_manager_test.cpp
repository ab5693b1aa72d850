// The file push manager's list as the server drives it: push lists, single requests and cancels, the
// server's answers to a push, the retry delay, the progress rows, and the state file across a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "PushManagerTestSupport.h"
#include "Core/MD5.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/ScoreboardStorageReport.h"
#include "win_error.h"

namespace tarvo::test {
namespace {

using Paths = std::vector<std::wstring>;

// A request record of a "cl_file_push" as the server's answer finds it.
CMessageEnvelope PushRequestFor(const std::wstring& path) {
  CTarvoMessage message(cl_file_push);
  message.SetMemo(path);
  message.SetFlags(MFLAG_STORE_NOTIFY | MFLAG_FILE_PUSH);
  return CMessageEnvelope(message);
}

CTarvoMessage ServerError(const std::wstring& text) {
  CTarvoMessage response(srv_error);
  response.SetPayloadText(text);
  return response;
}

TEST_F(PushManagerTest, APushListReplacesTheWantedSetKeepingTheFilesNamedAgain) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b.bin", "bbbb"), c = MakeDoc(L"c.bin", "cccc");
  HandlePushList(PushListXml({{b, 0}, {c, 0}}));
  ASSERT_EQ(ListedPaths(), (Paths{b, c}));
  const int64_t bId = ItemOf(b).FileId();
  // Copies in the cache: B's and C's, and one that belongs to no item.
  for (const std::wstring& cached : {manager->CachePathFor(b), manager->CachePathFor(c),
                                     manager->PushCacheFolder() + L"0123456789abcdef0123456789abcdef"}) {
    std::filesystem::create_directories(std::filesystem::path(PosixOfWin(cached)).parent_path());
    std::ofstream(PosixOfWin(cached)) << "copy";
  }

  HandlePushList(PushListXml({{a, 0}, {b, 2}}));
  EXPECT_EQ(ListedPaths(), (Paths{b, a}));
  EXPECT_EQ(ItemOf(b).FileId(), bId);
  EXPECT_EQ(ItemOf(b).FileOffset(), 2);
  EXPECT_FALSE(ItemOf(b).IsMarkedForDelete());
  EXPECT_EQ(ItemOf(a).State(), PUSH_NEW);
  EXPECT_EQ(ItemOf(a).Priority(), 4);
  EXPECT_TRUE(ExistsOnDisk(manager->CachePathFor(b)));
  EXPECT_FALSE(ExistsOnDisk(manager->CachePathFor(c)));
  EXPECT_FALSE(ExistsOnDisk(manager->PushCacheFolder() + L"0123456789abcdef0123456789abcdef"));
  EXPECT_TRUE(Logged("will add: a.bin [NEW]"));
  EXPECT_TRUE(Logged("update existing: \"b.bin [NEW]"));
}

TEST_F(PushManagerTest, APushListWithoutRequestAndFilesOrWithMissingFilesLeavesThemOut) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa");
  for (const wchar_t* document : {L"<push><files priority=\"1\"/></push>", L"<request><nofiles/></request>"}) {
    HandlePushList(PushListXml({{a, 0}}));
    ASSERT_EQ(ListedPaths(), (Paths{a}));
    HandlePushList(document);
    EXPECT_TRUE(ListedPaths().empty()) << _W2S(document);
  }
  HandlePushList(PushListXml({{a, 0}, {L"C:\\Docs\\gone.bin", 0}}));
  EXPECT_EQ(ListedPaths(), (Paths{a}));
  EXPECT_TRUE(Logged("Check Failed: \"_LoadPushListItem( newPushList, path"));
}

TEST_F(PushManagerTest, ASingleRequestChangesOnlyOffsetAndPriorityOfAListedFile) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b.bin", "bbbbbb");
  // Before any push list: the manager's start values, priority 0 and no give-up time.
  manager->RequestFilePush(b, 0, 6, InfoOf(b).writeTime, 6, L"md5b");
  EXPECT_EQ(ItemOf(b).Priority(), 0);
  EXPECT_EQ(ItemOf(b).AcquireMax(), ItemOf(b).RequestTime());
  EXPECT_EQ(ItemOf(b).ServerMd5(), L"md5b");

  HandlePushList(PushListXml({{a, 0}, {b, 0}}, 3, 30));
  const CPushItem before = ItemOf(a);
  Advance(5);
  manager->RequestFilePush(a, 3, 99, 12345, 6, L"other");
  const CPushItem after = ItemOf(a);
  EXPECT_EQ(after.FileOffset(), 3);
  EXPECT_EQ(after.Priority(), 6);
  EXPECT_EQ(after.FileSize(), before.FileSize());
  EXPECT_EQ(after.FileTimeStamp(), before.FileTimeStamp());
  EXPECT_EQ(after.RequestTime(), before.RequestTime());
  EXPECT_EQ(after.ServerMd5(), before.ServerMd5());

  manager->RequestFilePush(L"C:\\Docs\\gone.bin", 0, 1, 1, 1, L"");
  EXPECT_TRUE(Logged("Unable to push file, it doesn't seem to exist: C:\\Docs\\gone.bin"));
  EXPECT_EQ(ListedPaths(), (Paths{b, a}));
  manager->CancelPush(b);
  EXPECT_EQ(ListedPaths(), (Paths{a}));
}

TEST_F(PushManagerTest, TheServersConfirmationCommitsTheDeltaRecordEvenForAnUnlistedFile) {
  const std::wstring a = MakeDoc(L"a.bin", "version one");
  const std::wstring copy = manager->CachePathFor(a);
  std::filesystem::create_directories(std::filesystem::path(PosixOfWin(copy)).parent_path());
  std::ofstream(PosixOfWin(copy)) << "version one";
  CDeltaSupport::DeltaResult result;
  delta->ProcessFile({a, copy, L"", MD5OfString(L"unused")}, result, nullptr);
  DeltaRecord record;
  ASSERT_TRUE(delta->GetRecord(a, record));
  ASSERT_TRUE(record.committedItem.hash.empty());

  manager->OnPushOK(PushRequestFor(a));
  ASSERT_TRUE(delta->GetRecord(a, record));
  EXPECT_FALSE(record.committedItem.hash.empty());
}

TEST_F(PushManagerTest, ARefusedPushCalmsAtTheEndOfTheListOrDropsTheDeletedFile) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b.bin", "bbbb");
  HandlePushList(PushListXml({{a, 0}, {b, 0}}));
  manager->OnPushFailed(ServerError(L"quota exceeded"), PushRequestFor(a));
  EXPECT_EQ(ListedPaths(), (Paths{b, a}));
  const CPushItem refused = ItemOf(a);
  EXPECT_EQ(refused.State(), PUSH_CALMING);
  EXPECT_TRUE(refused.FailedBefore());
  EXPECT_EQ(refused.PushType(), L"native");
  EXPECT_TRUE(refused.DiffAsset().empty());
  EXPECT_EQ(refused.RetryCount(), 1);
  const auto boxes = service.Posted(L"show.message.box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].GetString(L"msg", L""), L"Push Failed!\nFilename: " + a + L"\nMessage: quota exceeded");
  EXPECT_EQ(boxes[0].GetString(L"type", L""), L"0");

  std::filesystem::remove(PosixOfWin(b));
  manager->OnPushFailed(ServerError(L"gone"), PushRequestFor(b));
  EXPECT_EQ(ListedPaths(), (Paths{a}));
}

TEST_F(PushManagerTest, TheRetryDelayOfAnIdleUserMakesCalmingItemsDueOnce) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa");
  HandlePushList(PushListXml({{a, 0}}));
  // Changed after the request: the first look finds it not calm, and it calms for 60 s.
  MakeDoc(L"a.bin", "aaaaaa");
  Advance(10);
  manager->RunPass();
  ASSERT_EQ(ItemOf(a).State(), PUSH_CALMING);
  ASSERT_EQ(ItemOf(a).NextTime(), s_pushNow + 60);

  manager->SetRetryDelay(15, true);
  EXPECT_EQ(ItemOf(a).NextTime(), s_pushNow);
  EXPECT_EQ(CPushItem::GetRetryDelay(), 15);
  Advance(3);
  manager->SetRetryDelay(15, true);
  EXPECT_EQ(ItemOf(a).NextTime(), s_pushNow - 3);
  manager->SetRetryDelay(-1, false);
  EXPECT_EQ(ItemOf(a).NextTime(), s_pushNow - 3);
  EXPECT_EQ(CPushItem::GetRetryDelay(), -1);
}

TEST_F(PushManagerTest, ProgressRowsDescribeEachItemThatIsNotSent) {
  const std::wstring a = MakeDoc(L"a.bin", std::string(1536, 'a'));
  HandlePushList(PushListXml({{a, 512}}));
  CScoreboardStorageReport report;
  manager->AddStatusReport(report);
  ASSERT_EQ(report.activeFiles.size(), 1u);
  EXPECT_EQ(report.activeFiles[0].name, a);
  EXPECT_EQ(report.activeFiles[0].fileSize, 1536);
  EXPECT_EQ(report.activeFiles[0].bytesTransferred, 0);
  EXPECT_EQ(report.activeFiles[0].status, L"Waiting for file (10 seconds)");

  Advance(10);
  report = CScoreboardStorageReport();
  manager->AddStatusReport(report);
  ASSERT_EQ(report.activeFiles.size(), 1u);
  EXPECT_EQ(report.activeFiles[0].status, L"Waiting for file");
}

TEST_F(PushManagerTest, TheSavedListComesBackAtTheNextStartAndOnlyItsBackupStays) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b&c.bin", "bbbb"), c = MakeDoc(L"c.bin", "cccc");
  HandlePushList(PushListXml({{a, 0}, {b, 7}, {c, 0}}, 5, 2));
  manager->OnShutdown();
  const std::wstring stateFile = CFilePushManager::StateFilePath();
  const std::string saved = BytesOf(stateFile);
  // The declaration line ends as the XML writer ends it.
  ASSERT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>", 0), 0u) << saved;
  EXPECT_NE(saved.find("?>\r\n<push-requests><request file=\"C:\\Docs\\a.bin\" state=\"0\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("<request file=\"C:\\Docs\\b&amp;c.bin\" state=\"0\" requestTime=\"1700000000\" offset=\"7\""),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("priority=\"5\" error=\"\" fileid=\"2\" server-md5=\"\" push-type=\"native\"></request>\r\n"),
            std::string::npos)
      << saved;
  EXPECT_EQ(saved.substr(saved.size() - 20), "\r\n</push-requests>\r\n");
  auto modeOf = [&](const std::wstring& path) {
    struct stat st {};
    return stat(PosixOfWin(path).c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
  };
  EXPECT_EQ(modeOf(stateFile), 0600u) << "the push list is its owner's alone";
  manager.reset();

  manager = std::make_unique<WatchedPushManager>();
  manager->Start();
  EXPECT_EQ(ListedPaths(), (Paths{a, b, c}));
  for (const CPushItem& item : manager->Items()) {
    EXPECT_EQ(item.State(), PUSH_NEW);
    EXPECT_EQ(item.NextTime(), 0);
  }
  EXPECT_EQ(ItemOf(b).FileOffset(), 7);
  EXPECT_EQ(ItemOf(c).FileId(), 3);
  EXPECT_FALSE(ExistsOnDisk(stateFile));
  EXPECT_EQ(BytesOf(stateFile + L".backup"), saved);
  EXPECT_EQ(modeOf(stateFile + L".backup"), 0600u);
}

TEST_F(PushManagerTest, ADamagedOrMissingStateFileGivesThePendingPushesOfItsBackup) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b.bin", "bbbb");
  HandlePushList(PushListXml({{a, 0}, {b, 3}}));
  manager->OnShutdown();
  manager.reset();
  const std::wstring stateFile = CFilePushManager::StateFilePath();
  const std::wstring backupFile = stateFile + L".backup";
  const std::string saved = BytesOf(stateFile);
  const std::string damaged = saved.substr(0, saved.size() / 2);
  struct Row {
    const char* what;
    bool stateFileThere;
  };
  for (const Row& row : {Row{"damaged", true}, Row{"missing", false}}) {
    std::filesystem::remove(PosixOfWin(stateFile));
    if (row.stateFileThere) MakeFileAt(stateFile, damaged);
    MakeFileAt(backupFile, saved);
    manager = std::make_unique<WatchedPushManager>();
    manager->Start();
    EXPECT_EQ(ListedPaths(), (Paths{a, b})) << row.what;
    EXPECT_EQ(ItemOf(b).FileOffset(), 3) << row.what;
    EXPECT_TRUE(Logged("FPM push state read from " + _W2S(backupFile) + ": " + _W2S(stateFile) + " is " + row.what))
        << row.what;
    // The damaged file is kept aside, so the save that follows leaves the good copy as the backup.
    EXPECT_FALSE(ExistsOnDisk(stateFile)) << row.what;
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(PosixOfWin(stateFile)).parent_path()))
      if (entry.path().filename().string().find(".damaged-") != std::string::npos) aside.push_back(entry.path().string());
    ASSERT_EQ(aside.size(), row.stateFileThere ? 1u : 0u) << row.what;
    if (row.stateFileThere) {
      std::ifstream in(aside[0], std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
      std::filesystem::remove(aside[0]);
    }
    manager->OnShutdown();
    EXPECT_EQ(BytesOf(backupFile), saved) << row.what;
    manager.reset();
  }
  manager = std::make_unique<WatchedPushManager>();
}

TEST_F(PushManagerTest, ASaveThatFailsLeavesThePreviousStateFile) {
  const std::wstring a = MakeDoc(L"a.bin", "aaaa"), b = MakeDoc(L"b.bin", "bbbb");
  HandlePushList(PushListXml({{a, 0}}));
  manager->OnShutdown();
  const std::wstring stateFile = CFilePushManager::StateFilePath();
  const std::string saved = BytesOf(stateFile);
  // The push list starts the manager again, which loads the file and keeps it as its backup.
  HandlePushList(PushListXml({{a, 0}, {b, 0}}));
  ASSERT_EQ(BytesOf(stateFile + L".backup"), saved);
  // The new content does not reach the disk: no half-written state file, and the last list stays.
  platform::test::InjectFault(PosixOfWin(stateFile) + ".tmp", "FlushFileBuffers", ERROR_DISK_FULL, 1);
  manager->OnShutdown();
  platform::test::ClearFaults();
  EXPECT_FALSE(ExistsOnDisk(stateFile));
  EXPECT_EQ(BytesOf(stateFile + L".backup"), saved);
  EXPECT_TRUE(Logged("FPM failed to save the push state to " + _W2S(stateFile) + ": disk_write_error"));
}

}  // namespace
}  // namespace tarvo::test
