#include "protocol/network/ProxyDetector.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "Core/RegistryKey.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "config/ClientConfiguration.h"
#include "config/ServerAddresses.h"
#include "config/TarvoClientSettings.h"
#include "winhttp.h"
#include "wininet.h"

namespace {

constexpr DWORD kMaxProxyHost = 1024;
const wchar_t kInternetSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The value "AutoConfigURL" of the user's Internet settings; false when it is not there.
bool ReadAutoConfigUrl(std::wstring& value) {
  CRegistryKey key(2, kInternetSettingsKey, false);
  return key.GetValue(value, L"AutoConfigURL");
}

std::wstring HexText(DWORD value) {
  wchar_t text[16];
  swprintf(text, 16, L"%x", value);
  return text;
}

// The Internet settings' proxy list text of the process (asked first for its size, then for the data);
// false when they name no proxy or the query fails.
bool GetWinInetProxyList(std::wstring& list) {
  DWORD size = 0;
  if (InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, nullptr, &size) || size == 0) return false;
  std::vector<BYTE> buffer(size);
  if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, buffer.data(), &size)) return false;
  const auto* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer.data());
  if (info->dwAccessType != INTERNET_OPEN_TYPE_PROXY || info->lpszProxy == nullptr) return false;
  list = info->lpszProxy;
  return true;
}

// The sessions of the script runs under way, so that a stop can end them (closing a session ends the
// run on it).
std::mutex g_runningLock;
std::set<HINTERNET>& RunningSessions() {
  static auto* sessions = new std::set<HINTERNET>;
  return *sessions;
}

}  // namespace

void CancelProxyDetection() {
  std::lock_guard<std::mutex> guard(g_runningLock);
  for (HINTERNET session : RunningSessions()) WinHttpCloseHandle(session);
  RunningSessions().clear();
}

CProxyDetector::CProxyDetector(const std::string& host) : LogClient("Pxy"), m_Host(host) { Detect(); }

bool CProxyDetector::Detect() {
  m_Entries.clear();
  Exception("Detecting proxy settings for host " + m_Host);

  if (std::wstring list; GetWinInetProxyList(list)) {
    AddProxyList(_W2S(list));
    return true;
  }

  LogClient pxy("PXY");
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (settings && settings->IsAutoProxyTestCurrent()) {
    pxy.Info(L"Last attempt to detect proxy crashed! -- skipping the scripted test");
    return true;
  }
  if (!GetAutoConfigUrl()) return true;

  CClientConfiguration* configuration = g_Settings();
  const std::wstring connectHost = settings && configuration ? GetConnectHost(*settings, *configuration) : L"";
  if (connectHost.empty()) return true;  // no server host: no address to detect a proxy for
  const std::wstring url = L"https://" + connectHost + L"/";
  if (settings) settings->SetAutoProxyTestVersion();
  std::wstring result;
  DetectAutoProxy(url, result);
  if (settings) settings->ClearAutoProxyTestVersion();
  if (!result.empty() && result != url) AddScriptedProxy(result);
  return true;
}

void CProxyDetector::AddProxyList(const std::string& list) {
  Exception("Proxy Setttings: " + list);
  if (list.find('=') == std::string::npos) {
    m_Entries.emplace("http", list);
    m_Found = 1;
    return;
  }
  std::list<std::string> items;
  SplitString(list, " ", items);
  for (const std::string& item : items) {
    const size_t equals = item.find('=');
    const std::string scheme = item.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
    m_Entries.emplace(scheme, value);  // a scheme already there keeps its first value
    m_Found = 1;
  }
}

void CProxyDetector::AddScriptedProxy(const std::wstring& result) {
  LogClient pxy("PXY");
  pxy.Info(L"Scripted Proxy: " + result);
  wchar_t host[kMaxProxyHost + 1] = {};
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = kMaxProxyHost + 1;
  if (!InternetCrackUrlW(result.c_str(), 0, 0, &parts)) return;
  const std::string hostText = _W2S(host);
  const int port = parts.nPort;
  pxy.Info("Proxy Host: " + hostText);
  pxy.Info("Proxy Port: " + std::to_string(port));
  if (port == 0 || hostText.empty() || !std::isalnum(static_cast<unsigned char>(hostText[0]))) return;
  const std::string value = hostText + ":" + std::to_string(port);
  m_Entries.emplace("http", value);
  m_Found = 1;
  pxy.Info("Using HTTP proxy at: " + value);
}

bool CProxyDetector::Lookup(const std::string& scheme, std::wstring& host, int32_t& port) const {
  auto it = m_Entries.find(scheme);
  if (it == m_Entries.end()) return false;
  const std::string& value = it->second;
  const size_t colon = value.find(':');
  host = _S2W(value.substr(0, colon));
  port = 0;
  if (colon != std::string::npos) {
    const std::string digits = value.substr(colon + 1);
    char* end = nullptr;
    const long number = std::strtol(digits.c_str(), &end, 10);
    if (end != digits.c_str()) port = static_cast<int32_t>(number);
  }
  return true;
}

bool CProxyDetector::GetAutoConfigUrl() {
  std::wstring value;
  if (!ReadAutoConfigUrl(value)) return false;
  Trace(L"GetAutoProxyUrl: " + value);
  m_AutoConfigUrl = value;
  return !value.empty() && value != L"wininet.dll";
}

void DetectAutoProxy(const std::wstring& url, std::wstring& result) {
  result.clear();
  std::wstring scriptUrl;
  ReadAutoConfigUrl(scriptUrl);
  HINTERNET session = WinHttpOpen(L"TarvoAgent", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  if (session != nullptr) {
    std::lock_guard<std::mutex> guard(g_runningLock);
    if (g_ShuttingDown) {
      WinHttpCloseHandle(session);
      session = nullptr;
    } else {
      RunningSessions().insert(session);
    }
  } else {
    // The script's evaluator cannot be had: the first time in the process the main window is asked to
    // offer its help (the flag of the client settings).
    static std::atomic<bool> s_told{false};
    LogClient("PXY").Info(L"Unable to start the evaluator of automatic proxy scripts");
    if (!s_told.exchange(true))
      if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) settings->RaiseRuntimeMissing();
  }
  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
  options.lpszAutoConfigUrl = scriptUrl.c_str();
  WINHTTP_PROXY_INFO info{};
  if (session == nullptr || !WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
    DWORD error = GetLastError();
    if (session != nullptr && error == ERROR_INVALID_HANDLE) {
      // A stop that closed the session before the run began on it cancelled the run all the same.
      std::lock_guard<std::mutex> guard(g_runningLock);
      if (RunningSessions().count(session) == 0) error = ERROR_WINHTTP_OPERATION_CANCELLED;
    }
    LogClient("PXY").Info(L"Proxy detect failed: 0x" + HexText(error));
  } else if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || info.lpszProxy == nullptr) {
    result = url;  // no proxy applies
  } else {
    // The first proxy of the script's list, as a URL.
    const std::wstring proxies = info.lpszProxy;
    result = L"http://" + proxies.substr(0, proxies.find(L';'));
  }
  GlobalFree(info.lpszProxy);
  GlobalFree(info.lpszProxyBypass);
  if (session != nullptr) {
    // Closed here unless a stop closed it already.
    std::lock_guard<std::mutex> guard(g_runningLock);
    if (RunningSessions().erase(session) > 0) WinHttpCloseHandle(session);
  }
}
