// The Internet settings' proxy of the process, from the environment variables that the layer's HTTP
// client also follows (PRECONFIG).
#include <cstring>
#include <string>

#include "ErrorsInternal.h"
#include "InternetProxyInternal.h"
#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "win_error.h"
#include "win_internet.h"

namespace platform {

namespace {

// "host:port" of a proxy variable's value ("[scheme://][user[:password]@]host[:port][/...]"). A missing
// port is 1080, as the HTTP client takes it.
std::string HostAndPort(const std::string& value) {
  std::string rest = value;
  if (size_t scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  // The last "@" counts, so a password that itself contains "@" is dropped whole.
  if (size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return {};
  // The port follows the last ":" outside an IPv6 literal's brackets.
  const size_t colon = rest.rfind(':');
  // "[::1]" has its last ":" at 2 and "]" at 4, so it gets ":1080"; in "[::1]:3128" the ":" at 5
  // lies past the bracket and the text stays as it is.
  const size_t bracket = rest.rfind(']');
  const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  return hasPort ? rest : rest + ":1080";
}

bool IsSocksProxy(const std::string& value) { return value.compare(0, 5, "socks") == 0; }

}  // namespace

std::string ProxyListFromEnvironment() {
  const std::string all = Setting("all_proxy");
  std::string http = HostAndPort(Setting("http_proxy"));
  std::string https = HostAndPort(Setting("https_proxy"));
  std::string socks;
  if (IsSocksProxy(all)) {
    socks = HostAndPort(all);
  } else if (!all.empty()) {
    // all_proxy only fills the gaps: a scheme's own variable wins over it.
    if (http.empty()) http = HostAndPort(all);
    if (https.empty()) https = HostAndPort(all);
  }
  // The bare form has no room for a separate SOCKS entry, so a set one forces the itemised list,
  // as in "http=a:1 https=a:1 socks=b:2".
  if (socks.empty() && !http.empty() && http == https) return http;
  std::string list;
  for (const auto& [scheme, proxy] : {std::pair{"http", http}, std::pair{"https", https}, std::pair{"socks", socks}}) {
    if (proxy.empty()) continue;
    if (!list.empty()) list += ' ';
    list += std::string(scheme) + "=" + proxy;
  }
  return list;
}

std::string ProxyBypassFromEnvironment() {
  std::string bypass;
  for (char c : Setting("no_proxy")) {
    if (c == ' ' || c == '\t') continue;
    bypass += c == ',' ? ';' : c;
  }
  return bypass;
}

// The structure and both strings share the caller's one block, so the string pointers hold only as
// long as that buffer does. A null buffer with a valid length pointer asks for the size.
BOOL QueryProxyOption(void* buffer, DWORD* bufferLength) {
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::string list = ProxyListFromEnvironment();
  const std::wstring proxy = Utf8ToWide(list.data(), list.size());
  const std::string bypassText = list.empty() ? std::string() : ProxyBypassFromEnvironment();
  const std::wstring bypass = Utf8ToWide(bypassText.data(), bypassText.size());
  DWORD needed = sizeof(INTERNET_PROXY_INFO);
  // Each string counts its terminator: "p:80" with an empty bypass list adds 4 + 1 + 0 + 1 = 6
  // WCHARs.
  if (!list.empty()) needed += static_cast<DWORD>((proxy.size() + 1 + bypass.size() + 1) * sizeof(WCHAR));
  if (buffer == nullptr || *bufferLength < needed) {
    *bufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  auto* info = static_cast<INTERNET_PROXY_INFO*>(buffer);
  info->dwAccessType = list.empty() ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PROXY;
  info->lpszProxy = nullptr;
  info->lpszProxyBypass = nullptr;
  if (!list.empty()) {
    // The texts start right behind the structure, the proxy list first and then the bypass list,
    // matching the sum in needed.
    auto* texts = reinterpret_cast<WCHAR*>(info + 1);
    std::memcpy(texts, proxy.c_str(), (proxy.size() + 1) * sizeof(WCHAR));
    info->lpszProxy = texts;
    texts += proxy.size() + 1;
    std::memcpy(texts, bypass.c_str(), (bypass.size() + 1) * sizeof(WCHAR));
    info->lpszProxyBypass = texts;
  }
  *bufferLength = needed;
  return TRUE;
}

}  // namespace platform
