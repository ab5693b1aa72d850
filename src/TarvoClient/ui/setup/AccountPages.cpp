// The account page and the team chooser.
#include "ui/setup/AccountPages.h"

#include "Core/StringUtil.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/StringTable.h"
#include "config/TarvoClientSettings.h"
#include "config/WebServices.h"
#include "ui/AccountHandlerCallback.h"
#include "ui/DialogTemplate.h"
#include "ui/UIHelpers.h"
#include "win_prompt.h"
#include "win_resource.h"
#include "win_shell.h"

namespace {

// Runs two pages of the set-up wizard: one that takes the account's name and password, and one
// that picks a team. A static object builds both dialog templates and registers them, so the pages
// can be created by template id. Each page fills its controls in OnInitDialog, checks the input in
// OnOK, writes accepted values into the shared page controller and then lets the base class's OnOK
// go on. A refused input is kept in m_refusal and the base OnOK is not called.
constexpr DWORD kRightAligned = 0x2;  // SS_RIGHT
constexpr DWORD kMultiLine = 0x2000;  // BS_MULTILINE
constexpr DWORD kListStyles = 0x1 | LBS_SORT | 0x100 | 0x00200000 | 0x00800000;  // notify, sorted, no integral height, scroll, border

// The program's templates of the two pages.
struct AccountTemplates {
  // Both writers are filled completely before the entries take their buffer address and size, so a
  // new AddItem belongs above the entries. The writers are members because the registered entries
  // refer to their buffers.
  AccountTemplates()
      : account(kPageDialogStyles, 0, 0, 411, 177, L"%title", L"MS Shell Dlg", 8),
        team(kPageDialogStyles, 0, 0, 338, 110, L"%title", L"MS Shell Dlg", 8) {
    account.AddItem(IDC_ACCOUNT_USER, L"Edit", kVisibleChild, 114, 58, 159, 14, L"");
    account.AddItem(static_cast<DWORD>(-1), L"Static", kVisibleChild | kRightAligned, 18, 80, 92, 8, L"%password1");
    account.AddItem(IDC_ACCOUNT_PASSWORD, L"Edit", kVisibleChild | ES_PASSWORD, 114, 77, 159, 14, L"");
    // SS_NOTIFY is what makes a static control report clicks; OnCommand waits for that STN_CLICKED
    // to open the sign-up page.
    account.AddItem(IDC_ACCOUNT_SIGN_UP, L"Static", kVisibleChild | SS_NOTIFY, 117, 94, 242, 15, L"%needaccount");
    account.AddItem(IDOK, L"Button", kVisibleChild | BS_DEFPUSHBUTTON, 7, 22, 50, 14, L"%ok");
    account.AddItem(IDCANCEL, L"Button", kVisibleChild, 7, 35, 50, 14, L"%cancel");
    account.AddItem(IDC_HEADLINE, L"Static", kVisibleChild, 110, 22, 164, 25, L"%headline");
    account.AddItem(IDC_ACCOUNT_USER_LABEL, L"Static", kVisibleChild | kRightAligned, 18, 61, 92, 8, L"%username");
    account.AddItem(IDC_ACCOUNT_BRAND_MESSAGE, L"Static", kVisibleChild, 117, 94, 174, 8, L"Static");
    account.AddItem(IDC_ACCOUNT_MESSAGE2, L"Static", kVisibleChild, 117, 113, 245, 57, L"Static");
    account.AddItem(IDC_ACCOUNT_TERMS_LINK, L"Static", WS_CHILD, 7, 128, 271, 14, L"%qev_terms_link_text");
    account.AddItem(IDC_ACCOUNT_ACCEPT_TERMS, L"Button", WS_CHILD | BS_AUTOCHECKBOX | kMultiLine, 7, 148, 396, 22,
                    L"%qev_accept_terms");
    team.AddItem(IDCANCEL, L"Button", kVisibleChild, 281, 52, 50, 14, L"Cancel");
    team.AddItem(IDOK, L"Button", kVisibleChild | BS_DEFPUSHBUTTON, 241, 74, 50, 14, L"%next");
    team.AddItem(IDC_HEADLINE, L"Static", kVisibleChild, 98, 7, 194, 23, L"%headline");
    team.AddItem(IDC_TEAM_HEADER, L"Static", kVisibleChild, 7, 7, 324, 9, L"Static");
    team.AddItem(IDC_TEAM_LIST, L"ListBox", kVisibleChild | kListStyles, 7, 19, 258, 84, L"");
    entries[0] = TARVO_RESOURCE_DATA(5, IDD_ACCOUNT_VERIFY, account.Units().data(), account.SizeInBytes());
    entries[1] = TARVO_RESOURCE_DATA(5, IDD_SELECT_TEAM, team.Units().data(), team.SizeInBytes());
    platform::RegisterResources(this, entries, 2);
  }
  // The destructor's body runs before the members are destroyed, so the entries are unregistered
  // while the writers' buffers still exist. The object's address is the key for both calls.
  ~AccountTemplates() { platform::UnregisterResources(this); }
  DialogTemplateWriter account;
  DialogTemplateWriter team;
  platform::ResourceEntry entries[2];
};
const AccountTemplates g_accountTemplates;

// A missing brand and a missing string both come back as an empty text, so callers need just one
// empty() test.
std::wstring BrandText(int id) {
  const wchar_t* text = Brand() ? Brand()->GetString(id) : nullptr;
  return text ? text : L"";
}

// Turns each doubled ampersand into one. The search resumes one past the character that was kept,
// so that one is not paired again: "A&&B" becomes "A&B", and "&&&&" becomes "&&" rather than "&".
std::wstring SingleAmpersands(std::wstring text) {
  for (size_t at = text.find(L"&&"); at != std::wstring::npos; at = text.find(L"&&", at + 1)) text.erase(at, 1);
  return text;
}

void Show(HWND window, bool show) { ShowWindow(window, show ? SW_SHOW : SW_HIDE); }

}  // namespace

