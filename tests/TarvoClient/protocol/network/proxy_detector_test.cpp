#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "HttpTestServers.h"
#include "../ProtocolTestSupport.h"
#include "Core/RegistryKey.h"
#include "config/TarvoClientSettings.h"
#include "protocol/network/ProxyDetector.h"
#include "win_autoproxy.h"

namespace tarvo::test {
namespace {

const char* const kDetectorProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"};
const wchar_t kDetectorInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class ProxyDetectorTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    for (const char* name : kDetectorProxyVariables) unsetenv(name);
    m_configuration.SetCluster(L"example.net", L"client.example.net");
  }
  void TearDown() override {
    for (const char* name : kDetectorProxyVariables) unsetenv(name);
    platform::test::SetProxyLookupAvailableForTests(true);
    ProtocolTest::TearDown();
  }
  void SetAutoConfigUrl(const std::wstring& url) {
    CRegistryKey key(2, kDetectorInternetSettings, false);
    ASSERT_TRUE(key.SetValue(url, L"AutoConfigURL"));
  }
  // Serves a script answering the text for the agent's URL (and "DIRECT" for any other) and names it
  // as the configuration script.
  void ServeScript(const std::string& answer) {
    WriteFileBytes("www/agent.pac", "function FindProxyForURL(url, host) {\n"
                                    "  return url == 'https://client.example.net/' ? '" + answer + "' : 'DIRECT';\n}\n");
    if (m_server.Base().empty()) m_server.Start(Posix("www"));
    SetAutoConfigUrl(std::wstring(m_server.Base().begin(), m_server.Base().end()) + L"/agent.pac");
  }
  std::wstring GuardValue() {
    CRegistryKey key(m_clientSettings->GetAgentLocation());
    std::wstring value = L"<none>";
    key.GetValue(value, L"AutoProxyTestVer");
    return value;
  }

  PythonHttpServer m_server;
};

// The proxy list text: one host and port is the http entry; otherwise blank-separated scheme=value items
// (a list without blanks is one item).
TEST_F(ProxyDetectorTest, ProxyListTextGivesTheEntries) {
  struct Case {
    const char* list;
    std::map<std::string, std::string> entries;
  } cases[] = {
      {"proxy.example:3128", {{"http", "proxy.example:3128"}}},
      {"http=a.example:1 https=b.example:2", {{"http", "a.example:1"}, {"https", "b.example:2"}}},
      {"http=a.example:1;https=b.example:2", {{"http", "a.example:1;https=b.example:2"}}},
      {"http=first:1 http=second:2 socks=s:1080", {{"http", "first:1"}, {"socks", "s:1080"}}},
      {"", {{"http", ""}}},
  };
  for (const Case& c : cases) {
    CProxyDetector detector("client.example.net");
    ASSERT_EQ(detector.m_Found, 0);
    detector.AddProxyList(c.list);
    EXPECT_EQ(detector.GetEntries(), c.entries) << c.list;
    EXPECT_EQ(detector.m_Found, 1) << c.list;
  }

  struct Lookup {
    const char* value;
    std::wstring host;
    int32_t port;
  } lookups[] = {
      {"proxy.example:3128", L"proxy.example", 3128},
      {"", L"", 0},
      {"proxy.example", L"proxy.example", 0},
      {"proxy.example:http", L"proxy.example", 0},
  };
  for (const Lookup& l : lookups) {
    CProxyDetector detector("h");
    detector.AddProxyList(l.value);
    std::wstring host = L"<untouched>";
    int32_t port = -1;
    ASSERT_TRUE(detector.Lookup("http", host, port)) << l.value;
    EXPECT_EQ(host, l.host) << l.value;
    EXPECT_EQ(port, l.port) << l.value;
    EXPECT_FALSE(detector.Lookup("https", host, port)) << "only exactly that scheme";
  }
}

// The process's proxy settings come first: the script is not asked when they name a proxy.
TEST_F(ProxyDetectorTest, SettingsProxyComesBeforeTheScript) {
  ServeScript("PROXY scripted.example:8080");
  setenv("http_proxy", "http://a.example:1", 1);
  setenv("https_proxy", "http://b.example:2", 1);
  CProxyDetector detector("client.example.net");
  EXPECT_EQ(detector.GetEntries(), (std::map<std::string, std::string>{{"http", "a.example:1"}, {"https", "b.example:2"}}));
  EXPECT_TRUE(Logged("Proxy Setttings: http=a.example:1 https=b.example:2"));
  EXPECT_TRUE(Logged("Detecting proxy settings for host client.example.net"));
}

// The script's answer for the agent's URL becomes the http entry when it names a usable host and port.
TEST_F(ProxyDetectorTest, ScriptAnswerBecomesTheHttpEntry) {
  struct Case {
    const char* answer;
    std::map<std::string, std::string> entries;
  } cases[] = {
      {"PROXY scripted.example:8080", {{"http", "scripted.example:8080"}}},
      {"PROXY 10.0.0.1:3128; DIRECT", {{"http", "10.0.0.1:3128"}}},
      {"DIRECT", {}},
      {"PROXY _bad.example:8080", {}},
      {"PROXY zero.example:0", {}},
      {"SOCKS s.example:1080", {}},
  };
  for (const Case& c : cases) {
    ServeScript(c.answer);
    CProxyDetector detector("client.example.net");
    EXPECT_EQ(detector.GetEntries(), c.entries) << c.answer;
    EXPECT_EQ(detector.m_Found, c.entries.empty() ? 0 : 1) << c.answer;
    EXPECT_EQ(GuardValue(), L"<none>") << "the guard is cleared after the run";
  }
  EXPECT_TRUE(Logged("Using HTTP proxy at: scripted.example:8080"));
}

