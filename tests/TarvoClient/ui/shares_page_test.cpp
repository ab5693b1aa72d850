// The backups page inside the real settings sheet as a user works it: the folder rows with their
// storage status, folders dropped from the file manager (shortcuts resolved, roots refused, files
// ignored), Add through the picker, Remove with its one question, Explore, and the backup selection
// dialog opened by the start id 325 and by the upgrade's request; OK hands the folders to the client.
#include <gtest/gtest.h>

#include <cwchar>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "RecordingPrompt.h"
#include "SecondSettingsPage.h"
#include "UiTestSupport.h"
#include "WaitUntil.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "platform_settings.h"
#include "ui/SharesPage.h"
#include "win_dropfiles.h"
#include "win_listviewevents.h"
#include "win_popupmenu.h"

namespace tarvo::test {
namespace {

// The page with a script that runs once it is open, and the backup selection dialog answered by the
// test instead of the user.
class TestSharesPage : public CSharesPage {
 public:
  BOOL OnInitDialog() override {
    BOOL result = CSharesPage::OnInitDialog();
    PostMessageW(m_hWnd, kRunScript, 0, 0);
    return result;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRunScript) {
      if (auto run = std::exchange(script, nullptr)) run(*this);
      return 0;
    }
    return CSharesPage::WindowProc(message, wParam, lParam);
  }
  // Runs the step once the messages posted so far have been handled.
  void Then(std::function<void(TestSharesPage&)> step) {
    script = std::move(step);
    PostMessageW(m_hWnd, kRunScript, 0, 0);
  }
  HWND Sheet() const { return GetParent(m_hWnd); }
  HWND ListWindow() { return List().GetSafeHwnd(); }
  // The rows' texts of the column, in list order.
  std::vector<std::wstring> Column(int column) {
    std::vector<std::wstring> texts;
    for (int row = 0; row < List().GetItemCount(); ++row) texts.push_back(List().GetItemText(row, column));
    return texts;
  }

  std::function<void(TestSharesPage&)> script;
  int backupDialogRuns = 0;
  INT_PTR backupDialogAnswer = IDOK;

 protected:
  INT_PTR RunBackupDialog() override {
    ++backupDialogRuns;
    return backupDialogAnswer;
  }

 private:
  static constexpr UINT kRunScript = WM_APP + 79;
};

class SharesPageTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_registry = std::make_unique<TarvoClientSettings>(false);
    m_registry->Init();
    m_features = std::make_unique<CFeatureManager>(nullptr);
    SetFeatureManager(m_features.get());
    m_features->SetFeature(L'B', L'1');
    for (wchar_t storage : {L'n', L'r', L'x'}) m_features->SetFeature(storage, L'0');
    SetUIString(L"ui.dialog.shares.not_allowed", L"Not allowed");
    SetUIString(L"ui.dialog.shares.msg.selectremove", L"Select folders to remove");
    CSettingsSheet::SetStartPage(kSharesPageId);
    m_board.Subscribe(&m_recorder);
    ASSERT_TRUE(m_board.Start());
  }
  void TearDown() override {
    m_board.Stop();
    for (const std::string& variable : m_mapped) unsetenv(variable.c_str());
    platform::ReloadSettings();
    platform::ui::test::SetFolderBrowserUser(nullptr);
    platform::ui::test::SetPopupMenuUser(nullptr);
    SetFeatureManager(nullptr);
    m_features.reset();
    m_registry.reset();
    CSettingsSheet::SetStartPage(109);
    UiTest::TearDown();
  }
  // A folder under C: that exists, by its Windows path.
  std::wstring Folder(const std::string& relative) {
    std::filesystem::create_directories(Posix(relative));
    std::wstring wide(relative.begin(), relative.end());
    for (wchar_t& c : wide) c = c == L'/' ? L'\\' : c;
    return Win(wide);
  }
  void MapDrive(char letter, const std::string& options) {
    const std::string folder = std::string("drive-") + letter;
    std::filesystem::create_directories(Posix(folder + "/Data"));
    const std::string variable = std::string("TARVO_DRIVE_") + letter;
    setenv(variable.c_str(), (Posix(folder) + options).c_str(), 1);
    m_mapped.push_back(variable);
    platform::ReloadSettings();
  }
  // Runs the sheet with the page (and the other page) until the script closes it; the sheet's result.
  INT_PTR Run(std::function<void(TestSharesPage&)> script) {
    m_page.script = std::move(script);
    SSettingsTargets targets{&m_settings_, &m_client, &m_network, nullptr, &m_board};
    CSettingsSheet sheet(L"Tarvo", nullptr, targets, {&m_page, &m_other});
    return sheet.DoModal();
  }
  static void Press(HWND sheet, int id) { platform::ui::test::Click(GetDlgItem(sheet, id)); }

  std::unique_ptr<TarvoClientSettings> m_registry;
  std::unique_ptr<CFeatureManager> m_features;
  CClientConfiguration m_settings_;
  CTarvoBackupConfiguration m_client;  // the client engine's: the server's storage figures
  CNetworkConfiguration m_network;
  CTarvoScoreboard m_board{"shares"};
  ScoreRecorder m_recorder;
  TestSharesPage m_page;
  SecondSettingsPage m_other{kAdaptersPageId};  // a second tab, so that the page can be left and chosen again
  std::vector<std::string> m_mapped;
};

