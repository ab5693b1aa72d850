// What the frame does with a changed score on the user-interface thread (tray refresh, going online, the
// server's connection error, backup-setting changes, the sync-violation sticky popup), and the
// connection requests that reach it as messages: the proxy error box, the cancel of a transfer, the
// hard reconnect and the disconnect request.
#include <atomic>
#include <memory>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "account/TarvoWebApi.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "frame/MainFrame.h"
#include "win_framewindow.h"
#include "win_prompt.h"

namespace {

// True while a proxy error box is open (process-wide).
std::atomic<bool> g_proxyBoxOpen{false};

constexpr int kProxySettingsPage = 113;
constexpr DWORD kHardConnectWaitMs = 3000;

struct ConnectError {
  const wchar_t* code;
  const wchar_t* key;
  const wchar_t* english;
};
// ConnectErrorText compares codes exactly, case included, and takes the first match. Two codes may
// share a string key, as UNKNOWN_ERROR and LOGIN_DENIED_SCRIPT do. A code added here gets no
// support link unless OffersSupportMail lists it too.
const ConnectError kConnectErrors[] = {
    {L"ACCOUNT_DEACTIVATED", L"error.connect.deactivated", L"Your account was deactivated"},
    {L"ACCOUNT_UNDER_MAINTENANCE", L"error.connect.maintenance", L"Your account is under maintenance"},
    {L"AGENT_ALREADY_CONNECTED", L"error.connect.already_connected", L"Agent is already connected"},
    {L"AGENT_TOO_OLD", L"error.connect.too_old", L"This agent version is not supported.  Please update your agent."},
    {L"UNKNOWN_ERROR", L"error.connect.unknown_error", L"Server Error."},
    {L"LOGIN_DENIED_SCRIPT", L"error.connect.unknown_error", L"Server Error."},
    {L"GUEST_ACCOUNT", L"error.connect.guest_account", L"Your guest account does not support a desktop agent."},
    {L"REMOTE_COMPUTER_DISABLED", L"error.connect.disabled", L"This desktop agent has been disabled."},
    {L"AGENT_COUNT_EXCEEDED", L"error.connect.too_many", L"This agent cannot connect, too many agents installed."},
    {L"AUTHENTICATION_FAILED", L"error.connect.authentication_failed", L"Username or Password is incorrect."},
    {L"TICKET_ERROR", L"error.connect.ticket_error", L"Ticket Authentication Failed."},
    {L"BAD_HASH", L"error.connect.bad_hash", L"Hash Authentication Failed."},
    {L"AGENT_DELETED", L"error.connect.agent_deleted",
     L"This agent has been deactivated.  To correct, you will need to re-install this software."},
    {L"NO_KEY_FOR_AGENT", L"error.connect.no_key_for_agent",
     L"Authentication Failed. (Error \"no_key\"), please contact technical support"},
};

// The codes whose popup offers a mail to technical support.
bool OffersSupportMail(const std::wstring& code) {
  return code == L"ACCOUNT_UNDER_MAINTENANCE" || code == L"AGENT_ALREADY_CONNECTED" || code == L"UNKNOWN_ERROR" ||
         code == L"LOGIN_DENIED_SCRIPT";
}

std::wstring ProxyText(const wchar_t* key, const wchar_t* english) { return GetUIString(key, english); }

}  // namespace

// A code missing from the table is returned unchanged, so the user sees the raw code rather than
// nothing.
std::wstring CMainFrame::ConnectErrorText(const std::wstring& code) {
  for (const ConnectError& error : kConnectErrors)
    if (code == error.code) return GetUIString(error.key, error.english);
  return code;
}

