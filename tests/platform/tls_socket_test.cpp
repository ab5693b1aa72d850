#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "Sandbox.h"
#include "TlsTestPeers.h"
#include "win_tlssocket.h"
#include "WaitUntil.h"

namespace {

using tarvo::test::TlsEchoServer;
using tarvo::test::TlsTestServer;

// Records the events; accepts the certificate as told (-1: as the chain says).
class RecordingTlsSocket : public TlsSocket {
 public:
  int acceptAs = -1;
  std::string status;
  std::string thumbprint;
  std::string received;
  int ready = 0;
  int connected = 0;
  int disconnected = 0;
  size_t receiveLimit = static_cast<size_t>(-1);  // IsReceiveFull from this many bytes received on

 protected:
  void OnServerCertificate(const BYTE* der, int length, const std::string& subject, const std::string& issuer,
                           const std::string& chainStatus, int& accept) override {
    status = chainStatus;
    thumbprint = TlsCertificateThumbprint(der, length);
    if (acceptAs < 0) {
      TlsSocket::OnServerCertificate(der, length, subject, issuer, chainStatus, accept);
    } else {
      accept = acceptAs;
    }
  }
  int OnDataIn(const BYTE* data, int length) override {
    received.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return 1;
  }
  bool IsReceiveFull() const override { return received.size() >= receiveLimit; }
  void OnConnected(int, const std::string&) override { ++connected; }
  void OnDisconnected(int, const std::string&) override { ++disconnected; }
  void OnReadyToSend() override { ++ready; }
};

// Keeps what it receives in a buffer of its own, read in place in pieces of at most `piece` bytes.
class InPlaceTlsSocket : public RecordingTlsSocket {
 public:
  std::string kept;
  size_t used = 0;
  int piece = 7;
  int raisedInPlace = 0;

 protected:
  BYTE* ReceiveRoom(int& room) override {
    if (kept.size() - used < static_cast<size_t>(piece)) kept.resize(used + static_cast<size_t>(piece));
    room = piece;
    return reinterpret_cast<BYTE*>(kept.data() + used);
  }
  void OnDataInPlace(int length) override {
    used += static_cast<size_t>(length);
    ++raisedInPlace;
  }
};

// Pumps the socket's events until the condition holds (false after 10 s).
bool PumpUntil(TlsSocket& socket, const std::function<bool()>& done) {
  return tarvo::test::WaitUntil([&] {
    if (done()) return true;
    socket.DoEvents();
    return done();
  }, std::chrono::seconds(10), "the socket's events");
}

class TlsSocketTest : public tarvo::test::SandboxTest {
 protected:
  // `socket` connected over TLS to the echo server, started here, which is then sent `line`.
  template <typename Socket>
  void ConnectAndSend(TlsEchoServer& server, Socket& socket, const std::string& line) {
    server.Start(Box().Root());
    ASSERT_FALSE(HasFatalFailure());
    socket.acceptAs = 1;
    ASSERT_EQ(socket.Connect("127.0.0.1", server.Port()), 0) << socket.GetLastErrorText();
    ASSERT_EQ(socket.SendBytes(reinterpret_cast<const BYTE*>(line.data()), static_cast<int>(line.size())), 0);
  }
};

// A plain TCP listener on a free loopback port (the port given back), with the receive buffer given
// (0: the system's); -1 when it cannot be made.
int PlainListener(int& port, int receiveBuffer = 0) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0) setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  listen(listener, 1);
  port = ntohs(address.sin_port);
  return listener;
}

// The two ends of a plain connection a test made; closed when the test ends.
struct PlainEnds {
  int listener = -1;
  int peer = -1;
  ~PlainEnds() {
    if (peer >= 0) close(peer);
    if (listener >= 0) close(listener);
  }
};

