// The frame window of the interactive agent: a hidden top-level window of the layer that owns the tray
// icon, the status bar's panes, the popup controls and the notification tracker, receives every private
// window message the engines, the scoreboard subscriber, the tray icon, the idle detector and other
// processes send to the user interface, and drives the interface's periodic work through its timers.
//
//   CMainFrame frame(host);            // registers the brand's messages, sets g_MainFrame
//   frame.Create();                    // window, tray, panes, timers, idle detector, subscription
//   ... the message loop runs ...
//   frame.TerminateClient();           // shutdown, WM_CLOSE and the quit message
//
// Everything but OnScoreChanged and OnScoreboardNotification (called on the scoreboard's delivery thread)
// and the popup posters (any thread) runs on the user-interface thread. Other threads reach the frame
// only by posting its window messages; what travels with a posted message is owned by its handler.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/TimeTool.h"
#include "afxwin.h"
#include "frame/MenuServices.h"
#include "frame/StatusNotification.h"
#include "frame/TrayIcon.h"
#include "frame/UpdateCheck.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/IdleDetection.h"
#include "ui/NotificationTracker.h"
#include "ui/PopupControl.h"
#include "ui/RecentCompletedList.h"
#include "ui/SPopupControl.h"

// The frame's private messages (absolute numbers; 1125 is WM_USER + 101).
enum : UINT {
  WM_FRAME_IDLE_CHANGED = 1125,
  WM_FRAME_PROXY_HELP = 1126,
  WM_FRAME_RESTORE_OPEN_DIALOG = 1127,
  WM_FRAME_RESTORE_SHUTDOWN = 1128,
  WM_FRAME_RESTORE_CLOSE_DIALOG = 1129,
  WM_FRAME_SCORE_CHANGED = 1130,
  WM_FRAME_SHOW_POPUP = 1132,
  WM_FRAME_HARD_CONNECT = 1133,
  WM_FRAME_REQUEST_DISCONNECT = 1136,
  WM_FRAME_RESTART_AGENT = 1137,
  WM_FRAME_HARD_CONNECT_STEP1 = 1138,
  WM_FRAME_HARD_CONNECT_STEP2 = 1139,
  WM_FRAME_HARD_CONNECT_WAIT = 1140,
  WM_FRAME_HARD_CONNECT_END = 1141,
  WM_FRAME_RELOAD_STRINGS = 1142,
  WM_FRAME_STORAGE_TOTALS = 1143,
  WM_FRAME_PROXY_ERROR = 1227,
  WM_FRAME_CANCEL_TRANSFER = 1228,
  WM_FRAME_UPGRADE_ACTION = 1229,
  WM_FRAME_AGENT_EXIT = 1230,
  WM_FRAME_UPDATE_READY = 1231,
  WM_FRAME_RELOAD_BRAND = 1232,
  WM_FRAME_LOAD_URL_HTML = 1233,
  WM_FRAME_SHOW_MESSAGE_BOX = 1234,
  WM_FRAME_RESTART_ELEVATED = 1235,
  WM_FRAME_ILLEGAL_BACKUP = 1236,
  WM_FRAME_DEBUG_EVENT = 1237,
  WM_FRAME_PASSWORD_INCORRECT = 1238,
  WM_FRAME_BACKUP_WARNING = 1239,
  WM_FRAME_SHOW_PROJECT_SETTINGS = 1240,
  WM_FRAME_SHOW_BACKUP_SETTINGS = 1241,
  WM_FRAME_CREATE_NEW_RESTORE = 1242,
  WM_FRAME_SHOW_PROJECTS_FOLDER = 1243,
  WM_FRAME_ADD_PROJECTS = 1244,
  WM_FRAME_LOAD_URL = 1245,
  WM_FRAME_LOAD_PROTECTED_URL = 1246,
  WM_FRAME_WENT_ONLINE = 1247,
  WM_FRAME_MPF_SAVE = 1248,
  WM_FRAME_SYNC_LOAD_ERROR = 1249,
  WM_FRAME_JOURNAL_ITEM = 1250,
  WM_FRAME_REMOTE_DEBUG_RESPONSE = 1251,
  WM_FRAME_SYNC_ERROR_STATE = 1252,
  WM_FRAME_CONFIGURE_SYNC = 1253,
  WM_FRAME_SYNC_LOCK = 1254,
  WM_FRAME_REMOTE_UNLOCK = 1255,
  WM_FRAME_OVERLAY_ICONS = 1256,
  WM_FRAME_NOTHING_1257 = 1257,
  WM_FRAME_SYNC_CONFLICT = 1258,
  WM_FRAME_GUEST_STATUS = 1259,
  WM_FRAME_SHELL_CHANGE = 1260,
  WM_FRAME_CONFIRM_DELETE = 1261,
  WM_FRAME_ILLEGAL_DELETES = 1262,
  WM_FRAME_SYNC_ERROR_WARNING = 1263,
  WM_FRAME_SET_MODELESS_WARNING = 1264,
  WM_FRAME_CLEAR_MODELESS_WARNING = 1265,
  WM_FRAME_BACKUP_ERROR = 1266,
  WM_FRAME_SYNC_VIOLATIONS_DIALOG = 1267,
  WM_FRAME_SYNC_VIOLATION_ERROR = 1268,
  WM_FRAME_XAML_MESSAGE_BOX = 1269,
  WM_FRAME_IDLE_NOTICE = 1270,
  WM_FRAME_SYNC_CACHING_ERROR = 1271,
  WM_FRAME_OPEN_WEB_FRONT_END = 1272,
  WM_FRAME_SHELL_EDIT = 1273,
  WM_FRAME_TRAY_CALLBACK = 2023,
  WM_FRAME_POPUP_NOTIFY = kPopupNotification,  // 10061
};

