#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../scoreboard/ScoreboardTestSupport.h"
#include "HttpTestServers.h"
#include "ListeningProgram.h"
#include "ProtocolTestServer.h"
#include "ProtocolTestSupport.h"
#include "Core/RegistryKey.h"
#include "Core/TimeTool.h"
#include "protocol/MySocket.h"
#include "protocol/ServerConnectionHandler.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"

namespace tarvo::test {
namespace {

const char* const kHandlerProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"};

int64_t s_handlerNow = 1'000'000;
int64_t HandlerClock() { return s_handlerNow; }

class FakeConnectionOwner : public IServerConnectionOwner {
 public:
  const ServerProxyRecord& GetProxyRecord() override { return record; }
  int GetEffectiveBackupSetting() override { return backupSetting; }
  ServerProxyRecord record{L"", 0, L"", L"", false, PROXY_TYPE_NONE};
  int backupSetting = 0;
};

class ConnectionHandlerTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    for (const char* name : kHandlerProxyVariables) unsetenv(name);
    m_board = std::make_unique<CTarvoScoreboard>("server");
    m_board->Subscribe(&m_recorder);
    m_board->Start();
    SetServiceScoreboard(m_board.get());
    m_configuration.SetCluster(L"cluster.example", L"127.0.0.1");
    TimeTool::SetClockForTests(HandlerClock);
  }
  void TearDown() override {
    TimeTool::SetClockForTests(nullptr);
    SetServiceScoreboard(nullptr);
    m_board->Unsubscribe(&m_recorder);
    m_board->Stop();
    m_board.reset();
    for (const char* name : kHandlerProxyVariables) unsetenv(name);
    ProtocolTest::TearDown();
  }
  void SetAltPort(DWORD port) {
    CRegistryKey key(m_clientSettings->GetAgentLocation());
    ASSERT_TRUE(key.SetValue(port, L"AltPort"));
  }
  // Starts the protocol test server; its port becomes the only one of the port list.
  void StartServerAsOnlyPort(ProtocolTestServer& server) {
    server.Start(Box().Root(), "");
    ASSERT_FALSE(HasFatalFailure());
    SetAltPort(static_cast<DWORD>(server.Port()));
  }
  // "type|text" of every journal item posted so far.
  std::vector<std::wstring> Journal() {
    EXPECT_TRUE(m_recorder.Sync(*m_board));
    std::vector<std::wstring> items;
    for (const CScoreboardNotification& envelope : m_recorder.Notifications()) {
      if (envelope.GetName() != L"notify.journalling.item") continue;
      CScoreboardParameterList item;
      if (envelope.GetObject(item)) items.push_back(item.GetString(L"type") + L"|" + item.GetString(L"msg"));
    }
    return items;
  }
  // The ports of the attempts until the handler backs off (at most 10); each attempt's socket is closed
  // as the session controller closes it.
  std::vector<int32_t> AttemptPorts(CServerConnectionHandler& handler) {
    std::vector<int32_t> ports;
    while (ports.size() < 10 && handler.CreateSocket()) {
      ports.push_back(handler.GetCurrentPort());
      handler.CloseSocket();
    }
    return ports;
  }
  // A score once what was published before has been delivered.
  std::wstring Score(const std::wstring& key) {
    EXPECT_TRUE(m_recorder.Sync(*m_board));
    return m_board->GetScore(key, L"<none>");
  }

  FakeConnectionOwner m_owner;
  std::unique_ptr<CTarvoScoreboard> m_board;
  ScoreRecorder m_recorder;
};