// ---- the account page

CTarvoAccountVerify::CTarvoAccountVerify(CAccountHandlerCallback* controller)
    : CTarvoDialog(IDD_ACCOUNT_VERIFY, TRUE, TRUE, nullptr) {
  SetPageController(controller);
}

std::wstring CTarvoAccountVerify::SignUpAddress() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ClientSettings();
  // Without settings or configuration there is no service address to build on, and the result is
  // empty.
  if (settings == nullptr || configuration == nullptr) return std::wstring();
  return GetWebUrl(*settings, *configuration, true) + L"signup";
}

BOOL CTarvoAccountVerify::OnInitDialog() {
  if (!CTarvoDialog::OnInitDialog()) return FALSE;
  MakeTopmostAppWindow();
  SetWindowTextW(GetDlgItem(IDC_ACCOUNT_USER), m_pPageController->GetValue(L"email").c_str());
  // The template creates these three visible with placeholder or empty texts, so they are hidden
  // first and shown again below when there is something to say.
  for (int id : {IDC_ACCOUNT_SIGN_UP, IDC_ACCOUNT_BRAND_MESSAGE, IDC_ACCOUNT_MESSAGE2}) Show(GetDlgItem(id), false);

  bool signUp = !(IsVarBrand() || IsVuqBrand() || IsRuzBrand() || IsXodBrand() || IsMipBrand() || IsLekBrand() ||
                  IsDaxBrand());
  if (signUp) {
    m_signUp.Attach(GetDlgItem(IDC_ACCOUNT_SIGN_UP));
    m_signUp.m_bNoNavigate = true;  // a click reaches the page as the control's command
    // The href is a mere placeholder that turns the text into a link; the real address is worked
    // out in OnCommand at the click.
    m_signUp.SetText(L"<a href=\"a\"><b>" + GetUIString(L"ui.dialog.existing.needaccount", L"") + L"</b></a>");
    Show(GetDlgItem(IDC_ACCOUNT_SIGN_UP), true);
  }
  // The brand supplies a string-table key here, not the text itself. The control gets its plain
  // text first and is attached as a link when the brand also gives an address, so a message
  // without one still shows.
  std::wstring brandMessage = BrandText(stringCustomMessage1);
  if (!brandMessage.empty()) {
    HWND control = GetDlgItem(IDC_ACCOUNT_BRAND_MESSAGE);
    std::wstring text = SingleAmpersands(GetUIString(brandMessage, L""));
    std::wstring link = Brand() ? Brand()->GetLink(4) : std::wstring();
    SetWindowTextW(control, text.c_str());
    if (!link.empty()) {
      m_brandMessage.Attach(control);
      m_brandMessage.SetLink(text, link);
    }
    Show(control, true);
  }
  std::wstring secondKey = BrandText(stringCustomMessage2);
  // A brand without a key of its own falls back to the general message's key. If the lookup gives
  // nothing, the control stays hidden.
  std::wstring second = GetUIString(secondKey.empty() ? L"ui.dialog.specialstep1.message" : secondKey, L"");
  if (!second.empty()) {
    SetWindowTextW(GetDlgItem(IDC_ACCOUNT_MESSAGE2), second.c_str());
    Show(GetDlgItem(IDC_ACCOUNT_MESSAGE2), true);
  }
  if (m_pageState == CAccountHandler::STATE_ACCOUNT && IsNewAgentSetupBrand()) SetOkButtonText();
  else SetNextButtonText();

  bool terms = IsQevBrand();
  if (terms) {
    HWND control = GetDlgItem(IDC_ACCOUNT_TERMS_LINK);
    std::wstring text = SingleAmpersands(BrandText(stringCustomMessage3));
    std::wstring link = Brand() ? Brand()->GetLink(3) : std::wstring();
    SetWindowTextW(control, text.c_str());
    if (!link.empty()) {
      m_termsLink.Attach(control);
      m_termsLink.SetLink(text, link);
    }
    HWND box = GetDlgItem(IDC_ACCOUNT_ACCEPT_TERMS);
    SetWindowTextW(box, BrandText(stringCustomMessage4).c_str());
    // The template's box is wider than a wizard page (400 units): it ends where the page's margin
    // begins, its text wrapping there.
    RECT client{}, place = GetChildRectInParent(box);
    GetClientRect(m_hWnd, &client);
    // The box's left offset is used as the right margin too. With a client width of 800 and a box
    // from 14 to 820, the limit is 786 and the box is narrowed to 772; a box that already ends
    // before the limit is left alone.
    const LONG right = client.right - (place.left - client.left);
    if (box && place.right > right)
      SetWindowPos(box, nullptr, 0, 0, right - place.left, place.bottom - place.top, SWP_NOMOVE | SWP_NOZORDER);
  }
  Show(GetDlgItem(IDC_ACCOUNT_TERMS_LINK), terms);
  Show(GetDlgItem(IDC_ACCOUNT_ACCEPT_TERMS), terms);
  // With terms to accept, OK starts disabled and OnCommand switches it with the check box; for
  // other brands it is enabled at once.
  EnableOkButton(!terms);

  // The brand's prompt is passed both as key and as fallback, so it may be a string-table key or
  // the label's literal text.
  std::wstring prompt = BrandText(stringUserNamePrompt);
  if (!prompt.empty()) SetWindowTextW(GetDlgItem(IDC_ACCOUNT_USER_LABEL), GetUIString(prompt, prompt).c_str());
  BringToFront();
  // Set last, because filling the name field above raises EN_CHANGE as well, and OnCommand would
  // take that for the user's typing.
  m_opened = true;
  return TRUE;
}

