// The web API as the tests meet it: a Python HTTP handler on loopback (or HTTPS through Python's ssl
// with a certificate made at test time) that answers "/TarvoWebApi?command=<c>&..." with the canned
// reply "<c>.xml" of its folder and writes each query, as received, to "requests.txt" there. A request
// whose parameters are not "command", "clientId" and then the rest in ascending order, or hold a byte
// other than 0-9, A-Z, a-z or an upper-case "%XX" escape, is answered with the code 900.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BrandedClientTestSupport.h"
#include "Core/PlatformSupport.h"
#include "HttpTestServers.h"

namespace tarvo::test {

class WebApiServer : public TestServerProcess {
 public:
  // Serves the folder (POSIX path); with tls, over HTTPS with the certificate of the folder, which the
  // client trusts only when trusted is set.
  void Start(const std::string& folder, bool tls, bool trusted) {
    static const char kServer[] = R"PY(
import http.server, os, re, ssl, sys, urllib.parse
folder, tls = sys.argv[1], sys.argv[2] == 'tls'
plain = re.compile(r'(?:[0-9A-Za-z]|%[0-9A-F]{2})*')
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        path, _, query = self.path.partition('?')
        with open(os.path.join(folder, 'requests.txt'), 'a') as record:
            record.write(query + '\n')
        pairs = [piece.split('=', 1) for piece in query.split('&')]
        names = [pair[0] for pair in pairs]
        good = (path == '/TarvoWebApi' and names[:2] == ['command', 'clientId'] and names[2:] == sorted(names[2:])
                and all(len(pair) == 2 and plain.fullmatch(pair[0]) and plain.fullmatch(pair[1]) for pair in pairs))
        reply = os.path.join(folder, urllib.parse.unquote(pairs[0][1]) + '.xml') if good else ''
        if not good:
            body = b'<r><responseCode>900</responseCode></r>'
        elif os.path.exists(reply):
            body = open(reply, 'rb').read()
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header('Content-Type', 'text/xml')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, 'e.pem'), os.path.join(folder, 'k.pem'))
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";
    if (tls) {
      TlsTestServer::Certificate certificate;
      certificate.trusted = trusted;
      TlsTestServer::MakeCertificate(folder, certificate);
      if (::testing::Test::HasFatalFailure()) return;
    }
    Spawn({"python3", "-u", "-c", kServer, folder.c_str(), tls ? "tls" : "plain"}, "", true);
    std::string port;
    ASSERT_TRUE(ReadLine(port)) << "the web API peer did not start";
    m_base = std::string(tls ? "https" : "http") + "://127.0.0.1:" + port;
  }
  void Stop() {
    TestServerProcess::Stop();
    unsetenv("TARVO_CA_FILE");
  }
};

// Client settings whose web-services address is the peer's; replies are written into C:\api.
class WebApiTest : public BrandedClientTest {
 protected:
  void SetUp() override {
    BrandedClientTest::SetUp();
    m_settings->SetConfigFolder(Win(L"cfg"));
    std::filesystem::create_directories(Posix("api"));
  }
  void TearDown() override {
    m_server.Stop();
    BrandedClientTest::TearDown();
  }
  void StartServer(bool tls = false, bool trusted = true) {
    m_server.Start(Posix("api"), tls, trusted);
    PlatformSupport::m_pSingleton->WriteString(m_settings->GetAgentLocation(), L"WebServices",
                                               std::wstring(m_server.Base().begin(), m_server.Base().end()) + L"/");
  }
  // The reply of a command: "<r><responseCode>code</responseCode>" + payload + "</r>".
  void Reply(const std::string& command, const std::string& xml) { WriteFileBytes("api/" + command + ".xml", xml); }
  // The queries the peer received, in order.
  std::vector<std::string> Requests() {
    std::vector<std::string> lines;
    std::ifstream in(Posix("api/requests.txt"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  WebApiServer m_server;
};

}  // namespace tarvo::test
