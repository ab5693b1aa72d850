// Real HTTP peers on loopback for the tests of the HTTP requests and of what uses them: Python's
// HTTP server serving a folder, and openssl s_server serving a folder over TLS with a self-signed
// certificate (valid or expired, for 127.0.0.1 or another name) that the tests trust through
// TARVO_CA_FILE.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace tarvo::test {

// A server program the test starts and stops: its standard output comes back through a pipe, which
// stays open while it runs (a server that writes to a closed pipe would end), and Stop (also the
// destructor) ends it with SIGTERM and reaps it.
class TestServerProcess {
 public:
  TestServerProcess() = default;
  TestServerProcess(const TestServerProcess&) = delete;
  TestServerProcess& operator=(const TestServerProcess&) = delete;
  ~TestServerProcess() { Stop(); }

  void Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
      m_pid = 0;
    }
    if (m_output) {
      fclose(m_output);
      m_output = nullptr;
    }
  }
  // The base URL ("http://127.0.0.1:<port>" or "https://...") once the server listens.
  const std::string& Base() const { return m_base; }
  // A loopback port that was free a moment ago.
  static int FreeLoopbackPort() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
  }

 protected:
  // Starts the program (searched in PATH) in the folder (empty: this one), its standard error on
  // /dev/null when quiet. A failure to start fails the test and leaves no output to read.
  void Spawn(std::vector<const char*> argv, const std::string& folder, bool quiet) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    argv.push_back(nullptr);
    int started = posix_spawnp(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (started != 0) {
      m_pid = 0;
      close(out[0]);
      FAIL() << argv[0] << " could not be started";
    }
    m_output = fdopen(out[0], "r");
  }
  // The server's next output line without its line feed; false at the end of its output.
  bool ReadLine(std::string& line) {
    char text[256] = {0};
    if (m_output == nullptr || fgets(text, sizeof(text), m_output) == nullptr) return false;
    line.assign(text, strcspn(text, "\n"));
    return true;
  }

  std::string m_base;

 private:
  pid_t m_pid = 0;
  FILE* m_output = nullptr;
};

// Python's HTTP server serving a folder, and writing every request's path and query, a line each, to
// "requests.log" there. Besides the folder's files:
//   "/short"                declares 100 bytes and sends 10;
//   "/large?bytes=N"        N bytes "x" without a declared length, "/large-declared?bytes=N" with it;
//   "/loop?n=K"             redirects to "/loop?n=K+1", and answers "landed" from K = 50 on;
//   "/to?url=U"             redirects to the (percent-encoded) address U.
// Over TLS when a folder with the key and certificate of TlsTestServer::MakeCertificate is given.
class PythonHttpServer : public TestServerProcess {
 public:
  // Starts serving the folder (POSIX path).
  void Start(const std::string& folder, const std::string& certificateFolder = "") {
    static const char kServer[] = R"PY(
import http.server, ssl, sys, urllib.parse
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
    def redirect(self, where):
        self.send_response(302)
        self.send_header('Location', where)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def do_GET(self):
        with open(sys.argv[1] + '/requests.log', 'a') as log:
            log.write(self.path + '\n')
        path, _, query = self.path.partition('?')
        args = urllib.parse.parse_qs(query)
        if path == '/short':
            self.send_response(200)
            self.send_header('Content-Length', '100')
            self.end_headers()
            self.wfile.write(b'0123456789')
            self.wfile.flush()
            self.close_connection = True
            return
        if path in ('/large', '/large-declared'):
            size = int(args['bytes'][0])
            self.send_response(200)
            if path == '/large-declared':
                self.send_header('Content-Length', str(size))
            self.end_headers()
            try:
                while size > 0:
                    piece = min(size, 65536)
                    self.wfile.write(b'x' * piece)
                    size -= piece
            except OSError:
                pass
            self.close_connection = True
            return
        if path == '/loop':
            n = int(args.get('n', ['0'])[0])
            if n < 50:
                return self.redirect('/loop?n=%d' % (n + 1))
            body = b'landed'
            self.send_response(200)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path == '/to':
            return self.redirect(args['url'][0])
        super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), lambda *a: Handler(*a, directory=sys.argv[1]))
if len(sys.argv) > 2:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2] + '/e.pem', sys.argv[2] + '/k.pem')
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";
    std::vector<const char*> argv{"python3", "-u", "-c", kServer, folder.c_str()};
    if (!certificateFolder.empty()) argv.push_back(certificateFolder.c_str());
    Spawn(argv, "", false);
    // The port line comes once the server listens.
    std::string port;
    ASSERT_TRUE(ReadLine(port));
    m_base = (certificateFolder.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + port;
  }
};

// openssl s_server -WWW serving a folder (which also receives the key and certificates). A request's
// query is taken for part of the file name, so the tests ask for plain paths.
class TlsTestServer : public TestServerProcess {
 public:
  struct Certificate {
    bool expired = false;              // valid until yesterday
    std::string name = "127.0.0.1";    // the host the certificate is for
    bool trusted = true;               // TARVO_CA_FILE names it
  };
  ~TlsTestServer() { Stop(); }

  // Makes the self-signed certificate, trusts it when asked and starts serving on a free port.
  void Start(const std::string& folder, bool expired) {
    Certificate certificate;
    certificate.expired = expired;
    Start(folder, certificate);
  }
  // Makes the key (k.pem) and the certificate (e.pem) in the folder, and trusts it when asked. Other TLS
  // peers of the tests use it too.
  static void MakeCertificate(const std::string& folder, const Certificate& certificate) {
    bool ip = certificate.name.find_first_not_of("0123456789.") == std::string::npos;
    std::string make = "cd '" + folder + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem"
                       " -subj /CN=" + certificate.name + " -addext subjectAltName=" + (ip ? "IP:" : "DNS:") +
                       certificate.name + " -days 1 >/dev/null 2>&1";
    if (certificate.expired) {
      make += " && openssl x509 -x509toreq -in c.pem -signkey k.pem -copy_extensions copy -out r.pem >/dev/null 2>&1 && openssl x509"
              " -req -in r.pem -signkey k.pem -days -1 -copy_extensions copy -out e.pem >/dev/null 2>&1";
    } else {
      make += " && cp c.pem e.pem";
    }
    ASSERT_EQ(std::system(make.c_str()), 0);
    if (certificate.trusted) setenv("TARVO_CA_FILE", (folder + "/e.pem").c_str(), 1);
  }
  void Start(const std::string& folder, const Certificate& certificate) {
    MakeCertificate(folder, certificate);
    if (::testing::Test::HasFatalFailure()) return;
    std::string port = std::to_string(FreeLoopbackPort());
    std::string accept = "127.0.0.1:" + port;
    Spawn({"openssl", "s_server", "-accept", accept.c_str(), "-cert", "e.pem", "-key", "k.pem", "-WWW"}, folder, true);
    // s_server prints "ACCEPT" once it listens.
    std::string line;
    do {
      ASSERT_TRUE(ReadLine(line));
    } while (line.rfind("ACCEPT", 0) != 0);
    m_base = "https://127.0.0.1:" + port;
  }
  void Stop() {
    TestServerProcess::Stop();
    unsetenv("TARVO_CA_FILE");
  }
};

}  // namespace tarvo::test
