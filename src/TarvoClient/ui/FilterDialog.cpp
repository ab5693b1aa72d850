// The exclusion lists' dialog.
#include "ui/FilterDialog.h"

#include <algorithm>

#include "Core/StringUtil.h"
#include "ui/UIHelpers.h"
#include "win_prompt.h"

CFilterDialog::CFilterDialog(std::list<std::wstring>* masks, std::list<std::wstring>* files, HWND parent)
    : CTarvoDialog(IDD_FILTER_DIALOG, TRUE, FALSE, parent), m_masks(masks), m_files(files) {}

BOOL CFilterDialog::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  EnableControl(IDC_FILTER_REMOVE, FALSE);
  EnableControl(IDC_FILTER_ADD, FALSE);
  for (const std::list<std::wstring>* list : {m_masks, m_files})
    if (list)
      for (const std::wstring& entry : *list)
        if (!entry.empty()) Append(entry);
  return result;
}

BOOL CFilterDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  if (id == IDC_FILTER_EDIT && code == EN_CHANGE) OnEditChanged();
  else if (id == IDC_FILTER_LIST && code == LBN_SELCHANGE) OnSelectionChanged();
  else if (code != BN_CLICKED) return CTarvoDialog::OnCommand(wParam, lParam);
  else if (id == IDC_FILTER_ADD) OnAdd();
  else if (id == IDC_FILTER_BROWSE) OnBrowse();
  else if (id == IDC_FILTER_REMOVE) OnRemove();
  else return CTarvoDialog::OnCommand(wParam, lParam);
  return TRUE;
}

void CFilterDialog::OnOK() {
  std::list<std::wstring> masks, files;
  for (const std::wstring& entry : Entries()) (entry.find(L'\\') != std::wstring::npos ? files : masks).push_back(entry);
  if (m_masks) *m_masks = std::move(masks);
  if (m_files) *m_files = std::move(files);
  CTarvoDialog::OnOK();
}

std::vector<std::wstring> CFilterDialog::Entries() {
  std::vector<std::wstring> entries;
  HWND list = GetDlgItem(IDC_FILTER_LIST);
  if (!list) return entries;
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring text(static_cast<size_t>(std::max<LRESULT>(0, SendMessageW(list, LB_GETTEXTLEN, i, 0))), L'\0');
    std::vector<wchar_t> buffer(text.size() + 1, 0);
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer.data()));
    entries.emplace_back(buffer.data());
  }
  return entries;
}

bool CFilterDialog::HasEntry(const std::wstring& text) {
  for (const std::wstring& entry : Entries())
    if (entry == text) return true;
  return false;
}

void CFilterDialog::Append(const std::wstring& text) {
  if (HWND list = GetDlgItem(IDC_FILTER_LIST)) SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
}

void CFilterDialog::OnEditChanged() {
  // Add is for a new entry only: not blank and not in the list yet (exact case).
  std::wstring text = TrimWhiteSpace(WindowText(GetDlgItem(IDC_FILTER_EDIT)));
  const BOOL isNew = !text.empty() && !HasEntry(text);
  EnableControl(IDC_FILTER_ADD, isNew);
  if (isNew) EnableControl(IDC_FILTER_REMOVE, FALSE);
}

void CFilterDialog::OnAdd() {
  HWND edit = GetDlgItem(IDC_FILTER_EDIT);
  std::wstring text = TrimWhiteSpace(WindowText(edit));
  if (!text.empty() && !HasEntry(text)) Append(text);
  if (edit) SetWindowTextW(edit, L"");
  EnableControl(IDC_FILTER_ADD, FALSE);
}

void CFilterDialog::OnBrowse() {
  std::vector<wchar_t> path(MAX_PATH + 1, 0);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = m_hWnd;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  if (!GetOpenFileNameW(&dialog)) return;
  std::wstring chosen = path.data();
  if (!chosen.empty() && !HasEntry(chosen)) Append(chosen);
}

void CFilterDialog::OnRemove() {
  if (HWND list = GetDlgItem(IDC_FILTER_LIST)) {
    for (LRESULT i = SendMessageW(list, LB_GETCOUNT, 0, 0) - 1; i >= 0; --i)
      if (SendMessageW(list, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0) SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(i), 0);
  }
  EnableControl(IDC_FILTER_ADD, FALSE);
  EnableControl(IDC_FILTER_REMOVE, TRUE);
}

void CFilterDialog::OnSelectionChanged() {
  EnableControl(IDC_FILTER_ADD, FALSE);
  EnableControl(IDC_FILTER_REMOVE, TRUE);
}

void CFilterDialog::EnableControl(int id, BOOL enable) {
  if (HWND control = GetDlgItem(id)) EnableWindow(control, enable);
}
