/*
 * Edits a private copy of the string table's texts. The constructor takes the built-in and current
 * texts into two maps, and the list selection decides which key the two boxes show. Typed text
 * reaches the working map when the selection changes, on saving or on OK, so each of these must
 * store the box before the current key or the map is used. Loading replaces the working map and
 * saving writes it to a file; the running string table changes only in OnOK.
 */
#include "ui/StringEditor.h"

#include <vector>

#include "config/BrandLoader.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "ui/DialogTemplate.h"
#include "ui/UIHelpers.h"
#include "win_commctrl.h"
#include "win_resource.h"

namespace {

constexpr size_t kTextLimit = 1024;
// The filter is a caption and a pattern, each ended by a null, and the list ends with one more
// null, which the literal's own terminator supplies.
const wchar_t kFilter[] = L"String files(*.strings)\0*.strings\0";

// Dialog 312 of the program's resources; a plain dialog, so its captions are its own.
struct StringEditorTemplate {
  StringEditorTemplate() : writer(kPopupDialogStyles, 0, 0, 387, 241, L"Localization Editor", L"MS Shell Dlg", 8) {
    writer.AddItem(static_cast<DWORD>(-1), L"Static", WS_VISIBLE, 7, 7, 120, 8, L"String IDs:");
    writer.AddItem(IDC_STRINGS_KEYS, L"ListBox", LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 7, 17, 150,
                   196, L"");
    writer.AddItem(static_cast<DWORD>(-1), L"Static", WS_VISIBLE, 165, 7, 215, 8, L"Original Text:");
    writer.AddItem(IDC_STRINGS_ORIGINAL, L"Edit", ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY | WS_BORDER | WS_VISIBLE,
                   165, 17, 215, 30, L"");
    writer.AddItem(static_cast<DWORD>(-1), L"Static", WS_VISIBLE, 165, 52, 215, 8, L"Translated Text:");
    writer.AddItem(IDC_STRINGS_TRANSLATED, L"Edit", ES_MULTILINE | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE,
                   165, 62, 215, 30, L"");
    writer.AddItem(static_cast<DWORD>(-1), L"Static", WS_VISIBLE, 165, 97, 215, 8, L"Supported text branding macros");
    writer.AddItem(IDC_STRINGS_MACROS, L"SysListView32",
                   LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 165, 107, 215,
                   106, L"");
    writer.AddItem(IDC_STRINGS_LOAD, L"Button", WS_TABSTOP | WS_VISIBLE, 7, 220, 50, 14, L"Load...");
    writer.AddItem(IDC_STRINGS_SAVE_AS, L"Button", WS_TABSTOP | WS_VISIBLE, 62, 220, 50, 14, L"Save As...");
    writer.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 330, 220, 50, 14, L"Close");
    // Taken once all items are added; the entry refers to the writer's buffer, which therefore
    // stays a member beside it.
    entry = TARVO_RESOURCE_DATA(5, IDD_STRING_EDITOR, writer.Units().data(), writer.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~StringEditorTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter writer;
  platform::ResourceEntry entry;
};
const StringEditorTemplate g_stringEditorTemplate;

// LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT writes: a key of 9 characters gets a
// buffer of 10, then is cut back to 9. An index the list rejects gives an empty string.
std::wstring ListLine(HWND list, LRESULT index) {
  LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return std::wstring();
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::wstring ConfigFolder() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  return settings ? settings->GetConfigFolder() : std::wstring();
}

}  // namespace

CStringEditor::CStringEditor(HWND parent) : CDialog(IDD_STRING_EDITOR, parent) {
  __StringTable builtIn(false);
  FillBuiltInStrings(builtIn);
  builtIn.GetAll(m_builtIn);
  // A copy, so edits stay inside the editor until OnOK. Without a string table the working map
  // starts empty and the translation boxes are blank.
  if (__StringTable* table = g_StringTable()) table->GetAll(m_working);
}

BOOL CStringEditor::OnInitDialog() {
  CDialog::OnInitDialog();
  HWND list = GetDlgItem(IDC_STRINGS_KEYS);
  // References to other keys ("@common.ok") are not translated.
  for (const auto& [key, text] : m_builtIn)
    if (text.empty() || text[0] != L'@') SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(key.c_str()));
  // LB_SETCURSEL sends no LBN_SELCHANGE, so the handler is called by hand. The current key is
  // still empty at that point, which keeps StoreTranslatedBox from storing the blank box.
  SendMessageW(list, LB_SETCURSEL, 0, 0);
  OnSelectionChange();
  // EM_LIMITTEXT bounds what the user can type; longer texts set by ShowCurrentKey are still shown
  // whole.
  SendMessageW(GetDlgItem(IDC_STRINGS_ORIGINAL), EM_LIMITTEXT, kTextLimit, 0);
  SendMessageW(GetDlgItem(IDC_STRINGS_TRANSLATED), EM_LIMITTEXT, kTextLimit, 0);

