// The backup selection dialog as a user meets it: its size at each screen density, the headline, status
// icon, OK button and quota chart once the folder tree's count of a real folder has ended, a count that
// ends while another runs, the file types with their check list, the exclusions kept by Cancel, and the
// quota notification heard on a real scoreboard.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "UiTestSupport.h"
#include "WindowChecks.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/FeatureManager.h"
#include "ui/NewBackupDialog.h"
#include "ui/ShellRoots.h"

namespace tarvo::test {
namespace {

// Drive C: alone, no special folders.
class BackupDialogShell : public IShellRoots {
 public:
  std::vector<ShellRootItem> EnumerateDrives() override { return {{L"(C:) ", L"C:\\", -1}}; }
  bool GetSpecialFolder(int csidl, ShellRootItem&) override { return csidl == kCsidlDrives || csidl == kCsidlNetwork; }
};

// The dialog with the test's shell, a step after each message it handled, and the filter dialog answered
// by the test.
class TestBackupDialog : public Scripted<CNewBackupDialog> {
 public:
  TestBackupDialog(CTarvoBackupConfiguration* configuration, CTarvoBackupConfiguration* client, CTarvoScoreboard* board)
      : Scripted<CNewBackupDialog>(configuration, nullptr, client, board) {
    onInit = [this](Scripted<CNewBackupDialog>& d) { d.Tree().SetShellRootsForTests(&m_shell); };
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    const LRESULT result = Scripted<CNewBackupDialog>::WindowProc(message, wParam, lParam);
    if (after && m_hWnd) after(*this, message, wParam);
    return result;
  }
  bool OkEnabled() { return IsWindowEnabled(GetDlgItem(IDOK)) != FALSE; }
  bool HeadlineShown() { return IsWindowVisible(GetDlgItem(IDC_BACKUP_HEADLINE)) != FALSE; }

  std::function<void(TestBackupDialog&, UINT, WPARAM)> after;
  INT_PTR filterAnswer = IDCANCEL;
  std::list<std::wstring> filterMasks, filterFiles;
  int filterRuns = 0;

 protected:
  INT_PTR RunFilterDialog(std::list<std::wstring>& masks, std::list<std::wstring>& files) override {
    ++filterRuns;
    masks = filterMasks;
    files = filterFiles;
    return filterAnswer;
  }

 private:
  BackupDialogShell m_shell;
};

BackupSet MakeSet(const std::wstring& id, bool selected, bool readonly = false, bool selection = false) {
  BackupSet set;
  set.id = id;
  set.m_Name = id + L" set";
  set.selected = selected;
  set.readonly = readonly;
  set.selection = selection;
  set.include = {{L"Word documents", {L"*.doc"}}, {L"Text", {L"*.txt"}}};
  return set;
}

class NewBackupDialogTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_features = std::make_unique<CFeatureManager>(nullptr);
    SetFeatureManager(m_features.get());
    SetUIString(L"ui.dialog.backup.set.documents", L"Documents");
  }
  void TearDown() override {
    SetFeatureManager(nullptr);
    m_features.reset();
    UiTest::TearDown();
  }
  // The English captions of the chart's rows.
  void ChartTexts() {
    for (const auto& [key, text] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"ui.pie_chart.used", L"Your Used Space"},
             {L"ui.pie_chart.other", L"Projects and other Computers"},
             {L"ui.pie_chart.free_space", L"Available Space"},
             {L"ui.pie_chart.quota", L"Your Quota"},
             {L"ui.pie_chart.selections", L"Your Selections"}})
      SetUIString(key, text);
  }
  void Quota(CTarvoBackupConfiguration& configuration, int64_t total, int64_t mine = 0, int64_t other = 0) {
    QuotaRecord quota;
    quota.totalQuota = total;
    quota.totalThisComputer = mine;
    quota.totalOtherComputers = other;
    configuration.SetQuota(quota);
  }
  std::unique_ptr<CFeatureManager> m_features;
};

