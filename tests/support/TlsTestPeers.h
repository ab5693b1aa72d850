// TLS peers on loopback for the tests of the layer's TLS socket and of the server connection:
// openssl s_server echoing each line reversed, and a Python TLS server that completes the handshake and
// then never reads. Both use the certificate TlsTestServer::MakeCertificate makes in their folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "HttpTestServers.h"

namespace tarvo::test {

// The SHA-1 fingerprint of the PEM certificate as openssl prints it, made lower case without colons.
inline std::string OpensslThumbprint(const std::string& pemFile) {
  std::string command = "openssl x509 -in '" + pemFile + "' -noout -fingerprint -sha1";
  FILE* pipe = popen(command.c_str(), "r");
  char line[256] = {0};
  if (pipe == nullptr) return "";
  if (fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
  pclose(pipe);
  std::string text = line;
  text = text.substr(text.find('=') + 1);
  std::string hex;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hex;
}

class TlsPeer : public TestServerProcess {
 public:
  int Port() const { return m_port; }
  // The certificate's thumbprint as openssl computes it.
  std::string Thumbprint() const { return OpensslThumbprint(m_folder + "/e.pem"); }

 protected:
  bool MakeCertificate(const std::string& folder, const TlsTestServer::Certificate& certificate) {
    m_folder = folder;
    TlsTestServer::MakeCertificate(folder, certificate);
    return !::testing::Test::HasFatalFailure();
  }
  int m_port = 0;
  std::string m_folder;
};

// openssl s_server -rev: sends each received line back reversed.
class TlsEchoServer : public TlsPeer {
 public:
  void Start(const std::string& folder, const TlsTestServer::Certificate& certificate = {}) {
    if (!MakeCertificate(folder, certificate)) return;
    m_port = FreeLoopbackPort();
    std::string accept = "127.0.0.1:" + std::to_string(m_port);
    Spawn({"openssl", "s_server", "-accept", accept.c_str(), "-cert", "e.pem", "-key", "k.pem", "-rev"}, folder, true);
    std::string line;
    do {
      ASSERT_TRUE(ReadLine(line));
    } while (line.rfind("ACCEPT", 0) != 0);
  }
};

// Completes the TLS handshake, then holds the connection without reading, with a small receive buffer,
// so that a sender soon finds the connection full.
class TlsSilentServer : public TlsPeer {
 public:
  void Start(const std::string& folder) {
    if (!MakeCertificate(folder, {})) return;
    static const char kServer[] = R"PY(
import socket, ssl, sys, time
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1] + '/e.pem', sys.argv[1] + '/k.pem')
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
listener.bind(('127.0.0.1', 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
connection, _ = listener.accept()
held = context.wrap_socket(connection, server_side=True)
time.sleep(3600)
)PY";
    Spawn({"python3", "-u", "-c", kServer, folder.c_str()}, "", true);
    std::string port;
    ASSERT_TRUE(ReadLine(port));
    m_port = std::stoi(port);
  }
};

}  // namespace tarvo::test
