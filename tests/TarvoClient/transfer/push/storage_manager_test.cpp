// The storage manager as the user interface and the other engines meet it: the percentages, when a
// session is a large store (begin and end notices, the 64-bit megabyte threshold), local completions
// that never pass the server's totals, the active transfers, the posted report with its session view,
// and the server addresses it is willing to show.
#include <gtest/gtest.h>

#include <memory>

#include "PushTestSupport.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "transfer/push/StorageManager.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TransferOwners.h"

namespace tarvo::test {
namespace {

constexpr int64_t kMiB = 1048576;

// Totals come before stored counts and bytes before files, so Status(5000, 1000, 14, 10) leaves
// 4000 bytes and 4 files to store. The other fields keep their defaults; a test sets localSource
// or the addresses on the result.
CStorageParams Status(int64_t bytesTotal, int64_t bytesStored, int64_t filesTotal, int64_t filesStored) {
  CStorageParams status;
  status.bytesTotal = bytesTotal;
  status.bytesStored = bytesStored;
  status.filesTotal = filesTotal;
  status.filesStored = filesStored;
  return status;
}

class StorageManagerTest : public PushTest {
 protected:
  void SetUp() override {
    PushTest::SetUp();
    MakeManager();
  }
  void TearDown() override {
    // The manager shuts down while the base fixture is still set up, the reverse of the order in
    // SetUp.
    DropManager();
    PushTest::TearDown();
  }
  void DropManager() {
    if (manager) manager->OnShutdown();
    manager.reset();
  }
  void MakeManager() {
    // Tests call this again for a fresh manager, so the old one is shut down and destroyed before
    // the next one starts.
    DropManager();
    manager = std::make_unique<CStorageManager>(nullptr);
    manager->Start();
    // Puts the manager in the state that accepts transfers; after a false broadcast it ignores
    // copied bytes and completions.
    manager->OnBroadcast(true);
  }
  // The last progress report posted on the service scoreboard.
  CScoreboardStorageReport LastReport() {
    EXPECT_TRUE(service.Sync());
    // A matching notification overwrites the one before it, so the last one posted stands. When
    // none was posted the caller gets a default report, which its own expectations have to catch.
    CScoreboardStorageReport report;
    for (const auto& envelope : service.recorder.Notifications())
      if (envelope.GetName() == CScoreboardStorageReport::kName) envelope.GetObject(report);
    return report;
  }
  std::wstring Score(const wchar_t* key) {
    EXPECT_TRUE(service.Sync());
    return service.board.GetScore(key, L"<none>");
  }