// The window is sized for the screen's density and keeps that size.
TEST_F(NewBackupDialogTest, WindowKeepsTheSizeOfItsScreensDensity) {
  struct Case {
    int dpi;
    LONG width, height;
  };
  for (const Case& c : {Case{96, 600, 530}, Case{110, 673, 607}, Case{120, 700, 662}, Case{144, 900, 795}}) {
    SCOPED_TRACE(c.dpi);
    platform::ui::test::SetLogPixels(c.dpi);
    CTarvoBackupConfiguration configuration;
    TestBackupDialog dialog(&configuration, nullptr, nullptr);
    RECT opened{}, resized{};
    dialog.script = [&](Scripted<CNewBackupDialog>& d) {
      opened = RectOf(d.m_hWnd);
      SetWindowPos(d.m_hWnd, nullptr, 0, 0, 300, 900, SWP_NOMOVE | SWP_NOZORDER);
      resized = RectOf(d.m_hWnd);
      platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(opened.right - opened.left, c.width);
    EXPECT_EQ(opened.bottom - opened.top, c.height);
    EXPECT_EQ(resized.right - resized.left, c.width);
    EXPECT_EQ(resized.bottom - resized.top, c.height);
  }
}

// The chart's legend in the room the dialog gives it, with all three slices (this computer, other
// computers, free space), the quota and the selection: no text over another, each inside the chart.
TEST_F(NewBackupDialogTest, TheChartsLegendKeepsItsTextsApartInItsNarrowRoom) {
  ChartTexts();
  CTarvoBackupConfiguration configuration;
  Quota(configuration, int64_t(10) << 30, int64_t(1) << 30, int64_t(2) << 30);
  TestBackupDialog dialog(&configuration, nullptr, nullptr);
  std::vector<CPieChartCtrl::LegendText> texts;
  RECT room{};
  dialog.script = [&](Scripted<CNewBackupDialog>& d) {
    GetClientRect(d.GetDlgItem(IDC_BACKUP_PIE), &room);
    texts = d.Pie().LegendTexts(room.right, room.bottom);
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  std::wstring shown;
  for (const auto& text : texts) shown += text.text + L"|";
  for (const wchar_t* word : {L"Your Used Space|", L"Projects and", L"Available Space|", L"Your Quota|", L"100%|",
                              L"10 GB|", L"Your Selections|"})
    EXPECT_NE(shown.find(word), std::wstring::npos) << Narrow(word) << " in " << Narrow(shown);
  auto rect = [](const CPieChartCtrl::LegendText& t) {
    return RECT{static_cast<LONG>(t.rect.X), static_cast<LONG>(t.rect.Y), static_cast<LONG>(t.rect.X + t.rect.Width),
                static_cast<LONG>(t.rect.Y + t.rect.Height)};
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(Inside(rect(texts[i]), room)) << Narrow(texts[i].text) << " at " << Describe(rect(texts[i]));
    for (size_t j = i + 1; j < texts.size(); ++j)
      EXPECT_FALSE(Overlap(rect(texts[i]), rect(texts[j]))) << Narrow(texts[i].text) << " and " << Narrow(texts[j].text);
  }
}

// While the tree counts, the headline says so (OK only for an unknown quota); once the last count ended
// the selection (1000 bytes) is judged against the quota: over it OK is off and the warning is
// orange-red, equal fits, an unknown quota hides the verdict. The chart follows at its next tick.
TEST_F(NewBackupDialogTest, VerdictOnceTheLastCountEnded) {
  std::filesystem::create_directories(Posix("Data"));
  std::ofstream(Posix("Data/a.bin"), std::ios::binary) << std::string(1000, 'x');
  struct Case {
    int64_t quota;
    std::wstring status;
    COLORREF color;
    std::wstring text;
    bool ok, headline;
    int64_t used, free;
    bool alert;
  };
  const std::wstring dontFit = L"<b>Warning:</b> Your selections exceeded your quota. Please un-choose some files.";
  const std::wstring fit = L"<b>Congratulations! Your selections fit within your Backup quota.</b>";
  const int64_t unlimited = std::numeric_limits<int64_t>::max();
  const Case cases[] = {
      {999, L"Alert", RGB(255, 69, 0), dontFit, false, true, 999, 0, true},
      {1000, L"OK", RGB(60, 167, 37), fit, true, true, 1000, 0, true},
      {-1, L"", 0, L"", true, false, 1000, -1, false},
      {0, L"", 0, L"", true, false, 1000, 0, false},  // not known yet: no verdict, no free space
      {unlimited, L"OK", RGB(60, 167, 37), fit, true, true, 1000, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quota);
    CTarvoBackupConfiguration configuration;
    configuration.IncludeFolder(Win(L"Data"));
    Quota(configuration, c.quota);
    TestBackupDialog dialog(&configuration, nullptr, nullptr);
    bool calculatingShown = false, okWhileCalculating = false, judged = false;
    std::wstring status, text;
    COLORREF color = 1;
    bool ok = false, headline = false;
    int64_t used = -2, free = -2;
    bool alert = false;
    dialog.after = [&](TestBackupDialog& d, UINT message, WPARAM wParam) {
      if (message == kSizeCountStarted) {
        calculatingShown = d.ShownStatus() == L"Calc" && d.HeadlineColor() == RGB(200, 40, 37) &&
                           d.HeadlineText() == L"<b>Calculating. Please wait...</b>" && d.HeadlineShown();
        okWhileCalculating = d.OkEnabled();
      } else if (message == kSizeCountsFinished && !judged) {
        judged = true;
        status = d.ShownStatus();
        text = d.HeadlineText();
        color = d.HeadlineColor();
        ok = d.OkEnabled();
        headline = d.HeadlineShown();
      } else if (message == WM_TIMER && wParam == kBackupPieTimer && judged) {
        used = d.Pie().GetSlices()[static_cast<size_t>(d.UsedSlice())].value;
        free = d.Pie().GetSlices()[static_cast<size_t>(d.FreeSlice())].value;
        alert = d.Pie().IsAlert();
        platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
      }
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(calculatingShown);
    EXPECT_EQ(okWhileCalculating, c.quota <= 0);
    EXPECT_EQ(status, c.status);
    if (c.headline) {
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(color, c.color);
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(headline, c.headline);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(free, c.free);
    EXPECT_EQ(alert, c.alert);
  }
}

// The end of the counts reported while a count still runs only lowers the pending count: the headline,
// the icon and OK stay as they are.
TEST_F(NewBackupDialogTest, AnEndReportedWhileACountRunsOnlyLowersThePendingCount) {
  std::filesystem::create_directories(Posix("Data"));
  CTarvoBackupConfiguration configuration;
  configuration.IncludeFolder(Win(L"Data"));
  Quota(configuration, 5000);
  TestBackupDialog dialog(&configuration, nullptr, nullptr);
  bool checked = false;
  dialog.after = [&](TestBackupDialog& d, UINT message, WPARAM) {
    if (message != kSizeCountStarted || checked) return;
    checked = true;
    ASSERT_GT(d.Tree().WorkerCount(), 0u);
    SendMessageW(d.m_hWnd, kSizeCountsFinished, 0, 0);
    EXPECT_EQ(d.PendingCalculations(), 0);
    EXPECT_EQ(d.ShownStatus(), L"Calc");
    EXPECT_EQ(d.HeadlineText(), L"<b>Calculating. Please wait...</b>");
    EXPECT_FALSE(d.OkEnabled());
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(checked);
}

// The file types: with all types chosen the list is disabled; "Only these types" enables every item
// (read-only ones too) and each check goes to the configuration at once. Cancel puts the sets back;
// the exclusions stored through the filter dialog stay.
TEST_F(NewBackupDialogTest, FileTypesFollowTheChecksAndCancelRestoresTheSetsNotTheExclusions) {
  CTarvoBackupConfiguration configuration;
  configuration.SetBackupSets({MakeSet(L"all", true), MakeSet(L"documents", false), MakeSet(L"music", false, true, true)});
  TestBackupDialog dialog(&configuration, nullptr, nullptr);
  dialog.filterAnswer = IDOK;
  dialog.filterMasks = {L"*.bak"};
  dialog.filterFiles = {L"C:\\pagefile.sys"};
  std::vector<bool> enabledAtStart, enabledAfterOnly;
  std::vector<int> checksAtStart;
  std::wstring firstItem, tip;
  std::vector<bool> selectedWhileOpen;
  dialog.script = [&](Scripted<CNewBackupDialog>& d) {
    CSCheckListBox& list = d.SetList();
    firstItem = ListLines(list.GetSafeHwnd()).front();
    for (int i = 0; i < list.GetCount(); ++i) {
      enabledAtStart.push_back(list.IsEnabled(i));
      checksAtStart.push_back(list.GetCheck(i));
    }
    EXPECT_EQ(SendMessageW(d.GetDlgItem(IDC_BACKUP_ALL_TYPES), BM_GETCHECK, 0, 0), BST_CHECKED);
    platform::ui::test::Click(d.GetDlgItem(IDC_BACKUP_SELECTED_TYPES));
    for (int i = 0; i < list.GetCount(); ++i) enabledAfterOnly.push_back(list.IsEnabled(i));
    EXPECT_TRUE(platform::ui::test::ClickListBoxCheck(list.GetSafeHwnd(), 0));
    std::vector<BackupSet> sets;
    configuration.GetBackupSets(sets);
    for (const BackupSet& set : sets) selectedWhileOpen.push_back(set.selected);
    platform::ui::test::Click(d.GetDlgItem(IDC_BACKUP_EXCLUDE));
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(firstItem, L"Documents");
  EXPECT_EQ(enabledAtStart, (std::vector<bool>{false, false}));
  EXPECT_EQ(checksAtStart, (std::vector<int>{BST_UNCHECKED, BST_CHECKED})) << "a read-only set shows the catalogue's choice";
  EXPECT_EQ(enabledAfterOnly, (std::vector<bool>{true, true}));
  EXPECT_EQ(selectedWhileOpen, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(dialog.filterRuns, 1);
  std::vector<BackupSet> sets;
  configuration.GetBackupSets(sets);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_TRUE(sets[0].selected);
  EXPECT_FALSE(sets[1].selected);
  std::list<std::wstring> masks, files;
  configuration.GetFilters(masks);
  configuration.GetExcludedFiles(files);
  EXPECT_EQ(masks, (std::list<std::wstring>{L"*.bak"}));
  EXPECT_EQ(files, (std::list<std::wstring>{L"C:\\pagefile.sys"}));

  // A catalogue of the "all" set alone: an empty list, all types chosen.
  CTarvoBackupConfiguration onlyAll;
  onlyAll.SetBackupSets({MakeSet(L"all", false)});
  TestBackupDialog plain(&onlyAll, nullptr, nullptr);
  int count = -1;
  plain.script = [&](Scripted<CNewBackupDialog>& d) {
    count = d.SetList().GetCount();
    EXPECT_EQ(SendMessageW(d.GetDlgItem(IDC_BACKUP_ALL_TYPES), BM_GETCHECK, 0, 0), BST_CHECKED);
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(plain.DoModal(), IDCANCEL);
  EXPECT_EQ(count, 0);
}

// The client's quota notification, heard on the scoreboard's thread, brings the client's quota into the
// edited configuration and the chart's total; once the dialog is gone it hears nothing more.
TEST_F(NewBackupDialogTest, QuotaNotificationRefreshesTheChartUntilTheDialogEnds) {
  CTarvoScoreboard board{"backup"};
  ScoreRecorder recorder;
  board.Subscribe(&recorder);
  ASSERT_TRUE(board.Start());
  CTarvoBackupConfiguration client, configuration;
  Quota(configuration, 1000);
  Quota(client, 4000, 100, 200);
  int64_t total = 0;
  {
    TestBackupDialog dialog(&configuration, &client, &board);
    dialog.script = [&](Scripted<CNewBackupDialog>& d) {
      EXPECT_EQ(d.Pie().GetTotal(), 1000);
      board.NotifyQuotaChanged();
    };
    dialog.after = [&](TestBackupDialog& d, UINT message, WPARAM) {
      if (message != WM_BACKUP_QUOTA_CHANGED) return;
      total = d.Pie().GetTotal();
      platform::ui::test::Click(d.GetDlgItem(IDOK));
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
  }
  EXPECT_EQ(total, 4000);
  QuotaRecord quota;
  configuration.GetQuota(quota);
  EXPECT_EQ(quota.totalOtherComputers, 200);
  board.NotifyQuotaChanged();
  EXPECT_TRUE(recorder.Sync(board));
  board.Stop();
}

// Opened before the server has sent the quota, the dialog blocks nothing and its chart says the quota is
// not known; the first figures then judge the selection counted before them.
TEST_F(NewBackupDialogTest, AQuotaNotKnownYetBlocksNothingUntilTheFirstFiguresJudge) {
  ChartTexts();
  std::filesystem::create_directories(Posix("Data"));
  std::ofstream(Posix("Data/a.bin"), std::ios::binary) << std::string(1000, 'x');
  CTarvoScoreboard board{"backup"};
  ASSERT_TRUE(board.Start());
  CTarvoBackupConfiguration client, configuration;
  configuration.IncludeFolder(Win(L"Data"));
  TestBackupDialog dialog(&configuration, &client, &board);
  bool judged = false, looked = false, okBefore = false, headlineBefore = true, okAfter = true;
  std::wstring legendBefore, headlineAfter;
  dialog.after = [&](TestBackupDialog& d, UINT message, WPARAM wParam) {
    if (message == kSizeCountsFinished) judged = true;
    if (message == WM_TIMER && wParam == kBackupPieTimer && judged && !looked) {
      looked = true;
      okBefore = d.OkEnabled();
      headlineBefore = d.HeadlineShown();
      RECT room{};
      GetClientRect(d.GetDlgItem(IDC_BACKUP_PIE), &room);
      for (const auto& text : d.Pie().LegendTexts(room.right, room.bottom)) legendBefore += text.text + L"|";
      Quota(client, 999);
      board.NotifyQuotaChanged();
    }
    if (message == WM_BACKUP_QUOTA_CHANGED) {
      okAfter = d.OkEnabled();
      headlineAfter = d.HeadlineShown() ? d.HeadlineText() : L"";
      platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
    }
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  board.Stop();
  ASSERT_TRUE(looked);
  EXPECT_TRUE(okBefore);
  EXPECT_FALSE(headlineBefore);
  EXPECT_NE(legendBefore.find(L"Your Quota|Not known yet|"), std::wstring::npos) << Narrow(legendBefore);
  for (const wchar_t* wrong : {L"Unlimited", L"|0 bytes", L"100%"})
    EXPECT_EQ(legendBefore.find(wrong), std::wstring::npos) << Narrow(legendBefore);
  EXPECT_FALSE(okAfter);
  EXPECT_EQ(headlineAfter, L"<b>Warning:</b> Your selections exceeded your quota. Please un-choose some files.");
}

// The dialog on a real screen with the texts of the built-in table, as the user reads it.
class NewBackupDialogTextsOnScreen : public OnScreen<NewBackupDialogTest> {};

TEST_F(NewBackupDialogTextsOnScreen, TheDialogShowsItsOwnWords) {
  LoadBuiltInStrings();
  CTarvoBackupConfiguration configuration;
  Quota(configuration, int64_t(10) << 30, int64_t(1) << 30, int64_t(2) << 30);
  TestBackupDialog dialog(&configuration, nullptr, nullptr);
  std::vector<std::wstring> shown, raw;
  std::wstring title;
  bool saved = false;
  dialog.script = [&](Scripted<CNewBackupDialog>& d) {
    shown = ShownTexts(d.m_hWnd);
    raw = RawCaptions(d.m_hWnd);
    title = platform::ui::test::ShownText(d.m_hWnd);
    saved = SaveScreenshot(d.m_hWnd, "BackupSelectionTexts");
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(saved);
  EXPECT_EQ(raw, std::vector<std::wstring>{});
  EXPECT_EQ(title, L"Desktop Agent Manage Backups");
  for (const wchar_t* text : {L"Manage Backups", L"Select folders for backup:", L"Back up File Types", L"All File Types",
                              L"Only these types:", L"Exclude Types", L"Finish", L"Cancel"})
    EXPECT_TRUE(Shows(shown, text)) << testing::PrintToString(std::wstring(text));
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

// The dialog on a real X display (Xvfb, a window manager and a tray) with the agent's own brand, as the
// program shows it: once the count of the selected folder ended and the chart has its figures, the
// window lies inside the screen and holds every control, each text whole and clear of the others.
class NewBackupDialogOnScreen : public NewBackupDialogTest {
 protected:
  void SetUp() override {
    if (!display.Available()) GTEST_SKIP() << display.Reason();
    NewBackupDialogTest::SetUp();
    set = true;
    ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  }
  void TearDown() override {
    if (set) NewBackupDialogTest::TearDown();
  }
  XDisplay display;
  bool set = false;
};

TEST_F(NewBackupDialogOnScreen, TheWindowHoldsItsContentAndItsChartOnceTheCountEnded) {
  ChartTexts();
  std::filesystem::create_directories(Posix("Data"));
  std::ofstream(Posix("Data/a.bin"), std::ios::binary) << std::string(400000, 'x');
  CTarvoBackupConfiguration configuration;
  configuration.IncludeFolder(Win(L"Data"));
  Quota(configuration, 1000000, 0, 200000);  // other computers: the chart's three slices
  TestBackupDialog dialog(&configuration, nullptr, nullptr);
  dialog.onInit = {};  // the drives and special folders as the shell gives them, with their pictures
  bool judged = false, looked = false;
  dialog.after = [&](TestBackupDialog& d, UINT message, WPARAM wParam) {
    if (message == kSizeCountsFinished) judged = true;
    if (message == WM_TIMER && wParam == kBackupPieTimer && judged && !looked) {
      looked = true;
      EXPECT_EQ(d.ShownStatus(), L"OK");
      // Every row of the folder tree (the user's files, the computer, its drive, the network) shows the
      // system's picture of its kind beside its name.
      HWND tree = d.GetDlgItem(IDC_BACKUP_TREE);
      std::wistringstream rows(platform::ui::test::TreeViewRows(tree));
      int pictured = 0;
      for (std::wstring row; std::getline(rows, row);) {
        row.erase(0, row.find_first_not_of(L' '));
        if (row.size() > 4 && row[row.size() - 4] == L' ' && row[row.size() - 3] == L'[') row.resize(row.size() - 4);
        EXPECT_TRUE(platform::ui::test::TreeViewRowShowsPicture(tree, row)) << Narrow(row);
        ++pictured;
      }
      EXPECT_GE(pictured, 4);
      // In its fixed size the rows fit between the header band and the button band.
      ExpectProgramWindowLooksRight(d.m_hWnd, "BackupSelection");
      platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
    }
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(looked);
}

// While the folder tree counts, the status icon's "Calculating" strip turns by itself on the screen; the
// pointer resting on a file type shows that type's tip beside it, and the tip goes when the pointer
// leaves the list.
TEST_F(NewBackupDialogOnScreen, TheCalculatingIconTurnsAndAFileTypeShowsItsTipUnderThePointer) {
  CTarvoBackupConfiguration configuration;
  Quota(configuration, 1000000, 0, 200000);
  configuration.SetBackupSets({MakeSet(L"all", false), MakeSet(L"documents", true), MakeSet(L"photos", false)});
  TestBackupDialog dialog(&configuration, nullptr, nullptr);
  std::set<int> frames;
  std::set<std::vector<COLORREF>> pictures;
  std::wstring tipTitle;
  RECT tip{};
  bool tipGone = false;
  std::wstring status;
  dialog.script = [&](Scripted<CNewBackupDialog>& opened) {
    auto& d = static_cast<TestBackupDialog&>(opened);
    SendMessageW(d.m_hWnd, kSizeCountStarted, 0, 0);  // the tree began a count
    HWND icon = d.GetDlgItem(IDC_BACKUP_ANIMATION);
    RECT area{};
    GetWindowRect(icon, &area);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until && d.ShownStatus() == L"Calc" &&
           (frames.size() < 4 || pictures.size() < 3)) {
      platform::ui::ProcessEvents(20);
      frames.insert(d.Animation().CurrentFrame());
      pictures.insert(platform::ui::test::ScreenPixels(area));
    }
    status = d.ShownStatus();
    const std::string calculating = ScreenshotPath("BackupSelectionCalculating");
    platform::ui::test::SaveScreenPicture(std::wstring(calculating.begin(), calculating.end()).c_str(), d.m_hWnd);

    HWND list = d.GetDlgItem(IDC_BACKUP_SETS);
    RECT line{};
    ASSERT_TRUE(platform::ui::test::ListBoxLineRect(list, 1, &line));
    platform::ui::test::MovePointer({(line.left + line.right) / 2, (line.top + line.bottom) / 2});
    for (int i = 0; i < 100 && !d.SetList().TipShown(); ++i) platform::ui::ProcessEvents(20);
    if (const CSCheckListBox::Tip* shown = d.SetList().ShownTip()) tipTitle = shown->title;
    tip = d.SetList().TipWindow().ScreenRect();
    const std::string shot = ScreenshotPath("BackupSelectionFileTypeTip");
    platform::ui::test::SaveScreenPicture(std::wstring(shot.begin(), shot.end()).c_str());
    RECT window = RectOf(d.m_hWnd);
    platform::ui::test::MovePointer({window.right + 40, window.bottom + 40});
    for (int i = 0; i < 100 && d.SetList().TipShown(); ++i) platform::ui::ProcessEvents(20);
    tipGone = !d.SetList().TipShown() && d.SetList().TipWindow().Window() == nullptr;
    platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(status, L"Calc") << "still counting";
  EXPECT_GE(frames.size(), 4u) << "the strip's frames follow each other without anyone stepping them";
  EXPECT_GE(pictures.size(), 3u) << "the icon on the screen changes as it turns";
  EXPECT_EQ(tipTitle, L"photos set") << "the tip of the second file type (the first is the documents set)";
  EXPECT_GT(tip.right - tip.left, 20);
  EXPECT_GT(tip.bottom - tip.top, 10);
  EXPECT_TRUE(tipGone);
}

TEST_F(NewBackupDialogOnScreen, BeforeTheQuotaIsKnownTheChartSaysSo) {
  LoadBuiltInStrings();
  std::filesystem::create_directories(Posix("Data"));
  std::ofstream(Posix("Data/a.bin"), std::ios::binary) << std::string(400000, 'x');
  CTarvoBackupConfiguration configuration;
  configuration.IncludeFolder(Win(L"Data"));
  TestBackupDialog dialog(&configuration, nullptr, nullptr);
  bool judged = false, looked = false;
  dialog.after = [&](TestBackupDialog& d, UINT message, WPARAM wParam) {
    if (message == kSizeCountsFinished) judged = true;
    if (message == WM_TIMER && wParam == kBackupPieTimer && judged && !looked) {
      looked = true;
      EXPECT_TRUE(d.OkEnabled());
      EXPECT_FALSE(d.HeadlineShown());
      ExpectProgramWindowLooksRight(d.m_hWnd, "BackupSelectionQuotaNotKnown");
      platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
    }
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(looked);
}

}  // namespace
}  // namespace tarvo::test
