// The settings sheet's projects page as a user meets it in the sheet: the project list from the
// project-sync client's copy of the service's report, the options moved between the controls and the
// working copy, the Office controls by what the machine has, and the subscription changes that reach the
// client scoreboard only after OK (as "$projectSubRequest" and "commitKnownProjects").
#include <gtest/gtest.h>

#include <utility>

#include "../../scoreboard/ScoreboardTestSupport.h"
#include "Core/RegistryKey.h"
#include "../../synchost/FixedProjectList.h"
#include "UiTestSupport.h"
#include "WindowChecks.h"
#include "synchost/ProjectSyncClient.h"
#include "config/DisplayFormats.h"
#include "config/FeatureManager.h"
#include "desktop/DesktopIntegrationHandler.h"
#include "synchost/SyncReports.h"
#include "ui/sync/AddProjectDialog.h"
#include "ui/sync/ProjectSettings.h"
#include "win_listviewevents.h"
#include "win_prompt.h"

namespace tarvo::test {
namespace {

constexpr int64_t kKeptFree = 524288000;

SyncProjectRecord PageProject(const wchar_t* id, bool subscribed, int64_t size, bool outOfQuota = false) {
  SyncProjectRecord record;
  record.id = id;
  record.name = std::wstring(L"Name ") + id;
  record.owner = L"ann";
  record.subscribed = subscribed;
  record.known = true;
  record.totalSize = size;
  record.totalFiles = 4;
  record.outOfQuota = outOfQuota;
  return record;
}

class PageSyncClient : public CProjectSyncClient {
 public:
  PageSyncClient(CTarvoScoreboard* board, CClientConfiguration* settings)
      : CProjectSyncClient(nullptr), m_board(board), m_settings(settings) {}
  int64_t freeBytes = int64_t(1) << 40;
  std::vector<std::wstring> askedPaths;

 protected:
  CTarvoScoreboard* Board() override { return m_board; }
  CClientConfiguration* Settings() override { return m_settings; }
  int64_t GetFreeDiskSpace(const std::wstring& path) override {
    askedPaths.push_back(path);
    return freeBytes;
  }

 private:
  CTarvoScoreboard* m_board;
  CClientConfiguration* m_settings;
};

class PagePrompt : public platform::IPrompt {
 public:
  int ShowMessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override {
    texts.push_back(text);
    return IDOK;
  }
  std::vector<std::wstring> texts;
};

// The page with the machine's answers set by the test. atInit runs at the end of the page's
// initialisation (before the list arrived), withList once the list is first shown.
class TestPage : public CProjectSettings {
 public:
  bool online = true;
  bool lockingAllowed = true;
  int generation = 8;
  bool registered = false;
  bool registeredAfterInstall = true;
  int installs = 0;
  std::vector<std::wstring> explored;
  std::function<void(TestPage&)> atInit, withList;
  std::function<void(CAddProjectDialog&)> picker;  // what the user does in the add-project dialog

  BOOL OnInitDialog() override {
    BOOL result = CProjectSettings::OnInitDialog();
    if (atInit) atInit(*this);
    return result;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    LRESULT result = CProjectSettings::WindowProc(message, wParam, lParam);
    if (message == WM_PROJECTS_REFRESH)
      if (auto script = std::exchange(withList, nullptr)) script(*this);
    return result;
  }
  HWND Sheet() const { return GetParent(m_hWnd); }
  HWND Item(int id) const { return GetDlgItem(id); }
  void Press(int id) { platform::ui::test::Click(GetDlgItem(id)); }
  void PressSheet(int id) { platform::ui::test::Click(::GetDlgItem(Sheet(), id)); }
  void Tick(const std::wstring& key) {
    for (int i = 0; i < Report().GetRowCount(); ++i)
      if (Report().GetReportRow(i)->GetKey() == key)
        platform::ui::test::ClickListViewCell(GetDlgItem(IDC_PROJECTS_LIST), i, 0, false);
    platform::ui::test::ProcessListViewEvents();
  }
  std::vector<std::wstring> Keys() {
    std::vector<std::wstring> keys;
    for (int i = 0; i < Report().GetRowCount(); ++i) keys.push_back(Report().GetReportRow(i)->GetKey());
    std::sort(keys.begin(), keys.end());
    return keys;
  }

