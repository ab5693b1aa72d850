/*
 * A one-second window timer drives the page: every tick empties the borrowed log, and a message
 * that passes the pause and exclusion choices is masked, broken into lines and added as a row.
 * Clicking a row copies its text into the box below the list. The choices act when a message is
 * drained, so changing one neither removes rows already listed nor brings back messages already
 * dropped. The dialog's template is built and registered by a global object, so it is there before
 * a page can be created.
 */
#include "ui/PipeMessageDialog.h"

#include "Core/Secrets.h"
#include "Core/StringUtil.h"
#include "pipes/NamedPipeMessageLog.h"
#include "ui/DialogTemplate.h"
#include "win_resource.h"

namespace {

const wchar_t kPipeSection[] = L"ui.dialog.pipe_messages";
constexpr DWORD kPipeCheck = BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP;
// DrainMessageLog compares against this id and ignores ticks of any other timer.
constexpr UINT_PTR kDrainTimer = 0;

// Dialog 410 of the program's resources: a page of the progress window (its captions are fixed texts).
struct PipeMessagesTemplate {
  PipeMessagesTemplate() : dialog(WS_CHILD | 0x0400 /* DS_CONTROL */, 0, 0, 502, 242, L"%title", L"MS Shell Dlg", 8) {
    dialog.AddItem(IDC_PIPE_LIST, L"SysListView32", WS_VISIBLE | LVS_REPORT | WS_TABSTOP, 7, 7, 488, 104, L"");
    dialog.AddItem(IDC_PIPE_EXCLUDE_STATUS, L"Button", kPipeCheck, 8, 122, 89, 10, L"Exclude $StatusReport");
    dialog.AddItem(IDC_PIPE_EXCLUDE_SCORES, L"Button", kPipeCheck, 103, 122, 93, 10, L"Exclude $ScoreChange");
    dialog.AddItem(IDC_PIPE_EXCLUDE_INCOMING, L"Button", kPipeCheck, 198, 122, 82, 10, L"Exclude Incoming");
    dialog.AddItem(IDC_PIPE_EXCLUDE_OUTGOING, L"Button", kPipeCheck, 293, 122, 82, 10, L"Exclude Outgoing");
    dialog.AddItem(IDC_PIPE_RESET, L"Button", WS_VISIBLE | WS_TABSTOP, 382, 120, 50, 14, L"Reset");
    dialog.AddItem(IDC_PIPE_PAUSE, L"Button", WS_VISIBLE | WS_TABSTOP, 443, 120, 50, 14, L"Pause");
    dialog.AddItem(IDC_PIPE_TEXT, L"Edit",
                   ES_MULTILINE | ES_READONLY | WS_BORDER | WS_VSCROLL | ES_AUTOHSCROLL | WS_VISIBLE, 7, 137, 488, 96, L"");
    // The entry points into the writer's buffer, so it is filled in after the last AddItem, when
    // address and size are final.
    entry = TARVO_RESOURCE_DATA(5, IDD_PIPE_MESSAGES, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  // The destructor body runs before the members are destroyed, so the registration ends while the
  // template data it points to still exists.
  ~PipeMessagesTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
const PipeMessagesTemplate g_pipeMessagesTemplate;

// The numbers of the rows, one count for the whole process (UI thread).
int64_t g_lastPipeSequence = 0;

}  // namespace

CPipeMessageRow::CPipeMessageRow(CPipeMessageReport& report, const std::wstring& key) : CSReportRow(report, key) {}

CPipeMessageReport::CPipeMessageReport(const std::wstring& section) : CSReportCtrl(section) { m_nMaxRows = 500; }

// The column numbers follow the order in which AddMessage adds its items, and OnRowClick reads
// column 4 by number; change all three together.
void CPipeMessageReport::SetupReport() {
  AddDirectionImages();
  AddIconColumn(0);
  AddNumberColumn(1, L"col_sequence", 8, 1, true);
  AddTimeColumn(2, L"col_timestamp", 20, 1, false);
  AddTextColumn(3, L"col_name", 10, 0, false);
  AddTextColumn(4, L"col_xml", 50, 0, false);
  CSReportCtrl::SetupReport();
}

int64_t CPipeMessageReport::LastSequence() { return g_lastPipeSequence; }

void CPipeMessageReport::AddMessage(bool incoming, const std::wstring& name, const std::wstring& data) {
  // The key is taken before the count goes up: the first row has key "0" and shows 1.
  auto* row = new CPipeMessageRow(*this, std::to_wstring(g_lastPipeSequence));
  row->AddItem(NewIconicItem(incoming ? 1 : 0));
  row->AddItem(NewNumberItem(++g_lastPipeSequence));
  row->AddItem(NewTimestampItem(0));
  row->AddItem(NewStringItem(name));
  row->AddItem(NewStringItem(data));
  AddRow(row);
}

CPipeMessageDialog::CPipeMessageDialog(CNamedPipeMessageLog* log)
    : CUnifiedProgressPage(IDD_PIPE_MESSAGES), m_log(log), m_messages(kPipeSection) {}

// The list control is attached before its columns are set up, and the timer starts last, so the
// first drain finds a finished report.
BOOL CPipeMessageDialog::OnInitDialog() {
  if (!CUnifiedProgressPage::OnInitDialog()) return FALSE;
  SetWindowTextW(GetDlgItem(IDC_PIPE_PAUSE), L"Pause");
  m_messages.Attach(GetDlgItem(IDC_PIPE_LIST));
  m_messages.SetupReport();
  m_messages.m_pRowEventHandler = this;
  SetTimer(m_hWnd, kDrainTimer, 1000, nullptr);
  return TRUE;
}

BOOL CPipeMessageDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) != BN_CLICKED) return CUnifiedProgressPage::OnCommand(wParam, lParam);
  // The boxes are BS_AUTOCHECKBOX, which have already toggled when BN_CLICKED arrives, so this
  // reads the new state.
  auto checked = [this](int id) { return SendMessageW(GetDlgItem(id), BM_GETCHECK, 0, 0) == BST_CHECKED; };
  auto exclude = [this](const wchar_t* name, bool on) {
    if (on) m_excluded.insert(name);
    else m_excluded.erase(name);
  };
  switch (LOWORD(wParam)) {
    case IDC_PIPE_PAUSE:
      // The button names what the next click does, not the current state.
      m_paused = !m_paused;
      SetWindowTextW(GetDlgItem(IDC_PIPE_PAUSE), m_paused ? L"Resume" : L"Pause");
      return TRUE;
    case IDC_PIPE_EXCLUDE_STATUS:
      exclude(L"$StatusReport", checked(IDC_PIPE_EXCLUDE_STATUS));
      return TRUE;
    case IDC_PIPE_EXCLUDE_SCORES:
      exclude(L"$ScoreChanged", checked(IDC_PIPE_EXCLUDE_SCORES));
      return TRUE;
    case IDC_PIPE_EXCLUDE_INCOMING:
      m_excludeIncoming = checked(IDC_PIPE_EXCLUDE_INCOMING);
      return TRUE;
    case IDC_PIPE_EXCLUDE_OUTGOING:
      m_excludeOutgoing = checked(IDC_PIPE_EXCLUDE_OUTGOING);
      return TRUE;
    case IDC_PIPE_RESET: {
      // Every row goes; the text box and the count stay.
      std::vector<CSReportRow*> rows;
      // The row pointers are gathered first, so that removals cannot shift the indexes this loop
      // counts through.
      for (int i = 0; i < m_messages.GetRowCount(); ++i) rows.push_back(m_messages.GetReportRow(i));
      for (CSReportRow* row : rows) m_messages.RemoveReportRow(row);
      m_messages.Populate();
      return TRUE;
    }
  }
  return CUnifiedProgressPage::OnCommand(wParam, lParam);
}