// `socket` connected without TLS to a fresh loopback listener, and `size` letters (stepping by `step`)
// sent to it by the accepted peer: they are given back in `sent`.
void SendLettersOverPlain(TlsSocket& socket, PlainEnds& ends, size_t size, size_t step, std::string& sent) {
  int port = 0;
  ends.listener = PlainListener(port);
  ASSERT_GE(ends.listener, 0);
  socket.SetTlsStartMode(TlsSocket::kTlsNone);
  ASSERT_EQ(socket.Connect("127.0.0.1", port), 0);
  ends.peer = accept(ends.listener, nullptr, nullptr);
  ASSERT_GE(ends.peer, 0);
  sent.assign(size, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + (i * step) % 26);
  ASSERT_EQ(send(ends.peer, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
}

struct CertificateCase {
  const char* name;
  bool trustedChain;
  int accept;
  int expected;
};

TEST_F(TlsSocketTest, TheCertificateHandlerAloneDecides) {
  const CertificateCase cases[] = {
      {"valid chain refused by the handler", true, 0, TLSSOCKET_ERROR_CERTIFICATE},
      {"self-signed accepted by the handler", false, 1, 0},
      {"self-signed left to the chain", false, -1, TLSSOCKET_ERROR_CERTIFICATE},
  };
  for (const CertificateCase& c : cases) {
    SCOPED_TRACE(c.name);
    tarvo::test::Sandbox box;
    TlsEchoServer server;
    TlsTestServer::Certificate certificate;
    certificate.trusted = c.trustedChain;
    server.Start(box.Root(), certificate);
    ASSERT_FALSE(HasFatalFailure());
    RecordingTlsSocket socket;
    socket.acceptAs = c.accept;
    EXPECT_EQ(socket.Connect("127.0.0.1", server.Port()), c.expected) << socket.GetLastErrorText();
    EXPECT_EQ(socket.IsConnected(), c.expected == 0);
    EXPECT_EQ(socket.status == "OK", c.trustedChain) << socket.status;
    EXPECT_EQ(socket.thumbprint, server.Thumbprint());
    EXPECT_EQ(socket.connected, c.expected == 0 ? 1 : 0);
    unsetenv("TARVO_CA_FILE");
  }
}

TEST_F(TlsSocketTest, CarriesBytesBothWaysAndReportsThePeerClosing) {
  TlsEchoServer server;
  RecordingTlsSocket socket;
  const std::string line = "hello tls\n";
  ASSERT_NO_FATAL_FAILURE(ConnectAndSend(server, socket, line));
  EXPECT_EQ(socket.ready, 1);
  ASSERT_TRUE(PumpUntil(socket, [&] { return socket.received.find('\n') != std::string::npos; }));
  EXPECT_EQ(socket.received.substr(socket.received.size() - line.size()), "slt olleh\n");
  server.Stop();
  ASSERT_TRUE(PumpUntil(socket, [&] { return socket.disconnected > 0; }));
  EXPECT_EQ(socket.disconnected, 1);
  EXPECT_FALSE(socket.IsConnected());
  EXPECT_EQ(socket.SendBytes(reinterpret_cast<const BYTE*>("x"), 1), 10057);
  socket.Disconnect();
  EXPECT_EQ(socket.disconnected, 1);
}

// A receiver with room of its own gets the bytes read into it, never through OnDataIn, over TLS and plain.
TEST_F(TlsSocketTest, AReceiverWithRoomOfItsOwnGetsTheBytesReadInPlace) {
  TlsEchoServer server;
  InPlaceTlsSocket socket;
  const std::string line = "read in place, seven bytes at a time\n";
  ASSERT_NO_FATAL_FAILURE(ConnectAndSend(server, socket, line));
  ASSERT_TRUE(PumpUntil(socket, [&] { return socket.kept.find('\n') < socket.used; }));
  const std::string echoed(line.rbegin() + 1, line.rend());
  ASSERT_GE(socket.used, line.size());
  EXPECT_EQ(socket.kept.substr(socket.used - line.size(), line.size()), echoed + "\n");
  EXPECT_GE(socket.raisedInPlace, static_cast<int>(line.size() / 7));
  EXPECT_EQ(socket.received, "") << "nothing went through OnDataIn";

  InPlaceTlsSocket plain;
  plain.piece = 4096;
  PlainEnds ends;
  std::string sent;
  ASSERT_NO_FATAL_FAILURE(SendLettersOverPlain(plain, ends, 100000, 11, sent));
  ASSERT_TRUE(PumpUntil(plain, [&] { return plain.used == sent.size(); }));
  EXPECT_TRUE(plain.kept.substr(0, plain.used) == sent);
  EXPECT_EQ(plain.received, "");
}

TEST_F(TlsSocketTest, ConnectFailuresGiveTheirCodes) {
  RecordingTlsSocket socket;
  socket.SetTlsStartMode(TlsSocket::kTlsNone);
  EXPECT_EQ(socket.Connect("127.0.0.1", tarvo::test::TestServerProcess::FreeLoopbackPort()), 10061);
  EXPECT_EQ(socket.Connect("no-such-host.invalid", 443), 11001);
  EXPECT_EQ(socket.connected, 0);
  EXPECT_EQ(socket.disconnected, 0);
}

TEST(TlsSocket, BufferSizesReadBackAsAskedFor) {
  RecordingTlsSocket socket;
  socket.Config("OutBufferSize=131072");
  socket.Config("InBufferSize=65536");
  EXPECT_EQ(socket.Config("OutBufferSize"), "131072");
  EXPECT_EQ(socket.Config("InBufferSize"), "65536");
  EXPECT_EQ(socket.Config("NoSuchSetting"), "");
}

// A peer that does not read: the socket takes the bytes it can, then answers would-block (taking
// nothing) until the kept bytes have gone, and says so once with a ready-to-send event.
TEST(TlsSocket, ABlockedSendKeepsItsBytesAndSaysWhenReady) {
  int port = 0;
  int listener = PlainListener(port, 4096);
  ASSERT_GE(listener, 0);

  RecordingTlsSocket sender;
  sender.SetTlsStartMode(TlsSocket::kTlsNone);
  sender.Config("OutBufferSize=4096");
  ASSERT_EQ(sender.Connect("127.0.0.1", port), 0);
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  std::string block(65536, '\0');
  std::string taken;
  for (int round = 0; round < 1000; ++round) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + (round + i) % 26);
    int rc = sender.SendBytes(reinterpret_cast<const BYTE*>(block.data()), static_cast<int>(block.size()));
    if (rc == WSAEWOULDBLOCK) break;
    ASSERT_EQ(rc, 0);
    taken += block;
  }
  ASSERT_LT(taken.size(), 1000u * 65536) << "the peer never filled up";
  EXPECT_EQ(sender.ready, 1);  // the one of the connect

  std::string arrived;
  char buffer[65536];
  ASSERT_TRUE(PumpUntil(sender, [&] {
    ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) arrived.append(buffer, static_cast<size_t>(n));
    return sender.ready == 2 && arrived.size() == taken.size();
  }));
  EXPECT_TRUE(arrived == taken);
  close(peer);
  close(listener);
}

