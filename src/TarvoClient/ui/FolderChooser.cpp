// The folder chooser's rules, the folder picker and the backup alert.
#include "ui/FolderChooser.h"

#include <functional>

#include "config/PathTools.h"
#include "config/StringTable.h"
#include "ui/DialogTemplate.h"

// Works on the text alone and never touches the disk. Trailing separators of both kinds go first,
// so "C:\" is judged as "C:", and "\" or "/" becomes empty and counts as a root.
bool IsRootFolderPath(const std::wstring& path) {
  std::wstring p = path;
  while (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  if (p.empty()) return true;
  if (p.size() == 2 && p[1] == L':') return true;
  if (p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/')) {
    // "\\server" and "\\server\share" are roots; a folder inside the share is not.
    size_t separators = 0;
    // Counting starts behind the two leading separators: "\\server\share" has one more and is a
    // root, "\\server\share\docs" has two and is not.
    for (size_t i = 2; i < p.size(); ++i)
      if (p[i] == L'\\' || p[i] == L'/') ++separators;
    return separators < 2;
  }
  return false;
}

// Without a policy this returns before the root check, so even a root passes with allowRoots
// false. With one, the folder itself is asked about first, and its kind of storage only when that
// answer is yes; kinds not named in the switch keep the first answer. The root check can only
// refuse, never overrule a no from the policy.
bool CFolderChooser::IsAcceptableFolder(const std::wstring& path, bool allowRoots) {
  if (!m_policy) return true;
  bool accepted = m_policy->IsFolderAllowed(path);
  if (accepted) {
    switch (GetDriveKind(path)) {
      case DriveKindNetwork: accepted = m_policy->AllowNetworkFolders(); break;
      case DriveKindCdRom: accepted = m_policy->AllowOpticalFolders(); break;
      case DriveKindRemovable: accepted = m_policy->AllowRemovableFolders(); break;
      default: break;
    }
  }
  if (!allowRoots && IsRootFolderPath(path)) return false;
  return accepted;
}

// Passes this object as the check, so the picker applies the same policy and refuses roots.
bool CFolderChooser::PickFolder(HWND parent, std::wstring& path) {
  return CChooseDirDlg::Browse(path, parent, GetUIString(L"ui.dialog.shares.msg.pickafolder", L""), this);
}

bool CChooseDirDlg::Browse(std::wstring& path, HWND parent, const std::wstring& prompt, CFolderChooser* chooser) {
  std::function<bool(const std::wstring&)> check;
  // The lambda holds the bare pointer, so the chooser must live until the browser closes. With a
  // null chooser the check stays empty and no rule is applied here.
  if (chooser) check = [chooser](const std::wstring& folder) { return chooser->IsAcceptableFolder(folder, false); };
  std::wstring chosen;
  // The result arrives in its own string, so path keeps its starting value on cancel or an empty
  // choice.
  if (!BrowseForFolderW(parent, prompt, path, chosen, check) || chosen.empty()) return false;
  path = chosen;
  return true;
}

namespace {

// Template 374: the fixed texts around the bordered list of folders, and Close.
const CProgramDialogTemplate& TheBackupAlertTemplate() {
  // Built once, on the first alert, and registered anew by each dialog.
  static const CProgramDialogTemplate resource(IDD_BACKUP_ALERT, [] {
    DialogTemplateWriter dialog(0x80000000 | 0x00C00000 | 0x00080000 | DS_SETFONT, 0, 0, 260, 180, L"%title", L"MS Shell Dlg", 8);
    dialog.AddItem(0xFFFF, L"Static", WS_VISIBLE, 7, 7, 246, 40, L"%msg1");
    dialog.AddItem(0xFFFF, L"Static", WS_VISIBLE, 7, 50, 246, 9, L"%msg2");
    dialog.AddItem(IDC_BACKUP_ALERT_LIST, L"Static", WS_VISIBLE | WS_BORDER, 7, 62, 246, 60, L"");
    dialog.AddItem(0xFFFF, L"Static", WS_VISIBLE, 7, 126, 246, 30, L"%msg3");
    dialog.AddItem(IDCANCEL, L"Button", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 198, 160, 55, 14, L"%close");
    return dialog;
  }());
  return resource;
}

}  // namespace

// The dialog owns its list of folders, so the caller's may go away while it is open.
CBackupAlertDialog::CBackupAlertDialog(HWND parent, std::vector<std::wstring> folders)
    : CTarvoDialog(IDD_BACKUP_ALERT, TRUE, FALSE, parent),
      m_template(TheBackupAlertTemplate().Register()),
      m_folders(std::move(folders)) {}

BOOL CBackupAlertDialog::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  std::wstring list;
  // Each folder ends with a line feed, so two folders show as two lines in the one text control.
  for (const std::wstring& folder : m_folders) list += folder + L"\n";
  if (HWND control = GetDlgItem(IDC_BACKUP_ALERT_LIST)) SetWindowTextW(control, list.c_str());
  return result;
}
