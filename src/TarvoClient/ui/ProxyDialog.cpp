/*
 * Lets the user choose a proxy and its login, and shows what automatic detection finds. The
 * constructor's values go into the controls in OnInitDialog and come back into the members in
 * OnOK, where the caller finds them. The chosen type decides which controls are visible, and the
 * automatic type starts a background job. That job ends in a posted message or, if it takes too
 * long, in a timer; m_detection holds the one job still waited for, and being empty means that
 * none is. A second small dialog offers a download that goes with automatic detection.
 */
#include "ui/ProxyDialog.h"

#include <atomic>
#include <climits>
#include <cwchar>
#include <map>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "config/WebServices.h"
#include "protocol/network/ProxyDetector.h"
#include "ui/DialogTemplate.h"
#include "ui/UIHelpers.h"
#include "ui/UIStrings.h"
#include "win_commctrl.h"
#include "win_prompt.h"
#include "win_resource.h"
#include "win_shell.h"

// The order here is the order of the drop-down list, and it differs from the type numbers: row 2
// is type 4. The first row is also what OnInitDialog selects for a type that is not in the table.
const ProxyTypeName kProxyTypeNames[6] = {
    {999, L"ui.proxy.auto"}, {0, L"ui.proxy.noproxy"}, {4, L"ui.proxy.http"},
    {1, L"ui.proxy.sock4"},  {2, L"ui.proxy.socks4a"}, {3, L"ui.proxy.socks5"},
};

const wchar_t kDotNetDownloadUrl[] = L"https://dotnet.microsoft.com/download/dotnet-framework";

// Returns null for a number the table lacks, such as 5, so a caller has to test the result.
const wchar_t* ProxyTypeKey(int type) {
  for (const ProxyTypeName& name : kProxyTypeNames)
    if (name.type == type) return name.key;
  return nullptr;
}

// Gives an empty host when the settings or the configuration do not exist; StartDetection passes
// the result on as it is.
std::wstring AgentConnectHost() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  CClientConfiguration* configuration = g_ClientSettings();
  return settings && configuration ? GetConnectHost(*settings, *configuration) : std::wstring();
}

