/*
 * Shows the modal question whether to install an update, built from a dialog template that this
 * code registers itself. The template is registered during static initialization, so it exists
 * before a dialog is opened. When the dialog opens, DoDataExchange binds the message and picture
 * controls, and OnInitDialog then fills them with the localized markup and the agent's icon. A
 * test script, if set, is started through a posted private message.
 */
#include "frame/UpdateDialog.h"

#include <map>

#include "Core/StringUtil.h"
#include "config/LocalizedMessage.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/BrandPicture.h"
#include "ui/DialogTemplate.h"
#include "ui/UIStrings.h"
#include "win_resource.h"

namespace {

// Fixed frame, popup, caption, system menu.
constexpr DWORD kDialogStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80;
constexpr UINT kRunUserScript = WM_APP + 155;

// Dialog 155 of the program's resources.
struct UpdateTemplate {
  UpdateTemplate() : writer(kDialogStyles, 0, 0, 273, 75, L"%title", L"MS Shell Dlg", 8) {
    writer.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 72, 54, 87, 14, L"%yes");
    writer.AddItem(IDCANCEL, L"Button", WS_TABSTOP | WS_VISIBLE, 179, 54, 87, 14, L"%no");
    writer.AddItem(IDC_UPDATE_MESSAGE, L"Static", WS_VISIBLE, 72, 7, 194, 45, L"formatted message text");
    writer.AddItem(IDC_UPDATE_PICTURE, L"Static", SS_BITMAP | WS_VISIBLE, 9, 15, 48, 44, L"", 408);
    // Built after the last AddItem, because the data and size are taken from the writer as it
    // stands now.
    entry = TARVO_RESOURCE_DATA(5, IDD_UPDATE, writer.Units().data(), writer.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~UpdateTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter writer;
  platform::ResourceEntry entry;
};
const UpdateTemplate g_updateTemplate;

// Kept exactly as the message area is laid out.
const wchar_t kMarkup[] =
    L"<StackPanel><Grid><Grid.ColumnDefinitions ><ColumnDefinition Width='Auto'/><ColumnDefinition/>"
    L"</Grid.ColumnDefinitions><Grid.RowDefinitions><RowDefinition/><RowDefinition/><RowDefinition/>"
    L"<RowDefinition/></Grid.RowDefinitions><TextBlock Grid.Row='1' Grid.Column='2' TextWrapping='Wrap'  "
    L"Margin='8,0,0,0' VerticalAlignment='Top'><Bold>%message%</Bold> </TextBlock><TextBlock Grid.Row='2' "
    L"Grid.Column='2' Height='10' TextWrapping='Wrap'  Margin='8,0,0,0' VerticalAlignment='Top'> </TextBlock>"
    L"<TextBlock Grid.Row='3' Grid.Column='2' TextWrapping='Wrap' Margin='8,0,0,0' VerticalAlignment='Top'>"
    L"<Bold>%question%</Bold></TextBlock></Grid></StackPanel>";

std::function<void(CUpdateDialog&)> g_testUser;

}  // namespace

// Keeps its own copy of the info, so the caller's may change or go away while the dialog lives.
CUpdateDialog::CUpdateDialog(const CUpdateInformation& info, HWND parent)
    : CTarvoDialog(IDD_UPDATE, FALSE, FALSE, parent), m_info(info) {}

CUpdateDialog::~CUpdateDialog() {
  m_message.Attach(nullptr);
  // The dialog owns the icon that OnInitDialog loaded; it is still null if the dialog was never
  // opened.
  if (m_icon) DestroyIcon(m_icon);
}

void CUpdateDialog::SetUserForTests(std::function<void(CUpdateDialog&)> script) { g_testUser = std::move(script); }

// OnInitDialog uses both controls right after its base call, so they must be bound by then.
void CUpdateDialog::DoDataExchange() {
  CTarvoDialog::DoDataExchange();
  m_message.Attach(GetDlgItem(IDC_UPDATE_MESSAGE));
  m_picture = GetDlgItem(IDC_UPDATE_PICTURE);
}

BOOL CUpdateDialog::OnInitDialog() {
  const BOOL result = CTarvoDialog::OnInitDialog();
  if (!result) return result;
  CTarvoScoreboard* scoreboard = g_ClientEngineScoreboard();
  const CLocalizedMessage texts(L"ui.dialog.update");
  // The wording follows the scoreboard, not m_info.state; without a scoreboard the update counts
  // as optional.
  const bool required = scoreboard && scoreboard->IsUpdateRequired();
  // The texts and the version are data: escaped, so a name such as "AT&T" keeps the document readable.
  const std::wstring filled = FillMarkupTemplate(
      kMarkup, {{L"message", texts.GetText(required ? L"message_req" : L"message")}, {L"question", texts.GetText(L"question")}});
  // A second pass, because the localized texts put in by the first may themselves contain the
  // version placeholder. The version is escaped separately, as it enters after the first pass.
  m_message.SetMarkupText(CPlaceholderMap({{L"version", XmlEscape(m_info.version)}}).Expand(filled));
  SetWindowTextW(m_hWnd, GetLongProductName().c_str());
  m_icon = LoadAgentIcon(6);
  if (m_picture && m_icon) SendMessageW(m_picture, STM_SETICON, reinterpret_cast<WPARAM>(m_icon), 0);
  // Posted rather than sent, so that the script runs only after this method has returned and the
  // dialog is complete.
  if (g_testUser) PostMessageW(m_hWnd, kRunUserScript, 0, 0);
  return result;
}

LRESULT CUpdateDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunUserScript) {
    // Tested again because the script may have been cleared since the message was posted, and
    // calling an empty std::function throws.
    if (g_testUser) g_testUser(*this);
    return 0;
  }
  return CTarvoDialog::WindowProc(message, wParam, lParam);
}