// The frame's timers by id.
enum : UINT_PTR {
  kTimerUpdateCheck = 1,
  kTimerUpgradeNote = 2,
  kTimerIdlePoll = 3,
  kTimerMemoryLog = 5,
  kTimerRestoreWindows = 6,
  kTimerTrayStatus = 7,
  kTimerTerminate = 8,
  kTimerPopupClose = 9,
  kTimerSyncError = 11,
  kTimerTrayClick = 12,
  kTimerOfficeStorage = 13,
  kTimerShellQueue = 14,
};

// What travels with the posted messages (the receiving handler owns and frees it).
struct CProxyErrorRecord {  // 1227
  int32_t code = 0;
  std::wstring message;
};
struct CModelessWarningRecord {  // 1264
  std::wstring text;
  std::wstring id;
  bool silent = false;
};
struct CStorageTotals {  // 1143
  int64_t totalBytes = 0;
  int64_t storedBytes = 0;
  int64_t totalFiles = 0;
  int64_t storedFiles = 0;
};
// Message 1132: one popup record and the path or address a click on it opens (empty: none). The click
// target travels with its record, so a later record never changes what an earlier one opens.
struct CQueuedPopup {
  std::unique_ptr<PopupSettings> record;
  std::wstring clickTarget;
  bool setsClickTarget = false;  // false: the record leaves the click target as the last one set it
};

// A delayed shell change notification (drained by timer 14).
struct CShellNotification {
  uint32_t dueTick = 0;
  uint32_t eventId = 0;
  uint32_t flags = 0;
  std::wstring path;
};

// The settings sheet while it is open, as the frame sees it.
class IFrameSheet {
 public:
  virtual ~IFrameSheet() = default;
  virtual bool HasWindow() const = 0;
  virtual void EndSheet(int result) = 0;
};

// The unified progress dialog, as the frame sees it.
class IFrameProgress {
 public:
  virtual ~IFrameProgress() = default;
  virtual void CreatePages() = 0;
  virtual void ShowProgressWindow() = 0;
  // Saves each page's completed items, then closes the window.
  virtual void Close() = 0;
};

