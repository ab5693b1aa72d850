// The debug page inside the settings sheet, as support staff meet it: the rows shown with and without
// developer mode, the views of this process's engines with their differences and masked credentials,
// the values written into the working copy (only those edited), and the buttons as the sheet's result,
// the registry value "debug" and the notifications the service receives show them.
#include <gtest/gtest.h>

#include <sstream>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "SecondSettingsPage.h"
#include "UiTestSupport.h"
#include "config/FeatureManager.h"
#include "config/TarvoClientSettings.h"
#include "ui/DebugPanel.h"
#include "win_propertygrid.h"

namespace tarvo::test {
namespace {

// Drives the debug page inside a real modal settings sheet and checks what it leaves behind. A
// test hands the page a script and calls RunSheet; activation posts a message, the script then
// reads the grid, edits rows or presses buttons, and the sheet has to be ended before DoModal
// returns to the test. Assertions on the result, settings, registry and notifications mostly
// follow that return. The fixture installs its engines as process-wide pointers, so its set-up and
// tear-down frame every run. The two table tests need no window.
constexpr int kDeveloperCode = 83957;

// The page with a script that runs once it is active; the language choice answered.
class ScriptedDebugPanel : public CDebugPanel {
 public:
  using CDebugPanel::CDebugPanel;
  std::function<void(ScriptedDebugPanel&)> script;
  bool languageChosen = false;

  BOOL OnInitDialog() override {
    BOOL result = CDebugPanel::OnInitDialog();
    SetTimer(m_hWnd, kGuard, 20000, nullptr);
    return result;
  }
  BOOL OnSetActive() override {
    BOOL result = CDebugPanel::OnSetActive();
    // Posted rather than called, so activation finishes before the script presses buttons or
    // closes the sheet. Each activation posts again, which is how a second script runs when the
    // user comes back to the page.
    PostMessageW(m_hWnd, kRunScript, 0, 0);
    return result;
  }
  void OnTimer(UINT_PTR id) override {
    if (id == kGuard) ::EndDialog(m_hWnd, -2);
    else CDebugPanel::OnTimer(id);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRunScript) {
      // The script is moved out before it runs. It may therefore assign a follow-up to the same
      // member without destroying the closure being executed, and an activation with no script
      // waiting does nothing.
      if (auto run = std::exchange(script, nullptr)) run(*this);
      return 0;
    }
    return CDebugPanel::WindowProc(message, wParam, lParam);
  }
  // Gives the language button's handler a fixed answer, so the test decides both outcomes through
  // languageChosen without user input.
  bool ChooseLanguage() override { return languageChosen; }

  // The grid's lines that are not indented: its top-level categories.
  std::vector<std::wstring> TopLevel() const {
    std::vector<std::wstring> lines;
    std::wistringstream in(platform::ui::test::PropertyGridRows(GetGrid()));
    for (std::wstring line; std::getline(in, line);)
      if (!line.empty() && line[0] != L' ') lines.push_back(line);
    return lines;
  }
  // The lines below the category at the path of captions (each the first of its caption inside the one
  // before), without their indentation.
  std::vector<std::wstring> Under(std::initializer_list<std::wstring> path) const {
    std::vector<std::wstring> lines;
    std::wistringstream in(platform::ui::test::PropertyGridRows(GetGrid()));
    for (std::wstring line; std::getline(in, line);) lines.push_back(line);
    // Each pass narrows the lines to the children of one category. For {"*UI Data", "Client"} the
    // first pass keeps what lies below "*UI Data" and cuts two spaces, so "  Client [+]" becomes
    // "Client [+]" and the second pass can find it at indent 0. A category that is absent gives an
    // empty list, just like one without rows.
    for (const std::wstring& category : path) {
      std::vector<std::wstring> below;
      bool inside = false;
      for (const std::wstring& line : lines) {
        const size_t indent = line.find_first_not_of(L' ');
        if (!inside) {
          // The space after the caption is part of the comparison, so "Client" matches "Client
          // [+]" but not a longer caption that merely starts with it.
          inside = indent == 0 && line.compare(0, category.size() + 1, category + L" ") == 0;
          continue;
        }
        // The next line at the category's own level ends its children; later categories with the
        // same caption are not looked at.
        if (indent == 0) break;
        below.push_back(line.substr(2));
      }
      lines = below;
    }
    return lines;
  }
  int Item(const std::wstring& caption) const { return platform::ui::test::FindPropertyItem(GetGrid(), caption); }
  void Press(int id) { platform::ui::test::Click(GetDlgItem(id)); }
  // OK and Cancel belong to the sheet, the page's parent, so they are looked up there. Clicking
  // them takes the sheet's own route for the button.
  void EndSheet(int button) { platform::ui::test::Click(::GetDlgItem(GetParent(m_hWnd), button)); }

