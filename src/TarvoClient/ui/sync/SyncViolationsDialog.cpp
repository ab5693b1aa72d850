#include "ui/sync/SyncViolationsDialog.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <utility>

#include "Core/Check.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "config/LocalizedMessage.h"
#include "config/StringTable.h"
#include "desktop/ShellManager.h"
#include "scoreboard/ScoreboardNotification.h"
#include "scoreboard/TarvoScoreboard.h"
#include "synchost/ProjectSyncClient.h"
#include "synchost/SyncReports.h"
#include "ui/DialogTemplate.h"
#include "ui/ShellRoots.h"
#include "ui/UIStatics.h"
#include "ui/UIStrings.h"
#include "shlwapi.h"
#include "win_resource.h"

namespace {

constexpr DWORD kViolationsStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80 | 0x00040000;  // popup, caption, system menu, modal frame, resizable
constexpr DWORD kQuestionStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80;
constexpr DWORD kButton = WS_TABSTOP | WS_VISIBLE;
constexpr int kBitmapDelete = 435;
constexpr int kBitmapMove = 436;

// Dialogs 433 and 434 of the program's resources.
struct ViolationTemplates {
  ViolationTemplates()
      : list(kViolationsStyles, 0, 0, 400, 220, L"%title", L"MS Shell Dlg", 8),
        question(kQuestionStyles, 0, 0, 260, 150, L"%title", L"MS Shell Dlg", 8) {
    list.AddItem(IDC_VIOLATIONS_REPORT, L"SysListView32", WS_VISIBLE | LVS_REPORT | WS_TABSTOP, 7, 7, 386, 180, L"");
    list.AddItem(IDC_VIOLATIONS_SELECT_ALL, L"Button", BS_AUTOCHECKBOX | kButton, 7, 199, 100, 10, L"%select_all");
    list.AddItem(IDC_VIOLATIONS_FIX, L"Button", kButton, 236, 196, 100, 16, L"%fix_everything");
    list.AddItem(IDCANCEL, L"Button", kButton, 343, 196, 50, 16, L"%close");
    question.AddItem(IDC_MOVE_DELETE_MESSAGE, L"Static", WS_VISIBLE, 7, 7, 246, 40, L"");
    question.AddItem(IDC_MOVE_DELETE_MOVE, L"Button", kButton, 7, 52, 246, 36, L"");
    question.AddItem(IDC_MOVE_DELETE_DELETE, L"Button", kButton, 7, 92, 246, 36, L"");
    question.AddItem(IDCANCEL, L"Button", kButton, 203, 132, 50, 14, L"%cancel");
    entries[0] = TARVO_RESOURCE_DATA(5, IDD_SYNC_VIOLATIONS, list.Units().data(), list.SizeInBytes());
    entries[1] = TARVO_RESOURCE_DATA(5, IDD_SYNC_MOVE_DELETE, question.Units().data(), question.SizeInBytes());
    platform::RegisterResources(this, entries, 2);
  }
  ~ViolationTemplates() { platform::UnregisterResources(this); }
  DialogTemplateWriter list;
  DialogTemplateWriter question;
  platform::ResourceEntry entries[2];
};
const ViolationTemplates g_violationTemplates;

// The key of the issue text for what was denied.
const wchar_t* IssueKey(int permissionDenied) {
  switch (permissionDenied) {
    case 2: return L"error_create_project";
    case 3: return L"error_update";
    case 4: return L"error_create";
    case 5: return L"error_rename";
    case 6: return L"error_delete";
    default: return L"error_none";
  }
}

bool Offers(const SyncViolationRecord& violation, int action) {
  return std::find(violation.actionList.begin(), violation.actionList.end(), action) != violation.actionList.end();
}

// The move/delete question is needed for the kinds whose fix has two forms.
bool NeedsChoice(int permissionDenied) { return permissionDenied == 2 || permissionDenied == 3 || permissionDenied == 4; }

}  // namespace

int ChooseViolationFix(const SyncViolationRecord& violation, int action) {
  int wanted = 0;
  const bool move = action == CSyncPermissionsMoveDeleteDialog::atMove;
  if (violation.permissionDenied == 2 || violation.permissionDenied == 4) wanted = move ? 3 : 1;
  else if (violation.permissionDenied == 3) wanted = move ? 6 : 5;
  else return violation.selection;
  if (violation.actionList.empty()) return violation.selection;  // nothing offered: nothing chosen here
  return Offers(violation, wanted) ? wanted : violation.actionList.front();
}

// ---- The move/delete question

