// The two-factor and what's-new pages.
#include "ui/setup/TwoFactorPages.h"

#include "Core/SystemInfo.h"
#include "config/StringTable.h"
#include "config/WebServices.h"
#include "ui/AccountHandlerCallback.h"
#include "ui/DialogTemplate.h"
#include "ui/UIHelpers.h"
#include "win_resource.h"

namespace {


// The %name% marks are filled in by FillMarkupTemplate from the map that OnInitDialog builds, so a
// mark added here needs an entry with the same name there.
const wchar_t kAuthenticatorMarkup[] =
    L"<StackPanel><TextBlock FontSize='14' TextWrapping='Wrap'>%msg%</TextBlock><TextBlock FontSize='14' "
    L"Margin='8,8,0,0'><Bold>%email%</Bold></TextBlock><TextBlock FontSize='14' Margin='8,0,0,0' "
    L"Foreground='gray'><Bold>%team%</Bold></TextBlock></StackPanel>";
const wchar_t kTextMessageMarkup[] =
    L"<StackPanel><TextBlock FontSize='14' TextWrapping='Wrap'>%msg%</TextBlock><TextBlock FontSize='14' "
    L"Margin='8,8,0,0'><Bold>%data%</Bold></TextBlock></StackPanel>";
// %icon% is filled from the separate fragments map in Fill because its value is itself a markup
// tag; the other marks take plain strings from the values map.
const wchar_t kWhatsNewMarkup[] =
    L"<StackPanel><TextBlock Foreground='Black' Margin='0,0,0,0' FontSize='18' VerticalAlignment='Center' "
    L"HorizontalAlignment='Left' TextWrapping='Wrap'><Bold>%header%</Bold></TextBlock><TextBlock "
    L"Foreground='Black' Margin='8,8,0,0' FontSize='14'VerticalAlignment='Center' HorizontalAlignment='Left' "
    L"TextWrapping='Wrap'>%msg1%</TextBlock><StackPanel Margin='4,4,0,0' Orientation='Horizontal'><Ellipse "
    L"Margin='8,0,0,0' Height='6' Width='6' Fill='Black' /><TextBlock Foreground='Black' Margin='8,0,0,0' "
    L"FontSize='14'VerticalAlignment='Center' HorizontalAlignment='Left' TextWrapping='Wrap'>%point1%</TextBlock>"
    L"</StackPanel><StackPanel Margin='4,2,0,0' Orientation='Horizontal'><Ellipse Margin='8,0,0,0' Height='6' "
    L"Width='6' Fill='Black' /><TextBlock Foreground='Black' Margin='8,0,0,0' FontSize='14'VerticalAlignment="
    L"'Center' HorizontalAlignment='Left' TextWrapping='Wrap'>%point2%</TextBlock></StackPanel><StackPanel  "
    L"Orientation='Horizontal' Margin='0,24,0,0'>%icon%<StackPanel><TextBlock Foreground='Red' Margin='8,0,0,0' "
    L"FontSize='14'VerticalAlignment='Center' HorizontalAlignment='Left' TextWrapping='Wrap'><Bold>%net40%</Bold>"
    L"</TextBlock><TextBlock Foreground='Black' Margin='8,0,0,0' FontSize='11'VerticalAlignment='Center' "
    L"HorizontalAlignment='Left' TextWrapping='Wrap'><Hyperlink>%net40_click%</Hyperlink></TextBlock>"
    L"</StackPanel></StackPanel><TextBlock Foreground='Black' Margin='8,12,0,4' FontSize='11'VerticalAlignment="
    L"'Center' HorizontalAlignment='Left' TextWrapping='Wrap'>%later%</TextBlock></StackPanel>";

// Builds both dialog templates in memory and registers them under their ids for as long as the
// object lives. The entries point into the two writers' buffers, so the writers are members and
// last as long as the registration.
struct TwoFactorTemplates {
  TwoFactorTemplates()
      : code(kPageDialogStyles, 0, 0, 307, 127, L"%title", L"MS Shell Dlg", 8),
        whatsNew(kPageDialogStyles, 0, 0, 309, 227, L"%title", L"MS Shell Dlg", 8) {
    code.AddItem(IDC_2FA_CODE, L"Edit", kVisibleChild, 7, 106, 232, 14, L"");
    code.AddItem(IDOK, L"Button", kVisibleChild | BS_DEFPUSHBUTTON, 173, 86, 50, 14, L"%verify");
    code.AddItem(IDCANCEL, L"Button", kVisibleChild, 250, 86, 50, 14, L"Cancel");
    code.AddItem(IDC_HEADLINE, L"Static", kVisibleChild, 106, 7, 194, 23, L"%headline");
    code.AddItem(IDC_SETUP_MESSAGE, L"Static", kVisibleChild, 7, 7, 262, 81, L"Static");
    code.AddItem(static_cast<DWORD>(-1), L"Static", kVisibleChild, 7, 94, 293, 8, L"%prompt");
    whatsNew.AddItem(IDC_SETUP_MESSAGE, L"Static", kVisibleChild | SS_NOTIFY, 7, 7, 295, 161, L"Static");
    whatsNew.AddItem(IDC_WHATS_NEW_CHOICE, L"Button", kVisibleChild | BS_AUTOCHECKBOX, 7, 176, 295, 15, L"");
    whatsNew.AddItem(IDOK, L"Button", kVisibleChild | BS_DEFPUSHBUTTON, 252, 206, 50, 14, L"OK");
    whatsNew.AddItem(IDC_HEADLINE, L"Static", kVisibleChild, 28, 95, 293, 21, L"%headline");
    // Address and size are taken at this moment, so the AddItem calls have to come first; an item
    // added afterwards would not be covered by the registered size.
    entries[0] = TARVO_RESOURCE_DATA(5, IDD_SETUP_2FA, code.Units().data(), code.SizeInBytes());
    entries[1] = TARVO_RESOURCE_DATA(5, IDD_SETUP_WHATS_NEW, whatsNew.Units().data(), whatsNew.SizeInBytes());
    platform::RegisterResources(this, entries, 2);
  }
  // The body runs before the members are destroyed, so the entries are withdrawn while the buffers
  // they point to still exist.
  ~TwoFactorTemplates() { platform::UnregisterResources(this); }
  DialogTemplateWriter code;
  DialogTemplateWriter whatsNew;
  platform::ResourceEntry entries[2];
};
// Constructed during static initialisation, which makes the templates available before a page is
// opened by its id.
const TwoFactorTemplates g_twoFactorTemplates;

}  // namespace

