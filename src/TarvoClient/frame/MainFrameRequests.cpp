// The single requests the frame carries out for posted messages: web pages and addresses, message boxes
// by type, the password re-entry, the upgrade action, the user's return after idling and the web front
// end; and the pending upgrade the "Upgrade" verb and a beta-update notice store.
#include "Core/LogFile.h"
#include "Core/RegistryKey.h"
#include "Core/StringUtil.h"
#include "account/TarvoWebApi.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrame.h"
#include "frame/MainFramePrompts.h"
#include "ui/HtmlDialog.h"
#include "ui/PasswordDialog.h"
#include "win_prompt.h"
#include "win_shell.h"

namespace {

// The HTML dialog the frame has open (one at a time), or null.
CHtmlDialog* g_HtmlDialog = nullptr;

// Addresses a notice may open are secure web pages and mail addresses: any other text given to the
// shell's "open" could start a program or open a file.
bool IsWebAddress(const std::wstring& url) {
  const std::wstring lower = MakeLower(url);
  return lower.rfind(L"https://", 0) == 0 || lower.rfind(L"mailto:", 0) == 0;
}

}  // namespace

std::wstring TakeFrameAtomText(LPARAM value, int capacity) {
  const ATOM atom = static_cast<ATOM>(value);
  if (atom == 0) return std::wstring();
  std::wstring text(static_cast<size_t>(capacity) + 1, L'\0');
  text.resize(GlobalGetAtomNameW(atom, text.data(), capacity + 1));
  GlobalDeleteAtom(atom);
  return text;
}

void CMainFrame::StorePendingUpgrade(const std::wstring& url, const std::wstring& version) {
  StoreUpdateInfo(url, version);
}

void CMainFrame::ShowUpgradeHtml(const std::wstring& url) {
  // One page at a time: a second address while it is open brings the open one forward.
  if (g_HtmlDialog) {
    if (g_HtmlDialog->GetSafeHwnd()) SetForegroundWindow(g_HtmlDialog->GetSafeHwnd());
    return;
  }
  CHtmlDialog dialog(url, L"ui.dialog.upgrade", m_hWnd);
  g_HtmlDialog = &dialog;
  dialog.DoModal();
  g_HtmlDialog = nullptr;
}

bool CMainFrame::OpenWebAddress(const std::wstring& url) {
  if (!IsWebAddress(url)) {
    LogClient("MFR").Info(L"Not a web address, not opened: " + url);
    return false;
  }
  ShellExecuteW(m_hWnd, L"open", url.c_str(), nullptr, nullptr, SW_SHOW);
  return true;
}

LRESULT CMainFrame::OnPostedRequest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  CTarvoScoreboard* scoreboard = Scoreboard();
  switch (message) {
    case WM_FRAME_LOAD_URL_HTML:
      ShowUpgradeHtml(TakeFrameAtomText(lParam, 1024));
      return 0;
    case WM_FRAME_UPGRADE_ACTION: {
      const std::wstring action = TakeFrameAtomText(lParam, 1024);
      if (scoreboard) scoreboard->SetUpgradeAction(action);
      if (action == L"SHOW_BACKUP_DIALOG") {
        if (m_host) m_host->IncludeDocumentsWhenNoFolder();
        ShowSettings(kBackupOptionsPage, true);
      }
      return 0;
    }
    case WM_FRAME_SHOW_MESSAGE_BOX: {
      std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(lParam));
      const std::wstring shown = text ? *text : std::wstring();
      if (wParam == 1) {
        MessageBoxW(m_hWnd, shown.c_str(), ProductCaption().c_str(), MB_OK | MB_ICONINFORMATION);
      } else if (wParam == 2) {
        if (scoreboard) scoreboard->NotifyServerMessage(shown, L"", L"", 10, L"", L"", L"");
      } else if (wParam == 0) {
        TarvoClientSettings* settings = TarvoClientSettings::Instance();
        if (settings && settings->IsDeveloperDebug())
          MessageBoxW(m_hWnd, shown.c_str(), L"Debug Message", MB_OK | MB_ICONERROR);
      }
      return 0;
    }
    case WM_FRAME_PASSWORD_INCORRECT: {
      CPasswordDialog2 dialog(m_hWnd);
      if (dialog.DoModal() == IDOK && scoreboard)
        scoreboard->RequestAgentConnect(L"CMainFrame::OnCorrectUserPassword", false);
      return 0;
    }
    case WM_FRAME_CREATE_NEW_RESTORE:  // nothing to show: new restores are made in the restore dialogs
      return 0;
    case WM_FRAME_LOAD_URL: {
      std::unique_ptr<std::wstring> url(reinterpret_cast<std::wstring*>(lParam));
      if (!url) return 0;
      if (LogLevelEnabled(5)) LogClient("MFR").Trace(L"load unprotected: " + *url);
      OpenWebAddress(*url);
      return 0;
    }
    case WM_FRAME_LOAD_PROTECTED_URL: {
      std::unique_ptr<std::wstring> url(reinterpret_cast<std::wstring*>(lParam));
      if (!url) return 0;
      TarvoClientSettings* settings = TarvoClientSettings::Instance();
      if (settings && settings->IsDebug())
        LogClient("MFR").Trace(L"load protected: " + url->substr(0, url->find(L'?')));
      CPasswordDialog dialog(m_hWnd, false);
      if (dialog.CheckPassword()) OpenWebAddress(*url);
      return 0;
    }
    case WM_FRAME_IDLE_NOTICE:
      if (wParam == 0) m_tracker.OnUserActive();
      return 0;
    case WM_FRAME_OPEN_WEB_FRONT_END:
      TarvoWebApi::OpenWebFrontEnd();
      return 0;
    case WM_FRAME_STORAGE_TOTALS:
      delete reinterpret_cast<CStorageTotals*>(lParam);
      return 0;
    case WM_FRAME_DEBUG_EVENT:
    case WM_FRAME_NOTHING_1257:
      return 0;
    default:
      handled = false;
      return 0;
  }
}
