// Inside the Windows layer only: the process's proxy as the Internet settings report it.
#pragma once

#include <string>

#include "win_types.h"

namespace platform {

// The proxy list text built from http_proxy, https_proxy and all_proxy: "host:port" when one proxy
// serves both HTTP and HTTPS (and all_proxy names no SOCKS proxy), otherwise "http=host:port",
// "https=host:port" and "socks=host:port" items, those that are set, separated by blanks. Empty when
// none is set.
std::string ProxyListFromEnvironment();
// no_proxy as a bypass list: its comma-separated names joined by ";", blanks dropped.
std::string ProxyBypassFromEnvironment();
// INTERNET_OPTION_PROXY into the caller's buffer; FALSE with 122 and the size needed when it is short.
BOOL QueryProxyOption(void* buffer, DWORD* bufferLength);

}  // namespace platform
