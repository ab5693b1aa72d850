// The backups page: its template, the folder list with the storage status of each folder, the drops,
// and the buttons and menu that add, remove, open and manage the folders.
#include "ui/SharesPage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "backup/TarvoBackupConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/FeatureManager.h"
#include "config/StringTable.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/NewBackupDialog.h"
#include "ui/UIHelpers.h"
#include "ui/UIStrings.h"
#include "win_popupmenu.h"
#include "win_shell.h"

namespace {

// Template 422: the list, Add and Remove at the bottom left, Manage Backups at the bottom right.
const CProgramDialogTemplate& TheSharesPageTemplate() {
  // The template is built once, by the lambda on the first call, and reused after that. Captions
  // that begin with "%" are keys that the base class's OnInitDialog replaces with texts from the
  // page's section. Manage Backups ends at 263 + 90 = 353, the same right edge as the list at 7 +
  // 346, so a change to one width needs the other to follow.
  static const CProgramDialogTemplate resource(kSharesPageId, [] {
    DialogTemplateWriter dialog(WS_CHILD | DS_SETFONT, 0, 0, 360, 175, L"Folder Access", L"MS Shell Dlg", 8);
    dialog.AddItem(IDC_SHARES_LIST, L"SysListView32",
                   WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_SHOWSELALWAYS | LVS_SORTASCENDING, 7, 7, 346, 140, L"");
    dialog.AddItem(IDC_SHARES_ADD, L"Button", WS_VISIBLE | WS_TABSTOP, 7, 154, 60, 14, L"%add");
    dialog.AddItem(IDC_SHARES_REMOVE, L"Button", WS_VISIBLE | WS_TABSTOP, 72, 154, 60, 14, L"%remove");
    dialog.AddItem(IDC_SHARES_MANAGE, L"Button", WS_VISIBLE | WS_TABSTOP, 263, 154, 90, 14, L"%manage_backup");
    return dialog;
  }());
  return resource;
}

// A missing feature manager counts as the feature being off, so the storage kinds below are then
// refused.
bool SharesFeature(wchar_t letter) { return g_FeatureManager() && g_FeatureManager()->IsEnabled(letter); }

// The page's menu: its one row.
const wchar_t kSharesMenuRemoveKey[] = L"ui.dialog.shares.remove";

}  // namespace

bool ChooserHelper::AllowNetworkFolders() { return SharesFeature(L'n'); }
bool ChooserHelper::AllowOpticalFolders() { return SharesFeature(L'r'); }
bool ChooserHelper::AllowRemovableFolders() { return SharesFeature(L'x'); }

// One policy object serves the temporary choosers of this page. It holds no state and asks the
// feature manager on each call, so sharing it is harmless.
ChooserHelper CSharesPage::s_chooserHelper;

// The zero test keeps the division defined. Multiplying as double avoids overflowing 64 bits for
// huge sizes, and the fraction is cut rather than rounded: 1 of 3 gives 33, 995 of 1000 gives 99.
// Equal non-zero figures also give 99, so a caller that wants to show completion must compare the
// two values itself.
int ComputeBackedUpPercent(int64_t stored, int64_t total) {
  if (total == 0) return 100;
  const double percent = static_cast<double>(stored) * 100.0 / static_cast<double>(total);
  return static_cast<int>(std::trunc(std::min(percent, 99.0)));
}

bool RemoveUnacceptableFolders(CTarvoBackupConfiguration& configuration, std::vector<std::wstring>& removed) {
  ChooserHelper policy;
  CFolderChooser chooser(&policy);
  // The false makes the chooser refuse drive roots, the same strictness as for dropped folders.
  return configuration.RemoveRefusedFolders([&](const std::wstring& folder) { return chooser.IsAcceptableFolder(folder, false); },
                                            CTarvoBackupConfiguration::RefusedFolderRemoval::kFolder, &removed);
}

// The base class receives only the template id. The registration kept in m_template is what lets
// that id be found, so it has to exist before the sheet creates the page's window.
CSharesPage::CSharesPage() : CSettingsPage(kSharesPageId), m_template(TheSharesPageTemplate().Register()) {}

CSharesPage::~CSharesPage() = default;

