/*
 * Shows a modal yes/no warning whose frame and controls come from a dialog template built in
 * memory and whose text is styled markup. A static object builds the template and registers it
 * under the dialog id, which the dialog class passes to its base constructor. When the window is
 * initialised, the class attaches its markup control to the plain static text of the template,
 * looks up the strings and fills the markup placeholders with them.
 */
#include "ui/WirelessDongleWarningDialog.h"

#include <map>

#include "config/StringTable.h"
#include "ui/DialogTemplate.h"
#include "win_resource.h"

namespace {

constexpr DWORD kWirelessWarningStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80;  // popup, caption, system menu, modal frame

const wchar_t kWirelessWarningMarkup[] =
    L"<StackPanel><Grid><Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition/>"
    L"</Grid.ColumnDefinitions><Grid.RowDefinitions><RowDefinition/><RowDefinition/><RowDefinition/><RowDefinition/>"
    L"</Grid.RowDefinitions><TextBlock Grid.Row='1' Grid.Column='2' TextWrapping='Wrap'  Margin='8,0,0,0' "
    L"VerticalAlignment='Top'><Bold>%warning%</Bold> %msg%</TextBlock><TextBlock Grid.Row='2' Grid.Column='2' "
    L"Height='10' TextWrapping='Wrap'  Margin='8,0,0,0' VerticalAlignment='Top'> </TextBlock><TextBlock "
    L"Grid.Row='3' Grid.Column='2' TextWrapping='Wrap' Margin='8,0,0,0' VerticalAlignment='Top'><Bold>%question%"
    L"</Bold></TextBlock></Grid></StackPanel>";

// Dialog 383 of the program's resources; its picture is bitmap 384, which a brand module may carry.
struct WirelessWarningTemplate {
  WirelessWarningTemplate() : dialog(kWirelessWarningStyles, 0, 0, 316, 99, L"%title", L"MS Shell Dlg", 8) {
    dialog.AddItem(0xFFFF, L"Static", SS_BITMAP | WS_VISIBLE, 7, 7, 48, 48, L"", 384);
    dialog.AddItem(IDC_WIRELESS_WARNING_TEXT, L"Static", WS_VISIBLE, 60, 7, 249, 64, L"");
    dialog.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 200, 78, 50, 14, L"%yes");
    dialog.AddItem(IDCANCEL, L"Button", WS_VISIBLE | WS_TABSTOP, 259, 78, 50, 14, L"%no");
    // The entry takes the address and size of the template's units at this point, so every AddItem
    // call has to come before it.
    entry = TARVO_RESOURCE_DATA(5, IDD_WIRELESS_WARNING, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  // The object's own address is the key for both registering and unregistering. This body runs
  // before the members are destroyed, so the entry is withdrawn while its data still exists.
  ~WirelessWarningTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
const WirelessWarningTemplate g_wirelessWarningTemplate;

}  // namespace

CWirelessDongleWarningDialog::CWirelessDongleWarningDialog(HWND parent)
    : CTarvoDialog(IDD_WIRELESS_WARNING, FALSE, FALSE, parent) {}

BOOL CWirelessDongleWarningDialog::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  if (!result) return result;
  m_Message.Attach(GetDlgItem(IDC_WIRELESS_WARNING_TEXT));
  std::map<std::wstring, std::wstring> texts;
  // The names serve both as string keys (ui.dialog.3g_warning.msg) and as placeholders (%msg%), so
  // a new placeholder in the markup also needs its name here.
  for (const wchar_t* name : {L"warning", L"msg", L"question"}) texts[name] = GetUIString(GetStringSection() + L"." + name, L"");
  m_Message.SetMarkupText(FillMarkupTemplate(kWirelessWarningMarkup, texts));
  return TRUE;
}
