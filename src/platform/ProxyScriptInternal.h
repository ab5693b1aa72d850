// Inside the Windows layer only: a proxy configuration script run in the embedded JavaScript engine.
#pragma once

#include <string>

#include "win_types.h"

namespace platform {

// Runs the script, then FindProxyForURL(url, host), with the standard helper functions defined
// (isPlainHostName, dnsDomainIs, localHostOrDomainIs, isResolvable, isInNet, dnsResolve, myIpAddress,
// dnsDomainLevels, shExpMatch, weekdayRange, dateRange, timeRange) and nothing else of the host: the
// engine has no input or output. ERROR_SUCCESS with the function's text answer; 12166 when the script
// does not compile, has no FindProxyForURL, throws or answers something other than text; 12002 when the
// run (script and call together) takes longer than limitMs.
DWORD RunProxyScript(const std::string& script, const std::string& url, const std::string& host, DWORD limitMs,
                     std::string& answer);

}  // namespace platform
