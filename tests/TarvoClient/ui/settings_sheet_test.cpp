// The settings sheet: which pages show and in what order, where it starts, the page contract as a user
// drives it (tabs chosen, OK and Cancel pressed), and what OK applies to the client engine's objects.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "ui/BrandPicture.h"
#include "ui/SettingsSheet.h"

namespace tarvo::test {
namespace {

constexpr int IDC_VALUE = 1500;

// A page with one edit that shows and stores one value of the working agent configuration, and that
// records what the sheet asked of it.
class ValuePage : public CSettingsPage {
 public:
  ValuePage(int id, std::wstring section, std::wstring key)
      : CSettingsPage(static_cast<UINT>(id)), m_id(id), m_section(std::move(section)), m_key(std::move(key)) {}
  int GetTemplateId() override { return m_id; }
  std::wstring GetStringSection() override { return m_section; }
  void SaveSettings() override { calls.push_back(L"save"); }
  BOOL OnInitDialog() override {
    BOOL result = CSettingsPage::OnInitDialog();
    calls.push_back(L"init");
    if (onInit) onInit(*this);
    PostMessageW(m_hWnd, kRunScript, 0, 0);
    return result;
  }
  BOOL OnSetActive() override {
    calls.push_back(L"active");
    SetWindowTextW(GetDlgItem(IDC_VALUE), GetConfiguration().GetString(m_key).c_str());
    return TRUE;
  }
  BOOL OnKillActive() override {
    calls.push_back(L"leave");
    GetConfiguration().SetString(m_key, TextOf(GetDlgItem(IDC_VALUE)));
    return !keepFocus;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRunScript) {
      if (script) script(*this);
      script = nullptr;
      return 0;
    }
    return CSettingsPage::WindowProc(message, wParam, lParam);
  }
  HWND Sheet() const { return GetParent(m_hWnd); }
  void Type(const wchar_t* text) { SetWindowTextW(GetDlgItem(IDC_VALUE), text); }

  std::vector<std::wstring> calls;
  std::function<void(ValuePage&)> onInit, script;
  bool keepFocus = false;  // the page refuses to be left (a value it cannot take)

 private:
  static constexpr UINT kRunScript = WM_APP + 78;
  int m_id;
  std::wstring m_section, m_key;
};

std::vector<WORD> SettingsPageTemplate() {
  DialogTemplateWriter t(DS_SETFONT | WS_CHILD, 0, 0, 200, 120, L"", L"MS Shell Dlg", 8);
  t.AddItem(1501, L"Static", WS_VISIBLE, 5, 5, 100, 10, L"%caption");
  t.AddItem(IDC_VALUE, L"Edit", WS_VISIBLE, 5, 20, 100, 12, L"");
  return t.Units();
}

class SettingsSheetTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_registry = std::make_unique<TarvoClientSettings>(false);
    m_registry->Init();
    m_features = std::make_unique<CFeatureManager>(nullptr);
    SetFeatureManager(m_features.get());
    SetUIString(L"ui.dialog.shares.title", L"Backups");
    SetUIString(L"ui.dialog.projects.title", L"Projects");
    SetUIString(L"ui.dialog.connections.title", L"Network");
    SetUIString(L"ui.dialog.debug.title", L"Debug");
    SetUIString(L"ui.dialog.connections.caption", L"Adapters in use");
    m_live.SetString(L"loglevel", L"3");
    m_live.SetString(L"proxy_port", L"8080");
    m_live.SetString(L"desktop_name", L"desk");
    CSettingsSheet::SetStartPage(109);
  }
  void TearDown() override {
    SetFeatureManager(nullptr);
    m_features.reset();
    m_registry.reset();
    CSettingsSheet::SetStartPage(109);
    UiTest::TearDown();
  }
  void Features(bool backup, bool projects) {
    m_features->SetFeature(L'B', backup ? L'1' : L'0');
    m_features->SetFeature(L'2', projects ? L'1' : L'0');
  }
  SSettingsTargets Targets() { return {&m_live, &m_backup, &m_network, [this] { ++m_knownCommits; }}; }
  // In another order than the tabs: the sheet orders them.
  SettingsPageList Pages() { return {&m_debug, &m_adapters, &m_projects, &m_shares}; }
  static std::vector<std::wstring> Titles(HWND sheet) {
    std::vector<std::wstring> titles;
    for (int i = 0; i < platform::ui::SheetPageCount(sheet); ++i) titles.push_back(platform::ui::SheetTabText(sheet, i));
    return titles;
  }

  RegisteredDialog m_sharesTemplate{kSharesPageId, SettingsPageTemplate()};
  RegisteredDialog m_projectsTemplate{kProjectsPageId, SettingsPageTemplate()};
  RegisteredDialog m_adaptersTemplate{kAdaptersPageId, SettingsPageTemplate()};
  RegisteredDialog m_debugTemplate{kDebugPageId, SettingsPageTemplate()};
  ValuePage m_shares{kSharesPageId, L"ui.dialog.shares", L"filters"};
  ValuePage m_projects{kProjectsPageId, L"ui.dialog.projects", L"desktop_name"};
  ValuePage m_adapters{kAdaptersPageId, L"ui.dialog.connections", L"proxy_port"};
  ValuePage m_debug{kDebugPageId, L"ui.dialog.debug", L"loglevel"};
  std::unique_ptr<TarvoClientSettings> m_registry;
  std::unique_ptr<CFeatureManager> m_features;
  CClientConfiguration m_live;
  CTarvoBackupConfiguration m_backup;
  CNetworkConfiguration m_network;
  int m_knownCommits = 0;
};

