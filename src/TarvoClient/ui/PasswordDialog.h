// The password dialogs. CPasswordDialog is the lock in front of protected actions: with the client
// setting "default_check" on it asks for the account password, has the server verify it and can
// remember it (which turns the lock off). CPasswordDialog2 is shown when the agent's login failed on a
// wrong stored password: it takes the new one, has the server verify it, stores it (protected, never
// as plain text) and asks the client engine to connect again.
//
//   if (!CPasswordDialog(parent, true).CheckPassword()) return;   // the user may not go on
//   CPasswordDialog2(parent).DoModalOK();
//
// The verification runs as a CheckPasswordRequest on the process-wide request queue; its outcome comes
// back to the dialog as a posted message (WM_PASSWORD_ACCEPTED or WM_PASSWORD_REFUSED). UI thread only,
// except the request's Execute, which runs on the queue's worker with copies of its values.
#pragma once

#include <string>

#include "Core/engine/RequestQueue.h"
#include "ui/TarvoDialog.h"

constexpr UINT IDD_PASSWORD = 351;
constexpr UINT IDD_PASSWORD2 = 360;
constexpr int IDC_PASSWORD_EDIT = 1000;
constexpr int IDC_PASSWORD_REMEMBER = 1016;
constexpr int IDC_PASSWORD_MESSAGE = 1115;
constexpr int IDC_PASSWORD_PROMPT = 1370;
// Posted by the check to the dialog that asked: the server accepted or refused the password.
constexpr UINT WM_PASSWORD_ACCEPTED = WM_USER + 777;
constexpr UINT WM_PASSWORD_REFUSED = WM_USER + 999;

// Verifies an e-mail and a password with the web API and posts the outcome to the reply window (any
// response code but 0, a failed connection among them, is a refusal), with the check's number as
// wParam. A window gone by then never sees the message; a window that took the gone one's handle
// ignores it, as its own check has another number.
class CheckPasswordRequest : public IRequest {
 public:
  CheckPasswordRequest(HWND replyWindow, WPARAM checkId, std::wstring email, std::wstring password)
      : m_replyWindow(replyWindow), m_checkId(checkId), m_email(std::move(email)), m_password(std::move(password)) {}
  void Execute(HANDLE stopEvent) override;
  const char* GetName() override { return "reqCheckPassword"; }

 private:
  HWND m_replyWindow;
  WPARAM m_checkId;
  std::wstring m_email;
  std::wstring m_password;
};

// What both password dialogs share: OK starts the check (OK stays disabled while it is out), a refusal
// shows the error balloon on the password edit and clears it for another try.
class CPasswordCheckDialog : public CTarvoDialog {
 public:
  CPasswordCheckDialog(UINT dialogId, HWND parent) : CTarvoDialog(dialogId, FALSE, FALSE, parent) {}
  void OnOK() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The text last read from the password edit.
  const std::wstring& GetPassword() const { return m_password; }

 protected:
  virtual void OnPasswordAccepted() = 0;
  void OnPasswordRefused();
  std::wstring m_password;
  WPARAM m_checkId = 0;  // the check out, 0 when none is
};

class CPasswordDialog : public CPasswordCheckDialog {
 public:
  // With remember set, the "Remember Password" box is shown.
  CPasswordDialog(HWND parent, bool remember) : CPasswordCheckDialog(IDD_PASSWORD, parent), m_remember(remember) {}
  // True when the user may go on: the lock is off ("default_check"), or the server accepted the
  // password typed. False for a disabled agent (after saying so) and for Cancel.
  bool CheckPassword();
  std::wstring GetStringSection() override { return L"ui.dialog.password"; }
  BOOL OnInitDialog() override;

 protected:
  void OnPasswordAccepted() override;
  bool m_remember;
};

class CPasswordDialog2 : public CPasswordCheckDialog {
 public:
  explicit CPasswordDialog2(HWND parent) : CPasswordCheckDialog(IDD_PASSWORD2, parent) {}
  std::wstring GetStringSection() override { return L"ui.dialog.password2"; }
  BOOL OnInitDialog() override;
  // The pause between storing the password and asking for the new connection (2,000 ms).
  static void SetReconnectDelayForTests(DWORD milliseconds);

 protected:
  void OnPasswordAccepted() override;
};