// The frame's two-pane-plus-one status bar: the texts of its panes and their right edges.
struct CFrameStatusBar {
  bool created = false;
  std::array<std::wstring, 3> panes;
  std::array<int, 3> rightEdges{{0, 0, -1}};
};

// The status view's dialog templates: the normal one and the one of a guest account.
constexpr UINT kStatusViewTemplate = 101;
constexpr UINT kGuestStatusViewTemplate = 103;

// What the program gives the frame: the engines' side of the process. Every operation has a harmless
// default, so a test sets only what it looks at.
class IMainFrameHost {
 public:
  virtual ~IMainFrameHost() = default;
  // The client engine's scoreboard; null: none (the frame then reads nothing and asks nothing).
  virtual CTarvoScoreboard* ClientScoreboard() = 0;
  // This process also runs the service engine.
  virtual bool IsService() { return false; }
  // Adds the folder to the client's backup configuration ("ADD_COMMAND").
  virtual void IncludeBackupFolder(const std::wstring& /*folder*/) {}
  // Lets the client's restore engine close its windows while the agent is offline (timer 6).
  virtual void CloseRestoreWindowsWhenOffline(bool /*online*/) {}
  // Cancels a file transfer of the communications thread of this process (1228); false when none.
  virtual bool CancelFileTransfer(const std::wstring& /*file*/) { return false; }
  // The upgrade steps of the account handler once the agent is online (1247, setup not running).
  virtual void RunAccountUpgradeSteps() {}
  // Re-creates the autologin and open shortcuts (1247).
  virtual void RecreateShortcuts() {}
  // Told when the frame restarts the agent, normally or elevated (the chain command is stored and the
  // frame terminates right after).
  virtual void RestartAgent(bool /*elevated*/) {}
  // Runs the update check; true when it reports that an update is required (timer 1).
  virtual bool CheckForUpdate(HWND /*parent*/) { return false; }
  // Acts on a command verb of a received URI that the frame does not run itself (the whole URI, without
  // the scheme prefix).
  virtual void RunCommandVerb(const std::wstring& /*uri*/) {}
  // Tells the shell that an item changed (the queue of timer 14).
  virtual void ShellChangeNotify(uint32_t /*eventId*/, uint32_t /*flags*/, const std::wstring& /*path*/) {}
  // Registers the Office cloud-storage entry (timer 13).
  virtual void RegisterOfficeCloudStorage(bool /*force*/) {}
  // The shell shows the agent's overlay icons.
  virtual bool AreOverlayIconsVisible() { return true; }
  // Runs the settings sheet on the page (its template id), top-most when asked; true when it ended with
  // OK and a setting the server connection depends on changed.
  virtual bool ShowSettings(int /*page*/, bool /*topmost*/) { return false; }
  // Reads and clears automatic proxy detection's request for its help dialog.
  virtual bool TakeProxyHelpRequest() { return false; }
  // Shows the tray menu built from the main menu table (with the frame's item bitmaps by key and the
  // recent files) at the pointer; false when no menu could be built.
  virtual bool ShowTrayMenu(HWND frame, const std::map<int, HBITMAP>& bitmaps, const std::vector<std::wstring>& recentFiles) {
    return ShowMainTrayMenu(frame, MenuGates::Current(ClientScoreboard(), IsService()), bitmaps, recentFiles);
  }
  // The command id of the first item of the main menu as built now; 0 when no menu could be built.
  virtual UINT DefaultMenuCommand() { return MainTrayMenuFirstCommand(MenuGates::Current(ClientScoreboard(), IsService())); }
  // A menu command the frame has no handler of its own for.
  virtual void RunMenuCommand(UINT /*id*/) {}
  // Wakes the communications thread of this process's service engine (after a resume).
  virtual void WakeCommunications() {}
  // Registers the agent for a restart with "-restart" when the session manager brings the session back
  // (true), or removes that registration (false).
  virtual void SetRestartRegistration(bool /*registered*/) {}
  // The status view's dialog template, which the frame takes its fixed size from.
  virtual UINT StatusViewTemplate() { return kStatusViewTemplate; }
  // Asks the client's backup configuration for the storage information (forced: even when a request is
  // pending); the window was shown.
  virtual void RequestStorageInfo(bool /*force*/) {}
  // Includes the user's Documents folder in the client's backup when it includes no folder yet.
  virtual void IncludeDocumentsWhenNoFolder() {}
};

