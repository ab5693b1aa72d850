// Proxy configuration scripts in duktape. Each run gets a heap of its own, so nothing a script defines
// outlives it, with bounds that hold whatever the script does: a deadline that the engine checks while
// it runs bytecode and in its recursing C code (the regular expression matcher; DuktapeInternal.h), and
// that the native helpers check in their loops; a budget of heap memory, kept by the allocator (a
// string that doubles or an array that grows stops there, however few instructions it takes); and a
// cap on the answer's length.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DuktapeInternal.h"
#include "ProxyScriptInternal.h"
#include "win_autoproxy.h"
#include "win_error.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxAnswer = 64u << 10;

// The bounds of one run, the heap's user data.
struct RunBounds {
  Clock::time_point at;
  const std::atomic<bool>* cancel = nullptr;
  bool passed = false;     // the time limit passed, or the run was cancelled
  bool cancelled = false;
  size_t budget = 0;
  size_t used = 0;
  unsigned checks = 0;

  // Whether the run must stop. Callers that ask on every step of a loop read the clock only every 64th
  // time; the engine's interrupt (every so many thousand instructions) reads it every time.
  bool Stopped(bool often = true) {
    if (passed) return true;
    if (often && (checks++ & 63) != 0) return false;
    if (cancel != nullptr && cancel->load()) cancelled = passed = true;
    if (Clock::now() >= at) passed = true;
    return passed;
  }
};

thread_local RunBounds* t_running = nullptr;

// The heap's allocator: each block carries its size in front, so that the run's total is known.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

size_t& BlockSize(void* block) { return *static_cast<size_t*>(block); }

void* BoundedAlloc(void* udata, duk_size_t size) {
  auto* bounds = static_cast<RunBounds*>(udata);
  if (size == 0) return nullptr;
  if (size > bounds->budget - bounds->used) return nullptr;
  void* block = std::malloc(size + kBlockHeader);
  if (block == nullptr) return nullptr;
  BlockSize(block) = size;
  bounds->used += size;
  return static_cast<char*>(block) + kBlockHeader;
}

void BoundedFree(void* udata, void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kBlockHeader;
  static_cast<RunBounds*>(udata)->used -= BlockSize(block);
  std::free(block);
}

void* BoundedRealloc(void* udata, void* pointer, duk_size_t size) {
  auto* bounds = static_cast<RunBounds*>(udata);
  if (pointer == nullptr) return BoundedAlloc(udata, size);
  if (size == 0) {
    BoundedFree(udata, pointer);
    return nullptr;
  }
  void* block = static_cast<char*>(pointer) - kBlockHeader;
  const size_t old = BlockSize(block);
  if (size > old) {
    if (size - old > bounds->budget - bounds->used) return nullptr;
  }
  void* moved = std::realloc(block, size + kBlockHeader);
  if (moved == nullptr) return nullptr;  // the old block stays as it was
  BlockSize(moved) = size;
  bounds->used = bounds->used - old + size;
  return static_cast<char*>(moved) + kBlockHeader;
}

// The helpers written in the script language itself; dnsResolve, myIpAddress and shExpMatch come from the
// host.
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
// The run of the heap, from its user data.
RunBounds* BoundsOf(duk_context* ctx) {
  duk_memory_functions functions{};
  duk_get_memory_functions(ctx, &functions);
  return static_cast<RunBounds*>(functions.udata);
}

constexpr size_t kLongestHostName = 253;

duk_ret_t DnsResolve(duk_context* ctx) {
  if (BoundsOf(ctx)->Stopped(false)) return DUK_RET_RANGE_ERROR;
  duk_size_t length = 0;
  const char* host = duk_safe_to_lstring(ctx, 0, &length);
  if (length > kLongestHostName || std::strlen(host) != length) {
    duk_push_null(ctx);
    return 1;
  }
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

// The characters of an engine string (CESU-8): each a lead byte and its continuation bytes, packed.
std::vector<uint32_t> CharactersOf(const char* text, size_t length) {
  std::vector<uint32_t> characters;
  characters.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80 && !characters.empty()) characters.back() = (characters.back() << 8) | byte;
    else characters.push_back(byte);
  }
  return characters;
}

// shExpMatch's matching: "*" any run, "?" one character, the rest itself, the whole text. The classic
// walk that goes back only to the last star: time in the product of the lengths at worst, no recursion,
// and the run's bounds asked as it goes. 1 match, 0 none, -1 stopped.
int ShellExpressionMatch(RunBounds& bounds, const char* text, size_t textLength, const char* shexp, size_t shexpLength) {
  const std::vector<uint32_t> str = CharactersOf(text, textLength);
  const std::vector<uint32_t> pattern = CharactersOf(shexp, shexpLength);
  size_t s = 0, p = 0, starP = std::string::npos, starS = 0;
  while (s < str.size()) {
    if (bounds.Stopped()) return -1;
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starS = s;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == str[s])) {
      ++s;
      ++p;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      s = ++starS;
    } else {
      return 0;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size() ? 1 : 0;
}

