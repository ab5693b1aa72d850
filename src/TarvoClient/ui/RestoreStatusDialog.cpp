/*
 * Registers the dialog template of the restore window and runs the window from creation to
 * deletion. Records and the final state come in through QueueRecord and PostFinalState, which only
 * post messages; WindowProc then does the work on the window's thread, through UpdateFromRecord
 * and ShowFinalState. The queue is shared between threads and guarded by its lock, while the
 * controls are filled from the message handlers. CreateDialogWindow has to come first, since
 * without a window nothing is posted or shown. Once HideDialog has cleared m_active, records are
 * still taken off the queue but no longer displayed.
 */
#include "ui/RestoreStatusDialog.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <tuple>
#include <vector>

#include "Core/StringUtil.h"
#include "config/DisplayFormats.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/UIHelpers.h"
#include "ui/UIStatics.h"
#include "ui/UIStrings.h"
#include "win_prompt.h"
#include "win_resource.h"
#include "win_commctrl.h"

namespace {

// The same name as GetStringSection returns in the header; a change to one needs the other.
const wchar_t kRestoreSection[] = L"ui.dialog.restore";
constexpr DWORD kRestoreButton = WS_VISIBLE | WS_TABSTOP;

// Dialog 317 of the program's resources: a popup with caption and system menu and a taskbar button of
// its own, not visible until shown. The rows start at its top: the branded look moves them below the
// logo's band, where the headline stands.
struct RestoreStatusTemplate {
  RestoreStatusTemplate() : dialog(0x80000000 | 0x00C00000 | WS_SYSMENU, 0, 0, 400, 225, L"%title", L"MS Shell Dlg", 8) {
    dialog.AddItem(IDC_HEADLINE, L"Static", WS_VISIBLE, 7, 7, 300, 20, L"");
    dialog.AddItem(IDC_RESTORE_TEXT, L"Static", WS_VISIBLE, 7, 7, 386, 40, L"");
    dialog.AddItem(IDC_RESTORE_PROGRESS, L"msctls_progress32", WS_VISIBLE, 7, 51, 386, 10, L"");
    dialog.AddItem(IDC_RESTORE_ACTIVE, L"SysListView32", WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | WS_TABSTOP,
                   7, 65, 386, 62, L"");
    dialog.AddItem(IDC_RESTORE_COMPLETED, L"SysListView32", WS_VISIBLE | LVS_REPORT | WS_TABSTOP, 7, 131, 386, 62, L"");
    dialog.AddItem(IDC_RESTORE_CANCEL, L"Button", kRestoreButton, 229, 203, 80, 14, L"%cancel");
    dialog.AddItem(IDC_CLOSE_BUTTON, L"Button", kRestoreButton, 313, 203, 80, 14, L"%close");
    dialog.AddItem(IDC_RESTORE_UNUSED, L"Static", 0, 7, 203, 10, 10, L"");
    // The entry is built after the last AddItem, because it takes the address and size of the
    // finished template.
    entry = TARVO_RESOURCE_DATA(5, IDD_RESTORE_STATUS, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~RestoreStatusTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
// Its constructor registers the template and its destructor removes it, so the resource is there
// for as long as this object lives.
const RestoreStatusTemplate g_restoreStatusTemplate;

// Right-aligned in the list view's format.
constexpr int kRight = 1;
// The widths of each table add up to 100 (8 + 62 + 15 + 15, and 85 + 15). The order of the columns
// is the order in which UpdateFromRecord gives the cells of a row, so the two change together.
const ListColumnDef kActiveColumns[] = {
    {L"percent", 8, kRight}, {L"files_in_progress", 62, 0}, {L"copied", 15, kRight}, {L"size", 15, kRight}};
const ListColumnDef kCompletedColumns[] = {{L"files_completed", 85, 0}, {L"size", 15, kRight}};

// What a completed row sorts by: its name, and its size as a text of fixed width that sorts as the
// number does (a folder has none and sorts before every file).
std::unique_ptr<ListRowData> CompletedRowData(const std::wstring& name, const RestoreFileEntry* file) {
  auto data = std::make_unique<ListRowData>();
  data->first = name;
  if (file) {
    wchar_t key[24];
    // Zero padding makes text order match number order: 9 and 10 become "...09" and "...10", where
    // plain "9" would sort after "10". Twenty digits hold every int64_t value, and a negative size
    // counts as 0 so that no minus sign disturbs the order.
    swprintf(key, 24, L"%020lld", static_cast<long long>(std::max<int64_t>(file->fileSize, 0)));
    data->second = key;
  }
  return data;
}

int FilePercent(const RestoreFileEntry& entry) {
  // Avoids dividing by zero; an empty file therefore shows 0.
  if (entry.fileSize <= 0) return 0;
  const double percent = static_cast<double>(entry.bytesTransferred) / static_cast<double>(entry.fileSize) * 100.0;
  // The fraction is cut off, not rounded: 999 of 1000 bytes is 99.9 and shows 99. The clamp covers
  // a transferred count above the size.
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

// The last non-empty piece of the path between backslashes.
std::wstring LastPiece(const std::wstring& path) {
  std::wstring last;
  size_t start = 0;
  // The end of the path closes the last piece, and an empty piece leaves the result alone:
  // "C:\Restored\" gives "C:", "Restored" and an empty piece, so "Restored" is returned. An empty
  // path gives an empty name.
  while (start <= path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start) last = path.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

}  // namespace

// The owner is only stored here and used when CreateDialogWindow makes the window. The start time
// is that of construction, not of the window being shown.
CRestoreStatusDialog::CRestoreStatusDialog(HWND parent, int restoreId, const std::wstring& path, CTarvoScoreboard* scoreboard)
    // The base brings no window to the front for a window made hidden in the background: no parent there.
    : CTarvoDialog(IDD_RESTORE_STATUS, TRUE, FALSE, nullptr),
      m_owner(parent),
      m_restoreId(restoreId),
      m_path(path),
      m_scoreboard(scoreboard),
      m_startTime(static_cast<int64_t>(std::time(nullptr))) {}

CRestoreStatusDialog::~CRestoreStatusDialog() = default;

int64_t CRestoreStatusDialog::Now() const { return static_cast<int64_t>(std::time(nullptr)); }

bool CRestoreStatusDialog::CreateDialogWindow() {
  if (!Create(m_owner)) return false;
  UpdateWindow(m_hWnd);
  return true;
}

std::wstring CRestoreStatusDialog::SectionText(const std::wstring& name,
                                               const std::map<std::wstring, std::wstring>& values) const {
  return FormatUIStringInSection(kRestoreSection, name, values);
}

BOOL CRestoreStatusDialog::OnInitDialog() {
  if (!CTarvoDialog::OnInitDialog()) return FALSE;
  m_restoreName = LastPiece(m_path);
  if (HWND headline = GetDlgItem(IDC_HEADLINE)) SetWindowTextW(headline, SectionText(L"headline").c_str());
  m_progress.Attach(GetDlgItem(IDC_RESTORE_TEXT));
  // With this range UpdateFromRecord can set the bar's position directly in percent.
  SendMessageW(GetDlgItem(IDC_RESTORE_PROGRESS), PBM_SETRANGE32, 0, 100);
  // make_tuple turns the column arrays into pointers, which gives both tuples the same type but
  // loses the array lengths. The counts 4 and 2 must therefore be kept equal to the sizes of the
  // tables.
  for (auto [id, store, name, defs, count] :
       {std::make_tuple(IDC_RESTORE_ACTIVE, &m_activeColumns, L"Restore.Active", kActiveColumns, 4),
        std::make_tuple(IDC_RESTORE_COMPLETED, &m_completedColumns, L"Restore.Completed", kCompletedColumns, 2)}) {
    HWND list = GetDlgItem(id);
    RECT client{};
    GetClientRect(list, &client);
    store->SetupColumns(name, count, defs, kRestoreSection, client.right - client.left);
    store->Attach(list);
  }
  // Comes last, when the text and both lists are attached, so that whatever the client sends after
  // registration finds them ready.
  if (CRestoreClient* client = CRestoreClient::Instance()) client->RegisterPage(m_restoreId, this);
  return TRUE;
}

void CRestoreStatusDialog::ShowDialog() {
  if (!m_hWnd) return;
  SetWindowTextW(GetDlgItem(IDC_RESTORE_CANCEL), SectionText(L"cancel").c_str());
  SetWindowTextW(GetDlgItem(IDC_CLOSE_BUTTON), SectionText(L"close").c_str());
  SetWindowTextW(m_hWnd, SectionText(L"title", {{L"path", m_restoreName}}).c_str());
  ShowWindow(m_hWnd, SW_SHOW);
}

// Clearing m_active stops the display of further records, and nothing here sets it again, not even
// ShowDialog. With destroy set the object is gone on return, so it must have been made with new
// and the caller must not touch it afterwards.
void CRestoreStatusDialog::HideDialog(bool destroy) {
  m_active = false;
  if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
  if (!destroy) return;
  // Must precede the delete: WM_DESTROY reaches WindowProc during this call and saves the column
  // widths from the members.
  DestroyWindow();
  delete this;
}

void CRestoreStatusDialog::OnCancel() {
  // Unlike HideDialog, this leaves m_active set, so the hidden window keeps applying records and
  // is up to date when shown again.
  if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
}

void CRestoreStatusDialog::QueueRecord(const CRestoreRecord& record) {
  {
    // The lock is released before the message is posted, so the window's thread does not wait on
    // it when it wakes. A record queued before there is a window stays until a later message
    // empties the queue.
    CSLockGuard guard(m_queueLock);
    m_queue.push_back(record);
  }
  if (m_hWnd) PostMessageW(m_hWnd, WM_RESTORE_RECORDS, 0, 0);
}

void CRestoreStatusDialog::PostFinalState(RestoreEnd end) {
  // An end other than Completed or Cancelled is reported as failed. Because the message is posted,
  // it lines up behind the messages of records queued earlier, and those are applied first.
  const UINT message = end == RestoreEnd::Completed   ? WM_RESTORE_COMPLETED
                       : end == RestoreEnd::Cancelled ? WM_RESTORE_CANCELLED
                                                      : WM_RESTORE_FAILED;
  if (m_hWnd) PostMessageW(m_hWnd, message, 0, 0);
}

LRESULT CRestoreStatusDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      // The widths the user gave the columns are kept for the next restore's window.
      m_activeColumns.SaveColumnWidths();
      m_completedColumns.SaveColumnWidths();
      break;
    case WM_RESTORE_RECORDS:
      // Every record queued, in order: each carries only what was done since the one before.
      for (;;) {
        CRestoreRecord record;
        {
          // Held only to take one record, so QueueRecord is not blocked while the controls are
          // updated. The break leaves the outer loop and releases the lock; a message that finds
          // the queue already emptied by an earlier one does nothing.
          CSLockGuard guard(m_queueLock);
          if (m_queue.empty()) break;
          record = m_queue.front();
          m_queue.pop_front();
        }
        UpdateFromRecord(record);
      }
      return TRUE;
    case WM_RESTORE_COMPLETED:
      ShowFinalState(L"restore_complete");
      return TRUE;
    case WM_RESTORE_CANCELLED:
      ShowFinalState(L"restore_cancelled");
      return TRUE;
    case WM_RESTORE_FAILED:
      ShowFinalState(L"restore_failed");
      return TRUE;
  }
  return CTarvoDialog::WindowProc(message, wParam, lParam);
}

BOOL CRestoreStatusDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_RESTORE_CANCEL) {
    if (!ConfirmCancel()) return TRUE;
    if (m_scoreboard) m_scoreboard->NotifyRestoreUserCancel(m_restoreId);
    // Only hides: the object stays alive until the client calls HideDialog(true).
    HideDialog(false);
    return TRUE;
  }
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_CLOSE_BUTTON) {
    OnCancel();
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

bool CRestoreStatusDialog::ConfirmCancel() {
  return MessageBoxW(m_hWnd, SectionText(L"are_you_sure").c_str(), GetLongProductName().c_str(), MB_YESNO) == IDYES;
}

// Only the lengths are compared, so the path is expected to begin with the restore path. For
// "C:\Restored" the first 11 characters are cut and "C:\Restored\a.txt" shows as "\a.txt", with
// its backslash.
std::wstring CRestoreStatusDialog::ShownName(const std::wstring& path) const {
  // A path that does not reach past the restore path is shown whole.
  return path.size() > m_path.size() ? path.substr(m_path.size()) : path;
}

// The third row has no header, so value3 stands as a second line under the progress; an empty
// value3 leaves it blank.
void CRestoreStatusDialog::SetProgressText(const std::wstring& value2, const std::wstring& value3) {
  // Every value is data (escaped): the restore path and the texts show whatever they hold.
  m_progress.SetMarkupText(FillMarkupTemplate(ThreeRowProgressMarkup, {{L"header1", SectionText(L"restore_path")},
                                                                        {L"value1", m_path},
                                                                        {L"header2", SectionText(L"progress")},
                                                                        {L"value2", value2},
                                                                        {L"header3", L""},
                                                                        {L"value3", value3}}));
}

void CRestoreStatusDialog::UpdateFromRecord(const CRestoreRecord& record) {
  if (!m_hWnd || !m_active) return;
  const RestoreStat& stat = record.stat;
  const std::wstring status = SectionText(
      L"status_message", {{L"restored", std::to_wstring(stat.currentFiles)}, {L"total", std::to_wstring(stat.requestedFiles)}});
  SendMessageW(GetDlgItem(IDC_RESTORE_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(stat.GetPercent()), 0);
  std::wstring time;
  // No time is shown during the first second or without a rate. ResetStartTime sets the start to
  // 0, which makes the first condition true at once.
  if (Now() - m_startTime >= 1 && stat.bytesPerSecond > 0) {
    const std::map<std::wstring, std::wstring> values = {{L"time", FormatDuration(static_cast<int>(stat.secondsLeft))},
                                                         {L"rate", FormatFileSize(stat.bytesPerSecond)}};
    // With 4 seconds left the text is "finishing_up", with 5 it is "time_left".
    time = SectionText(stat.secondsLeft < 5 ? L"finishing_up" : L"time_left", values);
  }
  SetProgressText(status, time);

  // The active list is rebuilt from each record, while the completed list only grows, because a
  // record names just the items finished since the one before. Rows go in at index 0, so the
  // latest stands on top.
  m_activeColumns.DeleteAllItems();
  for (const RestoreFileEntry& entry : record.activeFiles)
    m_activeColumns.InsertRow(0, {std::to_wstring(FilePercent(entry)), ShownName(entry.localPath),
                                  FormatFileSizeCString(entry.bytesTransferred), FormatFileSizeCString(entry.fileSize)},
                              nullptr);
  for (const RestoreFileEntry& entry : record.completedFiles) {
    const std::wstring name = ShownName(entry.localPath);
    m_completedColumns.InsertRow(0, {name, FormatFileSizeCString(entry.fileSize)}, CompletedRowData(name, &entry));
  }
  for (const std::wstring& folder : record.completedFolderPaths)
    m_completedColumns.InsertRow(0, {folder, L""}, CompletedRowData(folder, nullptr));
}

// Works without looking at m_active, so the outcome is set even after the window was hidden. The
// bar and lists keep what the last record left, and Cancel goes because there is nothing more to
// cancel.
void CRestoreStatusDialog::ShowFinalState(const std::wstring& key) {
  SetProgressText(SectionText(key), L"");
  ShowWindow(GetDlgItem(IDC_RESTORE_CANCEL), SW_HIDE);
}
