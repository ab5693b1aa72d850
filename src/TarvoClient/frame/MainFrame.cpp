// The frame's core: construction, creation, the timers, thread start and stop, termination, close, the
// idle state, the data-folder clean-up and the window's message routing.
#include "frame/MainFrame.h"

#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/RegistryKey.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "Core/TextFile.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrameUpgrade.h"
#include "win_resource.h"
#include "ui/BrandPicture.h"
#include "ui/TarvoDialog.h"
#include "ui/UIStrings.h"
#include "win_framewindow.h"
#include "win_registry.h"

// The frame's state lives on the user-interface thread, and work reaches it as window messages.
// FrameProc finds the frame through the window's user data; WindowProc handles tray, system and
// core messages itself, offers the rest to five handlers in turn, and frees the payload of what
// none of them took. Timers started in OnCreate drive the periodic work through OnTimer, and other
// processes come in through messages registered by name, with texts passed as global atoms.
// Shutdown runs from TerminateClient through the shutdown signal and a posted WM_CLOSE to OnClose,
// which destroys the window last.
CMainFrame* g_MainFrame = nullptr;
UINT g_UriCommandMessage = 0;
UINT g_AddCommandMessage = 0;
UINT g_UninstallCommandMessage = 0;
UINT g_StopCommandMessage = 0;
UINT g_ShowUiMessage = 0;
UINT g_HideUiMessage = 0;
UINT g_CheckForUpdateMessage = 0;
UINT g_ConnectMessage = 0;
UINT g_DisconnectMessage = 0;
UINT g_TerminateMessage = 0;

namespace {

constexpr int kIdOk = 1;
// The files the data-folder clean-up keeps (compared without case).
const wchar_t* const kKeptConfigFiles[] = {L"tarvoclient.cfg", L"tarvoshares.cfg", L"TarvoBackup.cfg.xml",
                                           L"tarvoclient.log"};
// The most characters "ADD_COMMAND"'s atom text is read with.
constexpr int kAddCommandLength = 512;

// Reads the atom's text without releasing the atom; the caller does that with DeleteAtom. The
// buffer has one character more than capacity for the terminator, which the returned length leaves
// out: with capacity 512 and the text "open", 513 characters are allocated and the string is cut
// to 4. A failed read returns length 0 and so gives an empty string, as a zero atom does.
std::wstring AtomText(ATOM atom, int capacity) {
  if (atom == 0) return std::wstring();
  std::wstring text(static_cast<size_t>(capacity) + 1, L'\0');
  const UINT length = GlobalGetAtomNameW(atom, text.data(), capacity + 1);
  text.resize(length);
  return text;
}

// A global atom outlives the process that added it, so a receiver that does not delete it leaves
// it in the session's table. Zero means that no atom was sent.
void DeleteAtom(LPARAM value) {
  if (value) GlobalDeleteAtom(static_cast<ATOM>(value));
}

// Deletes every entry of the folder (one of the agent's own, in the user's folder) that kept does not
// name; a sub-folder stays (a file deletion removes no folder). The folder is listed and its files are
// deleted as reached from the drive's root without following a link (a link among them goes as itself),
// so a folder swapped for a link gets nothing deleted. Nothing happens for a missing folder.
void DeleteFilesOf(std::wstring folder, const std::function<bool(const std::wstring&)>& kept) {
  if (folder.empty()) return;
  // The separator is added once here because the folder is joined with both the search pattern and
  // the names found.
  if (folder.back() != L'\\') folder += L'\\';
  WIN32_FIND_DATAW found{};
  platform::ScopedFindHandle find(FindFirstFileBelowLong(std::wstring(), folder + L"*.*", &found));
  if (!find.IsValid()) return;
  // The find call has already filled in the first entry, so the loop body runs before
  // FindNextFileW is asked for another.
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L".." || kept(name)) continue;
    DeleteOwnerOnlyFile(folder + name);
  } while (FindNextFileW(find.Get(), &found));
}

}  // namespace

// Posted rather than called directly, so the detector's call returns at once and OnIdleChanged
// runs later from the message loop. The window handle is read at the moment of posting.
void CMainFrame::IdleHandler::OnUserIdle() { PostMessageW(m_frame->GetSafeHwnd(), WM_FRAME_IDLE_CHANGED, 1, 0); }
void CMainFrame::IdleHandler::OnUserActive() { PostMessageW(m_frame->GetSafeHwnd(), WM_FRAME_IDLE_CHANGED, 0, 0); }

CMainFrame::CMainFrame(IMainFrameHost* host) : m_host(host), m_tracker(&m_popupMessage) {
  g_MainFrame = this;
  m_statusKeys = {L"enum.online.status",   L"count.folders.shared",   L"count.files.shared",
                  L"bool.thumbnailing",    L"bool.sharing.active",    L"enum.online.status",
                  L"bool.restore.active",  L"percent.restore.status", L"bool.storage.active",
                  L"percent.storage.status", L"string.storage.info",  L"bytes.storage.left",
                  L"time.storage.left",    L"bool.sync.active",       L"notify.quota.changed",
                  L"enum.runMode.connect_state", L"bool.runMode.client_server"};
  // Done in the constructor, before there is a window, so that OnRegisteredMessage has the ids to
  // compare with from the window's first message on.
  RegisterFrameMessages();
}

