// The frame's tray icon as the desktop reaches it: the icon's events through the tray icon (the frame
// first, the icon's own menu when the frame declines), and the notification area's restart.
#include "FrameTestSupport.h"
#include "win_popupmenu.h"

namespace tarvo::test {
namespace {

class FrameTrayTest : public FrameTest {
 protected:
  void TearDown() override {
    platform::ui::test::SetPopupMenuUser(nullptr);
    FrameTest::TearDown();
  }
};

TEST_F(FrameTrayTest, TheRestartedNotificationAreaGetsTheIconAgain) {
  MakeFrame();
  ASSERT_TRUE(tray.shown);
  tray.shown = false;  // the desktop's notification area restarted empty
  frame->WindowProc(CTrayIcon::TaskbarCreatedMessage(), 0, 0);
  EXPECT_TRUE(tray.shown);
  EXPECT_EQ(tray.icon, frame->TrayIcon().GetIcon());
}

TEST_F(FrameTrayTest, ARightClickTheFrameCannotServeOpensTheIconsOwnMenu) {
  MakeFrame();
  int menusShown = 0;
  platform::ui::test::SetPopupMenuUser([&](const std::vector<platform::ui::PopupMenuEntry>& entries, int) {
    ++menusShown;
    EXPECT_EQ(entries.front().id, 32793u);
    return 0u;
  });
  // The frame's menu shows: the icon's own does not.
  EXPECT_EQ(frame->WindowProc(CTrayIcon::kCallbackMessage, 1, WM_RBUTTONUP), 1);
  EXPECT_EQ(host.menus.size(), 1u);
  EXPECT_EQ(menusShown, 0);
  // No frame menu could be built: the icon's own opens.
  host.menuBuilt = false;
  EXPECT_EQ(frame->WindowProc(CTrayIcon::kCallbackMessage, 1, WM_RBUTTONUP), 1);
  EXPECT_EQ(menusShown, 1);
  // Another icon's event is not the frame's.
  EXPECT_EQ(frame->WindowProc(CTrayIcon::kCallbackMessage, 2, WM_RBUTTONUP), 0);
  EXPECT_EQ(menusShown, 1);
}

}  // namespace
}  // namespace tarvo::test
