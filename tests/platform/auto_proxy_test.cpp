#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "HttpTestServers.h"
#include "InternetProxyInternal.h"
#include "ProxyScriptInternal.h"
#include "Sandbox.h"
#include "win_handle.h"
#include "winhttp.h"
#include "wininet.h"

namespace {

using tarvo::test::PythonHttpServer;

std::wstring AutoProxyWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"};

class AutoProxyTest : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    for (const char* name : kProxyVariables) unsetenv(name);
    m_handles = platform::test::OpenHandleCount();
    m_session = WinHttpOpen(L"LayerTest", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(m_session, nullptr);
  }
  void TearDown() override {
    EXPECT_TRUE(WinHttpCloseHandle(m_session));
    EXPECT_EQ(platform::test::OpenHandleCount(), m_handles) << "every handle closed";
    for (const char* name : kProxyVariables) unsetenv(name);
    SandboxTest::TearDown();
  }
  // Serves the script as www/<name> and asks it about the URL: the proxy list, "DIRECT" without one,
  // or "error <code>".
  std::string Ask(const std::string& name, const std::string& script, const std::wstring& url) {
    WriteFileBytes("www/" + name, script);
    if (!m_server) {
      m_server = std::make_unique<PythonHttpServer>();
      m_server->Start(Posix("www"));
    }
    return AskAt(AutoProxyWide(m_server->Base() + "/" + name), url);
  }
  std::string AskAt(const std::wstring& scriptUrl, const std::wstring& url) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl.c_str();
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(m_session, url.c_str(), &options, &info)) return "error " + std::to_string(GetLastError());
    EXPECT_EQ(info.lpszProxyBypass, nullptr);
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) {
      EXPECT_EQ(info.lpszProxy, nullptr);
      return "DIRECT";
    }
    EXPECT_EQ(info.dwAccessType, WINHTTP_ACCESS_TYPE_NAMED_PROXY);
    std::wstring proxies = info.lpszProxy;
    GlobalFree(info.lpszProxy);
    return std::string(proxies.begin(), proxies.end());
  }

  size_t m_handles = 0;
  HINTERNET m_session = nullptr;
  std::unique_ptr<PythonHttpServer> m_server;
};

