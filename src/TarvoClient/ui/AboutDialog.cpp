/*
 * Builds the about box from a dialog template registered during static initialization and a markup
 * text filled when the dialog opens. OnInitDialog collects the brand, settings, registry and
 * scoreboard values through BuildValues, fills the markup with them and registers the dialog as
 * the mouse handler of the markup control. A click on a hyperlink there reads the identity again
 * and hands a support address to the shell. The brand, the settings, the registry and the web API
 * agent may each be null, and the helpers then yield empty texts. The check box takes effect only
 * in OnOK.
 */
#include "ui/AboutDialog.h"

#include "Core/Check.h"
#include "Core/StringUtil.h"
#include "Core/TextFile.h"
#include "account/TarvoWebApi.h"
#include "config/BrandInterface.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/LocalizedMessage.h"
#include "config/TarvoClientSettings.h"
#include "config/WebApiTranscriptRecorder.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/DialogTemplate.h"
#include "ui/UIStatics.h"
#include "ui/VersionDialog.h"
#include "win_resource.h"
#include "win_shell.h"

namespace {

// Dialog 100 of the program's resources.
struct AboutTemplate {
  AboutTemplate() : writer(kPopupDialogStyles, 0, 0, 335, 257, L"%title", L"MS Sans Serif", 8) {
    writer.AddItem(IDC_ABOUT_RESET, L"Button", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 7, 165, 317, 10,
                   L"%reset_notifications");
    writer.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 274, 237, 50, 15, L"%close");
    // SS_NOTIFY is needed for the hyperlink: a static control without it lets mouse input fall
    // through to its parent.
    writer.AddItem(IDC_ABOUT_MARKUP, L"Static", SS_NOTIFY | WS_VISIBLE, 7, 0, 317, 161, L"Static");
    writer.AddItem(IDC_HEADLINE, L"Static", WS_VISIBLE, 45, 146, 262, 25, L"%headline");
    // The entry takes the address and size of the writer's data, so every AddItem call has to come
    // before it. A later item could move the buffer or leave the size too small.
    entry = TARVO_RESOURCE_DATA(5, IDD_ABOUT, writer.Units().data(), writer.SizeInBytes());
    platform::RegisterResources(this, &entry, 1);
  }
  ~AboutTemplate() { platform::UnregisterResources(this); }
  DialogTemplateWriter writer;
  platform::ResourceEntry entry;
};
// A single global instance keeps the template data and the entry at a fixed address from
// registration until its destructor unregisters them.
const AboutTemplate g_aboutTemplate;

const wchar_t kBuiltInCopyright[] = L"Copyright (c) The Tarvo Desktop Agent developers. All rights reserved.";
const wchar_t kZlibLine[] =
    L"This program uses the zlib compression library, Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler.";

// A missing brand and a brand without the string both give an empty text, so callers need only one
// test.
std::wstring BrandText(int id) {
  const wchar_t* text = Brand() ? Brand()->GetString(id) : nullptr;
  return text ? text : L"";
}

CTarvoScoreboard* ClientScoreboard() {
  IWebApiAgent* agent = GetWebApiAgent();
  return agent ? agent->GetClientScoreboard() : nullptr;
}

std::wstring ClientRcId() {
  IWebApiAgent* agent = GetWebApiAgent();
  return agent ? agent->GetClientRcId() : std::wstring();
}

std::wstring Encoded(const std::wstring& value) { return _S2W(TarvoWebApi::UrlEncode(value)); }

}  // namespace

CAboutDialog::~CAboutDialog() {
  // The control holds a plain pointer to this dialog, so it must be detached before the object
  // goes. IsWindow covers the case where the window was already destroyed while the member still
  // has its handle.
  if (HWND control = m_markup.GetSafeHwnd(); control && IsWindow(control)) platform::ui::SetMouseHandler(control, nullptr);
}

std::wstring CAboutDialog::GetVersionText() {
  TarvoClientSettings* registry = TarvoClientSettings::Instance();
  std::wstring version = registry ? registry->GetLocalVersion() : std::wstring();
  // The suffixes are appended in a fixed order. With a built-in version of 7.0, a local version of
  // 7.1, beta updates on and the deployment string "corp", the result is "7.1.override.beta.corp".
  if (version != _S2W(GetVersionString())) version += L".override";
  CClientConfiguration* settings = g_ClientSettings();
  if (settings && settings->GetBetaUpdates()) version += L".beta";
  std::wstring deployment = registry ? registry->GetDeploymentString() : std::wstring();
  if (!deployment.empty()) version += L"." + deployment;
  return version;
}

