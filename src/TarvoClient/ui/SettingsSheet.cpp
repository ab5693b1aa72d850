// The settings sheet over the layer's property sheet, and the settings-page base.
#include "ui/SettingsSheet.h"

#include <algorithm>
#include <map>
#include <set>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/FeatureManager.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "ui/SharesPage.h"
#include "ui/BrandPicture.h"
#include "ui/TarvoDialog.h"
#include "win_window.h"

// --- The page base.

BOOL CSettingsPage::OnInitDialog() {
  BOOL result = CDialog::OnInitDialog();
  LocalizeControls();
  return result;
}

void CSettingsPage::LocalizeControls() {
  // Texts are looked up under the page's own string section; a call before the window exists does
  // nothing.
  if (m_hWnd) LocalizeWindowTexts(m_hWnd, GetStringSection());
}

// The key is the section plus ".title", so a section "a.b" reads "a.b.title"; the fallback is an
// empty title. The sheet puts the result on the page's tab in its OnInitDialog.
std::wstring CSettingsPage::GetPageTitle() { return GetUIString(GetStringSection() + L".title", L""); }

// Pages edit the sheet's working copies through these accessors. They go through m_pSheet, which
// AddSettingsPage sets, so a page must have been added to a sheet before it calls one.
CClientConfiguration& CSettingsPage::GetConfiguration() { return m_pSheet->m_Configuration; }
CTarvoBackupConfiguration& CSettingsPage::GetBackupConfiguration() { return m_pSheet->m_BackupConfiguration; }
CNetworkConfiguration& CSettingsPage::GetNetworkConfiguration() { return m_pSheet->m_NetworkConfiguration; }
const SSettingsTargets& CSettingsPage::GetTargets() { return m_pSheet->Targets(); }

// --- The sheet.

CSettingsSheet::CSettingsSheet(const std::wstring& caption, HWND parent, SSettingsTargets targets, SettingsPageList pages)
    : m_caption(caption), m_parent(parent), m_targets(std::move(targets)), m_pageObjects(std::move(pages)) {
  // The working copies and the snapshot they are compared with on OK come from the same moment.
  if (m_targets.settings) {
    // A null target leaves both its working copy and its snapshot unfilled, here and for the two
    // targets below.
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

// The order of the calls becomes the tab order. A null page is skipped, which lets DoModal pass on
// FindPage's result unchecked when a tab has no page object.
void CSettingsSheet::AddSettingsPage(CSettingsPage* page) {
  if (!page) return;
  m_pages.push_back(page);
  page->m_pSheet = this;
}

namespace {

bool FeatureEnabled(wchar_t letter) { return g_FeatureManager() && g_FeatureManager()->IsEnabled(letter); }

// Looks in the resource module first, then in the null module, which is the program's own
// executable. The pointer refers to memory of the loaded module, so the caller must not free it.
const void* PageTemplate(int templateId) {
  for (HMODULE module : {AfxGetResourceHandle(), static_cast<HMODULE>(nullptr)}) {
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(templateId), RT_DIALOG))
      return LockResource(LoadResource(module, found));
  }
  return nullptr;
}

// The user's choice of sets is their selected flags (the catalogue's own selection never changes here).
bool SameSets(const std::vector<BackupSet>& a, const std::vector<BackupSet>& b) {
  // The four-iterator form also compares the lengths, and elements are matched by position: ids 1,
  // 2 against 2, 1 count as a change even with equal flags.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const BackupSet& x, const BackupSet& y) { return x.id == y.id && x.selected == y.selected; });
}

bool SameFolders(const std::vector<FolderDescriptor>& a, const std::vector<FolderDescriptor>& b) {
  // Only path and kind count, again by position; a difference in any other member of the
  // descriptor is not taken as an edit.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FolderDescriptor& x, const FolderDescriptor& y) {
    return x.path == y.path && x.kind == y.kind;
  });
}

}  // namespace

CSettingsPage* CSettingsSheet::FindPage(int templateId) const {
  // Searches all page objects given to the constructor, not m_pages, which holds just the tabs of
  // the current run.
  for (CSettingsPage* page : m_pageObjects)
    if (page && page->GetTemplateId() == templateId) return page;
  return nullptr;
}