CSyncPermissionsMoveDeleteDialog::CSyncPermissionsMoveDeleteDialog(int* action, std::wstring folder)
    : CTarvoDialog(IDD_SYNC_MOVE_DELETE, FALSE, FALSE, nullptr), m_pAction(action), m_folder(std::move(folder)) {
  if (m_pAction) *m_pAction = atNone;
}

std::wstring CSyncPermissionsMoveDeleteDialog::ButtonMarkup(const wchar_t* captionKey, const wchar_t* helpKey,
                                                            int bitmap) const {
  CLocalizedMessage texts(L"ui.dialog.violations_move");
  texts.SetParam(L"folder", m_folderName);
  const std::wstring caption = texts.GetText(std::wstring(captionKey));
  const std::wstring help = texts.GetText(std::wstring(helpKey));
  return FillMarkupTemplate(MarkupButtonTemplate, {{L"buttonText", caption}, {L"helpText", help}},
                            {{L"icon", MarkupImageTag(bitmap, 0, 0)}});
}

BOOL CSyncPermissionsMoveDeleteDialog::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  const size_t slash = m_folder.find_last_of(L'\\');
  m_folderName = slash == std::wstring::npos ? m_folder : m_folder.substr(slash + 1);
  const std::wstring section = GetStringSection();
  CLocalizedMessage texts(section);
  texts.SetParam(L"folder", m_folderName);
  // The message is plain text: the folder's name in it is escaped with the rest of it.
  const std::wstring message = texts.GetText(std::wstring(L"msg"));
  m_message.Attach(GetDlgItem(IDC_MOVE_DELETE_MESSAGE));
  m_message.SetMarkupText(FillMarkupTemplate(PermissionMoveDeleteMarkup, {{L"msg", message}}));
  SetWindowTextW(m_hWnd, GetUIStringWithAlternates(section, L"title").c_str());
  const std::pair<int, std::wstring> faces[] = {{IDC_MOVE_DELETE_DELETE, ButtonMarkup(L"delete", L"delete1", kBitmapDelete)},
                                                {IDC_MOVE_DELETE_MOVE, ButtonMarkup(L"move", L"move1", kBitmapMove)}};
  for (const auto& [id, markup] : faces) {
    SetWindowTextW(GetDlgItem(id), markup.c_str());
    CMarkupStatic& face = id == IDC_MOVE_DELETE_MOVE ? m_moveFace : m_deleteFace;
    face.Attach(GetDlgItem(id));
    face.SetMarkupText(markup);
  }
  return result;
}

BOOL CSyncPermissionsMoveDeleteDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  if (HIWORD(wParam) == BN_CLICKED && (id == IDC_MOVE_DELETE_MOVE || id == IDC_MOVE_DELETE_DELETE)) {
    if (m_pAction) *m_pAction = id == IDC_MOVE_DELETE_MOVE ? atMove : atDelete;
    EndDialog(IDOK);
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

// ---- The report

void CViolationsReport::SetupReport() {
  AddSelectionColumn();
  AddTextColumn(1, L"col_project", 15, 0, false);
  AddTextColumn(2, L"col_filename", 40, 0, false);
  AddTextColumn(3, L"col_error", 15, 0, true);
  CSReportCtrl::SetupReport();
}

CViolationsReportRow::CViolationsReportRow(CViolationsReport& report, const SyncViolationRecord& record)
    : CSReportRow(report, std::to_wstring(record.syncItemId)), m_record(record), m_pReport(&report) {
  const std::wstring path = _S2W(record.path);
  Check(path.length() > 0, "filePath.GetLength() > 0", __LINE__, "SyncViolationsDialog");
  std::wstring project;
  std::wstring file;
  CClientConfiguration* settings = g_ClientSettings();
  SplitProjectPath(path, settings ? settings->GetProjectsFolderPath() : std::wstring(), project, file);
  AddItem(CSReportCtrl::NewBoolItem(true, L""));
  AddItem(CSReportCtrl::NewStringItem(project));
  AddItem(CSReportCtrl::NewStringItem(file));
  AddItem(CSReportCtrl::NewStringItem(
      GetUIStringWithAlternatesCString(L"ui.dialog.violations", IssueKey(record.permissionDenied))));
}

// ---- The violations dialog

CSyncViolationsDialog::CSyncViolationsDialog(HWND parent) : CTarvoDialog(IDD_SYNC_VIOLATIONS, FALSE, FALSE, parent) {}

CSyncViolationsDialog::~CSyncViolationsDialog() { LeaveScoreboard(); }

CProjectSyncClient* CSyncViolationsDialog::SyncClient() { return g_pProjectSyncClient(); }

CScoreboard* CSyncViolationsDialog::Board() { return g_ClientEngineScoreboard(); }

int64_t CSyncViolationsDialog::GetTotalQuota() {
  CTarvoBackupConfiguration* configuration = g_ClientBackupConfiguration();
  if (!configuration) return 0;
  QuotaRecord quota;
  configuration->GetQuota(quota);
  return quota.totalQuota;
}

INT_PTR CSyncViolationsDialog::AskMoveOrDelete(int* action, const std::wstring& folder) {
  return CSyncPermissionsMoveDeleteDialog(action, folder).DoModal();
}

void CSyncViolationsDialog::ShowItem(const std::wstring& path) { ShowInExplorer(path); }

void CSyncViolationsDialog::LeaveScoreboard() {
  if (m_pSubscribed) m_pSubscribed->Unsubscribe(this);
  m_pSubscribed = nullptr;
}

INT_PTR CSyncViolationsDialog::DoModal() {
  const INT_PTR result = CTarvoDialog::DoModal();
  // No list is posted from here on; those posted before the window went are still queued for it.
  LeaveScoreboard();
  if (m_window) {
    MSG message{};
    while (PeekMessageW(&message, m_window, WM_SYNC_VIOLATIONS_UPDATE, WM_SYNC_VIOLATIONS_UPDATE, PM_REMOVE))
      delete reinterpret_cast<std::vector<SyncViolationRecord>*>(message.lParam);
    m_window = nullptr;
  }
  return result;
}

BOOL CSyncViolationsDialog::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  m_window = m_hWnd;
  m_loading = true;
  if (CProjectSyncClient* client = SyncClient()) client->GetViolations(m_violations);
  HWND selectAll = GetDlgItem(IDC_VIOLATIONS_SELECT_ALL);
  SendMessageW(selectAll, BM_SETCHECK, BST_CHECKED, 0);
  m_report.SelectAll(true);
  m_report.m_pRowEventHandler = this;
  m_report.Attach(GetDlgItem(IDC_VIOLATIONS_REPORT));
  m_report.SetupReport();
  m_report.SetNoItemsText(GetUIStringWithAlternates(L"ui.dialog.violations", L"no_violations"));
  for (const SyncViolationRecord& record : m_violations) AddViolationRow(record);
  m_pFirstRow = m_report.GetReportRow(0);
  m_report.FocusFirstRow();
  RefreshButtons();
  m_loading = false;
  if (CScoreboard* board = Board()) {
    board->Subscribe(this);
    m_pSubscribed = board;
  }
  return result;
}

void CSyncViolationsDialog::AddViolationRow(const SyncViolationRecord& record) {
  auto* row = new CViolationsReportRow(m_report, record);
  row->m_pEventHandler = this;
  m_report.AddRow(row);
  m_report.Populate();
}

void CSyncViolationsDialog::RefreshButtons() {
  HWND fix = GetDlgItem(IDC_VIOLATIONS_FIX);
  HWND selectAll = GetDlgItem(IDC_VIOLATIONS_SELECT_ALL);
  if (m_violations.empty()) {
    ShowWindow(fix, SW_HIDE);
    ShowWindow(selectAll, SW_HIDE);
    return;
  }
  ShowWindow(fix, SW_SHOW);
  ShowWindow(selectAll, SW_SHOW);
  std::set<std::wstring> keys;
  m_report.GetSelectedKeys(keys);
  const bool all = keys.size() == m_violations.size();
  SetWindowTextW(fix, GetUIStringWithAlternates(L"ui.dialog.violations", all ? L"fix_everything" : L"fix_selected").c_str());
  SendMessageW(selectAll, BM_SETCHECK, all ? BST_CHECKED : BST_UNCHECKED, 0);
}

std::wstring CSyncViolationsDialog::GetMoveFolder() {
  std::wstring desktop;
  GetSpecialFolderPath(CSIDL_DESKTOP, desktop);
  if (GetTotalQuota() == 0) return desktop;
  CProjectSyncClient* client = SyncClient();
  const std::wstring drop = client ? client->GetDropFolderPath() : std::wstring();
  if (drop.empty() || !PathFileExistsW(drop.c_str())) return desktop;
  return drop;
}

