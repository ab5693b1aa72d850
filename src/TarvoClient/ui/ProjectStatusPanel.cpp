/*
 * Shows two-way sync as a list of running transfers, a list of finished ones and a header of
 * totals. A report arrives on the scoreboard's thread, is copied into m_LastReport under
 * m_ReportLock, and a posted message brings the work to the window's thread. There RefreshLists
 * takes its own copy, fills the active list, appends to the completed list and ends with
 * UpdateHeader. Paths are split into project and file on the way in, and a double click on a
 * finished row joins them again. Both lists must be attached and set up before rows are loaded or
 * a report is subscribed to.
 */
#include "ui/ProjectStatusPanel.h"

#include <cmath>
#include <cstdlib>
#include <list>

#include "Core/Check.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/LocalizedMessage.h"
#include "config/StringTable.h"
#include "desktop/ShellManager.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/UIHelpers.h"
#include "ui/UIStatics.h"
#include "ui/UIStrings.h"
#include "win_resource.h"

namespace {

const wchar_t kSyncSection[] = L"ui.dialog.sync";
const wchar_t kProjectsCompletedFile[] = L"projects_completed.xml";
// The condition's text for Check, written by hand; it is only a label, so its variable names need
// not match those at the call.
const char kFormatPathCheck[] = "FormatPath( report.projectFolder, r.fileName, projectName, filePath )";
// The arrows of the header: inbound (left) and outbound (right).
constexpr int kInboundArrow = 402;
constexpr int kOutboundArrow = 403;

// Dialog 382 of the program's resources: a page of the progress window.
struct ProjectStatusTemplate {
  ProjectStatusTemplate() : dialog(WS_CHILD | 0x0400 /* DS_CONTROL */, 0, 0, 502, 242, L"%title", L"MS Shell Dlg", 8) {
    dialog.AddItem(IDC_SYNC_HEADER, L"Static", WS_VISIBLE, 14, 7, 356, 34, L"");
    dialog.AddItem(IDC_SYNC_ACTIVE_LABEL, L"Static", WS_VISIBLE, 14, 48, 384, 8, L"%current_transfers");
    dialog.AddItem(IDC_SYNC_ACTIVE, L"SysListView32", WS_VISIBLE | LVS_REPORT | WS_TABSTOP, 14, 60, 472, 72, L"");
    dialog.AddItem(IDC_SYNC_COMPLETED_LABEL, L"Static", WS_VISIBLE, 14, 136, 384, 8, L"%files_completed");
    dialog.AddItem(IDC_SYNC_COMPLETED, L"SysListView32", WS_VISIBLE | LVS_REPORT | WS_TABSTOP, 14, 148, 472, 72, L"");
    dialog.AddItem(IDC_SYNC_OPEN_FOLDER, L"Button", WS_VISIBLE | WS_TABSTOP, 14, 226, 107, 14, L"%button_open_projects");
    // The entry is built from the address and size of the finished buffer, so every AddItem has to
    // come before this line.
    entry = TARVO_RESOURCE_DATA(5, IDD_PROJECT_STATUS, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  // The object's own address is the key of the registration, so the same pointer must be given
  // here as in the constructor.
  ~ProjectStatusTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
// One static object keeps the template registered for as long as the program runs, so the
// constructor of the page needs only the number.
const ProjectStatusTemplate g_projectStatusTemplate;

std::wstring SyncText(const std::wstring& name) { return FormatUIStringInSection(kSyncSection, name); }

// FormatPath as a logged check: a path outside the projects folder is reported and gives empty texts.
void SplitReportPath(const std::wstring& projectFolder, const std::wstring& path, std::wstring& project,
                      std::wstring& file) {
  // FormatPath leaves its outputs alone when it fails, and RefreshLists reuses the same two
  // strings for every record. Without clearing them, a path outside the folder would show the
  // names of the record before it.
  project.clear();
  file.clear();
  Check(FormatPath(projectFolder, path, project, file), kFormatPathCheck, __LINE__, "ProjectStatusPanel");
}

}  // namespace

bool FormatPath(const std::wstring& projectFolder, const std::wstring& path, std::wstring& projectName,
                std::wstring& filePath) {
  // The folder must be the path's beginning up to a separator: "D:\Work" is not inside "D:\Workshop".
  std::wstring project, file;
  // The split goes into local strings first, so the caller's strings keep their old values when
  // the path is refused.
  if (!SplitProjectPath(path, projectFolder, project, file)) return false;
  projectName = project;
  filePath = file;
  // The result of this check is not used: an empty file part is reported, and the function still
  // returns true.
  Check(!filePath.empty(), "filePath.GetLength() > 0", __LINE__, "ProjectStatusPanel");
  return true;
}

std::wstring FormatTransferStatus(const std::wstring& extra, int64_t done, int64_t size) {
  std::wstring text = FormatFileSize(done) + L" of " + FormatFileSize(size);
  if (!extra.empty()) text += L" (" + extra + L")";
  return text;
}

// The parameters are set before the text is chosen, so whichever text is picked can name them. The
// number of files decides first: 0 files gives "complete" or "agent_offline" whatever the bytes
// are, 3 files with 0 bytes gives "files", and 3 files with 10 bytes gives "files_and_bytes". The
// online flag matters only when no files are left.
std::wstring FormatDirectionSummary(int64_t files, int64_t bytes, int64_t rate, bool online) {
  CLocalizedMessage message(kSyncSection);
  message.SetParam(L"files", files);
  message.SetParam(L"bytes", FormatFileSize(bytes));
  message.SetParam(L"byte_rate", FormatTransferRate(rate, FALSE));
  if (files == 0) return message.GetText(std::wstring(online ? L"complete" : L"agent_offline"));
  return message.GetText(std::wstring(bytes > 0 ? L"files_and_bytes" : L"files"));
}

// --- The lists.

void CActiveProjectReport::SetupReport() {
  // The column numbers are also the positions of the items in a row. UpdateActiveRow adds its
  // items in this order and rewrites item 3, so a column that moves here has to move there too.
  AddDirectionImages();
  AddIconColumn(0);
  AddTextColumn(1, L"project_folder", 20, 0, false);
  AddTextColumn(2, L"file", 45, 0, true);
  AddTextColumn(3, L"status", 30, 0, false);
  CSReportCtrl::SetupReport();
}

void CActiveProjectReport::UpdateActiveRow(const std::wstring& key, bool outgoing, const std::wstring& project,
                                           const std::wstring& file, const std::wstring& status) {
  // A row already displayed gets only a new status; its icon, project and file stay as they were
  // first set, since the key is the path they came from.
  if (CSReportRow* row = FindRow(key)) {
    row->SetItemText(3, status);
    return;
  }
  // The row is filled completely before AddRow takes it, and is not touched here afterwards.
  auto* row = new CSReportRow(*this, key);
  row->AddItem(NewIconicItem(outgoing ? 0 : 1));
  row->AddItem(NewStringItem(project));
  row->AddItem(NewStringItem(file));
  row->AddItem(NewStringItem(status));
  AddRow(row);
}

CCompletedProjectReport::CCompletedProjectReport(const std::wstring& section) : CSReportCtrl(section) {
  m_nMaxRows = 500;
  // Descending order on the time column is what puts the newest item at the top.
  m_bSortAscending = false;
}

// These positions are relied on elsewhere: AddCompletedRow adds its items in this order,
// OnRowDblClick reads items 2 and 3 as project and file, and the saved file is read by the main
// window with the same columns.
void CCompletedProjectReport::SetupReport() {
  AddDirectionImages();
  AddIconColumn(0);
  AddTimeColumn(1, L"time_completed", 15, 0, true);
  AddTextColumn(2, L"project_folder", 15, 0, false);
  AddTextColumn(3, L"file", 35, 0, false);
  AddTextColumn(4, L"stat", 30, 0, false);
  CSReportCtrl::SetupReport();
}

void CCompletedProjectReport::AddCompletedTransfer(bool outgoing, const std::wstring& project, const std::wstring& file,
                                                   int64_t size, const std::wstring& extra) {
  // A download of 2 MB changed by "Ann" reads "2 MB received (Ann)"; an upload of the same size
  // with no extra text reads "2 MB sent".
  std::wstring text = FormatFileSize(size) + L" " + SyncText(outgoing ? L"sent" : L"received");
  if (!extra.empty()) text += L" (" + extra + L")";
  AddCompletedRow(outgoing, project, file, text);
}

void CCompletedProjectReport::AddCompletedRow(bool outgoing, const std::wstring& project, const std::wstring& file,
                                              const std::wstring& text) {
  // Finished rows get an empty key because nothing here looks them up again; each call makes a new
  // row, even for a file that is already listed.
  auto* row = new CSReportRow(*this, L"");
  row->AddItem(NewIconicItem(outgoing ? 0 : 1));
  row->AddItem(NewTimestampItem(0));
  row->AddItem(NewStringItem(project));
  row->AddItem(NewStringItem(file));
  row->AddItem(NewStringItem(text));
  AddRow(row);
}

// --- The page.

const std::map<int, SyncAction> CProjectStatusPanel::s_SyncActions = {
    {1, {L"srv_renameFile", 1}},     {2, {L"cl_renameFile", 0}},      {3, {L"srv_deleteFile", 1}},
    {4, {L"cl_deleteFile", 0}},      {5, {L"srv_createFolder", 1}},   {6, {L"cl_createFolder", 0}},
    {7, {L"srv_renameFolder", 1}},   {8, {L"cl_renameFolder", 0}},    {9, {L"srv_deleteFolder", 1}},
    {10, {L"cl_deleteFolder", 0}},   {11, {L"srv_createProject", 1}}, {12, {L"cl_createProject", 0}},
    {13, {L"srv_renameProject", 1}}, {14, {L"cl_renameProject", 0}},  {15, {L"srv_deleteProject", 1}},
    {16, {L"cl_deleteProject", 0}},  {17, {L"cl_file_locked", 0}},    {18, {L"srv_file_locked", 1}},
    {19, {L"cl_file_unlocked", 0}},  {20, {L"srv_file_unlocked", 1}},
};

SyncAction CProjectStatusPanel::LookUpSyncAction(int code) {
  // The table never grows: an unknown code (from a newer service, say) reads as an action of no name.
  auto found = s_SyncActions.find(code);
  // Code 17 gives "cl_file_locked" with direction 0. Code 21 is not in the table and gives the
  // defaults of SyncAction, an empty name and direction 0, which RefreshLists shows as an outgoing
  // row with the text "unknown".
  return found == s_SyncActions.end() ? SyncAction() : found->second;
}

CProjectStatusPanel::CProjectStatusPanel(CTarvoScoreboard* scoreboard)
    : CUnifiedProgressPage(IDD_PROJECT_STATUS), m_scoreboard(scoreboard), m_completed(kSyncSection), m_active(kSyncSection) {}

// The flag makes a second call harmless: once the page has been told to stop, the call from the
// destructor finds it false and leaves the scoreboard alone.
void CProjectStatusPanel::StopListening() {
  if (m_subscribed && m_scoreboard) m_scoreboard->Unsubscribe(this);
  m_subscribed = false;
}

// The scoreboard holds a plain pointer to this page. The unsubscribing is done in the destructor's
// body because the lock and the stored report still exist there; they are destroyed after it.
CProjectStatusPanel::~CProjectStatusPanel() { StopListening(); }

// The order matters: each list is attached to its control, then given its columns, and only then
// filled with rows. Subscribing comes last, so no report can arrive before the lists are ready.
BOOL CProjectStatusPanel::OnInitDialog() {
  if (!CUnifiedProgressPage::OnInitDialog()) return FALSE;
  m_header.Attach(GetDlgItem(IDC_SYNC_HEADER));
  m_active.Attach(GetDlgItem(IDC_SYNC_ACTIVE));
  m_active.SetupReport();
  m_completed.Attach(GetDlgItem(IDC_SYNC_COMPLETED));
  m_completed.SetupReport();
  m_completed.m_pRowEventHandler = this;
  LoadCompletedItems();
  // With no report stored yet this returns at once and leaves the loaded rows as they are.
  RefreshLists();
  if (m_scoreboard) {
    m_scoreboard->Subscribe(this);
    m_subscribed = true;
  }
  return TRUE;
}

void CProjectStatusPanel::SaveCompletedItems() {
  // An empty path means there is no file to use, and then nothing is written. LoadCompletedItems
  // must use the same file name, or the list would not come back at the next start.
  const std::wstring path = CompletedItemsFile(kProjectsCompletedFile);
  if (!path.empty()) m_completed.SaveRows(path);
}

void CProjectStatusPanel::LoadCompletedItems() {
  const std::wstring path = CompletedItemsFile(kProjectsCompletedFile);
  if (!path.empty()) m_completed.LoadRows(path);
}

// Runs on the scoreboard's thread, so it touches no list or control. The report is read into a
// local object first, which keeps the lock held only for the copy.
void CProjectStatusPanel::OnScoreboardNotification(const CScoreboardNotification& envelope) {
  if (envelope.GetName() != CScoreboardSyncReport::kName) return;
  // A report that does not read is stored as an empty one, which no refresh shows: the lists stay.
  CScoreboardSyncReport fresh;
  envelope.GetObject(fresh);
  {
    CSLockGuard guard(m_ReportLock);
    m_LastReport.CopyFrom(fresh);
  }
  // The message is posted, not sent, so the scoreboard's thread does not wait for the lists to be
  // redrawn. It carries no data: the window reads m_LastReport when it handles it.
  if (m_hWnd) PostMessageW(m_hWnd, WM_PROJECT_LIST_READY, 0, 0);
}

LRESULT CProjectStatusPanel::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PROJECT_LIST_READY) {
    RefreshLists();
    return TRUE;
  }
  return CUnifiedProgressPage::WindowProc(message, wParam, lParam);
}

BOOL CProjectStatusPanel::OnCommand(WPARAM wParam, LPARAM lParam) {
  const WORD id = LOWORD(wParam);
  if (HIWORD(wParam) == BN_CLICKED && id == IDC_SYNC_OPEN_FOLDER) {
    if (m_scoreboard) m_scoreboard->ShowProjectsFolder();
    return TRUE;
  }
  // The notification code is not tested here, so the command is accepted from a menu or an
  // accelerator as well; the template of this page has no control with this id.
  if (id == IDC_SYNC_SETTINGS_COMMAND) {
    if (m_scoreboard) m_scoreboard->ShowProjectSettings();
    return TRUE;
  }
  return CUnifiedProgressPage::OnCommand(wParam, lParam);
}

// Works on a copy of the report, so the lock is not held while rows are added and the scoreboard's
// thread can store the next report meanwhile.
void CProjectStatusPanel::RefreshLists() {
  CScoreboardSyncReport report;
  {
    CSLockGuard guard(m_ReportLock);
    report.CopyFrom(m_LastReport);
  }
  // Nothing has been received, or the last report could not be read: the lists and the header keep
  // what they show.
  if (!report.received) return;
  const std::wstring folder = report.projectFolder;
  std::wstring project, file;

  // The transfers in progress, and those finished since the last report with their final status for
  // this one report; rows of transfers the report no longer names go.
  m_active.BeginRefresh();
  // The row's key is the full local path, here and in the loops over finished transfers below. A
  // transfer that was running and is now finished therefore keeps its row and only gets its last
  // status.
  for (const auto& [key, upload] : report.ActiveUploads()) {
    SplitReportPath(folder, upload.fileName, project, file);
    m_active.UpdateActiveRow(upload.fileName, true, project, file, FormatTransferStatus(L"", upload.bytesCompleted, upload.fileSize));
  }
  for (const auto& [key, download] : report.ActiveDownloads()) {
    SplitReportPath(folder, download.fileName, project, file);
    m_active.UpdateActiveRow(download.fileName, false, project, file,
                             FormatTransferStatus(L"", download.bytesCompleted, download.fileSize));
  }
  // Both lists are kept in locals because they are walked twice: once for the active list, and
  // once more for the completed list after the refresh has ended.
  const std::list<SyncUploadRecord> uploads = report.CompletedUploads();
  const std::list<SyncDownloadRecord> downloads = report.CompletedDownloads();
  for (const SyncUploadRecord& upload : uploads) {
    SplitReportPath(folder, upload.fileName, project, file);
    m_active.UpdateActiveRow(upload.fileName, true, project, file, FormatTransferStatus(L"", upload.bytesCompleted, upload.fileSize));
  }
  for (const SyncDownloadRecord& download : downloads) {
    SplitReportPath(folder, download.fileName, project, file);
    m_active.UpdateActiveRow(download.fileName, false, project, file,
                             FormatTransferStatus(L"", download.bytesCompleted, download.fileSize));
  }
  m_active.EndRefresh();

  // The completed list shows the size of the whole file, not the bytes transferred. Only downloads
  // pass an extra text, the one who changed the file.
  for (const SyncUploadRecord& upload : uploads) {
    SplitReportPath(folder, upload.fileName, project, file);
    m_completed.AddCompletedTransfer(true, project, file, upload.fileSize, L"");
  }
  for (const SyncDownloadRecord& download : downloads) {
    SplitReportPath(folder, download.fileName, project, file);
    m_completed.AddCompletedTransfer(false, project, file, download.fileSize, download.changedBy);
  }
  for (const SyncNotificationItem& item : report.Notifications()) {
    project.clear();
    file.clear();
    // FormatPath is called directly, not through SplitReportPath, because the text need not be a
    // path and a refusal is no error to log. A text such as "Plans" that does not split goes whole
    // into the project column and leaves the file column empty. The strings are cleared by hand
    // above for the same reason as in SplitReportPath.
    FormatPath(folder, item.text, project, file);
    if (project.empty()) project = item.text;
    const SyncAction action = LookUpSyncAction(item.sync);
    // A code this table does not know (from a newer service) still reads as words.
    std::wstring text = SyncText(action.name.empty() ? L"unknown" : action.name);
    // The name of the lock's owner is known only from the notification, so it is put in after the
    // text is looked up. Texts without the placeholder pass through unchanged.
    CString shown(text);
    shown.Replace(L"%lockowner%", item.extra.c_str());
    // Direction 0 is this client's own action and so counts as outgoing; direction 1, from the
    // server, gets the incoming icon.
    m_completed.AddCompletedRow(action.direction == 0, project, file, shown);
  }
  UpdateHeader();
}

// The lock is released before the texts are gathered, because GetInboundSummary and
// GetOutboundSummary each take it themselves.
void CProjectStatusPanel::UpdateHeader() {
  CScoreboardSyncReport report;
  {
    CSLockGuard guard(m_ReportLock);
    report.CopyFrom(m_LastReport);
  }
  std::map<std::wstring, std::wstring> texts = {
      {L"header_sync_in", SyncText(L"sync_in")},
      {L"value_sync_in", GetInboundSummary()},
      {L"header_sync_out", SyncText(L"sync_out")},
      {L"value_sync_out", GetOutboundSummary()},
  };
  const std::map<std::wstring, std::wstring> icons = {{L"icon_in", MarkupImageTag(kInboundArrow, 0, 0)},
                                                      {L"icon_out", MarkupImageTag(kOutboundArrow, 0, 0)}};
  if (!report.received) {
    SetTabImage(1);
    return;
  }
  // A value of 3 shows "Almost done!", 5 or more shows a duration, and 0 or less shows nothing.
  // Both keys are set in either case, so the template has a value for each.
  if (report.allLeft > 0) {
    texts[L"header_time_left"] = SyncText(L"time_left");
    texts[L"value_time_left"] = report.allLeft < 5 ? L"Almost done!" : FormatDuration(static_cast<int>(report.allLeft));
  } else {
    texts[L"header_time_left"] = L"";
    texts[L"value_time_left"] = L"";
  }
  // The texts are data (escaped): a project name or a translation with "&" or "<" still shows.
  m_header.SetMarkupText(FillMarkupTemplate(_S2W(SyncProgressMarkup), texts, icons));
  // Image 8 stands for a running sync and 7 for an idle one; without a scoreboard the page counts
  // as idle.
  SetTabImage(m_scoreboard && m_scoreboard->IsSyncActive() ? 8 : 7);
}

// Count, bytes and rate are taken from one report, as the lock is held until the text is made.
// Signs are dropped and the rate loses its fraction: an upC of -3 counts as 3 files, and an upBps
// of -1536.7 becomes 1536.
std::wstring CProjectStatusPanel::GetOutboundSummary() {
  CSLockGuard guard(m_ReportLock);
  if (!m_LastReport.received) return std::wstring();
  return FormatDirectionSummary(std::llabs(m_LastReport.upC), std::llabs(m_LastReport.upS),
                                static_cast<int64_t>(std::fabs(m_LastReport.upBps)),
                                m_scoreboard && m_scoreboard->IsOnline());
}

std::wstring CProjectStatusPanel::GetInboundSummary() {
  CSLockGuard guard(m_ReportLock);
  if (!m_LastReport.received) return std::wstring();
  return FormatDirectionSummary(std::llabs(m_LastReport.dnC), std::llabs(m_LastReport.dnS),
                                static_cast<int64_t>(std::fabs(m_LastReport.dnBps)),
                                m_scoreboard && m_scoreboard->IsOnline());
}

// Builds the path again from the row's texts, under the projects folder of the current settings
// and not that of the report that made the row. With the folder "D:\Work", the project "Plans" and
// the file "a.txt" it shows "D:\Work\Plans\a.txt".
void CProjectStatusPanel::OnRowDblClick(CSReportRow* row, const ReportClickArgs*) {
  if (!row) return;
  CClientConfiguration* settings = g_ClientSettings();
  const std::wstring folder = settings ? settings->GetProjectsFolderPath() : std::wstring();
  CReportItem* project = row->GetItem(2);
  CReportItem* file = row->GetItem(3);
  ShowItem(folder + L"\\" + (project ? project->GetCaption() : L"") + L"\\" + (file ? file->GetCaption() : L""));
}

void CProjectStatusPanel::ShowItem(const std::wstring& path) { ShowInExplorer(path); }