// The script decides by URL and host; its answer is read up to the first DIRECT, SOCKS entries skipped.
TEST_F(AutoProxyTest, ScriptAnswersBecomeTheProxyList) {
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (host == 'direct.example.net') return 'DIRECT';\n"
      "  if (url.indexOf('/list') >= 0) return 'PROXY a.example:8080; SOCKS s.example:1080;  HTTPS b.example:3128; DIRECT; PROXY c:1';\n"
      "  if (host == 'socks.example.net') return 'SOCKS s.example:1080';\n"
      "  return 'PROXY proxy.example:3128';\n"
      "}\n";
  struct Case {
    const wchar_t* url;
    const char* expected;
  } cases[] = {
      {L"https://client.example.net/", "proxy.example:3128"},
      {L"http://direct.example.net/", "DIRECT"},
      {L"https://client.example.net/list", "a.example:8080;b.example:3128"},
      {L"https://socks.example.net/", "DIRECT"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask("proxy.pac", script, c.url), c.expected) << std::string(c.url, c.url + wcslen(c.url));
}

// The standard helpers answer as scripts expect; each line of the table is one expression that must be
// true (the script answers which one failed).
TEST_F(AutoProxyTest, HelperFunctionsAnswerAsScriptsExpect) {
  const char* checks[] = {
      "isPlainHostName('intranet')",
      "!isPlainHostName('www.example.net')",
      "dnsDomainIs('www.Example.net', '.example.net')",
      "!dnsDomainIs('www.example.org', '.example.net')",
      "localHostOrDomainIs('www', 'www.example.net')",
      "localHostOrDomainIs('www.example.net', 'www.example.net')",
      "!localHostOrDomainIs('www.example.org', 'www.example.net')",
      "isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')",
      "!isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0')",
      "isInNet('localhost', '127.0.0.0', '255.0.0.0')",
      "dnsResolve('localhost') == '127.0.0.1'",
      "dnsResolve('no-such-host.invalid') === null",
      "isResolvable('localhost')",
      "!isResolvable('no-such-host.invalid')",
      "/^\\d+\\.\\d+\\.\\d+\\.\\d+$/.test(myIpAddress())",
      "dnsDomainLevels('www.example.net') == 2",
      "dnsDomainLevels('www') == 0",
      "shExpMatch('http://www.example.net/a/b.html', '*/a/*')",
      "shExpMatch('a.b', 'a?b')",
      "!shExpMatch('axb', 'a.b')",
      "!shExpMatch('www.example.net', '*.org')",
      "weekdayRange('SUN', 'SAT')",
      "weekdayRange('MON', 'SUN', 'GMT')",
      "dateRange(1, 31)",
      "dateRange('JAN', 'DEC', 'GMT')",
      "dateRange(1970, 2999)",
      "!dateRange(1970, 1971)",
      "timeRange(0, 0, 0, 23, 59, 59)",
      "timeRange(0, 24, 'GMT')",
  };
  // A failed check shows as the proxy "failed-<numbers of the failed lines>:1".
  std::string script = "function FindProxyForURL(url, host) {\n  var failed = [];\n";
  int line = 0;
  for (const char* check : checks)
    script += "  if (!(" + std::string(check) + ")) failed.push(" + std::to_string(line++) + ");\n";
  script += "  return failed.length ? 'PROXY failed-' + failed.join('-') + ':1' : 'DIRECT';\n}\n";
  EXPECT_EQ(Ask("helpers.pac", script, L"https://client.example.net/"), "DIRECT");
}

// Scripts that cannot answer, and URLs that cannot be asked, fail with their codes; a script that loops
// is stopped by the time limit rather than holding the caller.
TEST_F(AutoProxyTest, FailuresGiveTheirCodes) {
  struct Case {
    const char* name;
    const char* script;
    std::wstring url;
    std::string expected;
  } cases[] = {
      {"syntax.pac", "function FindProxyForURL(url, host) { return 'DIRECT' ", L"https://h.example/", "error 12166"},
      {"missing.pac", "function Other() { return 'DIRECT'; }", L"https://h.example/", "error 12166"},
      {"throws.pac", "function FindProxyForURL(url, host) { throw new Error('no'); }", L"https://h.example/",
       "error 12166"},
      {"number.pac", "function FindProxyForURL(url, host) { return 42; }", L"https://h.example/", "error 12166"},
      {"io.pac", "function FindProxyForURL(url, host) { return require('fs') ? 'PROXY x:1' : 'DIRECT'; }",
       L"https://h.example/", "error 12166"},
      {"fine.pac", "function FindProxyForURL(url, host) { return 'DIRECT'; }", L"not a url", "error 12005"},
      {"fine.pac", "function FindProxyForURL(url, host) { return 'DIRECT'; }", L"ftp://h.example/", "error 12006"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.name, c.script, c.url), c.expected) << c.name;
  EXPECT_EQ(AskAt(AutoProxyWide(m_server->Base() + "/absent.pac"), L"https://h.example/"), "error 12167");
  EXPECT_EQ(AskAt(L"file:///etc/hostname", L"https://h.example/"), "error 12006");
  EXPECT_EQ(AskAt(L"http://127.0.0.1:" + std::to_wstring(tarvo::test::TestServerProcess::FreeLoopbackPort()) + L"/x.pac",
                  L"https://h.example/"),
            "error 12167");

  platform::test::SetProxyScriptLimitsForTests(300, 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("loop.pac", "function FindProxyForURL(url, host) { for (;;) {} }", L"https://h.example/"),
            "error 12002");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  EXPECT_LT(seconds.count(), 10) << "the loop was stopped";
  EXPECT_EQ(Ask("toplevel-loop.pac", "while (true) {}", L"https://h.example/"), "error 12002");
  EXPECT_EQ(Ask("after.pac", "function FindProxyForURL(url, host) { return 'PROXY p:1'; }", L"https://h.example/"),
            "p:1")
      << "the next run has a time limit of its own";
  platform::test::SetProxyScriptLimitsForTests(0, 0);
}

// Scripts that would run for ever or take all memory are stopped by the run's bounds, whatever part of
// the engine they keep busy: bytecode that catches the stop, the regular expression matcher, a native
// helper, the heap; an answer too long is refused. Each fails as a failed script does, within a moment
// of its bound. The bounds are the tests' own: 400 ms where time is the bound; 4 MiB of memory, with
// time enough that only the memory or the answer's length can stop the other scripts.
TEST_F(AutoProxyTest, ScriptsStayWithinTheirBounds) {
  const std::string fn = "function FindProxyForURL(url, host) { ";
  struct Case {
    const char* name;
    std::string script;
    const char* expected;
  } cases[] = {
      {"catching.pac", fn + "for (;;) { try { for (;;) {} } catch (e) {} } }", "error 12002"},
      {"allocating.pac", fn + "var a = []; for (var i = 0;; i++) a.push({ n: i, s: 'x' + i }); }", "error 12166"},
      {"doubling.pac", fn + "var s = 'xy'; for (;;) s += s; }", "error 12166"},
      {"toplevel-doubling.pac", "var s = 'xy'; for (;;) s = s + s;", "error 12166"},
      {"backtracking.pac", fn + "return /^(a+)+$/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!') ? 'PROXY p:1' : 'DIRECT'; }",
       "error 12002"},
      {"join.pac", fn + "return new Array(2000000000).join('') + 'DIRECT'; }", "error 12002"},
      {"wildcards.pac",
       fn + "var s = new Array(3001).join('a'), p = new Array(41).join('*a') + '*b';"
            " return shExpMatch(s, p) ? 'PROXY p:1' : shExpMatch(s + 'b', p) ? 'PROXY q:2' : 'DIRECT'; }",
       "q:2"},
      {"helper-loop.pac", fn + "for (;;) shExpMatch(new Array(2000).join('a'), '*a*a*a*a*a*a*b'); }", "error 12002"},
      {"resolving.pac", fn + "for (;;) dnsResolve('localhost'); }", "error 12002"},
      {"long-answer.pac", fn + "return new Array(10001).join('PROXY p:1; '); }", "error 12166"},
      {"answer-at-cap.pac", fn + "return 'PROXY p:1;' + new Array(65536 - 10 + 1).join(' '); }", "p:1"},
  };
  for (const Case& c : cases) {
    // Only the scripts that time must stop get the short limit: the others (stopped by their memory or
    // their answer, or answering well) have time enough that a loaded machine cannot stop them first.
    const bool timeBound = std::string(c.expected) == "error 12002";
    platform::test::SetProxyScriptLimitsForTests(timeBound ? 400 : 60000, 4u << 20);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(c.name, c.script, L"https://h.example/"), c.expected) << c.name;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LT(ms.count(), 15000) << c.name << " ran past its bounds";
  }
  platform::test::SetProxyScriptLimitsForTests(0, 0);
}

