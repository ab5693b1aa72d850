// The agent's tray icon and its menu on a real X display (Xvfb, openbox and a tray), with the agent's own
// brand, as a person meets them: the icon drawn in the notification area with the brand's picture, the
// tooltip under the resting pointer, the menu opened by a left or a right click on the icon through the
// display's real pointer, its rows (texts, separators, submenu, pictures, the bold default) for the
// state given, all inside the screen and none cut; and rows chosen with the pointer reaching their
// windows (About, and the submenu's Manage Backups); the icon's own menu when the frame has none.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrameTestSupport.h"
#include "MenuChecks.h"
#include "WindowChecks.h"
#include "XDisplay.h"
#include "config/FeatureManager.h"
#include "win_popupmenu.h"
#include "win_trayicon.h"

namespace tarvo::test {
namespace {

// A command the test posts to the frame: it looks at the screen from inside the loop of an open menu
// or dialog.
constexpr UINT kTrayLook = 40002;

// The frame's host as the program has it for menus: the real tray menu, built for the state and tracked
// at the pointer; the test's look runs when its command arrives.
class TrayMenuHost : public RecordingHost {
 public:
  using RecordingHost::RecordingHost;
  bool ShowTrayMenu(HWND frame, const std::map<int, HBITMAP>& bitmaps, const std::vector<std::wstring>& recent) override {
    ++menusTracked;
    return !decline && IMainFrameHost::ShowTrayMenu(frame, bitmaps, recent);
  }
  UINT DefaultMenuCommand() override { return IMainFrameHost::DefaultMenuCommand(); }
  void RunMenuCommand(UINT id) override {
    if (id == kTrayLook && look) {
      // A look may set the next one.
      const std::function<void()> now = look;
      now();
      return;
    }
    RecordingHost::RunMenuCommand(id);
  }
  std::function<void()> look;
  int menusTracked = 0;
  bool decline = false;  // no menu could be built: the icon shows its own
};

int ColourDistance(COLORREF a, COLORREF b) {
  return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
         std::abs(GetBValue(a) - GetBValue(b));
}

// The mean colour of the picture's opaque pixels.
COLORREF MeanOpaqueColour(HICON icon) {
  const auto picture = static_cast<HBITMAP>(icon);
  BITMAP info{};
  if (!GetObjectW(picture, sizeof info, &info)) return 0;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ before = SelectObject(dc, picture);
  long r = 0, g = 0, b = 0, n = 0;
  for (int y = 0; y < info.bmHeight; ++y)
    for (int x = 0; x < info.bmWidth; ++x) {
      if (platform::ui::test::PixelAlpha(picture, x, y) < 200) continue;
      const COLORREF c = GetPixel(dc, x, y);
      r += GetRValue(c), g += GetGValue(c), b += GetBValue(c), ++n;
    }
  SelectObject(dc, before);
  DeleteDC(dc);
  return n ? RGB(r / n, g / n, b / n) : 0;
}

class TrayMenuOnScreen : public FrameOnScreenTest {
 protected:
  void SetUp() override {
    FrameOnScreenTest::SetUp();
    if (set) SetFeatureManager(&features);
  }
  void TearDown() override {
    if (set) SetFeatureManager(nullptr);
    FrameOnScreenTest::TearDown();
  }

  // Posts the look to the frame, to run once the loop that the next step opens serves the queue.
  void LookInsideTheNextLoop(std::function<void()> what) {
    menuHost.look = std::move(what);
    PostMessageW(frame->GetSafeHwnd(), WM_COMMAND, kTrayLook, 0);
  }
  // Clicks the icon with the button; inside the loop of the menu that opens, keeps the open menus in
  // seen, saves the screen as the picture (null: none) and closes the menu with Escape. False when no
  // menu opened within 4 s.
  bool ReadTheMenuOfAClick(const RECT& icon, int button, const char* picture,
                           std::vector<platform::ui::test::ShownMenu>& seen) {
    int looks = 0;
    std::function<void()> look = [&] {
      seen = platform::ui::test::ShownMenus();
      if (seen.empty() && ++looks < 200) {
        Sleep(20);
        LookInsideTheNextLoop(look);
        return;
      }
      if (picture) {
        const std::string shot = ScreenshotPath(picture);
        platform::ui::test::SaveScreenPicture(std::wstring(shot.begin(), shot.end()).c_str());
      }
      RunXdotool({"key", "Escape"});
    };
    LookInsideTheNextLoop(look);
    if (!PointerTo(Centre(icon)) || !PointerClick(button)) return false;
    WaitFor([&] { return (!seen.empty() && platform::ui::test::ShownMenus().empty()) || looks >= 200; });
    menuHost.look = nullptr;  // it reaches this function's own variables
    return !seen.empty();
  }
  // Delivers the queue (without a loop of the test's own) until the condition holds or 10 s passed.
  bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) platform::ui::ProcessEvents(20);
    return done();
  }

  TrayMenuHost menuHost{&board};
  CFeatureManager features{nullptr};
};

