// The interactive agent's main window as the application object makes it, in this process: the frame
// made hidden, the notice actions installed for its life and reaching the frame and the registry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "../../scoreboard/ScoreboardTestSupport.h"
#include "../../synchost/FixedProjectList.h"
#include "AgentTestSupport.h"
#include "RecordingPrompt.h"
#include "HttpTestServers.h"
#include "Core/RegistryKey.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "WaitUntil.h"
#include "app/MainWindow.h"
#include "synchost/ProjectSyncClient.h"
#include "app/SystemServices.h"
#include "config/FeatureManager.h"
#include "config/ModulePathForTests.h"
#include "config/StringTable.h"
#include "frame/MainFrameUpgrade.h"
#include "frame/StatusFormView.h"
#include "frame/UpdateDialog.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "shellapi.h"
#include "synchost/SyncReports.h"
#include "ui/FileDeleteWarningDlg.h"
#include "ui/JournalProgressDialog.h"
#include "ui/SettingsSheet.h"
#include "ui/StorageProgressDialog.h"
#include "ui/sync/AddProjectDialog.h"
#include "ui/sync/SyncViolationsDialog.h"
#include "win_framewindow.h"

namespace tarvo::test {
namespace {

class MainWindowTest : public AgentTest {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    AgentTest::SetUp();
    ResetShutdownForTests();
  }
  void TearDown() override {
    ResetShutdownForTests();
    AgentTest::TearDown();
  }
};

TEST_F(MainWindowTest, TheFrameIsMadeHiddenWithTheNoticeActionsForItsLife) {
  CMainWindow window;
  ASSERT_TRUE(window.Create(kGuestStatusViewTemplate));
  ASSERT_NE(window.GetSafeHwnd(), nullptr);
  EXPECT_EQ(g_MainFrame, window.Frame());
  EXPECT_FALSE(IsWindowVisible(window.GetSafeHwnd()));
  EXPECT_EQ(window.StatusViewTemplate(), kGuestStatusViewTemplate);
  IFrameNoticeActions* actions = GetFrameNoticeActions();
  ASSERT_EQ(actions, &window);
  // A popup's "main window" shows the frame; a beta update is stored where the update check reads it.
  actions->ShowMainWindow();
  EXPECT_TRUE(IsWindowVisible(window.GetSafeHwnd()));
  actions->StorePendingUpgrade(L"https://u.test/agent.msi", L"4.12.0.7");
  std::wstring download, version;
  CRegistryKey msi(Settings().GetRegistryLocation(L"MSI"));
  EXPECT_TRUE(msi.GetValue(download, L"Download"));
  EXPECT_TRUE(msi.GetValue(version, L"NewVer"));
  EXPECT_EQ(download, L"https://u.test/agent.msi");
  EXPECT_EQ(version, L"4.12.0.7");
  // At shutdown the frame goes, and the actions with it.
  SignalShutdown();
  window.Close();
  EXPECT_EQ(GetFrameNoticeActions(), nullptr);
  EXPECT_EQ(g_MainFrame, nullptr);
  EXPECT_EQ(window.Frame(), nullptr);
}

// A folder's change reaches the shell at once and, from the frame's queue, once more a second later;
// automatic proxy detection's request for its help is handed to the frame once.
TEST_F(MainWindowTest, ShellChangesReachTheShellTwiceAndTheProxyHelpRequestIsTakenOnce) {
  CMainWindow window;
  ASSERT_TRUE(window.Create(kStatusViewTemplate));
  platform::test::TakeShellChanges();
  auto list = std::make_unique<CScoreboardParameterList>();
  list->SetInt64(L"wEventId", 0x1000);
  list->SetInt64(L"uFlags", 0x13005);
  list->SetString(L"filename", L"C:\\Users\\ann\\Projects");
  window.Frame()->WindowProc(WM_FRAME_SHELL_CHANGE, 0, reinterpret_cast<LPARAM>(list.release()));
  std::vector<platform::test::ShellChange> heard = platform::test::TakeShellChanges();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].eventId, 0x1000);
  EXPECT_EQ(heard[0].flags, 0x13005u);
  EXPECT_EQ(heard[0].path, L"C:\\Users\\ann\\Projects");
  EXPECT_TRUE(WaitUntil([&] {
    platform::ui::ProcessEvents(50);
    for (const auto& change : platform::test::TakeShellChanges()) heard.push_back(change);
    return heard.size() > 1;
  }, std::chrono::seconds(10), "the queued notification"));
  EXPECT_EQ(heard.back().path, heard.front().path);

  EXPECT_FALSE(window.TakeProxyHelpRequest());
  Settings().RaiseRuntimeMissing();
  EXPECT_TRUE(window.TakeProxyHelpRequest());
  EXPECT_FALSE(window.TakeProxyHelpRequest());
  SignalShutdown();
  window.Close();
}