namespace {

constexpr DWORD kProxyDialogStyles = 0x80000000 | 0x00C00000 | 0x00080000 | 0x80;  // popup, caption, system menu, modal frame
// A private message of this dialog's window: 1024 + 360 = 1384. It must differ from any other
// message number used for the same window.
constexpr UINT WM_PROXY_DETECTED = WM_USER + 360;
constexpr UINT_PTR kDetectionLimitTimer = 1;
constexpr DWORD kDetectionLimitMs = 20000;

// Dialogs 359 and 311 of the program's resources.
struct ProxyDialogTemplates {
  ProxyDialogTemplates()
      : proxy(kProxyDialogStyles, 0, 0, 311, 120, L"%title", L"MS Shell Dlg", 8),
        help(kProxyDialogStyles, 0, 0, 254, 115, L"", L"MS Shell Dlg", 8) {
    const DWORD label = WS_VISIBLE;
    const DWORD edit = WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
    // Controls with the id 0xFFFF are never looked up by the code; those it shows, hides or reads
    // have ids of their own.
    proxy.AddItem(0xFFFF, L"Button", BS_GROUPBOX | WS_VISIBLE, 7, 7, 297, 88, L"%proxyset");
    proxy.AddItem(0xFFFF, L"Static", label, 15, 21, 40, 8, L"%proxy");
    proxy.AddItem(IDC_PROXY_TYPE, L"ComboBox", CBS_DROPDOWNLIST | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL, 60, 19, 110, 100, L"");
    proxy.AddItem(IDC_PROXY_INTERNET_PROPERTIES, L"Button", WS_VISIBLE | WS_TABSTOP, 180, 18, 115, 14, L"%iprops");
    proxy.AddItem(IDC_PROXY_SERVER_LABEL, L"Static", label, 15, 39, 40, 8, L"%server");
    proxy.AddItem(IDC_PROXY_SERVER, L"Edit", edit, 60, 37, 150, 12, L"");
    proxy.AddItem(IDC_PROXY_PORT_LABEL, L"Static", label, 215, 39, 22, 8, L"%port");
    proxy.AddItem(IDC_PROXY_PORT, L"Edit", edit, 240, 37, 55, 12, L"");
    proxy.AddItem(IDC_PROXY_AUTHENTICATION, L"Button", BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP, 15, 55, 150, 10, L"%authent");
    proxy.AddItem(IDC_PROXY_USER_LABEL, L"Static", label, 15, 69, 90, 8, L"%username");
    proxy.AddItem(IDC_PROXY_USER, L"Edit", edit, 110, 67, 185, 12, L"");
    proxy.AddItem(IDC_PROXY_PASSWORD_LABEL, L"Static", label, 15, 82, 90, 8, L"%password");
    proxy.AddItem(IDC_PROXY_PASSWORD, L"Edit", edit | ES_PASSWORD, 110, 80, 185, 12, L"");
    // This text lies on the same line as the server and port controls above (y 39), so
    // ApplyProxyType must show only one of the two groups at a time.
    proxy.AddItem(IDC_PROXY_DETECTION, L"Static", label, 15, 39, 280, 10, L"");
    proxy.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 199, 100, 50, 14, L"OK");
    proxy.AddItem(IDCANCEL, L"Button", WS_VISIBLE | WS_TABSTOP, 254, 100, 50, 14, L"Cancel");
    help.AddItem(0xFFFF, L"Static", WS_VISIBLE, 7, 7, 240, 75, L"%message");
    help.AddItem(IDC_DOTNET_DOWNLOAD, L"Button", WS_VISIBLE | WS_TABSTOP, 7, 94, 150, 14, L"%button");
    help.AddItem(IDOK, L"Button", BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 197, 94, 50, 14, L"%ok");
    // Both entries take the address and size of finished buffers, so all items have to be added
    // before this.
    entries[0] = TARVO_RESOURCE_DATA(5, IDD_PROXY_DIALOG, proxy.Units().data(), proxy.SizeInBytes());
    entries[1] = TARVO_RESOURCE_DATA(5, IDD_AUTO_PROXY_HELP, help.Units().data(), help.SizeInBytes());
    platform::RegisterResources(this, entries, 2);
  }
  ~ProxyDialogTemplates() { platform::UnregisterResources(this); }
  DialogTemplateWriter proxy;
  DialogTemplateWriter help;
  platform::ResourceEntry entries[2];
};
const ProxyDialogTemplates g_proxyDialogTemplates;

// Each of these lists ends with 0, because ShowDlgItems is given no count. An id added to a group
// goes before the 0.
const int kCredentialControls[] = {IDC_PROXY_USER, IDC_PROXY_USER_LABEL, IDC_PROXY_PASSWORD, IDC_PROXY_PASSWORD_LABEL, 0};
const int kServerControls[] = {IDC_PROXY_SERVER_LABEL, IDC_PROXY_SERVER, IDC_PROXY_PORT_LABEL, IDC_PROXY_PORT, 0};
const int kAuthenticationCheck[] = {IDC_PROXY_AUTHENTICATION, 0};
const int kDetectionText[] = {IDC_PROXY_DETECTION, 0};

// Atomic, and read once for each detection: StartDetection hands the job its own copy of the
// function, so a change here affects only later ones.
std::atomic<CProxyDialog::Detection> g_detection{&CProxyDialog::DetectProxy};
std::atomic<DWORD> g_detectionLimitMs{kDetectionLimitMs};

// The leading decimal number of the text, as a C number reader takes it (blanks, a sign, digits); 0
// when there is none, clamped to the range of an int.
int ProxyPortNumber(const std::wstring& text) {
  const long long value = std::wcstoll(text.c_str(), nullptr, 10);
  // "8080abc" gives 8080, an empty text gives 0, and "99999999999" gives 2147483647, where a plain
  // cast would give an unrelated number.
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

}  // namespace

