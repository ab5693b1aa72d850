#include "ui/MpfWarning.h"

#include "config/ClientConfiguration.h"
#include "config/StringTable.h"
#include "ui/DialogTemplate.h"
#include "ui/UIStatics.h"
#include "win_resource.h"

namespace {

constexpr DWORD kMpfWarningStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80;  // popup, caption, system menu, modal frame

struct MpfKindRow {
  const wchar_t* key;
  bool button;
};
// Kinds 1 to 8: the key of the first line and whether a new folder can be chosen.
const MpfKindRow kMpfKinds[8] = {
    {L"mpf_missing", true},         {L"mpf_invalid_watcher", false}, {L"mpf_create_failed", false},
    {L"mpf_move_failed", false},    {L"mpf_invalid_watcher", true},  {L"mpf_not_owned", true},
    {L"mpf_not_empty", true},       {L"cannot_create_watcher", false},
};

// Dialog 409 of the program's resources.
struct MpfTemplate {
  MpfTemplate() : dialog(kMpfWarningStyles, 0, 0, 299, 109, L"%title", L"MS Shell Dlg", 8) {
    // The warning picture: icon 369 of the module that supplies the template, where it has one.
    dialog.AddItem(0xFFFF, L"Static", WS_VISIBLE | SS_ICON, 7, 7, 21, 20, L"", kMpfWarningIcon);
    dialog.AddItem(IDC_MPF_WARNING_MESSAGE, L"Static", WS_VISIBLE, 36, 7, 256, 74, L"");
    dialog.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 160, 88, 75, 14, L"%select_folder");
    dialog.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 242, 88, 50, 14, L"Cancel");
    entry = TARVO_RESOURCE_DATA(5, IDD_MPF_WARNING, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~MpfTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
const MpfTemplate g_mpfTemplate;

const MpfKindRow* MpfKind(int kind) { return kind >= 1 && kind <= 8 ? &kMpfKinds[kind - 1] : nullptr; }

std::wstring CurrentProjectsFolder() {
  CClientConfiguration* settings = g_ClientSettings();
  return settings ? settings->GetProjectsFolderPath() : std::wstring();
}

}  // namespace

CMpfWarning::CMpfWarning(int kind, std::wstring* newFolder, HWND parent)
    : CTarvoDialog(IDD_MPF_WARNING, FALSE, FALSE, parent), m_nKind(kind), m_pNewFolder(newFolder) {}

BOOL CMpfWarning::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  m_Message.Attach(GetDlgItem(IDC_MPF_WARNING_MESSAGE));
  m_SelectFolder = GetDlgItem(IDOK);
  const std::wstring section = GetStringSection() + L".";
  const MpfKindRow* row = MpfKind(m_nKind);
  // Texts and the folder path are data: escaped, so a path such as "R&D" does not blank the message.
  m_Message.SetMarkupText(FillMarkupTemplate(ProjectsFolderWarningMarkup,
                                             {{L"msg1", row ? GetUIString(section + row->key, L"") : std::wstring()},
                                              {L"msg2", GetUIString(section + L"msg2", L"")},
                                              {L"msg3", GetUIString(section + L"msg3", L"")},
                                              {L"path", CurrentProjectsFolder()}}));
  if (m_SelectFolder) ShowWindow(m_SelectFolder, row && row->button ? SW_SHOW : SW_HIDE);
  return TRUE;
}

void CMpfWarning::OnSelectFolder() {
  // A hidden button gives no choice (Enter included).
  const MpfKindRow* row = MpfKind(m_nKind);
  if (!row || !row->button) return;
  std::wstring chosen;
  if (!BrowseForFolderW(m_hWnd, GetUIString(L"ui.dialog.shares.msg.pickafolder", L""), CurrentProjectsFolder(), chosen))
    return;
  if (m_pNewFolder) *m_pNewFolder = chosen;
  EndDialog(IDOK);
}
