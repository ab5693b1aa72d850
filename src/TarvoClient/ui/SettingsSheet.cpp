// The settings sheet over the layer's property sheet, and the settings-page base.
#include "ui/SettingsSheet.h"

#include <algorithm>
#include <map>
#include <set>

#include "Core/LogFile.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/FeatureManager.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "ui/SharesPage.h"
#include "ui/TarvoDialog.h"

// --- The page base.

BOOL CSettingsPage::OnInitDialog() {
  BOOL result = CDialog::OnInitDialog();
  LocalizeControls();
  return result;
}

void CSettingsPage::LocalizeControls() {
  if (m_hWnd) LocalizeWindowTexts(m_hWnd, GetStringSection());
}

std::wstring CSettingsPage::GetPageTitle() { return GetUIString(GetStringSection() + L".title", L""); }

CClientConfiguration& CSettingsPage::GetConfiguration() { return m_pSheet->m_Configuration; }
CTarvoBackupConfiguration& CSettingsPage::GetBackupConfiguration() { return m_pSheet->m_BackupConfiguration; }
CNetworkConfiguration& CSettingsPage::GetNetworkConfiguration() { return m_pSheet->m_NetworkConfiguration; }
const SSettingsTargets& CSettingsPage::GetTargets() { return m_pSheet->Targets(); }

// --- The sheet.

CSettingsSheet::CSettingsSheet(const std::wstring& caption, HWND parent, SSettingsTargets targets, SettingsPageList pages)
    : m_caption(caption), m_parent(parent), m_targets(std::move(targets)), m_pageObjects(std::move(pages)) {
  // The working copies and the snapshot they are compared with on OK come from the same moment.
  if (m_targets.settings) {
    m_targets.settings->CopyInto(m_Configuration);
    m_targets.settings->CopyInto(m_settingsSnapshot);
  }
  if (m_targets.backup) {
    m_targets.backup->CopyTo(m_BackupConfiguration);
    m_targets.backup->CopyTo(m_backupSnapshot);
  }
  if (m_targets.network) {
    m_targets.network->CopyTo(m_NetworkConfiguration);
    m_targets.network->CopyTo(m_networkSnapshot);
  }
}

CSettingsSheet::~CSettingsSheet() = default;

void CSettingsSheet::AddSettingsPage(CSettingsPage* page) {
  if (!page) return;
  m_pages.push_back(page);
  page->m_pSheet = this;
}

namespace {

bool FeatureEnabled(wchar_t letter) { return g_FeatureManager() && g_FeatureManager()->IsEnabled(letter); }

const void* PageTemplate(int templateId) {
  for (HMODULE module : {AfxGetResourceHandle(), static_cast<HMODULE>(nullptr)}) {
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(templateId), RT_DIALOG))
      return LockResource(LoadResource(module, found));
  }
  return nullptr;
}

// The user's choice of sets is their selected flags (the catalogue's own selection never changes here).
bool SameSets(const std::vector<BackupSet>& a, const std::vector<BackupSet>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const BackupSet& x, const BackupSet& y) { return x.id == y.id && x.selected == y.selected; });
}

bool SameFolders(const std::vector<FolderDescriptor>& a, const std::vector<FolderDescriptor>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FolderDescriptor& x, const FolderDescriptor& y) {
    return x.path == y.path && x.kind == y.kind;
  });
}

}  // namespace

CSettingsPage* CSettingsSheet::FindPage(int templateId) const {
  for (CSettingsPage* page : m_pageObjects)
    if (page && page->GetTemplateId() == templateId) return page;
  return nullptr;
}