// A guard left by a run that brought the agent down keeps the script away until a new version.
TEST_F(ProxyDetectorTest, CrashGuardSkipsTheScriptForThisVersionOnly) {
  ServeScript("PROXY scripted.example:8080");
  m_clientSettings->SetAutoProxyTestVersion();
  {
    CProxyDetector detector("client.example.net");
    EXPECT_EQ(detector.m_Found, 0);
    EXPECT_TRUE(Logged("Last attempt to detect proxy crashed! -- skipping the scripted test"));
  }
  CRegistryKey(m_clientSettings->GetAgentLocation()).SetValue(std::wstring(L"0.0.0.1"), L"AutoProxyTestVer");
  CProxyDetector detector("client.example.net");
  EXPECT_EQ(detector.m_Found, 1) << "an older version's guard";
  EXPECT_EQ(GuardValue(), L"<none>");
}

// "wininet.dll" names no script; any other text is tried, and a failed run finds nothing.
TEST_F(ProxyDetectorTest, AutoConfigUrlValues) {
  struct Case {
    std::wstring value;
    bool script;
  } cases[] = {{L"wininet.dll", false}, {L"", false}, {L"not a url", true}, {L"http://127.0.0.1:1/none.pac", true}};
  for (const Case& c : cases) {
    SetAutoConfigUrl(c.value);
    CProxyDetector detector("client.example.net");
    EXPECT_EQ(detector.GetAutoConfigUrl(), c.script);
    EXPECT_EQ(detector.GetAutoConfigUrlText(), c.value);
    EXPECT_EQ(detector.m_Found, 0);
  }
  EXPECT_TRUE(Logged("Proxy detect failed: 0x"));

  std::wstring result = L"<untouched>";
  SetAutoConfigUrl(L"wininet.dll");
  DetectAutoProxy(L"https://client.example.net/", result);
  EXPECT_EQ(result, L"") << "empty on failure";
  ServeScript("DIRECT");
  DetectAutoProxy(L"https://client.example.net/", result);
  EXPECT_EQ(result, L"https://client.example.net/") << "the URL itself when no proxy applies";
  ServeScript("PROXY p.example:3128; PROXY q.example:1");
  DetectAutoProxy(L"https://client.example.net/", result);
  EXPECT_EQ(result, L"http://p.example:3128");
}

// A script past its bounds fails as a failed script does: no proxy is found (the session goes DIRECT)
// and the guard is cleared. A stop (CancelProxyDetection, as the communications thread's stop calls it)
// ends a detection whose script would otherwise run to its time limit.
TEST_F(ProxyDetectorTest, ABoundlessScriptFindsNoProxyAndAStopEndsIt) {
  platform::test::SetProxyScriptLimitsForTests(60000, 4u << 20);  // only the memory budget can stop it
  WriteFileBytes("www/hungry.pac", "function FindProxyForURL(url, host) { var s = 'xy'; for (;;) s += s; }\n");
  WriteFileBytes("www/loop.pac", "function FindProxyForURL(url, host) { for (;;) {} }\n");
  m_server.Start(Posix("www"));
  const std::wstring base(m_server.Base().begin(), m_server.Base().end());
  SetAutoConfigUrl(base + L"/hungry.pac");
  {
    CProxyDetector detector("client.example.net");
    EXPECT_EQ(detector.m_Found, 0);
    EXPECT_EQ(GuardValue(), L"<none>");
    EXPECT_TRUE(Logged("Proxy detect failed: 0x2f86"));  // 12166, a failed script
  }

  platform::test::SetProxyScriptLimitsForTests(120000, 0);
  SetAutoConfigUrl(base + L"/loop.pac");
  const auto started = std::chrono::steady_clock::now();
  std::promise<int32_t> found;
  std::future<int32_t> result = found.get_future();
  std::thread comm([&] {
    CProxyDetector detector("client.example.net");
    found.set_value(detector.m_Found);
  });
  // A stop before the script runs has nothing to end yet: stop until the detection has ended.
  while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) CancelProxyDetection();
  comm.join();
  EXPECT_EQ(result.get(), 0);
  EXPECT_TRUE(Logged("Proxy detect failed: 0x2ef1")) << LogBytes();  // 12017, cancelled
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count(), 30);
  platform::test::SetProxyScriptLimitsForTests(0, 0);
}

// Without the script's evaluator (no lookup session can be opened) no proxy is found, and the main window
// is asked to offer its help the first time in the process only: the client settings' flag, which taking
// clears. With the evaluator back the script answers again.
TEST_F(ProxyDetectorTest, WithoutTheScriptsEvaluatorTheHelpIsAskedForOnce) {
  ServeScript("PROXY p.example:3128");
  ASSERT_EQ(TarvoClientSettings::Instance(), m_clientSettings.get());
  platform::test::SetProxyLookupAvailableForTests(false);
  std::wstring result = L"<untouched>";
  DetectAutoProxy(L"https://client.example.net/", result);
  EXPECT_EQ(result, L"");
  EXPECT_TRUE(Logged("Unable to start the evaluator of automatic proxy scripts"));
  EXPECT_TRUE(m_clientSettings->TakeRuntimeMissing());
  EXPECT_FALSE(m_clientSettings->TakeRuntimeMissing()) << "taken once";
  DetectAutoProxy(L"https://client.example.net/", result);
  EXPECT_EQ(result, L"");
  EXPECT_FALSE(m_clientSettings->TakeRuntimeMissing()) << "asked for once in the process";
  platform::test::SetProxyLookupAvailableForTests(true);
  DetectAutoProxy(L"https://client.example.net/", result);
  EXPECT_EQ(result, L"http://p.example:3128");
}

}  // namespace
}  // namespace tarvo::test