INT_PTR CSettingsSheet::DoModal() {
  // The tab list is rebuilt on each run, so running the sheet twice does not double its tabs.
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
  // The shares page is listed twice under opposite conditions, so it gets one tab at most. With
  // backups and projects enabled, no new setup and no debug mode, the tabs are shares, projects,
  // adapters.
  for (const auto& tab : tabs)
    if (tab.shown) AddSettingsPage(FindPage(tab.templateId));

  std::vector<platform::ui::SheetPage> sheetPages;
  for (CSettingsPage* page : m_pages) {
    const void* dialogTemplate = PageTemplate(page->GetTemplateId());
    // One missing template ends the call with -1 before a window is made or a setting is applied.
    if (!dialogTemplate) return -1;
    // The page pointer travels as the LPARAM and reaches PageProc with WM_INITDIALOG.
    sheetPages.push_back({dialogTemplate, &CSettingsSheet::PageProc, reinterpret_cast<LPARAM>(page)});
  }

  // The start page: 325 opens the shares page with its backup selection dialog; an id no page has
  // opens the first tab.
  int start = 0;
  // sheetPages was filled from m_pages without gaps, so an index here is also the tab's index.
  for (size_t i = 0; i < m_pages.size(); ++i) {
    int id = m_pages[i]->GetTemplateId();
    if (id == kSharesPageId && s_nStartPage == kBackupSelectionDialogId) {
      if (auto* shares = dynamic_cast<CSharesPage*>(m_pages[i])) shares->RequestBackupDialog();
      start = static_cast<int>(i);
      break;
    }
    if (id == s_nStartPage) start = static_cast<int>(i);
  }

  // Cleared before the sheet runs, so a cancelled run cannot leave the answer of an earlier one.
  m_bReconnectNeeded = false;
  INT_PTR result = platform::ui::RunPropertySheet(AfxGetResourceHandle(), m_parent, m_caption, sheetPages, start,
                                                  &CSettingsSheet::SheetProc, reinterpret_cast<LPARAM>(this));
  m_hWnd = nullptr;
  m_headline = nullptr;
  // The brushes and the headline font are in use while the sheet is on screen, so they are
  // released only after it has ended.
  ReleaseLook();
  // IDOK and 12325 go on to apply the edits; every other result leaves before the steps below.
  if (result != IDOK && result != 12325) return result;

  // The log takes its level and filters on every accepted run, even when no setting differs, since
  // the comparison comes further down.
  if (LogFile* log = g_LogFile()) {
    log->SetLevel(m_Configuration.GetLogLevel());
    log->SetFilters(m_Configuration.GetLoggingFilter());
  }
  LogClient(L"log").Info(L"Loading filters: " + m_Configuration.GetLoggingFilter());
  // The pages save before the comparisons below, so whatever they write into the working copies at
  // this point still counts as an edit.
  for (CSettingsPage* page : m_pages) page->SaveSettings();

  ApplyBackupConfiguration();
  if (m_targets.network && !m_NetworkConfiguration.IsEqual(m_networkSnapshot)) m_NetworkConfiguration.CopyTo(*m_targets.network);
  if (m_targets.commitKnownProjects) m_targets.commitKnownProjects();

  // Backup, network and known-project changes have been handed over by now. IDCANCEL therefore
  // means here that the client settings are unchanged, not that nothing was applied.
  if (!m_Configuration.Differs(m_settingsSnapshot)) return IDCANCEL;
  // Compares the edited copy with the snapshot, not with the live settings, so a value the service
  // changed meanwhile does not ask for a reconnect.
  m_bReconnectNeeded = ConnectionSettingsChanged(m_Configuration, m_settingsSnapshot);
  if (CClientConfiguration* live = m_targets.settings) {
    // Only the values the user changed: a value the service changed meanwhile stays as it is now.
    std::map<std::wstring, std::wstring> edited, before;
    m_Configuration.GetAll(edited);
    m_settingsSnapshot.GetAll(before);
    // The two notifications enclose the whole batch; further writes or removals belong between
    // them.
    live->NotifyPreUpdate();
    // Example: the snapshot has a=1, b=2, the user sets b=3 and the service meanwhile sets a=5.
    // Only b differs from the snapshot, so the live settings end with a=5, b=3.
    for (const auto& [key, value] : edited) {
      auto old = before.find(key);
      if (old == before.end() || old->second != value) live->SetValue(key, value, false);
    }
    // Removes keys the user's copy lost. A key the service added meanwhile is in neither map and
    // stays.
    for (const auto& [key, value] : before)
      if (!edited.count(key)) live->RemoveValue(key);
    live->NotifyPostUpdate();
  }
  return IDOK;
}

