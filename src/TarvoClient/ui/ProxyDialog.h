// The two dialogs about the proxy the agent reaches its server through.
//
// CProxyDialog edits one network connection's proxy settings: the type (automatic detection, none,
// HTTP, SOCKS 4, 4a or 5), server and port, and credentials for the types that take them (HTTP and
// SOCKS 5). Choosing automatic detection runs the detection for the server host on a worker thread and
// shows what it found once it answers; a detection that has not answered within the limit shows "No
// Proxy Detected" and its late answer is dropped. The six values are the dialog's input and, after OK,
// its output; nothing is checked on OK (hidden controls return what they hold).
//
//   CProxyDialog dialog(type, auth, server, port, user, password, page);
//   if (dialog.DoModal() == IDOK) store(dialog.m_nProxyType, ...);
//
// CAutoProxyHelpDialog tells the user that automatic detection needs the .NET runtime and offers its
// download page.
//
// UI thread only. The password is shown only in the masked edit and never logged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/TarvoDialog.h"
#include "ui/WindowJob.h"

constexpr UINT IDD_PROXY_DIALOG = 359;
constexpr UINT IDD_AUTO_PROXY_HELP = 311;
constexpr int IDC_PROXY_DETECTION = 1000;
constexpr int IDC_PROXY_SERVER = 1030;
constexpr int IDC_PROXY_PORT = 1031;
constexpr int IDC_PROXY_USER = 1032;
constexpr int IDC_PROXY_PASSWORD = 1033;
constexpr int IDC_PROXY_TYPE = 1066;
constexpr int IDC_PROXY_AUTHENTICATION = 1067;
constexpr int IDC_PROXY_INTERNET_PROPERTIES = 1068;
constexpr int IDC_PROXY_USER_LABEL = 1081;
constexpr int IDC_PROXY_PASSWORD_LABEL = 1203;
constexpr int IDC_PROXY_SERVER_LABEL = 1272;
constexpr int IDC_PROXY_PORT_LABEL = 1273;
constexpr int IDC_DOTNET_DOWNLOAD = 1186;

// The proxy types in list order and the string-table key of each (also the proxy label of the network
// page).
struct ProxyTypeName {
  int type;
  const wchar_t* key;
};
extern const ProxyTypeName kProxyTypeNames[6];
// The key of the type; null for a type that is not in the table.
const wchar_t* ProxyTypeKey(int type);
// The server host of the client engine's configuration; empty without one.
std::wstring AgentConnectHost();
// The .NET runtime's download page.
extern const wchar_t kDotNetDownloadUrl[];

// What a detection found: the type label ("HTTPS", "HTTP", "SOCKS"), host and port of the first scheme
// with a proxy; found false when none has one or the detection failed.
struct DetectedProxy {
  bool found = false;
  std::wstring label;
  std::wstring host;
  int port = 0;
};

class CProxyDialog : public CTarvoDialog {
 public:
  CProxyDialog(int proxyType, bool requiresAuthentication, const std::wstring& server, int port,
               const std::wstring& user, const std::wstring& password, HWND parent);
  ~CProxyDialog() override;

  std::wstring GetStringSection() override { return L"ui.dialog.connection"; }
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The controls follow the chosen type (and start the detection for automatic detection).
  void ApplyProxyType();
  // The credentials show while "Use authentication" is ticked.
  void OnAuthentication();
  // Opens the Internet Options panel; a message box tells when it cannot be opened.
  void OnInternetProperties();

  // The detection of a server host (a worker thread runs it); replaceable for tests. limitMs is how long
  // the dialog waits for an answer.
  using Detection = DetectedProxy (*)(const std::string& host);
  static void SetDetectionForTests(Detection detection, DWORD limitMs);
  // The detection of the agent: the Internet settings' proxy list, else the configuration script.
  static DetectedProxy DetectProxy(const std::string& host);

  int m_nProxyType;
  bool m_bRequiresAuthentication;
  std::wstring m_strProxyServer;
  int m_nProxyPort;
  std::wstring m_strProxyUser;
  std::wstring m_strProxyPassword;

 private:
  void StartDetection();
  void DropDetection();
  void ShowDetection(const DetectedProxy& result);
  int SelectedType();

  HWND m_ProxyTypeList = nullptr;
  HWND m_AuthenticationCheck = nullptr;
  HWND m_DetectionText = nullptr;
  HFONT m_boldFont = nullptr;
  // The detection whose answer is awaited (null when none is), and those no longer awaited, which the
  // dialog's end lets finish.
  std::unique_ptr<CWindowJob<DetectedProxy>> m_detection;
  std::vector<std::unique_ptr<CWindowJob<DetectedProxy>>> m_droppedDetections;
};

class CAutoProxyHelpDialog : public CTarvoDialog {
 public:
  explicit CAutoProxyHelpDialog(HWND parent);

  std::wstring GetStringSection() override { return L"ui.dialog.dotnet"; }
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  // Opens the download page; the dialog stays open.
  void OnDownload();
};