// Also covers a frame that never went through OnClose. What can still call into the frame, the
// subscription and the idle detector, is cut off first, then the window goes with its queued
// payloads, and the owned bitmaps and icons are released last. After OnClose, m_subscribed is
// false and m_hWnd is null, so those steps are not repeated.
CMainFrame::~CMainFrame() {
  if (m_subscribed && Scoreboard()) Scoreboard()->Unsubscribe(this);
  // The detector holds a pointer to a member of this frame, so it must be let go before the frame
  // dies. The comparison leaves a handler that someone else has installed in place.
  if (g_IdleHandler == &m_idleHandler) InitIdleDetection(nullptr, nullptr);
  if (m_hWnd) DestroyWindowAndPayloads(m_hWnd);
  m_hWnd = nullptr;
  m_settingsSheet.reset();
  m_statusKeys.clear();
  m_shellQueue.clear();
  for (auto& [key, bitmap] : m_menuBitmaps) DeleteObject(bitmap);
  m_menuBitmaps.clear();
  // The icon leaves the notification area before the icon handles it may be showing are destroyed.
  m_trayIcon.RemoveIcon();
  for (HICON icon : m_trayIcons)
    if (icon) DestroyIcon(icon);
  if (m_trayCreateIcon) DestroyIcon(m_trayCreateIcon);
  if (g_MainFrame == this) g_MainFrame = nullptr;
}

void CMainFrame::RegisterFrameMessages() {
  g_UriCommandMessage = RegisterBrandMessage(L"URI_COMMAND");
  g_AddCommandMessage = RegisterBrandMessage(L"ADD_COMMAND");
  g_UninstallCommandMessage = RegisterBrandMessage(L"UNINSTALL_COMMAND");
  g_StopCommandMessage = RegisterBrandMessage(L"STOP_COMMAND");
  g_ShowUiMessage = RegisterBrandMessage(L"SHOW_UI");
  g_HideUiMessage = RegisterBrandMessage(L"HIDE_UI");
  g_CheckForUpdateMessage = RegisterBrandMessage(L"CHECK_FOR_UPDATE");
  g_ConnectMessage = RegisterBrandMessage(L"CONNECT");
  g_DisconnectMessage = RegisterBrandMessage(L"DISCONNECT");
  g_TerminateMessage = RegisterBrandMessage(L"TERMINATE");
}

// Null both without a host and when the host has no client engine, so users of the result have to
// test it.
CTarvoScoreboard* CMainFrame::Scoreboard() const { return m_host ? m_host->ClientScoreboard() : nullptr; }

// The count is a 32-bit millisecond value that wraps, so results are compared by signed
// difference, as DrainShellQueue does.
uint32_t CMainFrame::Ticks() const { return m_ticks ? m_ticks() : GetTickCount(); }

// A desktop without a notification area counts as a brand without the tray feature: nothing of the
// tray is kept or animated then.
bool CMainFrame::HasTrayFeature() const {
  return m_trayIcon.IsCreated() && Brand() && Brand()->HasFeature(featureShowTrayIcon);
}

bool CMainFrame::Create() {
  // A second call while the window exists is refused and leaves that window untouched.
  if (m_hWnd) return false;
  m_hWnd = platform::ui::CreateFrameWindow(ProductCaption(), &CMainFrame::FrameProc, reinterpret_cast<LONG_PTR>(this));
  if (!m_hWnd) return false;
  DWORD style = 0;
  PreCreateWindow(style);
  // The style is replaced as a whole, not merged, so the window ends up with just what
  // PreCreateWindow put into the zeroed value.
  SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(style));
  if (OnCreate() == 0) return true;
  // A failed OnCreate may already have posted messages that carry memory, so the window is taken
  // down together with its queue.
  DestroyWindowAndPayloads(m_hWnd);
  m_hWnd = nullptr;
  return false;
}

INT_PTR CMainFrame::FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CMainFrame*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // A message can arrive while the window carries no frame pointer. There is no handler to own its
  // payload then, so it is freed here.
  if (!self) {
    FreePayload(message, wParam, lParam);
    return 0;
  }
  return self->WindowProc(message, wParam, lParam);
}