// Owns the posted score copy and frees it on return. The tests are mostly separate ifs, not a
// chain, because one key can be a tray status key and also trigger an action of its own.
LRESULT CMainFrame::OnScoreMessage(CScoreboardScore* copy) {
  std::unique_ptr<CScoreboardScore> score(copy);
  if (!score) return 0;
  CTarvoScoreboard* scoreboard = Scoreboard();
  const std::wstring& key = score->key;
  if (key == L"enum.sync.error") PostMessageW(m_hWnd, WM_FRAME_SYNC_ERROR_STATE, 0, 0);
  if (key == L"enum.comm.active") UpdateStopSharingItem();
  for (const std::wstring& statusKey : m_statusKeys) {
    if (key == statusKey) {
      UpdateTrayStatus(false);
      // One refresh is enough, even if the key were listed twice.
      break;
    }
  }
  // The update note follows the announced version; its message score starts the same daily check.
  if (key == L"string.upgrade.message" || key == L"string.version.update") {
    // 86400000 ms is 24 hours. Setting the timer again restarts the day, and its first tick comes
    // only after that, so the check is also run at once below.
    SetTimer(m_hWnd, kTimerUpgradeNote, 86400000, nullptr);
    RunUpgradeNoteTick();
  }
  if (key == L"enum.online.status" && score->GetIntValue() == 3) PostMessageW(m_hWnd, WM_FRAME_WENT_ONLINE, 0, 0);
  // The state is read from the scoreboard, not from the copy, so the event is set only if the
  // storage state is 4 at this moment.
  if (key == L"$enum.storage.state" && scoreboard && scoreboard->GetStorageState() == 4) m_storageIdle.Set();
  // Any count other than 0 turns the sticky popup on and 0 turns it off. The key matches the one
  // used in RegisterStickyPopups.
  if (key == L"int.sync.violations") m_tracker.UpdateSticky(key, score->GetIntValue() != 0);
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (settings && settings->IsDeveloperDebug()) {
    if (key == L"message.debug") m_statusBar.panes[0] = score->value;
    if (key == L"message.debug2") m_statusBar.panes[1] = score->value;
  }
  // The scoreboard's current error is preferred; the value carried by the message serves only when
  // there is no scoreboard.
  if (key == L"string.error.server") PostConnectErrorPopup(scoreboard ? scoreboard->GetServerError() : score->value);
  else if (key == L"enum.backup.setting") PostBackupSettingPopup(static_cast<int>(score->GetIntValue()));
  return 0;
}

// An empty code shows no popup, so a cleared server error passes silently.
void CMainFrame::PostConnectErrorPopup(const std::wstring& code) {
  const std::wstring text = code.empty() ? std::wstring() : ConnectErrorText(code);
  if (text.empty()) return;
  std::wstring linkText, target;
  const wchar_t* support = Brand() ? Brand()->GetString(stringTechSupport) : nullptr;
  // The brand's support string is used only if it contains an @; otherwise a mailto address built
  // from it would be useless. Link text and target then both stay empty.
  if (OffersSupportMail(code) && support && std::wstring(support).find(L'@') != std::wstring::npos) {
    linkText = GetUIString(L"error.connect.tech_support", L"Contact technical support");
    // The code comes from the server: it goes into the address only percent-encoded.
    target = L"mailto:" + std::wstring(support) + L"?subject=Agent%20Error:" + _S2W(TarvoWebApi::UrlEncode(code));
  }
  auto record = std::make_unique<PopupSettings>();
  record->text = text;
  record->linkText = linkText;
  record->image = L"369";
  record->duration = 30;
  record->kind = 4;
  // Passing true with an empty target is fine: the record simply ends up with nothing to open.
  QueuePopup(std::move(record), target, true);
}

void CMainFrame::PostBackupSettingPopup(int value) {
  // The exchange stores the new value and fetches the old one in a single step, as the large-store
  // posters read this member from other threads. Going from 0 to 1 announces the suspension, a
  // repeated 1 shows nothing, and a return to 0 announces the resumption.
  const int last = m_backupSetting.exchange(value);
  if (value == last) return;
  std::wstring text, image;
  switch (value) {
    case 0:
      text = GetUIString(L"ui.popup.bs_backup", L"Backup Resuming.");
      break;
    case 1:
      text = GetUIString(L"ui.popup.bs_suspend", L"Backup Suspended, not enabled on current connection.");
      image = L"369";
      break;
    case 2:
      text = GetUIString(L"ui.popup.bs_dontuse", L"Current network connection will not be used.");
      image = L"369";
      break;
    default:
      // An unlisted value gets no popup but has already been stored, so the large-store notices
      // stay off for it as for 1 and 2.
      return;
  }
  if (text.empty()) return;
  auto record = std::make_unique<PopupSettings>();
  record->text = text;
  record->linkText = L"Click to change this setting.";
  record->image = image;
  record->duration = 10;
  record->kind = 14;
  QueuePopup(std::move(record), std::wstring(), false);
  // Reached only for a real change with a text, so repeated scores do not fill the journal.
  if (CTarvoScoreboard* scoreboard = Scoreboard()) scoreboard->PostJournalItem(L"Connection", text);
}

