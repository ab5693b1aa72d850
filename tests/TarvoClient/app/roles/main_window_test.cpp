// The interactive agent's main window as the application object makes it, in this process: the frame
// made hidden, the notice actions installed for its life and reaching the frame and the registry.
#include <gtest/gtest.h>

#include <cstdlib>

#include "AgentTestSupport.h"
#include "Core/RegistryKey.h"
#include "Core/Shutdown.h"
#include "app/MainWindow.h"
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

}  // namespace
}  // namespace tarvo::test