// The tabs and their order follow backup ('B'), project sync ('2') and the debug registry value; the
// first tab's page is made at once with its captions from its section.
TEST_F(SettingsSheetTest, TabsFollowTheAccountsFeaturesAndTheDebugValue) {
  struct Case {
    bool backup, projects, debug;
    std::vector<std::wstring> titles;
  };
  const Case cases[] = {
      {false, false, false, {L"Network"}},
      {false, false, true, {L"Network", L"Debug"}},
      {true, true, false, {L"Backups", L"Projects", L"Network"}},
      {true, false, true, {L"Backups", L"Network", L"Debug"}},
      {false, true, false, {L"Projects", L"Network"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.backup << c.projects << c.debug);
    Features(c.backup, c.projects);
    m_registry->SetDebug(c.debug ? 1 : 0);
    std::vector<std::wstring> titles;
    std::wstring caption;
    CSettingsSheet sheet(L"Tarvo", nullptr, Targets(), Pages());
    ValuePage& first = c.backup ? m_shares : c.projects ? m_projects : m_adapters;
    first.script = [&](ValuePage& page) {
      titles = Titles(page.Sheet());
      caption = TextOf(GetDlgItem(m_adapters.m_hWnd ? m_adapters.m_hWnd : page.m_hWnd, 1501));
      platform::ui::test::Click(GetDlgItem(page.Sheet(), IDCANCEL));
    };
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(titles, c.titles);
    if (&first == &m_adapters) {
      EXPECT_EQ(caption, L"Adapters in use");
    }
    for (ValuePage* page : {&m_shares, &m_projects, &m_adapters, &m_debug}) {
      page->calls.clear();
      page->script = nullptr;
    }
  }
}

// A brand with the new agent setup shows the backups after the projects.
TEST_F(SettingsSheetTest, NewSetupBrandsShowBackupsAfterProjects) {
  platform::test::SetStringResource(nullptr, 2, L"Test.brand");
  setenv("TEST_BRAND_NEW_SETUP", "1", 1);
  ASSERT_TRUE(m_brand->LoadBrand());
  Features(true, true);
  std::vector<std::wstring> titles;
  CSettingsSheet sheet(L"Tarvo", nullptr, Targets(), Pages());
  m_projects.script = [&](ValuePage& page) {
    titles = Titles(page.Sheet());
    platform::ui::test::Click(GetDlgItem(page.Sheet(), IDCANCEL));
  };
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  unsetenv("TEST_BRAND_NEW_SETUP");
  platform::test::ClearStringResources();
  EXPECT_EQ(titles, (std::vector<std::wstring>{L"Projects", L"Backups", L"Network"}));
}

// Start ids: a shown page's id opens it; 325 opens the shares page; an id of no page (113) opens the
// first tab, and so does 325 without the shares page.
TEST_F(SettingsSheetTest, StartPageByTemplateId) {
  struct Case {
    bool backup;
    int startId;
    ValuePage* expected;
  };
  const Case cases[] = {
      {true, kAdaptersPageId, &m_adapters},
      {true, kBackupSelectionDialogId, &m_shares},
      {true, 113, &m_shares},
      {false, kBackupSelectionDialogId, &m_projects},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startId);
    Features(c.backup, true);
    CSettingsSheet::SetStartPage(c.startId);
    CSettingsSheet sheet(L"Tarvo", nullptr, Targets(), Pages());
    bool ran = false;
    c.expected->script = [&](ValuePage& page) {
      ran = true;
      platform::ui::test::Click(GetDlgItem(page.Sheet(), IDCANCEL));
    };
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_TRUE(ran);
    for (ValuePage* page : {&m_shares, &m_projects, &m_adapters, &m_debug}) {
      // Only the start page's window was made.
      EXPECT_EQ(page->calls.empty(), page != c.expected);
      page->calls.clear();
      page->script = nullptr;
    }
  }
}

