// The backup progress page as the user sees it: the headline, the progress bar and the tab's image for
// each state of the storage manager's report, a file's way from the files in progress to the files
// backed up, an unreadable report that leaves the page as it was, the problem page opened only on the
// service's own https hosts, and the completed files kept in "backup_completed.xml" across runs and
// across a writer killed mid-write.
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "ProgressPageTestSupport.h"
#include "Core/XmlWriter.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/DisplayFormats.h"
#include "ui/StorageProgressDialog.h"
#include "win_commctrl.h"
#include "win_file.h"
#include "win_path.h"

namespace tarvo::test {
namespace {

const std::vector<std::pair<std::wstring, std::wstring>> kStoreTexts = {
    {L"ui.dialog.store.title", L"Backup Progress"},
    {L"ui.dialog.store.message1", L"%files% files (%bytes%) pending backup of %total% total"},
    {L"ui.dialog.store.sync_required", L"Files have changed, backup is required."},
    {L"ui.dialog.store.calculating", L"Waiting for files."},
    {L"ui.dialog.store.message2", L"%time% (uploading %rate% per second)"},
    {L"ui.dialog.store.not_connected", L"Agent not connected"},
    {L"ui.dialog.store.backup_complete", L"Complete"},
    {L"ui.dialog.store.file_status", L"%percent%% completed (%bytes% of %total%)"},
    {L"ui.dialog.store.overall", L"Backup Status:"},
    {L"ui.dialog.store.progress", L"Time Left:"},
    {L"ui.dialog.store.alert", L"Backup error -- click here for information."},
};

// The file's path on this computer, for the programs that check it.
std::string PosixOf(const std::wstring& path) {
  std::string posix;
  platform::MapToPosixPath(path.c_str(), posix);
  return posix;
}

// A report whose text does not read: what a faulty or cut message would carry.
class BrokenStorageReport : public CStreamableScoreboardNotification {
 public:
  std::wstring GetTypeName() const override { return CScoreboardStorageReport::kName; }
  std::wstring GetName() const override { return CScoreboardStorageReport::kName; }
  void WriteXml(CXmlWriter& writer) override { writer.WriteText(std::string("<FilesA><rec name=")); }
  bool ReadXml(const XMLElement&) override { return true; }
};

class TestStoragePage : public CStorageProgressDialog {
 public:
  using CStorageProgressDialog::CStorageProgressDialog;
  std::vector<std::wstring> shown;

 protected:
  void ShowWarningPage(const std::wstring& url) override { shown.push_back(url); }
};

class StorageProgressTest : public ProgressPageTest {
 protected:
  void SetUp() override {
    ProgressPageTest::SetUp();
    for (const auto& [key, text] : kStoreTexts) SetUIString(key, text);
    SetFeatures(L"B120");  // backup on, project sync off
    CreateDirectoryW(L"C:\\Docs", nullptr);
    backup.IncludeFolder(L"C:\\Docs");
  }
  TestStoragePage& Open() {
    return Host<TestStoragePage>(2, [this] { return std::make_unique<TestStoragePage>(&board, &backup); });
  }
  HWND Bar(TestStoragePage& page) { return GetDlgItem(page.GetSafeHwnd(), IDC_STORE_PROGRESS); }
  static std::wstring Rows(CSReportCtrl& report, int item) {
    std::wstring text;
    for (int i = 0; i < report.GetRowCount(); ++i) text += Cell(report, i, item) + L"|";
    return text;
  }