// Masking sees the whole text before line breaks are put in, so a break cannot split what it looks
// for. "<a><b/>" becomes "<a>", CR LF, "<b/>", CR LF; the edit control needs both characters to
// start a new line.
std::wstring CPipeMessageDialog::DisplayText(const std::string& text) {
  const std::string masked = MaskCredentialsInXmlText(text);
  std::string lines;
  lines.reserve(masked.size() + masked.size() / 8);
  for (char c : masked) {
    lines += c;
    if (c == '>') lines += "\r\n";
  }
  return _S2W(lines);
}

void CPipeMessageDialog::DrainMessageLog(UINT_PTR timerId) {
  if (timerId != kDrainTimer || !m_log) return;
  SetTabImage(1);
  bool incoming = false;
  std::wstring name;
  std::string text;
  // The loop keeps popping even when messages are dropped, so neither a pause nor an exclusion
  // lets the log pile up.
  while (m_log->PopOldest(incoming, name, text)) {
    // While paused nothing is kept for later.
    if (m_paused) continue;
    // Either ground is enough: an incoming "$StatusReport" is dropped by its name even while
    // incoming messages are let through. Names must match exactly. A dropped message takes no
    // number, so exclusions leave no gaps in the sequence.
    if ((incoming && m_excludeIncoming) || (!incoming && m_excludeOutgoing) || m_excluded.count(name)) continue;
    m_messages.AddMessage(incoming, name, DisplayText(text));
  }
}

// With no row, or no item in the text column, the box keeps what it showed before.
void CPipeMessageDialog::OnRowClick(CSReportRow* row, const ReportClickArgs*) {
  CReportItem* data = row ? row->GetItem(4) : nullptr;
  if (data) SetWindowTextW(GetDlgItem(IDC_PIPE_TEXT), data->GetCaption().c_str());
}
