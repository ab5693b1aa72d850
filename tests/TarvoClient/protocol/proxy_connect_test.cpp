/*
 * Drives CMySocket through real proxy programs on loopback to a ProtocolTestServer. Each test
 * starts the server, registers its thumbprint, starts a proxy on a free port and sets that proxy
 * on the socket before Connect. The first test then sends a ping and pumps the socket until the
 * reply arrives; the second expects wrong credentials to fail the connect. The expected
 * thumbprints and TARVO_CA_FILE are process-wide, so they are cleared again for whatever runs
 * next.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ListeningProgram.h"
#include "ProtocolTestServer.h"
#include "ProtocolTestSupport.h"
#include "protocol/MySocket.h"
#include "protocol/Protocol.h"

namespace {

using tarvo::test::ProtocolTestServer;
using tarvo::test::TestServerProcess;

// A proxy program started with its own configuration on a free loopback port.
using ProxyProcess = tarvo::test::ListeningProgram;

// A fatal assertion returns from this helper and not from its caller, so the test body checks
// HasFatalFailure after the steps that write a configuration.
void WriteText(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs(text.c_str(), file);
  fclose(file);
}

struct ProxyCase {
  const char* name;
  // Starts the proxy on the port, its files in the folder, and sets it on the socket.
  std::function<void(ProxyProcess&, const std::string&, int, CMySocket&)> use;
};

class ProxyConnectTest : public tarvo::test::ProtocolTest {
 protected:
  // Runs also when a fatal assertion leaves the test body early, so the process-wide settings do
  // not leak into the next test.
  void TearDown() override {
    CMySocket::SetExpectedThumbprints({});
    unsetenv("TARVO_CA_FILE");
    ProtocolTest::TearDown();
  }
};

// Through each kind of proxy the socket reaches the protocol test server, which answers a ping.
TEST_F(ProxyConnectTest, EachProxyKindReachesTheServer) {
  const ProxyCase cases[] = {
      {"HTTP CONNECT with basic authentication through tinyproxy",
       [](ProxyProcess& proxy, const std::string& folder, int port, CMySocket& socket) {
         std::string conf = folder + "/tinyproxy.conf";
         WriteText(conf, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\nUser root\nGroup root\n"
                         "MaxClients 10\nAllow 127.0.0.1\nBasicAuth tarvo s3cret\n");
         // With -d tinyproxy stays in the foreground, so the started process is the one that
         // listens.
         proxy.Start({"tinyproxy", "-d", "-c", conf}, port);
         socket.SetHttpProxy(L"127.0.0.1", port, L"tarvo", L"s3cret");
       }},
      {"SOCKS5 with user and password through microsocks",
       [](ProxyProcess& proxy, const std::string&, int port, CMySocket& socket) {
         proxy.Start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "tarvo", "-P", "s3cret"}, port);
         socket.SetSocks5Proxy(L"127.0.0.1", port, L"tarvo", L"s3cret");
       }},
      {"SOCKS4 through dante",
       [](ProxyProcess& proxy, const std::string& folder, int port, CMySocket& socket) {
         std::string conf = folder + "/danted.conf";
         // SOCKS4 has no password exchange, hence the method none. Dante blocks what no rule
         // passes: the client rule admits the connection, the socks rule the connect request made
         // over it.
         WriteText(conf, "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                             "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\nuser.privileged: root\n"
                             "user.unprivileged: root\nclient pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n"
                             "socks pass { from: 127.0.0.1/32 to: 0.0.0.0/0 command: connect }\n");
         // The pid file goes to the case's own folder instead of dante's default place.
         proxy.Start({"danted", "-f", conf, "-p", folder + "/danted.pid"}, port);
         socket.SetSocks4Proxy(L"127.0.0.1", port);
       }},
  };
  int index = 0;
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, peer0, peer1 and so on, for the server's and the proxy's
    // files.
    std::string folder = Posix("peer" + std::to_string(index++));
    // The name is cut to its last part, so ".../peer0" gives "peer0/.keep". The folder has to
    // exist before WriteText, as fopen creates no folders.
    WriteFileBytes(folder.substr(folder.rfind('/') + 1) + "/.keep", "");
    ProtocolTestServer server;
    server.Start(folder, R"({"replies": [{"on": 8, "type": 9, "payload": "pong"}]})");
    ASSERT_FALSE(HasFatalFailure());
    // Every case has a new server, so its thumbprint replaces the previous one before the socket
    // connects.
    CMySocket::SetExpectedThumbprints({server.Thumbprint()});
    ProxyProcess proxy;
    // Declared after the proxy and the server, so the socket is destroyed first, while both still
    // exist.
    CMySocket socket;
    c.use(proxy, folder, TestServerProcess::FreeLoopbackPort(), socket);
    ASSERT_FALSE(HasFatalFailure());
    // The address and port are the server's; the proxy's own port was given to the socket by the
    // case.
    ASSERT_TRUE(socket.Connect(L"127.0.0.1", server.Port(), true));

    CTarvoMessage ping(ping_request);
    ping.SetPayloadText(L"ping");
    ASSERT_TRUE(ping.Validate());
    CByteBuffer bytes(1024);
    ping.GetTransmittableBytes(bytes);
    ASSERT_TRUE(socket.SendAll(bytes.data, bytes.length));
    CTarvoMessage reply;
    // Tickle is called between attempts to read the reply. Running out of time just ends the loop,
    // and the checks on the reply then decide.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!socket.GetPacketQueue().ReadMessage(reply) && std::chrono::steady_clock::now() < end) socket.Tickle();
    EXPECT_EQ(reply.GetType(), ping_response);
    EXPECT_EQ(reply.GetMessageId(), ping.GetMessageId());
    EXPECT_EQ(reply.GetPayloadString(), "pong");
    socket.CloseConnection();
    unsetenv("TARVO_CA_FILE");
  }
}

// A proxy that refuses the credentials fails the connect; nothing is half open.
TEST_F(ProxyConnectTest, RefusedProxyCredentialsFailTheConnect) {
  ProtocolTestServer server;
  server.Start(Box().Root(), "");
  ASSERT_FALSE(HasFatalFailure());
  CMySocket::SetExpectedThumbprints({server.Thumbprint()});
  int port = TestServerProcess::FreeLoopbackPort();
  ProxyProcess proxy;
  // The same user and password as in the working SOCKS5 case, so the password set on the socket
  // below is what differs.
  proxy.Start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "tarvo", "-P", "s3cret"}, port);
  ASSERT_FALSE(HasFatalFailure());
  CMySocket socket;
  socket.SetSocks5Proxy(L"127.0.0.1", port, L"tarvo", L"wrong");
  EXPECT_FALSE(socket.Connect(L"127.0.0.1", server.Port(), true));
  EXPECT_FALSE(socket.IsConnected());
  // The search stops at the colon, so what follows it in the log line is not compared.
  EXPECT_NE(LogBytes().find("Connect returned(127.0.0.1:"), std::string::npos);
}

}  // namespace