std::map<std::wstring, std::wstring> CAboutDialog::BuildValues() {
  CLocalizedMessage texts(L"ui.dialog.about");
  CTarvoScoreboard* scoreboard = ClientScoreboard();
  TarvoClientSettings* registry = TarvoClientSettings::Instance();
  CClientConfiguration* settings = g_ClientSettings();
  std::map<std::wstring, std::wstring> v;
  // Both keys get an empty text first, so they exist in the map even when the directory line does
  // not apply.
  v[L"addl_title"] = v[L"addl"] = L"";
  if (scoreboard && scoreboard->IsActiveDirectoryEnabled()) {
    v[L"addl_title"] = texts.GetText(L"active_directory");
    v[L"addl"] = texts.GetText(L"enabled");
  }
  v[L"run_mode_title"] = texts.GetText(L"runmode.title");
  if (scoreboard && scoreboard->IsClientServerMode()) {
    static const wchar_t* const kStates[] = {L"runmode.srv_disconnected", L"runmode.srv_connecting", L"runmode.srv_connected"};
    int state = scoreboard->GetConnectState();
    // The state indexes kStates directly: 0 is disconnected, 1 connecting, 2 connected. The test
    // prevents a read outside the three entries; for other values the map gets no "run_mode" key.
    if (state >= 0 && state <= 2) {
      // A separate message object carries the service name, so the parameter is not set on the one
      // that supplies the other texts.
      CLocalizedMessage mode(L"ui.dialog.about");
      mode.SetParam(L"servicename", registry ? registry->GetInstanceName(false) : std::wstring());
      v[L"run_mode"] = mode.GetText(kStates[state]);
    }
  } else {
    v[L"run_mode"] = texts.GetText(L"runmode.unified");
  }
  // The brand keeps "&" doubled in its product name (for captions); the fill escapes it for the markup.
  v[L"product_name"] = Brand() ? Brand()->GetProductName(false) : std::wstring();
  std::wstring copyright = BrandText(stringCopyrightMessage);
  v[L"copyright"] = copyright.empty() ? kBuiltInCopyright : copyright;
  v[L"support_information"] = texts.GetText(L"support_information");
  v[L"please_send"] = v[L"support_email"] = L"";
  if (HasNoBrandCode()) {
    v[L"please_send"] = texts.GetText(L"please_send");
    v[L"support_email"] = BrandText(stringTechSupport);
  }
  v[L"msg_version"] = texts.GetText(L"msg_version");
  v[L"version"] = GetVersionText();
  v[L"msg_build_date"] = texts.GetText(L"msg_build_date");
  v[L"build_date"] = _S2W(GetBuildDate());
  v[L"msg_user_id"] = texts.GetText(L"msg_user_id");
  v[L"username"] = settings ? settings->GetUsername() : std::wstring();
  v[L"msg_protocol_version"] = texts.GetText(L"msg_protocol_version");
  v[L"protocol_version"] = registry ? registry->GetProtocolVersion() : std::wstring();
  v[L"msg_agent_id"] = texts.GetText(L"msg_agent_id");
  v[L"client_id"] = ClientRcId();
  v[L"msg_email"] = texts.GetText(L"msg_email");
  v[L"email"] = settings ? settings->GetEmail() : std::wstring();
  v[L"additional_copyrights"] = texts.GetText(L"additional_copyrights");
  v[L"library_1"] = kZlibLine;
  return v;
}

std::wstring CAboutDialog::BuildSupportAddress(const std::wstring& contact, const std::wstring& userName,
                                               const std::wstring& email, const std::wstring& rcId,
                                               const std::wstring& version) {
  // The values are percent-encoded, so that none of them can add a header, a recipient or a
  // parameter of its own to the address.
  if (contact.find(L'@') == std::wstring::npos) return L"callto:" + contact + L"+type=phone";
  // The "%0a" sequences are line breaks that are already encoded. Only the values go through
  // Encoded; passing the whole body through it would encode the percent signs again.
  return L"mailto:" + contact + L"?body=%0a%0a%0a*********%0aUser ID: " + Encoded(userName) + L"%0aEmail: " +
         Encoded(email) + L"%0aAgent ID: " + Encoded(rcId) + L"%0aVersion: " + Encoded(version) + L"%0a*********";
}

BOOL CAboutDialog::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  Check(!ClientRcId().empty(), "g_ClientEngine()->GetRcId().length() > 0", __LINE__, "AboutDialog");
  if (HWND headline = GetDlgItem(IDC_HEADLINE)) SetWindowTextW(headline, BrandText(stringDesktopHeader).c_str());
  m_markup.Attach(GetDlgItem(IDC_ABOUT_MARKUP));
  m_markup.SetMarkupText(FillMarkupTemplate(AboutMarkup, BuildValues()));
  // From here on clicks in the markup reach LeftButtonClicked; the destructor undoes this
  // registration.
  if (HWND control = m_markup.GetSafeHwnd()) platform::ui::SetMouseHandler(control, this);
  SetOkButtonText();
  return result;
}

bool CAboutDialog::LeftButtonClicked(HWND, POINT client) {
  // The link's own target is only tested for being present. Whichever hyperlink is hit, the
  // address built below is opened, so a new link with another purpose needs its own case here.
  if (m_markup.HyperlinkAt(client).empty()) return false;
  CClientConfiguration* settings = g_ClientSettings();
  std::wstring address = BuildSupportAddress(BrandText(stringTechSupport), settings ? settings->GetUsername() : L"",
                                             settings ? settings->GetEmail() : L"", ClientRcId(), GetVersionText());
  ShellExecuteW(m_hWnd, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return true;
}

void CAboutDialog::OnOK() {
  // The check box is read before the base class handles OK, while the control is sure to exist.
  // Without a scoreboard the request is dropped and the dialog still closes normally.
  if (SendMessageW(GetDlgItem(IDC_ABOUT_RESET), BM_GETCHECK, 0, 0) == BST_CHECKED)
    if (CTarvoScoreboard* scoreboard = ClientScoreboard()) scoreboard->RequestResetDontShow();
  CTarvoDialog::OnOK();
}

BOOL CAboutDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == IDC_ABOUT_VERSIONS) {
    CVersionDlg(m_hWnd).DoModal();
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}
