// The tray icon's clicks and the frame's menu commands as the user meets them: a lone click opens the
// menu after the double-click delay, a double click runs the first command of the menu, a right click
// cancels the pending click; the commands open the settings on their pages, connect or disconnect, and
// store the service commands to run at exit.
#include "FrameTestSupport.h"
#include "win_trayicon.h"

namespace tarvo::test {
namespace {

class FrameCommandsTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    MakeFrame();
    frame->SetTickSourceForTests([this] { return tick; });
  }
  LRESULT Tray(UINT mouse) { return frame->WindowProc(WM_FRAME_TRAY_CALLBACK, 1, mouse); }
  uint32_t tick = 100000;
};

TEST_F(FrameCommandsTest, ALoneClickOpensTheMenuAfterTheDelay) {
  EXPECT_EQ(Tray(WM_LBUTTONUP), 0);
  EXPECT_TRUE(host.menus.empty()) << "not at once";
  ASSERT_TRUE(PumpUntil([&] { return host.menus.size() == 1; })) << "timer 12 opens it";
  // The timer ran once: nothing more opens.
  for (int i = 0; i < 20; ++i) platform::ui::ProcessEvents(20);
  EXPECT_EQ(host.menus.size(), 1u);
}

TEST_F(FrameCommandsTest, ADoubleClickRunsTheFirstCommandAndItsButtonUpOpensNothing) {
  host.defaultCommand = 32796;  // the first item as the menu is built now
  EXPECT_EQ(Tray(WM_LBUTTONDBLCLK), 1);
  EXPECT_EQ(host.settingsPages, std::vector<int>{325});
  tick += 10;
  Tray(WM_LBUTTONUP);
  frame->OnTimer(kTimerTrayClick);
  EXPECT_TRUE(host.menus.empty());
  // Without a menu the click is left to the tray icon's own menu.
  host.defaultCommand = 0;
  EXPECT_EQ(Tray(WM_LBUTTONDBLCLK), 0);
  // Long after another click a lone click opens the menu again.
  tick += 800;
  Tray(WM_LBUTTONUP);
  frame->OnTimer(kTimerTrayClick);
  EXPECT_EQ(host.menus.size(), 1u);
}

TEST_F(FrameCommandsTest, ARightClickCancelsThePendingClickAndShowsTheMenuAtOnce) {
  Tray(WM_LBUTTONUP);
  EXPECT_EQ(Tray(WM_RBUTTONUP), 1);
  EXPECT_EQ(host.menus.size(), 1u);
  frame->OnTimer(kTimerTrayClick);
  for (int i = 0; i < 20; ++i) platform::ui::ProcessEvents(20);
  EXPECT_EQ(host.menus.size(), 1u) << "the lone click was cancelled";
  host.menuBuilt = false;
  EXPECT_EQ(Tray(WM_RBUTTONUP), 0) << "no menu: the tray icon's fallback";
  EXPECT_EQ(Tray(0x0200), 0);
}

TEST_F(FrameCommandsTest, TheMenuListsFiveRecentFilesNewestFirst) {
  for (int i = 1; i <= 6; ++i) frame->RecentCompleted().Add(L"C:\\P\\f" + std::to_wstring(i) + L".doc");
  Tray(WM_RBUTTONUP);
  ASSERT_EQ(host.menus.size(), 1u);
  ASSERT_EQ(host.menus[0].size(), 5u);
  EXPECT_EQ(host.menus[0].front(), L"C:\\P\\f6.doc");
}

TEST_F(FrameCommandsTest, CommandsOpenTheirSettingsPagesAndToggleTheConnection) {
  struct Case {
    UINT id;
    int page;
  };
  for (const Case& c : {Case{32789, 378}, Case{32798, 378}, Case{32805, 378}, Case{32807, 378}, Case{32796, 325},
                        Case{32806, 301}}) {
    host.settingsPages.clear();
    frame->WindowProc(WM_COMMAND, c.id, 0);
    EXPECT_EQ(host.settingsPages, std::vector<int>{c.page}) << c.id;
  }
  // "Check for updates" runs the check itself (without a parent window), nothing is handed on.
  frame->WindowProc(WM_COMMAND, 32785, 0);
  EXPECT_EQ(host.updateChecks, 1);
  EXPECT_TRUE(host.menuCommands.empty());
  frame->WindowProc(WM_COMMAND, 32774, 0);
  EXPECT_TRUE(frame->IsCheckFlagSet());

  recorder.Clear();
  frame->WindowProc(WM_COMMAND, 32780, 0);  // not running: connect
  EXPECT_EQ(Notified(L"connectAgent").size(), 1u);
  board.SetScore(L"enum.comm.active", L"2", false);
  ASSERT_TRUE(recorder.Sync(board));
  frame->WindowProc(WM_COMMAND, 32780, 0);
  EXPECT_EQ(Notified(L"disconnectAgent").size(), 1u);
}

TEST_F(FrameCommandsTest, AnOpenSettingsSheetStaysAsItIs) {
  struct OpenSheet : IFrameSheet {
    bool HasWindow() const override { return true; }
    void EndSheet(int) override {}
  };
  frame->SetSettingsSheet(std::make_unique<OpenSheet>());
  frame->WindowProc(WM_COMMAND, 32806, 0);
  EXPECT_TRUE(host.settingsPages.empty());
  frame->SetSettingsSheet(nullptr);
}

// A sheet that ended with OK and a changed connection setting has the connection rebuilt.
TEST_F(FrameCommandsTest, ASheetThatChangedAConnectionSettingRebuildsTheConnection) {
  frame->SetTickSourceForTests([this] { return tick += 2000; });  // the reconnect waits three seconds of ticks
  host.reconnectAfterSettings = true;
  frame->WindowProc(WM_COMMAND, 32796, 0);
  EXPECT_EQ(host.settingsPages, std::vector<int>{325});
  ASSERT_TRUE(PumpUntil([&] { return !Notified(L"connectAgent").empty(); }));
  EXPECT_TRUE(Logged("StopThreads: CMainFrame::OnHardConnect1"));
}

TEST_F(FrameCommandsTest, InstallServiceStoresTheElevatedCommandAndEndsTheAgent) {
  frame->WindowProc(WM_COMMAND, 32808, 0);
  ASSERT_TRUE(PumpUntil([&] { return g_ShuttingDown.load() && !frame->GetSafeHwnd(); }));
  bool elevated = false;
  std::wstring program, arguments;
  ASSERT_TRUE(m_registry->GetChainCommand(elevated, program, arguments));
  EXPECT_TRUE(elevated);
  EXPECT_FALSE(program.empty());
  EXPECT_EQ(arguments, L"-installService");
}

}  // namespace
}  // namespace tarvo::test