// Each folder's row: the name (made unique), the path and what the server holds of it, matched by the
// exact path; a folder on storage the backups may not use reads as not allowed.
TEST_F(SharesPageTest, RowsShowTheStorageOfEachFolder) {
  MapDrive('N', ";type=remote;unc=\\\\Srv\\Share");
  struct Case {
    std::wstring path;
    int64_t stored, total;
    bool record;
    std::wstring name, status;
  };
  const std::vector<Case> cases = {
      {Folder("Empty"), 0, 0, true, L"Empty", L"Fully Backed Up (0 bytes)"},
      {Folder("Music"), 1536, 1536, true, L"Music", L"Fully Backed Up (1.5 KB)"},
      {Folder("Half"), 50, 100, true, L"Half", L"50% Backed Up"},
      {Folder("Almost"), 999, 1000, true, L"Almost", L"99% Backed Up"},
      {Folder("Grown"), 5, 0, true, L"Grown", L"100% Backed Up"},
      {Folder("Fresh"), 0, 0, false, L"Fresh", L"New"},
      {Folder("A/Photos"), 1, 1, true, L"Photos", L"Fully Backed Up (1 bytes)"},
      {Folder("B/Photos"), 0, 0, false, L"Photos_1", L"New"},
      {L"N:\\Data", 10, 10, true, L"Data", L"Not allowed"},
  };
  std::vector<FolderStorageRecord> records;
  for (const Case& c : cases) {
    m_client.IncludeFolder(c.path);
    if (c.record) records.push_back({c.total, c.stored, c.path});
  }
  // A record of another letter case is another folder.
  const std::wstring mixed = Folder("Mixed");
  m_client.IncludeFolder(mixed);
  std::wstring lower = mixed;
  for (wchar_t& ch : lower) ch = static_cast<wchar_t>(std::towlower(ch));
  records.push_back({7, 7, lower});
  m_client.SetFolderStorage(records);

  std::map<std::wstring, std::pair<std::wstring, std::wstring>> rows;  // path: name, status
  std::wstring networkAllowed;
  Run([&](TestSharesPage& page) {
    const std::vector<std::wstring> names = page.Column(0), paths = page.Column(1), statuses = page.Column(2);
    for (size_t i = 0; i < paths.size(); ++i) rows[paths[i]] = {names[i], statuses[i]};
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << "rows sorted by name";
    m_features->SetFeature(L'n', L'1');
    networkAllowed = page.GetFolderStatusText(L"N:\\Data");
    Press(page.Sheet(), IDCANCEL);
  });
  ASSERT_EQ(rows.size(), cases.size() + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(rows[c.path].first, c.name);
    EXPECT_EQ(rows[c.path].second, c.status);
  }
  EXPECT_EQ(rows[mixed].second, L"New");
  EXPECT_EQ(networkAllowed, L"Fully Backed Up (10 bytes)");
}