TEST_F(TrayMenuOnScreen, TheIconsMenuShowsTheRowsOfTheStateAndItsRowsReachTheirWindows) {
  // Online, three files locked, two violations, a restore running and an update announced: every row
  // that a state shows is there; projects and backups on.
  m_settings->SetFeatureCache(L"B121");
  SetScores({{L"enum.online.status", L"3"}, {L"string.username", L"trial"}, {L"enum.comm.active", L"2"},
             {L"files.sync.lock_count", L"3"}, {L"int.sync.violations", L"2"}, {L"bool.restore.active", L"1"},
             {L"percent.restore.status", L"40"}, {L"time.restore.status", L"2 minutes"},
             {L"bytes.restore.status", L"12 MB"}, {L"string.version.update", L"4.3.1"}});
  frame = std::make_unique<CMainFrame>(&menuHost);
  ASSERT_TRUE(frame->Create());
  const HWND window = frame->GetSafeHwnd();

  // The icon in the notification area at the bottom right, drawn with the brand's picture (the tray
  // embeds it a moment after it is shown).
  ASSERT_TRUE(WaitFor([&] { return frame->CurrentTrayIcon() != nullptr; }));
  const COLORREF brand = MeanOpaqueColour(frame->CurrentTrayIcon());
  const std::wstring kTooltip = L"desk7 logged in\nRestore: 12 MB (2 minutes) remaining";
  std::vector<platform::ui::test::ShownTrayIcon> icons;
  long drawn = 0;
  size_t area = 0;
  COLORREF drawnColour = 0;
  WaitFor([&] {
    icons = platform::ui::test::ShownTrayIcons();
    if (icons.size() != 1 || icons[0].rect.right <= icons[0].rect.left || icons[0].rect.left <= 0) return false;
    const std::vector<COLORREF> pixels = platform::ui::test::ScreenPixels(icons[0].rect);
    if (pixels.empty()) return false;
    const COLORREF ground = pixels.front();
    long r = 0, g = 0, b = 0;
    drawn = 0;
    for (COLORREF c : pixels) {
      if (ColourDistance(c, ground) < 60) continue;
      r += GetRValue(c), g += GetGValue(c), b += GetBValue(c), ++drawn;
    }
    area = pixels.size();
    drawnColour = drawn ? RGB(r / drawn, g / drawn, b / drawn) : 0;
    // The restore's line joins the tooltip at the refresh after the one that saw the agent go online.
    return drawn > static_cast<long>(area / 4) && icons[0].tooltip == kTooltip;
  });
  ASSERT_EQ(icons.size(), 1u) << "no icon in the notification area";
  const RECT icon = icons[0].rect;
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_GE(icon.top, screenHeight - 32) << Describe(icon);
  EXPECT_LE(icon.bottom, screenHeight) << Describe(icon);
  EXPECT_EQ(icons[0].tooltip, kTooltip);
  EXPECT_GT(drawn, static_cast<long>(area / 4)) << "the icon is hardly drawn: " << drawn << " of " << area;
  EXPECT_LT(ColourDistance(drawnColour, brand), 90) << "not the brand's picture";
  // The pointer resting on the icon shows its tooltip.
  ASSERT_TRUE(PointerTo(Centre(icon)));
  std::wstring shownTip;
  WaitFor([&] { return (shownTip = platform::ui::test::ShownToolTip()) == kTooltip; });
  EXPECT_EQ(shownTip, kTooltip);
  const std::string tray = ScreenshotPath("TrayIcon");
  EXPECT_TRUE(platform::ui::test::SaveScreenPicture(std::wstring(tray.begin(), tray.end()).c_str()));

  // A lone left click opens the menu too, a moment later (a double click may still follow); Escape
  // closes it.
  std::vector<platform::ui::test::ShownMenu> afterLeftClick;
  ASSERT_TRUE(ReadTheMenuOfAClick(icon, 1, nullptr, afterLeftClick));
  EXPECT_EQ(menuHost.menusTracked, 1);
  ASSERT_EQ(afterLeftClick.size(), 1u) << "a left click opened no menu";
  EXPECT_EQ(MenuRowLine(afterLeftClick[0].rows.front()), "Open Projects Folder [picture] [bold]");

  // A right click on the icon opens the menu at the pointer at once; the look reads it, opens the
  // submenu with the pointer and reads that too, then clicks About.
  std::vector<platform::ui::test::ShownMenu> seen;
  std::vector<platform::ui::test::ShownMenu> withSubmenu;
  bool aboutOpened = false;
  std::wstring aboutTitle;
  int looks = 0;
  std::function<void()> look = [&] {
    ++looks;
    const auto open = platform::ui::test::ShownMenus();
    if (open.empty() && looks < 200) {
      Sleep(20);
      LookInsideTheNextLoop(look);
      return;
    }
    if (seen.empty()) {
      seen = open;
      if (seen.empty()) return;
      const std::string shot = ScreenshotPath("TrayMenu");
      platform::ui::test::SaveScreenPicture(std::wstring(shot.begin(), shot.end()).c_str());
      for (const auto& row : seen[0].rows)
        if (row.submenu) PointerTo(Centre(row.rect));
      LookInsideTheNextLoop(look);
      return;
    }
    if (open.size() < 2 && looks < 200) {
      Sleep(20);
      LookInsideTheNextLoop(look);
      return;
    }
    withSubmenu = open;
    const std::string shot = ScreenshotPath("TrayMenuSettings");
    platform::ui::test::SaveScreenPicture(std::wstring(shot.begin(), shot.end()).c_str());
    // About, chosen with the pointer: the menu closes and the frame opens the box, whose loop runs the
    // next look.
    for (const auto& row : open[0].rows)
      if (row.text == L"About...") {
        PointerTo(Centre(row.rect));
        PointerClick(1);
      }
    menuHost.look = [&] {
      HWND box = GetForegroundWindow();
      if ((!box || box == window) && looks++ < 400) {
        Sleep(20);
        PostMessageW(window, WM_COMMAND, kTrayLook, 0);
        return;
      }
      aboutOpened = box && box != window;
      if (!aboutOpened) return;
      aboutTitle = TextOf(box);
      ExpectWindowLooksRight(box, "TrayMenuAbout");
      EndDialog(box, IDCANCEL);
    };
    PostMessageW(window, WM_COMMAND, kTrayLook, 0);
  };
  LookInsideTheNextLoop(look);
  ASSERT_TRUE(PointerTo(Centre(icon)));
  ASSERT_TRUE(PointerClick(3));
  ASSERT_TRUE(WaitFor([&] { return aboutOpened || looks >= 400; }));
  EXPECT_EQ(menuHost.menusTracked, 2);

  ASSERT_EQ(seen.size(), 1u) << "no menu opened on the icon";
  EXPECT_EQ(MenuRowLines(seen[0]),
            (std::vector<std::string>{"Open Projects Folder [picture] [bold]", "Go to Tarvo Online", "Open Tarvo",
                                      "Check for Updates... [picture]", "---", "Locked Files (3)... [picture]",
                                      "Progress...", "Restore Status...", "Sync Violations... [picture]", "---",
                                      ">Settings", "---", "About...", "Shutdown"}));
  // This process runs the client engine and not the service's: the service can be removed.
  ASSERT_EQ(withSubmenu.size(), 2u) << "the settings submenu did not open under the pointer";
  EXPECT_EQ(MenuRowLines(withSubmenu[1]),
            (std::vector<std::string>{"Remove System Service", "Project Sync...", "Manage Backups...",
                                      "Speed Control..."}));
  for (const auto& menu : withSubmenu) ExpectMenuLooksRight(menu);
  // The menu opened where the pointer clicked, near the icon.
  const RECT& menu = seen[0].rect;
  EXPECT_LE(menu.bottom, icon.bottom + 2) << Describe(menu);
  EXPECT_TRUE(aboutOpened) << "About did not open its box";
  EXPECT_FALSE(aboutTitle.empty());

  // A row of the submenu, chosen with the pointer: Manage Backups opens the settings at the backups page.
  int backupLooks = 0;
  bool chosen = false;
  std::function<void()> backupLook = [&] {
    const auto open = platform::ui::test::ShownMenus();
    if (open.size() < 2 && ++backupLooks < 300) {
      if (open.size() == 1)
        for (const auto& row : open[0].rows)
          if (row.submenu) PointerTo(Centre(row.rect));
      Sleep(20);
      LookInsideTheNextLoop(backupLook);
      return;
    }
    if (open.size() < 2) return;
    for (const auto& row : open[1].rows)
      if (row.text == L"Manage Backups...") {
        chosen = PointerTo(Centre(row.rect)) && PointerClick(1);
      }
  };
  LookInsideTheNextLoop(backupLook);
  ASSERT_TRUE(PointerTo(Centre(icon)));
  ASSERT_TRUE(PointerClick(3));
  EXPECT_TRUE(WaitFor([&] { return !menuHost.settingsPages.empty() || backupLooks >= 300; }));
  EXPECT_TRUE(chosen);
  EXPECT_EQ(menuHost.settingsPages, std::vector<int>{325});

  // When the frame has no menu to show, the icon's own opens, its first row bold and no pictures.
  menuHost.decline = true;
  std::vector<platform::ui::test::ShownMenu> own;
  EXPECT_TRUE(ReadTheMenuOfAClick(icon, 3, "TrayIconsOwnMenu", own));
  ASSERT_EQ(own.size(), 1u) << "the icon's own menu did not open";
  EXPECT_EQ(MenuRowLines(own[0]),
            (std::vector<std::string>{"Open Tarvo [bold]", "Go to Tarvo Online", "Check for Updates...", "---",
                                      "Backup Status...", "Restore Status...", "Backup Settings...", "---",
                                      "Manage Backups...", "---", "Shutdown", "About..."}));
  ExpectMenuLooksRight(own[0]);
  frame.reset();
}

}  // namespace
}  // namespace tarvo::test
