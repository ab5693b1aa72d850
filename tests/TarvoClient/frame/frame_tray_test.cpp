// The frame's tray icon as the desktop reaches it: the icon's events through the tray icon (the frame
// first, the icon's own menu when the frame declines), the notification area's restart, and the item
// bitmaps the frame gives its tray menu.
#include "FrameTestSupport.h"
#include "brands/OnePixelPng.h"
#include "win_popupmenu.h"
#include "win_resource.h"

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

TEST_F(FrameTrayTest, TheProgramsMenuBitmapsReachTheTrayMenu) {
  // The program's bitmaps of the newer set (the system is 6.1): its own 16 x 16 pictures, two of them
  // replaced here by pictures of one pixel (a later registration wins), one of the older set too.
  const platform::ResourceEntry bitmaps[] = {TARVO_RESOURCE_DATA(2, 425, kOnePixelPng, sizeof(kOnePixelPng)),
                                             TARVO_RESOURCE_DATA(2, 444, kOnePixelPng, sizeof(kOnePixelPng)),
                                             TARVO_RESOURCE_DATA(2, 430, kOnePixelPng, sizeof(kOnePixelPng))};
  platform::RegisterResources(this, bitmaps, std::size(bitmaps));
  MakeFrame();
  platform::UnregisterResources(this);
  EXPECT_EQ(frame->WindowProc(CTrayIcon::kCallbackMessage, 1, WM_RBUTTONUP), 1);
  std::map<int, LONG> widths;
  for (const auto& [key, bitmap] : host.menuBitmaps) {
    BITMAP info{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info)) << key;
    widths[key] = info.bmWidth;
  }
  EXPECT_EQ(widths, (std::map<int, LONG>{{425, 1}, {426, 16}, {427, 16}, {444, 1}}));
  EXPECT_EQ(host.menuBitmaps, frame->MenuBitmaps());
}

}  // namespace
}  // namespace tarvo::test
