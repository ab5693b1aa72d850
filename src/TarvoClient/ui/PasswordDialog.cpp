/*
 * Runs the password check behind both dialogs and registers their templates during static
 * initialization. OnOK hands the typed text to a queued request and leaves the dialog open; the
 * posted answer arrives in WindowProc, which lets only the number of the current check through. A
 * refusal is handled the same way for both dialogs, while acceptance differs: one may switch the
 * lock off, the other stores the password and asks for a reconnect. Both then close through
 * CTarvoDialog::OnOK. The check numbers come from one counter shared by the dialogs.
 */
#include "ui/PasswordDialog.h"

#include <atomic>
#include <memory>

#include "Core/engine/GlobalRequestQueue.h"
#include "account/TarvoWebApi.h"
#include "config/ClientConfiguration.h"
#include "config/LocalizedMessage.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "config/WebApiTranscriptRecorder.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/UIHelpers.h"
#include "ui/UIStrings.h"
#include "win_resource.h"
#include "win_thread.h"

namespace {

constexpr DWORD kPasswordEdit = ES_PASSWORD | WS_BORDER | WS_TABSTOP | WS_VISIBLE;

std::atomic<DWORD> g_reconnectDelay{2000};
// Incremented before use, so the first check is number 1 and 0 stays free to mean that no check is
// out.
std::atomic<WPARAM> g_lastCheckId{0};

// Dialogs 351 and 360 of the program's resources.
struct PasswordTemplates {
  PasswordTemplates()
      : lock(kPopupDialogStyles, 0, 0, 212, 74, L"%title", L"MS Shell Dlg", 8),
        relogin(kPopupDialogStyles, 0, 0, 212, 97, L"%title", L"MS Shell Dlg", 8) {
    lock.AddItem(IDC_PASSWORD_PROMPT, L"Static", WS_VISIBLE, 7, 7, 198, 8, L"%prompt");
    lock.AddItem(IDC_PASSWORD_EDIT, L"Edit", kPasswordEdit, 25, 18, 142, 14, L"");
    lock.AddItem(IDC_PASSWORD_REMEMBER, L"Button", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 27, 36, 142, 10,
                 L"%remember");
    lock.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 98, 53, 50, 14, L"OK");
    lock.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 155, 53, 50, 14, L"Cancel");
    relogin.AddItem(IDC_PASSWORD_PROMPT, L"Static", WS_VISIBLE, 7, 42, 198, 8, L"%prompt");
    relogin.AddItem(IDC_PASSWORD_EDIT, L"Edit", kPasswordEdit, 25, 53, 142, 14, L"");
    relogin.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 98, 74, 50, 14, L"OK");
    relogin.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 155, 74, 50, 14, L"Cancel");
    relogin.AddItem(IDC_PASSWORD_MESSAGE, L"Static", WS_VISIBLE, 7, 7, 198, 33, L"");
    // The entries point into the two writers, so they are filled after the last AddItem. The
    // writers are members and outlive the registration, which the destructor's body ends before
    // they are destroyed.
    entries[0] = TARVO_RESOURCE_DATA(5, IDD_PASSWORD, lock.Units().data(), lock.SizeInBytes());
    entries[1] = TARVO_RESOURCE_DATA(5, IDD_PASSWORD2, relogin.Units().data(), relogin.SizeInBytes());
    platform::RegisterResources(this, entries, 2);
  }
  ~PasswordTemplates() { platform::UnregisterResources(this); }
  DialogTemplateWriter lock;
  DialogTemplateWriter relogin;
  platform::ResourceEntry entries[2];
};
const PasswordTemplates g_passwordTemplates;

}  // namespace

void CheckPasswordRequest::Execute(HANDLE) {
  std::unique_ptr<IWebApiTranscriptRecorder> transcript;
  if (IWebApiAgent* agent = GetWebApiAgent()) transcript = agent->NewTranscript();
  if (transcript) transcript->SetUser(m_email);
  // Without an agent the transcript is null and the check runs all the same.
  int code = TarvoWebApi::VerifyCredentials(m_email, m_password, transcript.get());
  PostMessageW(m_replyWindow, code == 0 ? WM_PASSWORD_ACCEPTED : WM_PASSWORD_REFUSED, m_checkId, 0);
}