// The menu command and status-view item that connects or disconnects the agent.
constexpr UINT kStopSharingCommand = 32780;

// The settings sheet's backup options page, which the upgrade action "SHOW_BACKUP_DIALOG" opens.
constexpr int kBackupOptionsPage = 422;

class CMainFrame : public IScoreboardNotificationHandler {
 public:
  // The frame's idle handler for the idle detector: idle and active post 1125 (wParam 1 and 0).
  class IdleHandler : public IdleDetectionHandler {
   public:
    explicit IdleHandler(CMainFrame* frame) : m_frame(frame) {}
    void OnUserIdle() override;
    void OnUserActive() override;

   private:
    CMainFrame* m_frame;
  };

  // Builds the members, sets g_MainFrame, fills the status keys and registers the ten messages. host is
  // borrowed for the frame's life.
  explicit CMainFrame(IMainFrameHost* host);
  ~CMainFrame() override;
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // Makes the window and runs OnCreate; false when the window cannot be made or OnCreate fails.
  bool Create();
  HWND GetSafeHwnd() const { return m_hWnd; }

  // --- Creation, lifecycle, timers (the frame's core).
  int OnCreate();
  void OnClose();
  void OnTimer(UINT_PTR id);
  // Every message of the window comes through here.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  void StartThreads();
  void StopThreads(const std::wstring& reason);
  void TerminateClient();
  virtual int GetIdleMinutes();
  void OnAgentInit();
  // Empties the installer download folder ("MSI" in the configuration folder) of its files.
  static void CleanInstallerFolder();
  // Stores the program's own executable as the command run at exit (elevated or not) and terminates.
  void RestartAgent();
  void RestartElevated();
  // The status view (not owned; null: none) and its command words, which the verbs of a received URI
  // the frame does not run itself reach; its item of command 32780 gets its text at once.
  void SetStatusView(HWND view, CStatusNotification* words = nullptr) {
    m_statusView = view;
    m_statusNotification = words;
    UpdateStopSharingItem();
  }
  // "URI_COMMAND": the command file named by the two atoms (lParam's text, then wParam's) holds the URI;
  // the file is deleted once read, and its command verb runs.
  LRESULT OnUriCommand(WPARAM wParam, LPARAM lParam);
  // Runs the command verb of the URI (the brand's scheme prefix already removed or not).
  void RunUriCommand(const std::wstring& uri);
  // The idle state changed (1125).
  LRESULT OnIdleChanged(WPARAM idle);
  // Posts the queued popup as message 1132 (the record is the message's; null is ignored).
  bool QueuePopup(std::unique_ptr<PopupSettings> record, const std::wstring& clickTarget, bool setsClickTarget);
  // Frees what a message we do not act on carries.
  static void FreePayload(UINT message, WPARAM wParam, LPARAM lParam);
  // Destroys the window, then frees the payloads of the messages still posted to it.
  static void DestroyWindowAndPayloads(HWND window);

