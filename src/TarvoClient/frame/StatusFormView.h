// The client area of the agent's main window: the status view. It places the connection headline and the
// current-activity panel (and is their host), shows the quota chart, the buttons connect/disconnect,
// update, settings, restore and progress, and the three check boxes (remote access, require password,
// start automatically). It learns the agent's state from the client scoreboard, from the client
// configuration's change notices and from its three timers, and carries out the status command words the
// frame does not run itself. It paints the brand's header band under its logo and the header text beside
// it.
//
//   CStatusFormView view(kStatusViewTemplate, &frameSide, scoreboard, backup);   // 103 for a guest account
//   view.Create(frame.GetSafeHwnd());   // the form inside the frame's window, its panels and timers
//   view.OnStatusCommand(L"debug", true);
//   view.DestroyWindow();               // or the frame's window takes it along
//
// The scoreboard and configuration callbacks run on their own threads and only post the view's private
// messages; everything else runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/RFThread.h"
#include "config/Settings.h"
#include "frame/CurrentActivityStatus.h"
#include "frame/HeadlineStatus.h"
#include "frame/StatusNotification.h"
#include "frame/StatusPanelHost.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/MarkupStatic.h"
#include "ui/PieChartCtrl.h"
#include "ui/TarvoDialog.h"
#include "ui/WebLink.h"

class CTarvoBackupConfiguration;
struct QuotaRecord;

// The view's private messages (posted to its own window; wParam 0).
enum : UINT {
  WM_STATUS_SCORE_CHANGED = 1524,  // lParam: a CScoreboardScore the handler frees
  WM_STATUS_STRINGS_RELOAD = 1525,
  WM_STATUS_QUOTA_CHANGED = 1526,
  WM_STATUS_BRAND_RELOAD = 1528,
  WM_STATUS_SETTINGS_CHANGED = 1529,
  WM_STATUS_SYNC_COMPLETED = 1530,
  WM_STATUS_PROJECTS_CHANGED = 1531,
};

// The view's controls by id.
enum : int {
  IDC_STATUS_LOGO = 1126,
  IDC_STATUS_HEADER = 1097,
  IDC_STATUS_HEADLINE = 1047,
  IDC_STATUS_ONLINE_LINK = 1325,
  IDC_STATUS_CONNECT = 1046,
  IDC_STATUS_UPDATE = 1048,
  IDC_STATUS_SETTINGS = 1042,
  IDC_STATUS_UPPER_SEPARATOR = 1423,
  IDC_STATUS_ACTIVITY = 1226,
  IDC_STATUS_RESTORE = 1227,
  IDC_STATUS_PROGRESS = 1224,
  IDC_STATUS_LOWER_SEPARATOR = 1424,
  IDC_STATUS_STORAGE_CAPTION = 1228,
  IDC_STATUS_CHART = 1310,
  IDC_STATUS_REMOTE_ACCESS = 1400,
  IDC_STATUS_REQUIRE_PASSWORD = 1398,
  IDC_STATUS_AUTOSTART = 1399,
  IDC_STATUS_SECURITY_STAMP = 1058,
};

// The figures of the quota chart, computed from the account's quota record and the upload in progress.
struct QuotaSlices {
  int64_t total = 0;  // the chart's total; -1 when the quota is unlimited, 0 when it is not known yet
  int64_t free = 0;
  int64_t completed = 0;
  int64_t pending = 0;
  int64_t other = 0;
  bool freeVisible = false;
  bool overQuota = false;
};
struct UploadFigures {
  bool active = false;
  int64_t copied = 0;
  int64_t left = 0;
  int64_t total = 0;
};
// The chart's figures: no slice is ever negative; a deficit of free space is absorbed by pending, then
// the other computers, then completed.
QuotaSlices ComputeQuotaSlices(const QuotaRecord& quota, const UploadFigures& upload);

// What the view asks of the main frame. The frame's side (FrameStatusViewActions) routes each to the
// frame's command or settings sheet; a test records them.
class IStatusViewActions {
 public:
  virtual ~IStatusViewActions() = default;
  virtual void ShowSettings(int page) = 0;
  // The web front end, logged in by a one-time ticket.
  virtual void OpenDashboard() = 0;
  virtual void ShowLockEditor() = 0;
  // Disconnects when the communications thread runs, else connects.
  virtual void ConnectOrDisconnect() = 0;
  virtual void CheckForUpdate() = 0;
  virtual void ShowProgressWindow() = 0;
  virtual void ShowRestoreWindows() = 0;
  // The brand's web address in the browser.
  virtual void OpenBrandWebsite() = 0;
  // The user proves the account's password before protection is switched off; true when it passed.
  virtual bool CheckPassword(HWND parent) = 0;
};

// The frame's side of the view's actions (g_MainFrame; nothing without one).
class FrameStatusViewActions : public IStatusViewActions {
 public:
  void ShowSettings(int page) override;
  void OpenDashboard() override;
  void ShowLockEditor() override;
  void ConnectOrDisconnect() override;
  void CheckForUpdate() override;
  void ShowProgressWindow() override;
  void ShowRestoreWindows() override;
  void OpenBrandWebsite() override;
  bool CheckPassword(HWND parent) override;
};

