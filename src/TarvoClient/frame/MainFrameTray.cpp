// The tray status: the icon and tooltip from the connection state, the animation while backup, restore or
// sync work runs, and the status bar's proxy and secure-connection panes.
#include <cwchar>

#include "Core/Shutdown.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/LocalizedMessage.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrame.h"
#include "Core/LogFile.h"
#include "config/DisplayFormats.h"
#include "ui/UIStrings.h"

namespace {

// The online status the last refresh showed; -1 until the first reading of the scoreboard.
int g_lastOnlineStatus = -1;

// The tooltip may hold up to 127 characters outside an animation.
constexpr size_t kTooltipLimit = 128;

// The values index m_trayIcons, so a change of order must be matched where that array is filled.
enum TrayIconIndex { kMainIcon = 0, kDisconnectedIcon = 1, kConnectingIcon = 2, kOnlineIcon = 3, kAlertIcon = 4 };

bool DeveloperMode() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings && settings->IsDeveloperDebug();
}

}  // namespace

void CMainFrame::ResetLastOnlineStatusForTests() { g_lastOnlineStatus = -1; }

void CMainFrame::SetTrayIcon(HICON icon, bool force) {
  if (!HasTrayFeature()) return;
  // The same icon is normally not set twice. While an animation runs it must be, because the tray
  // is then showing a frame and not m_currentTrayIcon.
  if (icon == m_currentTrayIcon && !m_animating && !force) return;
  // The animation is stopped before the icon is set, so that a later frame cannot replace it.
  if (m_animating) {
    m_trayIcon.StopAnimation();
    m_animating = false;
  }
  m_trayIcon.SetIcon(icon);
  m_currentTrayIcon = icon;
}

void CMainFrame::SetTrayTip(const std::wstring& text) {
  // A longer text is dropped, not cut: 127 characters are shown, at 128 the previous tooltip
  // stays.
  if (HasTrayFeature() && text.size() < kTooltipLimit) m_trayIcon.SetTooltip(text);
}

void CMainFrame::SetTrayIconAndTip(HICON icon, const std::wstring& text, bool force) {
  SetTrayIcon(icon, force);
  SetTrayTip(text);
}

void CMainFrame::RefreshTrayIcon() {
  // Sets the remembered icon again, but leaves a running animation its frames.
  if (HasTrayFeature() && !m_animating) m_trayIcon.SetIcon(m_currentTrayIcon);
}

void CMainFrame::SetProxyIndicator(bool on) {
  m_statusBar.panes[1] = on ? GetUIString(L"ui.indicator.proxy", L"Proxy") : std::wstring();
}

void CMainFrame::SetSslIndicator(bool on) {
  m_statusBar.panes[2] = on ? GetUIString(L"ui.indicator.ssl", L"SSL on") : std::wstring();
}

void CMainFrame::RemoveTrayIcon() {
  LogClient("Mfr").Info(L"TRAY: RemoveIcon");
  if (HasTrayFeature()) m_trayIcon.RemoveIcon();
}