// Each round walks the port list once, then backs off; the next round starts at the first port again.
TEST_F(ConnectionHandlerTest, AttemptsWalkThePortListThenBackOff) {
  struct Case {
    const char* name;
    int preferred;
    DWORD altPort;
    std::vector<int32_t> ports;
  } cases[] = {
      {"no preferred port", 0, 0, {443, 4833, 80}},
      {"preferred 80", 80, 0, {80, 443, 4833}},
      {"preferred 4833", 4833, 0, {4833, 443, 80}},
      {"preferred 1010 is not one of the three", 1010, 0, {443, 4833, 80}},
      {"AltPort alone", 80, 8443, {8443}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_configuration.SetPreferredPort(c.preferred);
    if (c.altPort) SetAltPort(c.altPort);
    CServerConnectionHandler handler(&m_owner, nullptr);
    handler.Init();
    EXPECT_EQ(handler.GetPortList(), c.ports);
    EXPECT_EQ(AttemptPorts(handler), c.ports);
    EXPECT_TRUE(handler.IsWaiting());
    EXPECT_EQ(handler.GetAttempts(), 1);
    EXPECT_EQ(handler.GetPortIndex(), -1);
    EXPECT_EQ(AttemptPorts(handler), c.ports) << "the next round";
  }
}

// Without a server host (the neutral brand, no cluster pool) nothing is looked up or connected: the
// handler waits, says so once, and takes a host up once one is configured.
TEST_F(ConnectionHandlerTest, NoServerHostMakesNoAttemptAndIsSaidOnce) {
  m_configuration.ClearCluster();
  CServerConnectionHandler handler(&m_owner, nullptr);
  handler.Init();
  for (int round = 0; round < 2; ++round) {
    handler.Reset();
    EXPECT_FALSE(handler.CreateSocket());
    EXPECT_FALSE(handler.HasSocket());
    EXPECT_TRUE(handler.IsWaiting());
    EXPECT_EQ(handler.GetAttempts(), 0);
  }
  EXPECT_EQ(CountLogged("No server host is configured: the agent does not connect"), 1u);
  const std::vector<std::wstring> journal = Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), L"Connection|No server host is configured"), 1);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), L"Connection|Creating new connection"), 0);

  m_configuration.SetCluster(L"cluster.example", L"127.0.0.1");
  handler.Reset();
  EXPECT_TRUE(handler.CreateSocket());
  EXPECT_TRUE(handler.HasSocket());
  handler.CloseSocket();
}

// A proxy set by hand is tried once per round, on 443 with TLS, whatever the port list says.
TEST_F(ConnectionHandlerTest, ManualProxyMakesOneAttemptOn443) {
  m_configuration.SetPreferredPort(80);
  m_owner.record = {L"127.0.0.1", TestServerProcess::FreeLoopbackPort(), L"tarvo", L"s3cret", true, PROXY_TYPE_HTTP};
  CServerConnectionHandler handler(&m_owner, nullptr);
  handler.Init();
  EXPECT_EQ(AttemptPorts(handler), std::vector<int32_t>{443});
  EXPECT_TRUE(handler.IsWaiting());

  ASSERT_TRUE(handler.CreateSocket());
  int32_t type = -1, port = 0;
  std::wstring host, user;
  handler.GetSocket()->GetProxy(type, host, port, user);
  EXPECT_EQ(type, TlsSocket::kProxyTunnel);
  EXPECT_EQ(host, L"127.0.0.1");
  EXPECT_EQ(port, m_owner.record.port);
  EXPECT_EQ(user, L"tarvo");
  EXPECT_TRUE(handler.IsUsingProxy());
  EXPECT_FALSE(handler.Connect()) << "nothing listens on the proxy port";
  EXPECT_TRUE(m_clientSettings->IsUsingProxy());
  const std::vector<std::wstring> journal = Journal();
  EXPECT_EQ(journal.back(), L"Socket|Connecting to 127.0.0.1:443 using SSL");
  EXPECT_TRUE(Logged("Connecting to Proxy 127.0.0.1:" + std::to_string(m_owner.record.port)));
  handler.CloseSocket();
  EXPECT_FALSE(handler.HasSocket());
}

