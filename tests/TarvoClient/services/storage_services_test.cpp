// The storage family: the store status and the quota reach the backup configuration (only this
// computer's two figures from the store status), the folder storage is read in document order, the
// share-information filter reaches the share storage's rules, include and exclude of single folders,
// and the share check of the session at most every 3 seconds (test clock).
#include <gtest/gtest.h>

#include <atomic>

#include "ServicesTestSupport.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ShareReportTarget.h"
#include "transfer/push/StorageManager.h"

namespace tarvo::test {
namespace {

std::atomic<int64_t> g_clock{1700000000};
int64_t Clock() { return g_clock.load(); }

// Counts the session's share checks (each asks for the sync-requested state first).
class CheckCounter : public IShareReportTarget {
 public:
  bool RequestSendShareInfo(bool) override { return true; }
  void RequestSyncState(int32_t, const std::wstring&) override {}
  bool CompareAndSetSyncState(int32_t, int32_t, const std::wstring& reason) override {
    if (reason == L"SH:VSSI:2") ++checks;
    return false;
  }
  void EndSyncOK(const std::wstring&) override {}
  void EndSyncFailed() override {}
  std::wstring GetShareInfoSequence() override { return L"0"; }
  bool HasValidShareInfoSequence() override { return false; }
  void ResetShareInfoSequence() override {}
  std::atomic<int> checks{0};
};

using StorageServicesTest = ServicesTest;

TEST_F(StorageServicesTest, StoreStatusAndQuotaReachTheirOwners) {
  CStorageManager storage(nullptr);
  QuotaRecord before;
  before.totalQuota = 1000;
  before.storedOtherComputers = 70;
  before.totalOtherComputers = 80;
  backup->SetQuota(before);
  EXPECT_EQ(Answer(srv_notify_store_status,
                   Parameters({{L"total-bytes", L"100"}, {L"stored-bytes", L"40"}, {L"total-files", L"9"},
                               {L"warn-url", L"https://w"}})),
            "ok 40 ");
  EXPECT_EQ(storage.GetReport().storageParams.bytesTotal, 100);
  EXPECT_EQ(storage.GetReport().storageParams.warningUrl, L"https://w");
  QuotaRecord after;
  backup->GetQuota(after);
  QuotaRecord expected = before;
  expected.totalThisComputer = 100;
  expected.storedThisComputer = 40;
  EXPECT_EQ(after, expected);

  // The quota answer replaces all five figures (missing ones read 0) and is not answered.
  session.Clear();
  Dispatch(srv_resp_quota, Parameters({{L"total-quota", L"5000"}, {L"stored-this-computer", L"1"},
                                       {L"total-this-computer", L"2"}, {L"stored-other-computers", L"3"}}));
  EXPECT_TRUE(session.Answers().empty());
  backup->GetQuota(after);
  EXPECT_EQ(after, (QuotaRecord{5000, 1, 2, 3, 0}));
}

TEST_F(StorageServicesTest, FolderStorageIsReadInDocumentOrderAndABadDocumentChangesNothing) {
  struct Case {
    const wchar_t* payload;
    size_t records;
  } cases[] = {
      {L"<stores><store><path>D:\\Projects</path><total>52428800</total><stored>10485760</stored></store>"
       L"<other/><store><total>7</total><stored>1</stored><stored>2</stored></store></stores>",
       2},
      {L"<store><path>C:\\X</path></store>", 2},  // wrong root: the earlier records stay
      {L"not xml", 2},
      {L"<stores/>", 0},
  };
  for (const Case& c : cases) {
    session.Clear();
    Dispatch(srv_resp_folder_storage, c.payload);
    EXPECT_TRUE(session.Answers().empty());
    std::vector<FolderStorageRecord> records;
    backup->GetFolderStorage(records);
    ASSERT_EQ(records.size(), c.records) << _W2S(c.payload);
    if (c.records == 2) {
      EXPECT_EQ(records[0].folderPath, L"D:\\Projects");
      EXPECT_EQ(records[0].bytesTotal, 52428800);
      EXPECT_EQ(records[0].bytesStored, 10485760);
      EXPECT_EQ(records[1].folderPath, L"");
      EXPECT_EQ(records[1].bytesTotal, 7);
      EXPECT_EQ(records[1].bytesStored, 2);  // a repeated child overwrites
    }
  }
}

TEST_F(StorageServicesTest, OnlyIncludeFolderIncludesAnyOtherCommandExcludes) {
  std::filesystem::create_directories(Posix("Music"));
  // The kind of C:\Music among the explicitly set folders (0 include, 1 exclude), -1 when not set.
  auto kind = [this] {
    std::vector<FolderDescriptor> folders;
    backup->GetFolderDescriptors(folders);
    for (const FolderDescriptor& folder : folders)
      if (folder.path == L"C:\\Music\\") return folder.kind;
    return -1;
  };
  struct Case {
    std::vector<std::pair<std::wstring, std::wstring>> parameters;
    int kind;
  } cases[] = {
      {{{L"command", L"includeFolder"}, {L"folder", L"C:\\Music"}, {L"purpose", L"x"}}, 0},
      {{{L"command", L"IncludeFolder"}, {L"folder", L"C:\\Music"}}, 1},
      {{{L"command", L"includeFolder"}, {L"folder", L"C:\\Music"}}, 0},
      {{{L"folder", L"C:\\Music"}}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Answer(srv_notify_backup_configuration, Parameters(c.parameters)), "ok 40 ");
    EXPECT_EQ(kind(), c.kind);
  }
}

TEST_F(StorageServicesTest, TheShareInfoFilterIsAnsweredOkEvenWhenItIsNoXml) {
  EXPECT_EQ(Answer(srv_notify_shareinfo_filter, L"<agent-filtering></agent-filtering>"), "ok 40 ");
  EXPECT_EQ(Answer(srv_notify_shareinfo_filter, L"not xml"), "ok 40 ");
}

TEST_F(StorageServicesTest, TheShareCheckRunsOnlyAfterAConnectionAndAtMostEveryThreeSeconds) {
  TimeTool::SetClockForTests(&Clock);
  CheckCounter shares;
  IShareReportTarget* previous = SetShareReportTarget(&shares);
  {
    ServerCtrl control(ServiceFamilies());
    IProtocolDispatcherInterface* storage = control.GetDispatcher().GetService(L"storage");
    ASSERT_NE(storage, nullptr);
    for (int i = 0; i < 5; ++i, ++g_clock) storage->OnTimer();
    EXPECT_EQ(shares.checks, 0);
    storage->OnConnected();
    std::vector<int> seen;
    for (int second = 1; second <= 7; ++second) {
      ++g_clock;
      storage->OnTimer();
      storage->OnTimer();  // a second pass in the same second
      seen.push_back(shares.checks);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 1, 1, 2, 2}));
    // A disconnection leaves the timer running.
    storage->OnDisconnected();
    g_clock += 3;
    storage->OnTimer();
    EXPECT_EQ(shares.checks, 3);
  }
  SetShareReportTarget(previous);
  TimeTool::SetClockForTests(nullptr);
}

}  // namespace
}  // namespace tarvo::test