LRESULT CMainFrame::OnWentOnline() {
  if (m_progressDialog) m_progressDialog->CreatePages();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // The account upgrade steps are skipped only while setup is active; missing settings count as
  // not active. The shortcuts are recreated in either case.
  if (m_host && !(settings && settings->IsSetupActive())) m_host->RunAccountUpgradeSteps();
  if (m_host) m_host->RecreateShortcuts();
  return 0;
}

// Owns the posted record, which is freed even when the error is dropped because a box is already
// open.
LRESULT CMainFrame::OnProxyError(CProxyErrorRecord* copy) {
  std::unique_ptr<CProxyErrorRecord> record(copy);
  if (!record) return 0;
  bool expected = false;
  // The message box runs its own message loop, so another proxy error can enter this method while
  // the first box is up. The exchange lets just one caller through and drops the others, so boxes
  // do not pile up.
  if (!g_proxyBoxOpen.compare_exchange_strong(expected, true)) return 0;
  const std::wstring verify = ProxyText(L"error.proxy.please_verify", L"Please verify that your proxy settings are correct.");
  std::wstring text = ProxyText(L"error.proxy.proxy_error", L"Proxy Error:") + L"\n\n";
  // Codes without a case, such as 4, get only the request to verify the settings. Code 3 leaves
  // that request out and asks for a user name and password instead.
  switch (record->code) {
    case 1:
      text += ProxyText(L"error.proxy.proxy_connect_failed", L"Unable to connect to the proxy server.") + L"\n" + verify;
      break;
    case 2:
      text += ProxyText(L"error.proxy.connect_failed", L"Unable to communicate with our servers.") + L"\n" + verify;
      break;
    case 3:
      text += ProxyText(L"error.proxy.requires_auth", L"Your proxy server requires authentication.") + L"\n" +
              ProxyText(L"error.proxy.please_configure",
                        L"Please configure your proxy user name and password (you get this from your network "
                        L"administrator)");
      break;
    case 5:
      text += ProxyText(L"error.proxy.rejected_auth", L"Your proxy server rejected your user name and password.") +
              L"\n" + verify;
      break;
    default:
      text += verify;
      break;
  }
  text += L"\n" + ProxyText(L"error.proxy.get_help", L"Please contact your network administrator for help.");
  if (!record->message.empty())
    text += L"\n" + ProxyText(L"error.proxy.server_message", L"Proxy Server Message:") + L" " + record->message;
  MessageBoxW(m_hWnd, text.c_str(), ProductCaption().c_str(), MB_OK);
  // The settings page opens after the box is closed but before the flag is cleared, so errors
  // arriving during this call are dropped as well.
  ShowSettings(kProxySettingsPage, false);
  g_proxyBoxOpen = false;
  return 0;
}

LRESULT CMainFrame::OnCancelTransfer(std::wstring* copy) {
  std::unique_ptr<std::wstring> file(copy);
  // A null pointer or a missing host makes the request a no-op; the string is freed either way.
  if (file && m_host) m_host->CancelFileTransfer(*file);
  return 0;
}

// First of three steps linked by posted messages: stop the threads, wait in OnHardConnectWait,
// then post the end message. Posting lets this handler return before the wait begins.
LRESULT CMainFrame::OnHardConnect1() {
  StopThreads(L"CMainFrame::OnHardConnect1");
  PostMessageW(m_hWnd, WM_FRAME_HARD_CONNECT_WAIT, 0, 0);
  return 0;
}

// The wait keeps the window's messages flowing (further score changes included); the one-second timers
// make sure a message comes.
LRESULT CMainFrame::OnHardConnectWait() {
  m_hardConnectStart = Ticks();
  // The signed difference stays correct when a 32-bit tick count wraps: a start of 0xFFFFFF00 and
  // a reading of 0x00000100 differ by 0x200, or 512 ms, and the wait goes on. The time is checked
  // only between rounds, so the wait can last somewhat longer than 3000 ms.
  while (static_cast<int32_t>(Ticks() - m_hardConnectStart) < static_cast<int32_t>(kHardConnectWaitMs)) {
    platform::ui::ProcessEvents(1000);
    // The messages just processed may have destroyed the window; without this test the wait would
    // go on and post to a window that is gone.
    if (!m_hWnd) return 0;
    Sleep(50);
  }
  PostMessageW(m_hWnd, WM_FRAME_HARD_CONNECT_END, 0, 0);
  return 0;
}

// Stops the threads like OnHardConnect1 but posts no follow-up message, so no reconnect sequence
// starts from here.
LRESULT CMainFrame::OnRequestDisconnect() {
  StopThreads(L"CMainFrame::OnRequestDisconnect");
  return 0;
}