// Without "use_ssl" every attempt goes to 1010 without TLS, and the port list never runs out.
TEST_F(ConnectionHandlerTest, WithoutSslEveryAttemptGoesTo1010) {
  m_configuration.SetBool(L"use_ssl", false);
  m_board->SetUsingSsl(true);
  CServerConnectionHandler handler(&m_owner, nullptr);
  handler.Init();
  EXPECT_EQ(Score(L"bool.using.ssl"), L"0");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(handler.CreateSocket()) << i;
    EXPECT_EQ(handler.GetCurrentPort(), 1010);
  }
  EXPECT_FALSE(handler.IsWaiting());
  handler.Connect();
  EXPECT_EQ(Journal().back(), L"Socket|Connecting to 127.0.0.1:1010");
  handler.CloseSocket();
}

// The back-off grows with the attempts, lies in [base, 2 base) and stays sound for any server time-out.
TEST_F(ConnectionHandlerTest, BackOffLiesWithinItsBounds) {
  struct Case {
    int64_t timeout;
    int32_t attempts;
    bool activeDirectory;
    int64_t low;
    int64_t high;
  } cases[] = {
      {300, 0, false, 100, 199}, {300, 10, false, 150, 299}, {300, 10, true, 10, 10},
      {2, 0, false, 1, 1},       {0, 5, false, 1, 1},        {-30, 0, false, 1, 1},
  };
  for (const Case& c : cases) {
    for (int64_t now : {int64_t{0}, int64_t{1}, int64_t{99}, int64_t{1'765'432'123}, int64_t{1'765'432'298}}) {
      const int64_t wait = CServerConnectionHandler::ComputeBackoff(c.timeout, c.attempts, c.activeDirectory, now);
      EXPECT_GE(wait, c.low) << c.timeout << " s, " << c.attempts << " attempts, now " << now;
      EXPECT_LE(wait, c.high) << c.timeout << " s, " << c.attempts << " attempts, now " << now;
    }
  }

  // Through the handler: the server's time-out of 2 s waits 1 s rather than dividing by zero, and the
  // Active Directory flag makes it 10 s.
  SetAltPort(8443);
  m_clientSettings->SetServerTimeout(L"2");
  CServerConnectionHandler handler(&m_owner, nullptr);
  handler.Init();
  AttemptPorts(handler);
  ASSERT_TRUE(handler.IsWaiting());
  EXPECT_EQ(handler.GetWaitingTimer().GetTimeout(), 1);
  EXPECT_TRUE(Logged("SetWaitingTime: 1"));
  m_board->SetActiveDirectoryEnabled();
  ASSERT_TRUE(m_recorder.Sync(*m_board));
  AttemptPorts(handler);
  EXPECT_EQ(handler.GetWaitingTimer().GetTimeout(), 10);
  EXPECT_EQ(handler.GetAttempts(), 2);
  handler.RememberWorkingPort();
  EXPECT_EQ(handler.GetAttempts(), 0);
}