int CMainFrame::OnCreate() {
  LogClient log("Mfr");
  RegisterStickyPopups();
  CleanInstallerFolder();
  m_tracker.AttachToFrame(m_hWnd);
  m_settingsSheet.reset();
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (scoreboard) {
    scoreboard->Subscribe(this);
    m_subscribed = true;
  }

  // The tray icons: main (6, else 1), disconnected, connecting, online, alert.
  m_trayIcons[0] = LoadBrandIcon(6);
  if (!m_trayIcons[0]) m_trayIcons[0] = LoadBrandIcon(1);
  // Index i takes brand icon i + 1: indexes 1 to 4 load icons 2 to 5. Index 0 was filled above
  // from icon 6 or, failing that, icon 1.
  for (int i = 1; i < 5; ++i) m_trayIcons[static_cast<size_t>(i)] = LoadBrandIcon(i + 1);

  if (Brand() && Brand()->HasFeature(featureShowTrayIcon)) {
    m_trayCreateIcon = LoadBrandIcon(1);
    const std::wstring tip = ProductCaption();
    m_trayIcon.SetMenuGates([this] { return MenuGates::Current(Scoreboard(), m_host && m_host->IsService()); });
    if (!m_trayIcon.Create(m_hWnd, CTrayIcon::kCallbackMessage, 1, m_trayCreateIcon, tip)) {
      wchar_t text[200] = {0};
      swprintf(text, 200, L"Failed to create tray icon with error code: %d", static_cast<int>(GetLastError()));
      LogClient("ICO").Trace(text);
    }
  }
  // HasTrayFeature also asks whether the icon was created, so this test has to come after the
  // Create call above. If that failed, no animation is loaded and m_animationFrames stays 0.
  if (HasTrayFeature()) {
    int32_t ids[100] = {0};
    int setting = 0;
    const int frames = Brand()->GetAnimationFrames(ids, &setting);
    if (m_trayIcon.InitAnimation(ids, frames, Brand()->GetBrandModule())) m_animationFrames = frames;
    else if (LogLevelEnabled(5)) LogClient("ICO").Trace(L"Animation not loaded - no animation data found.");
  }

  LoadMenuBitmaps();
  if (m_trayIcons[0]) SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_trayIcons[0]));
  // MeasureFrame fills m_minTrack further down, and the sizes there depend on it; the title and
  // the icon do not.
  RefreshTitle();
  m_statusBar.created = true;

  // The fixed size of the status view's template, at the stored place, inside the work area.
  MeasureFrame();
  if (m_minTrack.right > 0 || m_minTrack.bottom > 0) {
    // This call sets the size alone (SWP_NOMOVE); PlaceWindow then moves the window to the stored
    // place, if there is one.
    SetWindowPos(m_hWnd, nullptr, 0, 0, m_minTrack.right, m_minTrack.bottom, SWP_NOMOVE | SWP_NOZORDER);
    PlaceWindow(m_minTrack);
  }
  FitWindowToWorkArea(m_hWnd);
  RECT client{};
  GetClientRect(m_hWnd, &client);
  const int width = client.right - client.left;
  // Right edges in client coordinates: a client width of 400 gives 290 and 350, so the middle pane
  // is 60 wide. The -1 stands for the window's own right edge, as in Win32 status bars.
  m_statusBar.rightEdges = {width - 110, width - 50, -1};

  // Intervals are in milliseconds: 10800000 is three hours, 600000 ten minutes, 86400000 a day and
  // 300000 five minutes. The first tick comes after a full interval, so the first timed update
  // check runs three hours after creation. The one-second timers also set how soon OnTimer notices
  // a proxy help request.
  SetTimer(m_hWnd, kTimerUpdateCheck, 10800000, nullptr);
  SetTimer(m_hWnd, kTimerIdlePoll, 1000, nullptr);
  SetTimer(m_hWnd, kTimerMemoryLog, 600000, nullptr);
  SetTimer(m_hWnd, kTimerTrayStatus, 1000, nullptr);
  SetTimer(m_hWnd, kTimerRestoreWindows, 1000, nullptr);
  SetTimer(m_hWnd, kTimerSyncError, 86400000, nullptr);
  SetTimer(m_hWnd, kTimerOfficeStorage, 300000, nullptr);
  SetTimer(m_hWnd, kTimerShellQueue, 1000, nullptr);

  // A first refresh now, rather than at the first tick of the tray timer a second later.
  UpdateTrayStatus(true);
  SetDefaultIdleThreshold();
  InitIdleDetection(m_hWnd, &m_idleHandler);
  LoadPanelTexts();
  if (scoreboard) scoreboard->SetConnectionCount(1);

  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // Runs at the first start after an update: the stored update information is dropped and a popup
  // names the running version. The popup and the two requests are posted, so they are handled once
  // the message loop runs and not inside OnCreate.
  if (settings && settings->IsNewVersionInstalled()) {
    ClearStoredUpdateInfo();
    if (scoreboard) scoreboard->RequestShareStorageSync(false);
    auto record = std::make_unique<PopupSettings>();
    record->text = FormatUIString(L"ui.main.update.message_comp", {{L"version", _S2W(GetVersionString())}});
    record->duration = 20;
    record->kind = 0;
    QueuePopup(std::move(record), std::wstring(), false);
    settings->ClearVersionInstalled();
    if (m_host && !m_host->AreOverlayIconsVisible()) PostMessageW(m_hWnd, WM_FRAME_OVERLAY_ICONS, 0, 0);
    PostMessageW(m_hWnd, WM_FRAME_NOTHING_1257, 0, 0);
  }
  if (settings) settings->SetVersionInstalled();
  if (scoreboard) scoreboard->NotifySyncCompleted(0);
  m_recentCompleted.Load();
  // Posted to the frame itself; WindowProc answers it by reading the sync error at that moment and
  // posting the warning message with that code.
  PostMessageW(m_hWnd, WM_FRAME_SYNC_ERROR_STATE, 0, 0);
  log.Trace(L"Create completed");
  return 0;
}