 private:
  static constexpr UINT kRunScript = WM_APP + 80;
  static constexpr UINT_PTR kGuard = 4244;
};

class DebugPanelTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    m_registry = std::make_unique<TarvoClientSettings>(false);
    m_registry->Init();
    // With 1 the page shows its reduced form. Tests of developer mode overwrite it with
    // kDeveloperCode before they open the sheet.
    m_registry->SetDebug(1);
    m_features = std::make_unique<CFeatureManager>(nullptr);
    SetFeatureManager(m_features.get());
    // The recorder takes the service's place at the other end of the client's scoreboard. It is
    // attached before Start, so it is there from the first notification on.
    m_clientBoard.SetRemoteScoreboard(&m_service);
    m_clientBoard.Subscribe(&m_recorder);
    ASSERT_TRUE(m_clientBoard.Start());
    SetClientEngineScoreboard(&m_clientBoard);
  }
  // The engines, settings and feature manager were registered as plain pointers to this fixture's
  // members, so they are cleared before those members go. Clearing the service pair does no harm
  // when WithServiceEngine was not called.
  void TearDown() override {
    SetServiceScoreboard(nullptr);
    SetServiceSettings(nullptr);
    SetClientEngineScoreboard(nullptr);
    m_clientBoard.Stop();
    m_clientBoard.SetRemoteScoreboard(nullptr);
    SetFeatureManager(nullptr);
    m_features.reset();
    m_registry.reset();
    // The start page is static and outlives the sheet; without this the debug page picked by
    // RunSheet would carry over into later tests.
    CSettingsSheet::SetStartPage(109);
    UiTest::TearDown();
  }
  // A service engine in this process too.
  void WithServiceEngine() {
    SetServiceSettings(&m_serviceSettings);
    SetServiceScoreboard(&m_serviceBoard);
  }
  // Blocks until the sheet ends and returns its result. The sheet opens on the debug page, so the
  // script starts without any navigation. A second page takes the first slot and comes with
  // feature B switched on; the debug page then has index 1, otherwise 0.
  INT_PTR RunSheet(ScriptedDebugPanel& page, CSettingsPage* other = nullptr) {
    CSettingsSheet::SetStartPage(kDebugPageId);
    m_features->SetFeature(L'B', other ? L'1' : L'0');
    CSettingsSheet sheet(L"Tarvo", nullptr, {m_settings.get(), &m_backup, &m_network, {}}, {other, nullptr, nullptr, &page, {}});
    return sheet.DoModal();
  }
  // The names of the notifications the service received.
  std::vector<std::wstring> ServiceHeard() {
    // Synchronise first, so that notifications already posted are counted. The list is cleared
    // afterwards, and a second call in the same test returns only what came later.
    EXPECT_TRUE(m_recorder.Sync(m_clientBoard));
    std::vector<std::wstring> names = m_service.NotificationNames();
    m_service.Clear();
    return names;
  }

  std::unique_ptr<TarvoClientSettings> m_registry;
  std::unique_ptr<CFeatureManager> m_features;
  CTarvoBackupConfiguration m_backup;
  CNetworkConfiguration m_network;
  CClientConfiguration m_serviceSettings;
  CTarvoScoreboard m_clientBoard{"client"};
  CTarvoScoreboard m_serviceBoard{"server"};
  ScoreRecorder m_recorder;
  PeerRecorder m_service;
};

TEST(DebugPanelTable, EightyThreeRowsOfTheirKinds) {
  std::map<DebugRowKind, int> kinds;
  for (const DebugPropertyRow& row : g_DebugProperties) ++kinds[row.m_Kind];
  EXPECT_EQ(g_DebugProperties.size(), 83u);
  // The kinds add up to the 83 rows: 18 + 18 + 9 + 19 + 14 + 3 + 2. Categories and end rows must
  // stay equal in number, so a new category needs its end row and changes both counts here.
  EXPECT_EQ(kinds, (std::map<DebugRowKind, int>{{DebugRowCategory, 18}, {DebugRowEnd, 18}, {DebugRowView, 9}, {DebugRowBool, 19},
                                                {DebugRowNumber, 14}, {DebugRowText, 3}, {DebugRowChoice, 2}}));
}