// ---- the two-factor page

CSetup2FactorAuthentication::CSetup2FactorAuthentication(CAccountHandlerCallback* controller,
                                                         const TarvoWebApi::TwoFactorChallenge& challenge)
    : CTarvoDialog(IDD_SETUP_2FA, TRUE, TRUE, nullptr), m_challenge(challenge) {
  // OnInitDialog and OnOK use the controller without a null test, so a page that is shown needs a
  // real one.
  SetPageController(controller);
}

// The challenge's kind selects the markup: 0 gives the authenticator text with e-mail and team, 1
// the text-message wording with the challenge's data. With another kind no markup is set, and the
// code field works as usual.
BOOL CSetup2FactorAuthentication::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  m_message.Attach(GetDlgItem(IDC_SETUP_MESSAGE));
  // One map serves both templates: "email" and "team" have marks in the authenticator markup,
  // "data" in the text-message one.
  std::map<std::wstring, std::wstring> values = {{L"email", m_pPageController->GetValue(L"email")},
                                                 {L"team", m_pPageController->GetValue(L"company")},
                                                 {L"data", m_challenge.data}};
  if (m_challenge.kind == 0) {
    values[L"msg"] = GetUIStringWithAlternates(GetStringSection(), L"msg_totp");
    m_message.SetMarkupText(FillMarkupTemplate(kAuthenticatorMarkup, values));
  } else if (m_challenge.kind == 1) {
    values[L"msg"] = GetUIStringWithAlternates(GetStringSection(), L"msg_sms");
    m_message.SetMarkupText(FillMarkupTemplate(kTextMessageMarkup, values));
  }
  // EN_CHANGE comes with a change of the field, so the state for the still empty field has to be
  // set once by hand.
  EnableByCode();
  return TRUE;
}

// Tests the length alone, so a single space already enables OK; nothing about the code's form is
// checked here.
void CSetup2FactorAuthentication::EnableByCode() {
  EnableOkButton(GetWindowTextLengthW(GetDlgItem(IDC_2FA_CODE)) > 0);
}

