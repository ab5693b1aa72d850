// The interactive agent's main window as the application object makes it, in this process: the frame
// made hidden, the notice actions installed for its life and reaching the frame and the registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AgentTestSupport.h"
#include "Core/RegistryKey.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "WaitUntil.h"
#include "app/MainWindow.h"
#include "config/StringTable.h"
#include "frame/MainFrameUpgrade.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "shellapi.h"
#include "ui/FileDeleteWarningDlg.h"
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
  window.Prompts().SetDeleteWarningScriptForTests([&](CFileDeleteWarningDlg& dialog) {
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

}  // namespace
}  // namespace tarvo::test
