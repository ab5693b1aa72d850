// Tells the user that project sync stopped because of a problem with the local projects folder, and
// for the problems a new location solves (kinds 1, 5, 6 and 7) lets the user choose another folder:
// IDOK with the chosen folder in the caller's text; IDCANCEL (Cancel) leaves the text unchanged.
//
//   std::wstring folder;
//   if (CMpfWarning(kind, &folder, parent).DoModal() == IDOK) move(folder);
//
// UI thread only.
#pragma once

#include <string>

#include "ui/MarkupStatic.h"
#include "ui/TarvoDialog.h"

constexpr UINT IDD_MPF_WARNING = 409;
constexpr int IDC_MPF_WARNING_MESSAGE = 1115;
// The warning picture at the top left (an icon resource).
constexpr WORD kMpfWarningIcon = 369;

class CMpfWarning : public CTarvoDialog {
 public:
  CMpfWarning(int kind, std::wstring* newFolder, HWND parent);

  std::wstring GetStringSection() override { return L"ui.dialog.mpf_warning"; }
  BOOL OnInitDialog() override;
  void OnOK() override { OnSelectFolder(); }
  void OnSelectFolder();

  const std::wstring& GetMessageMarkup() const { return m_Message.GetMarkupText(); }

 private:
  int m_nKind;
  std::wstring* m_pNewFolder;  // the caller's
  CMarkupStatic m_Message;
  HWND m_SelectFolder = nullptr;
};
