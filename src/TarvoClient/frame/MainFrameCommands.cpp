// The frame's menu commands, the tray icon's clicks and the window-opening operations they share.
#include "Core/LogFile.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrame.h"
#include "ui/AboutDialog.h"
#include "ui/TarvoDialog.h"
#include "win_shell.h"
#include "win_trayicon.h"

namespace {

// The settings pages by their dialog ids.
constexpr int kPageProjects = 378;
constexpr int kPageBackup = 325;
constexpr int kPageDebug = 301;
constexpr UINT kFirstRecentFile = 32812;
constexpr size_t kRecentFiles = 5;
// The lone-click delay, and how long after another click a left button up still belongs to it.
constexpr UINT kLoneClickMs = 250;
constexpr uint32_t kOtherClickMs = 750;

}  // namespace

LRESULT CMainFrame::OnCommand(UINT id) {
  switch (id) {
    case 32774:
      m_checkFlag = !m_checkFlag;
      return 0;
    case 32775:
    case 32793:
      OnShowMainWindow();
      return 0;
    case 32776:
      TerminateClient();
      return 0;
    case 32780: {
      CTarvoScoreboard* scoreboard = Scoreboard();
      if (!scoreboard) return 0;
      if (IsCommRunning()) scoreboard->RequestAgentDisconnect(L"CMainFrame::OnToolsStopsharing");
      else scoreboard->RequestAgentConnect(L"CMainFrame::OnToolsStopsharing", false);
      return 0;
    }
    case 32789:
    case 32798:
    case 32805:
    case 32807:
      ShowSettings(kPageProjects, false);
      return 0;
    case 32796:
      ShowSettings(kPageBackup, false);
      return 0;
    case 32806:
      ShowSettings(kPageDebug, false);
      return 0;
    case 32808:
      ChainAndTerminate(true, L"-installService");
      return 0;
    case 32810:
      ChainAndTerminate(true, L"-uninstallService");
      return 0;
    case 32809:
      // A new brand takes effect at the next start.
      if (SelectDebugBrand()) TerminateClient();
      return 0;
    case 57664:
      OnAppAbout();
      return 0;
    default:
      break;
  }
  // Ids 32812 to 32816 index m_recentFiles, which ShowTrayMenu filled when the menu last opened:
  // 32814 selects entry 2. If the list holds only two files, that id does nothing, but it still
  // counts as handled.
  if (id >= kFirstRecentFile && id < kFirstRecentFile + kRecentFiles) {
    const size_t index = id - kFirstRecentFile;
    if (index < m_recentFiles.size()) SelectInFolder(m_recentFiles[index]);
    return 0;
  }
  // The host gets only the ids that neither the switch, the recent files nor OnOtherCommand has
  // taken.
  if (OnOtherCommand(id)) return 0;
  if (m_host) m_host->RunMenuCommand(id);
  return 0;
}

// The tracker holds a pointer to a dialog on this stack frame, so the entry must be removed as
// soon as DoModal returns. A second call while it is registered ends at the first line if the
// tracker can show it.
void CMainFrame::OnAppAbout() {
  if (m_tracker.ShowRegisteredDialog(L"CAboutDialog")) return;
  CAboutDialog dialog(m_hWnd);
  m_tracker.RegisterDialog(L"CAboutDialog", &dialog);
  dialog.DoModal();
  m_tracker.UnregisterDialog(L"CAboutDialog");
}

// Without a scoreboard the answer is false, the same as for any score other than the text "2".
bool CMainFrame::IsCommRunning() const {
  CTarvoScoreboard* scoreboard = Scoreboard();
  return scoreboard && scoreboard->GetScore(L"enum.comm.active", L"") == L"2";
}

void CMainFrame::ChainAndTerminate(bool elevated, const std::wstring& arguments) {
  if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) {
    wchar_t program[1024] = {0};
    // GetModuleFileNameW returns 0 on failure and the buffer size, 1024, when the path was cut
    // off. Both give an empty program name, so a truncated path is never stored.
    const DWORD length = GetModuleFileNameW(nullptr, program, 1024);
    settings->SetChainCommand(elevated, std::wstring(program, length < 1024 ? length : 0), arguments);
  }
  TerminateClient();
}

