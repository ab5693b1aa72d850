// The exclusion lists' dialog.
#include "ui/FilterDialog.h"

#include <algorithm>

#include "Core/StringUtil.h"
#include "ui/DialogTemplate.h"
#include "ui/UIHelpers.h"
#include "win_prompt.h"

namespace {

// Template 162: the entry and Add above, the list of exclusions with Exclude File and Remove below.
const CProgramDialogTemplate& TheFilterDialogTemplate() {
  // The static is built on the first call, by a lambda that runs once; each later dialog registers
  // this same resource again through Register().
  static const CProgramDialogTemplate resource(IDD_FILTER_DIALOG, [] {
    DialogTemplateWriter dialog(0x80000000 | 0x00C00000 | 0x00080000 | DS_SETFONT, 0, 0, 260, 200, L"%title", L"MS Shell Dlg", 8);
    dialog.AddItem(0xFFFF, L"Button", WS_VISIBLE | BS_GROUPBOX, 7, 7, 246, 48, L"%addfilter");
    dialog.AddItem(IDC_FILTER_EDIT, L"Edit", WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 14, 20, 170, 12, L"");
    dialog.AddItem(IDC_FILTER_ADD, L"Button", WS_VISIBLE | WS_TABSTOP, 190, 19, 56, 14, L"%add");
    dialog.AddItem(0xFFFF, L"Static", WS_VISIBLE, 14, 37, 170, 9, L"%filterhint");
    dialog.AddItem(0xFFFF, L"Button", WS_VISIBLE | BS_GROUPBOX, 7, 60, 246, 115, L"%exclusions");
    // The list's place is held by a bordered Static; OnInitDialog hands this control to m_tree,
    // which takes it over as the tree of exclusions.
    dialog.AddItem(IDC_FILTER_LIST, L"Static", WS_VISIBLE | WS_BORDER, 14, 73, 170, 96, L"");
    dialog.AddItem(IDC_FILTER_BROWSE, L"Button", WS_VISIBLE | WS_TABSTOP, 190, 73, 56, 14, L"%browse");
    dialog.AddItem(IDC_FILTER_REMOVE, L"Button", WS_VISIBLE | WS_TABSTOP, 190, 91, 56, 14, L"%remove");
    dialog.AddItem(IDOK, L"Button", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 140, 180, 55, 14, L"%ok");
    dialog.AddItem(IDCANCEL, L"Button", WS_VISIBLE | WS_TABSTOP, 198, 180, 55, 14, L"%cancel");
    return dialog;
  }());
  return resource;
}

}  // namespace

// Either list may be null, which is checked wherever they are used. Both pointers are kept, not
// copied, so the lists must live until the dialog has closed.
CFilterDialog::CFilterDialog(std::list<std::wstring>* masks, std::list<std::wstring>* files, HWND parent)
    : CTarvoDialog(IDD_FILTER_DIALOG, TRUE, FALSE, parent),
      m_template(TheFilterDialogTemplate().Register()),
      m_masks(masks),
      m_files(files) {
  m_tree.SetMultipleSelection(true);
}

// The tree takes over its control before the entries are appended. Both buttons start disabled
// because nothing is typed or selected yet.
BOOL CFilterDialog::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  if (HWND tree = GetDlgItem(IDC_FILTER_LIST)) m_tree.SubclassControl(tree);
  m_tree.onSelectionChanged = [this] { OnSelectionChanged(); };
  EnableControl(IDC_FILTER_REMOVE, FALSE);
  EnableControl(IDC_FILTER_ADD, FALSE);
  // Masks come first, then files, in their own order. Entries go in without the HasEntry check, so
  // a duplicate already in the caller's lists stays; an empty entry is left out and is therefore
  // gone from the list after OK.
  for (const std::list<std::wstring>* list : {m_masks, m_files})
    if (list)
      for (const std::wstring& entry : *list)
        if (!entry.empty()) Append(entry);
  return result;
}

// The edit's change notice is tested first because it is the one handled code that is not
// BN_CLICKED. OK, Cancel and any other control or code go on to the base class.
BOOL CFilterDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  if (id == IDC_FILTER_EDIT && code == EN_CHANGE) OnEditChanged();
  else if (code != BN_CLICKED) return CTarvoDialog::OnCommand(wParam, lParam);
  else if (id == IDC_FILTER_ADD) OnAdd();
  else if (id == IDC_FILTER_BROWSE) OnBrowse();
  else if (id == IDC_FILTER_REMOVE) OnRemove();
  else return CTarvoDialog::OnCommand(wParam, lParam);
  return TRUE;
}