  std::unique_ptr<CStorageManager> manager;
};

TEST_F(StorageManagerTest, PercentagesRoundDownButNeverShow100BeforeTheEnd) {
  struct Row {
    uint64_t done, total;
    int percent;
  };
  // 509 of 1000 is 50.9 percent and gives 50; 999999 of 1000000 still gives 99. An empty total
  // counts as finished. In the last row a plain done * 100 would wrap to 0 in 64 bits, because
  // 2^62 * 100 is a multiple of 2^64.
  const Row rows[] = {{0, 0, 100},      {996, 1000, 99}, {509, 1000, 50}, {1000, 1000, 100},
                      {999999, 1000000, 99}, {0, 7, 0},   {1ull << 62, 1ull << 62, 100}};
  for (const Row& row : rows)
    EXPECT_EQ(CStorageManager::_CalculatePercentage(row.done, row.total), row.percent) << row.done << "/" << row.total;
}

TEST_F(StorageManagerTest, ASessionIsALargeStoreAboveTheThresholdsOfFilesOrMegabytes) {
  struct Row {
    int64_t filesLeft;
    int64_t bytesLeft;
    bool localSource;
    int popupMegabytes;
    bool notified;
  };
  // The file limit is 50 and the byte limit is popupMegabytes * 1048576; passing either one is
  // enough. With 4096 the product is 2^32, which is 0 in 32 bits, and the row with 3 GiB left
  // would then be notified by mistake.
  const Row rows[] = {
      {500, 10 * kMiB, false, 100, true},   // many files
      {50, 100 * kMiB, false, 100, false},  // exactly at both thresholds: strictly more is needed
      {51, 0, false, 100, true},
      {1, 100 * kMiB + 1, false, 100, true},
      {500, 10 * kMiB, true, 100, false},             // the upload's source is local: no notice
      {1, 3 * 1024 * kMiB, false, 4096, false},       // 4 GiB threshold: the product must not wrap
      {1, 4 * 1024 * kMiB + 1, false, 4096, true},
  };
  for (const Row& row : rows) {
    m_configuration.SetPopupSizeThreshold(row.popupMegabytes);
    // Each row needs a manager without a session, since the row before left its own session open.
    MakeManager();
    service.recorder.Clear();
    manager->OnStoreStatus(Status(1000, 1000, 10, 10));  // the first status: complete, no session
    EXPECT_FALSE(manager->IsStoring());
    // Only the totals grow while the stored counts stay, so exactly bytesLeft and filesLeft remain
    // to be stored.
    CStorageParams next = Status(1000 + row.bytesLeft, 1000, 10 + row.filesLeft, 10);
    next.localSource = row.localSource;
    manager->OnStoreStatus(next);
    EXPECT_TRUE(manager->IsStoring()) << "every incomplete status begins a session";
    auto begun = service.Posted(L"notify.large_store.begin");
    ASSERT_EQ(begun.size(), row.notified ? 1u : 0u) << row.filesLeft << " files, " << row.bytesLeft << " bytes";
    if (row.notified) {
      EXPECT_EQ(begun[0].GetInt64(L"files"), row.filesLeft);
      EXPECT_EQ(begun[0].GetInt64(L"bytes"), row.bytesLeft);
    }
  }
}

TEST_F(StorageManagerTest, TheEndOfALargeSessionIsToldWithWhatItStoredAndMovesTheStart) {
  manager->OnStoreStatus(Status(1000, 1000, 10, 10));
  // 590 files are left, above the limit of 50, so this session is a large one and its end will be
  // told as well.
  manager->OnStoreStatus(Status(1000 + 200 * kMiB, 1000, 600, 10));
  manager->OnStoreStatus(Status(1000 + 200 * kMiB, 1000 + 200 * kMiB, 600, 600));
  EXPECT_FALSE(manager->IsStoring());
  auto ended = service.Posted(L"notify.large_store.end");
  ASSERT_EQ(ended.size(), 1u);
  // The notice counts from the start of the session, not from zero: 600 stored files less the 10
  // that were there before.
  EXPECT_EQ(ended[0].GetInt64(L"files"), 590);
  EXPECT_EQ(ended[0].GetInt64(L"bytes"), 200 * kMiB);
  // The start moves up to what is now stored, so a later session does not count these files and
  // bytes again.
  EXPECT_EQ(manager->GetStartFiles(), 600u);
  EXPECT_EQ(manager->GetStartBytes(), static_cast<uint64_t>(1000 + 200 * kMiB));
  EXPECT_EQ(Score(L"bool.storage.active"), L"0");
  EXPECT_EQ(Score(L"bytes.storage.total"), std::to_wstring(1000 + 200 * kMiB));
}

TEST_F(StorageManagerTest, LocalCompletionsCountOnlyKnownTransfersAndNeverPassTheTotals) {
  MakeFileAt(L"C:\\Docs\\big.bin", "x");
  manager->OnStoreStatus(Status(10 * kMiB, 8 * kMiB, 3, 2));
  manager->BeginStorage(L"C:\\Docs\\big.bin", 0, 5 * kMiB);
  manager->BeginStorage(L"C:\\Docs\\missing.bin", 0, 5 * kMiB);
  ASSERT_EQ(manager->GetActiveTransfers().size(), 1u) << "a file that does not exist gets no transfer";
  manager->AddTransferredBytes(L"C:\\Docs\\big.bin", 4096);
  EXPECT_EQ(manager->GetActiveTransfers()[0].bytesCopied, 4096);
  manager->BeginStorage(L"C:\\Docs\\big.bin", 100, 5 * kMiB);
  ASSERT_EQ(manager->GetActiveTransfers().size(), 1u);
  EXPECT_EQ(manager->GetActiveTransfers()[0].bytesCopied, 100) << "a new begin replaces the old record";

  manager->SendComplete(L"C:\\Docs\\big.bin");
  // The file count has already reached its total of 3, so the cap would hide a second count; the
  // single entry in completedFiles below is what shows that this call did nothing.
  manager->SendComplete(L"C:\\Docs\\big.bin");  // no transfer any more: nothing
  CScoreboardStorageReport report = manager->GetReport();
  // 8 MiB stored plus the 5 MiB file would be 13 MiB, more than the server's total of 10 MiB.
  EXPECT_EQ(report.storageParams.bytesStored, 10 * kMiB) << "capped at bytesT";
  EXPECT_EQ(report.storageParams.filesStored, 3);
  ASSERT_EQ(report.completedFiles.size(), 1u);
  EXPECT_EQ(report.completedFiles[0].name, L"C:\\Docs\\big.bin");
  EXPECT_TRUE(manager->GetActiveTransfers().empty());

  // While transfers are not accepted, nothing begun earlier counts, and a false broadcast empties them.
  manager->BeginStorage(L"C:\\Docs\\big.bin", 0, 1);
  manager->OnBroadcast(false);
  EXPECT_TRUE(manager->GetActiveTransfers().empty());
  manager->BeginStorage(L"C:\\Docs\\big.bin", 0, 1);
  manager->AddTransferredBytes(L"C:\\Docs\\big.bin", 1);
  manager->SendComplete(L"C:\\Docs\\big.bin");
  // A begin is still recorded after the false broadcast, but the 4 KiB-style progress and the
  // completion are not applied: the record stays, with 0 bytes copied.
  EXPECT_EQ(manager->GetActiveTransfers().size(), 1u);
  EXPECT_EQ(manager->GetActiveTransfers()[0].bytesCopied, 0);
}

// Sets its event when a queue worker runs it: with one worker, everything posted before has run.
class QueueMarker : public IRequest {
 public:
  explicit QueueMarker(EventObject& done) : m_done(done) {}
  void Execute(HANDLE) override { m_done.Set(); }
  const char* GetName() override { return "QueueMarker"; }