CProxyDialog::CProxyDialog(int proxyType, bool requiresAuthentication, const std::wstring& server, int port,
                           const std::wstring& user, const std::wstring& password, HWND parent)
    : CTarvoDialog(IDD_PROXY_DIALOG, FALSE, FALSE, parent),
      m_nProxyType(proxyType),
      m_bRequiresAuthentication(requiresAuthentication),
      m_strProxyServer(server),
      m_nProxyPort(port),
      m_strProxyUser(user),
      m_strProxyPassword(password) {}

// A control does not own the font set with WM_SETFONT, so the dialog has to delete it itself.
CProxyDialog::~CProxyDialog() {
  if (m_boldFont) DeleteObject(m_boldFont);
}

// A null function or a limit of 0 puts the normal one back, so a test can undo its own change.
void CProxyDialog::SetDetectionForTests(Detection detection, DWORD limitMs) {
  g_detection = detection ? detection : &CProxyDialog::DetectProxy;
  g_detectionLimitMs = limitMs ? limitMs : kDetectionLimitMs;
}

// Runs in the background job, so it is static, works only from the host it is given and touches no
// window. The kinds are tried in the order https, http, socks, and the first with a host that is
// not empty wins: if only http and socks are known, the result is labelled "HTTP". If none fits,
// the result stays "not found".
DetectedProxy CProxyDialog::DetectProxy(const std::string& host) {
  DetectedProxy found;
  CProxyDetector detector(host);
  if (detector.m_Found != 1) return found;
  static const std::pair<const char*, const wchar_t*> kSchemes[] = {{"https", L"HTTPS"}, {"http", L"HTTP"}, {"socks", L"SOCKS"}};
  for (const auto& [scheme, label] : kSchemes) {
    std::wstring proxyHost;
    int32_t port = 0;
    if (!detector.Lookup(scheme, proxyHost, port) || proxyHost.empty()) continue;
    found.found = true;
    found.label = label;
    found.host = proxyHost;
    found.port = port;
    break;
  }
  return found;
}

