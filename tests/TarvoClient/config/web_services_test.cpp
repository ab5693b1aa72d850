#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BrandedClientTestSupport.h"
#include "Core/LongPath.h"
#include "Core/RecordFile.h"
#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "HttpTestServers.h"
#include "RecordingPrompt.h"
#include "config/TarvoClientSettings.h"
#include "config/WebApiTranscriptRecorder.h"
#include "config/WebServices.h"
#include "platform_settings.h"

namespace {

using tarvo::test::BrandedClientTest;
using tarvo::test::ConfigTest;
using tarvo::test::PythonHttpServer;
using tarvo::test::TlsTestServer;

class WebServicesTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    WriteFileBytes("www/empty.txt", "");
    WriteFileBytes("www/doc.xml", "<r a=\"1\">hello</r>");
    m_server.Start(Posix("www"));
    m_base = m_server.Base();
  }
  void TearDown() override {
    m_server.Stop();
    ConfigTest::TearDown();
  }
  PythonHttpServer m_server;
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

// A reply longer than a text's bound is not held in memory: the request fails (12152), logged once
// without the query, and the reply is as it was; one at the bound is read whole.
TEST_F(WebServicesTest, HttpGetHoldsNoReplyBeyondATextsSize) {
  const std::string beyond = std::to_string(WebServices::kMaxTextReplyBytes + 1);
  for (const char* path : {"/large", "/large-declared"}) {
    SCOPED_TRACE(path);
    std::string reply = "kept";
    SetLastError(0);
    EXPECT_FALSE(WebServices::HttpGet(m_base + path + "?bytes=" + beyond + "&ticket=T-secret", reply));
    EXPECT_EQ(GetLastError(), 12152u);
    EXPECT_EQ(reply, "kept");
    EXPECT_TRUE(Logged("reply refused, longer than " + std::to_string(WebServices::kMaxTextReplyBytes) +
                       " bytes: " + m_base + path));
  }
  EXPECT_FALSE(Logged("T-secret"));
  std::string whole;
  ASSERT_TRUE(WebServices::HttpGet(m_base + "/large?bytes=" + std::to_string(WebServices::kMaxTextReplyBytes), whole));
  EXPECT_EQ(whole.size(), WebServices::kMaxTextReplyBytes);
}

// The byte reads and downloads take what their caller bounds them to: beyond it (declared or
// received) nothing is kept, the earlier bytes of a buffer stay and no file is left.
TEST_F(WebServicesTest, ReadUrlAndDownloadFileRefuseWhatPassesTheirBound) {
  for (const char* path : {"/large", "/large-declared"}) {
    SCOPED_TRACE(path);
    const std::wstring url = _S2W(m_base + path) + L"?bytes=100001";
    CRawBuffer buffer;
    buffer.Append("ab", 2);
    EXPECT_TRUE(WebServices::ReadUrl(url, buffer, 100000));
    EXPECT_EQ(buffer.GetSize(), 2u) << "nothing of the reply added";
    EXPECT_FALSE(WebServices::DownloadFile(url, Win(L"in\\large.bin"), true, 100000));
    EXPECT_FALSE(FileExistsLong(Win(L"in\\large.bin")));
    CRawBuffer exact;
    EXPECT_TRUE(WebServices::ReadUrl(url, exact, 100001));
    EXPECT_EQ(exact.GetSize(), 100001u);
    EXPECT_TRUE(WebServices::DownloadFile(url, Win(L"in\\large.bin"), true, 100001));
    EXPECT_EQ(ReadFileBytes("in/large.bin").size(), 100001u);
  }
  EXPECT_EQ(CountLogged("reply refused, longer than 100000 bytes: "), 4u);
}

TEST_F(WebServicesTest, ReadUrlKeepsEarlierBytes) {
  CRawBuffer buffer;
  ASSERT_TRUE(WebServices::ReadUrl(_S2W(m_base) + L"/doc.xml", buffer, 1000));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize()), "<r a=\"1\">hello</r>");
  EXPECT_TRUE(WebServices::ReadUrl(L"http://127.0.0.1:1/none", buffer, 1000)) << "bytes held before count";
}

