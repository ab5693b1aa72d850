/*
 * Offers the projects that can still be added and turns the ticked rows into changes of two
 * pending sets. The constructor copies the caller's sets into working sets; FillList reads those
 * to choose its rows, and OnOK applies the ticks to them. They are copied back when OK goes
 * through, so a cancelled dialog leaves the caller's sets as they were. FillList depends on the
 * report control being attached and set up, and on the "new only" box already having its state,
 * which fixes the order of steps in OnInitDialog.
 */
#include "ui/sync/AddProjectDialog.h"

#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/LocalizedMessage.h"
#include "config/StringTable.h"
#include "synchost/ProjectSyncService.h"
#include "synchost/SyncProjectList.h"
#include "ui/DialogTemplate.h"
#include "ui/UIStrings.h"
#include "win_prompt.h"
#include "win_resource.h"

namespace {

constexpr DWORD kAddProjectStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80;  // popup, caption, system menu, modal frame
constexpr wchar_t kSection[] = L"ui.dialog.add_project";

// Dialog 387 of the program's resources.
struct AddProjectTemplate {
  AddProjectTemplate() : dialog(kAddProjectStyles, 0, 0, 390, 195, L"%title", L"MS Shell Dlg", 8) {
    dialog.AddItem(0xFFFF, L"Static", WS_VISIBLE, 7, 7, 376, 8, L"%msg");
    dialog.AddItem(IDC_ADD_PROJECT_LIST, L"SysListView32", WS_VISIBLE | LVS_REPORT | WS_TABSTOP, 7, 18, 376, 146, L"");
    dialog.AddItem(IDC_ADD_PROJECT_SELECT_ALL, L"Button", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 7, 172, 80, 10,
                   L"%select_all");
    dialog.AddItem(IDC_ADD_PROJECT_SHOW_NEW_ONLY, L"Button", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 92, 172, 90, 10,
                   L"%show_new_only");
    dialog.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 279, 170, 50, 14, L"%ok");
    dialog.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 333, 170, 50, 14, L"%cancel");
    // The entry points into the writer's buffer: the items have to be complete by now, and the
    // writer stays a member so that the buffer outlives the registration.
    entry = TARVO_RESOURCE_DATA(5, IDD_ADD_PROJECT, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~AddProjectTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
const AddProjectTemplate g_addProjectTemplate;

bool Checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

}  // namespace

// The order of the columns is the order in which FillList adds a row's items: tick, name, owner,
// status. A change here needs the same change there.
void CAddProjectDialog::MyReportCtrl::SetupReport() {
  AddSelectionColumn();
  AddTextColumn(1, L"listcol_name", 30, 0, true);
  AddTextColumn(2, L"listcol_owner", 20, 0, false);
  AddTextColumn(3, L"listcol_status", 50, 0, false);
  CSReportCtrl::SetupReport();
}

// A null set is allowed: its working copy starts empty and OnOK has nothing to write back to.
CAddProjectDialog::CAddProjectDialog(HWND parent, CSyncProjectList* projects, std::set<std::wstring>* subscribe,
                                     std::set<std::wstring>* unsubscribe, bool showNewOnly)
    : CTarvoDialog(IDD_ADD_PROJECT, FALSE, FALSE, parent),
      m_pProjects(projects),
      m_pSubscribe(subscribe),
      m_Subscribe(subscribe ? *subscribe : std::set<std::wstring>()),
      m_pUnsubscribe(unsubscribe),
      m_Unsubscribe(unsubscribe ? *unsubscribe : std::set<std::wstring>()),
      m_bShowNewOnly(showNewOnly) {}

bool CAddProjectDialog::ChecksDiskSpace() { return g_IsService(); }

int64_t CAddProjectDialog::GetFreeDiskSpace(const std::wstring& path) {
  return FreeBytesOnDriveOf(path, "AddProjectDialog");
}

BOOL CAddProjectDialog::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  if (!result) return result;
  // FillList reads the box and not m_bShowNewOnly, so the tick has to be set before the first
  // fill.
  if (m_bShowNewOnly) SendMessageW(GetDlgItem(IDC_ADD_PROJECT_SHOW_NEW_ONLY), BM_SETCHECK, BST_CHECKED, 0);
  m_ReportCtrl.Attach(GetDlgItem(IDC_ADD_PROJECT_LIST));
  m_ReportCtrl.SetupReport();
  m_ReportCtrl.SetNoItemsText(GetUIStringWithAlternates(kSection, L"loading"));
  FillList();
  return result;
}