  CTarvoBackupConfiguration backup;
};

struct HeadlineCase {
  const char* name;
  bool online;
  int64_t bytesLeft;
  bool syncRequired;
  int32_t bps;
  std::vector<std::wstring> shown;   // texts of the headline, in order
  std::vector<std::wstring> absent;  // texts it does not hold
  bool barShown;
  int barPosition;
  int image;
};

TEST_F(StorageProgressTest, EachStateShowsItsHeadlineBarAndTabImage) {
  const HeadlineCase cases[] = {
      {"complete", true, 0, false, 0, {L"<Bold>Backup Status:</Bold>", L">Complete</TextBlock>"}, {L"Time Left:"}, false, 0, 7},
      {"waiting", true, 2048, false, 0,
       {L">3 files (2 KB) pending backup of 10 KB total<", L"<Bold>Time Left:</Bold>", L">Waiting for files.<"}, {}, true, 40, 8},
      {"uploading", true, 2048, false, 1536, {L">20 seconds (uploading 1.5 KB per second)<"}, {}, true, 40, 8},
      {"offline", false, 2048, false, 0, {L">Agent not connected<"}, {L"Backup Status:", L"pending backup"}, false, 0, 9},
      {"sync required offline", false, 0, true, 0, {L">Files have changed, backup is required.<"}, {L"Time Left:"}, false, 0, 9},
  };
  TestStoragePage& page = Open();
  for (const HeadlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetOnline(c.online);
    CScoreboardStorageReport report;
    report.bytesLeft = c.bytesLeft;
    report.bytesTotal = 10240;
    report.filesLeft = 3;
    report.percent = 40;
    report.secondsLeft = 22;
    report.syncRequired = c.syncRequired;
    report.bytesPerSecond = c.bps;
    Post(report);
    for (const std::wstring& text : c.shown) EXPECT_NE(page.GetHeadline().find(text), std::wstring::npos) << page.GetHeadline();
    for (const std::wstring& text : c.absent) EXPECT_EQ(page.GetHeadline().find(text), std::wstring::npos) << page.GetHeadline();
    EXPECT_EQ(IsWindowVisible(Bar(page)) != FALSE, c.barShown);
    if (c.barShown) {
      EXPECT_EQ(SendMessageW(Bar(page), PBM_GETPOS, 0, 0), c.barPosition);
    }
    EXPECT_EQ(TabImage(), c.image);
  }
  // Sync required while online: the bar at 0 %.
  SetOnline(true);
  CScoreboardStorageReport required;
  required.syncRequired = true;
  required.percent = 70;
  Post(required);
  EXPECT_TRUE(IsWindowVisible(Bar(page)));
  EXPECT_EQ(SendMessageW(Bar(page), PBM_GETPOS, 0, 0), 0);
  // Complete, with the storage information shown while project sync is off: the bar stays at 100 %.
  board.SetScore(L"string.storage.info", L"5 GB of 10 GB", false, false);
  CScoreboardStorageReport complete;
  Post(complete);
  EXPECT_TRUE(IsWindowVisible(Bar(page)));
  EXPECT_EQ(SendMessageW(Bar(page), PBM_GETPOS, 0, 0), 100);
  EXPECT_EQ(TabImage(), 8);
}

// The service's totals can say nothing is left while a file is still being sent (the server has not
// counted it yet): the page shows that file as pending, never "Complete".
TEST_F(StorageProgressTest, AFileBeingSentIsPendingWhileTheTotalsSayNothingIsLeft) {
  SetOnline(true);
  TestStoragePage& page = Open();
  CScoreboardStorageReport report;
  report.percent = 100;  // of no total
  report.AddActiveFile(L"C:\\Docs\\big.iso", 300, 1200, 25, L"");
  Post(report);
  EXPECT_EQ(page.GetHeadline().find(L"Complete"), std::wstring::npos) << page.GetHeadline();
  EXPECT_NE(page.GetHeadline().find(L">1 file (900 bytes) pending backup of 900 bytes total<"), std::wstring::npos)
      << page.GetHeadline();
  EXPECT_NE(page.GetHeadline().find(L">Waiting for files.<"), std::wstring::npos) << page.GetHeadline();
  EXPECT_TRUE(IsWindowVisible(Bar(page)));
  EXPECT_EQ(SendMessageW(Bar(page), PBM_GETPOS, 0, 0), 25);
  EXPECT_EQ(TabImage(), 8);
  // Once the report lists no file and nothing is left, the backup is complete.
  CScoreboardStorageReport done;
  Post(done);
  EXPECT_NE(page.GetHeadline().find(L">Complete</TextBlock>"), std::wstring::npos) << page.GetHeadline();
}

TEST_F(StorageProgressTest, AFileMovesFromTheFilesInProgressToTheFilesBackedUp) {
  SetOnline(true);
  TestStoragePage& page = Open();
  CScoreboardStorageReport first;
  first.bytesLeft = 1024;
  first.AddActiveFile(L"C:\\Docs\\sub\\a.txt", 512, 1024, 50, L"");
  first.AddActiveFile(L"C:\\Docs\\b.txt", 0, 10, 0, L"Waiting for a shadow copy");
  first.AddActiveFile(L"C:\\Elsewhere\\c.txt", 1, 10, 10, L"");  // outside every backed-up folder
  Post(first);
  EXPECT_EQ(Rows(page.ActiveList(), 1), L"b.txt|sub\\a.txt|");
  EXPECT_EQ(Rows(page.ActiveList(), 0), L"Docs|Docs|");
  EXPECT_EQ(Rows(page.ActiveList(), 2), L"Waiting for a shadow copy|50% completed (512 bytes of 1 KB)|");
  EXPECT_TRUE(Logged("Check Failed: \"FALSE\""));

  // Done since: one row of its own at 100 %, and a row among the files backed up.
  CScoreboardStorageReport second;
  second.bytesLeft = 10;
  second.AddActiveFile(L"C:\\Docs\\b.txt", 5, 10, 50, L"");
  second.AddCompletedFile(L"C:\\Docs\\sub\\a.txt", 1024);
  Post(second);
  EXPECT_EQ(Rows(page.ActiveList(), 2), L"50% completed (5 bytes of 10 bytes)|100% completed (1 KB of 1 KB)|");
  ASSERT_EQ(page.CompletedList().GetRowCount(), 1);
  EXPECT_EQ(Cell(page.CompletedList(), 0, 1) + L"|" + Cell(page.CompletedList(), 0, 2) + L"|" + Cell(page.CompletedList(), 0, 3),
            L"Docs|sub\\a.txt|1 KB");

  // The next report no longer names it: its row goes; the same file backed up again gains a second row.
  CScoreboardStorageReport third;
  third.AddCompletedFile(L"C:\\Docs\\sub\\a.txt", 1024);
  Post(third);
  EXPECT_EQ(Rows(page.ActiveList(), 1), L"sub\\a.txt|");
  CScoreboardStorageReport fourth;
  Post(fourth);
  EXPECT_EQ(page.ActiveList().GetRowCount(), 0);
  EXPECT_EQ(Rows(page.CompletedList(), 2), L"sub\\a.txt|sub\\a.txt|");
  EXPECT_EQ(page.ActiveList().GetColumns()[1].caption, GetUIString(L"ui.dialog.store.files_in_progress", L""));
}

TEST_F(StorageProgressTest, AReportThatDoesNotReadLeavesThePageAsItWas) {
  SetOnline(true);
  TestStoragePage& page = Open();
  CScoreboardStorageReport pending;
  pending.bytesLeft = 2048;
  pending.bytesTotal = 4096;
  pending.filesLeft = 2;
  pending.percent = 50;
  pending.AddActiveFile(L"C:\\Docs\\a.txt", 1, 2, 50, L"");
  Post(pending);
  const std::wstring headline = page.GetHeadline();
  BrokenStorageReport broken;
  Post(broken);
  EXPECT_EQ(page.GetHeadline(), headline);
  EXPECT_EQ(page.GetHeadline().find(L"Complete"), std::wstring::npos);
  EXPECT_EQ(SendMessageW(Bar(page), PBM_GETPOS, 0, 0), 50);
  EXPECT_EQ(page.ActiveList().GetRowCount(), 1);
  EXPECT_EQ(TabImage(), 8);
}

TEST_F(StorageProgressTest, TheProblemLinkShowsOnlyTheServicesOwnHttpsPages) {
  TestStoragePage& page = Open();
  HWND link = GetDlgItem(page.GetSafeHwnd(), IDC_STORE_ALERT);
  EXPECT_EQ(TextOf(link), L"Backup error -- click here for information.");
  CScoreboardStorageReport report;
  Post(report);
  EXPECT_FALSE(IsWindowVisible(link)) << "no address: no link";
  const std::wstring service = L"https://www.tarvo.example/backup/problem?id=7";
  for (const std::wstring& url : {std::wstring(L"http://www.tarvo.example/x"), std::wstring(L"https://evil.example/x"),
                                  std::wstring(L"file:///etc/passwd"), service}) {
    report.storageParams.warningUrl = url;
    Post(report);
    EXPECT_TRUE(IsWindowVisible(link));
    platform::ui::test::Click(link);
  }
  EXPECT_EQ(page.shown, std::vector<std::wstring>{service});
  EXPECT_TRUE(Logged("storage error address not shown (not https on the service's hosts): https://evil.example/x"));
  // The settings button asks the main window for the backup settings.
  recorder.Clear();
  platform::ui::test::Click(GetDlgItem(page.GetSafeHwnd(), IDC_STORE_SETTINGS));
  ASSERT_TRUE(recorder.Sync(board));
  EXPECT_EQ(recorder.NotificationNames(), std::vector<std::wstring>{L"notify.show_backup_settings"});
}

TEST_F(StorageProgressTest, WithProjectSyncOnTheProblemLinkNeverShows) {
  SetFeatures(L"B121");
  TestStoragePage& page = Open();
  CScoreboardStorageReport report;
  report.storageParams.infoUrl = L"https://www.tarvo.example/info";
  Post(report);
  HWND link = GetDlgItem(page.GetSafeHwnd(), IDC_STORE_ALERT);
  EXPECT_FALSE(IsWindowVisible(link));
  platform::ui::test::Click(link);
  SendMessageW(page.GetSafeHwnd(), WM_COMMAND, IDC_STORE_ALERT, 0);
  EXPECT_TRUE(page.shown.empty());
}

TEST_F(StorageProgressTest, TheFilesBackedUpOutliveTheRun) {
  const std::wstring path = ConfigFile(L"backup_completed.xml");
  {
    SetOnline(true);
    Open();
    for (int i = 0; i < 3; ++i) {
      CScoreboardStorageReport report;
      report.AddCompletedFile(L"C:\\Docs\\f" + std::to_wstring(i) + L".txt", 100 * (i + 1));
      Post(report);
    }
    window->DestroyProgressWindow();  // the client's exit
  }
  EXPECT_EQ(std::system(("xmllint --noout '" + PosixOf(path) + "'").c_str()), 0);
  window.reset();
  TestStoragePage& again = Open();
  EXPECT_EQ(Rows(again.CompletedList(), 2), L"f2.txt|f1.txt|f0.txt|");
  EXPECT_EQ(Rows(again.CompletedList(), 3), L"300 bytes|200 bytes|100 bytes|");
  EXPECT_EQ(Rows(again.CompletedList(), 1), L"Docs|Docs|Docs|");
}

// A writer killed while it writes leaves the file it replaces whole: the saved rows are either all
// the old ones or all the new ones, never a part. No thread of the test runs when the writer forks.
class StorageCompletedFileTest : public UiTest {};

TEST_F(StorageCompletedFileTest, AWriterKilledMidWriteKeepsTheLastWholeFile) {
  const std::wstring path = L"C:\\backup_completed.xml";
  auto fill = [](CCompletedBackupReport& report, const std::wstring& name) {
    for (int i = 0; i < 400; ++i) report.AddCompletedRow(L"Docs", name + std::to_wstring(i), i);
  };
  {
    CCompletedBackupReport old(L"ui.dialog.store");
    old.SetupReport();
    fill(old, L"old");
    old.SaveRows(path);
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Saves new content over and over; the parent kills it while it is at it.
    CCompletedBackupReport renewed(L"ui.dialog.store");
    renewed.SetupReport();
    fill(renewed, L"new");
    for (bool told = false;; told = true) {
      renewed.SaveRows(path);
      if (!told && write(ready[1], "x", 1) != 1) _exit(1);
    }
  }
  ASSERT_GT(child, 0);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  EXPECT_EQ(std::system(("xmllint --noout '" + PosixOf(path) + "'").c_str()), 0);
  CCompletedBackupReport reread(L"ui.dialog.store");
  reread.SetupReport();
  reread.LoadRows(path);
  ASSERT_EQ(reread.GetRowCount(), 400);
  const std::wstring kind = reread.GetReportRow(0)->GetItem(2)->GetCaption().substr(0, 3);
  EXPECT_TRUE(kind == L"new" || kind == L"old") << kind;
  for (int i = 0; i < reread.GetRowCount(); ++i)
    EXPECT_EQ(reread.GetReportRow(i)->GetItem(2)->GetCaption().substr(0, 3), kind) << i;
}

}  // namespace
}  // namespace tarvo::test
