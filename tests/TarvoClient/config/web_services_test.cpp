#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ConfigTestSupport.h"
#include "Core/LongPath.h"
#include "Core/RecordFile.h"
#include "Core/StringUtil.h"
#include "config/BrandLoader.h"
#include "config/TarvoClientSettings.h"
#include "config/WebServices.h"
#include "win_resource.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

extern char** environ;

namespace {

using tarvo::test::ConfigTest;

// Python's HTTP server on loopback serving the sandbox's "www" folder, plus "/short", which declares
// 100 bytes and sends 10.
const char kServer[] = R"PY(
import http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        if self.path.startswith('/short'):
            self.send_response(200)
            self.send_header('Content-Length', '100')
            self.end_headers()
            self.wfile.write(b'0123456789')
            self.wfile.flush()
            self.close_connection = True
            return
        super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), lambda *a: Handler(*a, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class WebServicesTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    WriteFileBytes("www/empty.txt", "");
    WriteFileBytes("www/doc.xml", "<r a=\"1\">hello</r>");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string folder = Posix("www");
    const char* argv[] = {"python3", "-u", "-c", kServer, folder.c_str(), nullptr};
    ASSERT_EQ(posix_spawnp(&m_server, "python3", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The port line comes once the server listens.
    FILE* lines = fdopen(out[0], "r");
    char text[32] = {0};
    ASSERT_NE(fgets(text, sizeof(text), lines), nullptr);
    fclose(lines);
    m_base = "http://127.0.0.1:" + std::string(text, strcspn(text, "\n"));
  }
  void TearDown() override {
    if (m_server > 0) {
      kill(m_server, SIGTERM);
      waitpid(m_server, nullptr, 0);
    }
    ConfigTest::TearDown();
  }
  pid_t m_server = 0;
  std::string m_base;
};

TEST_F(WebServicesTest, HttpGetCutsAChunkAtANulByteAndLogsNoQuery) {
  WriteFileBytes("www/nul.bin", std::string("abc\0def", 7) + std::string(10239 - 7, 'x') + "tail");
  std::string reply;
  ASSERT_TRUE(WebServices::HttpGet(m_base + "/nul.bin?ticket=secret", reply));
  EXPECT_EQ(reply, "abctail");
  EXPECT_TRUE(Logged("InternetReadFile returned 10239 bytes"));
  EXPECT_FALSE(Logged("secret"));

  std::string missing;
  EXPECT_FALSE(WebServices::HttpGet("http://127.0.0.1:1/none", missing));
}

TEST_F(WebServicesTest, ReadUrlKeepsEarlierBytes) {
  CRawBuffer buffer;
  ASSERT_TRUE(WebServices::ReadUrl(_S2W(m_base) + L"/doc.xml", buffer));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize()), "<r a=\"1\">hello</r>");
  EXPECT_TRUE(WebServices::ReadUrl(L"http://127.0.0.1:1/none", buffer)) << "bytes held before count";
}

TEST_F(WebServicesTest, DownloadFileWholeEmptyAndCutShort) {
  ASSERT_TRUE(WebServices::DownloadFile(_S2W(m_base) + L"/doc.xml?key=k1", Win(L"in\\doc.xml"), true));
  EXPECT_EQ(ReadFileBytes("in/doc.xml"), "<r a=\"1\">hello</r>");
  EXPECT_TRUE(Logged("File Size: 18"));
  EXPECT_FALSE(Logged("k1"));

  EXPECT_FALSE(WebServices::DownloadFile(_S2W(m_base) + L"/empty.txt", Win(L"in\\empty.txt"), false));
  EXPECT_TRUE(FileExistsLong(Win(L"in\\empty.txt")));
  EXPECT_EQ(ReadFileBytes("in/empty.txt"), "");

  EXPECT_FALSE(WebServices::DownloadFile(_S2W(m_base) + L"/short", Win(L"in\\short.bin"), false));
  EXPECT_FALSE(FileExistsLong(Win(L"in\\short.bin"))) << "a partial download is removed";
}

