/*
 * Fills a three-column list with the names, last-write times and versions of the files found in
 * one folder. A static object builds the dialog template and registers it under its id, which is
 * all CVersionDlg passes to its base. When the dialog opens, OnInitDialog makes the columns,
 * gathers names pattern by pattern into the shared list behind VersionDialogFileList, and only
 * then turns each name into a row. The version column is filled by GetProgramFileVersion, which
 * knows a single name.
 */
#include "ui/VersionDialog.h"

#include <ctime>
#include <cwchar>
#include <cwctype>

#include "Core/StringUtil.h"
#include "Core/TextFile.h"
#include "Core/TimeTool.h"
#include "config/TarvoClientSettings.h"
#include "ui/DialogTemplate.h"
#include "win_commctrl.h"
#include "win_file.h"
#include "win_resource.h"
#include "win_time.h"

namespace {

// Dialog 298 of the program's resources: a plain dialog.
struct VersionsTemplate {
  VersionsTemplate() : writer(kPopupDialogStyles, 0, 0, 274, 174, L"File Versions", L"MS Shell Dlg", 8) {
    writer.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 111, 153, 50, 14, L"Close");
    writer.AddItem(static_cast<DWORD>(-1), L"Static", WS_VISIBLE, 7, 13, 124, 8, L"Installed Files:");
    writer.AddItem(IDC_VERSIONS_LIST, L"SysListView32",
                   LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | LVS_NOLABELWRAP | WS_BORDER | WS_TABSTOP | WS_VISIBLE,
                   7, 25, 260, 123, L"");
    // Address and size are read after the last AddItem, so that they cover all three controls.
    entry = TARVO_RESOURCE_DATA(5, IDD_VERSIONS, writer.Units().data(), writer.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  // The body runs before the members are destroyed, so the entry is unregistered while the
  // writer's units still exist.
  ~VersionsTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter writer;
  platform::ResourceEntry entry;
};
const VersionsTemplate g_versionsTemplate;

std::wstring g_testFolder;

// The last-write time as local time in the C library's "%c" form; empty when it cannot be read.
std::wstring FileTimeText(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::wstring();
  return LocalTimeText(data.ftLastWriteTime);
}

// Each row goes in at index 0, above the earlier ones: names a, b, c read c, b, a from the top.
// The index returned by the insertion addresses the other two cells.
void InsertRow(HWND list, const std::wstring& name, const std::wstring& time, const std::wstring& version) {
  LVITEMW item{LVIF_TEXT, 0, 0, 0, 0, const_cast<LPWSTR>(name.c_str()), 0};
  int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  LVITEMW timeCell{LVIF_TEXT, row, 1, 0, 0, const_cast<LPWSTR>(time.c_str()), 0};
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&timeCell));
  LVITEMW versionCell{LVIF_TEXT, row, 2, 0, 0, const_cast<LPWSTR>(version.c_str()), 0};
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&versionCell));
}

}  // namespace

std::vector<std::wstring>& VersionDialogFileList() {
  static std::vector<std::wstring> names;
  return names;
}

std::wstring GetProgramFileVersion(const std::wstring& fileName) {
  // The program's own executable is the one file of the table.
  if (fileName == GetModuleName()) return _S2W(GetVersionString());
  return std::wstring();
}

void CVersionDlg::SetFolderForTests(const std::wstring& folder) { g_testFolder = folder; }

BOOL CVersionDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  HWND list = GetDlgItem(IDC_VERSIONS_LIST);
  const wchar_t* captions[] = {L"File", L"Timestamp", L"Version"};
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW column{LVCF_FMT | LVCF_WIDTH | LVCF_TEXT, LVCFMT_LEFT, 150, const_cast<LPWSTR>(captions[i]), 0, i};
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  // The three columns share the list's width, so that no horizontal scroll bar shows.
  platform::ui::SetListViewColumnWeights(list, {150, 150, 150});

  // Patterns and names are appended as they are, so the folder must end in a backslash: "C:\T\"
  // gives "C:\T\*.dll".
  std::wstring folder = g_testFolder.empty() ? GetModuleFolder() : g_testFolder;
  std::vector<std::wstring>& names = VersionDialogFileList();
  names.clear();
  for (const wchar_t* pattern : {L"*.exe", L"*.dll", L"*.brand"}) {
    // The executable carries no ".exe" here; it stands first in its place.
    if (std::wstring(pattern) == L"*.exe" && g_testFolder.empty()) {
      std::wstring self = GetModuleName();
      std::wstring ending = self.size() >= 4 ? self.substr(self.size() - 4) : std::wstring();
      for (wchar_t& c : ending) c = static_cast<wchar_t>(towlower(c));
      if (ending != L".exe") names.push_back(self);
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + pattern).c_str(), &found);
    // No match for one pattern must not end the fill, and there is no handle to close.
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  for (const std::wstring& name : names) InsertRow(list, name, FileTimeText(folder + name), GetProgramFileVersion(name));
  return TRUE;
}
