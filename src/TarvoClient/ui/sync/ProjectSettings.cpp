// The projects page of the settings sheet.
#include "ui/sync/ProjectSettings.h"

#include <memory>
#include <utility>

#include "Core/Check.h"
#include "Core/Shutdown.h"
#include "Core/SystemInfo.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/FeatureManager.h"
#include "config/LocalizedMessage.h"
#include "config/StringTable.h"
#include "desktop/DesktopIntegrationHandler.h"
#include "desktop/OfficePluginInstall.h"
#include "pipes/PipeConfiguration.h"
#include "scoreboard/TarvoScoreboard.h"
#include "synchost/ProjectSyncClient.h"
#include "ui/DialogTemplate.h"
#include "ui/UIHelpers.h"
#include "ui/sync/AddProjectDialog.h"
#include "shellapi.h"
#include "win_message.h"
#include "win_prompt.h"
#include "win_resource.h"

namespace {

constexpr wchar_t kProjectsSection[] = L"ui.dialog.projects";
constexpr DWORD kProjectsPageStyles = DS_SETFONT | WS_CHILD;
constexpr DWORD kShown = WS_CHILD | WS_VISIBLE;
// The radio buttons that exclude each other, ended by 0. Setting and reading the choice both use
// this list, so a new button must be added here as well.
const int kSubscriptionRadios[] = {IDC_PROJECTS_AUTO_SYNC, IDC_PROJECTS_ASK, IDC_PROJECTS_MANUAL, 0};

// Dialog 378 of the program's resources.
struct ProjectsPageTemplate {
  ProjectsPageTemplate() : dialog(kProjectsPageStyles, 0, 0, 361, 238, L"%title", L"MS Shell Dlg", 8) {
    dialog.AddItem(IDC_PROJECTS_GROUP, L"Button", kShown | BS_GROUPBOX, 7, 6, 347, 109, L"%projfolder");
    dialog.AddItem(0xFFFF, L"Static", kShown, 15, 17, 311, 8, L"%proj_setting");
    dialog.AddItem(IDC_PROJECTS_AUTO_SYNC, L"Button", kShown | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 28, 27, 311,
                   10, L"%radio_1");
    dialog.AddItem(IDC_PROJECTS_ASK, L"Button", kShown | BS_AUTORADIOBUTTON, 28, 38, 311, 10, L"%radio_2");
    dialog.AddItem(IDC_PROJECTS_MANUAL, L"Button", kShown | BS_AUTORADIOBUTTON, 28, 49, 311, 10, L"%radio_3");
    // Created without WS_VISIBLE, and the page doesn't show it later. LoadOptions and StoreOptions
    // still use its tick to carry the setting through unchanged.
    dialog.AddItem(IDC_PROJECTS_NO_DELETE_WARNING, L"Button", WS_CHILD | WS_GROUP | WS_TABSTOP | BS_AUTOCHECKBOX, 15, 63,
                   321, 10, L"%disable_warning");
    dialog.AddItem(IDC_PROJECTS_HIDE_GREEN, L"Button", kShown | WS_TABSTOP | BS_AUTOCHECKBOX, 15, 74, 321, 10,
                   L"%hide_green");
    dialog.AddItem(IDC_PROJECTS_OFFICE_LOCKING, L"Button", kShown | WS_TABSTOP | BS_AUTOCHECKBOX, 15, 85, 321, 10,
                   L"%plugin_enable");
    dialog.AddItem(IDC_PROJECTS_AUTO_LOCK, L"Button", kShown | WS_TABSTOP | BS_AUTOCHECKBOX, 28, 96, 316, 10,
                   L"%plugin_setting");
    // Lies over the rows of the two Office check boxes (89 to 103, against boxes starting at 85
    // and 96), so UpdateOfficeControls shows either the button or the boxes. It also sets the
    // caption, which is blank here.
    dialog.AddItem(IDC_PROJECTS_INSTALL_OFFICE, L"Button", kShown | WS_TABSTOP, 27, 89, 171, 14, L" ");
    dialog.AddItem(0xFFFF, L"Static", kShown, 7, 116, 347, 8, L"%proj_list");
    dialog.AddItem(IDC_PROJECTS_LIST, L"SysListView32", kShown | WS_TABSTOP | LVS_REPORT, 7, 128, 347, 84, L"");
    dialog.AddItem(IDC_PROJECTS_OPEN_FOLDER, L"Button", kShown | WS_TABSTOP, 9, 216, 100, 14, L"%btn_openprojects");
    // Both buttons start disabled, because until RefreshList has run it isn't known whether there
    // is something to sync or unsync.
    dialog.AddItem(IDC_PROJECTS_SYNC, L"Button", kShown | WS_TABSTOP | WS_DISABLED, 135, 216, 106, 14, L"%btn_create");
    dialog.AddItem(IDC_PROJECTS_UNSYNC, L"Button", kShown | WS_TABSTOP | WS_DISABLED, 248, 216, 106, 14, L"%btn_unsub");
    // Keeps a pointer into the writer's buffer, so the items must be complete here, and the writer
    // has to live until the destructor unregisters the entry.
    entry = TARVO_RESOURCE_DATA(5, kProjectsPageId, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~ProjectsPageTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
const ProjectsPageTemplate g_projectsPageTemplate;

bool IsChecked(HWND dialog, int id) { return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void SetChecked(HWND dialog, int id, bool checked) {
  SendMessageW(GetDlgItem(dialog, id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Show(HWND dialog, int id, bool show) { ShowWindow(GetDlgItem(dialog, id), show ? SW_SHOW : SW_HIDE); }

// Office 2007 and later.
bool IsSupportedOffice(int generation) { return generation >= 6 && generation <= 9; }

}  // namespace

// ---- The list and its rows

void CProjectSettings::TheProjects::OnProjectListChanged(bool) {
  // Posted and not called directly, so the list is rebuilt from the page's message loop after this
  // notification has returned. m_hPage is null once the window is being destroyed, and then
  // nothing is posted.
  if (m_hPage) PostMessageW(m_hPage, WM_PROJECTS_REFRESH, 0, 0);
}

// FillProjects adds the items of a row in this column order: tick, name, owner, status.
void CProjectSettings::CActiveProjectListCtrl::SetupReport() {
  AddSelectionColumn();
  AddTextColumn(1, L"listcol_name", 30, 0, true);
  AddTextColumn(2, L"listcol_owner", 20, 0, false);
  AddTextColumn(3, L"listcol_status", 50, 0, false);
  CSReportCtrl::SetupReport();
}

// Rebuilds the rows from the project list as it will be once the pending changes are applied. It
// returns the number of rows and puts the number of projects left out into notShown; RefreshList
// uses the two to enable the buttons.
int CProjectSettings::CActiveProjectListCtrl::FillProjects(CSyncProjectList& projects,
                                                           const std::set<std::wstring>& subscribe,
                                                           const std::set<std::wstring>& unsubscribe, int& notShown) {
  BeginRefresh();
  EndRefresh();  // nothing marked present: every row goes
  notShown = 0;
  int rows = 0;
  SyncProjectRecord project;
  for (size_t i = 0; projects.GetProject(i, project); ++i) {
    // A subscribed project disappears as soon as its unsync is pending, and a picked one appears
    // before it is subscribed. With five projects, three of them subscribed and one of these
    // pending for unsync, there are 2 rows and notShown is 3.
    const bool shown = (project.subscribed && unsubscribe.count(project.id) == 0) || subscribe.count(project.id) != 0;
    if (!shown) {
      ++notShown;
      continue;
    }
    CLocalizedMessage status(kProjectsSection);
    status.SetParam(L"files", project.totalFiles);
    status.SetParam(L"bytes", FormatFileSize(project.totalSize));
    std::wstring text = status.GetText(std::wstring(L"project_description"));
    // Directly after the size, unlike the add-project dialog's list.
    if (project.outOfQuota) text += status.GetText(std::wstring(L"project_outofspace"));
    auto* row = new CSReportRow(*this, project.id);
    // Ticks here choose what to unsync, so rows start without one.
    row->AddItem(CSReportCtrl::NewBoolItem(false, L""));
    row->AddItem(CSReportCtrl::NewStringItem(project.name));
    row->AddItem(CSReportCtrl::NewStringItem(project.owner));
    row->AddItem(CSReportCtrl::NewStringItem(text));
    AddRow(row);
    ++rows;
  }
  // Also replaces the "loading" text set by OnInitDialog, so an empty list no longer looks as if
  // it were still being fetched.
  SetNoItemsText(rows > 0 ? std::wstring() : GetUIStringWithAlternates(kProjectsSection, L"empty"));
  Populate();
  FocusFirstRow();
  return rows;
}

// ---- The page

CProjectSettings::CProjectSettings(std::function<void()> installOfficeAddin)
    : CSettingsPage(kProjectsPageId), m_installOfficeAddin(std::move(installOfficeAddin)) {}

// Without a scoreboard the client counts as offline.
bool CProjectSettings::IsOnline() {
  CTarvoScoreboard* board = g_ClientEngineScoreboard();
  return board && board->IsOnline();
}

// Needs the runtime as well as the feature; a missing feature manager counts as not allowed.
bool CProjectSettings::OfficeLockingAllowed() {
  std::wstring version;
  CFeatureManager* features = g_FeatureManager();
  return IsDotNetInstalled(5, version) && features && features->IsEnabled(L'L');
}

int CProjectSettings::GetOfficeGeneration() { return GetOfficeVersion(); }

bool CProjectSettings::IsOfficeAddinRegistered() { return IsOfficePluginRegistered(); }

void CProjectSettings::InstallOfficeAddin() {
  // Calling an empty std::function would throw, so a page made without an installer does nothing
  // here.
  if (m_installOfficeAddin) m_installOfficeAddin();
}

void CProjectSettings::ExploreFolder(const std::wstring& folder) {
  ShellExecuteW(m_hWnd, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The dialog gets the page's own pending sets and changes them on OK, so the caller just has to
// look at the result and refresh.
INT_PTR CProjectSettings::PickProjects() {
  return CAddProjectDialog(m_hWnd, &m_Projects, &m_PendingSubscribe, &m_PendingUnsubscribe, false).DoModal();
}

BOOL CProjectSettings::OnInitDialog() {
  BOOL result = CSettingsPage::OnInitDialog();
  // Read once when the page is created; the request below depends on it.
  m_bOnline = IsOnline();
  m_ProjectList.Attach(GetDlgItem(IDC_PROJECTS_LIST));
  m_ProjectList.SetupReport();
  m_ProjectList.SetNoItemsText(GetUIStringWithAlternates(kProjectsSection, L"loading"));
  // The window has to be known to the list before a request is made, since the answer comes back
  // as a window message.
  m_Projects.m_hPage = m_hWnd;
  m_Projects.SetNotifyWindow(m_hWnd);
  // Online the full list is requested, so that projects not yet subscribed can be offered; offline
  // the request is limited to the subscribed ones.
  if (m_bOnline) m_Projects.RequestAllProjects(false, L"CProjectSettings::OnInitDialog");
  else m_Projects.RequestSubscribedProjects(false, L"CProjectSettings::OnInitDialog");
  UpdateOfficeControls();
  return result;
}

BOOL CProjectSettings::OnSetActive() {
  CSettingsPage::OnSetActive();
  // Must come before UpdateOfficeControls, which reads the tick of the locking box to decide
  // whether to show the box below it.
  LoadOptions();
  UpdateOfficeControls();
  return TRUE;
}

BOOL CProjectSettings::OnKillActive() {
  CSettingsPage::OnKillActive();
  // The options move from the controls into the configuration when the page is left, and
  // OnSetActive loads them again on return.
  StoreOptions();
  return TRUE;
}

void CProjectSettings::LoadOptions() {
  CClientConfiguration& settings = GetConfiguration();
  const int subscription = settings.GetProjectsSubscription();
  // A value other than 2 or 3 selects automatic sync, so a setting of 0 shows as automatic and
  // StoreOptions later writes it as 1.
  CheckRadioInGroup(m_hWnd, kSubscriptionRadios,
                    subscription == 2 ? IDC_PROJECTS_MANUAL : subscription == 3 ? IDC_PROJECTS_ASK : IDC_PROJECTS_AUTO_SYNC);
  SetChecked(m_hWnd, IDC_PROJECTS_HIDE_GREEN, settings.GetBool(L"di_overlays_no_green"));
  SetChecked(m_hWnd, IDC_PROJECTS_OFFICE_LOCKING, settings.GetAutoLockEnabled());
  SetChecked(m_hWnd, IDC_PROJECTS_AUTO_LOCK, settings.GetAutoLockAlways());
  // The box says "no warning" while the setting says "confirm", so the value is inverted here and
  // again in StoreOptions.
  SetChecked(m_hWnd, IDC_PROJECTS_NO_DELETE_WARNING, !settings.GetSyncConfirmDelete());
}

// The mirror of LoadOptions: the mapping of the radio buttons (automatic 1, manual 2, ask 3) and
// the inverted box must agree in both. Hidden controls are read as well and keep their ticks.
void CProjectSettings::StoreOptions() {
  CClientConfiguration& settings = GetConfiguration();
  const int radio = GetCheckedRadioInGroup(m_hWnd, kSubscriptionRadios);
  settings.SetProjectsSubscription(radio == IDC_PROJECTS_MANUAL ? 2 : radio == IDC_PROJECTS_ASK ? 3 : 1);
  settings.SetBool(L"di_overlays_no_green", IsChecked(m_hWnd, IDC_PROJECTS_HIDE_GREEN));
  settings.SetAutoLockEnabled(IsChecked(m_hWnd, IDC_PROJECTS_OFFICE_LOCKING));
  settings.SetAutoLockAlways(IsChecked(m_hWnd, IDC_PROJECTS_AUTO_LOCK));
  settings.SetSyncConfirmDelete(!IsChecked(m_hWnd, IDC_PROJECTS_NO_DELETE_WARNING));
}

// Chooses between three layouts: without a permitted runtime, feature and Office generation, the
// install button and the auto-lock box are hidden; with the add-in registered, the boxes show;
// with the add-in still to be installed, the button takes their place.
void CProjectSettings::UpdateOfficeControls() {
  if (!OfficeLockingAllowed() || !IsSupportedOffice(GetOfficeGeneration())) {
    Show(m_hWnd, IDC_PROJECTS_AUTO_LOCK, false);
    Show(m_hWnd, IDC_PROJECTS_INSTALL_OFFICE, false);
    return;
  }
  if (IsOfficeAddinRegistered()) {
    Show(m_hWnd, IDC_PROJECTS_OFFICE_LOCKING, true);
    Show(m_hWnd, IDC_PROJECTS_INSTALL_OFFICE, false);
    // Auto-lock depends on locking, so its box shows while the locking box is ticked. Hiding it
    // leaves its tick alone, so the choice is back when locking is ticked again.
    Show(m_hWnd, IDC_PROJECTS_AUTO_LOCK, IsChecked(m_hWnd, IDC_PROJECTS_OFFICE_LOCKING));
    return;
  }
  HWND install = GetDlgItem(IDC_PROJECTS_INSTALL_OFFICE);
  SetWindowTextW(install, GetUIStringWithAlternates(kProjectsSection, L"install").c_str());
  ShowWindow(install, SW_SHOW);
  Show(m_hWnd, IDC_PROJECTS_AUTO_LOCK, false);
  Show(m_hWnd, IDC_PROJECTS_OFFICE_LOCKING, false);
}

// Checks the space for the pending changes first, then rebuilds the list and sets the two buttons.
// It runs after a list change and after each change of the pending sets made through the page's
// buttons.
void CProjectSettings::RefreshList() {
  CProjectSyncClient* sync = g_pProjectSyncClient();
  // The room check needs the sync client, so without one the list and the buttons stay as they
  // are.
  if (!sync || !m_hWnd) return;
  const int64_t needed = m_Projects.GetSizeDelta(m_PendingSubscribe, m_PendingUnsubscribe);
  // The client is asked about a positive need; changes that free space or cancel out go through
  // directly.
  if (needed > 0 && !sync->HasRoomFor(needed)) {
    CLocalizedMessage error(kProjectsSection);
    error.SetParam(L"size", FormatFileSize(needed));
    MessageBoxW(m_hWnd, error.GetText(std::wstring(L"too_much")).c_str(),
                ShownProductName(false).c_str(), MB_OK);
    // Just the picks are dropped. The pending unsyncs stay, as they don't add to the need.
    m_PendingSubscribe.clear();
  }
  int notShown = 0;
  const int rows = m_ProjectList.FillProjects(m_Projects, m_PendingSubscribe, m_PendingUnsubscribe, notShown);
  // There is something to offer if a project is missing from the rows, or if an unsync is pending
  // that the dialog can take back.
  EnableWindow(GetDlgItem(IDC_PROJECTS_SYNC), notShown > 0 || !m_PendingUnsubscribe.empty());
  EnableWindow(GetDlgItem(IDC_PROJECTS_UNSYNC), rows > 0);
}

void CProjectSettings::OnUnsyncProjects() {
  std::set<std::wstring> keys;
  m_ProjectList.GetSelectedKeys(keys);
  if (keys.empty()) return;
  // Marks the projects as pending; the sync client learns of it in SaveSettings.
  m_PendingUnsubscribe.insert(keys.begin(), keys.end());
  RefreshList();
}

void CProjectSettings::OnSyncProjects() {
  // After a cancel the pending sets are unchanged, so no refresh is needed.
  if (PickProjects() == IDOK) RefreshList();
}

// The pipe name is written before the folder opens, so that it is in place when Explorer shows the
// folder.
void CProjectSettings::OnOpenWorkplaceFolder() {
  // The shell extension finds the agent through the pipe's name.
  WriteDesktopIntegrationPipeName(BrandDesktopPipeName());
  ExploreFolder(GetConfiguration().GetProjectsFolderPath());
}

// Installs the add-in, turns it on in the configuration and closes with OK, so the other options
// of the page are taken over at the same time.
void CProjectSettings::OnInstallOfficeSupport() {
  if (!IsSupportedOffice(GetOfficeGeneration())) return;
  InstallOfficeAddin();
  // The registration is looked up right after the call, so the installer callback has to have
  // finished its work when it returns.
  Check(IsOfficeAddinRegistered(), "COfficePluginHandler::DetectPluginInstallation()", 385, "ProjectSettings");
  GetConfiguration().SetOfficePluginEnabled(true);
  // As the sheet's OK: this page's options go into the working copy before the sheet ends.
  StoreOptions();
  EndDialog(IDOK);
}

// Hands the pending changes to the sync client, the one place where they leave the page.
// Subscriptions go through GetNamesOf first, while unsyncs are passed as the ids in the set.
// During shutdown nothing is sent.
void CProjectSettings::SaveSettings() {
  CProjectSyncClient* sync = g_pProjectSyncClient();
  if (!sync || g_ShuttingDown.load()) return;
  sync->UpdateSubscriptions(m_Projects.GetNamesOf(m_PendingSubscribe), m_PendingUnsubscribe);
  // Comes after the subscriptions have been passed on.
  sync->CommitKnownProjects();
}

BOOL CProjectSettings::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    const int id = LOWORD(wParam);
    switch (id) {
      case IDC_PROJECTS_AUTO_SYNC:
      case IDC_PROJECTS_ASK:
      case IDC_PROJECTS_MANUAL:
        CheckRadioInGroup(m_hWnd, kSubscriptionRadios, id);
        return TRUE;
      case IDC_PROJECTS_OFFICE_LOCKING:
        // The auto check box has already switched when the click arrives, so the auto-lock box
        // follows the new state.
        UpdateOfficeControls();
        return TRUE;
      case IDC_PROJECTS_SYNC:
        OnSyncProjects();
        return TRUE;
      case IDC_PROJECTS_UNSYNC:
        OnUnsyncProjects();
        return TRUE;
      case IDC_PROJECTS_OPEN_FOLDER:
        OnOpenWorkplaceFolder();
        return TRUE;
      case IDC_PROJECTS_INSTALL_OFFICE:
        OnInstallOfficeSupport();
        return TRUE;
      default: break;
    }
  }
  return CSettingsPage::OnCommand(wParam, lParam);
}

// An answer to a list request arrives as WM_PROJECT_LIST_READY and is handed to m_Projects;
// WM_PROJECTS_REFRESH, posted by OnProjectListChanged, then rebuilds the rows in a message of its
// own.
LRESULT CProjectSettings::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PROJECT_LIST_READY:
      m_Projects.OnProjectListMessage(wParam, lParam);
      return 0;
    case WM_PROJECTS_REFRESH:
      RefreshList();
      return 0;
    case WM_DESTROY: {
      // Answers still queued for the window are never delivered: their lists are freed here.
      m_Projects.m_hPage = nullptr;
      MSG queued{};
      // Each of these messages carries a heap-allocated list in lParam, owned by whoever takes the
      // message. PM_REMOVE takes it off the queue, so no list is freed twice.
      while (PeekMessageW(&queued, m_hWnd, WM_PROJECT_LIST_READY, WM_PROJECT_LIST_READY, PM_REMOVE))
        delete reinterpret_cast<SyncProjectRecords*>(queued.lParam);
      // Leaves the switch so that the base class handles WM_DESTROY too.
      break;
    }
    default: break;
  }
  return CSettingsPage::WindowProc(message, wParam, lParam);
}
