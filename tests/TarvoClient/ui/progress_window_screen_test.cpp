// The progress window on a real display as the program makes it (the project sync and backup pages):
// the backup headline follows a running upload, the sync page's actions read as words, and every list
// column is wide enough for its caption and its cells; a screenshot of each page.
#include <string>
#include <vector>

#include "ProgressPageTestSupport.h"
#include "backup/TarvoBackupConfiguration.h"
#include "scoreboard/ScoreboardStorageReport.h"
#include "scoreboard/ScoreboardSyncReport.h"
#include "ui/ProgressPages.h"
#include "ui/ProjectStatusPanel.h"
#include "ui/StorageProgressDialog.h"
#include "win_commctrl.h"

namespace tarvo::test {
namespace {

class ProgressWindowOnScreen : public OnScreen<ProgressPageTest> {
 protected:
  void SetUp() override {
    OnScreen<ProgressPageTest>::SetUp();
    if (IsSkipped()) return;
    SetFeatures(L"B121");  // project sync and backup
    CreateDirectoryW(L"C:\\Docs", nullptr);
    backup.IncludeFolder(L"C:\\Docs");
  }

  // Pixels the text takes in the list's font.
  static int TextWidth(HWND list, const std::wstring& text) {
    HDC dc = GetDC(list);
    HGDIOBJ before = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, before);
    ReleaseDC(list, dc);
    return size.cx;
  }
  // The columns of the report's list that are too narrow for their caption or one of their cells.
  static std::vector<std::wstring> NarrowColumns(CSReportCtrl& report) {
    std::vector<std::wstring> narrow;
    HWND list = report.GetSafeHwnd();
    const auto& columns = report.GetColumns();
    for (size_t c = 0; c < columns.size(); ++c) {
      const int width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
      // A caption, a cell's text: its width and the margins around it.
      if (!columns[c].caption.empty() && TextWidth(list, columns[c].caption) + 8 > width)
        narrow.push_back(columns[c].caption + L" " + std::to_wstring(width));
      for (int r = 0; r < report.GetRowCount(); ++r) {
        CReportItem* item = report.GetReportRow(r)->GetItem(columns[c].item);
        if (!item || item->GetIconIndex() >= 0) continue;
        if (TextWidth(list, item->GetCaption()) + 6 > width) narrow.push_back(item->GetCaption() + L" " + std::to_wstring(width));
      }
    }
    return narrow;
  }

  CTarvoBackupConfiguration backup;
};

TEST_F(ProgressWindowOnScreen, PagesShowTheirStateInListsWideEnoughForTheirTexts) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  SetOnline(true);
  CUnifiedProgressDialog progress(nullptr, MakeProgressPageFactory({&board, &backup, nullptr}));
  progress.ShowProgressWindow();
  ASSERT_EQ(progress.Pages().size(), 2u);
  auto* sync = dynamic_cast<CProjectStatusPanel*>(progress.Pages()[0].get());
  auto* store = dynamic_cast<CStorageProgressDialog*>(progress.Pages()[1].get());
  ASSERT_TRUE(sync && store);

  SyncUploadRecord upload;
  upload.fileName = L"D:\\Work\\Alpha\\docs\\plan.doc";
  upload.bytesCompleted = 524288;
  upload.fileSize = 1572864;
  CScoreboardSyncReport report;
  report.upC = 1;
  report.upS = 1048576;
  report.upBps = 2048;
  report.allLeft = 512;
  report.SetActiveUploads({{upload.fileName, upload}});
  report.SetNotifications({{L"D:\\Work\\Alpha", 11, L""}, {L"D:\\Work\\Alpha\\notes.txt", 18, L"Bob"}});
  report.SetProjectFolderAndPost(L"D:\\Work", &board);
  Deliver();

  CScoreboardStorageReport storage;  // the totals have not counted the file yet
  storage.bytesPerSecond = 4096;
  storage.AddActiveFile(L"C:\\Docs\\Reports\\2026 budget.xlsx", 81920, 327680, 25, L"");
  Post(storage);

  // The sync page: the actions in words, the direction as a picture (no number), columns that fit.
  ASSERT_EQ(sync->CompletedList().GetRowCount(), 2);
  std::vector<std::wstring> actions;
  for (int r = 0; r < 2; ++r) actions.push_back(sync->CompletedList().GetReportRow(r)->GetItem(4)->GetCaption());
  EXPECT_EQ(actions, (std::vector<std::wstring>{L"File Locked by Bob", L"Sync Project"}));
  wchar_t icon[16] = {0};
  LVITEMW cell{};
  cell.iSubItem = 0;
  cell.pszText = icon;
  cell.cchTextMax = 16;
  SendMessageW(sync->CompletedList().GetSafeHwnd(), LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&cell));
  EXPECT_EQ(std::wstring(icon), L"");
  // The direction is the program's arrow picture.
  LVITEMW image{};
  image.mask = LVIF_IMAGE;
  image.iSubItem = 0;
  image.iImage = -1;
  ASSERT_TRUE(SendMessageW(sync->CompletedList().GetSafeHwnd(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&image)));
  EXPECT_GE(image.iImage, 0);
  EXPECT_EQ(NarrowColumns(sync->ActiveList()), std::vector<std::wstring>{});
  EXPECT_EQ(NarrowColumns(sync->CompletedList()), std::vector<std::wstring>{});
  ExpectProgramWindowLooksRight(progress.GetSafeHwnd(), "ProgressSyncPage");

  // The backup page: pending while the file is sent, its lists' columns fit.
  platform::ui::SheetSelectPage(progress.GetSafeHwnd(), 1);
  const std::wstring headline = store->GetHeadline();
  EXPECT_EQ(headline.find(L"Complete"), std::wstring::npos) << headline;
  EXPECT_NE(headline.find(L">1 file (240 KB) pending backup of 240 KB total<"), std::wstring::npos) << headline;
  EXPECT_NE(headline.find(L">1 minute (uploading 4 KB per second)<"), std::wstring::npos) << headline;
  ASSERT_EQ(store->ActiveList().GetRowCount(), 1);
  EXPECT_EQ(NarrowColumns(store->ActiveList()), std::vector<std::wstring>{});
  ExpectProgramWindowLooksRight(progress.GetSafeHwnd(), "ProgressBackupPageUploading");
  CScoreboardStorageReport done;
  done.AddCompletedFile(L"C:\\Docs\\Reports\\2026 budget.xlsx", 327680);
  Post(done);
  ASSERT_EQ(store->CompletedList().GetRowCount(), 1);
  EXPECT_EQ(NarrowColumns(store->CompletedList()), std::vector<std::wstring>{});
  ExpectProgramWindowLooksRight(progress.GetSafeHwnd(), "ProgressBackupPage");
}

}  // namespace
}  // namespace tarvo::test