// The automatic proxy takes the first of https, http and socks that the detection names.
TEST_F(ConnectionHandlerTest, AutomaticProxyUsesTheFirstDetectedScheme) {
  struct Case {
    const char* name;
    const char* http;
    const char* https;
    const char* all;
    int32_t handlerType;
    int32_t socketType;
    std::wstring host;
    int32_t port;
  } cases[] = {
      {"https before http, as a tunnel", "http://10.0.0.2:3128", "http://10.0.0.1:8080", nullptr, PROXY_TYPE_HTTP,
       TlsSocket::kProxyTunnel, L"10.0.0.1", 8080},
      {"one proxy for all is the http entry", "http://10.0.0.3:3128", "http://10.0.0.3:3128", nullptr,
       PROXY_TYPE_HTTP, TlsSocket::kProxyTunnel, L"10.0.0.3", 3128},
      {"socks alone", nullptr, nullptr, "socks5://10.0.0.4:1080", PROXY_TYPE_SOCKS4, TlsSocket::kProxySocks4,
       L"10.0.0.4", 1080},
      {"nothing detected: direct", nullptr, nullptr, nullptr, PROXY_TYPE_NONE, TlsSocket::kProxyNone, L"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : kHandlerProxyVariables) unsetenv(name);
    if (c.http) setenv("http_proxy", c.http, 1);
    if (c.https) setenv("https_proxy", c.https, 1);
    if (c.all) setenv("all_proxy", c.all, 1);
    m_owner.record = {L"ignored.example", 1, L"", L"", false, PROXY_TYPE_AUTOMATIC};
    CServerConnectionHandler handler(&m_owner, nullptr);
    handler.Init();
    ASSERT_TRUE(handler.CreateSocket());
    EXPECT_EQ(handler.GetProxyType(), c.handlerType);
    EXPECT_EQ(handler.IsUsingProxy(), c.handlerType != PROXY_TYPE_NONE);
    int32_t type = -1, port = 0;
    std::wstring host, user;
    handler.GetSocket()->GetProxy(type, host, port, user);
    EXPECT_EQ(type, c.socketType);
    if (c.handlerType != PROXY_TYPE_NONE) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
    handler.CloseSocket();
  }
}

// Through a real proxy named by the environment the attempt reaches the server; with the proxy gone
// the same attempt fails, so it did not go direct.
TEST_F(ConnectionHandlerTest, AutomaticProxyCarriesTheConnection) {
  ProtocolTestServer server;
  StartServerAsOnlyPort(server);
  ASSERT_FALSE(HasFatalFailure());
  const int proxyPort = TestServerProcess::FreeLoopbackPort();
  m_owner.record = {L"", 0, L"", L"", false, PROXY_TYPE_AUTOMATIC};
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxyPort)).c_str(), 1);
  {
    const std::string conf = Box().Root() + "/tinyproxy.conf";
    FILE* file = fopen(conf.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(("Port " + std::to_string(proxyPort) + "\nListen 127.0.0.1\nTimeout 60\nUser root\nGroup root\n"
           "MaxClients 10\nAllow 127.0.0.1\nConnectPort " + std::to_string(server.Port()) + "\n").c_str(), file);
    fclose(file);
    ListeningProgram proxy;
    proxy.Start({"tinyproxy", "-d", "-c", conf}, proxyPort);
    ASSERT_FALSE(HasFatalFailure());
    CServerConnectionHandler handler(&m_owner, nullptr);
    handler.Init();
    ASSERT_TRUE(handler.CreateSocket());
    EXPECT_TRUE(handler.Connect());
    EXPECT_TRUE(handler.IsConnected());
    handler.CloseSocket();
    EXPECT_FALSE(handler.IsConnected());
  }
  CServerConnectionHandler handler(&m_owner, nullptr);
  handler.Init();
  ASSERT_TRUE(handler.CreateSocket());
  EXPECT_FALSE(handler.Connect()) << "the proxy is gone";
  handler.CloseSocket();
}

// A redirect holds for exactly one attempt; the reset after it brings back the configured host.
TEST_F(ConnectionHandlerTest, RedirectHoldsForOneAttempt) {
  m_configuration.SetPreferredPort(0);
  CServerConnectionHandler handler(&m_owner, nullptr);
  handler.Init();
  ASSERT_TRUE(handler.CreateSocket());
  ASSERT_TRUE(handler.CreateSocket());
  EXPECT_EQ(handler.GetCurrentPort(), 4833);
  handler.Redirect(L"other.example");
  EXPECT_EQ(handler.GetCurrentHost(), L"other.example");
  EXPECT_EQ(handler.GetPortList(), (std::vector<int32_t>{4833, 443, 80})) << "the current port first";
  handler.CloseSocket();
  handler.Reset();
  EXPECT_EQ(handler.GetCurrentHost(), L"other.example") << "the reset that ends the redirected connection";
  ASSERT_TRUE(handler.CreateSocket());
  EXPECT_EQ(handler.GetCurrentPort(), 4833);
  handler.CloseSocket();
  handler.Reset();
  EXPECT_EQ(handler.GetCurrentHost(), L"127.0.0.1");
  EXPECT_EQ(Journal().back(), L"Connection|Creating new connection");
  bool redirected = false;
  for (const std::wstring& item : Journal()) redirected |= item == L"Redirecting|other.example";
  EXPECT_TRUE(redirected);
}

