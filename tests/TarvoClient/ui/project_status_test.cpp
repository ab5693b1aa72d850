// The project sync page as the user sees it: paths split into project and file, the transfer and
// direction texts, a finished transfer's one report in the current list and its row among the finished
// items, the sync actions' rows, the header's totals and time left, the finished items kept in
// "projects_completed.xml" (the columns in the order the main window reads them) and the double click
// that shows an item in Explorer.
#include "ProgressPageTestSupport.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "ui/ProjectStatusPanel.h"
#include "win_path.h"

namespace tarvo::test {
namespace {

// Drives one hosted page through sync reports and reads back the cells, header text and tab image
// it shows. The fixture loads the texts below and sets the projects folder, Open hosts the page as
// row 1, and Publish posts a report on the board and delivers it, so the checks after it see its
// effect. A report replaces the current list but adds to the finished one, so the order of Publish
// calls within a test matters. The path split is tested apart from any window, because the rows'
// project and file texts depend on it.
const std::vector<std::pair<std::wstring, std::wstring>> kSyncTexts = {
    {L"ui.dialog.sync.title", L"Project Sync"},
    {L"ui.dialog.sync.sent", L"sent"},
    {L"ui.dialog.sync.received", L"received"},
    {L"ui.dialog.sync.sync_in", L"Inbound Syncing:"},
    {L"ui.dialog.sync.sync_out", L"Outbound Syncing:"},
    {L"ui.dialog.sync.time_left", L"Time Left:"},
    {L"ui.dialog.sync.complete", L"Complete"},
    {L"ui.dialog.sync.agent_offline", L"Agent Offline..."},
    {L"ui.dialog.sync.files_and_bytes", L"%files% files (%bytes%) left, %byte_rate%"},
    {L"ui.dialog.sync.files", L"%files% files left, %byte_rate%"},
    {L"ui.dialog.sync.srv_file_locked", L"File Locked by %lockowner%"},
    {L"ui.dialog.sync.cl_deleteFile", L"Delete File"},
    {L"ui.dialog.sync.srv_renameFile", L"File Renamed"},
};

struct PathCase {
  std::wstring folder, path;
  bool inside;
  std::wstring project, file;
};

// The split must stop at a folder boundary: D:\Workshop shares the letters of D:\Work but lies
// outside it, and the folder's name further inside a path does not count either. The project's own
// folder gives "." as its file, while the projects folder itself and an empty folder setting are
// refused.
TEST(ProjectPaths, APathIsSplitOnlyBelowTheProjectsFolder) {
  const PathCase cases[] = {
      {L"D:\\Work", L"D:\\Work\\Alpha\\docs\\a.txt", true, L"Alpha", L"docs\\a.txt"},
      {L"D:\\Work", L"D:\\Work\\Alpha", true, L"Alpha", L"."},
      {L"D:\\Work\\", L"D:\\Work\\Alpha\\b.txt", true, L"Alpha", L"b.txt"},
      {L"D:\\Work", L"D:\\Workshop\\Alpha\\a.txt", false, L"", L""},
      {L"D:\\Work", L"C:\\Copy\\D:\\Work\\Alpha\\a.txt", false, L"", L""},
      {L"D:\\Work", L"d:\\work\\Alpha\\a.txt", true, L"Alpha", L"a.txt"},  // as the file system reads it
      {L"D:\\Work", L"D:\\Work", false, L"", L""},
      {L"", L"\\Alpha\\a.txt", false, L"", L""},
  };
  for (const PathCase& c : cases) {
    // Both outputs start with a marker text, so a refused path also proves that FormatPath leaves
    // its output arguments untouched.
    std::wstring project = L"unchanged", file = L"unchanged";
    EXPECT_EQ(FormatPath(c.folder, c.path, project, file), c.inside) << c.path;
    EXPECT_EQ(project, c.inside ? c.project : L"unchanged") << c.path;
    EXPECT_EQ(file, c.inside ? c.file : L"unchanged") << c.path;
  }
}

class ProjectStatusTest : public ProgressPageTest {
 protected:
  void SetUp() override {
    ProgressPageTest::SetUp();
    for (const auto& [key, text] : kSyncTexts) SetUIString(key, text);
    SetFeatures(L"B121");
    m_settings->SetString(L"projects_folderpath", L"D:\\Work");
  }
  // Records the path a double click would show instead of showing it, so the test can compare it.
  class TestPanel : public CProjectStatusPanel {
   public:
    using CProjectStatusPanel::CProjectStatusPanel;
    std::vector<std::wstring> shown;