class CStatusFormView : public CTarvoDialog,
                        public CStatusNotification,
                        public IStatusPanelHost,
                        public IScoreboardNotificationHandler,
                        public SettingsChangeNotification {
 public:
  // templateId: kStatusViewTemplate, or kGuestStatusViewTemplate for a guest account. actions and
  // scoreboard are borrowed for the view's life (null scoreboard: the panels read nothing).
  CStatusFormView(UINT templateId, IStatusViewActions* actions, CTarvoScoreboard* scoreboard,
                  CTarvoBackupConfiguration* backup);
  ~CStatusFormView() override;

  // --- IStatusPanelHost
  CTarvoScoreboard* Scoreboard() override { return m_scoreboard; }
  CTarvoBackupConfiguration* BackupConfiguration() override { return m_backup; }
  void ShowSettings(int page) override;
  void OpenDashboard() override;
  void ShowLockEditor() override;

  // --- Scoreboard and configuration (their threads): each posts one private message.
  void OnScoreChanged(const CScoreboardScore& score) override;
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override;
  void OnSettingChanged(const std::wstring& typeName) override;

  // A status command word (any letter case); false for a word that is not the view's. The words that
  // raise the debug level or open a logged-in web session are taken only from the local user.
  bool OnStatusCommand(const std::wstring& word, bool fromLocalUser) override;

  BOOL OnInitDialog() override;
  // A form does not end: Enter and Escape leave it as it is.
  void OnOK() override {}
  void OnCancel() override {}
  // The panel's background; under a loaded logo the brand's header band.
  BOOL OnEraseBkgnd(HDC dc) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind) override;

  // For tests and the frame.
  CHeadlineStatus& Headline() { return m_headline; }
  CCurrentActivityStatus& Activity() { return m_activity; }
  CPieChartCtrl& Chart() { return m_chart; }
  bool HasChart() const { return m_chartReady; }
  // The brand's combined logo (null when none loaded) and the security stamp's bitmap (resource 286).
  HBITMAP Logo() const { return m_bmpLogo; }
  HBITMAP SecurityStampBitmap() const { return m_bmpSecure; }
  HFONT SmallFont() const { return m_smallFont; }
  const CWebLink& OnlineLink() const { return m_onlineLink; }
  const CMarkupStatic& StorageCaption() const { return m_storageCaption; }
  const std::set<int>& DisabledControls() const { return m_disabledControls; }
  // The chart's slice indexes: free space, completed, pending, other.
  int FreeSlice() const { return m_freeSlice; }
  int CompletedSlice() const { return m_completedSlice; }
  int PendingSlice() const { return m_pendingSlice; }
  int OtherSlice() const { return m_otherSlice; }

  static constexpr UINT_PTR kTimerRestoreButton = 1;
  static constexpr UINT_PTR kTimerRefresh = 2;
  static constexpr UINT_PTR kTimerActivity = 5;

 private:
  HWND Item(int id) const;
  void ApplyButtonTexts();
  void UpdateConnectButton();
  void UpdateUpdateButton();
  void RefreshConnection();
  void DispatchScore(const CScoreboardScore& score);
  void SetUpChart();
  void UpdateChart();
  void SettingsChanged();
  void ShowRemoteAccessBox();
  void OnRequirePasswordClicked();
  void ApplyBranding();
  void LoadLogo();
  // Takes out the score copies still posted to the window and frees them (the window is going).
  void DropPostedScores();
  void UpdateSecurityStamp();
  std::wstring Score(const std::wstring& key) const;
  bool Post(UINT message, LPARAM lParam);

  IStatusViewActions* m_actions;
  CTarvoScoreboard* m_scoreboard;
  CTarvoBackupConfiguration* m_backup;
  bool m_guest;
  EventObject m_activityEvent{true};
  HBRUSH m_panelBrush = nullptr;
  HBRUSH m_headerBrush = nullptr;
  HFONT m_smallFont = nullptr;
  HBITMAP m_bmpLogo = nullptr;
  HBITMAP m_bmpSecure = nullptr;
  CWebLink m_onlineLink;
  CMarkupStatic m_storageCaption;  // its text is a line of simple HTML ("<b>Space Usage:</b>")
  CHeadlineStatus m_headline{this};
  CCurrentActivityStatus m_activity{this};
  CPieChartCtrl m_chart;
  bool m_chartReady = false;
  std::vector<std::wstring> m_connectionKeys, m_connectKeys, m_activityKeys, m_quotaKeys, m_versionKeys;
  int m_freeSlice = -1, m_completedSlice = -1, m_pendingSlice = -1, m_otherSlice = -1;
  std::set<int> m_disabledControls;
  bool m_subscribed = false;
  bool m_watching = false;
};

// True while the require-password box's command runs: the settings-changed handler leaves the boxes alone.
extern bool g_InPasswordChange;
