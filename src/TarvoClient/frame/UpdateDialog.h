// The dialog that offers a downloaded update: the new version in a markup text ("required" whenever the
// client's scoreboard says an update is required), the brand's icon, "Install ..." (OK) and "Don't
// Install" (Cancel).
//
//   CUpdateInformation info = ...;
//   if (CUpdateDialog(info, frameWindow).DoModal() == IDOK) ... install ...
//
// UI thread only.
#pragma once

#include <functional>
#include <string>

#include "frame/UpdateCheck.h"
#include "ui/MarkupStatic.h"
#include "ui/TarvoDialog.h"

constexpr UINT IDD_UPDATE = 155;
constexpr int IDC_UPDATE_MESSAGE = 1115;
constexpr int IDC_UPDATE_PICTURE = 1438;

class CUpdateDialog : public CTarvoDialog {
 public:
  CUpdateDialog(const CUpdateInformation& info, HWND parent);
  ~CUpdateDialog() override;

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  std::wstring GetStringSection() override { return L"ui.dialog.update"; }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  const CMarkupStatic& MessageArea() const { return m_message; }
  HWND Picture() const { return m_picture; }

  // Tests: while set, an open dialog runs the script (inside its modal loop) in place of a person.
  static void SetUserForTests(std::function<void(CUpdateDialog&)> script);

 private:
  CMarkupStatic m_message;
  HWND m_picture = nullptr;
  HICON m_icon = nullptr;
  CUpdateInformation m_info;
};