// Sorts the entries by their text alone, not by the list they came from: "*.tmp" becomes a mask,
// while "C:\logs\a.txt" and also "C:\logs\*.tmp" become files. Both results are complete before
// either caller's list is replaced, and the base call that closes the dialog comes last. Entries
// for a null list are dropped.
void CFilterDialog::OnOK() {
  std::list<std::wstring> masks, files;
  for (const std::wstring& entry : Entries()) (entry.find(L'\\') != std::wstring::npos ? files : masks).push_back(entry);
  if (m_masks) *m_masks = std::move(masks);
  if (m_files) *m_files = std::move(files);
  CTarvoDialog::OnOK();
}

// The tree is the only store of the entries while the dialog is open, so their current texts are
// read from it on each call. Only root items count.
std::vector<std::wstring> CFilterDialog::Entries() {
  std::vector<std::wstring> entries;
  for (const auto& item : m_tree.GetRootItems()) entries.push_back(item->text);
  return entries;
}

// The comparison is exact, so "*.tmp" and "*.TMP" can stand side by side.
bool CFilterDialog::HasEntry(const std::wstring& text) {
  for (const std::wstring& entry : Entries())
    if (entry == text) return true;
  return false;
}

// Adds without checking for blanks or duplicates; that is up to the callers. The item has to land
// among the root items, since Entries reads no others.
void CFilterDialog::Append(const std::wstring& text) {
  m_tree.InsertTreeItem(nullptr, nullptr, false, text);
  m_tree.ViewChanged();
}

void CFilterDialog::OnEditChanged() {
  // Add is for a new entry only: not blank and not in the list yet (exact case).
  std::wstring text = TrimWhiteSpace(WindowText(GetDlgItem(IDC_FILTER_EDIT)));
  const BOOL isNew = !text.empty() && !HasEntry(text);
  EnableControl(IDC_FILTER_ADD, isNew);
  // New text takes the dialog over to adding, so Remove goes off. Blank or already listed text
  // leaves Remove as it was.
  if (isNew) EnableControl(IDC_FILTER_REMOVE, FALSE);
}

// Trims as OnEditChanged does, so "  *.tmp " is added as "*.tmp". The field is emptied even when
// the text was a duplicate and nothing was added.
void CFilterDialog::OnAdd() {
  HWND edit = GetDlgItem(IDC_FILTER_EDIT);
  std::wstring text = TrimWhiteSpace(WindowText(edit));
  if (!text.empty() && !HasEntry(text)) Append(text);
  if (edit) SetWindowTextW(edit, L"");
  EnableControl(IDC_FILTER_ADD, FALSE);
}

void CFilterDialog::OnBrowse() {
  // The zero fill matters: the file dialog reads this buffer as the initial file name, and an
  // empty string means none.
  std::vector<wchar_t> path(MAX_PATH + 1, 0);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = m_hWnd;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  // False covers both cancelling and failure, such as a path too long for the buffer; the list
  // then stays as it is.
  if (!GetOpenFileNameW(&dialog)) return;
  std::wstring chosen = path.data();
  if (!chosen.empty() && !HasEntry(chosen)) Append(chosen);
}

void CFilterDialog::OnRemove() {
  // Only tree items go here; the caller's lists keep the entries until OnOK rewrites them, so
  // Cancel brings them back.
  for (HTREEITEM item : m_tree.GetSelectedItems()) m_tree.DeleteItem(item);
  if (HWND edit = GetDlgItem(IDC_FILTER_EDIT)) SendMessageW(edit, WM_CLEAR, 0, 0);
  EnableControl(IDC_FILTER_ADD, FALSE);
  EnableControl(IDC_FILTER_REMOVE, TRUE);
}

void CFilterDialog::OnSelectionChanged() {
  // WM_CLEAR may change the edit's text, and the edit then reports EN_CHANGE before SendMessageW
  // returns, so OnEditChanged can turn Add on and Remove off. The two calls below must follow it
  // to have the last word.
  if (HWND edit = GetDlgItem(IDC_FILTER_EDIT)) SendMessageW(edit, WM_CLEAR, 0, 0);
  EnableControl(IDC_FILTER_ADD, FALSE);
  EnableControl(IDC_FILTER_REMOVE, TRUE);
}

void CFilterDialog::EnableControl(int id, BOOL enable) {
  if (HWND control = GetDlgItem(id)) EnableWindow(control, enable);
}
