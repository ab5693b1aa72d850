// The two-factor page and the what's-new page of the wizard.
// CSetup2FactorAuthentication (template 446): the code of the authenticator or of the text message;
// OK once the field is not empty; the code is stored as typed ("twoFAcode").
// CSetupWhatsNew (template 428): the Office add-in offer. "enable_plugin" follows its box; while the
// .NET 4 runtime is missing the box is unticked and disabled (so the add-in is not queued) and the page
// looks for the runtime again every 10 seconds.
#pragma once

#include <string>

#include "account/TarvoWebApi.h"
#include "ui/MarkupStatic.h"
#include "ui/TarvoDialog.h"

constexpr UINT IDD_SETUP_2FA = 446;
constexpr UINT IDD_SETUP_WHATS_NEW = 428;
constexpr int IDC_2FA_CODE = 1000;
constexpr int IDC_SETUP_MESSAGE = 1420;
constexpr int IDC_WHATS_NEW_CHOICE = 1016;

class CSetup2FactorAuthentication : public CTarvoDialog {
 public:
  CSetup2FactorAuthentication(CAccountHandlerCallback* controller, const TarvoWebApi::TwoFactorChallenge& challenge);

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  const CMarkupStatic& Message() const { return m_message; }

 protected:
  void EnableByCode();
  TarvoWebApi::TwoFactorChallenge m_challenge;
  CMarkupStatic m_message;
};

class CSetupWhatsNew : public CTarvoDialog, public platform::ui::IMouseHandler {
 public:
  static constexpr UINT_PTR kRuntimeTimer = 1;
  static constexpr UINT kRuntimePollMs = 10000;
  // Where the message's link leads: the runtime's download page.
  static constexpr const wchar_t* kRuntimeDownloadAddress =
      L"https://dotnet.microsoft.com/download/dotnet-framework/net40";

  explicit CSetupWhatsNew(CAccountHandlerCallback* controller);
  ~CSetupWhatsNew() override;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id) override;
  // A click on the message's link opens the runtime's download page.
  bool LeftButtonClicked(HWND window, POINT client) override;
  const CMarkupStatic& Message() const { return m_message; }
  UINT GetPollInterval() const { return m_pollMs; }
  void SetPollIntervalForTests(UINT ms) { m_pollMs = ms; }

 protected:
  // Whether the .NET 4 runtime (v4.0.30319) is installed.
  virtual bool IsRuntimeInstalled();
  void Fill();
  CMarkupStatic m_message;
  UINT m_pollMs = kRuntimePollMs;
};