TEST(DebugPanelTable, DifferencesMarkEachSideOrCompareOk) {
  using Values = std::map<std::wstring, std::wstring>;
  EXPECT_EQ(DebugDifferences({{L"a", L"1"}}, {{L"a", L"1"}}), (Values{{L"Diff", L"Compare OK"}}));
  EXPECT_EQ(DebugDifferences({}, {}), (Values{{L"Diff", L"Compare OK"}}));
  // "a" exists only on the first side and gets (C*), "c" only on the second and gets (S*). "b"
  // differs, 2 against 3, and yields one row for each side, while "same" is left out. "Compare OK"
  // appears only when no such row exists, two empty maps included.
  EXPECT_EQ(DebugDifferences({{L"a", L"1"}, {L"b", L"2"}, {L"same", L"x"}}, {{L"b", L"3"}, {L"c", L"4"}, {L"same", L"x"}}),
            (Values{{L"a (C*)", L"1"}, {L"b (C)", L"2"}, {L"b (S)", L"3"}, {L"c (S*)", L"4"}}));
}

TEST_F(DebugPanelTest, WithoutDeveloperModeOnlyLoggingAccountAndConnectionsShow) {
  m_settings->SetInt(L"loglevel", 3);
  m_features->SetFeature(L'2', L'1');
  ScriptedDebugPanel page;
  std::vector<std::wstring> top, logging, account, levels;
  std::vector<bool> buttons;
  // Everything is copied out while the window exists; the widgets can no longer be read once
  // DoModal has returned.
  page.script = [&](ScriptedDebugPanel& p) {
    top = p.TopLevel();
    logging = p.Under({L"*Logging"});
    account = p.Under({L"Account"});
    levels = platform::ui::test::PropertyChoices(p.GetGrid(), p.Item(L"Level"));
    for (int id : {IDC_DEBUG_EXIT, IDC_DEBUG_DUMP, IDC_DEBUG_LANGUAGE, IDC_DEBUG_CONSOLE, IDC_DEBUG_STOP_SERVICE, IDC_DEBUG_SHELL_EDIT})
      buttons.push_back(IsWindowVisible(p.GetDlgItem(id)) != FALSE);
    p.EndSheet(IDCANCEL);
  };
  EXPECT_EQ(RunSheet(page), IDCANCEL);
  // The suffix tells whether a category starts open [-] or closed [+]. The top-level captions with
  // a leading star are the open ones.
  EXPECT_EQ(top, (std::vector<std::wstring>{L"*Logging [-]", L"Account [+]", L"Connections [+]"}));
  EXPECT_EQ(logging[0], L"Level = Information - default");
  EXPECT_EQ(logging.size(), 2u);
  EXPECT_EQ(logging[1].rfind(L"Max Log Size (MB) = ", 0), 0u);
  EXPECT_EQ(account, (std::vector<std::wstring>{L"Syncing Enabled = Enabled (read-only)", L"Locking Enabled  =  (read-only)",
                                                L"Backup Enabled =  (read-only)", L"Backup Ext Drives = Enabled (read-only)",
                                                L"Backup Net Drives = Enabled (read-only)", L"Backup Rom Drives = Enabled (read-only)",
                                                L"Service Enabled =  (read-only)"}));
  // The position in this list is not the stored number: "Warning" is second but is stored as 2,
  // while "Information - default" is fourth and is stored as 3.
  EXPECT_EQ(levels, (std::vector<std::wstring>{L"Exception - least log", L"Warning", L"Error", L"Information - default", L"Debug",
                                               L"Trace - most log", L"Extreme Logging", L"No Logging"}));
  EXPECT_EQ(buttons, (std::vector<bool>{true, false, false, false, false, false}));
}