void CPasswordCheckDialog::OnOK() {
  // The base class's OnOK is not called here: the dialog stays open until an accepted answer
  // closes it.
  m_password = WindowText(GetDlgItem(IDC_PASSWORD_EDIT));
  EnableOkButton(FALSE);
  CClientConfiguration* settings = g_ClientSettings();
  // Set before the request is queued, because WindowProc compares the answer with it.
  m_checkId = ++g_lastCheckId;
  // Without a queue nothing can verify the password: that is a refusal, and the user can try again.
  if (!PostGlobalRequest(
          new CheckPasswordRequest(m_hWnd, m_checkId, settings ? settings->GetEmail() : std::wstring(), m_password)))
    PostMessageW(m_hWnd, WM_PASSWORD_REFUSED, m_checkId, 0);
}

LRESULT CPasswordCheckDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PASSWORD_ACCEPTED || message == WM_PASSWORD_REFUSED) {
    // If check 5 is out and a late answer to check 4 arrives, it is dropped. The test for 0 also
    // drops a message numbered 0 while nothing is out.
    if (wParam != m_checkId || m_checkId == 0) return 0;  // not the answer to this dialog's check
    // Cleared before the handler runs, so a second answer with the same number has no effect.
    m_checkId = 0;
    if (message == WM_PASSWORD_ACCEPTED) OnPasswordAccepted();
    else OnPasswordRefused();
    return 0;
  }
  return CTarvoDialog::WindowProc(message, wParam, lParam);
}

void CPasswordCheckDialog::OnPasswordRefused() {
  EnableOkButton(TRUE);
  HWND edit = GetDlgItem(IDC_PASSWORD_EDIT);
  ShowEditBalloonTip(edit, GetUIString(L"ui.dialog.password.error", L""),
                     GetUIString(L"ui.dialog.password.error_msg", L""), TTI_ERROR);
  SetWindowTextW(edit, L"");
  InvalidateRect(edit, nullptr, TRUE);
  UpdateWindow(edit);
}

bool CPasswordDialog::CheckPassword() {
  TarvoClientSettings* registry = TarvoClientSettings::Instance();
  // Tested before "default_check", so a disabled agent is refused even when the lock is off.
  if (registry && registry->IsAgentDisabled()) {
    MessageBoxW(m_parent, L"This agent has been disabled.", GetLongProductName().c_str(), MB_OK);
    return false;
  }
  CClientConfiguration* settings = g_ClientSettings();
  if (!settings || !settings->GetDefaultCheck()) return true;
  if (m_parent) ForceForegroundWindow(m_parent);
  return DoModalOK();
}

BOOL CPasswordDialog::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  SetOkButtonText();
  if (HWND remember = GetDlgItem(IDC_PASSWORD_REMEMBER)) ShowWindow(remember, m_remember ? SW_SHOW : SW_HIDE);
  return result;
}

void CPasswordDialog::OnPasswordAccepted() {
  EnableOkButton(TRUE);
  bool ticked = SendMessageW(GetDlgItem(IDC_PASSWORD_REMEMBER), BM_GETCHECK, 0, 0) == BST_CHECKED;
  CClientConfiguration* settings = g_ClientSettings();
  // m_remember is tested as well as the tick, so a hidden box can't switch the lock off.
  if (ticked && m_remember && settings) {
    settings->SetDefaultCheck(false);
    settings->Commit();
  }
  // Names the base class on purpose: the inherited override of OnOK would start another check
  // instead of closing the dialog.
  CTarvoDialog::OnOK();
}

BOOL CPasswordDialog2::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  SetOkButtonText();
  CClientConfiguration* settings = g_ClientSettings();
  CLocalizedMessage message(GetStringSection());
  message.SetParam(L"user", settings ? settings->GetUsername() : std::wstring());
  message.SetParam(L"email", settings ? settings->GetEmail() : std::wstring());
  SetWindowTextW(GetDlgItem(IDC_PASSWORD_MESSAGE), message.GetText(L"message").c_str());
  return result;
}

void CPasswordDialog2::SetReconnectDelayForTests(DWORD milliseconds) { g_reconnectDelay.store(milliseconds); }

void CPasswordDialog2::OnPasswordAccepted() {
  // The new password is committed before the reconnect is requested. The pause between them blocks
  // the UI thread, hence the wait cursor, and OK stays disabled until it is over. Without settings
  // nothing is stored, but the connection is still requested.
  CWaitCursor wait;
  // The password only ever goes to the store through its protected accessor.
  if (CClientConfiguration* settings = g_ClientSettings()) {
    settings->SetPassword(m_password);
    settings->Commit();
  }
  Sleep(g_reconnectDelay.load());
  if (IWebApiAgent* agent = GetWebApiAgent())
    if (CTarvoScoreboard* scoreboard = agent->GetClientScoreboard()) scoreboard->RequestAgentConnect(L"PasswordCheck", false);
  EnableOkButton(TRUE);
  CTarvoDialog::OnOK();
}