 protected:
  bool IsOnline() override { return online; }
  bool OfficeLockingAllowed() override { return lockingAllowed; }
  int GetOfficeGeneration() override { return generation; }
  bool IsOfficeAddinRegistered() override { return registered; }
  void InstallOfficeAddin() override {
    ++installs;
    registered = registeredAfterInstall;
  }
  void ExploreFolder(const std::wstring& folder) override { explored.push_back(folder); }
  INT_PTR PickProjects() override {
    Scripted<CAddProjectDialog> dialog(m_hWnd, &m_Projects, &m_PendingSubscribe, &m_PendingUnsubscribe, false);
    dialog.script = [this](CAddProjectDialog& d) { picker(d); };
    return dialog.DoModal();
  }
};

// In the add-project dialog: only the project of the key checked, then OK.
std::function<void(CAddProjectDialog&)> PickOnly(const std::wstring& key) {
  return [key](CAddProjectDialog& d) {
    d.Report().SelectAll(false);
    for (int i = 0; i < d.Report().GetRowCount(); ++i)
      if (d.Report().GetReportRow(i)->GetKey() == key) d.Report().ClickItem(i, 0, false);
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
}

class ProjectSettingsTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    for (const auto& [key, text] : kTexts) SetUIString(key, text);
    m_settings->SetProjectsFolderPath(L"C:\\Projects");
    m_features = std::make_unique<CFeatureManager>(nullptr);
    m_features->SetFeature(L'2', L'1');
    SetFeatureManager(m_features.get());
    m_previousPrompt = platform::SetPrompt(&prompt);
    board.Subscribe(&recorder);
    ASSERT_TRUE(board.Start());
    client = std::make_unique<PageSyncClient>(&board, m_settings.get());
    client->Start();
    CSettingsSheet::SetStartPage(kProjectsPageId);
  }
  void TearDown() override {
    client->OnShutdown();
    client.reset();
    board.Unsubscribe(&recorder);
    board.Stop();
    platform::SetPrompt(m_previousPrompt);
    SetFeatureManager(nullptr);
    CSettingsSheet::SetStartPage(109);
    UiTest::TearDown();
  }

  // The service's project report as it reaches the client.
  void Publish(const SyncProjectRecords& records) {
    FixedProjectList list;
    list.OnProjectListReceived(true, records);
    CScoreboardSyncProjectReport report;
    report.SetProjects(list);
    report.PostTo(&board);
    ASSERT_TRUE(recorder.Sync(board));
    recorder.Clear();
  }
  INT_PTR RunSheet(TestPage& page) {
    CSettingsSheet sheet(L"Tarvo", nullptr, {m_settings.get(), nullptr, nullptr, nullptr}, {&page});
    return sheet.DoModal();
  }
  // What reached the service: "$projectSubRequest" as "+id=name" and "-id" entries, then
  // "commitKnownProjects", in posting order.
  std::vector<std::wstring> Sent() {
    EXPECT_TRUE(recorder.Sync(board));
    std::vector<std::wstring> sent;
    for (const CScoreboardNotification& n : recorder.Notifications()) {
      if (n.GetName() == L"commitKnownProjects") sent.push_back(L"commit");
      if (n.GetName() != CScoreboardSubscriptionRequest::kName) continue;
      std::map<std::wstring, std::wstring> add;
      std::set<std::wstring> unsub;
      CScoreboardSubscriptionRequest request(&add, &unsub);
      EXPECT_TRUE(n.GetObject(request));
      for (const auto& [id, name] : add) sent.push_back(L"+" + id + L"=" + name);
      for (const std::wstring& id : unsub) sent.push_back(L"-" + id);
    }
    return sent;
  }

  static inline const std::vector<std::pair<std::wstring, std::wstring>> kTexts = {
      {L"ui.dialog.projects.loading", L"Loading Project List..."},
      {L"ui.dialog.projects.empty", L"No Subscribed Projects"},
      {L"ui.dialog.projects.project_description", L"%files% files, %bytes%"},
      {L"ui.dialog.projects.project_outofspace", L"{out of space}"},
      {L"ui.dialog.projects.too_much", L"Not enough disk space available for your selections totally %size%"},
      {L"ui.dialog.projects.install", L"Install Microsoft Office Support"},
      {L"ui.dialog.projects.radio_1", L"Automatically sync"},
      {L"ui.dialog.add_project.proj_status", L"%files% files, %bytes%"},
  };