BOOL CTarvoAccountVerify::OnCommand(WPARAM wParam, LPARAM lParam) {
  int id = LOWORD(wParam);
  if (id == IDC_ACCOUNT_SIGN_UP && HIWORD(wParam) == STN_CLICKED) {
    ShellOpen(SignUpAddress());
    return TRUE;
  }
  // There is no return here: the change is merely noted and the base class still receives the
  // command.
  if ((id == IDC_ACCOUNT_USER || id == IDC_ACCOUNT_PASSWORD) && HIWORD(wParam) == EN_CHANGE && m_opened)
    m_typed = true;
  if (id == IDC_ACCOUNT_ACCEPT_TERMS && HIWORD(wParam) == BN_CLICKED) {
    EnableOkButton(SendMessageW(GetDlgItem(IDC_ACCOUNT_ACCEPT_TERMS), BM_GETCHECK, 0, 0) == BST_CHECKED);
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

// The text is either a string-table key or a message written by the brand; it is kept for
// GetRefusal and shown as a balloon on the field.
void CTarvoAccountVerify::Refuse(int field, const std::wstring& key) {
  m_refusal = key;
  ShowEditBalloonTip(GetDlgItem(field), key);
}

// The name is checked before the password, and for each the length comes before the brand's own
// check. The controller's values are set after every check has passed, so a refusal leaves the
// earlier ones untouched.
bool CTarvoAccountVerify::SaveFields() {
  std::wstring user = TrimWhiteSpace(WindowText(GetDlgItem(IDC_ACCOUNT_USER)));
  // m_typed stays set once a field has changed, so a name typed and then deleted goes on to the
  // length check and is refused with a balloon.
  if (user.empty() && !m_typed) {
    // Nothing given yet (a key meant for another window as the page came up, say): no value to refuse.
    // The page stays, waiting in the name's field.
    m_refusal.clear();
    SetFocus(GetDlgItem(IDC_ACCOUNT_USER));
    return false;
  }
  // The length counts after trimming: " a " is one character and is refused, "ab" passes.
  if (user.size() < 2) {
    Refuse(IDC_ACCOUNT_USER, L"ui.dialog.step1.errname");
    return false;
  }
  wchar_t message[1024] = {0};
  if (Brand() && !Brand()->ValidateSetupField(1, user.c_str(), message)) {
    Refuse(IDC_ACCOUNT_USER, message);
    return false;
  }
  std::wstring password = TrimWhiteSpace(WindowText(GetDlgItem(IDC_ACCOUNT_PASSWORD)));
  if (password.size() < 2) {
    Refuse(IDC_ACCOUNT_PASSWORD, L"ui.dialog.step1.errpass1");
    return false;
  }
  // The buffer is shared with the name's check and is emptied so that no text from there can show
  // up as the password's refusal.
  message[0] = 0;
  if (Brand() && !Brand()->ValidateSetupField(2, password.c_str(), message)) {
    Refuse(IDC_ACCOUNT_PASSWORD, message);
    return false;
  }
  m_refusal.clear();
  m_pPageController->SetValue(L"email", user);
  m_pPageController->SetValue(L"password", password);
  return true;
}

void CTarvoAccountVerify::OnOK() {
  if (SaveFields()) CTarvoDialog::OnOK();
}

// ---- the team chooser

CSetupTeamChooser::CSetupTeamChooser(CAccountHandlerCallback* controller, const std::vector<SetupTeamRecord>& teams)
    : CTarvoDialog(IDD_SELECT_TEAM, TRUE, TRUE, nullptr), m_teams(teams) {
  SetPageController(controller);
}

// OnInitDialog fills the list with these lines and OnOK finds the team by comparing them again, so
// the same record must give the same line both times.
std::wstring CSetupTeamChooser::LineOf(const SetupTeamRecord& team) {
  std::wstring line;
  if (team.guest) line = GetUIString(L"ui.dialog.select_team.guest", L"") + L": ";
  return line + team.companyName + L" (" + team.email + L")";
}

BOOL CSetupTeamChooser::OnInitDialog() {
  if (!CTarvoDialog::OnInitDialog()) return FALSE;
  MakeTopmostAppWindow();
  HWND list = GetDlgItem(IDC_TEAM_LIST);
  // The list box sorts its lines (LBS_SORT), so a line's index says nothing about the record's
  // place in m_teams.
  for (const SetupTeamRecord& team : m_teams) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LineOf(team).c_str()));
  m_header.Attach(GetDlgItem(IDC_TEAM_HEADER));
  m_header.SetMarkupText(FillMarkupTemplate(L"<StackPanel><TextBlock>%msg%</TextBlock></StackPanel>",
                                            {{L"msg", GetUIString(L"ui.dialog.select_team.msg1", L"")}}));
  BringToFront();
  return TRUE;
}