void CMainFrame::LoadMenuBitmaps() {
  // The program's 16 x 16 item bitmaps: the newer set from Windows 6.0 on, the older one before.
  struct MenuBitmap {
    int key;
    // The resource id loaded on older systems. The bitmap is still filed under key, so users of
    // m_menuBitmaps look up 425 even where bitmap 430 was loaded.
    int older;
  };
  constexpr MenuBitmap kMenuBitmaps[] = {{425, 430}, {426, 432}, {427, 431}, {444, 445}};
  const bool newer = CheckOSVersion(6, 0, false);
  for (const MenuBitmap& row : kMenuBitmaps) {
    // A key already present is skipped, so a second call neither loads its bitmap again nor loses
    // the handle the map owns.
    if (m_menuBitmaps.count(row.key)) continue;
    if (HBITMAP bitmap = LoadBitmapW(nullptr, MAKEINTRESOURCEW(newer ? row.key : row.older)))
      m_menuBitmaps[row.key] = bitmap;
  }
}

// Ownership passes to the message once the post succeeds, and OnShowPopup or FreePayload takes it
// from there. If the post fails, the unique_ptr frees the record and the caller gets false. May be
// called from any thread.
bool CMainFrame::QueuePopup(std::unique_ptr<PopupSettings> record, const std::wstring& clickTarget,
                            bool setsClickTarget) {
  if (!record) return false;
  auto queued = std::make_unique<CQueuedPopup>();
  queued->record = std::move(record);
  queued->clickTarget = clickTarget;
  queued->setsClickTarget = setsClickTarget;
  {
    // Posters may run on several threads, so the lock lets the observer see one record at a time.
    // It is called before the post, because afterwards the user-interface thread may already have
    // freed the record.
    CSLockGuard lock(m_popupLock);
    if (m_popupObserver) m_popupObserver(*queued);
  }
  if (!PostMessageW(m_hWnd, WM_FRAME_SHOW_POPUP, 0, reinterpret_cast<LPARAM>(queued.get()))) return false;
  // The handler may have deleted the record by now. That does no harm, since release gives up the
  // pointer without touching what it points to.
  queued.release();
  return true;
}

void CMainFrame::DestroyWindowAndPayloads(HWND window) {
  // Destroyed first, the window takes no more posts (a poster then keeps its payload and frees it);
  // what was posted before is taken out of the queue here rather than dropped with its payload.
  platform::ui::DestroyFrameWindow(window);
  MSG message{};
  while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) FreePayload(message.message, message.wParam, message.lParam);
}