// shExpMatch(str, shexp). No object with a destructor lives in this frame: an error leaves it by a jump.
duk_ret_t ShExpMatch(duk_context* ctx) {
  duk_size_t textLength = 0, shexpLength = 0;
  const char* text = duk_safe_to_lstring(ctx, 0, &textLength);
  const char* shexp = duk_safe_to_lstring(ctx, 1, &shexpLength);
  int matched = -1;
  try {
    matched = ShellExpressionMatch(*BoundsOf(ctx), text, textLength, shexp, shexpLength);
  } catch (const std::bad_alloc&) {
    return DUK_RET_RANGE_ERROR;
  }
  if (matched < 0) return DUK_RET_RANGE_ERROR;
  duk_push_boolean(ctx, matched == 1);
  return 1;
}

// The error of a failed step: cancelled, the time limit when it passed, else a bad script (which a run
// past its memory budget is too).
DWORD FailureOf(const RunBounds& bounds) {
  if (bounds.cancelled) return ERROR_WINHTTP_OPERATION_CANCELLED;
  return bounds.passed ? ERROR_WINHTTP_TIMEOUT : ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;
}

struct Run {
  const std::string& script;
  const std::string& url;
  const std::string& host;
  RunBounds& bounds;
  std::string& answer;
  DWORD result = ERROR_SUCCESS;
};

// Every step of a run, inside one protected call: the engine cannot fail outside one (an allocation
// refused for the budget anywhere would end the process). No object with a destructor lives in this
// frame.
duk_ret_t RunSteps(duk_context* ctx, void* udata) {
  Run& run = *static_cast<Run*>(udata);
  duk_push_c_function(ctx, DnsResolve, 1);
  duk_put_global_string(ctx, "dnsResolve");
  duk_push_c_function(ctx, MyIpAddress, 0);
  duk_put_global_string(ctx, "myIpAddress");
  duk_push_c_function(ctx, ShExpMatch, 2);
  duk_put_global_string(ctx, "shExpMatch");
  if (duk_peval_string_noresult(ctx, kHelpers) != 0 ||
      duk_peval_lstring_noresult(ctx, run.script.data(), run.script.size()) != 0) {
    run.result = FailureOf(run.bounds);
    return 0;
  }
  if (!duk_get_global_string(ctx, "FindProxyForURL") || !duk_is_function(ctx, -1)) {
    run.result = ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;
    return 0;
  }
  duk_push_lstring(ctx, run.url.data(), run.url.size());
  duk_push_lstring(ctx, run.host.data(), run.host.size());
  if (duk_pcall(ctx, 2) != DUK_EXEC_SUCCESS) {
    run.result = FailureOf(run.bounds);
    return 0;
  }
  duk_size_t length = 0;
  const char* text = duk_is_string(ctx, -1) ? duk_get_lstring(ctx, -1, &length) : nullptr;
  if (text == nullptr || length > kMaxAnswer) {
    run.result = ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;
    return 0;
  }
  try {
    run.answer.assign(text, length);
  } catch (const std::bad_alloc&) {
    run.result = ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

}  // namespace

extern "C" int platform_duk_exec_timeout(void* udata) {
  auto* bounds = static_cast<RunBounds*>(udata);
  return bounds != nullptr && bounds->Stopped(false) ? 1 : 0;
}

extern "C" int platform_duk_native_check(void) { return t_running != nullptr && t_running->Stopped() ? 1 : 0; }

namespace platform {

DWORD RunProxyScript(const std::string& script, const std::string& url, const std::string& host,
                     const ProxyScriptBounds& limits, std::string& answer) {
  RunBounds bounds;
  bounds.at = Clock::now() + std::chrono::milliseconds(limits.timeLimitMs);
  bounds.cancel = limits.cancel;
  bounds.budget = limits.memoryBudget;
  duk_context* ctx = duk_create_heap(BoundedAlloc, BoundedRealloc, BoundedFree, &bounds, nullptr);
  if (ctx == nullptr) return bounds.cancelled ? ERROR_WINHTTP_OPERATION_CANCELLED : ERROR_NOT_ENOUGH_MEMORY;
  RunBounds* outer = t_running;
  t_running = &bounds;
  Run run{script, url, host, bounds, answer};
  if (duk_safe_call(ctx, RunSteps, &run, 0, 1) != DUK_EXEC_SUCCESS) run.result = FailureOf(bounds);
  duk_destroy_heap(ctx);
  t_running = outer;
  return run.result;
}

}  // namespace platform
