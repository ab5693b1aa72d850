/*
 * Turns the storage manager's reports into the backup page. The latest report lies in one member
 * under a lock; the posted message makes the window thread copy it out and derive the headline,
 * progress bar, tab image and both lists from that copy. Each reported path is split into an
 * included folder's name and the rest, and the split is cached while the file is in progress.
 * Lists must be attached and set up before saved rows are loaded, and the page subscribes after
 * that. Listening has to stop before the page's members go away.
 */
#include "ui/StorageProgressDialog.h"

#include <algorithm>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/ClientConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/FeatureManager.h"
#include "config/ServerAddresses.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/HtmlDialog.h"
#include "ui/UIHelpers.h"
#include "ui/UIStatics.h"
#include "ui/UIStrings.h"
#include "win_resource.h"
#include "win_commctrl.h"

namespace {

const wchar_t kStoreSection[] = L"ui.dialog.store";
const wchar_t kBackupCompletedFile[] = L"backup_completed.xml";
constexpr DWORD kStoreButton = WS_VISIBLE | WS_TABSTOP;

// Dialog 319 of the program's resources: a page of the progress window.
struct StorageProgressTemplate {
  StorageProgressTemplate() : dialog(WS_CHILD | 0x0400 /* DS_CONTROL */, 0, 0, 502, 242, L"", L"MS Shell Dlg", 8) {
    dialog.AddItem(IDC_STORE_HEADLINE, L"Static", WS_VISIBLE, 7, 4, 488, 34, L"");
    dialog.AddItem(IDC_STORE_PROGRESS, L"msctls_progress32", WS_VISIBLE, 7, 40, 488, 8, L"");
    dialog.AddItem(IDC_STORE_ALERT, L"Button", kStoreButton, 7, 51, 488, 12, L"%alert");
    dialog.AddItem(IDC_STORE_ACTIVE_LABEL, L"Static", WS_VISIBLE, 7, 66, 384, 8, L"%current_transfers");
    dialog.AddItem(IDC_STORE_ACTIVE, L"SysListView32", WS_VISIBLE | LVS_REPORT | WS_TABSTOP, 7, 76, 488, 62, L"");
    dialog.AddItem(IDC_STORE_COMPLETED_LABEL, L"Static", WS_VISIBLE, 7, 142, 384, 8, L"%files_completed");
    dialog.AddItem(IDC_STORE_COMPLETED, L"SysListView32", WS_VISIBLE | LVS_REPORT | WS_TABSTOP, 7, 152, 488, 68, L"");
    dialog.AddItem(IDC_STORE_SETTINGS, L"Button", kStoreButton, 7, 224, 100, 14, L"%backup_settings");
    // The pointer and size are taken after the last AddItem, so they cover the whole template. The
    // entry refers to the writer's buffer, so the writer has to live as long as the registration
    // does.
    entry = TARVO_RESOURCE_DATA(5, IDD_STORAGE_PROGRESS, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  // A destructor body runs before the members are destroyed, so the registration ends while the
  // buffer it refers to still exists.
  ~StorageProgressTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
// Constructing this object is what registers the template, during static initialisation and so
// before main can make a page. Nothing refers to it by name.
const StorageProgressTemplate g_storageProgressTemplate;

std::wstring StoreText(const std::wstring& name, const std::map<std::wstring, std::wstring>& values = {}) {
  return FormatUIStringInSection(kStoreSection, name, values);
}

// "50% completed (512 bytes of 1 KB)".
std::wstring FileStatus(int64_t percent, int64_t bytes, int64_t total) {
  return StoreText(L"file_status",
                   {{L"percent", std::to_wstring(percent)}, {L"bytes", FormatFileSize(bytes)}, {L"total", FormatFileSize(total)}});
}

}  // namespace

// --- The lists.

void CActiveBackupReport::SetupReport() {
  AddTextColumn(0, L"folder_in_progress", 20, 0, false);
  AddTextColumn(1, L"files_in_progress", 55, 0, true);
  AddTextColumn(2, L"status", 35, 0, false);
  CSReportCtrl::SetupReport();
}

// The full path is the key. For a path already listed, the folder and file arguments are ignored
// and just column 2 is rewritten; a new row gets its items in the column order that SetupReport
// declares.
void CActiveBackupReport::UpdateActiveRow(const std::wstring& path, const std::wstring& folder, const std::wstring& file,
                                          const std::wstring& status) {
  if (CSReportRow* row = FindRow(path)) {
    row->SetItemText(2, status);
    return;
  }
  auto* row = new CSReportRow(*this, path);
  row->AddItem(NewStringItem(folder));
  row->AddItem(NewStringItem(file));
  row->AddItem(NewStringItem(status));
  AddRow(row);
}

CCompletedBackupReport::CCompletedBackupReport(const std::wstring& section) : CSReportCtrl(section) {
  m_nMaxRows = 500;
  m_bSortAscending = false;
}

void CCompletedBackupReport::SetupReport() {
  AddTimeColumn(0, L"time_completed", 20, 0, true);
  AddTextColumn(1, L"folder_in_progress", 15, 0, false);
  AddTextColumn(2, L"files_in_progress", 55, 0, false);
  AddTextColumn(3, L"size", 10, 0, false);
  CSReportCtrl::SetupReport();
}

// The items must follow SetupReport's column order: time, folder, file, size. A change to one of
// the two needs the same change in the other.
void CCompletedBackupReport::AddCompletedRow(const std::wstring& folder, const std::wstring& file, int64_t size) {
  auto* row = new CSReportRow(*this, L"");
  row->AddItem(NewTimestampItem(0));
  row->AddItem(NewStringItem(folder));
  row->AddItem(NewStringItem(file));
  row->AddItem(NewStringItem(FormatFileSizeCString(size)));
  AddRow(row);
}

// --- The page.

CStorageProgressDialog::CStorageProgressDialog(CTarvoScoreboard* scoreboard, CTarvoBackupConfiguration* backup)
    : CUnifiedProgressPage(IDD_STORAGE_PROGRESS),
      m_scoreboard(scoreboard),
      m_backup(backup),
      m_active(kStoreSection),
      m_completed(kStoreSection) {
  CFeatureManager* features = g_FeatureManager();
  // Read once, at construction: a missing feature manager counts as project sync off.
  // ShowStorageError asks the manager again at the click.
  m_projectSyncOff = !(features && features->IsEnabled(L'2'));
}

// May be called more than once: clearing the flag keeps the destructor from unsubscribing again
// after an earlier call. The flag is set in OnInitDialog, so a page that never got its window has
// nothing to undo.
void CStorageProgressDialog::StopListening() {
  if (m_subscribed && m_scoreboard) m_scoreboard->Unsubscribe(this);
  m_subscribed = false;
}

// Notifications use the lock and the stored report, so the subscription must end before those
// members are destroyed.
CStorageProgressDialog::~CStorageProgressDialog() {
  StopListening();
}

BOOL CStorageProgressDialog::OnInitDialog() {
  if (!CUnifiedProgressPage::OnInitDialog()) return FALSE;
  m_headline.Attach(GetDlgItem(IDC_STORE_HEADLINE));
  SendMessageW(GetDlgItem(IDC_STORE_PROGRESS), PBM_SETRANGE32, 0, 100);
  // Before the first report the page stands at 100 %, the same state as a finished backup.
  SetProgress(100, m_scoreboard && m_scoreboard->IsOnline());
  m_completed.Attach(GetDlgItem(IDC_STORE_COMPLETED));
  m_completed.SetupReport();
  m_active.Attach(GetDlgItem(IDC_STORE_ACTIVE));
  m_active.SetupReport();
  // Needs the completed list attached and its columns set up, which the lines above do.
  LoadCompletedItems();
  if (m_scoreboard) {
    // Comes last, so that the controls and the saved rows are in place before a report can arrive.
    m_scoreboard->Subscribe(this);
    m_subscribed = true;
  }
  return TRUE;
}

void CStorageProgressDialog::SaveCompletedItems() {
  // An empty path means there is nowhere to keep the list; saving and loading then do nothing.
  const std::wstring path = CompletedItemsFile(kBackupCompletedFile);
  if (!path.empty()) m_completed.SaveRows(path);
}

void CStorageProgressDialog::LoadCompletedItems() {
  const std::wstring path = CompletedItemsFile(kBackupCompletedFile);
  if (!path.empty()) m_completed.LoadRows(path);
}

void CStorageProgressDialog::OnScoreboardNotification(const CScoreboardNotification& envelope) {
  if (envelope.GetType() != CScoreboardStorageReport::kName) return;
  // A report that does not read would show as an empty one ("Complete" at 100 %): the page keeps
  // showing the last good one instead.
  CScoreboardStorageReport report;
  if (!envelope.GetObject(report)) return;
  {
    // The guard's block ends before the post, so the lock is held for the assignment alone.
    CSLockGuard guard(m_reportLock);
    m_latestReport = report;
  }
  // Posting returns without waiting for the window thread, so the notifying thread is not held up
  // by drawing. Without a window the report is just stored.
  if (m_hWnd) PostMessageW(m_hWnd, WM_STORAGE_REPORT, 0, 0);
}

LRESULT CStorageProgressDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_STORAGE_REPORT) {
    OnStorageReport();
    return TRUE;
  }
  return CUnifiedProgressPage::WindowProc(message, wParam, lParam);
}

BOOL CStorageProgressDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_STORE_ALERT) {
    ShowStorageError();
    return TRUE;
  }
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_STORE_SETTINGS) {
    if (m_scoreboard) m_scoreboard->ShowBackupSettings();
    return TRUE;
  }
  return CUnifiedProgressPage::OnCommand(wParam, lParam);
}

