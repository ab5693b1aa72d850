/*
 * Shows a modal dialog that edits the log level and opens the log file. OnInitDialog fills the
 * combo box from g_LogLevelNames and stores the level itself as item data, which OnOK reads back,
 * so the order of the entries carries no meaning. The path travels through the read-only edit
 * field: it is written there once and read again for viewing. The log sink and the settings may
 * each be missing, and the code handles either case.
 */
#include "ui/LogDialog.h"

#include "Core/LogFile.h"
#include "config/ClientConfiguration.h"
#include "ui/DialogTemplate.h"
#include "ui/UIHelpers.h"
#include "ui/UIStrings.h"
#include "win_commctrl.h"
#include "win_resource.h"
#include "win_shell.h"

const LogLevelChoice g_LogLevelNames[8] = {
    {0, L"ui.dialog.logging.exception"}, {2, L"ui.dialog.logging.warning"}, {1, L"ui.dialog.logging.error"},
    {3, L"ui.dialog.logging.information"}, {4, L"ui.dialog.logging.debug"}, {5, L"ui.dialog.logging.trace"},
    {6, L"ui.dialog.logging.net"}, {7, L"ui.dialog.logging.none"},
};

namespace {

constexpr DWORD kLogDialogStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80;  // popup, caption, system menu, modal frame

// Dialog 108 of the program's resources.
struct LogDialogTemplate {
  LogDialogTemplate() : dialog(kLogDialogStyles, 0, 0, 249, 66, L"Logging", L"MS Shell Dlg", 8) {
    dialog.AddItem(0xFFFF, L"Static", WS_VISIBLE, 7, 9, 50, 8, L"%loglevel");
    // The height of 100 includes the opened list, as Windows counts it for a drop-down combo box;
    // closed, the control takes one line.
    dialog.AddItem(IDC_LOG_LEVEL, L"ComboBox", CBS_DROPDOWNLIST | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL, 60, 7, 182, 100, L"");
    dialog.AddItem(0xFFFF, L"Static", WS_VISIBLE, 7, 27, 50, 8, L"%logfile");
    dialog.AddItem(IDC_LOG_FILE_PATH, L"Edit", WS_VISIBLE | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL, 60, 25, 182, 12, L"");
    dialog.AddItem(IDC_LOG_VIEW, L"Button", WS_VISIBLE | WS_TABSTOP, 7, 45, 70, 14, L"%view");
    dialog.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 137, 45, 50, 14, L"OK");
    dialog.AddItem(IDCANCEL, L"Button", WS_VISIBLE | WS_TABSTOP, 192, 45, 50, 14, L"Cancel");
    entry = TARVO_RESOURCE_DATA(5, IDD_LOG_DIALOG, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~LogDialogTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
const LogDialogTemplate g_logDialogTemplate;

}  // namespace

CLogDialog::CLogDialog(HWND parent) : CTarvoDialog(IDD_LOG_DIALOG, FALSE, FALSE, parent) {}

BOOL CLogDialog::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  HWND list = GetDlgItem(IDC_LOG_LEVEL);
  LogFile* sink = g_LogFile();
  // Without a log sink the information level is preselected.
  const int current = sink ? sink->GetLevel() : 3;
  for (int i = 0; i < kLogLevelChoices; ++i) {
    const std::wstring text = GetUIStringCString(g_LogLevelNames[i].key, L"");
    // The returned index, not the loop counter, addresses the entry in the calls below. The second
    // entry, for example, carries level 2 and the third level 1.
    const auto index = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(index), g_LogLevelNames[i].level);
    if (g_LogLevelNames[i].level == current) SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  const std::wstring path = sink ? sink->GetPath() : std::wstring();
  SetWindowTextW(GetDlgItem(IDC_LOG_FILE_PATH), path.c_str());
  return FALSE;
}

BOOL CLogDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == IDC_LOG_VIEW && HIWORD(wParam) == BN_CLICKED) {
    OnViewLogfile();
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

void CLogDialog::OnViewLogfile() {
  // The desktop's opener gets the file itself: no program is looked up by name.
  const std::wstring path = WindowText(GetDlgItem(IDC_LOG_FILE_PATH));
  // The field is empty when there was no log sink, and then nothing is launched.
  if (!path.empty()) ShellExecuteW(m_hWnd, L"edit", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CLogDialog::OnOK() {
  HWND list = GetDlgItem(IDC_LOG_LEVEL);
  const auto selected = SendMessageW(list, CB_GETCURSEL, 0, 0);
  // With no selection there is no item data to read, so sink and setting keep their level and the
  // dialog just closes.
  if (selected != CB_ERR) {
    const int level = static_cast<int>(SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
    // Sink and settings are updated independently: the running log changes at once even when no
    // settings object exists to keep the level.
    if (LogFile* sink = g_LogFile()) sink->SetLevel(level);
    if (CClientConfiguration* settings = g_ClientSettings()) {
      settings->SetInt(L"loglevel", level);
      settings->Commit();
    }
  }
  CTarvoDialog::OnOK();
}
