// The list of the program's files (the executable, its libraries and brand modules in its folder) with
// their time stamps and file versions. The versions come from the program's own table: the files carry
// no version resource here, so a file the table does not know shows an empty version.
//
//   CVersionDlg(parent).DoModal();
//
// UI thread only.
#pragma once

#include <string>
#include <vector>

#include "afxwin.h"

constexpr UINT IDD_VERSIONS = 298;
constexpr int IDC_VERSIONS_LIST = 1054;

class CVersionDlg : public CDialog {
 public:
  explicit CVersionDlg(HWND parent) : CDialog(IDD_VERSIONS, parent) {}
  BOOL OnInitDialog() override;

  // The folder searched (with its trailing backslash); the executable's unless a test sets another
  // (empty: the executable's again).
  static void SetFolderForTests(const std::wstring& folder);
};

// The names found by the last fill, in the order found; emptied at the start of each fill.
std::vector<std::wstring>& VersionDialogFileList();
// The version of one of the program's files by name, from the program's table; empty for another file.
std::wstring GetProgramFileVersion(const std::wstring& fileName);