   protected:
    void ShowItem(const std::wstring& path) override { shown.push_back(path); }
  };
  // The page belongs to the hosted window, so the returned reference must not be used after that
  // window is destroyed or reset.
  TestPanel& Open() {
    return Host<TestPanel>(1, [this] { return std::make_unique<TestPanel>(&board); });
  }
  void Publish(CScoreboardSyncReport& report) {
    report.SetProjectFolderAndPost(L"D:\\Work", &board);
    Deliver();
  }
  static SyncUploadRecord Upload(const std::wstring& path, int64_t done, int64_t size) {
    SyncUploadRecord record;
    record.fileName = path;
    record.bytesCompleted = done;
    record.fileSize = size;
    return record;
  }
  // Done and size are the same here, so this stands for a whole download. The name in changedBy
  // ends up in brackets after the status of the finished row, and an empty one leaves the brackets
  // out.
  static SyncDownloadRecord Download(const std::wstring& path, int64_t size, const std::wstring& by) {
    SyncDownloadRecord record;
    record.fileName = path;
    record.bytesCompleted = size;
    record.fileSize = size;
    record.changedBy = by;
    return record;
  }
  // A current row: icon|project|file|status.
  static std::wstring Row(CSReportCtrl& report, int row) {
    // The first field is the direction picture's number: 0 for sent, 1 for received.
    return Cell(report, row, 0) + L"|" + Cell(report, row, 1) + L"|" + Cell(report, row, 2) + L"|" + Cell(report, row, 3);
  }
  // A finished row without its time: icon|project|file|status.
  static std::wstring Finished(CSReportCtrl& report, int row) {
    // Column 1 holds the time, which differs from run to run, so it is skipped and project, file
    // and status sit one column further right than in a current row.
    return Cell(report, row, 0) + L"|" + Cell(report, row, 2) + L"|" + Cell(report, row, 3) + L"|" + Cell(report, row, 4);
  }
};

TEST_F(ProjectStatusTest, AFinishedUploadShowsOnceInTheCurrentListAndStaysAmongTheFinished) {
  TestPanel& page = Open();
  EXPECT_EQ(page.GetHeader(), L"") << "blank until the first report";
  EXPECT_EQ(TabImage(), -1);
  const int64_t size = 1572864;  // 1.5 MB
  CScoreboardSyncReport first;
  first.SetActiveUploads({{L"D:\\Work\\Alpha\\docs\\a.txt", Upload(L"D:\\Work\\Alpha\\docs\\a.txt", 524288, size)}});
  first.SetActiveDownloads({{7, Download(L"D:\\Work\\Beta\\b.txt", 10, L"")}});
  Publish(first);
  ASSERT_EQ(page.ActiveList().GetRowCount(), 2);
  // Sorted by the file.
  EXPECT_EQ(Row(page.ActiveList(), 0), L"1|Beta|b.txt|10 bytes of 10 bytes");
  // 524288 bytes are 512 KB and 1572864 are 1.5 MB. The row is second although its project comes
  // first in the alphabet, because "b.txt" sorts before "docs\a.txt".
  EXPECT_EQ(Row(page.ActiveList(), 1), L"0|Alpha|docs\\a.txt|512 KB of 1.5 MB");

  CScoreboardSyncReport second;
  // This report has no active transfers: all three current rows come from its completed lists,
  // which is how a finished transfer is seen once at its full size.
  second.SetCompletedUploads({Upload(L"D:\\Work\\Alpha\\docs\\a.txt", size, size)});
  second.SetCompletedDownloads({Download(L"D:\\Work\\Beta\\b.txt", 10, L"Ann Smith"), Download(L"D:\\Work\\Beta\\c.txt", 2048, L"")});
  Publish(second);
  ASSERT_EQ(page.ActiveList().GetRowCount(), 3);
  EXPECT_EQ(Row(page.ActiveList(), 2), L"0|Alpha|docs\\a.txt|1.5 MB of 1.5 MB");
  ASSERT_EQ(page.CompletedList().GetRowCount(), 3);
  // Newest first: the downloads came after the upload.
  EXPECT_EQ(Finished(page.CompletedList(), 0), L"1|Beta|c.txt|2 KB received");
  EXPECT_EQ(Finished(page.CompletedList(), 1), L"1|Beta|b.txt|10 bytes received (Ann Smith)");
  EXPECT_EQ(Finished(page.CompletedList(), 2), L"0|Alpha|docs\\a.txt|1.5 MB sent");

  // An empty report clears the current list, while the finished rows stay.
  CScoreboardSyncReport third;
  Publish(third);
  EXPECT_EQ(page.ActiveList().GetRowCount(), 0);
  EXPECT_EQ(page.CompletedList().GetRowCount(), 3);
  // A path outside the projects folder is reported and shown with empty texts.
  CScoreboardSyncReport outside;
  outside.SetActiveUploads({{L"E:\\Other\\x.txt", Upload(L"E:\\Other\\x.txt", 1, 2)}});
  Publish(outside);
  EXPECT_EQ(Row(page.ActiveList(), 0), L"0|||1 bytes of 2 bytes");
  // The expected log text is the failed expression itself, spaces included, so rewording that call
  // in the page breaks this check.
  EXPECT_TRUE(Logged("FormatPath( report.projectFolder, r.fileName, projectName, filePath )"));
}

TEST_F(ProjectStatusTest, SyncActionsBecomeRowsWithTheirTextAndDirection) {
  TestPanel& page = Open();
  CScoreboardSyncReport report;
  // Each entry is a path, an action code and a name. The name appears only where the action's text
  // has a place for it, as with the lock owner of code 18; the one given with code 99 is dropped.
  report.SetNotifications({{L"D:\\Work\\Alpha\\plan.doc", 18, L"Bob"},
                           {L"D:\\Work\\Alpha\\old.doc", 4, L""},
                           {L"E:\\Elsewhere\\x.doc", 1, L""},
                           {L"D:\\Work\\Alpha\\new.doc", 99, L"ignored"}});
  Publish(report);
  ASSERT_EQ(page.CompletedList().GetRowCount(), 4);
  EXPECT_EQ(Finished(page.CompletedList(), 3), L"1|Alpha|plan.doc|File Locked by Bob");
  EXPECT_EQ(Finished(page.CompletedList(), 2), L"0|Alpha|old.doc|Delete File");
  // Unlike a transfer outside the projects folder, an action there keeps its full path, in the
  // project column, and leaves the file empty.
  EXPECT_EQ(Finished(page.CompletedList(), 1), L"1|E:\\Elsewhere\\x.doc||File Renamed");
  // A code of a newer service still reads as words.
  EXPECT_EQ(Finished(page.CompletedList(), 0), L"0|Alpha|new.doc|Unknown Operation");
  // An unknown code is no action: the table does not take it in.
  EXPECT_EQ(CProjectStatusPanel::LookUpSyncAction(99).name, L"");
  // The name is the last part of the text's key, here ui.dialog.sync.srv_file_locked.
  EXPECT_EQ(CProjectStatusPanel::LookUpSyncAction(18).name, L"srv_file_locked");
  EXPECT_EQ(CProjectStatusPanel::LookUpSyncAction(18).direction, 1);
}

TEST_F(ProjectStatusTest, TheHeaderShowsTheTotalsAndTheTimeLeft) {
  TestPanel& page = Open();
  SetOnline(true);
  CScoreboardSyncReport report;
  report.upC = 3;
  report.upS = 2 * 1048576;
  // 1536.7 / 1024 is just over 1.5, hence "1.5 KB/s"; 3 in allLeft is short enough to read "Almost
  // done!".
  report.upBps = 1536.7;
  report.allLeft = 3;
  Publish(report);
  const std::wstring header = page.GetHeader();
  EXPECT_NE(header.find(L"<Bold>Outbound Syncing:</Bold>"), std::wstring::npos) << header;
  EXPECT_NE(header.find(L">3 files (2 MB) left, 1.5 KB/s<"), std::wstring::npos) << header;
  EXPECT_NE(header.find(L">Complete<"), std::wstring::npos) << "nothing inbound while online";
  EXPECT_NE(header.find(L"<Bold>Time Left:</Bold>"), std::wstring::npos);
  EXPECT_NE(header.find(L">Almost done!<"), std::wstring::npos);
  EXPECT_EQ(TabImage(), 7);

  // The score and the offline state are both set before the report is published, and the tab image
  // then changes from 7 to 8.
  board.SetScore(L"bool.sync.active", L"1", false, false);
  SetOnline(false);
  CScoreboardSyncReport later;
  // Only a count and a rate are given, so the line uses the text without a byte total. The idle
  // outbound side now reads "Agent Offline..." where an idle side read "Complete" while online.
  later.dnC = 2;
  later.dnBps = 100;
  Publish(later);
  EXPECT_NE(page.GetHeader().find(L">2 files left, 100 Bytes/s<"), std::wstring::npos) << page.GetHeader();
  EXPECT_NE(page.GetHeader().find(L">Agent Offline...<"), std::wstring::npos);
  EXPECT_EQ(page.GetHeader().find(L"Time Left:"), std::wstring::npos) << "no time left: no third row";
  EXPECT_EQ(TabImage(), 8);

  // Only the time is set and the agent is still offline: the third row depends on allLeft, not on
  // file counts or the connection. 120 seconds read as 2 minutes.
  CScoreboardSyncReport longer;
  longer.allLeft = 120;
  Publish(longer);
  EXPECT_NE(page.GetHeader().find(L">2 minutes<"), std::wstring::npos) << page.GetHeader();
}

TEST_F(ProjectStatusTest, TheFinishedItemsOutliveTheRunInTheMainWindowsColumnOrder) {
  {
    TestPanel& page = Open();
    CScoreboardSyncReport report;
    report.SetCompletedDownloads({Download(L"D:\\Work\\Alpha\\docs\\a.txt", 100, L"Ann")});
    report.SetNotifications({{L"D:\\Work\\Alpha\\b.txt", 4, L""}});
    Publish(report);
    ASSERT_EQ(page.CompletedList().GetRowCount(), 2);
    // Destroying the window makes the page save its finished items, so the file must be read after
    // this.
    window->DestroyProgressWindow();
  }
  const std::wstring path = ConfigFile(L"projects_completed.xml");
  std::string posix;
  platform::MapToPosixPath(path.c_str(), posix);
  // An outside parser checks that the file is well formed, so a fault shared by the program's own
  // writer and reader would still show. The test needs xmllint on the path.
  EXPECT_EQ(std::system(("xmllint --noout '" + posix + "'").c_str()), 0);
  XMLElement root;
  ASSERT_TRUE(XMLServices::LoadFromFile(path, root));
  // The first row is the newest item, the deletion, since actions are added after downloads.
  XMLElement row = root.FindChild(L"row");
  std::vector<std::wstring> columns;
  // Each column becomes "index:type:text". Type 2 is the time, whose value is replaced by a fixed
  // word because it changes with each run.
  for (XMLElement col = row.ChildrenBegin(), end = row.ChildrenEnd(); col != end; col.Next())
    columns.push_back(col.GetAttribute(L"i") + L":" + col.GetAttribute(L"t") + L":" +
                      (col.GetAttribute(L"t") == L"2" ? L"time" : col.GetText()));
  EXPECT_EQ(columns, (std::vector<std::wstring>{L"0:4:0", L"1:2:time", L"2:1:Alpha", L"3:1:b.txt", L"4:1:Delete File"}));

  // The old window must go first so that Open builds a new page. No report is published to it, so
  // its rows can only come from the saved file.
  window.reset();
  TestPanel& again = Open();
  ASSERT_EQ(again.CompletedList().GetRowCount(), 2);
  EXPECT_EQ(Finished(again.CompletedList(), 0), L"0|Alpha|b.txt|Delete File");
  EXPECT_EQ(Finished(again.CompletedList(), 1), L"1|Alpha|docs\\a.txt|100 bytes received (Ann)");
  // A double click shows the item in the projects folder.
  again.CompletedList().ClickItem(1, 3, true);
  // The row holds only "Alpha" and "docs\a.txt"; the full path is put together again with the
  // projects folder in front.
  EXPECT_EQ(again.shown, std::vector<std::wstring>{L"D:\\Work\\Alpha\\docs\\a.txt"});
  again.CompletedList().ClickItem(1, 3, false);
  // A single click on the same cell adds nothing, so the count stays at one.
  EXPECT_EQ(again.shown.size(), 1u);
}

}  // namespace
}  // namespace tarvo::test