void CStorageProgressDialog::ShowStorageError() {
  CFeatureManager* features = g_FeatureManager();
  // Uses the present state of the feature, not m_projectSyncOff: if it was enabled after the page
  // was made, a click on a button still visible does nothing.
  if (features && features->IsEnabled(L'2')) return;
  std::wstring url;
  {
    // The address is copied out so that the lock is free while the modal dialog is open; otherwise
    // the next report would block its thread until the user closed the dialog.
    CSLockGuard guard(m_reportLock);
    url = m_latestReport.storageParams.GetWarningUrl();
  }
  if (url.empty()) return;
  // The address comes from the server: the page shows only one of the service's own https pages.
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // Without settings there is nothing to check the address against, so it is refused and logged as
  // well.
  if (!settings || !IsServiceWebAddress(*settings, g_ClientSettings(), url)) {
    LogClient(L"CSM").Info(L"storage error address not shown (not https on the service's hosts): " + url);
    return;
  }
  ShowWarningPage(url);
}

void CStorageProgressDialog::ShowWarningPage(const std::wstring& url) {
  CHtmlDialog(url, L"ui.dialog.store_error", m_hWnd).DoModal();
}

// Works on its own copy of the report, first correcting the totals, then choosing the headline and
// bar, and last filling the lists.
void CStorageProgressDialog::OnStorageReport() {
  CScoreboardStorageReport report;
  {
    CSLockGuard guard(m_reportLock);
    report = m_latestReport;
  }
  const bool online = m_scoreboard && m_scoreboard->IsOnline();
  const std::wstring url = report.storageParams.GetWarningUrl();
  ShowWindow(GetDlgItem(IDC_STORE_ALERT), m_projectSyncOff && !url.empty() ? SW_SHOW : SW_HIDE);

  // The service's totals follow the server's count, which lags behind the upload queue: a file the
  // report lists as being backed up is pending work even while the totals say nothing is left, so the
  // headline never reads "Complete" over a running upload.
  int64_t filesLeft = report.filesLeft, bytesLeft = report.bytesLeft, bytesTotal = report.bytesTotal;
  int64_t secondsLeft = report.secondsLeft;
  int percent = report.percent;
  if (!report.activeFiles.empty()) {
    int64_t size = 0, sent = 0;
    for (const StorageActiveFile& entry : report.activeFiles) {
      // A negative size counts as 0, and the sent bytes are held between 0 and the size: 1200 sent
      // of 1000 counts as 1000. So size - sent cannot fall below 0.
      size += std::max<int64_t>(entry.fileSize, 0);
      sent += std::clamp<int64_t>(entry.bytesTransferred, 0, std::max<int64_t>(entry.fileSize, 0));
    }
    // Must come before bytesLeft is raised below, since it tests the service's own figure. With
    // 500 of 2000 bytes sent it gives 25; with all 2000 sent it gives 99, because 100 would make
    // SetProgress treat the backup as finished. A total size of 0 gives 0 and avoids the division.
    if (bytesLeft <= 0) percent = size > 0 ? static_cast<int>(std::min<int64_t>(sent * 100 / size, 99)) : 0;
    // The larger figure wins rather than the sum, so files the service already counts are not
    // counted twice. With zero totals and two files of 1000 bytes, 500 sent in all, this gives 2
    // files and 1500 bytes left of 1500; at 500 bytes a second that is 3 seconds.
    filesLeft = std::max<int64_t>(filesLeft, static_cast<int64_t>(report.activeFiles.size()));
    bytesLeft = std::max(bytesLeft, size - sent);
    bytesTotal = std::max(bytesTotal, bytesLeft);
    if (secondsLeft <= 0 && report.bytesPerSecond > 0) secondsLeft = bytesLeft / report.bytesPerSecond;
  }
  // The test for active files is needed besides bytesLeft: a file whose bytes are all sent adds
  // nothing to bytesLeft but is still listed as running.
  const bool pending = bytesLeft > 0 || report.syncRequired || !report.activeFiles.empty();

  std::wstring first, second;
  if (online) {
    first = StoreText(L"message1", {{L"files", std::to_wstring(filesLeft)},
                                    {L"bytes", FormatFileSize(bytesLeft)},
                                    {L"total", FormatFileSize(bytesTotal)}});
  } else if (report.syncRequired) {
    first = StoreText(L"sync_required");
  }
  if (pending) {
    if (online) {
      // A rate of 0 has no usable time left, so a waiting text stands in for it. The time is
      // capped at INT32_MAX before the cast, which could otherwise change its value.
      second = report.bytesPerSecond == 0
                   ? StoreText(L"calculating")
                   : StoreText(L"message2", {{L"time", FormatDuration(static_cast<int>(std::min<int64_t>(secondsLeft, INT32_MAX)))},
                                             {L"rate", FormatFileSize(report.bytesPerSecond)}});
    } else if (!report.syncRequired) {
      second = StoreText(L"not_connected");
    }
    // Overrides the percentage worked out above, online or offline.
    if (report.syncRequired) percent = 0;
  } else {
    // Replaces whatever first row was chosen above, including the online totals, and does so
    // offline too.
    first = StoreText(L"backup_complete");
    percent = 100;
  }
  SetProgress(percent, online);
  SetHeadline(first, second);

  // The active list shows this report's files: each file in progress and each one completed since the
  // last report (at 100 %); the rows of files it no longer names go.
  m_active.BeginRefresh();
  for (const StorageActiveFile& entry : report.activeFiles) {
    std::wstring folder, file;
    // A path outside the included folders is reported by Check and skipped; the remaining files
    // are still handled.
    if (!GetFileSplit(entry.name, folder, file)) {
      Check(false, "FALSE", 260, "StorageProgressDialog");
      continue;
    }
    const std::wstring status =
        !entry.status.empty() ? entry.status : FileStatus(entry.percent, entry.bytesTransferred, entry.fileSize);
    m_active.UpdateActiveRow(entry.name, folder, file, status);
  }
  // Runs after the active files, so a path named in both lists ends with the 100 % status.
  for (const StorageCompletedFile& entry : report.completedFiles) {
    std::wstring folder, file;
    if (!GetFileSplit(entry.name, folder, file)) {
      Check(false, "FALSE", 276, "StorageProgressDialog");
      continue;
    }
    m_active.UpdateActiveRow(entry.name, folder, file, FileStatus(100, entry.fileSize, entry.fileSize));
  }
  m_active.EndRefresh();

  // A second pass that reuses the splits cached by the first. Each split is dropped only here,
  // after its last use, so completed files do not pile up in the cache.
  for (const StorageCompletedFile& entry : report.completedFiles) {
    std::wstring folder, file;
    if (!GetFileSplit(entry.name, folder, file)) {
      Check(false, "FALSE", 300, "StorageProgressDialog");
      continue;
    }
    m_completed.AddCompletedRow(folder, file, entry.fileSize);
    ForgetFileSplit(entry.name);
  }
}

