/*
 * Builds a dialog template in memory, registers it as a resource for as long as its
 * namespace-scope object lives, and runs a modal list box on it. InstallBrandPickerWindow hands
 * PickWithWindow to CBrandPickerDialog; a pick then creates a window object on the stack and
 * blocks in Run. Selecting a line copies its text to m_chosen, and Run returns that text when the
 * dialog ends with IDOK.
 */
#include "ui/BrandPickerWindow.h"

#include "config/BrandPickerDialog.h"
#include "ui/DialogTemplate.h"
#include "win_resource.h"

namespace {

// Dialog 299 of the program's resources; its caption is fixed (no "%name").
struct BrandPickerTemplate {
  BrandPickerTemplate() : writer(kPopupDialogStyles, 0, 0, 186, 90, L"Pick a brand file", L"MS Shell Dlg", 8) {
    writer.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_DISABLED | WS_TABSTOP | WS_VISIBLE, 129, 7, 50, 14, L"%ok");
    writer.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 129, 24, 50, 14, L"%cancel");
    writer.AddItem(IDC_BRANDPICKER_LIST, L"ListBox",
                   LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 7, 7,
                   116, 76, L"");
    // The entry takes the address of the writer's units, so it is filled after the last AddItem,
    // and the writer stays a member next to it.
    entry = TARVO_RESOURCE_DATA(5, IDD_BRANDPICKER, writer.Units().data(), writer.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~BrandPickerTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter writer;
  platform::ResourceEntry entry;
};
const BrandPickerTemplate g_brandPickerTemplate;

std::wstring PickWithWindow(void* parent, const std::vector<std::wstring>& names, const std::wstring& current,
                            const std::wstring& title) {
  return CBrandPickerWindow(static_cast<HWND>(parent), names, current, title).Run();
}

}  // namespace

CBrandPickerWindow::CBrandPickerWindow(HWND parent, std::vector<std::wstring> names, std::wstring lastChoice,
                                       std::wstring title)
    : CTarvoDialog(IDD_BRANDPICKER, FALSE, FALSE, parent),
      m_names(std::move(names)),
      m_lastChoice(std::move(lastChoice)),
      m_title(std::move(title)) {}

std::wstring CBrandPickerWindow::Run() { return DoModal() == IDOK ? m_chosen : std::wstring(); }

BOOL CBrandPickerWindow::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  HWND list = GetDlgItem(IDC_BRANDPICKER_LIST);
  // Each insertion goes on top, so the names read in reverse order below the last choice.
  for (const std::wstring& name : m_names)
    if (name != m_lastChoice) SendMessageW(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  // LB_INSERTSTRING ignores LBS_SORT, so position 0 is really the top: names A, B, C with last
  // choice B read B, C, A.
  if (!m_lastChoice.empty()) {
    SendMessageW(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(m_lastChoice.c_str()));
    SendMessageW(list, LB_SETCURSEL, 0, 0);
  }
  if (!m_title.empty()) SetWindowTextW(m_hWnd, m_title.c_str());
  // LB_SETCURSEL sends no LBN_SELCHANGE, so the preset line is taken here; with no last choice
  // nothing is selected and OK stays disabled.
  TakeSelection();
  return result;
}

bool CBrandPickerWindow::TakeSelection() {
  HWND list = GetDlgItem(IDC_BRANDPICKER_LIST);
  LRESULT index = SendMessageW(list, LB_GETCURSEL, 0, 0);
  if (index == LB_ERR) return false;
  LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return false;
  // LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT writes: a 5-character name needs room
  // for 6 and is then cut back to 5.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  m_chosen = text;
  EnableOkButton(TRUE);
  return true;
}

BOOL CBrandPickerWindow::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == IDC_BRANDPICKER_LIST) {
    if (HIWORD(wParam) == LBN_SELCHANGE) TakeSelection();
    else if (HIWORD(wParam) == LBN_DBLCLK && TakeSelection()) CTarvoDialog::OnOK();
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

void InstallBrandPickerWindow() { CBrandPickerDialog::SetPicker(&PickWithWindow); }
