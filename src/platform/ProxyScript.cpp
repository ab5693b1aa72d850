// Proxy configuration scripts in duktape. Each run gets a heap of its own, so nothing a script defines
// outlives it, and a deadline that the engine checks while it runs (DuktapeInternal.h).
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "DuktapeInternal.h"
#include "ProxyScriptInternal.h"
#include "win_autoproxy.h"
#include "win_error.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RunDeadline {
  Clock::time_point at;
  bool passed = false;
};

// The helpers written in the script language itself; dnsResolve and myIpAddress come from the host.
// Names of internal helpers start with "__pac".
const char kHelpers[] = R"JS(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host).toLowerCase(); domain = String(domain).toLowerCase();
  return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host).toLowerCase(); hostdom = String(hostdom).toLowerCase();
  return host === hostdom || (host.indexOf('.') < 0 && hostdom.indexOf(host + '.') === 0);
}
function isResolvable(host) { return dnsResolve(host) !== null; }
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function __pacIpv4(text) {
  var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(String(text));
  if (!m) return null;
  var value = 0;
  for (var i = 1; i <= 4; i++) {
    var part = Number(m[i]);
    if (part > 255) return null;
    value = value * 256 + part;
  }
  return value;
}
function isInNet(host, pattern, mask) {
  var ip = __pacIpv4(host);
  if (ip === null) { var resolved = dnsResolve(host); ip = resolved === null ? null : __pacIpv4(resolved); }
  var net = __pacIpv4(pattern), bits = __pacIpv4(mask);
  if (ip === null || net === null || bits === null) return false;
  return ((ip & bits) >>> 0) === ((net & bits) >>> 0);
}
function shExpMatch(str, shexp) {
  var source = '^', pattern = String(shexp);
  for (var i = 0; i < pattern.length; i++) {
    var c = pattern.charAt(i);
    if (c === '*') source += '.*';
    else if (c === '?') source += '.';
    else if ('\\^$.|+()[]{}/'.indexOf(c) >= 0) source += '\\' + c;
    else source += c;
  }
  return new RegExp(source + '$').test(String(str));
}
var __pacDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __pacMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
// The arguments without a trailing "GMT", and whether it was there.
function __pacArgs(args) {
  var list = Array.prototype.slice.call(args);
  var gmt = list.length > 0 && list[list.length - 1] === 'GMT';
  if (gmt) list.pop();
  return { list: list, gmt: gmt };
}
function __pacNow(gmt) {
  var d = new Date();
  if (gmt) return { y: d.getUTCFullYear(), m: d.getUTCMonth(), d: d.getUTCDate(), wd: d.getUTCDay(),
                    s: d.getUTCHours() * 3600 + d.getUTCMinutes() * 60 + d.getUTCSeconds() };
  return { y: d.getFullYear(), m: d.getMonth(), d: d.getDate(), wd: d.getDay(),
           s: d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds() };
}
// Inclusive at both ends; a range whose start lies after its end wraps around.
function __pacInRange(value, low, high) { return low <= high ? value >= low && value <= high : value >= low || value <= high; }
function weekdayRange() {
  var a = __pacArgs(arguments), now = __pacNow(a.gmt);
  var low = __pacDays.indexOf(String(a.list[0]).toUpperCase());
  var high = a.list.length > 1 ? __pacDays.indexOf(String(a.list[1]).toUpperCase()) : low;
  return low >= 0 && high >= 0 && __pacInRange(now.wd, low, high);
}
// Each argument is a day (a number up to 31), a month name or a year (a larger number); the first half
// of the arguments is the start, the second the end, both of the same kinds.
function dateRange() {
  var a = __pacArgs(arguments), now = __pacNow(a.gmt), list = a.list, kinds = '';
  for (var i = 0; i < list.length; i++) {
    var x = list[i];
    if (typeof x === 'number') kinds += x > 31 ? 'y' : 'd';
    else if (typeof x === 'string' && __pacMonths.indexOf(x.toUpperCase()) >= 0) kinds += 'm';
    else return false;
  }
  var weight = { y: 10000, m: 100, d: 1 };
  function value(x) { return typeof x === 'number' ? x : __pacMonths.indexOf(x.toUpperCase()); }
  function key(values, k) { var sum = 0; for (var j = 0; j < k.length; j++) sum += values[j] * weight[k.charAt(j)]; return sum; }
  if (list.length === 1) return now[kinds] === value(list[0]);
  var half = list.length / 2, first = kinds.substring(0, half);
  if (list.length % 2 !== 0 || list.length > 6 || first !== kinds.substring(half)) return false;
  var current = [];
  for (var n = 0; n < half; n++) current.push(now[first.charAt(n)]);
  var low = key(list.slice(0, half).map(value), first), high = key(list.slice(half).map(value), first);
  var at = key(current, first);
  return first.indexOf('y') >= 0 ? at >= low && at <= high : __pacInRange(at, low, high);
}
// Hours, hours and minutes, or hours, minutes and seconds; the start counts, the end hour or minute
// does not (timeRange(9, 17) ends at 17:00), an end second does. A single hour is that hour.
function timeRange() {
  var a = __pacArgs(arguments), now = __pacNow(a.gmt), t = a.list.map(Number), low, high;
  for (var i = 0; i < t.length; i++) if (isNaN(t[i])) return false;
  if (t.length === 1) { low = t[0] * 3600; high = low + 3599; }
  else if (t.length === 2) { low = t[0] * 3600; high = t[1] === t[0] ? low + 3599 : t[1] * 3600 - 1; }
  else if (t.length === 4) { low = t[0] * 3600 + t[1] * 60; high = t[2] * 3600 + t[3] * 60; high = high === low ? low + 59 : high - 1; }
  else if (t.length === 6) { low = t[0] * 3600 + t[1] * 60 + t[2]; high = t[3] * 3600 + t[4] * 60 + t[5]; }
  else return false;
  return __pacInRange(now.s, (low + 86400) % 86400, (high + 86400) % 86400);
}
)JS";