// The cast in each case must match the type the poster allocated for that message. A new message
// that carries memory or atoms needs a case here too, or its payload leaks whenever the message is
// dropped unhandled or the window is destroyed with it in the queue.
void CMainFrame::FreePayload(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_FRAME_SCORE_CHANGED:
      delete reinterpret_cast<CScoreboardScore*>(lParam);
      break;
    case WM_FRAME_SHOW_POPUP:
      delete reinterpret_cast<CQueuedPopup*>(lParam);
      break;
    case WM_FRAME_RESTORE_OPEN_DIALOG:
    case WM_FRAME_SYNC_LOCK:
    case WM_FRAME_REMOTE_UNLOCK:
    case WM_FRAME_SYNC_CONFLICT:
    case WM_FRAME_SHELL_CHANGE:
    case WM_FRAME_CONFIRM_DELETE:
    case WM_FRAME_ILLEGAL_DELETES:
    case WM_FRAME_BACKUP_ERROR:
    case WM_FRAME_SYNC_VIOLATION_ERROR:
    case WM_FRAME_XAML_MESSAGE_BOX:
    case WM_FRAME_SYNC_CACHING_ERROR:
    case WM_FRAME_SHELL_EDIT:
      delete reinterpret_cast<CScoreboardParameterList*>(lParam);
      break;
    case WM_FRAME_CANCEL_TRANSFER:
    case WM_FRAME_SHOW_MESSAGE_BOX:
    case WM_FRAME_LOAD_URL:
    case WM_FRAME_LOAD_PROTECTED_URL:
    case WM_FRAME_MPF_SAVE:
    case WM_FRAME_CLEAR_MODELESS_WARNING:
      delete reinterpret_cast<std::wstring*>(lParam);
      break;
    case WM_FRAME_UPGRADE_ACTION:
    case WM_FRAME_LOAD_URL_HTML:
    case WM_FRAME_REMOTE_DEBUG_RESPONSE:
      DeleteAtom(lParam);
      break;
    // This message carries an atom in each parameter, so both are deleted.
    case WM_FRAME_JOURNAL_ITEM:
      DeleteAtom(static_cast<LPARAM>(wParam));
      DeleteAtom(lParam);
      break;
    case WM_FRAME_PROXY_ERROR:
      delete reinterpret_cast<CProxyErrorRecord*>(lParam);
      break;
    case WM_FRAME_SET_MODELESS_WARNING:
      delete reinterpret_cast<CModelessWarningRecord*>(lParam);
      break;
    case WM_FRAME_STORAGE_TOTALS:
      delete reinterpret_cast<CStorageTotals*>(lParam);
      break;
    default:
      break;
  }
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  CTarvoScoreboard* scoreboard = Scoreboard();
  // The id is registered at run time and so cannot be a case label. The test for 0 keeps a failed
  // registration from matching message 0 (WM_NULL). Explorer broadcasts this message when it has
  // created the taskbar anew, and icons have to be added again then.
  if (const UINT taskbarCreated = CTrayIcon::TaskbarCreatedMessage(); taskbarCreated != 0 && message == taskbarCreated)
    return m_trayIcon.OnTaskbarCreated();
  switch (message) {
    case CTrayIcon::kCallbackMessage:
      return m_trayIcon.OnTrayNotification(wParam, lParam);
    case WM_CLOSE:
      OnClose();
      return 1;
    case WM_TIMER:
      OnTimer(wParam);
      return 1;
    case WM_FRAME_IDLE_CHANGED:
      return OnIdleChanged(wParam);
    case WM_FRAME_UPDATE_READY:
      return OnUpdateReady();
    case WM_FRAME_SCORE_CHANGED:
      return OnScoreMessage(reinterpret_cast<CScoreboardScore*>(lParam));
    case WM_FRAME_SHOW_POPUP:
      return OnShowPopup(lParam);
    case WM_FRAME_POPUP_NOTIFY:
      return OnPopupNotify(wParam, lParam);
    // A hard reconnect runs as a chain of posted messages, so other messages are handled between
    // the steps: step 1 sets the hard-reconnect flag, step 2 runs OnHardConnect1,
    // OnHardConnectWait answers the wait message, and the end message asks for the connection and
    // then clears the flag.
    case WM_FRAME_HARD_CONNECT:
      PostMessageW(m_hWnd, WM_FRAME_HARD_CONNECT_STEP1, 0, 0);
      return 0;
    case WM_FRAME_HARD_CONNECT_STEP1:
      if (scoreboard) scoreboard->SetHardReconnect(true);
      PostMessageW(m_hWnd, WM_FRAME_HARD_CONNECT_STEP2, 0, 0);
      return 0;
    case WM_FRAME_HARD_CONNECT_STEP2:
      return OnHardConnect1();
    case WM_FRAME_HARD_CONNECT_WAIT:
      return OnHardConnectWait();
    case WM_FRAME_HARD_CONNECT_END:
      StartThreads();
      if (scoreboard) scoreboard->SetHardReconnect(false);
      return 0;
    case WM_FRAME_REQUEST_DISCONNECT:
      return OnRequestDisconnect();
    case WM_FRAME_PROXY_ERROR:
      return OnProxyError(reinterpret_cast<CProxyErrorRecord*>(lParam));
    case WM_FRAME_CANCEL_TRANSFER:
      return OnCancelTransfer(reinterpret_cast<std::wstring*>(lParam));
    case WM_FRAME_WENT_ONLINE:
      return OnWentOnline();
    case WM_FRAME_SYNC_ERROR_STATE:
      PostMessageW(m_hWnd, WM_FRAME_SYNC_ERROR_WARNING, 0, scoreboard ? scoreboard->GetSyncError() : 0);
      return 0;
    case WM_COMMAND:
      return OnCommand(static_cast<UINT>(wParam & 0xFFFF));
    case WM_FRAME_TRAY_CALLBACK:
      return OnTrayIconMessage(lParam);
    case WM_POWERBROADCAST:
      return OnPowerBroadcast(wParam);
    case WM_DEVICECHANGE:
      return OnDeviceChange(wParam, lParam);
    case WM_QUERYENDSESSION:
      return OnQueryEndSession();
    case WM_ENDSESSION:
      OnEndSession(wParam != 0);
      return 0;
    case WM_GETMINMAXINFO:
      OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_MOVE:
      OnMove();
      return 0;
    case WM_SIZE:
      OnSize();
      return 0;
    case WM_SHOWWINDOW:
      OnShowWindow(wParam != 0);
      return 0;
    case WM_FRAME_RELOAD_STRINGS:
      return OnReloadStrings();
    case WM_FRAME_RELOAD_BRAND:
      return OnReloadBranding();
    case WM_FRAME_RESTART_AGENT:
      RestartAgent();
      return 0;
    case WM_FRAME_RESTART_ELEVATED:
      RestartElevated();
      return 0;
    default:
      break;
  }
  // Each handler reports through handled whether the message was its own, and the first that says
  // yes ends the search. A handler that takes a message also takes over its payload, so
  // FreePayload below must run only when all five have declined; freeing after a handler would
  // delete the payload twice.
  bool handled = false;
  LRESULT result = OnPostedRequest(message, wParam, lParam, handled);
  if (handled) return result;
  result = OnSyncPrompt(message, wParam, lParam, handled);
  if (handled) return result;
  result = OnFrameNotice(message, wParam, lParam, handled);
  if (handled) return result;
  result = OnOtherRequest(message, wParam, lParam, handled);
  if (handled) return result;
  result = OnRegisteredMessage(message, wParam, lParam, handled);
  if (handled) return result;
  FreePayload(message, wParam, lParam);
  return 0;
}