// A three-way merge: the working copy against the snapshot tells what the user changed, and the
// live object supplies the rest. Without a live object or a change it writes nothing.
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
  // List comparison depends on order, so rearranged filters or excluded files count as changed.
  const bool filtersChanged = filters != filtersBefore;
  const bool excludedChanged = excluded != excludedBefore;
  if (!foldersChanged && !setsChanged && !filtersChanged && !excludedChanged) return;

  // The merge starts from the side whose folders win, then takes each other part from where it is
  // current: the user's edit, else the client engine's value now (the storage figures always).
  CTarvoBackupConfiguration merged;
  (foldersChanged ? m_BackupConfiguration : *live).CopyTo(merged);
  // The side the merge did not start from. It is only compared with live below, to learn whether
  // the storage figures still have to be fetched.
  CTarvoBackupConfiguration& other = foldersChanged ? *live : m_BackupConfiguration;
  auto pick = [&](bool userChanged) -> CTarvoBackupConfiguration& { return userChanged ? m_BackupConfiguration : *live; };
  std::vector<BackupSet> chosenSets;
  pick(setsChanged).GetBackupSets(chosenSets);
  merged.SetBackupSets(chosenSets);
  std::list<std::wstring> chosen;
  pick(filtersChanged).GetFilters(chosen);
  merged.SetFilters(chosen);
  // The list is reused; emptying it keeps filters from ending up among the excluded files.
  chosen.clear();
  pick(excludedChanged).GetExcludedFiles(chosen);
  merged.SetExcludedFiles(chosen);
  // Example: with only folders edited, the merge starts from the working copy and takes sets,
  // filters, exclusions and these figures from live. With only filters edited it starts from live,
  // which already has the figures, and this block is skipped.
  if (&other == live) {
    QuotaRecord quota;
    if (live->GetQuota(quota)) merged.SetQuota(quota);
    std::vector<FolderStorageRecord> storage;
    live->GetFolderStorage(storage);
    merged.SetFolderStorage(storage);
  }
  // The live object is written once, with the finished result, so it never holds a half-merged
  // state from this method.
  merged.CopyTo(*live);
}

bool CSettingsSheet::ConnectionSettingsChanged(CClientConfiguration& updated, CClientConfiguration& old) {
  static const wchar_t* const kKeys[] = {
      L"desktop_name", L"ip_port", L"ip_port_ssl", L"use_ssl", L"username", L"password", L"use_proxy",
      L"proxy_type", L"proxy_server", L"proxy_port", L"proxy_username", L"proxy_password", L"proxy_host",
      L"filters", L"$tcp_nodelay", L"SSLBufferSize", L"$TCPOverrideBufSize", L"$TCPRcvBufSizeK",
      L"$disable_file_watcher", L"limited_backup_override"};
  // Values are compared as text and the first difference decides. A setting that needs a new
  // connection must be in the list, or changing it will not raise m_bReconnectNeeded.
  for (const wchar_t* key : kKeys)
    if (updated.GetString(key) != old.GetString(key)) return true;
  return false;
}

namespace {

COLORREF SheetColour(int index) { return Brand() ? Brand()->GetColor(index) : 0; }

SIZE BitmapSize(HBITMAP bitmap) {
  // A null or unreadable bitmap gives 0 by 0, so callers need no check of their own.
  BITMAP info{};
  if (!bitmap || !GetObjectW(bitmap, sizeof info, &info)) return SIZE{0, 0};
  return SIZE{info.bmWidth, info.bmHeight};
}

}  // namespace

