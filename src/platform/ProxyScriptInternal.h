// Inside the Windows layer only: a proxy configuration script run in the embedded JavaScript engine.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "win_types.h"

namespace platform {

// What a run may take: its time (script and call together), its heap memory, and a flag that ends it
// when set (from another thread).
struct ProxyScriptBounds {
  DWORD timeLimitMs = 5000;
  size_t memoryBudget = 64u << 20;
  const std::atomic<bool>* cancel = nullptr;
};

// Runs the script, then FindProxyForURL(url, host), with the standard helper functions defined
// (isPlainHostName, dnsDomainIs, localHostOrDomainIs, isResolvable, isInNet, dnsResolve, myIpAddress,
// dnsDomainLevels, shExpMatch, weekdayRange, dateRange, timeRange) and nothing else of the host: the
// engine has no input or output. ERROR_SUCCESS with the function's text answer; 12166 when the script
// does not compile, has no FindProxyForURL, throws, answers something other than text or a text longer
// than 64 KiB, or needs more memory than its budget; 12002 when the run takes longer than its time
// limit (the limit holds in the helpers and the engine's regular expressions too); 12017 when it was
// cancelled.
DWORD RunProxyScript(const std::string& script, const std::string& url, const std::string& host,
                     const ProxyScriptBounds& limits, std::string& answer);

}  // namespace platform