// Pages are made when first chosen, told when they are chosen and left; on OK the active page is left
// and every page saves, the one never opened too, in tab order; the log level applies at once and
// only the agent configuration's changed value reaches the client engine.
TEST_F(SettingsSheetTest, OkAppliesTheLogLevelAtOnceWithoutReconnect) {
  Features(true, true);
  m_registry->SetDebug(1);
  std::vector<std::wstring> order;
  for (ValuePage* page : {&m_shares, &m_projects, &m_adapters, &m_debug}) page->calls.clear();
  CSettingsSheet sheet(L"Tarvo", nullptr, Targets(), Pages());
  m_shares.script = [&](ValuePage& page) {
    HWND window = page.Sheet();
    EXPECT_TRUE(platform::ui::SheetSelectPage(window, 3));  // Debug
    EXPECT_EQ(TextOf(m_debug.GetDlgItem(IDC_VALUE)), L"3");
    m_debug.Type(L"7");
    // Meanwhile the service changes a value the user did not touch.
    m_live.SetString(L"desktop_name", L"renamed by the service");
    platform::ui::test::Click(GetDlgItem(window, IDOK));
  };
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_FALSE(sheet.m_bReconnectNeeded);
  EXPECT_EQ(m_shares.calls, (std::vector<std::wstring>{L"init", L"active", L"leave", L"save"}));
  EXPECT_EQ(m_projects.calls, (std::vector<std::wstring>{L"save"}));
  EXPECT_EQ(m_debug.calls, (std::vector<std::wstring>{L"init", L"active", L"leave", L"save"}));
  EXPECT_EQ(m_live.GetString(L"loglevel"), L"7");
  EXPECT_EQ(m_live.GetString(L"desktop_name"), L"renamed by the service");
  EXPECT_EQ(g_LogFile()->GetLevel(), 7);
  EXPECT_EQ(m_knownCommits, 1);
}

TEST_F(SettingsSheetTest, ProxyPortAsksForReconnect) {
  Features(false, false);
  CSettingsSheet sheet(L"Tarvo", nullptr, Targets(), Pages());
  m_adapters.script = [&](ValuePage& page) {
    page.Type(L"3128");
    platform::ui::test::Click(GetDlgItem(page.Sheet(), IDOK));
  };
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_TRUE(sheet.m_bReconnectNeeded);
  EXPECT_EQ(m_live.GetString(L"proxy_port"), L"3128");
}

// An OK that changed nothing still saves the pages and commits the known projects but answers
// IDCANCEL; Cancel after edits applies nothing and saves no page.
TEST_F(SettingsSheetTest, UnchangedOkAndCancel) {
  Features(false, true);
  {
    CSettingsSheet sheet(L"Tarvo", nullptr, Targets(), Pages());
    m_projects.script = [&](ValuePage& page) { platform::ui::test::Click(GetDlgItem(page.Sheet(), IDOK)); };
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(m_projects.calls.back(), L"save");
    EXPECT_EQ(m_adapters.calls, (std::vector<std::wstring>{L"save"}));
    EXPECT_EQ(m_knownCommits, 1);
  }
  m_projects.calls.clear();
  m_adapters.calls.clear();
  {
    CSettingsSheet sheet(L"Tarvo", nullptr, Targets(), Pages());
    m_projects.script = [&](ValuePage& page) {
      page.Type(L"other desk");
      EXPECT_TRUE(platform::ui::SheetSelectPage(page.Sheet(), 1));
      m_adapters.Type(L"1");
      platform::ui::test::Click(GetDlgItem(page.Sheet(), IDCANCEL));
    };
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(sheet.m_Configuration.GetString(L"desktop_name"), L"other desk");  // the working copy only
  }
  EXPECT_EQ(m_live.GetString(L"desktop_name"), L"desk");
  EXPECT_EQ(m_live.GetString(L"proxy_port"), L"8080");
  EXPECT_EQ(m_projects.calls, (std::vector<std::wstring>{L"init", L"active", L"leave"}));
  EXPECT_EQ(m_adapters.calls, (std::vector<std::wstring>{L"init", L"active"}));  // Cancel leaves no page
  EXPECT_EQ(m_knownCommits, 1);
}

// A page that refuses to be left keeps its tab and keeps the sheet open on OK.
TEST_F(SettingsSheetTest, APageThatKeepsTheFocusHoldsTabAndOk) {
  Features(false, true);
  CSettingsSheet sheet(L"Tarvo", nullptr, Targets(), Pages());
  bool switched = true;
  int stillOpenOn = -1;
  m_projects.script = [&](ValuePage& page) {
    page.keepFocus = true;
    HWND window = page.Sheet();
    switched = platform::ui::SheetSelectPage(window, 1);
    platform::ui::test::Click(GetDlgItem(window, IDOK));
    stillOpenOn = platform::ui::SheetCurrentPage(window);
    platform::ui::test::Click(GetDlgItem(window, IDCANCEL));
  };
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_FALSE(switched);
  EXPECT_EQ(stillOpenOn, 0);
  EXPECT_TRUE(m_adapters.calls.empty());
  EXPECT_EQ(m_knownCommits, 0);
}