// The status view lives inside the frame's window; the progress window the frame drives is made hidden
// once the agent is online, and both go at shutdown.
TEST_F(MainWindowTest, TheViewIsInsideTheFrameAndTheProgressWindowFollowsIt) {
  Settings().SetDebug(1);  // the journal page: a page without any feature switch
  CMainWindow window;
  ASSERT_TRUE(window.Create(kStatusViewTemplate));
  ASSERT_NE(window.View(), nullptr);
  HWND view = window.View()->GetSafeHwnd();
  EXPECT_EQ(GetParent(view), window.GetSafeHwnd());
  ASSERT_NE(window.Progress(), nullptr);
  EXPECT_EQ(window.Progress()->Dialog().GetSafeHwnd(), nullptr);
  window.Frame()->WindowProc(WM_FRAME_WENT_ONLINE, 0, 0);
  HWND progress = window.Progress()->Dialog().GetSafeHwnd();
  ASSERT_NE(progress, nullptr);
  EXPECT_FALSE(IsWindowVisible(progress));
  window.Frame()->OnCommand(32794);  // the menus' "Progress..."
  EXPECT_TRUE(IsWindowVisible(progress));
  SignalShutdown();
  window.Close();
  EXPECT_FALSE(IsWindow(view));
  EXPECT_FALSE(IsWindow(progress));
  EXPECT_EQ(window.View(), nullptr);
}