TEST_F(WebServicesTest, DownloadFileWholeEmptyCutShortAndErrorPage) {
  ASSERT_TRUE(WebServices::DownloadFile(_S2W(m_base) + L"/doc.xml?key=k1", Win(L"in\\doc.xml"), true, 1000));
  EXPECT_EQ(ReadFileBytes("in/doc.xml"), "<r a=\"1\">hello</r>");
  EXPECT_TRUE(Logged("File Size: 18"));
  EXPECT_TRUE(Logged("url opened"));
  EXPECT_FALSE(Logged("k1"));

  EXPECT_FALSE(WebServices::DownloadFile(_S2W(m_base) + L"/empty.txt", Win(L"in\\empty.txt"), false, 1000));
  EXPECT_TRUE(FileExistsLong(Win(L"in\\empty.txt")));
  EXPECT_EQ(ReadFileBytes("in/empty.txt"), "");

  EXPECT_FALSE(WebServices::DownloadFile(_S2W(m_base) + L"/short", Win(L"in\\short.bin"), false, 1000));
  EXPECT_FALSE(FileExistsLong(Win(L"in\\short.bin"))) << "a partial download is removed";
  EXPECT_TRUE(Logged("InternetReadFile: GetLastError() returned 12031"));

  // The server's error page is not the file.
  EXPECT_FALSE(WebServices::DownloadFile(_S2W(m_base) + L"/missing.msi", Win(L"in\\missing.msi"), true, 1000));
  EXPECT_FALSE(FileExistsLong(Win(L"in\\missing.msi")));
  EXPECT_TRUE(Logged("download refused, status 404"));

  // No server: the URL did not open, and nothing is left behind.
  EXPECT_FALSE(WebServices::DownloadFile(L"http://127.0.0.1:1/none", Win(L"in\\none.bin"), false, 1000));
  EXPECT_TRUE(Logged("InternetOpenURL: GetLastError() returned 12029"));
  EXPECT_FALSE(FileExistsLong(Win(L"in\\none.bin")));
}

// The downloads land in the agent's folders, which lie in the user's folder: one whose folder was swapped
// for a link to another folder writes nothing there, neither over a file of that folder nor in a folder
// made there.
TEST_F(WebServicesTest, DownloadFileWritesNothingThroughALink) {
  WriteFileBytes("other/doc.xml", "kept");
  std::filesystem::create_directory_symlink(Posix("other"), Posix("in"));
  for (const wchar_t* target : {L"in\\doc.xml", L"in\\made\\doc.xml"}) {
    SCOPED_TRACE(_W2S(target));
    EXPECT_FALSE(WebServices::DownloadFile(_S2W(m_base) + L"/doc.xml", Win(target), true, 1000));
  }
  EXPECT_EQ(ReadFileBytes("other/doc.xml"), "kept");
  EXPECT_FALSE(std::filesystem::exists(Posix("other/made")));
}

// A recording prompt installed for the test's life.
struct PromptForTest {
  tarvo::test::RecordingPrompt prompt;
  tarvo::test::InstalledPrompt installed{&prompt};
};

// openssl s_server on loopback with an expired self-signed certificate that TARVO_CA_FILE trusts.
class ExpiredCertificateTest : public BrandedClientTest {
 protected:
  void SetUp() override {
    BrandedClientTest::SetUp();
    WriteFileBytes("tls/page.txt", "secure page");
    m_server.Start(Posix("tls"), true);
    m_url = m_server.Base() + "/page.txt?ticket=t1";
  }
  void TearDown() override {
    m_server.Stop();
    BrandedClientTest::TearDown();
  }
  TlsTestServer m_server;
  std::string m_url;
};

TEST_F(ExpiredCertificateTest, TestDeploymentAsksAndLiveFailsAtOnce) {
  PromptForTest installed;
  auto& problems = installed.prompt.certificateProblems;
  std::string reply;
  EXPECT_FALSE(WebServices::HttpGet(m_url, reply)) << "live: no prompt";
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(Logged("HttpSendRequest GetLastError() returns: 12037"));

  m_settings->SetDeploymentString(L"qa");
  EXPECT_FALSE(WebServices::HttpGet(m_url, reply));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].error, 12037u);
  EXPECT_EQ(GetLastError(), 1223u);
  EXPECT_EQ(problems[0].address.find(L"ticket"), std::wstring::npos);

  installed.prompt.acceptCertificates = true;
  // s_server -WWW would take the query for part of the file name.
  ASSERT_TRUE(WebServices::HttpGet(WebServices::UrlWithoutQuery(m_url), reply));
  EXPECT_NE(reply.find("secure page"), std::string::npos);
  EXPECT_EQ(problems.size(), 2u);

  // Downloads keep the platform's validation in full.
  EXPECT_FALSE(WebServices::DownloadFile(_S2W(m_url), Win(L"in\\page.txt"), true, 1000));
}

