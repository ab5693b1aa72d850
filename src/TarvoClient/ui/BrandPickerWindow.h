// The window of the brand picker (CBrandPickerDialog, config/BrandPickerDialog.h): a list of brand file
// names (or languages) with the last choice on top and selected. Selecting a line enables OK; a double
// click takes the line and closes. The user interface installs it as the picker at start-up:
//
//   InstallBrandPickerWindow();
//   std::wstring chosen = CBrandPickerDialog(nullptr).Pick(names, last);   // empty for Cancel
//
// UI thread only.
#pragma once

#include <string>
#include <vector>

#include "ui/TarvoDialog.h"

constexpr UINT IDD_BRANDPICKER = 299;
constexpr int IDC_BRANDPICKER_LIST = 1008;

class CBrandPickerWindow : public CTarvoDialog {
 public:
  CBrandPickerWindow(HWND parent, std::vector<std::wstring> names, std::wstring lastChoice, std::wstring title);
  // The chosen name after OK, else the empty text.
  std::wstring Run();
  const std::wstring& GetChosen() const { return m_chosen; }

  std::wstring GetStringSection() override { return L"ui.dialog.brandpicker"; }
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  // When a line is selected: takes it as the chosen name and enables OK; true then.
  bool TakeSelection();

  std::vector<std::wstring> m_names;
  std::wstring m_lastChoice;
  std::wstring m_title;
  std::wstring m_chosen;
};

// Makes CBrandPickerDialog ask with this window.
void InstallBrandPickerWindow();