 private:
  // Held by reference: the event has to live until the worker has run the marker.
  EventObject& m_done;
};

TEST_F(StorageManagerTest, ACompletionPostedFromAnyThreadIsCountedOnTheRequestQueue) {
  MakeFileAt(L"C:\\Docs\\a.bin", "x");
  // A single worker runs the requests one after another, so once the marker has run, the
  // completion posted before it has been counted.
  CGlobalRequestQueue queue(1);
  queue.Start();
  manager->OnStoreStatus(Status(100, 0, 1, 0));
  manager->BeginStorage(L"C:\\Docs\\a.bin", 0, 40);
  manager->PostSendComplete(L"C:\\Docs\\a.bin");
  EventObject done(true);
  ASSERT_TRUE(PostGlobalRequest(new QueueMarker(done)));
  ASSERT_TRUE(done.Wait(10000));
  // No copied bytes were reported for this transfer; the completion counts the 40 bytes given to
  // BeginStorage.
  EXPECT_EQ(manager->GetReport().storageParams.bytesStored, 40);
  EXPECT_TRUE(manager->GetActiveTransfers().empty());
  queue.OnShutdown();
}

TEST_F(StorageManagerTest, AnAbortedUploadDropsItsTransferAndIsAlwaysToldToTheInterface) {
  MakeFileAt(L"C:\\Docs\\a.bin", "x");
  manager->BeginStorage(L"C:\\Docs\\a.bin", 0, 1);
  manager->ReportUploadAborted(L"C:\\Docs\\a.bin");
  manager->ReportUploadAborted(L"C:\\Docs\\other.bin");
  EXPECT_TRUE(manager->GetActiveTransfers().empty());
  // The text fits both paths, so a count of 1 shows that only one of the two aborts was logged,
  // while both are posted to the interface.
  EXPECT_EQ(CountLogged("CSM Backup error \"upload aborted\" on file: C:\\Docs\\"), 1u);
  auto aborted = service.Posted(L"notify.abort.file_transfer");
  ASSERT_EQ(aborted.size(), 2u);
  EXPECT_EQ(aborted[1].GetString(L"filename"), L"C:\\Docs\\other.bin");

  // The protocol's failed backup upload reaches the manager while it runs.
  manager->BeginStorage(L"C:\\Docs\\a.bin", 0, 1);
  ReportTransferError(MFLAG_STORE_NOTIFY, L"C:\\Docs\\a.bin", L"connection lost");
  EXPECT_TRUE(manager->GetActiveTransfers().empty());
  EXPECT_TRUE(Logged("CSM Backup error \"connection lost\" on file: C:\\Docs\\a.bin"));
  manager->OnShutdown();
  // A stopped manager is no longer registered for the protocol's transfer errors. It is started
  // again below so that TearDown shuts down a running one.
  EXPECT_EQ(ChunkedTransferOwners(), nullptr);
  manager->Start();
}

TEST_F(StorageManagerTest, TheTickPostsTheSessionsProgressAndTheTransfersInIt) {
  MakeFileAt(L"C:\\Docs\\a.bin", "x");
  manager->OnStoreStatus(Status(1000, 1000, 10, 10));
  manager->OnStoreStatus(Status(5000, 1000, 14, 10));
  manager->BeginStorage(L"C:\\Docs\\a.bin", 0, 2000);
  manager->AddTransferredBytes(L"C:\\Docs\\a.bin", 500);
  service.board.SetSharingActive(true);
  service.board.SetStorageDirty(2);
  ASSERT_TRUE(service.Sync());
  manager->OnMaintenanceTimer();
  // Reads the report from the scoreboard instead of GetReport, so the posting itself is tested
  // too.
  CScoreboardStorageReport report = LastReport();
  EXPECT_EQ(report.bytesTotal, 4000) << "the session view counts from the start position";
  // The server has stored nothing since the start at 1000 bytes, so these 500 are the bytes copied
  // so far by the active transfer.
  EXPECT_EQ(report.bytesCompleted, 500);
  EXPECT_EQ(report.filesTotal, 4);
  EXPECT_EQ(report.filesCompleted, 0);
  EXPECT_EQ(report.bytesLeft, 3500);
  // 500 of 4000 bytes is 12.5 percent, rounded down.
  EXPECT_EQ(report.percent, 12);
  EXPECT_TRUE(report.syncRequired);
  ASSERT_EQ(report.activeFiles.size(), 1u);
  EXPECT_EQ(report.activeFiles[0].percent, 25);
  EXPECT_EQ(Score(L"bool.storage.active"), L"1");
  // The scores cover the whole store, not the session: 1000 stored plus 500 copied is 1500 of 5000
  // bytes, or 30 percent.
  EXPECT_EQ(Score(L"percent.storage.status"), L"30");
  EXPECT_EQ(Score(L"bytes.storage.copied"), L"1500");

  // A server status whose totals fall below the start shows an empty session, not a wrapped count.
  manager->OnStoreStatus(Status(500, 1000, 1, 10));
  manager->OnMaintenanceTimer();
  report = LastReport();
  // The new total of 500 lies below the start of 1000, so the difference is held at 0. The
  // completed bytes are held to that total, although the active transfer had copied 500.
  EXPECT_EQ(report.bytesTotal, 0);
  EXPECT_EQ(report.bytesCompleted, 0);
  EXPECT_EQ(report.filesTotal, 0);
  EXPECT_EQ(report.filesCompleted, 0);
}

TEST_F(StorageManagerTest, OnlyHttpsAddressesOnTheServicesHostsAreShown) {
  struct Row {
    const wchar_t* info;
    const wchar_t* warning;
    const wchar_t* shown;
  };
  // A warning address takes precedence over the info address, and a refused warning does not fall
  // back to it, as the last row shows. The scheme and host are compared without regard to case,
  // and port 443 may be given. Text before an @ is not the host.
  const Row rows[] = {
      {L"https://www.tarvo.example/storage", L"", L"https://www.tarvo.example/storage"},
      {L"https://www.tarvo.example/info", L"HTTPS://Client.Tarvo.Example:443/warn", L"HTTPS://Client.Tarvo.Example:443/warn"},
      {L"http://www.tarvo.example/storage", L"", L""},
      {L"https://evil.example/storage", L"", L""},
      {L"https://tarvo.example.evil.example/", L"", L""},
      {L"https://www.tarvo.example@evil.example/", L"", L""},
      {L"file:///C:/Windows/system32/calc.exe", L"", L""},
      {L"https://www.tarvo.example/info", L"javascript:alert(1)", L""},
  };
  for (const Row& row : rows) {
    MakeManager();
    service.recorder.Clear();
    // The first status carries no address, so the notice counted below comes from the second one.
    manager->OnStoreStatus(Status(1000, 1000, 1, 1));
    CStorageParams status = Status(1000, 1000, 1, 1);
    status.infoUrl = row.info;
    status.warningUrl = row.warning;
    manager->OnStoreStatus(status);
    EXPECT_EQ(manager->GetStoreErrorAddress(), row.shown) << _W2S(row.info) << " " << _W2S(row.warning);
    // This prefix test is enough for the rows above only. The notice follows the info address
    // alone: the last row still gets one, although its warning is refused and no address is shown.
    const bool infoShown = std::wstring(row.info).rfind(L"https://www.tarvo.example/", 0) == 0;
    EXPECT_EQ(service.Posted(L"notify.storage_error").size(), infoShown ? 1u : 0u) << _W2S(row.info);
    EXPECT_EQ(Score(L"string.storage.info"), row.info) << "the score keeps the server's text";
  }
}

}  // namespace
}  // namespace tarvo::test