void CStorageProgressDialog::SetProgress(int percent, bool online) {
  const bool storageInfo = m_projectSyncOff && m_scoreboard && !m_scoreboard->GetStorageInfo().empty();
  HWND bar = GetDlgItem(IDC_STORE_PROGRESS);
  int image;
  // Exactly 100 hides the bar, unless project sync is off and the scoreboard has storage
  // information. In that case 100 falls through: online shows a full bar with image 8, offline
  // hides it with image 9.
  if (percent == 100 && !storageInfo) {
    ShowWindow(bar, SW_HIDE);
    image = 7;
  } else if (online) {
    ShowWindow(bar, SW_SHOW);
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    image = 8;
  } else {
    ShowWindow(bar, SW_HIDE);
    image = 9;
  }
  SetTabImage(image);
}

void CStorageProgressDialog::SetHeadline(const std::wstring& first, const std::wstring& second) {
  // Every text is data in the markup (escaped): a path or a translation with "&" or "<" still shows.
  std::map<std::wstring, std::wstring> values;
  // A label is left empty together with its text, so that a row without a value shows no lone
  // heading.
  values[L"header1"] = first.empty() ? std::wstring() : StoreText(L"overall");
  values[L"value1"] = first;
  values[L"header2"] = second.empty() ? std::wstring() : StoreText(L"progress");
  values[L"value2"] = second;
  m_headline.SetMarkupText(FillMarkupTemplate(TwoRowProgressMarkup, values));
}

bool CStorageProgressDialog::GetFileSplit(const std::wstring& path, std::wstring& folder, std::wstring& file) {
  auto cached = m_splits.find(path);
  if (cached != m_splits.end()) {
    folder = cached->second.first;
    file = cached->second.second;
    return true;
  }
  std::wstring name, folderPath;
  // On failure both output strings stay untouched and nothing is cached, so the path is looked up
  // again next time.
  if (!m_backup || !m_backup->FindIncludedFolder(path, name, folderPath)) return false;
  // The file is the path after the folder and the one separator that follows it.
  size_t skip = folderPath.size();
  // With folder "C:\Docs" and path "C:\Docs\a\b.txt", skip goes from 7 to 8 and the file is
  // "a\b.txt". With folder "D:\" the separator is already counted, so "D:\x.txt" gives "x.txt". A
  // path equal to the folder gives an empty file.
  if (skip < path.size() && path[skip] == L'\\') ++skip;
  folder = name;
  file = skip < path.size() ? path.substr(skip) : std::wstring();
  m_splits[path] = {folder, file};
  return true;
}
