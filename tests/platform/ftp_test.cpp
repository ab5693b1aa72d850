/*
 * Runs an FTP client against a local test server and checks both the bytes that arrive and what
 * the client reports on the way. The tests start the server on a sandbox folder, log on with a
 * client that records its callbacks, then compare files under srv with up.bin or search the
 * recorded events and protocol trail. Proxy and certificate settings reach the client through
 * environment variables of the whole process, so they have to be cleared again before another test
 * runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FtpTestServer.h"
#include "Sandbox.h"
#include "win_error.h"
#include "win_ftp.h"
#include "win_internet.h"

namespace {

using tarvo::test::FtpTestServer;
using tarvo::test::SandboxTest;

// Records every event as one line of text.
class RecordingFtp : public IFtpClient {
 public:
  std::vector<std::wstring> events;
  std::wstring trail;
  // Matches from the first character only, so "error 550" is found whatever text follows the code;
  // "error 55" would match that event too.
  bool Has(const std::wstring& prefix) const {
    for (const auto& e : events)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  void OnConnectionStatus(const std::wstring& event, int status, const std::wstring&) override {
    events.push_back(L"status " + event + L" " + std::to_wstring(status));
  }
  void OnStartTransfer() override { events.push_back(L"start"); }
  void OnTransfer(int64_t bytes, int percent) override {
    events.push_back(L"transfer " + std::to_wstring(bytes) + L" " + std::to_wstring(percent));
  }
  void OnEndTransfer() override { events.push_back(L"end"); }
  void OnError(DWORD code, const std::wstring& text) override {
    events.push_back(L"error " + std::to_wstring(code) + L" " + text);
  }
  void OnProtocolTrail(Direction direction, const std::wstring& line) override {
    // The direction mark and the closing newline let a test search for a whole line, such as ">
    // PASS ********\n".
    trail += (direction == kClient ? L"> " : L"< ") + line + L"\n";
  }
};

class FtpClientTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    WriteFileBytes("srv/.keep", "");
    // The explicit length 11 keeps the leading NUL, which would otherwise end the literal at once.
    // NUL, CR LF and 0x1A are bytes that a text-mode transfer could alter; the file is 11 + 300000
    // = 300011 bytes long.
    WriteFileBytes("up.bin", std::string("\0\r\n\x1a binary", 11) + std::string(300000, 'z'));
  }
  void TearDown() override {
    // The server's root lies inside the sandbox, so it stops before the base class tears down.
    m_server.Stop();
    unsetenv("all_proxy");
    SandboxTest::TearDown();
  }
  void StartServer(bool passiveOnly) { m_server.Start(Posix("srv"), "crashlog", "vamp7tric", passiveOnly); }
  FtpTestServer m_server;
};

TEST_F(FtpClientTest, LevelsMadeBytesEqualAndNoPasswordInTheTrail) {
  StartServer(false);
  for (bool passive : {true, false}) {
    RecordingFtp ftp;
    ftp.SetPassive(passive);
    ASSERT_EQ(ftp.Logon(L"127.0.0.1", m_server.Port(), L"crashlog", L"vamp7tric"), ERROR_SUCCESS);
    EXPECT_TRUE(ftp.Has(L"status Connected 0"));
    // Parents come before children because each call adds one level. The results are not checked
    // here, as they differ between the two rounds.
    for (const wchar_t* level : {L"/crashlogs", L"/crashlogs/win", L"/crashlogs/win/4 é"}) ftp.MakeDirectory(level);
    EXPECT_EQ(ftp.Upload(Win(L"up.bin"), L"/crashlogs/win/4 é/x_1.zip"), ERROR_SUCCESS);
    ftp.Logoff();
    EXPECT_EQ(ReadFileBytes("srv/crashlogs/win/4 é/x_1.zip"), ReadFileBytes("up.bin")) << passive;
    EXPECT_TRUE(ftp.Has(L"start"));
    EXPECT_TRUE(ftp.Has(L"transfer 300011 100"));
    EXPECT_EQ(ftp.events.back(), L"status Disconnected 0");
    EXPECT_NE(ftp.trail.find(L"> PASS ********\n"), std::wstring::npos);
    EXPECT_EQ(ftp.trail.find(L"vamp7tric"), std::wstring::npos);
    EXPECT_NE(ftp.trail.find(L"> TYPE I"), std::wstring::npos) << "binary";
    // With EPSV the client opens the data connection; with EPRT it names a port and the server
    // connects back.
    EXPECT_NE(ftp.trail.find(passive ? L"> EPSV" : L"> EPRT"), std::wstring::npos) << ftp.trail;
    // The second round finds the levels made: their MKD fails with 550 and the upload goes on.
    if (!passive) {
      EXPECT_TRUE(ftp.Has(L"error 550"));
    }
  }
}

TEST_F(FtpClientTest, TargetWithoutFoldersAndAMissingLocalFile) {
  StartServer(false);
  RecordingFtp ftp;
  ASSERT_EQ(ftp.Logon(L"127.0.0.1", m_server.Port(), L"crashlog", L"vamp7tric"), ERROR_SUCCESS);
  EXPECT_EQ(ftp.Upload(Win(L"up.bin"), L"/top.zip"), ERROR_SUCCESS);
  EXPECT_EQ(ReadFileBytes("srv/top.zip"), ReadFileBytes("up.bin"));
  EXPECT_EQ(ftp.Upload(Win(L"none.bin"), L"/none.zip"), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(ftp.Has(L"error 2"));
  // Sent as it stands, the CR LF would end the MKD line and make DELE a command of its own, so the
  // name must be refused and top.zip must keep its bytes.
  EXPECT_EQ(ftp.MakeDirectory(L"/a\r\nDELE top.zip"), ERROR_INVALID_NAME);
  EXPECT_EQ(ReadFileBytes("srv/top.zip"), ReadFileBytes("up.bin"));
}

TEST_F(FtpClientTest, PassiveOnlyServerRefusesActiveUploads) {
  StartServer(true);
  // The refused active round comes first, so the file compared after the loop is the one the
  // passive round uploaded.
  for (bool passive : {false, true}) {
    RecordingFtp ftp;
    ftp.SetPassive(passive);
    ASSERT_EQ(ftp.Logon(L"127.0.0.1", m_server.Port(), L"crashlog", L"vamp7tric"), ERROR_SUCCESS);
    DWORD result = ftp.Upload(Win(L"up.bin"), L"/p.zip");
    EXPECT_EQ(result == ERROR_SUCCESS, passive) << result;
    EXPECT_EQ(ftp.Has(L"end"), passive);
  }
  EXPECT_EQ(ReadFileBytes("srv/p.zip"), ReadFileBytes("up.bin"));
}

TEST_F(FtpClientTest, FailedLogonsGiveTheirCodes) {
  StartServer(false);
  // The expected code is either the server's own reply (530) or a Windows error. The last two rows
  // share a dead proxy on port 1: with detection on the logon fails, with it off the proxy is
  // ignored and the logon succeeds.
  struct Case {
    const char* proxy;
    bool detect;
    const wchar_t* password;
    unsigned short port;
    DWORD error;
  } cases[] = {
      {nullptr, false, L"wrong", m_server.Port(), 530},
      {nullptr, false, L"vamp7tric", 1, ERROR_INTERNET_CANNOT_CONNECT},
      {"socks5://127.0.0.1:1", true, L"vamp7tric", m_server.Port(), ERROR_INTERNET_CANNOT_CONNECT},
      {"socks5://127.0.0.1:1", false, L"vamp7tric", m_server.Port(), ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    if (c.proxy) setenv("all_proxy", c.proxy, 1);
    RecordingFtp ftp;
    ftp.SetFirewallAutoDetect(c.detect);
    EXPECT_EQ(ftp.Logon(L"127.0.0.1", c.port, L"crashlog", c.password), c.error) << c.port << " " << c.detect;
    EXPECT_EQ(ftp.Has(L"status Connected 0"), c.error == ERROR_SUCCESS);
    // A failed logon reports the code it returns, for example "status Disconnected 530".
    EXPECT_EQ(ftp.Has(L"status Disconnected " + std::to_wstring(c.error)), c.error != ERROR_SUCCESS);
    EXPECT_EQ(ftp.trail.find(L"wrong"), std::wstring::npos);
    unsetenv("all_proxy");
  }
}

// The logon over explicit TLS: the server's certificate is checked as an HTTPS server's is. (Uploads over
// TLS are not tried here: pyftpdlib 1.5 cannot hand its TLS data connections to libcurl.)
TEST_F(FtpClientTest, ExplicitTlsChecksTheServerCertificate) {
  WriteFileBytes("tls/.keep", "");
  tarvo::test::TlsTestServer::Certificate certificate;
  certificate.trusted = false;
  tarvo::test::TlsTestServer::MakeCertificate(Posix("tls"), certificate);
  m_server.Start(Posix("srv"), "crashlog", "vamp7tric", false, "elradfmwMT", Posix("tls"));
  // The untrusted round has to run first, because the variable set in the second round stays set
  // until the end of the test.
  for (bool trusted : {false, true}) {
    if (trusted) setenv("TARVO_CA_FILE", Posix("tls/e.pem").c_str(), 1);
    RecordingFtp ftp;
    ftp.SetTls(IFtpClient::Tls::Explicit);
    EXPECT_EQ(ftp.Logon(L"127.0.0.1", m_server.Port(), L"crashlog", L"vamp7tric"),
              trusted ? ERROR_SUCCESS : ERROR_INTERNET_INVALID_CA);
    EXPECT_NE(ftp.trail.find(L"> AUTH TLS"), std::wstring::npos);
    EXPECT_EQ(ftp.trail.find(L"> USER") != std::wstring::npos, trusted) << "no credential before the check";
    ftp.Logoff();
  }
  // TearDown clears only all_proxy, so this variable is removed here.
  unsetenv("TARVO_CA_FILE");
}

}  // namespace