  std::unique_ptr<CFeatureManager> m_features;
  platform::IPrompt* m_previousPrompt = nullptr;
  PagePrompt prompt;
  CTarvoScoreboard board{"client"};
  ScoreRecorder recorder;
  std::unique_ptr<PageSyncClient> client;
};

// Until the list arrives it reads "Loading Project List..." with both buttons off; then the subscribed
// projects are rows ("{out of space}" straight after the size), and "Sync Projects..." is on while a
// project is not shown. Offline only the subscribed projects are asked for, so it stays off.
TEST_F(ProjectSettingsTest, TheSubscribedProjectsAreListedOnceTheListArrives) {
  Publish({PageProject(L"a", true, 1000, true), PageProject(L"b", false, 2000), PageProject(L"c", true, 3000)});
  for (bool online : {true, false}) {
    SCOPED_TRACE(online);
    TestPage page;
    page.online = online;
    std::wstring loadingText, status, caption;
    bool syncOnAtFirst = true, unsyncOnAtFirst = true, syncOn = false, unsyncOn = false;
    std::vector<std::wstring> keys, shown, raw;
    page.atInit = [&](TestPage& p) {
      loadingText = p.Report().GetNoItemsText();
      syncOnAtFirst = IsWindowEnabled(p.Item(IDC_PROJECTS_SYNC));
      unsyncOnAtFirst = IsWindowEnabled(p.Item(IDC_PROJECTS_UNSYNC));
      caption = TextOf(p.Item(IDC_PROJECTS_AUTO_SYNC));
      shown = ShownTexts(p.m_hWnd);
      raw = RawCaptions(p.m_hWnd, false);
    };
    page.withList = [&](TestPage& p) {
      keys = p.Keys();
      CSReportRow* row = p.Report().FindRow(L"a");
      status = row ? row->GetItem(3)->GetCaption() : L"<none>";
      syncOn = IsWindowEnabled(p.Item(IDC_PROJECTS_SYNC));
      unsyncOn = IsWindowEnabled(p.Item(IDC_PROJECTS_UNSYNC));
      p.PressSheet(IDCANCEL);
    };
    EXPECT_EQ(RunSheet(page), IDCANCEL);
    EXPECT_EQ(loadingText, L"Loading Project List...");
    EXPECT_FALSE(syncOnAtFirst);
    EXPECT_FALSE(unsyncOnAtFirst);
    EXPECT_EQ(caption, L"Automatically sync");
    // Every caption of the template shows its text, the group box's title too.
    EXPECT_EQ(raw, std::vector<std::wstring>{});
    for (const wchar_t* text : {L"Sync Settings", L"When new projects are created:", L"Ask me before syncing",
                                L"Synced Projects:", L"Sync Projects...", L"Unsync Projects"})
      EXPECT_TRUE(Shows(shown, text)) << testing::PrintToString(std::wstring(text));
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"a", L"c"}));
    EXPECT_EQ(status, L"4 files, " + FormatFileSize(1000) + L"{out of space}");
    EXPECT_EQ(syncOn, online);
    EXPECT_TRUE(unsyncOn);
  }
  EXPECT_TRUE(Sent().empty());
}

// Marking two subscribed projects and "Unsync Projects" removes both rows and turns "Sync Projects..."
// on; OK sends them as one request and commits the known projects; Cancel sends nothing. With no row
// left the list reads "No Subscribed Projects" and "Unsync Projects" is off.
TEST_F(ProjectSettingsTest, UnsyncedProjectsReachTheServiceOnlyAfterOk) {
  Publish({PageProject(L"a", true, 10), PageProject(L"b", true, 20)});
  for (int button : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(button);
    recorder.Clear();
    TestPage page;
    page.online = false;
    std::vector<std::wstring> keysAfter;
    std::wstring emptyText;
    bool syncOn = false, unsyncOn = true;
    page.withList = [&](TestPage& p) {
      p.Press(IDC_PROJECTS_UNSYNC);  // nothing ticked: nothing changes
      p.Tick(L"a");
      p.Tick(L"b");
      p.Press(IDC_PROJECTS_UNSYNC);
      keysAfter = p.Keys();
      emptyText = p.Report().GetNoItemsText();
      syncOn = IsWindowEnabled(p.Item(IDC_PROJECTS_SYNC));
      unsyncOn = IsWindowEnabled(p.Item(IDC_PROJECTS_UNSYNC));
      p.PressSheet(button);
    };
    RunSheet(page);
    EXPECT_TRUE(keysAfter.empty());
    EXPECT_EQ(emptyText, L"No Subscribed Projects");
    EXPECT_TRUE(syncOn);
    EXPECT_FALSE(unsyncOn);
    EXPECT_EQ(page.PendingUnsubscribe(), (std::set<std::wstring>{L"a", L"b"}));
    if (button == IDCANCEL) EXPECT_TRUE(Sent().empty());
    else EXPECT_EQ(Sent(), (std::vector<std::wstring>{L"-a", L"-b", L"commit"}));
  }
}

