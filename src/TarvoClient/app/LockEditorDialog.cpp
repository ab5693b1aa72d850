/*
 * Registers the dialog's layout as a program resource during static initialisation, then runs a
 * modal list of locked paths over the dialog's own map, m_Locks. ShowLocks fills the list: it
 * rebuilds the rows from the map when the dialog opens and after an unlock, and ends the dialog
 * when the map is empty. A row's key is the full path, and both unlocking and the double-click
 * work from that key. A change to the set of locks therefore goes into the map first and reaches
 * the list through ShowLocks.
 */
#include "app/LockEditorDialog.h"

#include <set>

#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "config/StringTable.h"
#include "desktop/ShellManager.h"
#include "frame/MainFramePrompts.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/UIStatics.h"
#include "win_resource.h"

namespace {

constexpr DWORD kEditorStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80;  // popup, caption, system menu, modal frame
constexpr int kHeadlineImage = 419;
constexpr DWORD kRightAligned = 0x2;  // a static's right-aligned text

// Dialog 381 of the program's resources.
struct LockEditorTemplate {
  // The items keep a margin of 7 units: the list ends at 7 + 373 = 380 of 387 across, and the
  // buttons end at 174 + 14 = 188 of 195 down. A moved or resized item has to keep these sums.
  LockEditorTemplate() : dialog(kEditorStyles, 0, 0, 387, 195, L"%title", L"MS Shell Dlg", 8) {
    dialog.AddItem(IDC_LOCK_EDITOR_HEADLINE, L"Static", WS_VISIBLE, 7, 7, 373, 20, L"");
    dialog.AddItem(IDC_LOCK_EDITOR_LIST, L"SysListView32", WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT, 7, 30, 373,
                   125, L"");
    dialog.AddItem(IDC_LOCK_EDITOR_SELECT_ALL, L"Button", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 7, 160, 100, 10,
                   L"%select_all");
    dialog.AddItem(static_cast<DWORD>(-1), L"Static", WS_VISIBLE | kRightAligned, 110, 160, 270, 10, L"%msg");
    dialog.AddItem(IDC_LOCK_EDITOR_UNLOCK, L"Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 256, 174, 60, 14,
                   L"%unlock");
    dialog.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 320, 174, 60, 14, L"%close");
    // Taken only after the last AddItem, because the entry is built from the writer's data pointer
    // and size; an item added later would not be covered by it.
    entry = TARVO_RESOURCE_DATA(5, IDD_LOCK_EDITOR, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~LockEditorTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
const LockEditorTemplate g_lockEditorTemplate;

}  // namespace

void SplitLockPath(const std::wstring& projectsFolder, const std::wstring& path, std::wstring& project,
                   std::wstring& file) {
  project.clear();
  file.clear();
  // With no projects folder known both parts stay empty, so the row still appears, with its date
  // alone.
  if (projectsFolder.empty()) return;
  SplitProjectPath(path, projectsFolder, project, file);
}

// The columns must stand in the order in which ShowLocks adds a row's items: tick box, time,
// project, file.
void CLockEditorDialog::MyReportCtrl::SetupReport() {
  AddSelectionColumn();
  AddTimeColumn(1, L"listcol_date", 25, 0, true);
  AddTextColumn(2, L"listcol_project", 20, 0, false);
  AddTextColumn(3, L"listcol_file", 45, 0, false);
  CSReportCtrl::SetupReport();
}

CLockEditorDialog::CLockEditorDialog(const std::map<std::string, LockReportEntry>& locks, HWND parent,
                                     CTarvoScoreboard* scoreboard)
    : CTarvoDialog(IDD_LOCK_EDITOR, FALSE, FALSE, parent), m_Locks(locks), m_scoreboard(scoreboard) {}

BOOL CLockEditorDialog::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  m_Report.Attach(GetDlgItem(IDC_LOCK_EDITOR_LIST));
  m_Message.Attach(GetDlgItem(IDC_LOCK_EDITOR_HEADLINE));
  m_SelectAll = GetDlgItem(IDC_LOCK_EDITOR_SELECT_ALL);
  m_Report.SetupReport();
  m_Report.m_pRowEventHandler = this;
  m_Message.SetMarkupText(FillMarkupTemplate(IconMessageMarkup,
                                             {{L"msg", GetUIString(L"ui.dialog.lock_editor.headline", L"")}},
                                             {{L"icon", MarkupImageTag(kHeadlineImage, 0, 0)}}));
  // Comes last because it needs the columns set up, and because it may already end the dialog.
  ShowLocks();
  return TRUE;
}

void CLockEditorDialog::ShowLocks() {
  if (m_Locks.empty()) {
    EndDialog(IDCANCEL);
    return;
  }
  CClientConfiguration* settings = g_ClientSettings();
  const std::wstring folder = settings ? settings->GetProjectsFolderPath() : std::wstring();
  m_Report.SetNoItemsText(L"");
  while (m_Report.GetRowCount() > 0) {
    // The key is copied out first, since the row it came from goes with RemoveRow.
    const std::wstring key = m_Report.GetReportRow(0)->GetKey();
    m_Report.RemoveRow(key);
  }
  m_Report.BeginRefresh();
  for (const auto& [utf8Path, entry] : m_Locks) {
    const std::wstring path = _S2W(utf8Path);
    std::wstring project, file;
    SplitLockPath(folder, path, project, file);
    // OnUnlock turns this key back into UTF-8 to find the map entry, so it must stay the plain
    // conversion of utf8Path.
    auto* row = new CSReportRow(m_Report, path);
    row->AddItem(CSReportCtrl::NewBoolItem(false, L""));
    row->AddItem(new CReportTimeItem(entry.time));
    row->AddItem(CSReportCtrl::NewStringItem(project));
    row->AddItem(CSReportCtrl::NewStringItem(file));
    m_Report.AddRow(row);
  }
  m_Report.EndRefresh();
  m_Report.Populate();
  m_Report.FocusFirstRow();
}

BOOL CLockEditorDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_LOCK_EDITOR_UNLOCK) {
    OnUnlock();
    return TRUE;
  }
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_LOCK_EDITOR_SELECT_ALL) {
    OnSelectAll();
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

// Ticked paths leave the map without waiting for the unlock to be carried out. With three locks
// and two ticked, two requests are posted and the list is rebuilt with one row; with all three
// ticked, ShowLocks finds the map empty and closes the dialog.
void CLockEditorDialog::OnUnlock() {
  std::set<std::wstring> keys;
  m_Report.GetSelectedKeys(keys);
  for (const std::wstring& key : keys) {
    m_Locks.erase(_W2S(key));
    if (m_scoreboard) m_scoreboard->RequestForcedUnlock(key, true);
  }
  ShowLocks();
}

void CLockEditorDialog::OnSelectAll() {
  // The box has already toggled itself when the click arrives, so its state now is the one to
  // apply to the rows.
  m_Report.SelectAll(SendMessageW(m_SelectAll, BM_GETCHECK, 0, 0) == BST_CHECKED);
  if (HWND list = m_Report.GetSafeHwnd()) InvalidateRect(list, nullptr, TRUE);
}

void CLockEditorDialog::ShowItem(const std::wstring& path) { ShowInExplorer(path); }

void CLockEditorDialog::OnRowDblClick(CSReportRow* row, const ReportClickArgs*) {
  if (row) ShowItem(row->GetKey());
}