// Dropped folders are added, a shortcut (another program's link file or a symbolic link) adds its
// target; a root is refused with the message, files and shortcuts to files add nothing; Add takes the
// picked folder. OK hands the folders to the client's configuration, whose storage figures stay.
TEST_F(SharesPageTest, DropsAndAddIncludeFoldersAndOkHandsThemOn) {
  RecordingPrompt prompt;
  InstalledPrompt installed(&prompt);
  const std::wstring dropped = Folder("Dropped"), target = Folder("Target"), linked = Folder("Linked"), picked = Folder("Picked");
  WriteFileBytes("file.txt", "text");
  WriteFileBytes("folder.desktop", "[Desktop Entry]\nType=Link\nName=Target\nURL=file://" + Posix("Target") + "\n");
  WriteFileBytes("document.desktop", "[Desktop Entry]\nType=Link\nName=File\nURL=file://" + Posix("file.txt") + "\n");
  ASSERT_EQ(symlink(Posix("Linked").c_str(), Posix("link-to-folder").c_str()), 0);
  m_client.SetFolderStorage({{100, 40, dropped}});
  platform::ui::test::SetFolderBrowserUser([&](platform::ui::test::FolderBrowserUser& user) {
    user.GoTo(picked);
    user.PressOk();
  });
  std::vector<std::wstring> paths;
  const INT_PTR result = Run([&](TestSharesPage& page) {
    EXPECT_TRUE(platform::ui::test::DropFiles(page.ListWindow(), {dropped, Win(L"folder.desktop"), Win(L"link-to-folder")}));
    EXPECT_TRUE(prompt.boxes.empty());
    EXPECT_TRUE(platform::ui::test::DropFiles(page.ListWindow(), {L"C:\\", Win(L"file.txt"), Win(L"document.desktop")}));
    Press(page.m_hWnd, IDC_SHARES_ADD);
    paths = page.Column(1);
    Press(page.Sheet(), IDOK);
  });
  EXPECT_EQ(result, IDCANCEL) << "no agent setting changed";
  std::sort(paths.begin(), paths.end());
  std::vector<std::wstring> expected = {dropped, linked, picked, target};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  ASSERT_EQ(prompt.boxes.size(), 1u) << "the root only";
  EXPECT_EQ(prompt.boxes[0].text, L"This folder type not supported for backup");
  IncludedFolderMap live;
  m_client.GetIncludedFolders(live);
  std::vector<std::wstring> livePaths;
  for (const auto& [name, path] : live) livePaths.push_back(path);
  std::sort(livePaths.begin(), livePaths.end());
  EXPECT_EQ(livePaths, expected);
  std::vector<FolderStorageRecord> storage;
  m_client.GetFolderStorage(storage);
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_EQ(storage[0].bytesStored, 40);
}

// Remove without a selection says so; with rows selected it asks once: No keeps them all, Yes (here
// through the list's menu) releases each; Cancel of the sheet leaves the client's folders as they were.
TEST_F(SharesPageTest, RemoveAsksOnceForTheSelectedRows) {
  RecordingPrompt prompt(IDNO);
  InstalledPrompt installed(&prompt);
  for (const char* name : {"One", "Two", "Three"}) m_client.IncludeFolder(Folder(name));
  std::vector<std::wstring> afterNo, afterYes;
  bool removeEnabledAtStart = true, removeEnabledWithSelection = false;
  std::vector<UINT> menuCommands;
  platform::ui::test::SetPopupMenuUser([&](const std::vector<platform::ui::PopupMenuEntry>& entries, int) {
    for (const auto& entry : entries) menuCommands.push_back(entry.id);
    return entries.empty() ? 0u : entries[0].id;
  });
  Run([&](TestSharesPage& page) {
    HWND remove = page.GetDlgItem(IDC_SHARES_REMOVE);
    removeEnabledAtStart = IsWindowEnabled(remove);
    // The command itself (the menu's Remove) without a selection.
    SendMessageW(page.m_hWnd, WM_COMMAND, MAKEWPARAM(ID_SHARES_REMOVE, BN_CLICKED), 0);
    platform::ui::test::SelectListViewRowsAsUser(page.ListWindow(), {0, 2});  // One, Two (sorted: One, Three, Two)
    platform::ui::test::ProcessListViewEvents();
    removeEnabledWithSelection = IsWindowEnabled(remove);
    Press(page.m_hWnd, IDC_SHARES_REMOVE);
    afterNo = page.Column(0);
    prompt.answer = IDYES;
    platform::ui::test::SelectListViewRowsAsUser(page.ListWindow(), {0, 2});
    platform::ui::test::RightClickListView(page.ListWindow(), 0);
    platform::ui::test::ProcessListViewEvents();
    // The menu's command comes back as a posted message.
    for (int turn = 0; turn < 50 && page.List().GetItemCount() != 1; ++turn) platform::ui::test::ProcessListViewEvents();
    afterYes = page.Column(0);
    Press(page.Sheet(), IDCANCEL);
  });
  EXPECT_FALSE(removeEnabledAtStart);
  EXPECT_TRUE(removeEnabledWithSelection);
  EXPECT_EQ(menuCommands, (std::vector<UINT>{ID_SHARES_REMOVE}));
  ASSERT_EQ(prompt.boxes.size(), 3u);
  EXPECT_EQ(prompt.boxes[0].text, L"Select folders to remove");
  EXPECT_EQ(prompt.boxes[1].text, L"Remove selected folders?");
  EXPECT_EQ(prompt.boxes[2].text, L"Remove selected folders?");
  EXPECT_EQ(afterNo, (std::vector<std::wstring>{L"One", L"Three", L"Two"}));
  EXPECT_EQ(afterYes, (std::vector<std::wstring>{L"Three"}));
  IncludedFolderMap live;
  m_client.GetIncludedFolders(live);
  EXPECT_EQ(live.size(), 3u) << "Cancel applies nothing";
}

