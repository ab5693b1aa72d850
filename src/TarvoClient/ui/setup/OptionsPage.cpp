// The backup options page.
#include "ui/setup/OptionsPage.h"

#include <algorithm>

#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "backup/TarvoBackupConfiguration.h"
#include "config/BrandLoader.h"
#include "config/PathTools.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "ui/AccountHandlerCallback.h"
#include "ui/DialogTemplate.h"
#include "ui/ShellRoots.h"
#include "ui/UIHelpers.h"
#include "ui/UIStrings.h"
#include "win_resource.h"
#include "win_shellfolder.h"
#include "win_sysinfo.h"

namespace {

// Lets the user choose what to back up first: a default folder, a folder picked by browsing, or
// nothing yet. OnInitDialog offers the default and moves to the browsing choice when
// IsFolderAcceptable refuses it. Browse passes a picked folder through the same check, and
// ShowFolder puts it into a label. That label is where the page keeps the picked folder: Browse
// starts from its text and OnOK reads it back. OnOK then rewrites the folder list of the
// controller's backup configuration. The dialog template is registered by a static object, as the
// page is created by its id.
constexpr DWORD kGroup = 0x00020000;  // WS_GROUP
// The closing 0 is no control's id; it marks the end of the list for the radio helpers.
const int kRadios[] = {IDC_OPTIONS_DEFAULT, IDC_OPTIONS_OTHER, IDC_OPTIONS_SKIP, 0};

struct OptionsTemplate {
  OptionsTemplate() : writer(kPageDialogStyles, 0, 0, 336, 254, L"%title", L"MS Shell Dlg", 8) {
    // WS_GROUP stands on the first radio button alone, so the two that follow belong to its group
    // and the arrow keys move among the three.
    writer.AddItem(IDC_OPTIONS_DEFAULT, L"Button", kVisibleChild | kGroup | BS_AUTORADIOBUTTON, 35, 63, 119, 10,
                   L"My Documents / My Documents");
    writer.AddItem(IDC_OPTIONS_OTHER, L"Button", kVisibleChild | BS_AUTORADIOBUTTON, 35, 76, 77, 10, L"%folder");
    writer.AddItem(IDC_OPTIONS_SKIP, L"Button", kVisibleChild | BS_AUTORADIOBUTTON, 35, 89, 77, 10, L"%skip");
    writer.AddItem(IDC_OPTIONS_BROWSE, L"Button", kVisibleChild, 221, 75, 43, 14, L"%browse");
    writer.AddItem(IDC_WIZARD_BACK, L"Button", kVisibleChild, 279, 185, 50, 14, L"%prev");
    writer.AddItem(IDOK, L"Button", kVisibleChild | BS_DEFPUSHBUTTON, 279, 233, 50, 14, L"%next");
    writer.AddItem(IDCANCEL, L"Button", kVisibleChild, 279, 198, 50, 14, L"%cancel");
    writer.AddItem(IDC_HEADLINE, L"Static", kVisibleChild, 78, 7, 194, 23, L"%headline");
    writer.AddItem(static_cast<DWORD>(-1), L"Static", kVisibleChild, 10, 50, 282, 13, L"%message");
    writer.AddItem(1118, L"Static", WS_CHILD | SS_BITMAP, 35, 177, 15, 13, L"");
    writer.AddItem(IDC_OPTIONS_NOTE, L"Static", kVisibleChild, 52, 216, 113, 27, L"%changed_later");
    writer.AddItem(IDC_OPTIONS_FOLDER_LABEL, L"Static", kVisibleChild | SS_PATHELLIPSIS, 120, 76, 97, 8, L"");
    writer.AddItem(IDC_OPTIONS_PICTURE, L"Static", kVisibleChild | SS_BITMAP, 170, 202, 15, 13, L"");
    writer.AddItem(IDC_OPTIONS_TYPES, L"Static", kVisibleChild, 35, 123, 119, 31, L"Backup types here");
    writer.AddItem(IDC_OPTIONS_TYPES_LABEL, L"Static", kVisibleChild, 19, 111, 243, 8, L"%backup_types");
    writer.AddItem(IDC_OPTIONS_HEADER, L"Static", kVisibleChild, 7, 0, 322, 43, L"Static");
    // Taken after the last AddItem, when the writer's buffer has its final address and size. The
    // writer stays a member because the entry refers to that buffer.
    entry = TARVO_RESOURCE_DATA(5, IDD_SETUP_OPTIONS, writer.Units().data(), writer.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~OptionsTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter writer;
  platform::ResourceEntry entry;
};
const OptionsTemplate g_optionsTemplate;

// Matches "C:", "C:\" and "C:/", but not "C:\a". The size tests come first and keep the indexing
// within the text.
bool IsDriveRoot(const std::wstring& path) {
  return (path.size() == 2 || (path.size() == 3 && (path[2] == L'\\' || path[2] == L'/'))) && path[1] == L':';
}

}  // namespace

CBrisknoteSetupDialog3::CBrisknoteSetupDialog3(CAccountHandlerCallback* controller)
    : CTarvoDialog(IDD_SETUP_OPTIONS, TRUE, TRUE, nullptr) {
  SetPageController(controller);
}

CBrisknoteSetupDialog3::~CBrisknoteSetupDialog3() {
  // A static control does not take over a bitmap given with STM_SETIMAGE, so the page frees it.
  if (m_picture) DeleteObject(m_picture);
}

void CBrisknoteSetupDialog3::ShowBrandPicture() {
  HWND control = GetDlgItem(IDC_OPTIONS_PICTURE);
  CBrandLoader* brand = Brand();
  const int id = brand ? brand->GetBitmapId(1) : 0;
  if (!control || id == 0) return;
  // The place is measured before the picture is set, as the control resizes itself to the bitmap
  // and the template's size would be lost.
  const RECT own = ChildRectInParent(m_hWnd, control);
  m_picture = LoadBitmapW(static_cast<HINSTANCE>(brand->GetBrandModule()), MAKEINTRESOURCEW(id));
  if (!m_picture) return;
  SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_picture));
  // A bitmap static takes its picture's size: the control keeps the place the template gives it.
  SetWindowPos(control, nullptr, own.left, own.top, own.right - own.left, own.bottom - own.top, SWP_NOZORDER);
}