// Reads the connection state, derives text and icon from it, lets progress, alerts and a required
// update change them, and finally posts the notice for a new state. With skipScoreboard the state
// is not read and starts as -1.
int CMainFrame::UpdateTrayStatus(bool skipScoreboard) {
  if (g_ShuttingDown) return 0;
  CTarvoScoreboard* scoreboard = Scoreboard();
  int status = -1;
  std::wstring userName, host, versionUpdate;
  int64_t secondsOnline = 0;
  bool usingSsl = false;
  int port = 0;
  if (!skipScoreboard && scoreboard)
    status = scoreboard->GetConnectionInfo(userName, secondsOnline, usingSsl, host, port, versionUpdate);

  std::wstring text;
  // The connecting icon stays for states 1 and 2 and for unknown ones, whose cases set no icon.
  HICON icon = m_trayIcons[kConnectingIcon];
  const bool developer = DeveloperMode();
  // True only with a scoreboard, which is why the code under online below uses the pointer without
  // testing it.
  const bool online = status != -1 && scoreboard && scoreboard->IsOnline();
  // In developer mode the proxy pane is left as it is.
  if (!developer) {
    TarvoClientSettings* settings = TarvoClientSettings::Instance();
    SetProxyIndicator(online && settings && settings->IsUsingProxy());
  }
  SetSslIndicator(online && usingSsl);
  // Once a state has been seen, a missing reading counts as disconnected: after state 3, a -1
  // becomes 0. The "sharingdisabled" text is thus kept for the time before the first reading.
  if (status == -1 && g_lastOnlineStatus != -1) status = 0;

  CLocalizedMessage words(L"ui.main.plaintext");
  words.SetParam(L"name", userName);
  CClientConfiguration* configuration = g_ClientSettings();
  words.SetParam(L"machine", configuration ? configuration->GetDesktopName() : std::wstring());
  switch (status) {
    case 0:
      text = words.GetText(L"agentdisconnected");
      icon = m_trayIcons[kDisconnectedIcon];
      break;
    case 1:
      text = words.GetText(L"connecting");
      break;
    case 2:
      text = words.GetText(L"authenticating");
      break;
    case 3:
      text = words.GetText(L"onlinemask");
      icon = m_trayIcons[kOnlineIcon];
      break;
    case 4:
      text = words.GetText(L"retryconnect");
      icon = m_trayIcons[kDisconnectedIcon];
      break;
    case 5: {
      const std::wstring reason = scoreboard ? scoreboard->GetOnHoldReason() : std::wstring();
      if (reason == L"disk_space") text = words.GetText(L"not_enough_space");
      else if (reason == L"backup_dontuseConnection") text = words.GetText(L"disabled");
      icon = m_trayIcons[kDisconnectedIcon];
      break;
    }
    case -1:
      text = words.GetText(L"sharingdisabled");
      icon = m_trayIcons[kMainIcon];
      break;
    default:
      break;
  }
  if (developer && status >= 1 && status <= 3) {
    wchar_t where[600] = {0};
    swprintf(where, 600, L" (%ls:%d)", host.c_str(), port);
    text += where;
  }

  // Progress is added only when the state is unchanged, so a login notice posted below for a new
  // state carries no progress line. A restore takes precedence over a backup.
  if (status == g_lastOnlineStatus && !skipScoreboard && scoreboard) {
    int percent = 0;
    std::wstring timeText, bytesText;
    int64_t copied = 0, total = 0, secondsLeft = 0, bytesLeft = 0;
    if (scoreboard->GetRestoreStatus(percent, timeText, bytesText)) {
      text += L"\n" + std::wstring(FormatUIString(L"ui.main.restore.tooltip", {{L"percent", std::to_wstring(percent)},
                                                                             {L"time", timeText},
                                                                             {L"bytes", bytesText}}));
    } else if (scoreboard->GetStorageStatus(percent, copied, total, secondsLeft, bytesLeft)) {
      const std::map<std::wstring, std::wstring> values = {{L"percent", std::to_wstring(percent)},
                                                           {L"time", FormatDuration(static_cast<int>(secondsLeft))},
                                                           {L"bytes", FormatFileSize(bytesLeft)}};
      text += L"\n" + std::wstring(FormatUIString(secondsLeft <= 0 ? L"ui.main.store.tooltip1" : L"ui.main.store.tooltip",
                                                  values));
    }
  }

  bool animate = false;
  if (online) {
    // A non-empty storage info is an alert and rules out the animation, even if there is no alert
    // icon to show.
    if (!scoreboard->GetStorageInfo().empty()) {
      if (m_trayIcons[kAlertIcon]) {
        text = GetUIString(L"ui.main.store.alert_tooltip", L"An alert has been issued regarding your backup.");
        icon = m_trayIcons[kAlertIcon];
      }
    } else if (m_animationFrames > 0) {
      // Backup activity counts only while m_backupSetting is 0; restore and sync animate
      // regardless.
      animate = (scoreboard->IsStorageActive() && m_backupSetting.load() == 0) || scoreboard->IsRestoreActive() ||
                scoreboard->IsSyncActive();
    }
  }

  if (animate) {
    if (!m_animating) {
      // The flag is set after this call, as SetTrayIcon would stop an animation already marked as
      // running. Later refreshes skip the block and change only the tooltip.
      SetTrayIconAndTip(icon, text, true);
      if (HasTrayFeature()) m_trayIcon.StartAnimation();
      m_animating = true;
    }
    if (HasTrayFeature()) m_trayIcon.SetTooltip(text);
  } else if (m_updateInfo.state == 2) {
    // A required update replaces icon and text only while nothing is animated.
    SetTrayIconAndTip(m_trayIcons[kAlertIcon], GetUIString(L"ui.main.update.tooltip", L"Software Update Required"), false);
  } else {
    // If an animation was running, SetTrayIcon ends it here, since m_animating is still set.
    SetTrayIconAndTip(icon, text, false);
  }

  if (status != -1) {
    // The upgrade popup takes the place of the login notice. As the state is stored below, that
    // notice does not follow on the next refresh with the same state.
    if (online && m_upgradeNotePending) {
      PostUpdateAvailablePopup(versionUpdate);
      m_upgradeNotePending = false;
    } else if (online && status != g_lastOnlineStatus) {
      PostLoginNotice(text);
    }
    // -1 is not stored, so the substitution of 0 above starts only after a real reading.
    g_lastOnlineStatus = status;
  }
  return 0;
}
