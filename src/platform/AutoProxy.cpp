// WinHTTP's proxy lookup by configuration script: the script is fetched over the layer's own HTTP
// client, without a proxy, and run for each question (ProxyScript.cpp).
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "ErrorsInternal.h"
#include "HandlesInternal.h"
#include "ProxyScriptInternal.h"
#include "StringsInternal.h"
#include "win_autoproxy.h"
#include "win_error.h"
#include "win_internet.h"

namespace platform {
namespace {

// Finds the proxies for a URL by running a proxy configuration script. A lookup needs an open
// session handle; it checks the URL, downloads the script anew, runs it within bounds and turns
// its answer into a proxy list. Closing the session sets a flag that the script run receives as
// its cancel signal. The test hooks can replace the bounds or make opening a session fail.
constexpr DWORD kReadBlock = 32768;
// Zero in either limit means that the default of ProxyScriptBounds applies.
std::atomic<DWORD> g_timeLimitForTests{0};
std::atomic<size_t> g_memoryBudgetForTests{0};
std::atomic<bool> g_unavailableForTests{false};

struct AutoProxySession : HandleObject {
  HandleKind Kind() const override { return HandleKind::Other; }
  std::atomic<bool> closed{false};  // set by WinHttpCloseHandle: a script running on the session ends
};

}  // namespace

namespace test {
void SetProxyScriptLimitsForTests(DWORD timeLimitMs, size_t memoryBudget) {
  g_timeLimitForTests = timeLimitMs;
  g_memoryBudgetForTests = memoryBudget;
}
// The flag is stored inverted so that its initial false means available.
void SetProxyLookupAvailableForTests(bool available) { g_unavailableForTests = !available; }
}  // namespace test

namespace {

// The handle kind Other is not specific to sessions, so the cast decides whether the object is
// one. The returned shared pointer keeps the session alive while a caller uses it, even if another
// thread closes the handle meanwhile.
std::shared_ptr<AutoProxySession> LookupSession(HINTERNET handle) {
  auto session = std::dynamic_pointer_cast<AutoProxySession>(LookupHandle(handle));
  if (!session) SetLastError(ERROR_INVALID_HANDLE);
  return session;
}

struct InternetCloser {
  HINTERNET handle;
  ~InternetCloser() {
    if (handle != nullptr) InternetCloseHandle(handle);
  }
};

// The script at the URL; ERROR_SUCCESS, or 12005 / 12006 for the URL and 12167 for a failed download.
DWORD FetchScript(LPCWSTR url, std::string& script) {
  InternetCloser session{InternetOpenW(L"TarvoAgent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
  if (session.handle == nullptr) return ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT;
  // Declared after the session, so it is destroyed first: the request is closed before the session
  // it was opened on.
  InternetCloser request{InternetOpenUrlW(session.handle, url, nullptr, 0,
                                          INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)};
  if (request.handle == nullptr) {
    // Only the two errors that concern the URL itself are passed on; other failures to open become
    // the download error.
    const DWORD error = GetLastError();
    return error == ERROR_INTERNET_INVALID_URL || error == ERROR_INTERNET_UNRECOGNIZED_SCHEME
               ? error
               : ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoW(request.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
      status != 200)
    return ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT;
  std::vector<char> block(kReadBlock);
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(request.handle, block.data(), kReadBlock, &read)) return ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT;
    // A successful read of zero bytes marks the end of the script. A failed read can leave a
    // partial script in the string, so the caller must use it only on ERROR_SUCCESS.
    if (read == 0) return ERROR_SUCCESS;
    script.append(block.data(), read);
  }
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // For blank or empty text there is no first character to start from, and substr would throw on
  // npos.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The proxies of the script's answer ("PROXY h:p; SOCKS h:p; DIRECT") up to its first DIRECT, joined
// by ";".
std::string ProxiesOfAnswer(const std::string& answer) {
  // For example, "proxy a:1; SOCKS b:2; HTTPS c:3; DIRECT; PROXY d:4" gives "a:1;c:3": keywords
  // ignore case, the SOCKS entry is skipped, and nothing after DIRECT counts.
  std::string proxies;
  size_t start = 0;
  while (start <= answer.size()) {
    size_t end = answer.find(';', start);
    if (end == std::string::npos) end = answer.size();
    const std::string entry = Trim(answer.substr(start, end - start));
    // For the last entry end is the answer's size, so start moves one past it and the loop ends.
    start = end + 1;
    const size_t blank = entry.find_first_of(" \t");
    std::string keyword = entry.substr(0, blank);
    for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (keyword == "DIRECT") break;
    if (keyword != "PROXY" && keyword != "HTTP" && keyword != "HTTPS") continue;
    // A keyword without an address is skipped, so the list gets no empty items.
    const std::string address = blank == std::string::npos ? std::string() : Trim(entry.substr(blank));
    if (address.empty()) continue;
    if (!proxies.empty()) proxies += ';';
    proxies += address;
  }
  return proxies;
}

// The copy includes the terminator and comes from malloc; it belongs to the caller, and null means
// that memory ran out.
LPWSTR CopyForGlobalFree(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return copy;
}

}  // namespace
}  // namespace platform

using namespace platform;

HINTERNET WinHttpOpen(LPCWSTR, DWORD accessType, LPCWSTR, LPCWSTR, DWORD) {
  if (g_unavailableForTests) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Sessions carry no proxy settings of their own, so other access types are refused.
  if (accessType != WINHTTP_ACCESS_TYPE_NO_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return InsertHandle(std::make_shared<AutoProxySession>());
}

BOOL WinHttpGetProxyForUrl(HINTERNET sessionHandle, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* proxyInfo) {
  const std::shared_ptr<AutoProxySession> session = LookupSession(sessionHandle);
  if (!session) return FALSE;
  if (url == nullptr || options == nullptr || proxyInfo == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Only a given script URL is supported; a request that relies on automatic detection alone fails
  // here.
  if ((options->dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) == 0 || options->lpszAutoConfigUrl == nullptr)
    return Fail(ERROR_WINHTTP_AUTODETECTION_FAILED);

  wchar_t host[1025] = {};
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = 1025;
  // The host is needed on its own because the script is run with both the URL and its host. A URL
  // without a host is refused before anything is downloaded.
  if (!InternetCrackUrlW(url, 0, 0, &parts) || host[0] == L'\0') return Fail(ERROR_WINHTTP_INVALID_URL);
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return Fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);

  std::string script;
  if (DWORD error = FetchScript(options->lpszAutoConfigUrl, script); error != ERROR_SUCCESS) return Fail(error);
  std::string answer;
  const std::string urlText = WideToUtf8(url, std::wcslen(url));
  ProxyScriptBounds bounds;
  if (DWORD limit = g_timeLimitForTests.load()) bounds.timeLimitMs = limit;
  if (size_t budget = g_memoryBudgetForTests.load()) bounds.memoryBudget = budget;
  // The pointer stays valid for the whole run because the local shared pointer holds the session,
  // even after its handle is removed.
  bounds.cancel = &session->closed;
  if (DWORD error = RunProxyScript(script, urlText, WideToUtf8(host, std::wcslen(host)), bounds, answer);
      error != ERROR_SUCCESS)
    return Fail(error);

  const std::string proxies = ProxiesOfAnswer(answer);
  // The result is written only once the script has succeeded, so earlier failures leave the
  // caller's structure untouched. It starts as a direct connection, which is also the successful
  // result when the answer names no usable proxy.
  proxyInfo->lpszProxyBypass = nullptr;
  proxyInfo->lpszProxy = nullptr;
  proxyInfo->dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  if (!proxies.empty()) {
    proxyInfo->lpszProxy = CopyForGlobalFree(Utf8ToWide(proxies.data(), proxies.size()));
    if (proxyInfo->lpszProxy == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // Set after the copy succeeded, so a named proxy type is never paired with a null list.
    proxyInfo->dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  }
  return TRUE;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  const std::shared_ptr<AutoProxySession> session = LookupSession(handle);
  if (!session) return FALSE;
  // Set before the handle is removed, so a lookup still running on this session sees the cancel
  // signal through its own reference.
  session->closed = true;
  return RemoveHandle(handle, {HandleKind::Other}) ? TRUE : FALSE;
}