std::wstring CBrisknoteSetupDialog3::GetCancelConfirmation() { return GetUIString(L"ui.wizard.cancel.message", L""); }
// OnInitDialog names and checks this folder, and OnOK asks for it again to include it, so an
// override should answer the same both times.
std::wstring CBrisknoteSetupDialog3::DefaultPath() {
  std::wstring path = GetBrandDefaultPath();
  // A brand that names no folder of its own offers the user's documents folder, where there is one.
  if (path.empty() && GetSpecialFolderPath(CSIDL_PERSONAL, path) && !FolderBrowser::IsFolder(path)) path.clear();
  return path;
}

bool CBrisknoteSetupDialog3::ChooseFolder(std::wstring& path) {
  std::wstring chosen;
  // The browser's OK follows this page's check of the folder the user is at.
  auto acceptable = [this](const std::wstring& folder) { return IsFolderAcceptable(folder); };
  // The path is both the browser's starting point and the result; on cancel it keeps its old
  // value.
  if (!BrowseForFolderW(m_hWnd, GetUIString(L"ui.dialog.shares.msg.pickafolder", L""), path, chosen, acceptable))
    return false;
  path = chosen;
  return true;
}

// The form of the path is checked before its drive. A drive root such as "D:\" and a relative path
// such as "docs\a" are refused outright; "D:\docs" and "\\server\share" go on to the drive's kind,
// which decides by the account's values.
bool CBrisknoteSetupDialog3::IsFolderAcceptable(const std::wstring& path) {
  if (path.empty() || IsDriveRoot(path)) return false;
  bool external = m_pPageController->GetValue(L"backup_allowexter") == L"true";
  // rfind with position 0 tests just the start of the text: the path must begin with two
  // backslashes or have a colon as its second character.
  if (path.rfind(L"\\\\", 0) != 0 && (path.size() < 2 || path[1] != L':')) return false;
  // USB and IEEE 1394 disks count as removable, whatever type their drive reports.
  switch (GetDriveKind(path)) {
    case DriveKindNetwork:
    case DriveKindRemovable: return external;
    case DriveKindCdRom: return m_pPageController->GetValue(L"backup_allowromfs") == L"true";
    // Fixed disks end here, as does every kind not named above.
    default: return true;
  }
}