// The backup configuration: the user's new filters and chosen file types go back, the storage figures
// the service reported while the sheet was open stay.
TEST_F(SettingsSheetTest, BackupChangesMergeWithTheServicesFigures) {
  Features(true, false);
  BackupSet all, documents;
  all.id = L"all";
  all.selected = true;
  documents.id = L"documents";
  m_backup.SetBackupSets({all, documents});
  m_shares.script = [&](ValuePage& page) {
    page.GetBackupConfiguration().SetFilters({L"*.bak"});
    std::vector<BackupSet> sets;
    page.GetBackupConfiguration().GetBackupSets(sets);
    sets[0].selected = false;
    sets[1].selected = true;
    page.GetBackupConfiguration().SetBackupSets(sets);
    QuotaRecord quota;
    quota.totalQuota = 1000;
    quota.storedThisComputer = 400;
    m_backup.SetQuota(quota);
    platform::ui::test::Click(GetDlgItem(page.Sheet(), IDOK));
  };
  CSettingsSheet sheet(L"Tarvo", nullptr, Targets(), Pages());
  sheet.DoModal();
  std::list<std::wstring> filters;
  m_backup.GetFilters(filters);
  EXPECT_EQ(filters, (std::list<std::wstring>{L"*.bak"}));
  QuotaRecord quota;
  ASSERT_TRUE(m_backup.GetQuota(quota));
  EXPECT_EQ(quota.storedThisComputer, 400);
  std::vector<BackupSet> sets;
  m_backup.GetBackupSets(sets);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_FALSE(sets[0].selected);
  EXPECT_TRUE(sets[1].selected);
}

}  // namespace
}  // namespace tarvo::test

#include "WindowChecks.h"

namespace tarvo::test {
namespace {

// The sheet on a real display with the agent's own brand: the logo's band with the headline above the
// tabs, the pages as large as the room the tabs give them, OK and Cancel in the button band below.
class SettingsSheetOnScreen : public OnScreen<SettingsSheetTest> {};

TEST_F(SettingsSheetOnScreen, TheBrandedBandsFrameTheTabsAndThePagesFillThem) {
  ASSERT_TRUE(ShowOnTheDisplayWithTheAgentsBrand());
  Features(true, true);
  CSettingsSheet sheet(L"Tarvo Desktop Agent", nullptr, Targets(), Pages());
  bool looked = false;
  m_shares.script = [&](ValuePage& page) {
    looked = true;
    HWND window = page.Sheet();
    for (int i = 0; i < 10; ++i) platform::ui::ProcessEvents(20);
    CBrandPicture logo;
    ASSERT_TRUE(Brand()->LoadLogo(logoBasic, logo));
    BITMAP bm{};
    GetObjectW(logo.GetBitmap(), sizeof bm, &bm);
    const RECT tabs = platform::ui::SheetTabRect(window);
    EXPECT_EQ(tabs.top, bm.bmHeight + 20);
    // The headline sits in the band beside the logo.
    HWND headline = GetDlgItem(window, 1097);
    ASSERT_TRUE(headline);
    EXPECT_EQ(platform::ui::test::ShownText(headline), L"Settings");
    RECT h = RectOf(headline);
    POINT corner = {h.left, h.top};
    ScreenToClient(window, &corner);
    EXPECT_EQ(corner.x, bm.bmWidth + 17);
    EXPECT_LT(corner.y, tabs.top);
    // The page fills the tab's page area: its right edge near the tabs', not at its template's.
    RECT p = RectOf(page.m_hWnd), t = tabs;
    POINT tabCorner = {t.left, t.top};
    ClientToScreen(window, &tabCorner);
    EXPECT_GT(p.right - p.left, (t.right - t.left) - 12);
    EXPECT_GT(p.bottom - p.top, (t.bottom - t.top) - 50);
    // OK and Cancel lie below the tabs.
    RECT ok = RectOf(GetDlgItem(window, IDOK));
    EXPECT_GT(ok.top, tabCorner.y + (t.bottom - t.top));
    ExpectBandsClear(window, bm.bmHeight, "SettingsSheet");
    ExpectWindowLooksRight(window, "SettingsSheet");
    platform::ui::test::Click(GetDlgItem(window, IDCANCEL));
  };
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_TRUE(looked);
}

}  // namespace
}  // namespace tarvo::test