void CSettingsSheet::OnInitDialog() {
  if (m_bTopmost) SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Frees the graphics of an earlier initialisation before the members are overwritten.
  ReleaseLook();
  m_HeaderBrush = CreateSolidBrush(SheetColour(7));
  m_ButtonBrush = CreateSolidBrush(SheetColour(8));
  if (CBrandLoader* brand = Brand()) {
    m_hIcon = LoadAgentIcon(brand->GetIconId(6) ? 6 : 1);
    if (m_hIcon) SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  }
  for (size_t i = 0; i < m_pages.size(); ++i)
    platform::ui::SheetSetTabText(m_hWnd, static_cast<int>(i), m_pages[i]->GetPageTitle());

  CBrandPicture logo;
  const bool logoLoaded = Brand() && Brand()->LoadLogo(logoBasic, logo);
  Check(logoLoaded, "Brand()->LoadLogo( IBrandInterface::logoBasic, GetDC(), m_BitmapLogo )", __LINE__, "SettingsSheet");
  // The sheet takes over the bitmap, which has to outlive the local picture object because each
  // erase paints it; ReleaseLook deletes it.
  if (logoLoaded) m_BitmapLogo = logo.Detach();
  const SIZE logoSize = BitmapSize(m_BitmapLogo);

  // Taller by the header: the buttons keep their place at the bottom, the tabs start below the band and
  // end 20 pixels above where the taller sheet would have stretched them.
  const int grow = m_BitmapLogo ? logoSize.cy + 35 : 85;
  RECT window{};
  GetWindowRect(m_hWnd, &window);
  // Read before the window grows, because the new tab rectangle is worked out from the old one.
  const RECT tabs = platform::ui::SheetTabRect(m_hWnd);
  SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + grow,
               SWP_NOMOVE | SWP_NOZORDER);
  for (int id : {IDOK, IDCANCEL}) {
    if (HWND button = GetDlgItem(m_hWnd, id)) {
      RECT r = ChildRectInParent(m_hWnd, button);
      // Child positions count from the parent's top, so a taller window alone would leave the
      // buttons too high; adding the growth restores their distance from the bottom.
      SetWindowPos(button, nullptr, r.left, r.top + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
  }
  const int top = m_BitmapLogo ? logoSize.cy + 20 : 83;
  // With a logo 60 pixels high, grow is 95 and top is 80, so tabs that reached from 10 to 300 now
  // reach from 80 to 375.
  platform::ui::SheetSetTabRect(m_hWnd, RECT{tabs.left, top, tabs.right, tabs.bottom + grow - 20});
  RECT client{};
  GetClientRect(m_hWnd, &client);
  InvalidateRect(m_hWnd, nullptr, TRUE);

  // The headline beside the logo, at most 470 pixels wide and never past the sheet's edge.
  HDC dc = GetDC(m_hWnd);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(m_hWnd, dc);
  const int x = m_BitmapLogo ? logoSize.cx + 17 : 200;
  // The offset shrinks as the resolution rises: 22 pixels at 96 dpi, 14 at 144.
  const int y = dpi > 0 ? 2112 / dpi : 22;
  // With a client width of 600 and a logo 150 wide, x is 167 and the width 433. A sheet narrower
  // than x gives 0 instead of a negative width.
  const int width = std::max(0, std::min(470, static_cast<int>(client.right) - x));
  m_headline = platform::ui::CreateDialogControl(m_hWnd, L"static", GetUIString(L"ui.dialog.settings.headline", L"Settings"),
                                                 WS_VISIBLE, IDC_HEADLINE, RECT{x, y, x + width, y + 40});
  if (m_headline) {
    LOGFONTW lf{};
    // 18 points in pixels, where the 36 rounds to the nearest: at 96 dpi 1764 / 72 gives 24. The
    // negative sign asks for character height rather than cell height.
    lf.lfHeight = -((18 * (dpi > 0 ? dpi : 96) + 36) / 72);
    lf.lfWeight = FW_BOLD;
    wcscpy(lf.lfFaceName, L"Arial");
    m_headlineFont = CreateFontIndirectW(&lf);
    // The control uses the font without owning it, so the handle is kept in a member until
    // ReleaseLook.
    SendMessageW(m_headline, WM_SETFONT, reinterpret_cast<WPARAM>(m_headlineFont), TRUE);
  }
  // Comes last, when the sheet has its final size.
  FitWindowToWorkArea(m_hWnd);
}

void CSettingsSheet::PaintBands(HDC dc) {
  SetMapMode(dc, MM_TEXT);
  RECT client{};
  GetClientRect(m_hWnd, &client);
  HWND button = GetDlgItem(m_hWnd, IDOK);
  if (!button) button = GetDlgItem(m_hWnd, IDCANCEL);
  if (button) {
    const RECT r = ChildRectInParent(m_hWnd, button);
    // The band starts this far above the button: a height of 23 gives 17 after the division by
    // 1.3, then 8.
    const int half = static_cast<int>((r.bottom - r.top) / 1.3) / 2;
    HPEN pen = CreatePen(PS_SOLID, 1, SheetColour(8));
    HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, m_ButtonBrush);
    Rectangle(dc, 0, r.top - half, client.right, client.bottom);
    // The pen must be out of the device context before it is deleted. The brush is a member and
    // stays alive for the next paint.
    SelectObject(dc, oldPen), SelectObject(dc, oldBrush);
    DeleteObject(pen);
  }
  const SIZE logo = BitmapSize(m_BitmapLogo);
  if (m_BitmapLogo) {
    DrawBrandHeaderBand(dc, client.right, logo, m_HeaderBrush, PS_ENDCAP_FLAT);
    HDC memory = CreateCompatibleDC(dc);
    SelectObject(memory, m_BitmapLogo);
    // The logo is cropped at the client edge, not scaled.
    BitBlt(dc, 0, 0, std::min<int>(logo.cx, client.right), std::min<int>(logo.cy, client.bottom), memory, 0, 0, SRCCOPY);
    DeleteDC(memory);
  }
}