// A stop from another thread ends a running script at once (the session is closed under it).
TEST_F(AutoProxyTest, ARunningScriptEndsWhenCancelled) {
  std::atomic<bool> cancel{false};
  platform::ProxyScriptBounds bounds;
  bounds.timeLimitMs = 120000;
  bounds.cancel = &cancel;
  std::promise<void> starting;
  std::string answer;
  DWORD result = 0;
  const auto started = std::chrono::steady_clock::now();
  std::thread runner([&] {
    starting.set_value();
    result = platform::RunProxyScript("function FindProxyForURL(url, host) { for (;;) {} }", "https://h.example/",
                                      "h.example", bounds, answer);
  });
  starting.get_future().wait();
  cancel = true;
  runner.join();
  EXPECT_EQ(result, static_cast<DWORD>(ERROR_WINHTTP_OPERATION_CANCELLED));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count(), 20);
}

TEST_F(AutoProxyTest, SessionsAndOptionsAreChecked) {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  WINHTTP_PROXY_INFO info{};
  EXPECT_FALSE(WinHttpGetProxyForUrl(m_session, L"https://h.example/", &options, &info));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_AUTODETECTION_FAILED) << "discovery is not supported";
  options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
  options.lpszAutoConfigUrl = L"http://127.0.0.1/x.pac";
  EXPECT_FALSE(WinHttpGetProxyForUrl(nullptr, L"https://h.example/", &options, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WinHttpOpen(L"LayerTest", WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"p:1", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(WinHttpCloseHandle(event)) << "not a session";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

// The process's proxy as the Internet settings report it, built from the environment.
TEST_F(AutoProxyTest, ProcessProxyComesFromTheEnvironment) {
  struct Case {
    const char* http;
    const char* https;
    const char* all;
    const char* list;
  } cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {"http://proxy.example:3128/", "http://proxy.example:3128", nullptr, "proxy.example:3128"},
      {"http://a.example:1", "http://user:secret@b.example:2/", nullptr, "http=a.example:1 https=b.example:2"},
      {nullptr, "b.example:2", nullptr, "https=b.example:2"},
      {nullptr, nullptr, "http://all.example:8080", "all.example:8080"},
      {"h.example:80", nullptr, "socks5://s.example:1080", "http=h.example:80 socks=s.example:1080"},
      {"http://noport.example", nullptr, nullptr, "http=noport.example:1080"},
      {"http://[::1]:3128", "http://[::1]:3128", nullptr, "[::1]:3128"},
  };
  for (const Case& c : cases) {
    for (const char* name : kProxyVariables) unsetenv(name);
    if (c.http) setenv("http_proxy", c.http, 1);
    if (c.https) setenv("https_proxy", c.https, 1);
    if (c.all) setenv("all_proxy", c.all, 1);
    setenv("no_proxy", "localhost, .example.org", 1);
    DWORD size = 0;
    ASSERT_FALSE(InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, buffer.data(), &size)) << c.list;
    const auto* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer.data());
    if (*c.list == '\0') {
      EXPECT_EQ(info->dwAccessType, INTERNET_OPEN_TYPE_DIRECT);
      EXPECT_EQ(info->lpszProxy, nullptr);
      continue;
    }
    EXPECT_EQ(info->dwAccessType, INTERNET_OPEN_TYPE_PROXY);
    EXPECT_EQ(std::wstring(info->lpszProxy), AutoProxyWide(c.list));
    EXPECT_EQ(std::wstring(info->lpszProxyBypass), L"localhost;.example.org");
  }
  EXPECT_FALSE(InternetSetOptionW(nullptr, INTERNET_OPTION_PROXY, nullptr, 0)) << "read only";
}

}  // namespace
