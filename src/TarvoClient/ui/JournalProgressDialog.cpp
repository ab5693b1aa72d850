/*
 * Turns scoreboard events into rows of an on-screen list. The scoreboard's callbacks put their
 * event into m_events and post a private message; WindowProc answers it by draining the queue, and
 * the drain methods translate what they pop into AddEntry calls. That split keeps the list on the
 * thread that owns the window. OnInitDialog must have attached and set up the journal before the
 * first drain, and StopListening has to run while the queue still exists. The dialog template is
 * built in memory and registered during static initialisation.
 */
#include "ui/JournalProgressDialog.h"

#include "config/DisplayFormats.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "win_crt.h"
#include "win_resource.h"

namespace {

const wchar_t kJournalSection[] = L"ui.dialog.journal";
// The small "x" of each row.
constexpr int kRemoveImage = 399;

// Dialog 397 of the program's resources: a page of the progress window.
struct JournalTemplate {
  JournalTemplate() : dialog(WS_CHILD | 0x0400 /* DS_CONTROL */, 0, 0, 502, 242, L"%title", L"MS Shell Dlg", 8) {
    dialog.AddItem(IDC_JOURNAL_LIST, L"SysListView32", WS_VISIBLE | LVS_REPORT | WS_TABSTOP, 7, 7, 488, 228, L"");
    // Filled after the last AddItem, so that pointer and size cover the whole template. The entry
    // refers to memory of this object's writer, and the object's address is the key the destructor
    // unregisters, so the object has to stay in place.
    entry = TARVO_RESOURCE_DATA(5, IDD_JOURNAL_PROGRESS, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~JournalTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
const JournalTemplate g_journalTemplate;

// The names of the connection states 0 to 5; "" for others.
const wchar_t* OnlineStateName(int64_t state) {
  static const wchar_t* const kNames[] = {L"CON_DISCONNECTED", L"CON_CONNECTING", L"CON_LOGGING_IN",
                                          L"CON_ONLINE",       L"CON_AWATING_RETRY_CONNECT", L"CON_ON_HOLD"};
  // The range check keeps an unexpected number from indexing past the array. Text without a number
  // arrives as 0, because _wtoi64 returns 0 for it, and so reads as the disconnected state.
  return state >= 0 && state <= 5 ? kNames[state] : L"";
}

// "12 files and 1 MB": the large backup's files as sent and its bytes.
std::wstring LargeStoreText(const CScoreboardParameterList& list) {
  return list.GetString(L"files") + L" files and " + FormatFileSize(list.GetInt64(L"bytes"));
}

}  // namespace

// --- The journal.

CJournalRow::CJournalRow(CJournalReport& report, const std::wstring& description)
    : CSReportRow(report, description), m_report(report) {}

void CJournalRow::OnButton(const std::wstring& command) {
  // The removal deletes this row: it is the last thing done here.
  if (command == L"x") m_report.RemoveReportRow(this);
}

CJournalReport::CJournalReport(const std::wstring& section) : CSReportCtrl(section) { m_nMaxRows = 500; }

void CJournalReport::SetupReport() {
  AddImageResource(kRemoveImage, kRemoveImage);
  // The column numbers follow the order in which AddEntry adds its items: time, name, description,
  // button. A change to one needs the same change in the other.
  AddTimeColumn(0, L"col_timestamp", 20, 1, true);
  AddTextColumn(1, L"col_name", 10, 0, false);
  AddTextColumn(2, L"col_description", 70, 0, false);
  AddIconColumn(3);
  CSReportCtrl::SetupReport();
}

void CJournalReport::AddEntry(const std::wstring& name, const std::wstring& description) {
  auto* row = new CJournalRow(*this, description);
  row->AddItem(NewTimestampItem(0));
  row->AddItem(NewStringItem(name));
  row->AddItem(NewStringItem(description));
  // The command must equal the text CJournalRow::OnButton compares, or a click removes nothing.
  row->AddItem(NewButtonItem(L"x", kRemoveImage));
  AddRow(row);
}

// --- The page.

CJournalProgressDialog::CJournalProgressDialog(CTarvoScoreboard* scoreboard)
    : CUnifiedProgressPage(IDD_JOURNAL_PROGRESS), m_scoreboard(scoreboard), m_journal(kJournalSection) {}

void CJournalProgressDialog::StopListening() {
  // The flag makes a second call harmless: the destructor comes here again after an earlier
  // StopListening.
  if (m_subscribed && m_scoreboard) m_scoreboard->Unsubscribe(this);
  m_subscribed = false;
}

CJournalProgressDialog::~CJournalProgressDialog() {
  // Done in the destructor's body, while m_events and m_journal still exist; members are destroyed
  // after it.
  StopListening();
}

BOOL CJournalProgressDialog::OnInitDialog() {
  if (!CUnifiedProgressPage::OnInitDialog()) return FALSE;
  // The subscription hands every current score over: the first row is the online state now.
  if (m_scoreboard) {
    // Events from here on are announced by posted messages, which wait for the message loop, so
    // subscribing ahead of Attach and SetupReport does not put rows into an unprepared list.
    m_scoreboard->Subscribe(this);
    m_subscribed = true;
  }
  m_journal.Attach(GetDlgItem(IDC_JOURNAL_LIST));
  m_journal.SetupReport();
  LoadCompletedItems();
  return TRUE;
}

void CJournalProgressDialog::OnScoreChanged(const CScoreboardScore& score) {
  // Queued before the message is posted, so the drain that answers it finds the score. Without a
  // window the score stays queued for a later drain.
  m_events.PushScore(score.GetKey(), score.GetValue());
  if (m_hWnd) PostMessageW(m_hWnd, WM_JOURNAL_SCORES, 0, 0);
}

void CJournalProgressDialog::OnScoreboardNotification(const CScoreboardNotification& envelope) {
  m_events.PushNotification(envelope);
  if (m_hWnd) PostMessageW(m_hWnd, WM_JOURNAL_NOTIFICATIONS, 0, 0);
}

LRESULT CJournalProgressDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_JOURNAL_SCORES) {
    DrainScoreChanges();
    return TRUE;
  }
  if (message == WM_JOURNAL_NOTIFICATIONS) {
    DrainNotifications();
    return TRUE;
  }
  return CUnifiedProgressPage::WindowProc(message, wParam, lParam);
}

void CJournalProgressDialog::DrainScoreChanges() {
  SetTabImage(1);
  std::wstring key, value;
  // One pass empties the queue, so a message posted for a score already taken finds nothing and
  // does no harm.
  while (m_events.PopScore(key, value)) {
    if (key != L"enum.online.status") continue;
    // A value of "3" adds a row with CON_ONLINE; "9" gives an empty name and no row.
    const std::wstring name = OnlineStateName(_wtoi64(value.c_str()));
    if (!name.empty()) m_journal.AddEntry(L"Online Status", name);
  }
}

void CJournalProgressDialog::DrainNotifications() {
  SetTabImage(1);
  CScoreboardNotification envelope;
  while (m_events.PopNotification(envelope)) {
    struct Kind {
      const wchar_t* notification;
      const wchar_t* type;       // null: the parameter "type"
      const wchar_t* parameter;  // the description's parameter; null: a fixed text or the large backup's
      const wchar_t* fixed;
    };
    static const Kind kKinds[] = {
        {L"notify.server_message", L"Notification", L"msg", nullptr},
        {L"show.message.box", L"Notification", L"msg", nullptr},
        {L"notify.print_complete", L"Print Completed", L"file", nullptr},
        {L"notify.download_complete", L"Downloaded", L"file", nullptr},
        {L"notify.restore_complete", L"Restore Complete", L"restoreName", nullptr},
        {L"notify.restore_cancelled", L"Restore Cancelled", L"restoreName", nullptr},
        {L"notify.large_store.begin", L"Begin Backup", nullptr, nullptr},
        {L"notify.large_store.end", L"Begin Finished", nullptr, nullptr},
        {L"notify.abort.file_transfer", L"Transfer Aborted", L"filename", nullptr},
        {L"notify.disk_space.low", L"Notify", nullptr, L"Low disk space"},
        {L"notify.memory.low", L"Notify", nullptr, L"Low memory"},
        {L"notify.journalling.item", nullptr, L"msg", nullptr},
    };
    // The first matching name ends the search; a notification missing from the table adds no row.
    for (const Kind& kind : kKinds) {
      if (envelope.GetName() != kind.notification) continue;
      // A list that does not read still adds its row, every parameter read as missing.
      CScoreboardParameterList list;
      if (!envelope.GetObject(list)) list = CScoreboardParameterList();
      const std::wstring type = kind.type ? std::wstring(kind.type) : list.GetString(L"type");
      // A fixed text wins over a parameter, and with neither the large backup's text is used.
      const std::wstring description = kind.fixed       ? std::wstring(kind.fixed)
                                       : kind.parameter ? list.GetString(kind.parameter)
                                                        : LargeStoreText(list);
      m_journal.AddEntry(type, description);
      break;
    }
  }
}