// The cluster answer stores domain and pool when both are there; the pool becomes the host.
TEST_F(ConnectionHandlerTest, ClusterAnswerStoresDomainAndPool) {
  struct Case {
    const char* name;
    std::wstring xml;
    std::wstring domain;
    std::wstring pool;
  } cases[] = {
      {"both", L"<cluster><v name=\"domain\">d.example</v><v name=\"clientpoolhostname\">pool.example</v></cluster>",
       L"d.example", L"pool.example"},
      {"a later element wins, others are ignored",
       L"<c><v name=\"domain\">d1</v><v name=\"x\">y</v><v name=\"domain\">d2</v>"
       L"<v name=\"clientpoolhostname\">p2</v></c>",
       L"d2", L"p2"},
      {"pool missing", L"<c><v name=\"domain\">d3</v></c>", L"d2", L"p2"},
      {"not XML", L"<c><v name=\"domain\">d4", L"d2", L"p2"},
      {"empty pool", L"<c><v name=\"domain\">d5</v><v name=\"clientpoolhostname\"></v></c>", L"d2", L"p2"},
  };
  CServerConnectionHandler handler(&m_owner, nullptr);
  handler.Init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler.ApplyCluster(c.xml);
    EXPECT_EQ(m_configuration.GetString(L"cluster_domain"), c.domain);
    EXPECT_EQ(m_configuration.GetString(L"cluster_clientpool"), c.pool);
    EXPECT_EQ(handler.GetCurrentHost(), c.pool);
    EXPECT_EQ(handler.GetConfiguredHost(), c.pool);
  }
  const std::vector<std::wstring> journal = Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), L"Cluster|d.example/pool.example"), 1);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), L"Cluster|d2/p2"), 1);
}

// Packets over the 14-byte header are checked (the marker; a file chunk's size field) and sent anyway;
// without a socket nothing is sent.
TEST_F(ConnectionHandlerTest, PacketsAreCheckedAndSentAnyway) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool reported;
  } cases[] = {
      {"14 bytes, no marker", std::vector<uint8_t>(14, 'x'), false},
      {"15 bytes, no marker", std::vector<uint8_t>(15, 'x'), true},
      {"marked ping", {'K', 'V', 0, 0, 0, 15, 0, 0, 0, 8, 0, 0, 0, 0, 1}, false},
      {"file chunk of the right size", {'K', 'V', 0, 0, 0, 15, 0, 0, 0, 60, 0, 0, 0, 0, 1}, false},
      {"file chunk of a wrong size", {'K', 'V', 0, 0, 0, 99, 0, 0, 0, 60, 0, 0, 0, 0, 1}, true},
  };
  ProtocolTestServer server;
  StartServerAsOnlyPort(server);
  ASSERT_FALSE(HasFatalFailure());
  CServerConnectionHandler handler(&m_owner, nullptr);
  handler.Init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = LogBytes().size();
    EXPECT_FALSE(handler.SendPacket(c.bytes)) << "no socket";
    EXPECT_EQ(LogBytes().find("Check Failed", before) != std::string::npos, c.reported);
  }
  ASSERT_TRUE(handler.CreateSocket());
  ASSERT_TRUE(handler.Connect());
  EXPECT_TRUE(handler.SendPacket(cases[1].bytes)) << "reported, then sent";
  handler.CloseSocket();
  EXPECT_FALSE(handler.SendBytes("x", 1));

  // A reset without CloseSocket does not leave the connection open with no owner.
  handler.SetPortIndex(-1);
  ASSERT_TRUE(handler.CreateSocket());
  ASSERT_TRUE(handler.Connect());
  handler.Reset();
  EXPECT_FALSE(handler.HasSocket());
  EXPECT_FALSE(handler.IsConnected());
}