INT_PTR CSettingsSheet::DoModal() {
  m_pages.clear();
  const bool backup = FeatureEnabled(L'B');
  const bool newSetup = Brand() && Brand()->HasFeature(featureNewAgentSetup40);
  const bool debug = TarvoClientSettings::Instance() && TarvoClientSettings::Instance()->IsDebug();
  // The tabs in their order, each when it applies; brands with the new agent setup show the backups
  // after the projects.
  const struct {
    int templateId;
    bool shown;
  } tabs[] = {
      {kSharesPageId, backup && !newSetup}, {kProjectsPageId, FeatureEnabled(L'2')}, {kSharesPageId, backup && newSetup},
      {kAdaptersPageId, true},              {kDebugPageId, debug},
  };
  for (const auto& tab : tabs)
    if (tab.shown) AddSettingsPage(FindPage(tab.templateId));

  std::vector<platform::ui::SheetPage> sheetPages;
  for (CSettingsPage* page : m_pages) {
    const void* dialogTemplate = PageTemplate(page->GetTemplateId());
    if (!dialogTemplate) return -1;
    sheetPages.push_back({dialogTemplate, &CSettingsSheet::PageProc, reinterpret_cast<LPARAM>(page)});
  }

  // The start page: 325 opens the shares page with its backup selection dialog; an id no page has
  // opens the first tab.
  int start = 0;
  for (size_t i = 0; i < m_pages.size(); ++i) {
    int id = m_pages[i]->GetTemplateId();
    if (id == kSharesPageId && s_nStartPage == kBackupSelectionDialogId) {
      if (auto* shares = dynamic_cast<CSharesPage*>(m_pages[i])) shares->RequestBackupDialog();
      start = static_cast<int>(i);
      break;
    }
    if (id == s_nStartPage) start = static_cast<int>(i);
  }

  m_bReconnectNeeded = false;
  INT_PTR result = platform::ui::RunPropertySheet(AfxGetResourceHandle(), m_parent, m_caption, sheetPages, start,
                                                  &CSettingsSheet::SheetProc, reinterpret_cast<LPARAM>(this));
  m_hWnd = nullptr;
  m_headline = nullptr;
  if (result != IDOK && result != 12325) return result;

  if (LogFile* log = g_LogFile()) {
    log->SetLevel(m_Configuration.GetLogLevel());
    log->SetFilters(m_Configuration.GetLoggingFilter());
  }
  LogClient(L"log").Info(L"Loading filters: " + m_Configuration.GetLoggingFilter());
  for (CSettingsPage* page : m_pages) page->SaveSettings();

  ApplyBackupConfiguration();
  if (m_targets.network && !m_NetworkConfiguration.IsEqual(m_networkSnapshot)) m_NetworkConfiguration.CopyTo(*m_targets.network);
  if (m_targets.commitKnownProjects) m_targets.commitKnownProjects();

  if (!m_Configuration.Differs(m_settingsSnapshot)) return IDCANCEL;
  m_bReconnectNeeded = ConnectionSettingsChanged(m_Configuration, m_settingsSnapshot);
  if (CClientConfiguration* live = m_targets.settings) {
    // Only the values the user changed: a value the service changed meanwhile stays as it is now.
    std::map<std::wstring, std::wstring> edited, before;
    m_Configuration.GetAll(edited);
    m_settingsSnapshot.GetAll(before);
    live->NotifyPreUpdate();
    for (const auto& [key, value] : edited) {
      auto old = before.find(key);
      if (old == before.end() || old->second != value) live->SetValue(key, value, false);
    }
    for (const auto& [key, value] : before)
      if (!edited.count(key)) live->RemoveValue(key);
    live->NotifyPostUpdate();
  }
  return IDOK;
}