void CAddProjectDialog::FillList() {
  const bool newOnly = Checked(GetDlgItem(IDC_ADD_PROJECT_SHOW_NEW_ONLY));
  m_ReportCtrl.SetNoItemsText(std::wstring());
  m_ReportCtrl.BeginRefresh();
  m_ReportCtrl.EndRefresh();  // nothing marked present: every row goes
  SyncProjectRecord project;
  // GetProject returns false past the end, which ends the loop; a null list gives no rows.
  for (size_t i = 0; m_pProjects && m_pProjects->GetProject(i, project); ++i) {
    const bool unsyncPending = m_Unsubscribe.count(project.id) != 0;
    // A project with a pending unsync is listed although it is still subscribed, so that ticking
    // it can take the unsync back. Otherwise one that is subscribed or already picked is left out.
    if (!unsyncPending && (m_Subscribe.count(project.id) != 0 || project.subscribed)) continue;
    if (newOnly && project.known) continue;
    CLocalizedMessage status(kSection);
    status.SetParam(L"files", project.totalFiles);
    status.SetParam(L"bytes", FormatFileSize(project.totalSize));
    status.SetParam(L"folders", project.totalFolders);
    std::wstring text = status.GetText(std::wstring(L"proj_status"));
    if (project.outOfQuota) text += L" " + status.GetText(std::wstring(L"outOfQuota"));
    // The project's id is the row's key, and OnOK gets it back from GetSelectedKeys.
    auto* row = new CSReportRow(m_ReportCtrl, project.id);
    // The tick starts set for a project not known yet and clear for a known one.
    row->AddItem(CSReportCtrl::NewBoolItem(!project.known, L""));
    row->AddItem(CSReportCtrl::NewStringItem(project.name));
    row->AddItem(CSReportCtrl::NewStringItem(project.owner));
    row->AddItem(CSReportCtrl::NewStringItem(text));
    m_ReportCtrl.AddRow(row);
  }
  m_ReportCtrl.Populate();
  m_ReportCtrl.FocusFirstRow();
}

void CAddProjectDialog::OnSelectAll() {
  m_ReportCtrl.SelectAll(Checked(GetDlgItem(IDC_ADD_PROJECT_SELECT_ALL)));
  InvalidateRect(m_ReportCtrl.GetSafeHwnd(), nullptr, TRUE);
}

void CAddProjectDialog::OnShowNewOnly() { FillList(); }

// Turns the ticked keys into set changes, checks the space where this process has to, and either
// hands the sets back or keeps the dialog open.
void CAddProjectDialog::OnOK() {
  std::set<std::wstring> keys;
  m_ReportCtrl.GetSelectedKeys(keys);
  for (const std::wstring& key : keys) {
    // For a pending unsync, ticking just cancels it: erase returns 1, the id ends up in neither
    // set and the project stays subscribed. With erase returning 0 the id is a new pick and goes
    // into m_Subscribe.
    if (m_Unsubscribe.erase(key) == 0) m_Subscribe.insert(key);
  }
  // The working sets also hold what the caller had pending before, so the need covers earlier
  // picks as well as those made now.
  const int64_t needed = m_pProjects ? m_pProjects->GetSizeDelta(m_Subscribe, m_Unsubscribe) : 0;
  if (ChecksDiskSpace()) {
    CClientConfiguration* settings = g_ClientSettings();
    const std::wstring folder = settings ? settings->GetProjectsFolderPath() : std::wstring();
    // A need of 0 or less always fits; the drive is only asked about a real need.
    if (needed > 0 && !LeavesRoomFor(needed, GetFreeDiskSpace(folder))) {
      CLocalizedMessage error(kSection);
      error.SetParam(L"bytes", FormatFileSize(needed));
      MessageBoxW(m_hWnd, error.GetText(std::wstring(L"space_error")).c_str(),
                  ShownProductName(false).c_str(), MB_OK);
      // The picks of this attempt are dropped: back to the caller's sets.
      m_Subscribe = m_pSubscribe ? *m_pSubscribe : std::set<std::wstring>();
      // Both sets are restored before FillList, which builds its rows from them.
      m_Unsubscribe = m_pUnsubscribe ? *m_pUnsubscribe : std::set<std::wstring>();
      FillList();
      return;
    }
  }
  // Written back before the base class ends the dialog, because the caller reads its sets as soon
  // as DoModal returns.
  if (m_pSubscribe) *m_pSubscribe = m_Subscribe;
  if (m_pUnsubscribe) *m_pUnsubscribe = m_Unsubscribe;
  CTarvoDialog::OnOK();
}

BOOL CAddProjectDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDC_ADD_PROJECT_SELECT_ALL:
        OnSelectAll();
        return TRUE;
      case IDC_ADD_PROJECT_SHOW_NEW_ONLY:
        OnShowNewOnly();
        return TRUE;
      // OK and Cancel come this way too and are left to the base class.
      default: break;
    }
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}