// dnsResolve(host): the first IPv4 address of the name as text, or null.
duk_ret_t DnsResolve(duk_context* ctx) {
  const char* host = duk_safe_to_string(ctx, 0);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    duk_push_null(ctx);
    return 1;
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  duk_push_string(ctx, text);
  return 1;
}

// myIpAddress(): the IPv4 address of the first interface that is up and not loopback, else 127.0.0.1.
duk_ret_t MyIpAddress(duk_context* ctx) {
  std::string address = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
      if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
      if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
      address = text;
      break;
    }
    freeifaddrs(list);
  }
  duk_push_string(ctx, address.c_str());
  return 1;
}

// The error of a failed step: the time limit when it passed, else a bad script.
DWORD FailureOf(const RunDeadline& deadline) {
  return deadline.passed ? ERROR_WINHTTP_TIMEOUT : ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;
}

}  // namespace

extern "C" int platform_duk_exec_timeout(void* udata) {
  auto* deadline = static_cast<RunDeadline*>(udata);
  if (deadline == nullptr) return 0;
  if (!deadline->passed && Clock::now() >= deadline->at) deadline->passed = true;
  return deadline->passed ? 1 : 0;
}

namespace platform {

DWORD RunProxyScript(const std::string& script, const std::string& url, const std::string& host, DWORD limitMs,
                     std::string& answer) {
  RunDeadline deadline{Clock::now() + std::chrono::milliseconds(limitMs)};
  duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, &deadline, nullptr);
  if (ctx == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  duk_push_c_function(ctx, DnsResolve, 1);
  duk_put_global_string(ctx, "dnsResolve");
  duk_push_c_function(ctx, MyIpAddress, 0);
  duk_put_global_string(ctx, "myIpAddress");
  DWORD result = ERROR_SUCCESS;
  if (duk_peval_string_noresult(ctx, kHelpers) != 0) {
    result = FailureOf(deadline);
  } else if (duk_peval_lstring_noresult(ctx, script.data(), script.size()) != 0) {
    result = FailureOf(deadline);
  } else if (!duk_get_global_string(ctx, "FindProxyForURL") || !duk_is_function(ctx, -1)) {
    result = ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;
  } else {
    duk_push_lstring(ctx, url.data(), url.size());
    duk_push_lstring(ctx, host.data(), host.size());
    if (duk_pcall(ctx, 2) != DUK_EXEC_SUCCESS) {
      result = FailureOf(deadline);
    } else if (!duk_is_string(ctx, -1)) {
      result = ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;
    } else {
      duk_size_t length = 0;
      const char* text = duk_get_lstring(ctx, -1, &length);
      answer.assign(text, length);
    }
  }
  duk_destroy_heap(ctx);
  return result;
}

}  // namespace platform