BOOL CSharesPage::OnInitDialog() {
  // The base call comes first because it puts the captions on the controls.
  CSettingsPage::OnInitDialog();
  DragAcceptFiles(m_hWnd, TRUE);
  // The list can only be wired up once its window exists. The callbacks capture this, which works
  // because the list is a member of the page and goes away with it.
  if (m_list.SubclassDlgItem(IDC_SHARES_LIST, m_hWnd)) {
    m_list.m_pOwner = this;
    m_list.SetDropMode(FileDropMode{});
    m_list.onSelectionChanged = [this] { UpdateRemoveButton(); };
    m_list.onDoubleClick = [this](int) { OnExplore(); };
    m_list.onRightClick = [this](POINT screen) { ShowContextMenu(screen); };
    // The columns share the client width as 20 + 38 + 42 = 100 percent. Integer division rounds
    // each one down, so their sum cannot exceed the width: 333 pixels give 66, 126 and 139,
    // together 331.
    RECT client{};
    GetClientRect(m_list.GetSafeHwnd(), &client);
    const int width = client.right - client.left;
    const struct {
      const wchar_t* key;
      const wchar_t* english;
      int percent;
    } columns[] = {{L"ui.dialog.shares.col.sharename", L"Folder Name", 20},
                   {L"ui.dialog.shares.col.path", L"Path", 38},
                   {L"ui.dialog.shares.col.status", L"Status", 42}};
    int index = 0;
    for (const auto& column : columns) m_list.InsertColumn(index++, GetUIString(column.key, column.english), width * column.percent / 100);
  }
  // FALSE tells the dialog manager not to set the keyboard focus itself.
  return FALSE;
}

BOOL CSharesPage::OnSetActive() {
  // Remembers this page, so that the next sheet starts on it.
  CSettingsSheet::SetStartPage(kSharesPageId);
  // Refilled at each activation, because the working copy and the storage figures may have changed
  // since the page was last shown.
  FillFolderList();
  UpdateRemoveButton();
  // The upgrade's one-shot request for the backup selection dialog: acted on once, after the activation.
  if (CTarvoScoreboard* scoreboard = GetTargets().scoreboard; scoreboard && scoreboard->GetUpgradeAction() == L"SHOW_BACKUP_DIALOG") {
    scoreboard->SetUpgradeAction(L"");
    // Imitates a click on Manage Backups, so OnCommand handles both alike. Posting instead of
    // calling lets the activation finish before a modal dialog starts.
    PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_SHARES_MANAGE, BN_CLICKED), 0);
  }
  // Posted whether or not a request is pending; OnAutoManage checks the flag when the message
  // arrives.
  PostMessageW(m_hWnd, WM_SHARES_AUTO_MANAGE, 0, 0);
  return CSettingsPage::OnSetActive();
}

LRESULT CSharesPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SHARES_AUTO_MANAGE) {
    OnAutoManage();
    return 1;
  }
  return CSettingsPage::WindowProc(message, wParam, lParam);
}

BOOL CSharesPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  // Only clicks are handled here. BN_CLICKED is 0, the same high word a menu command carries, so
  // the context menu's posted command passes this test too.
  if (HIWORD(wParam) != BN_CLICKED) return CSettingsPage::OnCommand(wParam, lParam);
  switch (id) {
    case IDC_SHARES_MANAGE: OnManageBackups(); return TRUE;
    case IDC_SHARES_ADD: OnAdd(); return TRUE;
    case IDC_SHARES_REMOVE:
    case ID_SHARES_REMOVE: OnRemove(); return TRUE;
    case ID_SHARES_EXPLORE: OnExplore(); return TRUE;
  }
  return CSettingsPage::OnCommand(wParam, lParam);
}

void CSharesPage::OnAutoManage() {
  if (!m_openBackupDialog) return;
  CWaitCursor wait;
  // Cleared before the dialog runs, since its message loop could deliver another of these messages
  // and open a second dialog.
  m_openBackupDialog = false;
  OnManageBackups();
}

// --- The list.

void CSharesPage::FillFolderList() {
  CWaitCursor wait;
  m_list.DeleteAllItems();
  IncludedFolderMap folders;
  // The folders come from the sheet's working copy, so additions and removals show up before OK is
  // pressed.
  GetBackupConfiguration().GetIncludedFolders(folders);
  for (const auto& [name, path] : folders) {
    // The list sorts itself, so the new row may land somewhere other than 0. The returned index is
    // the one the other two columns must use.
    const int row = m_list.InsertItem(0, name);
    if (row < 0) continue;
    m_list.SetItemText(row, 1, path);
    m_list.SetItemText(row, 2, GetFolderStatusText(path));
  }
}