TEST_F(DebugPanelTest, DeveloperModeShowsEveryCategoryAndTheViewsOfTheEnginesHere) {
  m_registry->SetDebug(kDeveloperCode);
  // The same fixture serves both passes. The service engine is registered only in the second, so
  // the first sees the client alone.
  for (bool service : {false, true}) {
    SCOPED_TRACE(service);
    if (service) WithServiceEngine();
    m_settings->SetString(L"only_client", L"c");
    // The two passwords differ on purpose: the difference view has to list both sides and still
    // mask them. push_cyle_time below is equal on both sides and must not appear there.
    m_settings->SetString(L"proxy_password", L"client secret");
    m_serviceSettings.SetString(L"proxy_password", L"service secret");
    m_settings->SetString(L"push_cyle_time", L"7");
    m_serviceSettings.SetString(L"push_cyle_time", L"7");
    ScriptedDebugPanel page;
    std::vector<std::wstring> top, uiData, clientScores, serviceConfig, diffConfig, clientConfig;
    bool stopShown = false;
    page.script = [&](ScriptedDebugPanel& p) {
      top = p.TopLevel();
      uiData = p.Under({L"*UI Data"});
      clientScores = p.Under({L"*UI Data", L"Client"});
      clientConfig = p.Under({L"*Configuration Data", L"Client"});
      serviceConfig = p.Under({L"*Configuration Data", L"Service"});
      diffConfig = p.Under({L"*Configuration Data", L"*Diff"});
      stopShown = IsWindowVisible(p.GetDlgItem(IDC_DEBUG_STOP_SERVICE)) != FALSE;
      p.Press(IDC_DEBUG_STOP_SERVICE);
      p.EndSheet(IDCANCEL);
    };
    RunSheet(page);
    EXPECT_EQ(top, (std::vector<std::wstring>{L"*Logging [-]", L"*UI Data [-]", L"*Configuration Data [-]",
                                              L"Desktop Integration [+]", L"Push [+]", L"Account [+]", L"Brand Data [+]",
                                              L"Connections [+]", L"Debug Settings [+]", L"Miscellaneous Items [+]",
                                              L"Protocol Options [+]"}));
    EXPECT_TRUE(stopShown);
    // The client's views list its scores and configuration; a value equal to its default ends with "*",
    // a credential is masked.
    EXPECT_EQ(uiData.front(), L"Client [+]");
    EXPECT_FALSE(clientScores.empty());
    EXPECT_NE(std::find(clientConfig.begin(), clientConfig.end(), L"3g_warning = true* (read-only)"), clientConfig.end());
    EXPECT_NE(std::find(clientConfig.begin(), clientConfig.end(), L"proxy_password = ******** (read-only)"), clientConfig.end());
    // Searches every row, not just the password's, so a secret showing up under another name would
    // fail too.
    for (const std::wstring& line : clientConfig) EXPECT_EQ(line.find(L"secret"), std::wstring::npos) << line;
    if (!service) {
      // The service engine runs elsewhere: its views and the differences are empty, and the service is
      // asked to stop.
      EXPECT_TRUE(serviceConfig.empty());
      EXPECT_TRUE(diffConfig.empty());
      EXPECT_EQ(ServiceHeard(), std::vector<std::wstring>{L"service_stop"});
      continue;
    }
    EXPECT_FALSE(serviceConfig.empty());
    EXPECT_NE(std::find(diffConfig.begin(), diffConfig.end(), L"proxy_password (C) = ******** (read-only)"), diffConfig.end());
    EXPECT_NE(std::find(diffConfig.begin(), diffConfig.end(), L"proxy_password (S) = ******** (read-only)"), diffConfig.end());
    for (const std::wstring& line : serviceConfig) EXPECT_EQ(line.find(L"secret"), std::wstring::npos) << line;
    for (const std::wstring& line : diffConfig) EXPECT_EQ(line.find(L"push_cyle_time"), std::wstring::npos) << line;
    EXPECT_TRUE(ServiceHeard().empty());  // the service engine here stops with the agent
  }
}