void CMainFrame::OnShowMainWindow() {
  if (!m_hWnd) return;
  ShowWindow(m_hWnd, SW_SHOWNORMAL);
  SetForegroundWindow(m_hWnd);
  BringWindowToTop(m_hWnd);
  ForceForegroundWindow(m_hWnd);
  SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->SetShowingUi(true);
}

void CMainFrame::ShowSettings(int page, bool topmost) {
  // An open sheet stays as it is; the program's sheet opens on the page, and a changed connection
  // setting has the connection rebuilt.
  if (m_settingsSheet && m_settingsSheet->HasWindow()) return;
  // Only a sheet whose window is gone gets here, so dropping the object loses nothing on screen.
  m_settingsSheet.reset();
  if (m_host && m_host->ShowSettings(page, topmost) && m_hWnd) PostMessageW(m_hWnd, WM_FRAME_HARD_CONNECT_STEP1, 0, 0);
}

// A left button up does not open the menu at once, since it may be the first half of a double
// click; it starts a 250 ms timer that any other handled click cancels.
LRESULT CMainFrame::OnTrayIconMessage(LPARAM mouse) {
  const UINT message = static_cast<UINT>(mouse);
  if (message == WM_LBUTTONUP) {
    m_pendingClickTick = Ticks();
    SetTimer(m_hWnd, kTimerTrayClick, kLoneClickMs, nullptr);
    return 0;
  }
  if (message != WM_RBUTTONUP && message != WM_LBUTTONDBLCLK && message != NIN_BALLOONUSERCLICK) return 0;
  m_otherClickTick = Ticks();
  // KillTimer does not remove a WM_TIMER already in the queue. The zeroed tick makes
  // OnTrayClickTimer ignore such a late one.
  m_pendingClickTick = 0;
  KillTimer(m_hWnd, kTimerTrayClick);
  if (message == WM_RBUTTONUP) return ShowTrayMenu() ? 1 : 0;
  if (message == NIN_BALLOONUSERCLICK) {
    OnPopupClicked();
    return 1;
  }
  // A double click runs the first command of the menu as it is built for the current state.
  const UINT command = m_host ? m_host->DefaultMenuCommand() : 0;
  if (command == 0) return 0;
  OnCommand(command);
  return 1;
}

void CMainFrame::OnTrayClickTimer() {
  KillTimer(m_hWnd, kTimerTrayClick);
  const uint32_t now = Ticks();
  // The button up that ends a double click starts the timer again. With the double click at 1000
  // and that button up at 1080, the timer fires near 1330; 330 is not above 750, so no menu opens.
  // The signed difference stays right when the tick counter wraps.
  if (m_pendingClickTick != 0 &&
      (m_otherClickTick == 0 || static_cast<int32_t>(now - m_otherClickTick) > static_cast<int32_t>(kOtherClickMs) ||
       m_otherClickTick == now))
    ShowTrayMenu();
  m_pendingClickTick = 0;
  m_otherClickTick = 0;
}

bool CMainFrame::ShowTrayMenu() {
  m_recentFiles.clear();
  m_recentCompleted.CopyForMenu(m_recentFiles);
  // The list must not outgrow the five command ids that OnCommand maps back to files.
  if (m_recentFiles.size() > kRecentFiles) m_recentFiles.resize(kRecentFiles);
  if (!m_host) return false;
  // Windows closes a tray menu on a click elsewhere only if its owner is in the foreground, and
  // the WM_NULL posted afterwards lets the next menu open properly.
  SetForegroundWindow(m_hWnd);
  const bool shown = m_host->ShowTrayMenu(m_hWnd, m_menuBitmaps, m_recentFiles);
  if (shown) PostMessageW(m_hWnd, WM_NULL, 0, 0);
  return shown;
}