// The start id 325 opens the page and, once it is shown, the backup selection dialog; the upgrade's
// request does the same once and is cleared. After the dialog's OK no column shows a sort mark.
TEST_F(SharesPageTest, BackupDialogOpensOnceForStartId325AndForTheUpgradesRequest) {
  m_client.IncludeFolder(Folder("Docs"));
  m_client.IncludeFolder(Folder("Audio"));
  struct Case {
    int startId;
    bool upgradeRequest;
    int runs;
  };
  for (const Case& c : {Case{kBackupSelectionDialogId, false, 1}, Case{kSharesPageId, true, 1}, Case{kSharesPageId, false, 0}}) {
    SCOPED_TRACE(c.startId);
    m_board.SetUpgradeAction(c.upgradeRequest ? L"SHOW_BACKUP_DIALOG" : L"");
    ASSERT_TRUE(m_recorder.Sync(m_board));
    CSettingsSheet::SetStartPage(c.startId);
    m_page.backupDialogRuns = 0;
    int runsAtFirstActivation = -1, runsAtSecondActivation = -1;
    std::vector<int> marks;
    Run([&](TestSharesPage& first) {
      // The activation's own posts come first.
      first.Then([&](TestSharesPage& page) {
        runsAtFirstActivation = page.backupDialogRuns;
        // Leaving and choosing the tab again asks nothing more.
        EXPECT_TRUE(platform::ui::SheetSelectPage(page.Sheet(), 1));
        EXPECT_TRUE(platform::ui::SheetSelectPage(page.Sheet(), 0));
        page.Then([&](TestSharesPage& again) {
          runsAtSecondActivation = again.backupDialogRuns;
          platform::ui::test::ClickListViewHeader(again.ListWindow(), 1);
          platform::ui::test::ProcessListViewEvents();
          marks.push_back(again.List().GetSortMark(1));
          EXPECT_EQ(again.Column(0), (std::vector<std::wstring>{L"Audio", L"Docs"}));
          platform::ui::test::ClickListViewHeader(again.ListWindow(), 1);
          platform::ui::test::ProcessListViewEvents();
          marks.push_back(again.List().GetSortMark(1));
          EXPECT_EQ(again.Column(0), (std::vector<std::wstring>{L"Docs", L"Audio"})) << "descending by path";
          Press(again.m_hWnd, IDC_SHARES_MANAGE);
          marks.push_back(again.List().GetSortMark(1));
          Press(again.Sheet(), IDCANCEL);
        });
      });
    });
    EXPECT_EQ(runsAtFirstActivation, c.runs);
    EXPECT_EQ(runsAtSecondActivation, c.runs);
    EXPECT_EQ(marks, (std::vector<int>{HDF_SORTUP, HDF_SORTDOWN, 0}));
    ASSERT_TRUE(m_recorder.Sync(m_board));
    EXPECT_EQ(m_board.GetUpgradeAction(), L"");
  }
}