// A certificate with two problems: accepting the first relaxes only that one, so the second is asked
// about in a round of its own before the reply comes.
TEST_F(BrandedClientTest, EachCertificateProblemIsAskedAboutInItsOwnRound) {
  WriteFileBytes("tls/page.txt", "secure page");
  TlsTestServer server;
  TlsTestServer::Certificate certificate;
  certificate.expired = true;
  certificate.name = "wrong.example";
  server.Start(Posix("tls"), certificate);
  m_settings->SetDeploymentString(L"qa");
  PromptForTest installed;
  auto& problems = installed.prompt.certificateProblems;

  std::string reply;
  EXPECT_FALSE(WebServices::HttpGet(server.Base() + "/page.txt", reply)) << "no prompt accepts";
  ASSERT_EQ(problems.size(), 1u);

  problems.clear();
  installed.prompt.acceptCertificates = true;
  ASSERT_TRUE(WebServices::HttpGet(server.Base() + "/page.txt", reply));
  EXPECT_NE(reply.find("secure page"), std::string::npos);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].error, 12037u) << "the date first";
  EXPECT_EQ(problems[1].error, 12038u) << "then the name, which the first accept did not relax";
  EXPECT_TRUE(Logged("HttpSendRequest GetLastError() returns: 12038"));
}