// Picks in the add-project dialog are rows of the page and are sent with their names after OK. Picks
// that would leave 500 MB or less free on the projects drive are refused with the page's message, and
// every pending pick goes, an earlier one too, while the pending unsyncs stay.
TEST_F(ProjectSettingsTest, PicksThatLeaveTooLittleRoomAreAllDropped) {
  Publish({PageProject(L"gone", true, 1000), PageProject(L"x", false, 4000), PageProject(L"y", false, 3000)});
  TestPage page;
  std::vector<std::wstring> keysAfterFirst, keysAfterSecond;
  std::set<std::wstring> subscribeAfterSecond;
  page.withList = [&](TestPage& p) {
    // Room for the first pick (4000 less the 1000 unsynced), exactly 500 MB left after the second.
    client->freeBytes = kKeptFree + 6000;
    p.Tick(L"gone");
    p.Press(IDC_PROJECTS_UNSYNC);
    p.picker = PickOnly(L"x");
    p.Press(IDC_PROJECTS_SYNC);
    keysAfterFirst = p.Keys();
    p.picker = PickOnly(L"y");
    p.Press(IDC_PROJECTS_SYNC);
    keysAfterSecond = p.Keys();
    subscribeAfterSecond = p.PendingSubscribe();
    p.PressSheet(IDOK);
  };
  RunSheet(page);
  EXPECT_EQ(keysAfterFirst, (std::vector<std::wstring>{L"x"}));
  EXPECT_TRUE(keysAfterSecond.empty());
  EXPECT_TRUE(subscribeAfterSecond.empty());
  EXPECT_EQ(prompt.texts, (std::vector<std::wstring>{L"Not enough disk space available for your selections totally " +
                                                     FormatFileSize(6000)}));
  EXPECT_EQ(client->askedPaths, (std::vector<std::wstring>{L"C:\\Projects", L"C:\\Projects"}));
  EXPECT_EQ(Sent(), (std::vector<std::wstring>{L"-gone", L"commit"}));
}

TEST_F(ProjectSettingsTest, PicksAreSentWithTheirNamesAfterOk) {
  Publish({PageProject(L"x", false, 4000), PageProject(L"y", false, 5)});
  TestPage page;
  page.picker = [](CAddProjectDialog& d) {
    platform::ui::test::Click(d.GetDlgItem(IDC_ADD_PROJECT_SELECT_ALL));
    platform::ui::test::Click(d.GetDlgItem(IDOK));
  };
  page.withList = [&](TestPage& p) {
    p.Press(IDC_PROJECTS_SYNC);
    p.PressSheet(IDOK);
  };
  RunSheet(page);
  EXPECT_EQ(Sent(), (std::vector<std::wstring>{L"+x=Name x", L"+y=Name y", L"commit"}));
}