class CountingPrompt : public WebServices::ICertificatePrompt {
 public:
  explicit CountingPrompt(bool accept) : m_accept(accept) {}
  bool Accept(const std::string& url, unsigned long error) override {
    ++asked;
    lastError = error;
    lastUrl = url;
    return m_accept;
  }
  int asked = 0;
  unsigned long lastError = 0;
  std::string lastUrl;

 private:
  bool m_accept;
};

// openssl s_server on loopback with an expired self-signed certificate that TARVO_CA_FILE trusts.
class ExpiredCertificateTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    platform::test::SetStringResource(nullptr, 2, L"Test.brand");
    ASSERT_TRUE(m_brand.LoadBrand());
    m_settings = std::make_unique<TarvoClientSettings>(false);
    m_settings->Init();
    WriteFileBytes("tls/page.txt", "secure page");
    std::string folder = Posix("tls");
    std::string make = "cd '" + folder + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem"
                       " -subj /CN=127.0.0.1 -days 1 >/dev/null 2>&1 && openssl x509 -x509toreq -in c.pem -signkey"
                       " k.pem -out r.pem >/dev/null 2>&1 && openssl x509 -req -in r.pem -signkey k.pem -days -1"
                       " -out e.pem >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    setenv("TARVO_CA_FILE", (folder + "/e.pem").c_str(), 1);
    // A port free a moment ago.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    std::string port = std::to_string(ntohs(address.sin_port));
    close(probe);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::string accept = "127.0.0.1:" + port;
    const char* argv[] = {"openssl", "s_server", "-accept", accept.c_str(), "-cert", "e.pem",
                          "-key", "k.pem", "-WWW", nullptr};
    ASSERT_EQ(posix_spawnp(&m_server, "openssl", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // s_server prints "ACCEPT" once it listens.
    FILE* lines = fdopen(out[0], "r");
    m_output = lines;
    char text[128] = {0};
    do {
      ASSERT_NE(fgets(text, sizeof(text), lines), nullptr);
    } while (std::string(text).rfind("ACCEPT", 0) != 0);
    m_url = "https://127.0.0.1:" + port + "/page.txt?ticket=t1";
  }
  void TearDown() override {
    WebServices::SetCertificatePrompt(nullptr);
    if (m_server > 0) {
      kill(m_server, SIGTERM);
      waitpid(m_server, nullptr, 0);
    }
    if (m_output) fclose(m_output);
    unsetenv("TARVO_CA_FILE");
    m_settings.reset();
    ConfigTest::TearDown();
  }
  CBrandLoader m_brand;
  std::unique_ptr<TarvoClientSettings> m_settings;
  pid_t m_server = 0;
  FILE* m_output = nullptr;
  std::string m_url;
};

TEST_F(ExpiredCertificateTest, TestDeploymentAsksAndLiveFailsAtOnce) {
  CountingPrompt cancel(false);
  WebServices::SetCertificatePrompt(&cancel);
  std::string reply;
  EXPECT_FALSE(WebServices::HttpGet(m_url, reply)) << "live: no prompt";
  EXPECT_EQ(cancel.asked, 0);
  EXPECT_TRUE(Logged("HttpSendRequest GetLastError() returns: 12037"));

  m_settings->SetDeploymentString(L"qa");
  EXPECT_FALSE(WebServices::HttpGet(m_url, reply));
  EXPECT_EQ(cancel.asked, 1);
  EXPECT_EQ(cancel.lastError, 12037u);
  EXPECT_EQ(GetLastError(), 1223u);
  EXPECT_EQ(cancel.lastUrl.find("ticket"), std::string::npos);

  CountingPrompt accept(true);
  WebServices::SetCertificatePrompt(&accept);
  // s_server -WWW would take the query for part of the file name.
  ASSERT_TRUE(WebServices::HttpGet(WebServices::UrlWithoutQuery(m_url), reply));
  EXPECT_NE(reply.find("secure page"), std::string::npos);
  EXPECT_EQ(accept.asked, 1);

  // Downloads keep the platform's validation in full.
  EXPECT_FALSE(WebServices::DownloadFile(_S2W(m_url), Win(L"in\\page.txt"), true));
}

}  // namespace