LRESULT CMainFrame::OnRegisteredMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  // Set to true in advance so that each branch can simply return; the end of the function sets it
  // back to false when no id matched.
  handled = message != 0;
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (message == g_AddCommandMessage) return OnAddCommand(lParam);
  if (message == g_StopCommandMessage) return OnStopCommand();
  // Recognised and answered, but it starts nothing here.
  if (message == g_UninstallCommandMessage) return 0;
  if (message == g_UriCommandMessage) return OnUriCommand(wParam, lParam);
  const bool trace = LogLevelEnabled(5);
  LogClient log("Mfr");
  if (message == g_ShowUiMessage) {
    if (trace) log.Trace(L"External Open UI");
    OnShowMainWindow();
    return 0;
  }
  if (message == g_HideUiMessage) {
    if (trace) log.Trace(L"External Hide UI");
    ShowWindow(m_hWnd, SW_HIDE);
    if (scoreboard) scoreboard->SetShowingUi(false);
    return 0;
  }
  if (message == g_CheckForUpdateMessage) {
    if (trace) log.Trace(L"External Check for update");
    if (m_host) m_host->CheckForUpdate(m_hWnd);
    return 0;
  }
  if (message == g_ConnectMessage) {
    if (trace) log.Trace(L"External Connect Event");
    StartThreads();
    return 0;
  }
  if (message == g_DisconnectMessage) {
    // Asks for a disconnect but leaves the window and its timers running, unlike the terminate
    // message below.
    StopThreads(L"CMainFrame::OnExternalDisconnect");
    return 0;
  }
  if (message == g_TerminateMessage) {
    if (trace) log.Trace(L"External Terminate Event");
    TerminateClient();
    return 0;
  }
  handled = false;
  return 0;
}

LRESULT CMainFrame::OnUriCommand(WPARAM wParam, LPARAM lParam) {
  // An atom holds at most 255 characters, so a longer path comes in two parts: lParam's text is
  // the beginning, wParam's the rest. An absent second part adds nothing.
  const std::wstring path = AtomText(static_cast<ATOM>(lParam), kAddCommandLength) +
                            AtomText(static_cast<ATOM>(wParam), kAddCommandLength);
  DeleteAtom(lParam);
  DeleteAtom(static_cast<LPARAM>(wParam));
  const bool trace = LogLevelEnabled(5);
  if (trace) LogClient("Mfr").Trace(L"URI Command File:  " + path);
  std::wstring uri;
  CTextFile file;
  // A second agent started without a uri hands over "open" in place of a file.
  if (path == L"open") {
    uri = path;
  } else if (!path.empty() && file.Load(path)) {
    uri = _S2W(file.content);
    // Deleted only after it was loaded; a file that could not be read stays, and the URI is then
    // empty.
    DeleteOwnerOnlyFile(path);
  }
  const wchar_t* scheme = Brand() ? Brand()->GetString(stringUriProtocolName) : nullptr;
  const std::wstring prefix = scheme && *scheme ? std::wstring(scheme) + L":" : std::wstring();
  // The comparison is exact, case included. With a scheme named "abc", "abc:open" becomes "open",
  // while a text without the prefix goes on unchanged.
  if (!prefix.empty() && uri.compare(0, prefix.size(), prefix) == 0) uri.erase(0, prefix.size());
  if (trace) LogClient("Mfr").Trace(L"URI Command:  " + uri);
  RunUriCommand(uri);
  return 0;
}

LRESULT CMainFrame::OnAddCommand(LPARAM atom) {
  const std::wstring folder = AtomText(static_cast<ATOM>(atom), kAddCommandLength);
  DeleteAtom(atom);
  if (m_host) m_host->IncludeBackupFolder(folder);
  return 0;
}

LRESULT CMainFrame::OnStopCommand() {
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->RequestServiceStop();
  // This runs on the user-interface thread, so the message loop stands still for the half second
  // between the stop request and the termination.
  Sleep(500);
  TerminateClient();
  return 0;
}