void CSyncViolationsDialog::OnFix() {
  std::set<std::wstring> keys;
  m_report.GetSelectedKeys(keys);
  std::vector<const SyncViolationRecord*> picked;
  bool choice = false;
  for (const std::wstring& key : keys) {
    int64_t id = 0;
    try {
      id = std::stoll(key);
    } catch (const std::exception&) {
      continue;
    }
    auto it = std::find_if(m_violations.begin(), m_violations.end(),
                           [id](const SyncViolationRecord& record) { return record.syncItemId == id; });
    if (it == m_violations.end()) continue;  // gone since it was checked
    picked.push_back(&*it);
    if (it->actionList.size() >= 2) choice = true;
  }
  const std::wstring folder = GetMoveFolder();
  int action = CSyncPermissionsMoveDeleteDialog::atNone;
  if (choice && AskMoveOrDelete(&action, folder) != IDOK) return;
  std::vector<SyncViolationRecord> fixes;
  for (const SyncViolationRecord* violation : picked) {
    SyncViolationRecord fix = *violation;
    if (NeedsChoice(fix.permissionDenied) && fix.actionList.size() >= 2)
      Check(action != CSyncPermissionsMoveDeleteDialog::atNone, "at != CSyncPermissionsMoveDeleteDialog::atNone",
            __LINE__, "SyncViolationsDialog");
    fix.selection = ChooseViolationFix(fix, action);
    fixes.push_back(std::move(fix));
  }
  if (CProjectSyncClient* client = SyncClient()) client->FixViolations(fixes, folder);
  RefreshButtons();
}

void CSyncViolationsDialog::OnListUpdate(std::vector<SyncViolationRecord>* posted) {
  std::unique_ptr<std::vector<SyncViolationRecord>> list(posted);
  if (!list) return;
  if (list->empty()) {
    EndDialog(IDCANCEL);
    return;
  }
  auto has = [](const std::vector<SyncViolationRecord>& records, int64_t id) {
    return std::any_of(records.begin(), records.end(), [id](const SyncViolationRecord& r) { return r.syncItemId == id; });
  };
  std::vector<SyncViolationRecord> added;
  std::vector<int64_t> removed;
  for (const SyncViolationRecord& record : *list)
    if (!has(m_violations, record.syncItemId)) added.push_back(record);
  for (const SyncViolationRecord& record : m_violations)
    if (!has(*list, record.syncItemId)) removed.push_back(record.syncItemId);
  m_violations = std::move(*list);
  for (int64_t id : removed) m_report.RemoveRow(std::to_wstring(id));
  for (const SyncViolationRecord& record : added) AddViolationRow(record);
  if (!m_report.FindRow(m_pFirstRow ? m_pFirstRow->GetKey() : std::wstring())) m_pFirstRow = m_report.GetReportRow(0);
  RefreshButtons();
  InvalidateRect(m_report.GetSafeHwnd(), nullptr, FALSE);
}

BOOL CSyncViolationsDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDC_VIOLATIONS_SELECT_ALL:
        m_report.SelectAll(SendMessageW(GetDlgItem(IDC_VIOLATIONS_SELECT_ALL), BM_GETCHECK, 0, 0) == BST_CHECKED);
        InvalidateRect(m_report.GetSafeHwnd(), nullptr, FALSE);
        RefreshButtons();
        return TRUE;
      case IDC_VIOLATIONS_FIX:
        OnFix();
        return TRUE;
      default: break;
    }
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

LRESULT CSyncViolationsDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SYNC_VIOLATIONS_UPDATE) {
    OnListUpdate(reinterpret_cast<std::vector<SyncViolationRecord>*>(lParam));
    return 0;
  }
  return CTarvoDialog::WindowProc(message, wParam, lParam);
}

void CSyncViolationsDialog::OnRowDblClick(CSReportRow* row, const ReportClickArgs*) {
  if (m_loading || !row) return;
  auto* violation = dynamic_cast<CViolationsReportRow*>(row);
  if (!violation) return;
  const std::wstring path = _S2W(violation->Record().path);
  if (PathFileExistsW(path.c_str())) {
    ShowItem(path);
    return;
  }
  const size_t slash = path.find_last_of(L'\\');
  ShowItem((slash == std::wstring::npos ? path : path.substr(0, slash)) + L"\\.");
}

void CSyncViolationsDialog::OnRowClick(CSReportRow*, const ReportClickArgs* args) {
  // A click on an item can have toggled the row's check box (the layer's list view carries no separate
  // check notification): the buttons follow the checks.
  if (!m_loading && args) RefreshButtons();
}

void CSyncViolationsDialog::OnScoreboardNotification(const CScoreboardNotification& notification) {
  if (notification.GetName() != CScoreboardViolationsReport::GetReportName(true)) return;
  CScoreboardViolationsReport report(true);
  notification.GetObject(report);
  auto* list = new std::vector<SyncViolationRecord>(std::move(report.violations));
  // A window already gone takes no post: the list stays the poster's.
  if (!m_window || !PostMessageW(m_window, WM_SYNC_VIOLATIONS_UPDATE, 0, reinterpret_cast<LPARAM>(list))) delete list;
}