void CSettingsSheet::ApplyBackupConfiguration() {
  CTarvoBackupConfiguration* live = m_targets.backup;
  if (!live) return;
  std::vector<FolderDescriptor> folders, foldersBefore;
  m_BackupConfiguration.GetFolderDescriptors(folders);
  m_backupSnapshot.GetFolderDescriptors(foldersBefore);
  std::vector<BackupSet> sets, setsBefore;
  m_BackupConfiguration.GetBackupSets(sets);
  m_backupSnapshot.GetBackupSets(setsBefore);
  std::list<std::wstring> filters, filtersBefore, excluded, excludedBefore;
  m_BackupConfiguration.GetFilters(filters);
  m_backupSnapshot.GetFilters(filtersBefore);
  m_BackupConfiguration.GetExcludedFiles(excluded);
  m_backupSnapshot.GetExcludedFiles(excludedBefore);
  const bool foldersChanged = !SameFolders(folders, foldersBefore);
  const bool setsChanged = !SameSets(sets, setsBefore);
  const bool filtersChanged = filters != filtersBefore;
  const bool excludedChanged = excluded != excludedBefore;
  if (!foldersChanged && !setsChanged && !filtersChanged && !excludedChanged) return;

  // The merge starts from the side whose folders win, then takes each other part from where it is
  // current: the user's edit, else the client engine's value now (the storage figures always).
  CTarvoBackupConfiguration merged;
  (foldersChanged ? m_BackupConfiguration : *live).CopyTo(merged);
  CTarvoBackupConfiguration& other = foldersChanged ? *live : m_BackupConfiguration;
  auto pick = [&](bool userChanged) -> CTarvoBackupConfiguration& { return userChanged ? m_BackupConfiguration : *live; };
  std::vector<BackupSet> chosenSets;
  pick(setsChanged).GetBackupSets(chosenSets);
  merged.SetBackupSets(chosenSets);
  std::list<std::wstring> chosen;
  pick(filtersChanged).GetFilters(chosen);
  merged.SetFilters(chosen);
  chosen.clear();
  pick(excludedChanged).GetExcludedFiles(chosen);
  merged.SetExcludedFiles(chosen);
  if (&other == live) {
    QuotaRecord quota;
    if (live->GetQuota(quota)) merged.SetQuota(quota);
    std::vector<FolderStorageRecord> storage;
    live->GetFolderStorage(storage);
    merged.SetFolderStorage(storage);
  }
  merged.CopyTo(*live);
}

bool CSettingsSheet::ConnectionSettingsChanged(CClientConfiguration& updated, CClientConfiguration& old) {
  static const wchar_t* const kKeys[] = {
      L"desktop_name", L"ip_port", L"ip_port_ssl", L"use_ssl", L"username", L"password", L"use_proxy",
      L"proxy_type", L"proxy_server", L"proxy_port", L"proxy_username", L"proxy_password", L"proxy_host",
      L"filters", L"$tcp_nodelay", L"SSLBufferSize", L"$TCPOverrideBufSize", L"$TCPRcvBufSizeK",
      L"$disable_file_watcher", L"limited_backup_override"};
  for (const wchar_t* key : kKeys)
    if (updated.GetString(key) != old.GetString(key)) return true;
  return false;
}

void CSettingsSheet::OnInitDialog() {
  if (m_bTopmost) SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  for (size_t i = 0; i < m_pages.size(); ++i)
    platform::ui::SheetSetTabText(m_hWnd, static_cast<int>(i), m_pages[i]->GetPageTitle());
  FitWindowToWorkArea(m_hWnd);
}

INT_PTR CSettingsSheet::SheetProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_INITDIALOG) return 0;
  auto* sheet = reinterpret_cast<CSettingsSheet*>(lParam);
  sheet->m_hWnd = window;
  sheet->OnInitDialog();
  return TRUE;
}

INT_PTR CSettingsSheet::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* page = reinterpret_cast<CSettingsPage*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_INITDIALOG) {
    page = reinterpret_cast<CSettingsPage*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    page->m_hWnd = window;
  }
  if (!page) return 0;
  // No exception leaves the page's handlers: a failed one ends the sheet as a cancel.
  try {
    if (message == WM_NOTIFY) {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->code == platform::ui::PSN_SETACTIVE) page->OnSetActive();
      if (header->code == platform::ui::PSN_KILLACTIVE) return !page->OnKillActive();
      return 0;
    }
    LRESULT result = page->WindowProc(message, wParam, lParam);
    if (message == WM_DESTROY) page->m_hWnd = nullptr;
    return result;
  } catch (...) {
    ::EndDialog(window, IDCANCEL);
  }
  return 0;
}
