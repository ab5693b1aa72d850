// The two wizard pages that show server-supplied HTML in an HTML view (no scripts, nothing fetched by
// the view, no link followed):
// CSetupAnnouncement (template 395): the announcement at an https address, fetched by the agent and
// shown as the setup run's last page ("Finish") or the update announcement ("Close").
// CSetupLicenseStep (template 315): the licence agreement of the setup value "EULA"; Next only after
// "accept"; the agreement can be printed.
#pragma once

#include <string>

#include "ui/TarvoDialog.h"

constexpr UINT IDD_SETUP_ANNOUNCEMENT = 395;
constexpr UINT IDD_SETUP_LICENSE = 315;
constexpr int IDC_WEB_PAGE = 1000;
constexpr int IDC_LICENSE_ACCEPT = 1101;
constexpr int IDC_LICENSE_DECLINE = 1102;
constexpr int IDC_LICENSE_PRINT = 1204;
constexpr int IDC_LICENSE_LINE = 1330;

class CSetupAnnouncement : public CTarvoDialog {
 public:
  // finishMode 1: the setup run's last page; 0: the upgrade run's announcement.
  CSetupAnnouncement(CAccountHandlerCallback* controller, const std::wstring& announcement, int finishMode);

  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  HWND GetView() const { return m_view; }

 protected:
  // Fetches the announcement and shows it; an address that is not https is not fetched.
  virtual void Navigate();
  std::wstring m_announcement;
  int m_finishMode;
  HWND m_view = nullptr;
};

class CSetupLicenseStep : public CTarvoDialog {
 public:
  explicit CSetupLicenseStep(CAccountHandlerCallback* controller);

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  std::wstring GetCancelConfirmation() override;
  HWND GetView() const { return m_view; }
  // Prints the agreement: its title ("... End User License Agreement (EULA)") above and the local date
  // and time below every page.
  bool Print();

 protected:
  HWND m_view = nullptr;
  std::wstring m_agreementTitle;  // the page's own title, printed; the window bears the wizard's
};