// A receiver that holds enough: DoEvents reads no further, the rest waits in the connection (not in the
// socket's memory), and a later DoEvents with room goes on where it stopped, nothing lost or repeated.
TEST(TlsSocket, AFullReceiverLeavesTheRestInTheConnection) {
  RecordingTlsSocket receiver;
  receiver.receiveLimit = 100000;
  PlainEnds ends;
  std::string sent;
  ASSERT_NO_FATAL_FAILURE(SendLettersOverPlain(receiver, ends, 400000, 7, sent));

  EXPECT_TRUE(receiver.WaitForData(5000));
  ASSERT_TRUE(PumpUntil(receiver, [&] { return receiver.ReceiveHeldBack(); }));
  // One read may pass the mark, no more; and a full receiver does not read at all.
  EXPECT_GE(receiver.received.size(), 100000u);
  EXPECT_LT(receiver.received.size(), 100000u + 65536u);
  const size_t held = receiver.received.size();
  receiver.DoEvents();
  EXPECT_EQ(receiver.received.size(), held);
  EXPECT_TRUE(receiver.ReceiveHeldBack());
  EXPECT_TRUE(receiver.WaitForData(0)) << "the rest is still there";

  receiver.receiveLimit = static_cast<size_t>(-1);
  ASSERT_TRUE(PumpUntil(receiver, [&] { return receiver.received.size() == sent.size(); }));
  EXPECT_FALSE(receiver.ReceiveHeldBack());
  EXPECT_TRUE(receiver.received == sent);
  EXPECT_FALSE(receiver.WaitForData(50)) << "nothing more came";
}

}  // namespace