// The text helpers of the requests and their log lines, each case the function, its input and its result.
TEST(WebServicesText, MaskedReplies) {
  // The texts of "onetimetoken", "ticket" and "key" are hidden, as the XML reader reads them: an end tag
  // in a comment or CDATA, a "/>" in a quoted attribute, a nested element of the same name or a prefix
  // hides nothing of them. A reply that does not parse is masked after its first secret element's tag.
  const auto mask = WebServices::MaskCredentialElements;
  struct Case {
    std::string (*function)(const std::string&);
    const char* text;
    const char* result;
  };
  const Case cases[] = {
      {mask, "<r><ticket>T1</ticket><name>n</name></r>", "<r><ticket>********</ticket><name>n</name></r>"},
      {mask, "<r><key a=\"1\">K</key><keyboard>kb</keyboard><onetimetoken>O</onetimetoken></r>",
       "<r><key a=\"1\">********</key><keyboard>kb</keyboard><onetimetoken>********</onetimetoken></r>"},
      {mask, "<r><ticket/><key></key></r>", "<r><ticket/><key/></r>"},
      {mask, "<key>a<keyboard>b</keyboard>c</key>", "<key>********</key>"},
      {mask, "<r><key><!-- </key> -->K-secret</key></r>", "<r><key>********</key></r>"},
      {mask, "<r><ticket><![CDATA[</ticket>]]>T-secret</ticket></r>", "<r><ticket>********</ticket></r>"},
      {mask, "<r><key a=\"/>\">K-secret</key></r>", "<r><key a=\"/>\">********</key></r>"},
      {mask, "<r><key><key>a</key>K-secret</key><key>K2-secret</key></r>",
       "<r><key>********</key><key>********</key></r>"},
      {mask, "<r xmlns:s=\"u\"><s:onetimetoken>O-secret</s:onetimetoken></r>",
       "<r xmlns:s=\"u\"><s:onetimetoken>********</s:onetimetoken></r>"},
      {mask, "<?xml version=\"1.0\"?>\n<r>\n <key>K&#45;secret</key>\n</r>", "<r><key>********</key></r>"},
      {mask, "<r><key>cut off", "<r><key>********"},
      {mask, "<r><name>n</name><Ticket a='1'>T-secret</Ticket><x>", "<r><name>n</name><Ticket a='1'>********"},
      {mask, "a < b <ticket", "a < b <ticket"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.function(c.text), c.result) << c.text;
}

// A TLS server with a certificate the agent trusts: https is requested over TLS on any port.
class TlsRequestTest : public BrandedClientTest {
 protected:
  void SetUp() override {
    BrandedClientTest::SetUp();
    WriteFileBytes("tls/reply.xml", "<reply><code>0</code><ticket>T-secret</ticket></reply>");
    m_server.Start(Posix("tls"), false);
  }
  void TearDown() override {
    m_server.Stop();
    BrandedClientTest::TearDown();
  }
  TlsTestServer m_server;
};

TEST_F(TlsRequestTest, HttpsOnAnotherPortSpeaksTls) {
  std::string reply;
  ASSERT_TRUE(WebServices::HttpGet(m_server.Base() + "/reply.xml", reply));
  EXPECT_NE(reply.find("<code>0</code>"), std::string::npos);
  // The same server asked in plain HTTP gets no reply it understands.
  std::string plain;
  std::string http = "http" + m_server.Base().substr(5) + "/reply.xml";
  EXPECT_FALSE(WebServices::HttpGet(http, plain) && plain.find("<code>0</code>") != std::string::npos);
}

// What the loader records into a transcript.
class RecordingTranscript : public IWebApiTranscriptRecorder {
 public:
  void SetResponse(const std::string& text) override { response = text; }
  void SetErrorCode(int32_t code) override { codes.push_back(code); }
  void RequestUpload() override { uploadRequested = true; }
  std::string response;
  std::vector<int32_t> codes;
  bool uploadRequested = false;
};

class LoadFromUrlTest : public BrandedClientTest {
 protected:
  void SetUp() override {
    BrandedClientTest::SetUp();
    // The key's end tag also in a comment, as a reply may hold one.
    WriteFileBytes("www/login.xml",
                   "<login><code>0</code><ticket>T-secret</ticket><key><!-- </key> -->K-secret</key></login>");
    WriteFileBytes("www/broken.xml", "<login><ticket>T-secret</ticket>");
    WriteFileBytes("www/empty.xml", "");
    m_server.Start(Posix("www"));
    // The previous content a failed load must leave alone.
    ASSERT_TRUE(XMLServices::LoadFromString(L"<previous/>", m_element));
  }
  void TearDown() override {
    m_settings->ClearDebug();
    m_server.Stop();
    BrandedClientTest::TearDown();
  }
  std::string Url(const std::string& path) const { return m_server.Base() + path; }
  PythonHttpServer m_server;
  XMLElement m_element;
  RecordingTranscript m_transcript;
};

TEST_F(LoadFromUrlTest, ParsesTheReplyAndHandsItToTheTranscript) {
  m_settings->SetDebug(1);
  ASSERT_TRUE(XMLServices::LoadFromURL(Url("/login.xml?password=p-secret"), m_element, &m_transcript));
  EXPECT_EQ(m_element.NodeName(), L"login");
  EXPECT_EQ(m_element.GetChildText(L"ticket"), L"T-secret");
  EXPECT_EQ(m_element.GetChildText(L"key"), L"K-secret");
  EXPECT_NE(m_transcript.response.find("<code>0</code>"), std::string::npos);
  EXPECT_TRUE(m_transcript.codes.empty());
  EXPECT_FALSE(m_transcript.uploadRequested);
  // Debug mode logs the reply under "API", its credentials masked.
  EXPECT_TRUE(Logged(" API <login><code>0</code><ticket>********</ticket><key>********</key></login>"));
  EXPECT_FALSE(Logged("secret"));

  m_settings->ClearDebug();
  EXPECT_TRUE(XMLServices::LoadFromURL(Url("/login.xml"), m_element, nullptr));
  EXPECT_EQ(CountLogged(" API "), 1u) << "no reply log outside debug mode";
}

TEST_F(LoadFromUrlTest, FailuresMarkTheTranscriptAndKeepTheElement) {
  // A reply that does not parse: logged masked, the parse error recorded.
  EXPECT_FALSE(XMLServices::LoadFromURL(Url("/broken.xml"), m_element, &m_transcript));
  EXPECT_EQ(m_element.NodeName(), L"previous");
  EXPECT_EQ(m_transcript.response, "<login><ticket>T-secret</ticket>");
  EXPECT_EQ(m_transcript.codes, std::vector<int32_t>{1465});
  EXPECT_TRUE(m_transcript.uploadRequested);
  EXPECT_TRUE(Logged("Unable to load xml:"));
  EXPECT_TRUE(Logged("<login><ticket>********"));

  // A refused connection: the request's error code, the URL logged without its query.
  RecordingTranscript refused;
  EXPECT_FALSE(XMLServices::LoadFromURL("http://127.0.0.1:1/api?ticket=T-secret", m_element, &refused));
  EXPECT_EQ(refused.codes, std::vector<int32_t>{12029});
  EXPECT_TRUE(refused.uploadRequested);
  EXPECT_TRUE(Logged("URL FAILED: http://127.0.0.1:1/api"));

  // An empty reply fails with a code of its own, so the transcript counts it as an error.
  RecordingTranscript empty;
  EXPECT_FALSE(XMLServices::LoadFromURL(Url("/empty.xml"), m_element, &empty));
  EXPECT_EQ(empty.codes, std::vector<int32_t>{12152});
  EXPECT_TRUE(empty.uploadRequested);

  EXPECT_FALSE(XMLServices::LoadFromURL(Url("/broken.xml"), m_element, nullptr)) << "no transcript";
  EXPECT_EQ(m_element.NodeName(), L"previous");
  EXPECT_FALSE(Logged("secret"));
}

// A recording launcher: a script that writes the words it was started with, one line per launch, into a
// FIFO the test reads with a generous bound.
class ShellOpenTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    std::string fifo = Posix("launches");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    m_read = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(m_read, 0);
    // A writer of our own keeps the FIFO from reading as ended between launches.
    m_keepOpen = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(m_keepOpen, 0);
    // One write per launch, short enough to arrive whole.
    WriteFileBytes("launcher.sh", "#!/bin/sh\nprintf '%s|\\n' \"$@\" > '" + fifo + "'\n");
    ASSERT_EQ(chmod(Posix("launcher.sh").c_str(), 0700), 0);
    setenv("TARVO_LAUNCHER", Posix("launcher.sh").c_str(), 1);
    platform::ReloadSettings();
  }
  void TearDown() override {
    unsetenv("TARVO_LAUNCHER");
    platform::ReloadSettings();
    if (m_keepOpen >= 0) close(m_keepOpen);
    if (m_read >= 0) close(m_read);
    ConfigTest::TearDown();
  }
  // The launches recorded until the one of the marker address, at most 60 seconds from now.
  std::vector<std::string> LaunchesUntil(const std::string& marker) {
    std::vector<std::string> launches;
    std::string pending;
    for (int rounds = 0; rounds < 600; ++rounds) {
      pollfd ready{m_read, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char chunk[512];
      ssize_t n = read(m_read, chunk, sizeof chunk);
      if (n > 0) pending.append(chunk, static_cast<size_t>(n));
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        launches.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
        if (launches.back() == marker + "|") return launches;
      }
    }
    ADD_FAILURE() << "no launch of " << marker;
    return launches;
  }
  int m_read = -1;
  int m_keepOpen = -1;
};

TEST_F(ShellOpenTest, OnlyWebAddressesReachTheLauncher) {
  // Each launch is the launcher's words: the address alone.
  ShellOpen(L"https://download.example/agent.msi?key=K-secret");
  EXPECT_EQ(LaunchesUntil("https://download.example/agent.msi?key=K-secret"),
            std::vector<std::string>{"https://download.example/agent.msi?key=K-secret|"});

  const wchar_t* refused[] = {L"C:\\Windows\\notepad.exe", L"\\\\server\\share\\setup.exe", L"file:///etc/passwd",
                              L"mailto:a@b.example", L"javascript:alert(1)", L"httpx://a.example/", L"http:/a", L""};
  for (const wchar_t* address : refused) ShellOpen(address);
  ShellOpen(L"HTTP://Upper.example/");
  EXPECT_EQ(LaunchesUntil("HTTP://Upper.example/"), std::vector<std::string>{"HTTP://Upper.example/|"});
  EXPECT_TRUE(Logged("not opened, not a web address: C:\\Windows\\notepad.exe"));
  EXPECT_TRUE(Logged("not opened, not a web address: file:///etc/passwd"));
}

}  // namespace