void CSetupTeamChooser::OnOK() {
  HWND list = GetDlgItem(IDC_TEAM_LIST);
  LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
  const SetupTeamRecord* chosen = nullptr;
  if (selected != LB_ERR) {
    // LB_GETTEXTLEN leaves out the terminating null that LB_GETTEXT writes, hence the extra
    // character. A line of 8 characters gets a buffer of 9 and is cut back to 8, without which the
    // comparison below would fail.
    std::wstring line(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(selected), 0)) + 1, L'\0');
    line.resize(static_cast<size_t>(SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(line.data()))));
    for (const SetupTeamRecord& team : m_teams) {
      if (LineOf(team) == line) {
        chosen = &team;
        break;
      }
    }
  }
  // A record without a user id is refused like a missing selection, since that id becomes the
  // "username" value.
  if (chosen == nullptr || chosen->userId.empty()) {
    m_refusal = L"You must select a team.";
    MessageBoxW(m_hWnd, m_refusal.c_str(), GetUIString(L"ui.dialog.select_team.title", L"").c_str(), MB_OK | MB_ICONWARNING);
    return;
  }
  m_refusal.clear();
  m_pPageController->SetValue(L"username", chosen->userId);
  m_pPageController->SetValue(L"company", chosen->companyName);
  // Replaces the address that the account page stored under the same key with the chosen team's.
  m_pPageController->SetValue(L"email", chosen->email);
  CTarvoDialog::OnOK();
}