  // --- Menu commands and tray clicks.
  // WM_COMMAND: the frame's menu commands by id.
  LRESULT OnCommand(UINT id);
  // Message 2023: the tray icon's mouse or balloon message in lParam; 1 when the frame handled it.
  LRESULT OnTrayIconMessage(LPARAM mouse);
  void OnShowMainWindow();
  // The about box (57664, the verb "About"): one at a time, a second request brings it forward.
  void OnAppAbout();
  // The settings sheet on the page (its dialog id); a sheet already open stays as it is.
  void ShowSettings(int page, bool topmost);
  // The communications thread runs ("enum.comm.active" is 2).
  bool IsCommRunning() const;
  bool IsCheckFlagSet() const { return m_checkFlag; }
  // Timer 12: a lone left click opens the tray menu.
  void OnTrayClickTimer();
  // The text of the connect/disconnect item (32780) as the communications thread stands now, and that
  // text given to the status view's item (done again whenever "enum.comm.active" changes).
  std::wstring StopSharingItemText() const;
  void UpdateStopSharingItem();

  // --- Power, device and end-of-session broadcasts (WM_POWERBROADCAST, WM_DEVICECHANGE, WM_QUERYENDSESSION,
  // WM_ENDSESSION).
  LRESULT OnPowerBroadcast(WPARAM event);
  LRESULT OnDeviceChange(WPARAM event, LPARAM header);
  BOOL OnQueryEndSession();
  void OnEndSession(bool ending);

  // --- Single requests of posted messages (web pages and addresses, message boxes, password re-entry,
  // upgrade action, the user's return, the web front end); handled false for other messages.
  LRESULT OnPostedRequest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  // The web page in the HTML dialog, modal; while one is open it is brought forward instead.
  void ShowUpgradeHtml(const std::wstring& url);
  // Opens an https or mailto address with the shell; false (logged) for anything else.
  bool OpenWebAddress(const std::wstring& url);
  // Stores the download address and the version of the update waiting to be installed (any thread).
  static void StorePendingUpgrade(const std::wstring& url, const std::wstring& version);

