// Stands in for WinHTTP's automatic proxy lookup (a session, WinHttpGetProxyForUrl with a configuration
// script's URL). Differs: only the script URL is supported, not the network's automatic discovery; the
// script is fetched over the layer's HTTP client directly (no proxy) and FindProxyForURL runs in an
// embedded JavaScript engine with the standard helper functions, under a time limit and with no access
// to other hosts than the name lookups of its helpers; SOCKS answers of the script are skipped.
#pragma once

#include "win_error.h"  // GlobalFree
#include "win_types.h"

typedef void* HINTERNET;

constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;

constexpr DWORD WINHTTP_AUTOPROXY_AUTO_DETECT = 0x00000001;
constexpr DWORD WINHTTP_AUTOPROXY_CONFIG_URL = 0x00000002;

constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
constexpr DWORD ERROR_WINHTTP_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT = 12166;
constexpr DWORD ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT = 12167;
constexpr DWORD ERROR_WINHTTP_AUTODETECTION_FAILED = 12180;

struct WINHTTP_AUTOPROXY_OPTIONS {
  DWORD dwFlags;             // WINHTTP_AUTOPROXY_CONFIG_URL
  DWORD dwAutoDetectFlags;   // not used
  LPCWSTR lpszAutoConfigUrl;  // the script's http or https URL
  LPVOID lpvReserved;
  DWORD dwReserved;
  BOOL fAutoLogonIfChallenged;
};

// The proxy for a URL. lpszProxy: the script's proxies in its order, "host:port" separated by ";"; the
// texts are the caller's, freed with GlobalFree.
struct WINHTTP_PROXY_INFO {
  DWORD dwAccessType;  // WINHTTP_ACCESS_TYPE_NO_PROXY or WINHTTP_ACCESS_TYPE_NAMED_PROXY
  LPWSTR lpszProxy;
  LPWSTR lpszProxyBypass;  // always null
};

// A session for proxy lookups (the agent text is kept, unused). Other access types than NO_PROXY: 87.
HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);
// Fetches the script and runs FindProxyForURL(url, host of url); blocks until the answer. The answer's
// entries are taken in order up to the first "DIRECT": "PROXY", "HTTP" and "HTTPS" entries name
// proxies, others are skipped; none gives WINHTTP_ACCESS_TYPE_NO_PROXY. FALSE with the error: 6 for a
// bad session, 12005 for a URL that does not parse, 12006 for a URL or script URL other than http or
// https, 12180 without WINHTTP_AUTOPROXY_CONFIG_URL, 12167 when the script cannot be fetched (no reply,
// a status other than 200), 12166 when it does not compile, lacks FindProxyForURL, throws, answers
// no text or more than 64 KiB of it, or needs more than its memory budget (64 MiB), 12002 when it runs
// past the time limit (5 s, its helpers and regular expressions included), 12017 when the session is
// closed from another thread while the script runs.
BOOL WinHttpGetProxyForUrl(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* proxyInfo);
// Closes a session; 6 for another handle. A script running on the session (another thread's
// WinHttpGetProxyForUrl) is ended, as closing a WinHTTP handle cancels what runs on it.
BOOL WinHttpCloseHandle(HINTERNET handle);

namespace platform::test {
// The time limit and memory budget of proxy scripts (0: the default), so that tests need not wait 5 s.
void SetProxyScriptLimitsForTests(DWORD timeLimitMs, size_t memoryBudget);
// Whether sessions can be opened; while not, WinHttpOpen fails with 126 (ERROR_MOD_NOT_FOUND), as on a
// system without the lookup service, for the callers' handling of that.
void SetProxyLookupAvailableForTests(bool available);
}  // namespace platform::test
