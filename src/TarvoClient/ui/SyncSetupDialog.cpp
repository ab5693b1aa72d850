/*
 * Asks a yes-or-no question in two markup texts that can carry a size, a percentage and a drive. A
 * static object registers the dialog template under its id, where the base class looks it up.
 * OnInitDialog expands each markup twice, first with the localized texts and then with the values,
 * so a translation can place a value anywhere in its sentences.
 */
#include "ui/SyncSetupDialog.h"

#include <map>
#include <utility>

#include "Core/StringUtil.h"
#include "config/DisplayFormats.h"
#include "config/StringTable.h"
#include "ui/DialogTemplate.h"
#include "win_resource.h"

namespace {

constexpr DWORD kSetupStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80;  // popup, caption, system menu, modal frame

const wchar_t kSetupMessageMarkup[] =
    L"<StackPanel><Grid><Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition/>"
    L"</Grid.ColumnDefinitions><Grid.RowDefinitions><RowDefinition/><RowDefinition/><RowDefinition/><RowDefinition/>"
    L"</Grid.RowDefinitions><TextBlock FontSize='12' Grid.Row='1' Grid.Column='2' TextWrapping='Wrap'  "
    L"Margin='0,0,0,0' VerticalAlignment='Top'><Bold>%msg1%</Bold>&#160;&#160;<Bold>%msg2%</Bold></TextBlock>"
    L"<TextBlock Grid.Row='2' Grid.Column='2' TextWrapping='Wrap'  Margin='0,8,0,0' VerticalAlignment='Top'> "
    L"</TextBlock><TextBlock Grid.Row='3' Grid.Column='2' TextWrapping='Wrap'  Margin='0,8,0,0' "
    L"VerticalAlignment='Top'><Bold>%msg3%</Bold></TextBlock></Grid></StackPanel>";
const wchar_t kSetupHintMarkup[] = L"<StackPanel><TextBlock FontSize='10' TextWrapping='Wrap'>%msg4%</TextBlock></StackPanel>";

// Dialog 407 of the program's resources.
struct SetupTemplate {
  // The rows do not overlap: the message ends at unit 67, the hint runs from 70 to 98 and the
  // buttons start at 103.
  SetupTemplate() : dialog(kSetupStyles, 0, 0, 282, 124, L"%title", L"MS Shell Dlg", 8) {
    dialog.AddItem(IDC_SYNC_SETUP_MESSAGE, L"Static", WS_VISIBLE, 7, 7, 268, 60, L"");
    dialog.AddItem(IDC_SYNC_SETUP_HINT, L"Static", WS_VISIBLE, 7, 70, 268, 28, L"");
    dialog.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 166, 103, 50, 14, L"%yes");
    dialog.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 225, 103, 50, 14, L"%no");
    entry = TARVO_RESOURCE_DATA(5, IDD_SYNC_SETUP, dialog.Units().data(), dialog.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  // Runs before the members are destroyed, so the registration ends while the buffer it was given
  // still exists.
  ~SetupTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter dialog;
  platform::ResourceEntry entry;
};
const SetupTemplate g_setupTemplate;

}  // namespace

CSyncSetupDialog::CSyncSetupDialog(int64_t projectBytes, int diskShare, std::wstring drive)
    : CTarvoDialog(IDD_SYNC_SETUP, FALSE, FALSE, nullptr),
      m_nProjectBytes(projectBytes),
      m_diskShare(diskShare),
      m_drive(std::move(drive)) {}

BOOL CSyncSetupDialog::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  m_Message.Attach(GetDlgItem(IDC_SYNC_SETUP_MESSAGE));
  m_Hint.Attach(GetDlgItem(IDC_SYNC_SETUP_HINT));
  // Size and drive are escaped because they end up inside markup, where a bare & or < would be
  // read as syntax. The percentage needs no escaping: a share of 12 becomes 12%.
  const CPlaceholderMap values({{L"size", XmlEscape(FormatFileSize(m_nProjectBytes))},
                                {L"percent", std::to_wstring(m_diskShare) + L"%"},
                                {L"drive", XmlEscape(m_drive)}});
  // Escapes each text before it enters the markup; escaping the expanded result instead would turn
  // the markup's own tags into visible text.
  auto text = [&](const wchar_t* name) { return XmlEscape(GetUIString(GetStringSection() + L"." + name, L"")); };
  // The texts go in first, then the values inside them.
  m_Message.SetMarkupText(values.Expand(
      CPlaceholderMap({{L"msg1", text(L"msg1")}, {L"msg2", text(L"msg2")}, {L"msg3", text(L"msg3")}})
          .Expand(kSetupMessageMarkup)));
  // The hint goes through the same two passes, so msg4 may name the size, percentage or drive as
  // well.
  m_Hint.SetMarkupText(values.Expand(CPlaceholderMap({{L"msg4", text(L"msg4")}}).Expand(kSetupHintMarkup)));
  return TRUE;
}
