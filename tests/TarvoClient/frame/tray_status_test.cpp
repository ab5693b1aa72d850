// The tray status as the user meets it in the recording tray: the tooltip and icon of each online
// status, the 128-character tooltip limit outside an animation, the alert and update icons, the status
// bar's indicators, and a brand (or a desktop) without a notification area.
#include "FrameTestSupport.h"

namespace tarvo::test {
namespace {

enum { kMain = 0, kDisconnected = 1, kConnecting = 2, kOnline = 3, kAlert = 4 };

class TrayStatusTest : public FrameTest {
 protected:
  // Sets the status (and any other scores) and refreshes the tray reading the scoreboard.
  void Show(int status, const std::vector<std::pair<std::wstring, std::wstring>>& more = {}) {
    auto scores = more;
    scores.push_back({L"enum.online.status", std::to_wstring(status)});
    SetScores(scores);
    frame->UpdateTrayStatus(false);
  }
};

TEST_F(TrayStatusTest, EachOnlineStatusHasItsTooltipAndIcon) {
  MakeFrame();
  // Before the first reading: "disabled" with the main icon.
  EXPECT_EQ(tray.tooltip, L"Desktop access disabled");
  EXPECT_EQ(tray.icon, frame->TrayIconOf(kMain));
  struct Case {
    int status;
    const wchar_t* reason;
    const wchar_t* tooltip;
    int icon;
  };
  const Case cases[] = {
      {0, L"", L"Agent disconnected", kDisconnected},
      {1, L"", L"desk7 connecting...", kConnecting},
      {2, L"", L"desk7 authenticating...", kConnecting},
      {3, L"", L"desk7 logged in", kOnline},
      {4, L"", L"Agent waiting to retry connection...", kDisconnected},
      {5, L"disk_space", L"Disconnected: Not enough free disk space", kDisconnected},
      {5, L"backup_dontuseConnection", L"Disconnected: Current connection is disabled", kDisconnected},
      {5, L"other", L"", kDisconnected},
      {9, L"", L"", kConnecting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Show(c.status, {{L"string.connection.on_hold_reason", c.reason}});
    EXPECT_EQ(tray.tooltip, c.tooltip);
    EXPECT_EQ(tray.icon, frame->TrayIconOf(static_cast<size_t>(c.icon)));
    EXPECT_NE(tray.icon, nullptr);
  }
  // After a real reading, a refresh without reading shows "disconnected".
  frame->UpdateTrayStatus(true);
  EXPECT_EQ(tray.tooltip, L"Agent disconnected");
  EXPECT_EQ(tray.icon, frame->TrayIconOf(kDisconnected));
}

TEST_F(TrayStatusTest, ATooltipOf128CharactersOrMoreIsSetOnlyWhileAnimating) {
  MakeFrame();
  frame->SetTrayTip(std::wstring(127, L'a'));
  EXPECT_EQ(tray.tooltip.size(), 127u);
  frame->SetTrayTip(std::wstring(128, L'b'));
  EXPECT_EQ(tray.tooltip.size(), 127u);

  // A desktop name that makes the online tooltip long: left out while still...
  m_settings->SetDesktopName(std::wstring(130, L'm'));
  Show(3);
  EXPECT_EQ(tray.tooltip.size(), 127u);
  EXPECT_FALSE(tray.animating);
  // ... and set while sync work animates the icon.
  Show(3, {{L"bool.sync.active", L"1"}});
  EXPECT_TRUE(tray.animating);
  EXPECT_TRUE(frame->IsAnimating());
  EXPECT_EQ(tray.animationsStarted, 1);
  EXPECT_EQ(tray.tooltip, std::wstring(130, L'm') + L" logged in");
  // The work ends: the still icon comes back, the long tooltip stays out again.
  m_settings->SetDesktopName(std::wstring(131, L'n'));
  Show(3, {{L"bool.sync.active", L"0"}});
  EXPECT_FALSE(tray.animating);
  EXPECT_EQ(tray.icon, frame->TrayIconOf(kOnline));
  EXPECT_EQ(tray.tooltip, std::wstring(130, L'm') + L" logged in");
}

TEST_F(TrayStatusTest, BackupUploadsAnimateOnlyWithTheBackupSettingAtZero) {
  MakeFrame();
  Show(3, {{L"bool.storage.active", L"1"}});
  EXPECT_TRUE(tray.animating);
  Show(3, {{L"bool.storage.active", L"0"}});
  Deliver(L"enum.backup.setting", L"1");
  Show(3, {{L"bool.storage.active", L"1"}});
  EXPECT_FALSE(tray.animating);
  // A restore still animates.
  Show(3, {{L"bool.restore.active", L"1"}});
  EXPECT_TRUE(tray.animating);
}

TEST_F(TrayStatusTest, NoAnimationFramesMeansAStillIconAndOneLogLine) {
  setenv("FRAME_BRAND_NO_FRAMES", "1", 1);
  MakeFrame();
  Show(3, {{L"bool.sync.active", L"1"}});
  EXPECT_FALSE(tray.animating);
  EXPECT_EQ(tray.animationsStarted, 0);
  EXPECT_EQ(CountLogged("Animation not loaded - no animation data found."), 1u);
}

TEST_F(TrayStatusTest, TheAlertAndTheRequiredUpdateReplaceTheOnlineIcon) {
  MakeFrame();
  Show(3, {{L"string.storage.info", L"quota nearly used"}});
  EXPECT_EQ(tray.tooltip, L"An alert has been issued regarding your backup.");
  EXPECT_EQ(tray.icon, frame->TrayIconOf(kAlert));
  Show(3, {{L"string.storage.info", L""}});
  frame->UpdateInformation().state = 2;
  Show(3);
  EXPECT_EQ(tray.tooltip, L"Software Update Required");
  EXPECT_EQ(tray.icon, frame->TrayIconOf(kAlert));
  Show(0);
  EXPECT_EQ(tray.tooltip, L"Software Update Required");
}

TEST_F(TrayStatusTest, WithoutAnAlertIconTheOnlineTooltipStays) {
  setenv("FRAME_BRAND_NO_ALERT", "1", 1);
  MakeFrame();
  EXPECT_EQ(frame->TrayIconOf(kAlert), nullptr);
  Show(3, {{L"string.storage.info", L"quota nearly used"}});
  EXPECT_EQ(tray.tooltip, L"desk7 logged in");
  EXPECT_EQ(tray.icon, frame->TrayIconOf(kOnline));
}

TEST_F(TrayStatusTest, TheIndicatorsFollowTheConnectionAndARestoreAddsItsLine) {
  MakeFrame();
  Show(3, {{L"bool.using.ssl", L"1"}});
  EXPECT_EQ(frame->StatusBar().panes[2], L"SSL on");
  Show(3, {{L"bool.restore.active", L"1"}, {L"bytes.restore.status", L"2 MB"}, {L"time.restore.status", L"1 min"}});
  EXPECT_EQ(tray.tooltips.back().find(L"desk7 logged in\nRestore: 2 MB (1 min) remaining"), 0u);
  Show(0);
  EXPECT_EQ(frame->StatusBar().panes[2], L"");
  EXPECT_EQ(frame->StatusBar().panes[1], L"");
}

TEST_F(TrayStatusTest, ABrandWithoutTheTrayFeatureShowsNothing) {
  setenv("FRAME_BRAND_NO_TRAY", "1", 1);
  MakeFrame();
  Show(3);
  EXPECT_EQ(tray.made, 0);
  EXPECT_EQ(frame->CurrentTrayIcon(), reinterpret_cast<HICON>(static_cast<intptr_t>(-1)));
}

TEST_F(TrayStatusTest, ADesktopWithoutANotificationAreaIsLoggedAndTheFrameCarriesOn) {
  trayAvailable = false;
  MakeFrame();
  EXPECT_TRUE(Logged("Failed to create tray icon with error code: 50"));
  Show(3);
  EXPECT_FALSE(frame->TrayIcon().IsCreated());
  EXPECT_EQ(frame->TrayIcon().GetTooltip(), L"desk7 logged in");
}

}  // namespace
}  // namespace tarvo::test