BOOL CSetup2FactorAuthentication::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == IDC_2FA_CODE && HIWORD(wParam) == EN_CHANGE) {
    EnableByCode();
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

// The code goes to the controller before the base class handles OK, while the edit field is sure
// to exist and before the page can end.
void CSetup2FactorAuthentication::OnOK() {
  m_pPageController->SetValue(L"twoFAcode", WindowText(GetDlgItem(IDC_2FA_CODE)));  // as typed
  CTarvoDialog::OnOK();
}

// ---- the what's-new page

CSetupWhatsNew::CSetupWhatsNew(CAccountHandlerCallback* controller)
    : CTarvoDialog(IDD_SETUP_WHATS_NEW, TRUE, TRUE, nullptr) {
  SetPageController(controller);
}

// Asks the system again on each call and keeps no result, which is what lets the timer notice a
// runtime installed while the page is open.
bool CSetupWhatsNew::IsRuntimeInstalled() {
  std::wstring version;
  return IsDotNetInstalled(5, version);
}

// The control was given a raw pointer to this page, which must not outlive it. By now the window
// may already be destroyed, hence the IsWindow test before touching it.
CSetupWhatsNew::~CSetupWhatsNew() {
  if (HWND control = m_message.GetSafeHwnd(); control && IsWindow(control)) platform::ui::SetMouseHandler(control, nullptr);
}

BOOL CSetupWhatsNew::OnInitDialog() {
  CTarvoDialog::OnInitDialog();
  // The message control must be attached before Fill, which writes the markup through it.
  m_message.Attach(GetDlgItem(IDC_SETUP_MESSAGE));
  if (HWND control = m_message.GetSafeHwnd()) platform::ui::SetMouseHandler(control, this);
  Fill();
  SetOkButtonText();
  BringToFront();
  return TRUE;
}

// Brings texts, box, timer and the stored choice in line with whether the runtime is there. It
// runs once at the start and again from OnTimer when the runtime turns up, so each step has to
// work on a page that is already filled.
void CSetupWhatsNew::Fill() {
  std::map<std::wstring, std::wstring> values;
  for (const wchar_t* name : {L"header", L"msg1", L"point1", L"point2", L"question"})
    values[name] = GetUIString(std::wstring(L"ui.dialog.whats_new.") + name, L"");
  // An empty icon is the default, so the mark vanishes from the markup when the runtime is
  // installed.
  std::map<std::wstring, std::wstring> fragments = {{L"icon", L""}};
  bool installed = IsRuntimeInstalled();
  HWND choice = GetDlgItem(IDC_WHATS_NEW_CHOICE);
  if (installed) {
    for (const wchar_t* name : {L"net40", L"net40_click", L"later"}) values[name] = L"";
    // On a first fill no timer exists yet; KillTimer then just returns FALSE.
    KillTimer(m_hWnd, kRuntimeTimer);
  } else {
    for (const wchar_t* name : {L"net40", L"net40_click", L"later"})
      values[name] = GetUIString(std::wstring(L"ui.dialog.whats_new.") + name, L"");
    fragments[L"icon"] = MarkupImageTag(369, 0, 0);
    // Setting a timer with the same window and id replaces the earlier one, so repeated fills
    // don't pile up timers.
    SetTimer(m_hWnd, kRuntimeTimer, m_pollMs, nullptr);
  }
  EnableWindow(choice, installed);
  // BM_SETCHECK sends no BN_CLICKED, so OnCommand doesn't see this change and the value has to be
  // stored separately below.
  SendMessageW(choice, BM_SETCHECK, installed ? BST_CHECKED : BST_UNCHECKED, 0);
  // The choice follows the box: without the runtime the add-in cannot be taken.
  m_pPageController->SetValue(L"enable_plugin", installed ? L"true" : L"false");
  m_message.SetMarkupText(FillMarkupTemplate(kWhatsNewMarkup, values, fragments));
  SetWindowTextW(choice, values[L"question"].c_str());
}

BOOL CSetupWhatsNew::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == IDC_WHATS_NEW_CHOICE && HIWORD(wParam) == BN_CLICKED) {
    // An auto check box has already switched when BN_CLICKED arrives, so this reads the new state.
    bool checked = SendMessageW(GetDlgItem(IDC_WHATS_NEW_CHOICE), BM_GETCHECK, 0, 0) == BST_CHECKED;
    m_pPageController->SetValue(L"enable_plugin", checked ? L"true" : L"false");
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

// The markup holds a single Hyperlink, so it is enough to know that the point lies on a link; the
// address opened is the fixed one. A click elsewhere is reported as not handled.
bool CSetupWhatsNew::LeftButtonClicked(HWND, POINT client) {
  if (m_message.HyperlinkAt(client).empty()) return false;
  ShellOpen(kRuntimeDownloadAddress);
  return true;
}

void CSetupWhatsNew::OnTimer(UINT_PTR id) {
  if (id != kRuntimeTimer) return;  // the page's own timer only
  // Fill stops the timer once it finds the runtime, so a tick the user removes afterwards is not
  // put back by a later poll.
  if (IsRuntimeInstalled()) Fill();
}
