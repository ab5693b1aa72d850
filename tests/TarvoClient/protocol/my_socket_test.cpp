#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "Core/LogFile.h"
#include "ProtocolTestSupport.h"
#include "TlsTestPeers.h"
#include "protocol/network/BandwidthControl.h"
#include "protocol/MySocket.h"
#include "win_thread.h"

namespace {

using tarvo::test::TlsEchoServer;
using tarvo::test::TlsSilentServer;
using tarvo::test::TlsTestServer;

class MySocketTest : public tarvo::test::ProtocolTest {
 protected:
  void TearDown() override {
    CMySocket::SetExpectedThumbprints({});
    unsetenv("TARVO_CA_FILE");
    ProtocolTest::TearDown();
  }
  std::string Log() const { return LogBytes(); }
};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

struct PinCase {
  const char* name;
  bool trustedChain;
  int pin;  // 0: the server's thumbprint, 1: the same in upper case, 2: another certificate's
  bool connects;
};

TEST_F(MySocketTest, TheThumbprintAloneDecides) {
  const PinCase cases[] = {
      {"pinned self-signed certificate", false, 0, true},
      {"valid chain with another thumbprint", true, 2, false},
      {"right thumbprint in upper case", false, 1, false},
  };
  // Peer folders inside this test's sandbox: a second sandbox would move drive C: and the log with it.
  WriteFileBytes("other/.keep", "");
  TlsTestServer::MakeCertificate(Posix("other"), {});
  unsetenv("TARVO_CA_FILE");
  const std::string other = tarvo::test::OpensslThumbprint(Posix("other") + "/e.pem");
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = Posix(std::string("peer-") + std::to_string(&c - cases));
    WriteFileBytes(folder.substr(folder.rfind('/') + 1) + "/.keep", "");
    TlsEchoServer server;
    TlsTestServer::Certificate certificate;
    certificate.trusted = c.trustedChain;
    server.Start(folder, certificate);
    ASSERT_FALSE(HasFatalFailure());
    std::string own = server.Thumbprint();
    ASSERT_EQ(own.size(), 40u);
    CMySocket::SetExpectedThumbprints({c.pin == 0 ? own : c.pin == 1 ? Upper(own) : other, other});
    CMySocket socket;
    EXPECT_EQ(socket.Connect(L"127.0.0.1", server.Port(), true), c.connects);
    EXPECT_EQ(socket.IsConnected(), c.connects);
    std::string log = Log();
    EXPECT_NE(log.find(c.connects ? "Certificate Authentication: Verified as Tarvo" : "Certificate Authentication: Not verified"),
              std::string::npos);
    EXPECT_NE(log.find(c.connects ? "Connect completed 127.0.0.1:" : "Connect returned(127.0.0.1:"), std::string::npos);
    unsetenv("TARVO_CA_FILE");
  }
}

TEST_F(MySocketTest, ReceivedBytesReachThePacketQueueAndCloseResetsConnected) {
  TlsEchoServer server;
  server.Start(Box().Root());
  ASSERT_FALSE(HasFatalFailure());
  CMySocket::SetExpectedThumbprints({server.Thumbprint()});
  CMySocket socket;
  ASSERT_TRUE(socket.Connect(L"127.0.0.1", server.Port(), true));
  const std::string line = "abc\n";
  ASSERT_TRUE(socket.SendAll(line.data(), static_cast<uint32_t>(line.size())));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (socket.GetPacketQueue().GetBufferedBytes() < 4 && std::chrono::steady_clock::now() < end) socket.Tickle();
  EXPECT_EQ(socket.GetPacketQueue().GetBufferedBytes(), 4u);  // "cba\n"
  socket.CloseConnection();
  EXPECT_FALSE(socket.IsConnected());
  uint32_t sent = 7;
  EXPECT_FALSE(socket.SendBlock(line.data(), 4, 0, sent));
  EXPECT_EQ(sent, 0u);
  EXPECT_NE(Log().find("CMySocket::CloseConnection"), std::string::npos);
  EXPECT_NE(Log().find("Socket Disconnected: "), std::string::npos);
}

// With the outbound control switched off nothing is granted, which means no limit: each block goes
// whole (a SendAll that waited for a grant never ended) and still counts in the measured rate.
TEST_F(MySocketTest, WithTheOutboundControlOffBlocksGoWholeAndAreCounted) {
  TlsEchoServer server;
  server.Start(Box().Root());
  ASSERT_FALSE(HasFatalFailure());
  CMySocket::SetExpectedThumbprints({server.Thumbprint()});
  COutboundBandwidthControl outbound;
  outbound.Deactivate();
  CMySocket socket;
  ASSERT_TRUE(socket.Connect(L"127.0.0.1", server.Port(), true));
  const std::string line = "abc\n";
  uint32_t sent = 0;
  ASSERT_TRUE(socket.SendBlock(line.data(), 4, 0, sent));
  ASSERT_EQ(sent, 4u);
  std::string big;  // short lines, which the peer sends back one by one
  while (big.size() < 3 * g_TcpBlockSize) big += std::string(63, 'x') + "\n";
  ASSERT_TRUE(socket.SendAll(big.data(), static_cast<uint32_t>(big.size())));
  const size_t expected = line.size() + big.size();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (socket.GetPacketQueue().GetBufferedBytes() < expected && std::chrono::steady_clock::now() < end) socket.Tickle();
  EXPECT_EQ(socket.GetPacketQueue().GetBufferedBytes(), expected);
  // One second on, the count closes the second that carried the bytes: the 5 s average shows them.
  platform::test::SetTickOffset(1000);
  outbound.AddBytes(0);
  EXPECT_EQ(outbound.GetRate(5), expected / 5);
  platform::test::SetTickOffset(0);
}

// The peer completes the handshake and never reads: once the connection is full, the block waits
// out its budget (20 s; shortened to 2 s here) and fails.
TEST_F(MySocketTest, ASendToAPeerThatNeverReadsFailsOnceItsBudgetIsSpent) {
  TlsSilentServer server;
  server.Start(Box().Root());
  ASSERT_FALSE(HasFatalFailure());
  CMySocket::SetExpectedThumbprints({server.Thumbprint()});
  const DWORD before = CMySocket::SetSendBudgetForTests(2000);
  CMySocket socket;
  socket.Configure("OutBufferSize", "8192");
  ASSERT_TRUE(socket.Connect(L"127.0.0.1", server.Port(), true));
  std::vector<char> data(64u * 1024 * 1024, 'x');
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(socket.SendAll(data.data(), static_cast<uint32_t>(data.size())));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  CMySocket::SetSendBudgetForTests(before);
  EXPECT_GE(seconds, 1.95);
  EXPECT_LT(seconds, 20.0);
  std::string log = Log();
  EXPECT_NE(log.find("*** SOCKET BLOCKED"), std::string::npos);
  EXPECT_NE(log.find("SendData failed, aborting send."), std::string::npos);
}

}  // namespace