// Sets the text colours and returns the background brush that SheetProc passes to Windows. The
// brushes remain the sheet's; null leaves a control with its default look.
HBRUSH CSettingsSheet::HeaderColours(HDC dc, HWND control) {
  const int id = GetDlgCtrlID(control);
  if (id == IDOK || id == IDCANCEL) {
    SetBkMode(dc, TRANSPARENT);
    return m_ButtonBrush;
  }
  if (id == IDC_HEADLINE) {
    SetTextColor(dc, SheetColour(4));
    SetBkColor(dc, SheetColour(7));
    SetBkMode(dc, TRANSPARENT);
    return m_HeaderBrush;
  }
  return nullptr;
}

// Runs before the look is built and after the sheet ends. Clearing the handles makes a repeated
// call harmless.
void CSettingsSheet::ReleaseLook() {
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(m_BitmapLogo), static_cast<HGDIOBJ>(m_HeaderBrush),
                         static_cast<HGDIOBJ>(m_ButtonBrush), static_cast<HGDIOBJ>(m_headlineFont)})
    if (object) DeleteObject(object);
  if (m_hIcon) DestroyIcon(m_hIcon);
  m_BitmapLogo = nullptr;
  m_HeaderBrush = m_ButtonBrush = nullptr;
  m_headlineFont = nullptr;
  m_hIcon = nullptr;
}

INT_PTR CSettingsSheet::SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* sheet = reinterpret_cast<CSettingsSheet*>(lParam);
    // Set before OnInitDialog, which works on m_hWnd throughout.
    sheet->m_hWnd = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    sheet->OnInitDialog();
    return TRUE;
  }
  auto* sheet = reinterpret_cast<CSettingsSheet*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before WM_INITDIALOG find no sheet pointer and get the default handling.
  if (!sheet || sheet->m_hWnd != window) return 0;
  switch (message) {
    case WM_ERASEBKGND:
      // The dialog's own ground first, then the bands over it.
      DefWindowProcW(window, WM_ERASEBKGND, wParam, lParam);
      sheet->PaintBands(reinterpret_cast<HDC>(wParam));
      return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return reinterpret_cast<INT_PTR>(sheet->HeaderColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
    default:
      return 0;
  }
}

INT_PTR CSettingsSheet::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* page = reinterpret_cast<CSettingsPage*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_INITDIALOG) {
    page = reinterpret_cast<CSettingsPage*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    // Set before the message goes on to WindowProc, so the page's initialisation already finds its
    // window; LocalizeControls would do nothing without it.
    page->m_hWnd = window;
  }
  if (!page) return 0;
  // No exception leaves the page's handlers: a failed one ends the sheet as a cancel.
  try {
    if (message == WM_NOTIFY) {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->code == platform::ui::PSN_SETACTIVE) page->OnSetActive();
      // The answer is inverted: a page whose OnKillActive returns false yields nonzero, which
      // keeps that page active.
      if (header->code == platform::ui::PSN_KILLACTIVE) return !page->OnKillActive();
      return 0;
    }
    LRESULT result = page->WindowProc(message, wParam, lParam);
    // Cleared only after WindowProc, so the page's own WM_DESTROY handling still has its window.
    if (message == WM_DESTROY) page->m_hWnd = nullptr;
    return result;
  } catch (...) {
    ::EndDialog(window, IDCANCEL);
  }
  // Reached only after a caught exception.
  return 0;
}
