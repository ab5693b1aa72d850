/*
 * Puts up a timed question about deleted files and folders and posts the answer to the scoreboard.
 * A static object registers the dialog's resource before a dialog can be created. OnInitDialog
 * fixes a deadline and starts a timer; the ticks redraw the message with the time left until the
 * deadline passes, which counts as a cancel. Both buttons and the timeout end in Answer, while
 * UpdateCounts can close the dialog without one.
 */
#include "ui/FileDeleteWarningDlg.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "Core/StringUtil.h"
#include "config/DisplayFormats.h"
#include "config/StringTable.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/UIStatics.h"
#include "win_resource.h"

namespace {

constexpr DWORD kWarningStyles = 0x80000000 | 0x00C00000 | 0x80;  // popup, caption, modal frame: no close box
constexpr int kDeleteIcon = 7;
// From this many seconds left down, the time line is red.
constexpr int64_t kRedSeconds = 61;

// Dialog 423 of the program's resources.
struct DeleteWarningTemplate {
  // The texts of the form "%name" are placeholders that get replaced by translated strings when
  // the template is localised.
  DeleteWarningTemplate() : dialog(kWarningStyles, 0, 0, 309, 176, L"%title", L"MS Shell Dlg", 8) {
    dialog.AddItem(IDC_DELETE_WARNING_MESSAGE, L"Static", WS_VISIBLE, 7, 7, 295, 136, L"");
    dialog.AddItem(IDC_DELETE_WARNING_HOLD, L"Button", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 7, 157, 150, 10,
                   L"%do_not_show");
    dialog.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 160, 155, 70, 14, L"%confirm");
    dialog.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 232, 155, 70, 14, L"%restore");
    // The entry takes the address and size of the template's units, so it has to come after the
    // last AddItem, which may move the units and makes them grow.
    entry = TARVO_RESOURCE_DATA(5, IDD_FILE_DELETE_WARNING, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  // Runs before the members are destroyed, so the resource is withdrawn while its units still
  // exist.
  ~DeleteWarningTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
const DeleteWarningTemplate g_deleteWarningTemplate;

}  // namespace

CFileDeleteWarningDlg::CFileDeleteWarningDlg(HWND parent, int64_t folders, int64_t files, CTarvoScoreboard* scoreboard)
    : CTarvoDialog(IDD_FILE_DELETE_WARNING, FALSE, FALSE, parent),
      m_FileCount(files),
      m_FolderCount(folders),
      m_scoreboard(scoreboard) {}

int64_t CFileDeleteWarningDlg::Now() const {
  return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
}

BOOL CFileDeleteWarningDlg::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  m_Message.Attach(GetDlgItem(IDC_DELETE_WARNING_MESSAGE));
  m_DoNotShow = GetDlgItem(IDC_DELETE_WARNING_HOLD);
  // The deadline is a point in time, not a count of ticks, so late or dropped timer messages don't
  // lengthen the wait.
  m_Deadline = Now() + kDeleteWarningSeconds;
  MessageBeep(MB_ICONINFORMATION);
  UpdateMessage(kDeleteWarningSeconds);
  // With a tick every 5 seconds the time shown goes 330, 325, 320 and so on; the first red value
  // is normally 60.
  SetTimer(m_hWnd, kDeleteWarningTimer, 5000, nullptr);
  return TRUE;
}

void CFileDeleteWarningDlg::UpdateMessage(int64_t secondsLeft) {
  const std::wstring section = GetStringSection();
  // If the clock is set back, the time left could exceed the full period; the text then stays at
  // 330 seconds.
  const int seconds = static_cast<int>(std::min<int64_t>(secondsLeft, kDeleteWarningSeconds));
  const std::map<std::wstring, std::wstring> values = {{L"files", std::to_wstring(m_FileCount)},
                                                       {L"folders", std::to_wstring(m_FolderCount)},
                                                       {L"time_left", FormatDuration(seconds)}};
  std::map<std::wstring, std::wstring> texts;
  for (const wchar_t* name : {L"heading", L"msg1", L"msg2", L"msg3"})
    texts[name] = ExpandUIText(GetUIString(section + L"." + name, L""), values);
  // 62 seconds left is still black, 61 is red.
  texts[L"color"] = secondsLeft > kRedSeconds ? L"Black" : L"Red";
  // The texts are data (escaped, so a translation with "&" or "<" still shows); the icon is markup.
  m_Message.SetMarkupText(FillMarkupTemplate(DeleteWarningMarkup, texts,
                                             {{L"icon", BrandMarkupImageTag(kDeleteIcon, 0, 0) + L"  "}}));
}

void CFileDeleteWarningDlg::OnTimer(UINT_PTR id) {
  if (id != kDeleteWarningTimer) return CTarvoDialog::OnTimer(id);
  const int64_t left = m_Deadline - Now();
  if (left > 0) UpdateMessage(left);
  else OnCancel();
}

void CFileDeleteWarningDlg::Answer(int response, int result) {
  // Stopped first, so that no further tick can answer a second time.
  KillTimer(m_hWnd, kDeleteWarningTimer);
  if ((m_FileCount > 0 || m_FolderCount > 0) && m_scoreboard) {
    // The box is read while its window still exists, and its state goes out with a restore or a
    // timeout as well as with a confirmation.
    const bool hold = m_DoNotShow && SendMessageW(m_DoNotShow, BM_GETCHECK, 0, 0) == BST_CHECKED;
    m_scoreboard->SendSyncConfirmDeleteResponse(response, hold);
  }
  EndDialog(result);
}

void CFileDeleteWarningDlg::OnOK() { Answer(1, IDOK); }

void CFileDeleteWarningDlg::OnCancel() { Answer(0, IDCANCEL); }

void CFileDeleteWarningDlg::UpdateCounts(int64_t folders, int64_t files) {
  m_FolderCount = folders;
  m_FileCount = files;
  // Nothing left to confirm: the dialog ends without an answer.
  if (folders <= 0 && files <= 0 && m_hWnd) {
    KillTimer(m_hWnd, kDeleteWarningTimer);
    EndDialog(IDCANCEL);
  }
}