// The folders the backups may no longer use are released and named, by the kind of storage that holds
// them and the feature switch that kind needs (network 'n', optical 'r', removable or on a USB bus 'x');
// a folder on a fixed disk, the others' folders and the rest of each drive's choices stay.
TEST_F(SharesPageTest, UnacceptableFoldersAreReleasedAndNamedByTheirStorageAndSwitch) {
  MapDrive('N', ";type=remote;unc=\\\\Srv\\Share");
  MapDrive('R', ";type=cdrom");
  MapDrive('X', ";type=removable");
  MapDrive('U', ";type=fixed;bus=usb");
  const std::wstring fixed = Folder("Kept");
  const wchar_t* const kinds[] = {L"N:\\Data", L"R:\\Data", L"X:\\Data", L"U:\\Data"};
  const struct {
    const wchar_t* on;      // the storage switches that are on
    std::vector<std::wstring> refused;
  } cases[] = {
      {L"", {L"N:\\Data", L"R:\\Data", L"U:\\Data", L"X:\\Data"}},
      {L"n", {L"R:\\Data", L"U:\\Data", L"X:\\Data"}},
      {L"r", {L"N:\\Data", L"U:\\Data", L"X:\\Data"}},
      {L"x", {L"N:\\Data", L"R:\\Data"}},
      {L"nrx", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "on: \"" << _W2S(c.on) << "\"");
    for (wchar_t storage : {L'n', L'r', L'x'}) m_features->SetFeature(storage, std::wcschr(c.on, storage) ? L'1' : L'0');
    m_client.ClearFolders();
    m_client.IncludeFolder(fixed);
    for (const wchar_t* folder : kinds) {
      m_client.IncludeFolder(folder);
      m_client.ExcludeFolder(std::wstring(folder) + L"\\Skip");
    }
    std::vector<std::wstring> removed;
    EXPECT_EQ(RemoveUnacceptableFolders(m_client, removed), !c.refused.empty());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, c.refused);
    IncludedFolderMap left;
    m_client.GetIncludedFolders(left);
    EXPECT_EQ(left.size(), 5 - c.refused.size());
    // Only the folder itself went: its drive keeps the other choices made on it (the exclusions).
    std::vector<FolderDescriptor> chosen;
    m_client.GetFolderDescriptors(chosen);
    EXPECT_EQ(chosen.size(), 1 + 4 + 4 - c.refused.size());
    removed.clear();
    EXPECT_FALSE(RemoveUnacceptableFolders(m_client, removed)) << "nothing more to remove";
    EXPECT_TRUE(removed.empty());
  }
}

// Explore opens each selected folder in the file manager; without a selection it says so.
TEST_F(SharesPageTest, ExploreOpensEachSelectedFolder) {
  WriteFileBytes("tools/launcher", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n");
  chmod(Posix("tools/launcher").c_str(), 0755);
  setenv("TARVO_LAUNCHER", Posix("tools/launcher").c_str(), 1);
  m_mapped.push_back("TARVO_LAUNCHER");
  platform::ReloadSettings();
  RecordingPrompt prompt;
  InstalledPrompt installed(&prompt);
  for (const char* name : {"First", "Second", "Third"}) m_client.IncludeFolder(Folder(name));
  Run([&](TestSharesPage& page) {
    SendMessageW(page.m_hWnd, WM_COMMAND, MAKEWPARAM(ID_SHARES_EXPLORE, BN_CLICKED), 0);
    platform::ui::test::SelectListViewRowsAsUser(page.ListWindow(), {0, 1});
    platform::ui::test::ClickListViewCell(page.ListWindow(), 1, 0, true);
    for (int turn = 0; turn < 10; ++turn) platform::ui::test::ProcessListViewEvents();
    Press(page.Sheet(), IDCANCEL);
  });
  ASSERT_EQ(prompt.boxes.size(), 1u);
  EXPECT_EQ(prompt.boxes[0].text, L"Select one or more shares to explore");
  std::vector<std::string> lines;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::istringstream in(ReadFileBytes("tools/launcher.log"));
        lines.clear();
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines.size() >= 2;
      },
      std::chrono::seconds(10), "the file manager's two windows"));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{Posix("First"), Posix("Second")}));
}

}  // namespace
}  // namespace tarvo::test
