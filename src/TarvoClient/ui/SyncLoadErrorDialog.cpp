/*
 * Shows a box whose message is markup with a hyperlink. A static object builds the dialog template
 * in memory and registers it under the dialog's id, where the base class looks it up when the box
 * opens. OnInitDialog fills the message with localized texts and routes its mouse clicks back to
 * the dialog, and a click that hits the link opens the download page and ends the box.
 */
#include "ui/SyncLoadErrorDialog.h"

#include <map>

#include "config/StringTable.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "win_resource.h"

const wchar_t kSyncRuntimeDownloadUrl[] = L"https://www.microsoft.com/download/details.aspx?id=21";

namespace {

constexpr DWORD kLoadErrorStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80;  // popup, caption, system menu, modal frame

const wchar_t kLoadErrorMarkup[] =
    L"<StackPanel><Grid><Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition/>"
    L"</Grid.ColumnDefinitions><Grid.RowDefinitions><RowDefinition/><RowDefinition/><RowDefinition/><RowDefinition/>"
    L"<RowDefinition/><RowDefinition/></Grid.RowDefinitions><TextBlock FontSize='12' Grid.Row='1' Grid.Column='2' "
    L"TextWrapping='Wrap'  Margin='8,0,0,0' VerticalAlignment='Top'><Bold>%warning%</Bold></TextBlock><TextBlock "
    L"Grid.Row='2' Grid.Column='2' TextWrapping='Wrap'  Margin='8,8,0,0' VerticalAlignment='Top'> </TextBlock>"
    L"<TextBlock Grid.Row='3' Grid.Column='2' TextWrapping='Wrap'  Margin='8,8,0,0' VerticalAlignment='Top'>%msg1%"
    L"</TextBlock><TextBlock Grid.Row='4' Grid.Column='2' TextWrapping='Wrap'  Margin='8,0,0,0' "
    L"VerticalAlignment='Top'><Hyperlink>%link%</Hyperlink></TextBlock><TextBlock Grid.Row='5' Grid.Column='2' "
    L"TextWrapping='Wrap' Margin='8,12,0,0' VerticalAlignment='Top'>%msg2%</TextBlock></Grid></StackPanel>";

// Dialog 406 of the program's resources (no button with id 1). The message's box holds its five rows
// (the headline, the explanation over two or three lines, the link and the last line) above the button.
struct LoadErrorTemplate {
  LoadErrorTemplate() : dialog(kLoadErrorStyles, 0, 0, 245, 124, L"%title", L"MS Shell Dlg", 8) {
    dialog.AddItem(IDC_SYNC_LOAD_MESSAGE, L"Static", WS_VISIBLE | SS_NOTIFY, 7, 7, 231, 90, L"");
    // The sole button carries IDCANCEL, so the button, Escape and the close box all end the dialog
    // with one result.
    dialog.AddItem(IDCANCEL, L"Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 188, 103, 50, 14, L"%ok");
    // The entry takes the address and size of the writer's buffer, so it is filled in after the
    // last AddItem; a later item would be missing from the size.
    entry = TARVO_RESOURCE_DATA(5, IDD_SYNC_LOAD_ERROR, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~LoadErrorTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
const LoadErrorTemplate g_loadErrorTemplate;

}  // namespace

CSyncLoadErrorDialog::CSyncLoadErrorDialog(CTarvoScoreboard* scoreboard)
    : CTarvoDialog(IDD_SYNC_LOAD_ERROR, FALSE, FALSE, nullptr), m_scoreboard(scoreboard) {}

CSyncLoadErrorDialog::~CSyncLoadErrorDialog() {
  // The control calls back into this object, so the handler is taken off before the object goes.
  // The control's window may be gone already, hence the IsWindow test.
  if (HWND control = m_Message.GetSafeHwnd(); control && IsWindow(control)) platform::ui::SetMouseHandler(control, nullptr);
}

BOOL CSyncLoadErrorDialog::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  m_Message.Attach(GetDlgItem(IDC_SYNC_LOAD_MESSAGE));
  std::map<std::wstring, std::wstring> texts;
  // Each name is both the placeholder in the markup and the end of the string key: msg1 fills
  // %msg1% from ui.dialog.sync_load.msg1. The fallback is an empty text.
  for (const wchar_t* name : {L"warning", L"msg1", L"msg2", L"link"})
    texts[name] = GetUIString(GetStringSection() + L"." + name, L"");
  m_Message.SetMarkupText(FillMarkupTemplate(kLoadErrorMarkup, texts));
  if (HWND control = m_Message.GetSafeHwnd()) platform::ui::SetMouseHandler(control, this);
  return TRUE;
}

bool CSyncLoadErrorDialog::LeftButtonClicked(HWND, POINT client) {
  // A click beside the link counts as not handled and leaves the box open.
  if (m_Message.HyperlinkAt(client).empty()) return false;
  OnLinkClick();
  return true;
}

void CSyncLoadErrorDialog::OnLinkClick() {
  if (m_scoreboard) m_scoreboard->LoadUrl(kSyncRuntimeDownloadUrl);
  EndDialog(IDCANCEL);
}