// Another thread may ask whether the socket is connected while the communications thread connects,
// closes and deletes it.
TEST_F(ConnectionHandlerTest, IsConnectedMayBeAskedFromAnotherThread) {
  ProtocolTestServer server;
  StartServerAsOnlyPort(server);
  ASSERT_FALSE(HasFatalFailure());
  CServerConnectionHandler handler(&m_owner, nullptr);
  handler.Init();
  std::atomic<bool> done{false};
  std::atomic<int> connectedSeen{0};
  std::thread asker([&] {
    while (!done.load())
      if (handler.IsConnected()) ++connectedSeen;
  });
  for (int round = 0; round < 5; ++round) {
    handler.SetPortIndex(-1);
    ASSERT_TRUE(handler.CreateSocket());
    EXPECT_TRUE(handler.Connect());
    while (connectedSeen.load() == 0) std::this_thread::yield();
    handler.CloseSocket();
    handler.Reset();
    connectedSeen = 0;
  }
  done = true;
  asker.join();
  EXPECT_FALSE(handler.IsConnected());
}

// The connect timer runs from Connect for 10 s; a reset stops it. The hold and the back-off are
// entered through their setters.
TEST_F(ConnectionHandlerTest, TimersAndPhases) {
  CServerConnectionHandler handler(&m_owner, nullptr);
  handler.Init();
  EXPECT_FALSE(handler.Connect()) << "no socket";
  EXPECT_FALSE(handler.IsConnectTimedOut()) << "never started";
  SetAltPort(static_cast<DWORD>(TestServerProcess::FreeLoopbackPort()));
  handler.Init();
  ASSERT_TRUE(handler.CreateSocket());
  EXPECT_FALSE(handler.Connect()) << "refused";
  s_handlerNow += 9;
  EXPECT_FALSE(handler.IsConnectTimedOut());
  s_handlerNow += 1;
  EXPECT_TRUE(handler.IsConnectTimedOut());
  handler.CloseSocket();
  handler.Reset();
  EXPECT_FALSE(handler.IsConnectTimedOut());

  handler.SetOnHoldReason(L"disk_space");
  EXPECT_TRUE(handler.IsOnHold());
  EXPECT_EQ(Score(L"string.connection.on_hold_reason"), L"disk_space");
  EXPECT_EQ(handler.GetHoldTimer().GetTimeout(), 30);
  handler.SetOnHoldReason(L"");
  EXPECT_TRUE(handler.IsIdle());
  EXPECT_EQ(Score(L"string.connection.on_hold_reason"), L"");
  handler.SetWaitingTime(20);
  EXPECT_TRUE(handler.IsWaiting());
  EXPECT_EQ(handler.GetWaitingTimer().GetTimeout(), 20);

  // The network check: a returning network is reported only on a change from down to up.
  handler.UpdateNetworkState();
  if (handler.IsNetworkAlive()) {
    EXPECT_FALSE(handler.CheckNetworkReturned());
  }
}

// The connection's backup setting becomes the configuration's "limited_backup" at each connect.
TEST_F(ConnectionHandlerTest, ConnectAppliesTheBackupSetting) {
  SetAltPort(static_cast<DWORD>(TestServerProcess::FreeLoopbackPort()));
  CServerConnectionHandler handler(&m_owner, nullptr);
  handler.Init();
  for (const auto& [setting, limited] : {std::pair{1, true}, std::pair{0, false}, std::pair{2, true},
                                         std::pair{7, true}}) {
    m_owner.backupSetting = setting;
    ASSERT_TRUE(handler.CreateSocket() || handler.CreateSocket());
    handler.Connect();
    EXPECT_EQ(m_configuration.GetBool(L"limited_backup"), limited) << setting;
    handler.CloseSocket();
    handler.Reset();
  }
}

}  // namespace
}  // namespace tarvo::test