std::wstring CSharesPage::GetFolderStatusText(const std::wstring& path) {
  // The policy is checked first, so a refused folder shows as not allowed even when the server
  // stores some of it. The true accepts drive roots, which drops refuse.
  if (!CFolderChooser(&s_chooserHelper).IsAcceptableFolder(path, true)) return GetUIString(L"ui.dialog.shares.not_allowed", L"");
  std::vector<FolderStorageRecord> records;
  // Storage figures come from the client engine's configuration, not from the working copy.
  // Without that object the record list stays empty and the folder gets the "New" text below.
  if (CTarvoBackupConfiguration* client = GetTargets().backup) client->GetFolderStorage(records);
  for (const FolderStorageRecord& record : records) {
    if (record.folderPath != path) continue;
    // Equality is tested before the percentage, which stops at 99. A record of 0 of 0 bytes also
    // counts as fully backed up.
    if (record.bytesStored == record.bytesTotal)
      return FormatUIWString(L"ui.dialog.shares.fullybackedup", {{L"bytes", FormatFileSize(record.bytesTotal)}});
    return FormatUIWString(L"ui.dialog.shares.partlybackedup",
                           {{L"percent", std::to_wstring(ComputeBackedUpPercent(record.bytesStored, record.bytesTotal))}});
  }
  return GetUIString(L"ui.dialog.shares.notbackedup", L"New");
}

void CSharesPage::UpdateRemoveButton() {
  if (HWND remove = GetDlgItem(IDC_SHARES_REMOVE)) EnableWindow(remove, m_list.GetSelectedRows().empty() ? FALSE : TRUE);
}

void CSharesPage::ShowContextMenu(POINT) {
  // The menu is tracked at the pointer; its command comes back to the page as the button's would.
  std::vector<platform::ui::PopupMenuEntry> menu(1);
  menu[0].text = GetUIString(kSharesMenuRemoveKey, L"&Remove");
  menu[0].id = ID_SHARES_REMOVE;
  // A result of 0 means the menu was closed without a choice.
  const UINT command = platform::ui::TrackPopupMenu(menu, m_hWnd, -1);
  if (command != 0) PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
}

// --- The commands.

INT_PTR CSharesPage::RunBackupDialog() {
  // The dialog gets both configurations: the sheet's copy first, then the client engine's own.
  return CNewBackupDialog(&GetBackupConfiguration(), m_hWnd, GetTargets().backup, GetTargets().scoreboard).DoModal();
}

void CSharesPage::OnManageBackups() {
  // Anything but OK leaves the list as it is, with its selection and sort marks.
  if (RunBackupDialog() != IDOK) return;
  FillFolderList();
  m_list.ClearSortMarks();
  UpdateRemoveButton();
}

void CSharesPage::OnAdd() {
  std::wstring path;
  if (!CFolderChooser(&s_chooserHelper).PickFolder(m_hWnd, path)) return;
  // The path goes into the working copy only; the sheet applies it to the client engine on OK.
  GetBackupConfiguration().IncludeFolder(path);
  FillFolderList();
}

void CSharesPage::OnRemove() {
  const std::vector<int> rows = m_list.GetSelectedRows();
  if (rows.empty()) {
    ShowUIMessageBox(L"ui.dialog.shares.msg.selectremove", MB_OK);
    return;
  }
  if (ShowUIMessageBox(L"ui.dialog.shares.share.remove", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  // Paths are collected before anything is released, because row numbers mean something only until
  // the list is refilled. Column 1 holds the full path, which identifies the folder in the
  // configuration.
  std::vector<std::wstring> paths;
  for (int row : rows) paths.push_back(m_list.GetItemText(row, 1));
  for (const std::wstring& path : paths) GetBackupConfiguration().ReleaseFolder(path);
  FillFolderList();
}

void CSharesPage::OnExplore() {
  const std::vector<int> rows = m_list.GetSelectedRows();
  if (rows.empty()) {
    ShowUIMessageBox(L"ui.dialog.shares.msg.selectexplore", MB_OK);
    return;
  }
  // Opens one file manager window for each selected row.
  for (int row : rows) {
    const std::wstring path = m_list.GetItemText(row, 1);
    ShellExecuteW(m_hWnd, L"explore", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
}

int CSharesPage::OnFileDropped(CFileDropListCtrl*, const std::wstring& path, int) {
  if (CFolderChooser(&s_chooserHelper).IsAcceptableFolder(path, false)) {
    GetBackupConfiguration().IncludeFolder(path);
  } else {
    MessageBoxW(m_hWnd, L"This folder type not supported for backup", GetLongProductName().c_str(), MB_OK);
  }
  // The refill runs for accepted and refused folders alike, once per dropped path.
  FillFolderList();
  return 0;
}
