// The about box: product, version, build date and protocol version, the account and agent identity, the
// run mode, the support contact and the acknowledgement of the libraries used, as one markup document;
// a check box resets the notifications set not to show again. A click on the support hyperlink opens a
// mail to support (a phone call address when the contact has no "@"), with the identity in its body.
//
//   CAboutDialog(mainWindow).DoModal();
//
// Every value in the markup is XML-escaped, and every value put into the mail address percent-encoded.
// UI thread only.
#pragma once

#include <map>
#include <string>

#include "ui/MarkupStatic.h"
#include "ui/TarvoDialog.h"

constexpr UINT IDD_ABOUT = 100;
constexpr int IDC_ABOUT_RESET = 1016;
constexpr int IDC_ABOUT_MARKUP = 1090;
constexpr int IDC_ABOUT_VERSIONS = 1011;

class CAboutDialog : public CTarvoDialog, public platform::ui::IMouseHandler {
 public:
  explicit CAboutDialog(HWND parent) : CTarvoDialog(IDD_ABOUT, TRUE, FALSE, parent) {}
  ~CAboutDialog() override;

  std::wstring GetStringSection() override { return L"ui.dialog.about"; }
  int GetPageFlag2() override { return 0; }
  int GetPageFlag0() override { return 0; }
  int GetPageFlag1() override { return 0; }
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  bool LeftButtonClicked(HWND window, POINT client) override;

  // The values of the about markup's placeholders (unescaped; the markup fill escapes them).
  static std::map<std::wstring, std::wstring> BuildValues();
  // The registry's local version, with ".override" when it is not the built-in one, ".beta" with beta
  // updates on and "." and the deployment string when there is one.
  static std::wstring GetVersionText();
  // The address the support hyperlink opens for the contact (brand string 8).
  static std::wstring BuildSupportAddress(const std::wstring& contact, const std::wstring& userName,
                                          const std::wstring& email, const std::wstring& rcId,
                                          const std::wstring& version);
  const CMarkupStatic& Markup() const { return m_markup; }

 private:
  CMarkupStatic m_markup;
};