  // --- Project sync's prompts: lock results, unlock requests, the overlay warning, conflicts, permission
  // violations and their dialog, the caching error, the error state, the default subscriptions; handled
  // false for other messages.
  LRESULT OnSyncPrompt(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  // --- The notices of deletes, backup disk space, the sync engine's load, the mobile adapter, journal
  // items and the exit request; handled false for other messages.
  LRESULT OnFrameNotice(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  // --- The other single requests (folders, files, settings pages, the restore client's dialogs, guest
  // status, shell changes, modeless warnings, markup boxes, edits); handled false for other messages.
  LRESULT OnOtherRequest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  // The menu commands among those; false for other commands.
  bool OnOtherCommand(UINT id);
  // Opens the web dashboard with a one-time login ticket (called by the status panels).
  void OpenDashboard();

  // --- Update check and agent upgrade.
  // Runs the check into the frame's update information (required: out, state 2); a required update
  // disconnects the agent, and any update queues the installer's download.
  void CheckForUpdate(bool* required);
  // "CHECK_FOR_UPDATE" of another process: a check whose result is dropped.
  static void CheckForUpdateDiscarded();
  // 1231: the installer is downloaded; the update dialog offers it (an open one is brought forward).
  LRESULT OnUpdateReady();

  // --- Placement, visibility and reload of texts.
  // The creation style: a border and the system menu, nothing else.
  static void PreCreateWindow(DWORD& style);
  // WM_GETMINMAXINFO: the measured size is both the least and the largest (the frame cannot be resized).
  void OnGetMinMaxInfo(MINMAXINFO* info);
  // WM_MOVE: the window's place is stored.
  void OnMove();
  // WM_SIZE: measured again and placed; the status bar's panes follow the width.
  void OnSize();
  // WM_SHOWWINDOW: "bool.showing_ui" follows; shown, the storage information is asked for.
  void OnShowWindow(bool shown);
  void SavePosition();
  // The stored place's left and top; false when none is stored.
  bool LoadPosition(int& left, int& top) const;
  // At the stored place when there is one (kept on the virtual screen), else where it is, at the size.
  void PlaceWindow(const RECT& frame);
  // The frame rectangle from the status view's template and the window metrics (empty without one).
  void MeasureFrame();
  void RefreshTitle();
  void LoadPanelTexts();
  LRESULT OnReloadStrings();   // 1142
  LRESULT OnReloadBranding();  // 1232

  // --- Tray status (icon, tooltip, indicators).
  int UpdateTrayStatus(bool skipScoreboard);
  void SetTrayIcon(HICON icon, bool force);
  void SetTrayTip(const std::wstring& text);
  void SetTrayIconAndTip(HICON icon, const std::wstring& text, bool force);
  void RefreshTrayIcon();
  void SetProxyIndicator(bool on);
  void SetSslIndicator(bool on);
  void RemoveTrayIcon();

  // --- Score changes, online status, connection errors.
  LRESULT OnScoreMessage(CScoreboardScore* score);
  LRESULT OnWentOnline();
  LRESULT OnProxyError(CProxyErrorRecord* record);
  LRESULT OnCancelTransfer(std::wstring* file);
  LRESULT OnHardConnect1();
  LRESULT OnRequestDisconnect();
  static std::wstring ConnectErrorText(const std::wstring& code);

  // --- Scoreboard notifications (the subscriber's side; scoreboard thread).
  void OnScoreChanged(const CScoreboardScore& score) override;
  void OnScoreboardNotification(const CScoreboardNotification& envelope) override;
  // The server-message popup (row "notify.server_message"): at once without a file id, else through the
  // global request queue.
  void ShowServerMessage(const std::wstring& message, const std::wstring& url, const std::wstring& linkText,
                         int timeout, const std::wstring& image, const std::wstring& fileId);

  // --- Popup notices and their click actions.
  // Message 1132: hands the record to the tracker and starts timer 9 (lParam: a CQueuedPopup).
  LRESULT OnShowPopup(LPARAM queued);
  // Message 10061 (returns 1).
  LRESULT OnPopupNotify(WPARAM what, LPARAM item);
  void OnPopupClicked();
  void RegisterStickyPopups();
  void PostUpdateAvailablePopup(const std::wstring& text);
  void PostLoginNotice(const std::wstring& text);
  void PostPopup(const std::wstring& message, const std::wstring& url, const std::wstring& linkText, int timeout,
                 const std::wstring& image);
  void ShowLockNotice(const std::wstring& text, int imageId);
  void PostRestoreComplete(const std::wstring& path, const std::wstring& restoreName, int64_t bytes, int64_t files);
  void PostRestoreFailed(const std::wstring& path, const std::wstring& restoreName, int64_t filesRequested,
                         int64_t filesRestored);
  void PostRestoreCancelled(const std::wstring& path, const std::wstring& restoreName, int64_t filesRequested,
                            int64_t filesRestored);
  void PostPrintComplete(const std::wstring& user, const std::wstring& file);
  void PostDownloadComplete(const std::wstring& file);
  void PostLargeStoreBegin(int64_t bytes, int64_t files);
  void PostLargeStoreEnd(int64_t bytes, int64_t files);
  void PostStorageError(const std::wstring& url);
  void PostUpgradeMessage(int64_t timeoutMinutes, const std::wstring& linkUrl, const std::wstring& linkText,
                          const std::wstring& message);
  void PostDebugBalloon(const std::wstring& message);
  void PostNewProjects();

  // --- Reading for tests and for the other windows of the agent.
  CNotificationTracker& Tracker() { return m_tracker; }
  CSPopupMessage& PopupMessage() { return m_popupMessage; }
  CSPopupStatus& PopupStatus() { return m_popupStatus; }
  CTrayIcon& TrayIcon() { return m_trayIcon; }
  const CFrameStatusBar& StatusBar() const { return m_statusBar; }
  RecentCompletedList& RecentCompleted() { return m_recentCompleted; }
  const std::vector<std::wstring>& StatusKeys() const { return m_statusKeys; }
  int GetBackupSetting() const { return m_backupSetting.load(); }
  bool IsTerminating() const { return m_terminating; }
  const RECT& MinTrackRect() const { return m_minTrack; }
  HICON CurrentTrayIcon() const { return m_currentTrayIcon; }
  // The tray icon of the index: 0 main, 1 disconnected, 2 connecting, 3 online, 4 alert.
  HICON TrayIconOf(size_t index) const { return index < m_trayIcons.size() ? m_trayIcons[index] : nullptr; }
  // The tray menu's item bitmaps by key, as loaded at creation (a key whose bitmap is missing is absent).
  const std::map<int, HBITMAP>& MenuBitmaps() const { return m_menuBitmaps; }
  bool IsAnimating() const { return m_animating; }
  std::list<CShellNotification>& ShellQueue() { return m_shellQueue; }
  void SetSettingsSheet(std::unique_ptr<IFrameSheet> sheet) { m_settingsSheet = std::move(sheet); }
  void SetProgressDialog(IFrameProgress* progress) { m_progressDialog = progress; }
  CUpdateInformation& UpdateInformation() { return m_updateInfo; }
  void SetUpgradeNotePending(bool on) { m_upgradeNotePending = on; }
  bool IsUpgradeNotePending() const { return m_upgradeNotePending; }

  // For tests: the tick count the timers compare (null: GetTickCount), and the queued popups as they are
  // posted (null: none).
  void SetTickSourceForTests(std::function<uint32_t()> ticks) { m_ticks = std::move(ticks); }
  void SetPopupObserverForTests(std::function<void(const CQueuedPopup&)> observer) { m_popupObserver = std::move(observer); }
  // The process's last online status as the tray refresh left it (-1 at start).
  static void ResetLastOnlineStatusForTests();

 private:
  static INT_PTR FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The long product name, the caption of the frame's message boxes.
  static std::wstring ProductCaption();
  uint32_t Ticks() const;
  CTarvoScoreboard* Scoreboard() const;
  // The brand has the tray feature and the desktop took the tray icon.
  bool HasTrayFeature() const;
  void DrainShellQueue();
  void PostBackupSettingPopup(int value);
  void PostConnectErrorPopup(const std::wstring& code);
  void RegisterFrameMessages();
  LRESULT OnAddCommand(LPARAM atom);
  LRESULT OnStopCommand();
  LRESULT OnRegisteredMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  LRESULT OnHardConnectWait();
  // Makes the frame the foreground window.
  void BringForward();
  // Asks the user whether a verb that changes the agent's identity or installs software, arriving by a
  // link, may run; true when the user agrees.
  bool ConfirmUriVerb(const std::wstring& verb);
  void RunUpgradeVerb(const std::wstring& version, const std::wstring& download);
  void ExploreFolder(const std::wstring& folder);
  bool ShowTrayMenu();
  // Loads the tray menu's item bitmaps that the program has (once; a missing one stays absent).
  void LoadMenuBitmaps();
  // Stores the program's own executable with the arguments as the command run at exit, then terminates.
  void ChainAndTerminate(bool elevated, const std::wstring& arguments);
  void RunUpgradeNoteTick();
  void OnSyncLockResult(std::unique_ptr<CScoreboardParameterList> list);
  void OnRemoteUnlock(std::unique_ptr<CScoreboardParameterList> list);
  void OnSyncConflict(std::unique_ptr<CScoreboardParameterList> list);
  // The projects folder moved aside whole (a "sync_conflict" whose old path is the folder itself): a popup
  // and a message naming where it went.
  void ShowProjectsFolderSetAside(const std::wstring& folder, const std::wstring& setAside);
  void ShowSyncViolationsDialog();
  void OnSyncConfirmDelete(std::unique_ptr<CScoreboardParameterList> list);
  void OnIllegalFileDelete(std::unique_ptr<CScoreboardParameterList> list);
  void OnBackupNotifyError(std::unique_ptr<CScoreboardParameterList> list);
  // Runs the dialog under the tracker's name unless one of that name is open (that one is brought
  // forward).
  void RunSingleDialog(const std::wstring& name, const std::function<void()>& run);
  // Shows the item selected in its folder.
  void SelectInFolder(const std::wstring& path);
  void ExploreProjectsFolder();
  // Moves a file dropped on the agent into the project drop folder and tells the user.
  void PlaceDroppedFile(const std::wstring& file);
  void OnGuestStatus(bool flag);
  void OnModelessWarning(std::unique_ptr<CModelessWarningRecord> record);
  // Opens the file for editing for a peer and answers it under msgid.
  void OnShellEdit(const std::wstring& file, int msgid);

  IMainFrameHost* m_host;
  // Read by the posters on other threads while the user-interface thread makes or tears down the window.
  std::atomic<HWND> m_hWnd{nullptr};

  // Members in the order of their construction.
  CNotificationTracker m_tracker;  // built with &m_popupMessage (a pointer only; the popup comes later)
  HWND m_statusView = nullptr;     // not owned
  CStatusNotification* m_statusNotification = nullptr;  // the view's command words; not owned
  CFrameStatusBar m_statusBar;
  CTrayIcon m_trayIcon;
  CSPopupMessage m_popupMessage;
  CSPopupStatus m_popupStatus;
  std::unique_ptr<IFrameSheet> m_settingsSheet;  // null when no sheet is open
  IFrameProgress* m_progressDialog = nullptr;    // borrowed; null: none
  bool m_deleteWarningOpen = false;              // the mass-delete warning runs
  bool m_exitRequested = false;                  // the engine's exit request was honoured
  CTarvoMessageBox* m_modelessWarning = nullptr;  // the open modeless warning box, owned while it runs
  RecentCompletedList m_recentCompleted;
  std::vector<std::wstring> m_recentFiles;  // up to five, for the tray menu
  CUpdateInformation m_updateInfo;
  bool m_checkFlag = false;
  bool m_upgradeNotePending = false;
  RECT m_minTrack{0, 0, 0, 0};
  // main, disconnected, connecting, online, alert; null when the brand has none.
  std::array<HICON, 5> m_trayIcons{};
  HICON m_currentTrayIcon = reinterpret_cast<HICON>(static_cast<intptr_t>(-1));
  bool m_animating = false;
  int m_animationFrames = 0;
  std::map<int, HBITMAP> m_menuBitmaps;  // the tray menu's item bitmaps by key (425, 426, 427, 444), owned
  uint32_t m_pendingClickTick = 0;
  uint32_t m_otherClickTick = 0;
  // The last "enum.backup.setting"; read by the posters on other threads.
  std::atomic<int> m_backupSetting{0};
  std::list<CShellNotification> m_shellQueue;
  IdleHandler m_idleHandler{this};
  TimeTool m_idleStopwatch;
  bool m_idle = false;
  std::vector<std::wstring> m_statusKeys;
  bool m_terminating = false;

  EventObject m_storageIdle{true};  // set when the storage state reaches 4
  HICON m_trayCreateIcon = nullptr;  // brand icon 1, which the tray icon is made with
  uint32_t m_hardConnectStart = 0;  // the tick the 1140 wait began
  bool m_subscribed = false;

  // The popup side: shared between the posters' threads and the user-interface thread.
  CSLockable m_popupLock;
  std::function<uint32_t()> m_ticks;
  std::function<void(const CQueuedPopup&)> m_popupObserver;
};

// The one frame of the process, from construction until OnClose at shutdown.
extern CMainFrame* g_MainFrame;

// The ids of the ten messages the frame registers (0 before).
extern UINT g_UriCommandMessage;
extern UINT g_AddCommandMessage;
extern UINT g_UninstallCommandMessage;
extern UINT g_StopCommandMessage;
extern UINT g_ShowUiMessage;
extern UINT g_HideUiMessage;
extern UINT g_CheckForUpdateMessage;
extern UINT g_ConnectMessage;
extern UINT g_DisconnectMessage;
extern UINT g_TerminateMessage;