  HWND macros = GetDlgItem(IDC_STRINGS_MACROS);
  RECT client{};
  GetClientRect(macros, &client);
  int half = (client.right - client.left) / 2;
  const wchar_t* captions[] = {L"Token", L"Current Branded Value"};
  for (int i = 0; i < 2; ++i) {
    LVCOLUMNW column{LVCF_FMT | LVCF_WIDTH | LVCF_TEXT, LVCFMT_LEFT, half, const_cast<LPWSTR>(captions[i]), 0, i};
    SendMessageW(macros, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
  // Halves of the room the rows have, which a vertical scroll bar narrows: no sideways scrolling.
  platform::ui::SetListViewColumnWeights(macros, {1, 1});
  std::map<std::wstring, std::wstring> placeholders;
  // Without a brand the list simply stays empty.
  if (Brand()) Brand()->FillPlaceholderMap(placeholders);
  int row = 0;
  for (const auto& [token, value] : placeholders) {
    LVITEMW item{LVIF_TEXT, row, 0, 0, 0, const_cast<LPWSTR>(token.c_str()), 0};
    // The list view returns the index at which it put the row, and the second cell is set at that
    // index.
    int at = static_cast<int>(SendMessageW(macros, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    LVITEMW cell{LVIF_TEXT, at, 1, 0, 0, const_cast<LPWSTR>(value.c_str()), 0};
    SendMessageW(macros, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&cell));
    ++row;
  }
  return TRUE;
}

void CStringEditor::StoreTranslatedBox() {
  // The text is stored as the box shows it, in written form; OnOK converts it for the string
  // table. An empty key means that nothing has been selected yet.
  if (!m_currentKey.empty()) m_working[m_currentKey] = WindowText(GetDlgItem(IDC_STRINGS_TRANSLATED));
}

void CStringEditor::ShowCurrentKey() {
  // A key absent from either map shows as an empty box.
  auto builtIn = m_builtIn.find(m_currentKey);
  auto working = m_working.find(m_currentKey);
  std::wstring original = builtIn == m_builtIn.end() ? std::wstring() : EscapeSettingsText(builtIn->second);
  std::wstring translated = working == m_working.end() ? std::wstring() : EscapeSettingsText(working->second);
  SetWindowTextW(GetDlgItem(IDC_STRINGS_ORIGINAL), original.c_str());
  SetWindowTextW(GetDlgItem(IDC_STRINGS_TRANSLATED), translated.c_str());
}

void CStringEditor::OnSelectionChange() {
  HWND list = GetDlgItem(IDC_STRINGS_KEYS);
  LRESULT index = SendMessageW(list, LB_GETCURSEL, 0, 0);
  if (index == LB_ERR) return;
  // Must run before m_currentKey changes, or the text typed for the old key would be stored under
  // the new one.
  StoreTranslatedBox();
  m_currentKey = ListLine(list, index);
  ShowCurrentKey();
}

void CStringEditor::OnOK() {
  // Called for its storing step: the selected key is still the same, so the box's text enters the
  // working map before the loop below reads it.
  OnSelectionChange();
  // Applied texts take their characters back from the written form, as a saved and reloaded file
  // does, so that a typed "\n" is a line break in the running agent too.
  for (const auto& [key, text] : m_working) SetUIString(key, UnescapeSettingsText(text));
  CDialog::OnOK();
}

bool CStringEditor::ChooseFile(bool save, const std::wstring& initialPath, std::wstring& chosen) {
  std::vector<wchar_t> buffer(32768, L'\0');
  // Copies at most one character less than the buffer holds; since the buffer starts zeroed, the
  // path stays terminated.
  initialPath.copy(buffer.data(), std::min(initialPath.size(), buffer.size() - 1));
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = m_hWnd;
  dialog.lpstrFilter = kFilter;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  dialog.lpstrDefExt = L"strings";
  // Cancelling and a failing dialog both return false, and chosen is then left as it was.
  if (!(save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog))) return false;
  chosen = buffer.data();
  return !chosen.empty();
}

void CStringEditor::OnLoad() {
  std::wstring path;
  // Leaving here on cancel keeps the current file and the working texts unchanged.
  if (!ChooseFile(false, ConfigFolder(), path)) return;
  m_currentFile = path;
  std::map<std::wstring, std::wstring> loaded;
  {
    // The file is read into a table of its own, so loading does not touch the texts in use.
    __StringTable file(false);
    file.Bind(path, false);
    file.GetAll(loaded);
    file.Unbind();
  }
  // emplace leaves existing keys alone: a text from the file wins, and a built-in key the file
  // lacks gets its built-in text, not the one edited before the load.
  for (const auto& [key, text] : m_builtIn) loaded.emplace(key, text);
  m_working.swap(loaded);
  // The boxes show the loaded texts, so that the next selection change keeps them instead of storing
  // what the box showed before the load.
  ShowCurrentKey();
}

void CStringEditor::OnSaveAs() {
  // What was typed for the current key is saved too.
  StoreTranslatedBox();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // Proposes the file last loaded or saved in this editor, then the default path, and an empty
  // name when there are no settings.
  std::wstring initial = !m_currentFile.empty() ? m_currentFile
                         : settings             ? settings->GetDefaultStringsPath()
                                                : std::wstring();
  std::wstring path;
  // After a cancel the typed text is still in the working map; only the file and m_currentFile are
  // left alone.
  if (!ChooseFile(true, initial, path)) return;
  m_currentFile = path;
  __StringTable file(false);
  file.SetAll(m_working, true);
  file.Save(path);
}

BOOL CStringEditor::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    // Other notifications from these three controls are consumed without action; the remaining
    // commands, Close among them, go to CDialog. Typing in the translation box has no case here,
    // as its text is read only when it is needed.
    case IDC_STRINGS_KEYS:
      if (HIWORD(wParam) == LBN_SELCHANGE) OnSelectionChange();
      return TRUE;
    case IDC_STRINGS_LOAD:
      if (HIWORD(wParam) == BN_CLICKED) OnLoad();
      return TRUE;
    case IDC_STRINGS_SAVE_AS:
      if (HIWORD(wParam) == BN_CLICKED) OnSaveAs();
      return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}
