// The warning before backup is enabled on a mobile-broadband connection: extra data charges and a
// slower connection, and the question whether to go on. "Yes" ends it with IDOK, "No" with IDCANCEL.
// Whether it is shown at all is the caller's choice (the setting "3g_warning").
//
//   if (CWirelessDongleWarningDialog(page).DoModalOK()) ...  // the user agreed
//
// UI thread only.
#pragma once

#include <string>

#include "ui/MarkupStatic.h"
#include "ui/TarvoDialog.h"

constexpr UINT IDD_WIRELESS_WARNING = 383;
constexpr int IDC_WIRELESS_WARNING_TEXT = 1420;

class CWirelessDongleWarningDialog : public CTarvoDialog {
 public:
  explicit CWirelessDongleWarningDialog(HWND parent);

  std::wstring GetStringSection() override { return L"ui.dialog.3g_warning"; }
  BOOL OnInitDialog() override;

  CMarkupStatic& Message() { return m_Message; }

 private:
  CMarkupStatic m_Message;
};