void CMainFrame::OnTimer(UINT_PTR id) {
  // Ticks still in the queue after shutdown has begun are dropped, the terminate timer's among
  // them.
  if (g_ShuttingDown) return;
  CTarvoScoreboard* scoreboard = Scoreboard();
  switch (id) {
    case kTimerUpdateCheck:
      // True means an update is required, and the agent is disconnected.
      if (m_host && m_host->CheckForUpdate(nullptr)) StopThreads(L"CMainFrame::OnTimer");
      break;
    case kTimerUpgradeNote:
      RunUpgradeNoteTick();
      break;
    case kTimerIdlePoll:
      CheckUserIdle();
      break;
    case kTimerMemoryLog: {
      uint64_t workingSet = 0, physical = 0;
      if (GetProcessMemoryUse(GetCurrentProcessId(), workingSet, physical))
        LogClient("Mfr").Info(L"Total Memory Used: " + std::to_wstring(workingSet) + L"   total memory: " +
                              std::to_wstring(physical));
      break;
    }
    case kTimerRestoreWindows:
      if (m_host) m_host->CloseRestoreWindowsWhenOffline(scoreboard && scoreboard->IsOnline());
      break;
    case kTimerTrayStatus:
      UpdateTrayStatus(false);
      RefreshTrayIcon();
      m_tracker.OnTimerTick();
      break;
    case kTimerTerminate:
      if (m_terminating) TerminateClient();
      break;
    case kTimerPopupClose:
      // While the pointer is over the popup it is not closed for age. The timer stops itself once
      // the popup is closed or has no window left.
      if (!m_popupMessage.IsMouseOver()) m_popupMessage.CheckAutoClose();
      if (m_popupMessage.IsClosed() || !m_popupMessage.GetSafeHwnd()) KillTimer(m_hWnd, kTimerPopupClose);
      break;
    case kTimerSyncError:
      PostMessageW(m_hWnd, WM_FRAME_SYNC_ERROR_WARNING, 0, scoreboard ? scoreboard->GetSyncError() : 0);
      break;
    case kTimerOfficeStorage:
      if (m_host && (!scoreboard || scoreboard->GetSyncError() == 0)) m_host->RegisterOfficeCloudStorage(false);
      break;
    case kTimerShellQueue:
      DrainShellQueue();
      break;
    case kTimerTrayClick:
      OnTrayClickTimer();
      break;
    default:
      break;
  }
  // Checked after every timer tick, whichever timer fired. The host clears the request as it is
  // read, so one request leads to one help message.
  if (m_host && m_host->TakeProxyHelpRequest()) PostMessageW(m_hWnd, WM_FRAME_PROXY_HELP, 0, 0);
}

void CMainFrame::RunUpgradeNoteTick() {
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (scoreboard && !scoreboard->GetVersionUpdate().empty()) m_upgradeNotePending = true;
}

// Tick counts wrap after 49.7 days: "due" and "elapsed" are signed differences, never plain comparisons.
void CMainFrame::DrainShellQueue() {
  const uint32_t start = Ticks();
  while (!m_shellQueue.empty()) {
    // One pass stops starting new notifications after more than 500 ms, so a long queue cannot
    // hold up the message loop; the rest waits for the next tick, a second later.
    if (static_cast<int32_t>(Ticks() - start) > 500) break;
    const CShellNotification& entry = m_shellQueue.front();
    if (static_cast<int32_t>(entry.dueTick - start) > 0) break;
    if (m_host) m_host->ShellChangeNotify(entry.eventId, entry.flags, entry.path);
    m_shellQueue.pop_front();
  }
}

LRESULT CMainFrame::OnIdleChanged(WPARAM idle) {
  const bool nowIdle = idle != 0;
  LogClient("Mfr").Info(nowIdle ? L"enter idle state" : L"exit idle state");
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (scoreboard) scoreboard->SetIdle(nowIdle);
  // An update noted earlier is announced when the user comes back, not while nobody is there to
  // see it, and then just once.
  if (!nowIdle && m_upgradeNotePending) {
    PostUpdateAvailablePopup(scoreboard ? scoreboard->GetVersionUpdate() : L"");
    m_upgradeNotePending = false;
  }
  // The stopwatch starts on the change from active to idle; a repeated idle message does not
  // restart it, so GetIdleMinutes counts from the first.
  if (nowIdle && !m_idle) m_idleStopwatch.Start();
  m_idle = nowIdle;
  return 0;
}

// Returns -1 while the user is active, which keeps that apart from 0, idle for less than a minute.
// The division drops the remainder: an elapsed 150 gives 2.
int CMainFrame::GetIdleMinutes() { return m_idle ? static_cast<int>(m_idleStopwatch.GetElapsed() / 60) : -1; }

void CMainFrame::StartThreads() {
  // No thread is started here; the request goes through the scoreboard, and without one nothing
  // happens.
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->RequestAgentConnect(L"CMainFrame::StartThreads", false);
}