// "projects_subscription" 2 checks the third radio, 3 the second, anything else the first; leaving the
// page writes 2, 3 or 1. The check boxes follow their settings; the hidden delete-warning box passes
// "sync_confirm_delete" through unchanged.
TEST_F(ProjectSettingsTest, TheOptionsMoveBetweenTheControlsAndTheWorkingCopy) {
  struct Case {
    const wchar_t* stored;
    int radio;
    int clicked;  // 0: none
    const wchar_t* written;
  } cases[] = {
      {L"2", IDC_PROJECTS_MANUAL, 0, L"2"},
      {L"3", IDC_PROJECTS_ASK, 0, L"3"},
      {L"0", IDC_PROJECTS_AUTO_SYNC, 0, L"1"},
      {L"7", IDC_PROJECTS_AUTO_SYNC, IDC_PROJECTS_ASK, L"3"},
      {L"1", IDC_PROJECTS_AUTO_SYNC, IDC_PROJECTS_MANUAL, L"2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    m_settings->SetString(L"projects_subscription", c.stored);
    m_settings->SetBool(L"di_overlays_no_green", true);
    m_settings->SetBool(L"sync_confirm_delete", false);
    TestPage page;
    std::vector<int> checked;
    bool greenBox = false, deleteBox = false;
    page.withList = [&](TestPage& p) {
      for (int id : {IDC_PROJECTS_AUTO_SYNC, IDC_PROJECTS_ASK, IDC_PROJECTS_MANUAL})
        if (SendMessageW(p.Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED) checked.push_back(id);
      greenBox = SendMessageW(p.Item(IDC_PROJECTS_HIDE_GREEN), BM_GETCHECK, 0, 0) == BST_CHECKED;
      deleteBox = SendMessageW(p.Item(IDC_PROJECTS_NO_DELETE_WARNING), BM_GETCHECK, 0, 0) == BST_CHECKED;
      if (c.clicked) p.Press(c.clicked);
      p.Press(IDC_PROJECTS_HIDE_GREEN);
      p.PressSheet(IDOK);
    };
    RunSheet(page);
    EXPECT_EQ(checked, std::vector<int>{c.radio});
    EXPECT_TRUE(greenBox);
    EXPECT_TRUE(deleteBox);
    EXPECT_EQ(m_settings->GetString(L"projects_subscription"), c.written);
    EXPECT_FALSE(m_settings->GetBool(L"di_overlays_no_green"));
    EXPECT_FALSE(m_settings->GetBool(L"sync_confirm_delete"));
  }
}

// Which Office controls show: the automatic-lock box only with the add-in registered and its locking
// box checked (at once when it is checked), the install button only where the add-in could be installed
// and is not; the locking box is left as it is where Office or the account cannot lock.
TEST_F(ProjectSettingsTest, TheOfficeControlsFollowWhatTheMachineHas) {
  struct Case {
    bool allowed;
    int generation;
    bool registered;
    bool lockingOn;
    bool autoLock, install, locking;  // shown
  } cases[] = {
      {false, 8, true, true, false, false, true},  {true, 4, true, true, false, false, true},
      {true, 0, false, true, false, false, true},  {true, 9, true, true, true, false, true},
      {true, 6, true, false, false, false, true},  {true, 8, false, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.allowed << " " << c.generation << " " << c.registered << " " << c.lockingOn);
    m_settings->SetBool(L"auto_lock_enabled", c.lockingOn);
    TestPage page;
    page.lockingAllowed = c.allowed;
    page.generation = c.generation;
    page.registered = c.registered;
    bool autoLock = false, install = false, locking = false, autoLockAfterCheck = false;
    std::wstring installText;
    page.withList = [&](TestPage& p) {
      autoLock = IsWindowVisible(p.Item(IDC_PROJECTS_AUTO_LOCK));
      install = IsWindowVisible(p.Item(IDC_PROJECTS_INSTALL_OFFICE));
      locking = IsWindowVisible(p.Item(IDC_PROJECTS_OFFICE_LOCKING));
      installText = TextOf(p.Item(IDC_PROJECTS_INSTALL_OFFICE));
      if (c.registered && !c.lockingOn && c.allowed) {
        p.Press(IDC_PROJECTS_OFFICE_LOCKING);
        autoLockAfterCheck = IsWindowVisible(p.Item(IDC_PROJECTS_AUTO_LOCK));
      }
      p.PressSheet(IDCANCEL);
    };
    RunSheet(page);
    EXPECT_EQ(autoLock, c.autoLock);
    EXPECT_EQ(install, c.install);
    EXPECT_EQ(locking, c.locking);
    if (c.install) EXPECT_EQ(installText, L"Install Microsoft Office Support");
    if (c.registered && !c.lockingOn && c.allowed) EXPECT_TRUE(autoLockAfterCheck);
  }
}

// The install button installs the add-in, marks it enabled and ends the sheet as OK does (the page's
// options and the pending changes go too), also when the add-in is still not registered afterwards.
TEST_F(ProjectSettingsTest, InstallingTheOfficeSupportEndsTheSheetAsOk) {
  Publish({PageProject(L"a", true, 10)});
  for (bool registers : {true, false}) {
    SCOPED_TRACE(registers);
    recorder.Clear();
    m_settings->SetBool(L"office_plugin_enabled", false);
    m_settings->SetString(L"projects_subscription", L"1");
    TestPage page;
    page.registeredAfterInstall = registers;
    page.withList = [&](TestPage& p) {
      p.Tick(L"a");
      p.Press(IDC_PROJECTS_UNSYNC);
      p.Press(IDC_PROJECTS_ASK);
      p.Press(IDC_PROJECTS_INSTALL_OFFICE);
    };
    EXPECT_EQ(RunSheet(page), IDOK);
    EXPECT_EQ(page.installs, 1);
    EXPECT_TRUE(m_settings->GetBool(L"office_plugin_enabled"));
    EXPECT_EQ(m_settings->GetString(L"projects_subscription"), L"3");
    EXPECT_EQ(Sent(), (std::vector<std::wstring>{L"-a", L"commit"}));
  }
}

// "Open Workplace Folder" publishes the desktop-integration pipe's name for the shell extension and
// opens the working copy's projects folder.
TEST_F(ProjectSettingsTest, OpenWorkplaceFolderPublishesThePipeAndExploresTheFolder) {
  TestPage page;
  page.withList = [&](TestPage& p) {
    p.Press(IDC_PROJECTS_OPEN_FOLDER);
    p.PressSheet(IDCANCEL);
  };
  RunSheet(page);
  EXPECT_EQ(page.explored, (std::vector<std::wstring>{L"C:\\Projects"}));
  std::wstring pipe;
  EXPECT_TRUE(CRegistryKey(RegistryLocation(2, L"SOFTWARE\\Tarvo\\DI")).GetValue(pipe, L"DI41"));
  EXPECT_EQ(pipe, BrandDesktopPipeName());
  EXPECT_FALSE(pipe.empty());
}

// The page on a real screen with the texts of the built-in table, as the user reads it in the sheet.
class ProjectSettingsOnScreen : public OnScreen<ProjectSettingsTest> {};

TEST_F(ProjectSettingsOnScreen, ThePageShowsItsOwnWords) {
  LoadBuiltInStrings();
  Publish({PageProject(L"a", true, 1000), PageProject(L"c", true, 3000)});
  TestPage page;
  std::vector<std::wstring> shown, raw, columns;
  bool saved = false;
  page.withList = [&](TestPage& p) {
    shown = ShownTexts(p.m_hWnd);
    raw = RawCaptions(p.m_hWnd, false);
    saved = SaveScreenshot(GetParent(p.m_hWnd), "ProjectsPage");
    p.PressSheet(IDCANCEL);
  };
  EXPECT_EQ(RunSheet(page), IDCANCEL);
  EXPECT_TRUE(saved);
  EXPECT_EQ(raw, std::vector<std::wstring>{});
  for (const wchar_t* text : {L"Sync Settings", L"Automatically sync", L"Ask me before syncing",
                              L"Don't ask me, I will manually add projects to the list below:",
                              L"Hide green check marks for in-sync files", L"Synced Projects:",
                              L"Open Workplace Folder", L"Sync Projects...", L"Unsync Projects"})
    EXPECT_TRUE(Shows(shown, text)) << testing::PrintToString(std::wstring(text));
}

// The add-project dialog as a person opens it from the page ("Sync Projects..."), with the agent's brand:
// the projects not yet synced in its list, readable, inside the window.
class AddProjectDialogOnScreen : public OnScreen<ProjectSettingsTest> {};

TEST_F(AddProjectDialogOnScreen, TheProjectsToPickAreReadable) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  Publish({PageProject(L"a", true, 1000), PageProject(L"x", false, 4000), PageProject(L"y", false, 3000)});
  TestPage page;
  bool looked = false;
  page.withList = [&](TestPage& p) {
    p.picker = [&](CAddProjectDialog& d) {
      looked = true;
      EXPECT_EQ(d.Report().GetRowCount(), 2);
      ExpectProgramWindowLooksRight(d.m_hWnd, "AddProjectDialog");
      platform::ui::test::Click(d.GetDlgItem(IDCANCEL));
    };
    p.Press(IDC_PROJECTS_SYNC);
    p.PressSheet(IDCANCEL);
  };
  RunSheet(page);
  EXPECT_TRUE(looked);
}

}  // namespace
}  // namespace tarvo::test