// With this process's client engine the progress window's pages are the program's: the backup progress
// (feature 'B') and the journal (a debug value), each with its window in the sheet.
TEST_F(MainWindowTest, TheProgressWindowHoldsTheProgramsPages) {
  Settings().SetDebug(1);
  CSystemServices hub;
  hub.AttachClientEngine(new TestTopEngine(&hub, "client", TestPipeName(L"mw")));
  hub.GetFeatureManager()->SetFeature(L'B', L'1');
  CMainWindow window;
  ASSERT_TRUE(window.Create(kGuestStatusViewTemplate));
  window.Frame()->WindowProc(WM_FRAME_WENT_ONLINE, 0, 0);
  const auto& pages = window.Progress()->Dialog().Pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(dynamic_cast<CStorageProgressDialog*>(pages[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<CJournalProgressDialog*>(pages[1].get()), nullptr);
  for (const auto& page : pages) EXPECT_NE(page->GetSafeHwnd(), nullptr);
  SignalShutdown();
  window.Close();
}

// The program's installer runner: the downloaded installer's command is stored as the command run at the
// agent's exit, its arguments joined so that they split back into exactly themselves.
TEST_F(MainWindowTest, TheInstallerIsChainedWithItsArgumentsIntact) {
  CMainWindow window;
  ASSERT_TRUE(window.Create(kStatusViewTemplate));
  CTarvoScoreboard board("client");
  ASSERT_TRUE(board.Start());
  CUpgradeContext context;
  context.scoreboard = &board;
  context.info.version = L"4.3.1";
  context.info.url = L"https://u.test/dl/agent.msi";
  const std::wstring installer = InstallerPathFor(context.info);
  std::filesystem::create_directories(PosixOf(InstallerFolder()));
  std::ofstream(PosixOf(installer)) << "installer";
  board.SetInstallerFilename(installer);
  ASSERT_TRUE(WaitUntil([&] { return board.GetInstallerFilename() == installer; }, std::chrono::seconds(10), "the score"));
  SetUpgradePauseForTests(0);
  ExecuteUpgradeStep2(context);
  SetUpgradePauseForTests(1000);
  bool elevated = false;
  std::wstring program, arguments;
  ASSERT_TRUE(Settings().GetChainCommand(elevated, program, arguments));
  EXPECT_TRUE(elevated);
  EXPECT_EQ(program, GetModulePath());
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW((L"agent " + arguments).c_str(), &count);
  ASSERT_NE(argv, nullptr);
  const std::vector<std::wstring> split(argv + 1, argv + count);
  LocalFree(argv);
  EXPECT_EQ(split, (std::vector<std::wstring>{L"-serviceUpdate", L"msiexec", L"/i", installer, L"/l*vx",
                                              Settings().GetConfigFolder() + L"\\installer.log"}));
  board.Stop();
  SignalShutdown();
  window.Close();
}

// The frame's request to confirm a mass delete opens the warning with its counts; a later request's counts
// reach the open warning, and its button ends it.
TEST_F(MainWindowTest, TheFramesDeleteConfirmationOpensTheWarning) {
  CMainWindow window;
  ASSERT_TRUE(window.Create(kGuestStatusViewTemplate));
  ASSERT_EQ(&FramePromptHooks(), &window.Prompts());
  auto request = [&](int64_t folders, int64_t files) {
    auto* list = new CScoreboardParameterList;
    list->SetInt64(L"folderCount", folders);
    list->SetInt64(L"fileCount", files);
    window.Frame()->WindowProc(WM_FRAME_CONFIRM_DELETE, 0, reinterpret_cast<LPARAM>(list));
  };
  auto msg1 = [](int folders, int files) {
    return XmlEscape(CPlaceholderMap({{L"folders", std::to_wstring(folders)}, {L"files", std::to_wstring(files)}})
                         .Expand(GetUIString(L"ui.dialog.sync_file_delete.msg1", L"")));
  };
  std::wstring first, updated;
  bool ran = false;
  window.Prompts().SetDialogScriptForTests([&](CDialog& opened) {
    auto& dialog = dynamic_cast<CFileDeleteWarningDlg&>(opened);
    ran = true;
    first = dialog.GetMessageMarkup();
    request(4, 150);
    SendMessageW(dialog.m_hWnd, WM_TIMER, kDeleteWarningTimer, 0);
    updated = dialog.GetMessageMarkup();
    platform::ui::test::Click(dialog.GetDlgItem(IDCANCEL));
  });
  request(2, 5);
  ASSERT_TRUE(ran);
  EXPECT_NE(first.find(msg1(2, 5)), std::wstring::npos) << first;
  EXPECT_NE(updated.find(msg1(4, 150)), std::wstring::npos) << updated;
  SignalShutdown();
  window.Close();
  EXPECT_NE(&FramePromptHooks(), &window.Prompts());
}

class BoardSyncClient : public CProjectSyncClient {
 public:
  explicit BoardSyncClient(CTarvoScoreboard* board) : CProjectSyncClient(nullptr), m_board(board) {}

 protected:
  CTarvoScoreboard* Board() override { return m_board; }

 private:
  CTarvoScoreboard* m_board;
};

// The frame's violations command opens the violations dialog over the project-sync client's list; its
// add-projects request offers the projects not subscribed yet (new ones only, checked), subscribes the
// picks with their names and commits the known projects, also after Cancel.
TEST_F(MainWindowTest, TheFrameOpensTheViolationsAndAddProjectDialogs) {
  CMainWindow window;
  ASSERT_TRUE(window.Create(kGuestStatusViewTemplate));
  CTarvoScoreboard board("client");
  ScoreRecorder recorder;
  board.Subscribe(&recorder);
  ASSERT_TRUE(board.Start());
  BoardSyncClient sync(&board);
  sync.Start();
  CScoreboardViolationsReport violations(true);
  violations.violations.resize(2);
  violations.violations[0].syncItemId = 7;
  violations.violations[0].path = "C:\\Projects\\Alpha\\a.txt";
  violations.violations[1].syncItemId = 9;
  violations.violations[1].path = "C:\\Projects\\Alpha\\b.txt";
  violations.PostTo(&board);
  FixedProjectList list;
  SyncProjectRecords records(3);
  auto project = records.begin();
  for (const wchar_t* id : {L"old", L"new", L"mine"}) {
    project->id = id;
    project->name = std::wstring(L"Name ") + id;
    project->known = project->id != L"new";
    project->subscribed = project->id == L"mine";
    ++project;
  }
  list.OnProjectListReceived(true, records);
  CScoreboardSyncProjectReport projects;
  projects.SetProjects(list);
  projects.PostTo(&board);
  ASSERT_TRUE(recorder.Sync(board));
  recorder.Clear();

  std::vector<std::wstring> violationRows;
  window.Prompts().SetDialogScriptForTests([&](CDialog& opened) {
    auto& dialog = dynamic_cast<CSyncViolationsDialog&>(opened);
    for (int i = 0; i < dialog.Report().GetRowCount(); ++i) violationRows.push_back(dialog.Report().GetReportRow(i)->GetKey());
    platform::ui::test::Click(dialog.GetDlgItem(IDCANCEL));
  });
  window.Frame()->WindowProc(WM_COMMAND, MAKEWPARAM(32817, 0), 0);
  std::sort(violationRows.begin(), violationRows.end());
  EXPECT_EQ(violationRows, (std::vector<std::wstring>{L"7", L"9"}));

  auto sent = [&] {
    EXPECT_TRUE(recorder.Sync(board));
    std::vector<std::wstring> names;
    for (const CScoreboardNotification& n : recorder.Notifications()) {
      std::map<std::wstring, std::wstring> add;
      std::set<std::wstring> unsub;
      CScoreboardSubscriptionRequest request(&add, &unsub);
      if (n.GetName() == L"commitKnownProjects") names.push_back(L"commit");
      if (n.GetName() == CScoreboardSubscriptionRequest::kName && n.GetObject(request))
        for (const auto& [id, name] : add) names.push_back(L"+" + id + L"=" + name);
    }
    recorder.Clear();
    return names;
  };
  for (int button : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(button);
    std::vector<std::wstring> offered;
    bool newOnly = false;
    window.Prompts().SetDialogScriptForTests([&](CDialog& opened) {
      auto& dialog = dynamic_cast<CAddProjectDialog&>(opened);
      newOnly = SendMessageW(dialog.GetDlgItem(IDC_ADD_PROJECT_SHOW_NEW_ONLY), BM_GETCHECK, 0, 0) == BST_CHECKED;
      for (int i = 0; i < dialog.Report().GetRowCount(); ++i) {
        CSReportRow* row = dialog.Report().GetReportRow(i);
        offered.push_back(row->GetKey() + (row->IsItemChecked(0) ? L"|checked" : L"|clear"));
      }
      platform::ui::test::Click(dialog.GetDlgItem(button));
    });
    window.Prompts().AddProjects(window.GetSafeHwnd());
    EXPECT_TRUE(newOnly);
    EXPECT_EQ(offered, std::vector<std::wstring>{L"new|checked"});
    EXPECT_EQ(sent(), button == IDOK ? (std::vector<std::wstring>{L"+new=Name new", L"commit"})
                                     : std::vector<std::wstring>{L"commit"});
  }
  sync.OnShutdown();
  board.Unsubscribe(&recorder);
  board.Stop();
  SignalShutdown();
  window.Close();
}

// The frame's request for the settings opens the program's sheet, whose backups page (the first tab on
// an account with backup) is shown; the agent's exit requested while it is open ends it with OK, the
// values applied, and then the frame goes.
TEST_F(MainWindowTest, TheSettingsSheetOpensWithTheBackupsPageAndTheExitEndsIt) {
  CFeatureManager features(nullptr);
  features.SetFeature(L'B', L'1');
  SetFeatureManager(&features);
  CMainWindow window;
  ASSERT_TRUE(window.Create(kGuestStatusViewTemplate));
  PostMessageW(window.GetSafeHwnd(), WM_COMMAND, 32776, 0);  // the tray menu's exit, handled inside the sheet
  window.Frame()->ShowSettings(113, false);
  EXPECT_EQ(CSettingsSheet::s_nStartPage, kSharesPageId) << "the backups page was shown";
  EXPECT_TRUE(Logged("Loading filters: "));
  tarvo::test::WaitUntil([&] {
    if (!window.GetSafeHwnd()) return true;
    platform::ui::ProcessEvents(20);
    return !window.GetSafeHwnd();
  }, std::chrono::seconds(10), "the main window to go once the sheet ended");
  EXPECT_EQ(window.GetSafeHwnd(), nullptr) << "the exit went on once the sheet had ended";
  window.Close();
  SetFeatureManager(nullptr);
  CSettingsSheet::SetStartPage(109);
}

// "Check for updates" as the user asks for it: the tray menu's row, then the status panel's Update button
// (shown once an update is known) and the panel's word "update" from another process each run the check;
// the update found is downloaded over https once and offered each time.
TEST_F(MainWindowTest, CheckForUpdatesFromTheTrayThePanelAndItsWordOffersTheUpdate) {
  std::filesystem::create_directories(Posix("web"));
  std::filesystem::create_directories(Posix("installers"));
  const std::string installer = "installer bytes";
  std::ofstream(Posix("installers/agent.msi"), std::ios::binary) << installer;
  TlsTestServer downloads;
  downloads.Start(Posix("installers"), false);
  PythonHttpServer versions;
  versions.Start(Posix("web"));
  std::ofstream(Posix("web/ver-43.txt")) << "NewVer=4.3.1\nDownload=" << downloads.Base() << "/agent.msi\n";
  CRegistryKey agent(Settings().GetAgentLocation());
  ASSERT_TRUE(agent.SetValue(_S2W(versions.Base()) + L"/ver-43.txt", L"Version URL"));
  ASSERT_TRUE(agent.SetValue(std::wstring(L"4.3.0.55"), L"LocalVersion"));
  CSystemServices hub;
  auto* engine = new TestTopEngine(&hub, "client", TestPipeName(L"upd"));
  hub.AttachClientEngine(engine);
  ASSERT_TRUE(engine->GetScoreboard().Start());
  CMainWindow window;
  std::vector<std::wstring> offered;  // the version each offer was made for
  CUpdateDialog::SetUserForTests([&](CUpdateDialog& dialog) {
    offered.push_back(window.Frame()->UpdateInformation().version);
    dialog.EndDialog(IDCANCEL);  // "Don't Install"
  });
  ASSERT_TRUE(window.Create(kStatusViewTemplate));
  auto pumpUntil = [](const std::function<bool()>& done, const char* what) {
    return tarvo::test::WaitUntil([&] {
      platform::ui::ProcessEvents(20);
      return done();
    }, std::chrono::seconds(20), what);
  };
  HWND update = window.View()->GetDlgItem(IDC_STATUS_UPDATE);
  ASSERT_NE(update, nullptr);
  EXPECT_FALSE(IsWindowVisible(update)) << "no update known yet";

  PostMessageW(window.GetSafeHwnd(), WM_COMMAND, 32785, 0);  // the tray menu's row
  ASSERT_TRUE(pumpUntil([&] { return offered.size() == 1; }, "the update offered"));
  EXPECT_EQ(offered, std::vector<std::wstring>{L"4.3.1"});
  const std::wstring path = InstallerFolder() + L"\\4.3.1-agent.msi";
  std::ifstream arrived(PosixOf(path), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(arrived), {}), installer);

  // Declined, the update stays known: the panel shows its Update button.
  ASSERT_TRUE(pumpUntil([&] { return IsWindowVisible(update) != FALSE; }, "the Update button"));
  platform::ui::test::Click(update);
  EXPECT_TRUE(pumpUntil([&] { return offered.size() == 2; }, "the update offered again"));
  window.Frame()->RunUriCommand(L"update");
  EXPECT_TRUE(pumpUntil([&] { return offered.size() == 3; }, "the update offered by the panel's word"));
  EXPECT_EQ(CountLogged("Status: 1, Local Version: 4.3.0.55"), 3u);

  CUpdateDialog::SetUserForTests(nullptr);
  SignalShutdown();
  window.Close();
  engine->GetScoreboard().Stop();
}

// The verbs "register" and "unregister" of a link, confirmed by the user: "register" switches the desktop
// integration on, has the elevated helper register the shell extension anew (copied into the
// configuration folder) and restarts the shell; "unregister" tells the user that a restart completes it
// and has the helper remove the Office add-in.
TEST_F(MainWindowTest, TheRegisterAndUnregisterVerbsInstallAndRemoveTheDesktopIntegration) {
  SetModulePathForTests(Win(L"Program\\Harrowmere.exe"));
  auto recorder = [&](const std::string& relative) {
    WriteFileBytes(relative, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n");
    chmod(Posix(relative).c_str(), 0755);
  };
  recorder("Program\\Harrowmere.exe");
  recorder("Program\\x64\\Shellbounce64.exe");
  WriteFileBytes("Program\\Shellhalo64.DLL", "extension");
  // The elevator keeps each install script it is handed (its third word) and its command lines.
  WriteFileBytes("tools\\elevator",
                 "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\nif [ \"$2\" = installHelper ]; then p=$(printf '%s' "
                 "\"$3\" | sed -e 's|^C:|" + Box().DriveC() + "|' -e 's|\\\\|/|g'); cat \"$p\" >> \"$0.scripts\"; fi\n");
  chmod(Posix("tools/elevator").c_str(), 0755);
  setenv("TARVO_ELEVATOR", Posix("tools/elevator").c_str(), 1);
  platform::ReloadSettings();
  CSystemServices hub;
  auto* engine = new TestTopEngine(&hub, "client", TestPipeName(L"di"));
  hub.AttachClientEngine(engine);
  ASSERT_TRUE(engine->GetScoreboard().Start());
  engine->GetSettings().SetDesktopIntegration(false);
  RecordingPrompt prompt(IDOK);  // the user confirms each verb
  InstalledPrompt installed(&prompt);
  CMainWindow window;
  ASSERT_TRUE(window.Create(kStatusViewTemplate));

  window.Frame()->RunUriCommand(L"register");
  EXPECT_TRUE(engine->GetSettings().GetBool(L"desktop_integration"));
  const std::wstring copy = Settings().GetConfigFolder() + L"\\" + Settings().GetLocalVersion() + L".Shellhalo64.DLL";
  const std::string scripts = ReadFileBytes("tools\\elevator.scripts");
  EXPECT_NE(scripts.find("regsvr32.exe</program>"), std::string::npos) << scripts;
  EXPECT_NE(scripts.find(_W2S(copy)), std::string::npos) << scripts;
  EXPECT_EQ(ReadFileBytes("Program\\x64\\Shellbounce64.exe.log"), "\n") << "the shell restarted once, after the helper";
  EXPECT_FALSE(Logged("URI command without a handler"));

  const size_t boxes = prompt.boxes.size();
  window.Frame()->RunUriCommand(L"unregister");
  EXPECT_NE(ReadFileBytes("tools\\elevator.scripts").find("<args>uninstallPlugin</args>"), std::string::npos)
      << ReadFileBytes("tools\\elevator.scripts");
  const std::wstring restart = L"To completely disable desktop integration, please restart your computer.";
  EXPECT_TRUE(tarvo::test::WaitUntil([&] {
    platform::ui::ProcessEvents(20);
    for (size_t i = boxes; i < prompt.boxes.size(); ++i)
      if (prompt.boxes[i].text == restart) return true;
    return false;
  }, std::chrono::seconds(10), "the restart notice"));

  SignalShutdown();
  window.Close();
  engine->GetScoreboard().Stop();
  unsetenv("TARVO_ELEVATOR");
  platform::ReloadSettings();
  SetModulePathForTests(L"");
}

}  // namespace
}  // namespace tarvo::test