TEST_F(DebugPanelTest, OnlyEditedValuesReachTheWorkingCopyAndComeBackOnReturn) {
  m_settings->SetInt(L"loglevel", 3);
  m_settings->SetString(L"max_logging_sz", L"abc");  // no number: shown as 0, left as it is
  // The sink starts at the stored level, so finding 2 afterwards proves that OK also applied the
  // edit to the running log.
  Sink().SetLevel(3);
  SecondSettingsPage other(kSharesPageId);  // a second page to leave the debug page for
  ScriptedDebugPanel page;
  std::wstring shownAgain;
  page.script = [&](ScriptedDebugPanel& p) {
    EXPECT_TRUE(platform::ui::test::EditPropertyAsUser(p.GetGrid(), p.Item(L"Level"), L"Warning"));
    HWND sheet = GetParent(p.m_hWnd);
    ASSERT_TRUE(platform::ui::SheetSelectPage(sheet, 0));  // the other page
    // Set before the page is selected again, because that activation is what runs it.
    p.script = [&](ScriptedDebugPanel& again) {
      shownAgain = platform::ui::PropertyGridValue(again.GetGrid(), again.Item(L"Level"));
      again.EndSheet(IDOK);
    };
    ASSERT_TRUE(platform::ui::SheetSelectPage(sheet, 1));
  };
  EXPECT_EQ(RunSheet(page, &other), IDOK);
  // The grid hands back the stored value, not the caption "Warning" that was picked.
  EXPECT_EQ(shownAgain, L"2");
  EXPECT_EQ(m_settings->GetString(L"loglevel"), L"2");
  EXPECT_EQ(Sink().GetLevel(), 2);
  EXPECT_EQ(m_settings->GetString(L"max_logging_sz"), L"abc");
}

TEST_F(DebugPanelTest, ExitDebugModeClearsTheValueAndCancelsTheSheet) {
  m_settings->SetInt(L"loglevel", 3);
  ScriptedDebugPanel page;
  page.script = [&](ScriptedDebugPanel& p) {
    // An edit is pending when the button is pressed, so the unchanged level 3 afterwards shows
    // that leaving debug mode discards it. The button ends the sheet by itself.
    platform::ui::test::EditPropertyAsUser(p.GetGrid(), p.Item(L"Level"), L"Trace - most log");
    p.Press(IDC_DEBUG_EXIT);
  };
  EXPECT_EQ(RunSheet(page), IDCANCEL);
  EXPECT_FALSE(m_registry->IsDebug());
  EXPECT_EQ(m_settings->GetString(L"loglevel"), L"3");
}

TEST_F(DebugPanelTest, UninstallOfficePluginRunsTheRemovalAndKeepsTheAddInOff) {
  m_settings->SetOfficePluginEnabled(true);
  int removals = 0;
  // The removal is passed in as a callback that only counts, so nothing is uninstalled and a
  // second call would be noticed.
  ScriptedDebugPanel page([&] { ++removals; });
  page.script = [&](ScriptedDebugPanel& p) {
    platform::ui::test::EditPropertyAsUser(p.GetGrid(), p.Item(L"Level"), L"Debug");
    p.Press(IDC_DEBUG_UNINSTALL_OFFICE);
  };
  EXPECT_EQ(RunSheet(page), IDOK);
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(m_settings->GetString(L"office_plugin_enabled"), L"false");
  EXPECT_EQ(m_settings->GetString(L"loglevel"), L"4");  // the page's values go along, as with OK
}

TEST_F(DebugPanelTest, DeveloperButtonsAskTheServiceAndTheMainWindow) {
  m_registry->SetDebug(kDeveloperCode);
  ScriptedDebugPanel page;
  page.script = [&](ScriptedDebugPanel& p) {
    p.Press(IDC_DEBUG_DUMP);
    p.Press(IDC_DEBUG_SHELL_EDIT);
    p.Press(IDC_DEBUG_LANGUAGE);  // no language chosen: nothing more
    p.EndSheet(IDCANCEL);
  };
  RunSheet(page);
  EXPECT_EQ(ServiceHeard(), (std::vector<std::wstring>{L"remoteDebugRequest", L"execute_shell_edit"}));

  ScriptedDebugPanel chooser;
  chooser.languageChosen = true;
  // No EndSheet here: once a language is chosen, the button itself closes the sheet. In the first
  // run the script had to close it.
  chooser.script = [](ScriptedDebugPanel& p) { p.Press(IDC_DEBUG_LANGUAGE); };
  EXPECT_EQ(RunSheet(chooser), IDCANCEL);  // OK without a changed setting
  EXPECT_EQ(ServiceHeard(), std::vector<std::wstring>{L"request.string.reload"});
}

}  // namespace
}  // namespace tarvo::test
