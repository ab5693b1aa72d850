#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ConfigTestSupport.h"
#include "Core/LongPath.h"
#include "Core/RecordFile.h"
#include "Core/StringUtil.h"
#include "config/WebServices.h"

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

}  // namespace