// Keeps the button's size and moves it 15 pixels right of the control and 4 above its top: a
// control with right edge 200 and top 120 puts the button at 215, 116.
void CBrisknoteSetupDialog3::PlaceBrowseRightOf(HWND control) {
  RECT r = ChildRectInParent(m_hWnd, control);
  SetWindowPos(GetDlgItem(IDC_OPTIONS_BROWSE), nullptr, r.right + 15, r.top - 4, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

BOOL CBrisknoteSetupDialog3::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  MakeTopmostAppWindow();
  CheckRadioInGroup(m_hWnd, kRadios, IDC_OPTIONS_DEFAULT);
  EnableWindow(GetDlgItem(IDC_OPTIONS_BROWSE), FALSE);
  ShowBrandPicture();
  std::wstring path = DefaultPath();
  // Shows the last part of the path: "C:\Work\Papers" gives "Papers". Without a backslash,
  // find_last_of returns npos, which plus 1 wraps to 0, so the whole text is shown.
  SetWindowTextW(GetDlgItem(IDC_OPTIONS_DEFAULT), path.substr(path.find_last_of(L'\\') + 1).c_str());
  if (HWND label = GetDlgItem(IDC_OPTIONS_FOLDER_LABEL)) ShowWindow(label, SW_HIDE);
  PlaceBrowseRightOf(GetDlgItem(IDC_OPTIONS_OTHER));
  const std::wstring product = ShownShortProductName(false);
  std::wstring doubled;
  // A static control takes a single ampersand as the mark of an underlined letter, so "A&B" is
  // written "A&&B" to appear as it is.
  for (wchar_t c : product) doubled += c == L'&' ? std::wstring(L"&&") : std::wstring(1, c);
  std::wstring note = GetUIStringWithAlternates(GetStringSection(), L"message2");
  // 7 is the length of "%brand%". The search goes on behind the inserted name, so the loop ends
  // even if the name itself contained the placeholder.
  for (size_t at = note.find(L"%brand%"); at != std::wstring::npos; at = note.find(L"%brand%", at + doubled.size()))
    note.replace(at, 7, doubled);
  SetWindowTextW(GetDlgItem(IDC_OPTIONS_NOTE), note.c_str());
  // The brand's backup types, one row each (its icon where the brand has that bitmap); without a list,
  // every type is backed up.
  std::list<CBrandLoader::SetupBackupType> backupTypes;
  if (Brand()) Brand()->GetSetupBackupTypes(backupTypes);
  std::wstring typesMarkup;
  if (!backupTypes.empty()) {
    CBrandResourceScope brandResources;
    typesMarkup = L"<StackPanel>";
    // The type's text is escaped because a "<" or "&" in it would break the markup around it.
    for (const CBrandLoader::SetupBackupType& type : backupTypes)
      typesMarkup += L"<WrapPanel Height='22'>" + MarkupImageTag(type.iconId, 0, 0) + L"<TextBlock Margin='8, 0, 0, 0'>" +
                     XmlEscape(type.text) + L"</TextBlock></WrapPanel>";
    typesMarkup += L"</StackPanel>";
  }
  if (HWND types = GetDlgItem(IDC_OPTIONS_TYPES)) {
    m_types.Attach(types);
    m_types.SetMarkupText(typesMarkup);
    // The template's box holds two rows; a longer list takes the free room down to the note.
    const RECT box = ChildRectInParent(m_hWnd, types);
    const HWND note = GetDlgItem(IDC_OPTIONS_NOTE);
    const LONG bottom = note ? ChildRectInParent(m_hWnd, note).top - 4 : box.bottom;
    // 22 is the row height used in the markup above. With the box at 200 to 250 and the note's top
    // at 350, five types reach 310, while seven would reach 354 and stop at 346, 4 above the note.
    const LONG wanted = std::min<LONG>(box.top + 22 * static_cast<LONG>(backupTypes.size()), bottom);
    if (wanted > box.bottom)
      SetWindowPos(types, nullptr, 0, 0, box.right - box.left, wanted - box.top, SWP_NOMOVE | SWP_NOZORDER);
  }
  if (HWND label = GetDlgItem(IDC_OPTIONS_TYPES_LABEL); label && backupTypes.empty())
    SetWindowTextW(label, GetUIString(L"ui.dialog.step3.all_backup_types", L"").c_str());
  m_header.Attach(GetDlgItem(IDC_OPTIONS_HEADER));
  m_header.SetBrandMarkupResource({{L"protect", GetUIString(L"ui.dialog.step3.protect", L"")},
                                   {L"protect_msg", GetUIString(L"ui.dialog.step3.protect_msg", L"")}});
  // An empty path fails this check too, so a page without a default folder also starts on the
  // browsing choice before the unnamed radio button is hidden below.
  if (!IsFolderAcceptable(path)) {
    CheckRadioInGroup(m_hWnd, kRadios, IDC_OPTIONS_OTHER);
    EnableWindow(GetDlgItem(IDC_OPTIONS_DEFAULT), FALSE);
    EnableWindow(GetDlgItem(IDC_OPTIONS_BROWSE), TRUE);
  }
  // A brand that names no default folder (the neutral one) leaves nothing to offer: no choice without
  // a name.
  if (path.empty()) ShowWindow(GetDlgItem(IDC_OPTIONS_DEFAULT), SW_HIDE);
  DisableBackButton();
  EnableOkButton(TRUE);
  SetNextButtonText();
  BringToFront();
  return TRUE;
}

// Choosing a radio button also switches Browse, which is enabled for the picked folder alone.
// Clicks on other buttons, such as Next or Cancel, match no case and reach the base class.
BOOL CBrisknoteSetupDialog3::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    int id = LOWORD(wParam);
    if (id == IDC_OPTIONS_DEFAULT || id == IDC_OPTIONS_OTHER || id == IDC_OPTIONS_SKIP) CheckRadioInGroup(m_hWnd, kRadios, id);
    switch (id) {
      case IDC_OPTIONS_DEFAULT:
      case IDC_OPTIONS_SKIP: EnableWindow(GetDlgItem(IDC_OPTIONS_BROWSE), FALSE); return TRUE;
      case IDC_OPTIONS_OTHER: EnableWindow(GetDlgItem(IDC_OPTIONS_BROWSE), TRUE); return TRUE;
      case IDC_OPTIONS_BROWSE: Browse(); return TRUE;
    }
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

void CBrisknoteSetupDialog3::Browse() {
  HWND label = GetDlgItem(IDC_OPTIONS_FOLDER_LABEL);
  std::wstring path = label ? WindowText(label) : std::wstring();
  if (!ChooseFolder(path)) return;
  // ChooseFolder is virtual and an override need not filter its folders, so the result is checked
  // again. A refused folder leaves the label as it was.
  if (!IsFolderAcceptable(path)) {
    LogClient(L"CTD").Info(L"the chosen folder cannot be backed up");
    return;
  }
  ShowFolder(path);
}

void CBrisknoteSetupDialog3::ShowFolder(const std::wstring& path) {
  HWND label = GetDlgItem(IDC_OPTIONS_FOLDER_LABEL);
  if (!label) return;
  SetWindowTextW(label, path.c_str());
  SIZE extent{};
  HDC dc = GetDC(label);
  GetTextExtentPoint32W(dc, path.c_str(), static_cast<int>(path.size()), &extent);
  ReleaseDC(label, dc);
  RECT r = ChildRectInParent(m_hWnd, label);
  // A text 120 pixels wide gets a label of 120; one of 180 or 400 gets 240, and SS_PATHELLIPSIS
  // shortens what does not fit.
  SetWindowPos(label, nullptr, r.left, r.top, extent.cx > 150 ? 240 : extent.cx, extent.cy, SWP_NOZORDER);
  ShowWindow(label, SW_SHOW);
  // Comes after the resizing, because the button is placed by the label's new right edge.
  PlaceBrowseRightOf(label);
  SetWindowTextW(GetDlgItem(IDC_OPTIONS_OTHER), (GetUIString(L"ui.dialog.step3.folder", L"") + L":").c_str());
}

void CBrisknoteSetupDialog3::OnOK() {
  HWND label = GetDlgItem(IDC_OPTIONS_FOLDER_LABEL);
  if (label) {
    std::wstring folder = WindowText(label);
    int checked = GetCheckedRadioInGroup(m_hWnd, kRadios);
    // Returning without the base class's OnOK keeps the page open.
    if (checked == IDC_OPTIONS_OTHER && folder.empty()) return;  // a folder must be chosen first
    m_pPageController->SetValue(L"ExtraShare", folder);
    m_pPageController->SetValue(L"autostart", L"true");
    CTarvoBackupConfiguration& backup = m_pPageController->GetBackupConfiguration();
    // Cleared first so that passing this page again replaces the earlier choice instead of adding
    // to it. With the skip choice nothing is included and the list stays empty.
    backup.ClearFolders();
    if (checked == IDC_OPTIONS_DEFAULT) backup.IncludeFolder(DefaultPath());
    else if (checked == IDC_OPTIONS_OTHER) backup.IncludeFolder(folder);
  }
  CTarvoDialog::OnOK();
}