BOOL CProxyDialog::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  if (!result) return result;
  m_ProxyTypeList = GetDlgItem(IDC_PROXY_TYPE);
  m_AuthenticationCheck = GetDlgItem(IDC_PROXY_AUTHENTICATION);
  m_DetectionText = GetDlgItem(IDC_PROXY_DETECTION);

  HDC dc = GetDC(m_hWnd);
  LOGFONTW lf{};
  // Turns 8 points into pixels, where adding 36, half of 72, rounds to the nearest: at 96 dpi (768
  // + 36) / 72 = 11. The minus sign asks for the height of the characters and not of the whole
  // line.
  lf.lfHeight = -((8 * GetDeviceCaps(dc, LOGPIXELSY) + 36) / 72);
  lf.lfWeight = FW_BOLD;
  wcscpy(lf.lfFaceName, L"MS Shell Dlg");
  ReleaseDC(m_hWnd, dc);
  m_boldFont = CreateFontIndirectW(&lf);
  SendMessageW(m_DetectionText, WM_SETFONT, reinterpret_cast<WPARAM>(m_boldFont), TRUE);

  // The list is filled only while it is empty, so the entries cannot appear twice.
  if (SendMessageW(m_ProxyTypeList, CB_GETCOUNT, 0, 0) == 0) {
    int selected = 0;
    for (const ProxyTypeName& name : kProxyTypeNames) {
      const std::wstring text = GetUIStringCString(name.key, L"");
      const auto index = SendMessageW(m_ProxyTypeList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      // The type number is stored with the entry, because its position in the list says nothing
      // about the type; SelectedType reads it back.
      SendMessageW(m_ProxyTypeList, CB_SETITEMDATA, static_cast<WPARAM>(index), name.type);
      if (name.type == m_nProxyType) selected = static_cast<int>(index);
    }
    SendMessageW(m_ProxyTypeList, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  }
  SendMessageW(m_AuthenticationCheck, BM_SETCHECK, m_bRequiresAuthentication ? BST_CHECKED : BST_UNCHECKED, 0);
  SetWindowTextW(GetDlgItem(IDC_PROXY_SERVER), m_strProxyServer.c_str());
  SetWindowTextW(GetDlgItem(IDC_PROXY_PORT), std::to_wstring(m_nProxyPort).c_str());
  SetWindowTextW(GetDlgItem(IDC_PROXY_USER), m_strProxyUser.c_str());
  SetWindowTextW(GetDlgItem(IDC_PROXY_PASSWORD), m_strProxyPassword.c_str());
  // Comes last because it reads the selected type and the check box set above. With the automatic
  // type it also starts the first detection.
  ApplyProxyType();
  return TRUE;
}

int CProxyDialog::SelectedType() {
  const auto index = SendMessageW(m_ProxyTypeList, CB_GETCURSEL, 0, 0);
  // With nothing selected the type counts as 999, automatic, the same choice as for an unknown
  // type.
  return index == CB_ERR ? 999 : static_cast<int>(SendMessageW(m_ProxyTypeList, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

// Types 0 and 999 need no server, so all input fields are hidden. Types 1 and 2 show only server
// and port. Types 3 and 4 add the check box and, when it is ticked, the name and password.
void CProxyDialog::ApplyProxyType() {
  const int type = SelectedType();
  if (type == 0 || type == 999) {
    ShowDlgItems(m_hWnd, kCredentialControls, FALSE);
    ShowDlgItems(m_hWnd, kServerControls, FALSE);
  } else {
    ShowDlgItems(m_hWnd, kServerControls, TRUE);
  }
  if (type == 3 || type == 4) {
    ShowDlgItems(m_hWnd, kAuthenticationCheck, TRUE);
    ShowDlgItems(m_hWnd, kCredentialControls, TRUE);
    // The name and password were just shown without regard to the check box; this hides them again
    // when it is not ticked.
    OnAuthentication();
  } else {
    ShowDlgItems(m_hWnd, kCredentialControls, FALSE);
    ShowDlgItems(m_hWnd, kAuthenticationCheck, FALSE);
  }
  // Each call with the automatic type starts a new detection. For another type only the text is
  // hidden: a job under way goes on, and its answer is written into the hidden text.
  if (type == 999) {
    ShowDlgItems(m_hWnd, kDetectionText, TRUE);
    StartDetection();
  } else {
    ShowDlgItems(m_hWnd, kDetectionText, FALSE);
  }
}

void CProxyDialog::OnAuthentication() {
  const bool checked = SendMessageW(m_AuthenticationCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
  ShowDlgItems(m_hWnd, kCredentialControls, checked ? TRUE : FALSE);
}

// The job is told to post nothing more and is then kept in m_droppedDetections, not destroyed on
// the spot. Moving it away leaves m_detection empty, which is how the other methods see that no
// answer is awaited.
void CProxyDialog::DropDetection() {
  if (!m_detection) return;
  m_detection->StopPosting();
  m_droppedDetections.push_back(std::move(m_detection));
}

void CProxyDialog::StartDetection() {
  // An earlier detection still under way is no longer waited for.
  DropDetection();
  SetWindowTextW(m_DetectionText, L"");
  auto job = std::make_unique<CWindowJob<DetectedProxy>>();
  // The host is looked up here, on the window's thread, and copied into the job, which then needs
  // nothing from the dialog.
  const std::string host = _W2S(AgentConnectHost());
  const Detection detection = g_detection.load();
  // If the job cannot start, the dialog says at once that nothing was found; no timer is set and
  // m_detection stays empty.
  if (!job->Start(m_hWnd, WM_PROXY_DETECTED, [host, detection] { return detection(host); })) {
    ShowDetection(DetectedProxy());
    return;
  }
  // Storing the job after its start is early enough: its answer is a message to this same thread,
  // which is handled only after this function has returned.
  m_detection = std::move(job);
  // Setting a timer with the same id replaces the old one, so a restarted detection has the full
  // 20 seconds again.
  SetTimer(m_hWnd, kDetectionLimitTimer, g_detectionLimitMs.load(), nullptr);
}

void CProxyDialog::ShowDetection(const DetectedProxy& result) {
  std::wstring text;
  if (result.found) {
    text = FormatUIString(L"ui.dialog.connection.detected",
                          {{L"proxy_type", result.label}, {L"host", result.host}, {L"port", std::to_wstring(result.port)}});
  } else {
    text = GetUIStringCString(L"ui.dialog.connection.notdetected", L"");
  }
  SetWindowTextW(m_DetectionText, text.c_str());
}

void CProxyDialog::OnTimer(UINT_PTR id) {
  if (id != kDetectionLimitTimer) return CTarvoDialog::OnTimer(id);
  // A window timer repeats until it is killed, and one tick is enough here.
  KillTimer(m_hWnd, kDetectionLimitTimer);
  // KillTimer does not take back a tick already in the queue, so one can still arrive after the
  // answer. The empty m_detection shows that case, and the result on screen stays.
  if (!m_detection) return;
  // The detection took too long: the dialog shows it found nothing and drops a late answer.
  DropDetection();
  LogClient(L"Pxy").Info(L"Proxy detection did not answer in time");
  ShowDetection(DetectedProxy());
}

LRESULT CProxyDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PROXY_DETECTED) {
    DetectedProxy result;
    // A message from a dropped job may still be in the queue. It finds no job, or one that has no
    // result to take, and is ignored.
    if (!m_detection || !m_detection->Take(result)) return 0;
    // The finished job is put aside as well, which empties m_detection, so that a late tick or a
    // second message does nothing.
    m_droppedDetections.push_back(std::move(m_detection));
    KillTimer(m_hWnd, kDetectionLimitTimer);
    ShowDetection(result);
    return 0;
  }
  // The job must stop posting before its window is gone. The message still goes on to the base
  // class.
  if (message == WM_DESTROY) DropDetection();
  return CTarvoDialog::WindowProc(message, wParam, lParam);
}

BOOL CProxyDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  if (id == IDC_PROXY_TYPE && code == CBN_SELCHANGE) {
    ApplyProxyType();
    return TRUE;
  }
  if (id == IDC_PROXY_AUTHENTICATION && code == BN_CLICKED) {
    OnAuthentication();
    return TRUE;
  }
  if (id == IDC_PROXY_INTERNET_PROPERTIES && code == BN_CLICKED) {
    OnInternetProperties();
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

void CProxyDialog::OnInternetProperties() {
  // A negative result means the control panel item did not open; only then is the user told.
  if (ShellOpenControlPanelItem(L"inetcpl.cpl") >= 0) return;
  const std::wstring text = GetUIStringCString(L"ui.dialog.connect.optionserr", L"");
  MessageBoxW(m_hWnd, text.c_str(), GetLongProductName().c_str(), MB_OK | MB_ICONERROR);
}

// The members change only here, so after a cancel they still hold the constructor's values. Hidden
// fields are read too: choosing no proxy keeps the server and login texts that were typed. All of
// it is read before the base class ends the dialog.
void CProxyDialog::OnOK() {
  m_nProxyType = SelectedType();
  m_bRequiresAuthentication = SendMessageW(m_AuthenticationCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
  m_strProxyServer = WindowText(GetDlgItem(IDC_PROXY_SERVER));
  m_nProxyPort = ProxyPortNumber(WindowText(GetDlgItem(IDC_PROXY_PORT)));
  m_strProxyUser = WindowText(GetDlgItem(IDC_PROXY_USER));
  m_strProxyPassword = WindowText(GetDlgItem(IDC_PROXY_PASSWORD));
  CTarvoDialog::OnOK();
}

// --- The help on automatic detection.

CAutoProxyHelpDialog::CAutoProxyHelpDialog(HWND parent) : CTarvoDialog(IDD_AUTO_PROXY_HELP, FALSE, FALSE, parent) {}

BOOL CAutoProxyHelpDialog::OnInitDialog() {
  BOOL result = CTarvoDialog::OnInitDialog();
  if (!result) return result;
  // The template gives this dialog an empty title, so the product's name is set when it opens.
  SetWindowTextW(m_hWnd, GetLongProductName().c_str());
  return result;
}

BOOL CAutoProxyHelpDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == IDC_DOTNET_DOWNLOAD && HIWORD(wParam) == BN_CLICKED) {
    OnDownload();
    return TRUE;
  }
  return CTarvoDialog::OnCommand(wParam, lParam);
}

void CAutoProxyHelpDialog::OnDownload() { ShellOpen(kDotNetDownloadUrl); }