void CMainFrame::StopThreads(const std::wstring& reason) {
  LogClient("!!!").Info(L"StopThreads: " + reason);
  CTarvoScoreboard* scoreboard = Scoreboard();
  // The disconnect request is sent only when this process also runs the service engine. Otherwise
  // the call just logs the reason and refreshes the tray.
  if (m_host && m_host->IsService() && scoreboard) scoreboard->RequestAgentDisconnect(L"CMainFrame::StopThreads");
  if (!g_ShuttingDown) UpdateTrayStatus(true);
}

// May run several times for one termination. If the settings sheet still has its window after
// being told to end, a 100 ms timer is started and the call returns; each tick calls in again
// until the window is gone, and the shutdown proper follows. The sheet is told to end only on the
// first pass, while m_terminating is false.
void CMainFrame::TerminateClient() {
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (m_host && m_host->IsService() && scoreboard) scoreboard->RequestAgentDisconnect(L"CMainFrame::TerminateClient");
  if (m_settingsSheet && m_settingsSheet->HasWindow() && !m_terminating) m_settingsSheet->EndSheet(kIdOk);
  if (m_settingsSheet && m_settingsSheet->HasWindow()) {
    if (!m_terminating) SetTimer(m_hWnd, kTimerTerminate, 100, nullptr);
    m_terminating = true;
    return;
  }
  if (m_terminating) KillTimer(m_hWnd, kTimerTerminate);
  if (m_progressDialog) m_progressDialog->Close();
  // Comes before StopThreads and the posted WM_CLOSE, because both StopThreads and OnClose act on
  // g_ShuttingDown: without it OnClose would merely hide the window.
  SignalShutdown();
  StopThreads(L"CMainFrame::TerminateClient");
  PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
  // WM_QUIT is delivered once no posted messages are left, so the WM_CLOSE posted above is still
  // handled before the loop ends.
  PostQuitMessage(0);
}

void CMainFrame::OnClose() {
  CTarvoScoreboard* scoreboard = Scoreboard();
  if (scoreboard) scoreboard->SetShowingUi(false);
  // Outside a shutdown, closing only hides the window; the tray icon, timers and subscription go
  // on working.
  if (!g_ShuttingDown) {
    ShowWindow(m_hWnd, SW_HIDE);
    return;
  }
  m_tracker.CloseAll();
  // Unsubscribed before the window goes, so that score changes have no reason to be posted to it
  // any more. Clearing m_subscribed keeps the destructor from doing it again.
  if (scoreboard && m_subscribed) scoreboard->Unsubscribe(this);
  m_subscribed = false;
  if (m_progressDialog) m_progressDialog->Close();
  if (g_MainFrame == this) g_MainFrame = nullptr;
  StopThreads(L"CMainFrame::OnClose");
  if (HasTrayFeature()) {
    RemoveTrayIcon();
    m_trayIcon.StopAnimation();
  }
  if (g_IdleHandler == &m_idleHandler) InitIdleDetection(nullptr, nullptr);
  // The status view goes with the window (it can no longer tell the frame, which is no longer g_MainFrame).
  m_statusView = nullptr;
  m_statusNotification = nullptr;
  // The window goes last; the message that brought us here returns without touching it again.
  HWND window = m_hWnd;
  // Cleared before the destruction, so code that runs during it no longer sees the handle and the
  // destructor does not destroy the window a second time.
  m_hWnd = nullptr;
  DestroyWindowAndPayloads(window);
}

// Puts the agent back to a bare configuration and restarts it, unless the registry value "protect"
// is exactly "1" or "true". A value that is missing, unreadable or not a REG_SZ counts as not set,
// and the clean-up goes ahead. The key is created if it does not exist.
void CMainFrame::OnAgentInit() {
  HKEY key = nullptr;
  const std::wstring path = GetAgentRegistryPath();
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    wchar_t text[1025] = {0};
    // The size is in bytes: 2048 are 1024 characters, one fewer than the buffer holds. The last
    // character stays zero, so the text is terminated even if the stored value is not. A longer
    // value makes the query fail.
    DWORD type = 0, size = 2048;
    const bool read = RegQueryValueExW(key, L"protect", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) ==
                      ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(key);
    const std::wstring value = read ? std::wstring(text) : std::wstring();
    if (value == L"1" || value == L"true") return;
  }
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->RequestAgentDisconnect(L"CMainFrame::OnAgentInit");
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // Without settings the folder is empty and DeleteFilesOf does nothing, but the restart still
  // follows.
  DeleteFilesOf(settings ? settings->GetConfigFolderPath() : std::wstring(), [](const std::wstring& name) {
    for (const wchar_t* keep : kKeptConfigFiles)
      if (MakeLower(name) == MakeLower(keep)) return true;
    return false;
  });
  // Posted, so the restart begins after this function has returned and its deletions are done.
  PostMessageW(m_hWnd, WM_FRAME_RESTART_AGENT, 0, 0);
}

void CMainFrame::CleanInstallerFolder() {
  const std::wstring folder = InstallerFolder();
  // The predicate keeps no name, so every file in the folder is up for deletion.
  if (!folder.empty()) DeleteFilesOf(folder, [](const std::wstring&) { return false; });
}
