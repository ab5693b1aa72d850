#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HttpTestServers.h"
#include "RecordingPrompt.h"
#include "Sandbox.h"
#include "win_handle.h"
#include "wininet.h"

namespace {

using tarvo::test::InstalledPrompt;
using tarvo::test::PythonHttpServer;
using tarvo::test::RecordingPrompt;
using tarvo::test::TlsTestServer;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Closes the handle when the test leaves the scope.
struct Closer {
  HINTERNET handle;
  ~Closer() {
    if (handle != nullptr) InternetCloseHandle(handle);
  }
};

TEST(InternetCrackUrl, SplitsTheUrlIntoItsParts) {
  struct Case {
    const wchar_t* url;
    INTERNET_SCHEME scheme;
    const wchar_t* host;
    INTERNET_PORT port;
    const wchar_t* user;
    const wchar_t* password;
    const wchar_t* path;
    const wchar_t* extra;
  } cases[] = {
      {L"http://host/api?ticket=t", INTERNET_SCHEME_HTTP, L"host", 80, L"", L"", L"/api", L"?ticket=t"},
      {L"HTTP://Host:443/A%20b", INTERNET_SCHEME_HTTP, L"Host", 443, L"", L"", L"/A%20b", L""},
      {L"https://host:8443", INTERNET_SCHEME_HTTPS, L"host", 8443, L"", L"", L"", L""},
      {L"https://host/x", INTERNET_SCHEME_HTTPS, L"host", 443, L"", L"", L"/x", L""},
      {L"http://user:443@host/x", INTERNET_SCHEME_HTTP, L"host", 80, L"user", L"443", L"/x", L""},
      {L"http://a:b:c@h@host:81/", INTERNET_SCHEME_HTTP, L"host", 81, L"a", L"b:c@h", L"/", L""},
      {L"http://host/x?port=443#f", INTERNET_SCHEME_HTTP, L"host", 80, L"", L"", L"/x", L"?port=443#f"},
      {L"http://[::1]:443/x", INTERNET_SCHEME_HTTP, L"::1", 443, L"", L"", L"/x", L""},
      {L"http://host?q=/a", INTERNET_SCHEME_HTTP, L"host", 80, L"", L"", L"", L"?q=/a"},
      {L"ftp://host/x", INTERNET_SCHEME_FTP, L"host", 21, L"", L"", L"/x", L""},
      {L"gopher://host:70/x", INTERNET_SCHEME_UNKNOWN, L"host", 70, L"", L"", L"/x", L""},
  };
  for (const Case& c : cases) {
    wchar_t host[64], user[64], password[64], path[64], extra[64];
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 64;
    parts.lpszUserName = user;
    parts.dwUserNameLength = 64;
    parts.lpszPassword = password;
    parts.dwPasswordLength = 64;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 64;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = 64;
    ASSERT_TRUE(InternetCrackUrlW(c.url, 0, 0, &parts)) << c.url;
    EXPECT_EQ(parts.nScheme, c.scheme) << c.url;
    EXPECT_EQ(std::wstring(host), c.host) << c.url;
    EXPECT_EQ(parts.nPort, c.port) << c.url;
    EXPECT_EQ(std::wstring(user), c.user) << c.url;
    EXPECT_EQ(std::wstring(password), c.password) << c.url;
    EXPECT_EQ(std::wstring(path), c.path) << c.url;
    EXPECT_EQ(std::wstring(extra), c.extra) << c.url;
    EXPECT_EQ(parts.dwHostNameLength, std::wcslen(c.host)) << "the length without the terminator";
  }

  // Without buffers the parts point into the URL.
  const wchar_t* url = L"https://host.example:8443/path?x=1";
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = 1;
  ASSERT_TRUE(InternetCrackUrlW(url, 0, 0, &parts));
  EXPECT_EQ(parts.lpszHostName, url + 8);
  EXPECT_EQ(parts.dwHostNameLength, 12u);
  EXPECT_EQ(std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength), L"/path");
  EXPECT_EQ(parts.lpszExtraInfo, nullptr) << "a part not asked for stays unset";

  struct Bad {
    const wchar_t* url;
    DWORD error;
  } bad[] = {
      {L"not a url", ERROR_INTERNET_UNRECOGNIZED_SCHEME}, {L"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {L"http://host:99999/", ERROR_INTERNET_INVALID_URL}, {L"http://host:8x/", ERROR_INTERNET_INVALID_URL},
      {L"http://host:/", ERROR_INTERNET_INVALID_URL},     {L"http:///x", ERROR_INTERNET_INVALID_URL},
      {L"http://[::1/x", ERROR_INTERNET_INVALID_URL},
  };
  for (const Bad& b : bad) {
    URL_COMPONENTSW none{};
    none.dwStructSize = sizeof none;
    SetLastError(0);
    EXPECT_FALSE(InternetCrackUrlW(b.url, 0, 0, &none)) << b.url;
    EXPECT_EQ(GetLastError(), b.error) << b.url;
  }
  wchar_t small[4];
  URL_COMPONENTSW tight{};
  tight.dwStructSize = sizeof tight;
  tight.lpszHostName = small;
  tight.dwHostNameLength = 4;
  EXPECT_FALSE(InternetCrackUrlW(L"http://host/", 0, 0, &tight)) << "4 characters and the terminator";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

class InternetTest : public tarvo::test::SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    m_handles = platform::test::OpenHandleCount();
    m_session = InternetOpenW(L"LayerTest", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_NE(m_session, nullptr);
  }
  void TearDown() override {
    EXPECT_TRUE(InternetCloseHandle(m_session));
    EXPECT_EQ(platform::test::OpenHandleCount(), m_handles) << "every handle closed";
    SandboxTest::TearDown();
  }
  // The whole body in reads of the given size; FALSE reads end it with the error in *error.
  std::string ReadAll(HINTERNET file, DWORD chunk, DWORD* error = nullptr) {
    std::string body;
    std::string buffer(chunk, '\0');
    for (;;) {
      DWORD count = 0;
      if (!InternetReadFile(file, buffer.data(), chunk, &count)) {
        if (error) *error = GetLastError();
        return body;
      }
      if (count == 0) return body;
      EXPECT_LE(count, chunk);
      body.append(buffer.data(), count);
    }
  }
  size_t m_handles = 0;
  HINTERNET m_session = nullptr;
};

TEST_F(InternetTest, ReadsRebuildTheBodyByteForByte) {
  std::string content;
  for (int i = 0; i < 100000; ++i) content += static_cast<char>(i * 7);  // NUL bytes included
  WriteFileBytes("www/body.bin", content);
  WriteFileBytes("www/empty.txt", "");
  PythonHttpServer server;
  server.Start(Posix("www"));

  Closer file{InternetOpenUrlW(m_session, Wide(server.Base() + "/body.bin").c_str(), nullptr, 0,
                               INTERNET_FLAG_HYPERLINK | INTERNET_FLAG_NEED_FILE, 0)};
  ASSERT_NE(file.handle, nullptr);
  DWORD status = 0, size = sizeof status;
  ASSERT_TRUE(HttpQueryInfoW(file.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 200u);
  wchar_t length[16];
  size = sizeof length;
  ASSERT_TRUE(HttpQueryInfoW(file.handle, HTTP_QUERY_CONTENT_LENGTH, length, &size, nullptr));
  EXPECT_EQ(std::wstring(length), L"100000");
  EXPECT_EQ(ReadAll(file.handle, 10239), content);
  DWORD count = 1;
  char byte;
  EXPECT_TRUE(InternetReadFile(file.handle, &byte, 1, &count)) << "the end reads as TRUE with 0 again";
  EXPECT_EQ(count, 0u);

  // A connection and a request: the same bytes; a missing file is a 404 reply, not a failure.
  Closer connection{InternetConnectW(m_session, L"127.0.0.1", static_cast<INTERNET_PORT>(
                                         std::atoi(server.Base().substr(server.Base().rfind(':') + 1).c_str())),
                                     nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
  ASSERT_NE(connection.handle, nullptr);
  Closer request{HttpOpenRequestW(connection.handle, L"GET", L"/body.bin", nullptr, nullptr, nullptr,
                                  INTERNET_FLAG_RELOAD, 777)};
  ASSERT_NE(request.handle, nullptr);
  EXPECT_FALSE(InternetReadFile(request.handle, &byte, 1, &count)) << "not sent yet";
  ASSERT_TRUE(HttpSendRequestW(request.handle, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReadAll(request.handle, 1024), content);
  Closer missing{HttpOpenRequestW(connection.handle, L"GET", L"/none", nullptr, nullptr, nullptr, 0, 0)};
  ASSERT_TRUE(HttpSendRequestW(missing.handle, nullptr, 0, nullptr, 0));
  size = sizeof status;
  ASSERT_TRUE(HttpQueryInfoW(missing.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 404u);

  Closer empty{InternetOpenUrlW(m_session, Wide(server.Base() + "/empty.txt").c_str(), nullptr, 0, 0, 0)};
  ASSERT_NE(empty.handle, nullptr);
  EXPECT_EQ(ReadAll(empty.handle, 1024), "");
}

TEST_F(InternetTest, BrokenTransfersAndWrongHandlesFail) {
  PythonHttpServer server;
  server.Start(Posix("."));
  // Declares 100 bytes, sends 10.
  Closer shortBody{InternetOpenUrlW(m_session, Wide(server.Base() + "/short").c_str(), nullptr, 0, 0, 0)};
  ASSERT_NE(shortBody.handle, nullptr);
  DWORD error = 0;
  EXPECT_EQ(ReadAll(shortBody.handle, 1024, &error), "0123456789");
  EXPECT_EQ(error, ERROR_INTERNET_CONNECTION_RESET);

  SetLastError(0);
  EXPECT_EQ(InternetOpenUrlW(m_session, L"http://127.0.0.1:1/", nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  EXPECT_EQ(InternetOpenUrlW(m_session, L"ftp://127.0.0.1/x", nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);

  char byte;
  DWORD count = 0;
  EXPECT_FALSE(InternetReadFile(m_session, &byte, 1, &count)) << "a session is no request";
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  HINTERNET closed = InternetOpenW(L"x", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  EXPECT_TRUE(InternetCloseHandle(closed));
  EXPECT_FALSE(InternetCloseHandle(closed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(InternetOpenW(L"x", 3, nullptr, nullptr, 0), nullptr) << "a named proxy is not offered";
}

TEST_F(InternetTest, TheProxyComesFromTheEnvironmentUnlessTheSessionIsDirect) {
  WriteFileBytes("www/page.txt", "page");
  PythonHttpServer server;
  server.Start(Posix("www"));
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("no_proxy", "", 1);
  SetLastError(0);
  EXPECT_EQ(InternetOpenUrlW(m_session, L"http://proxied.invalid/page.txt", nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT) << "the refusing proxy";

  Closer direct{InternetOpenW(L"LayerTest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
  Closer file{InternetOpenUrlW(direct.handle, Wide(server.Base() + "/page.txt").c_str(), nullptr, 0, 0, 0)};
  unsetenv("http_proxy");
  unsetenv("no_proxy");
  ASSERT_NE(file.handle, nullptr);
  EXPECT_EQ(ReadAll(file.handle, 1024), "page");
}

// Each certificate problem fails the send with its own code; the dialog, through the installed prompt,
// relaxes only the problem it was asked about.
TEST_F(InternetTest, CertificateProblemsAndTheDialog) {
  WriteFileBytes("tls/page.txt", "secure page");
  struct Case {
    TlsTestServer::Certificate certificate;
    DWORD error;
    DWORD ignoreFlag;
  } cases[] = {
      {{false, "127.0.0.1", false}, ERROR_INTERNET_INVALID_CA, SECURITY_FLAG_IGNORE_UNKNOWN_CA},
      {{true, "127.0.0.1", true}, ERROR_INTERNET_SEC_CERT_DATE_INVALID, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID},
      {{false, "wrong.example", true}, ERROR_INTERNET_SEC_CERT_CN_INVALID, SECURITY_FLAG_IGNORE_CERT_CN_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TlsTestServer server;
    server.Start(Posix("tls"), c.certificate);
    std::string base = server.Base();
    INTERNET_PORT port = static_cast<INTERNET_PORT>(std::atoi(base.substr(base.rfind(':') + 1).c_str()));
    Closer connection{InternetConnectW(m_session, L"127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
    Closer request{HttpOpenRequestW(connection.handle, L"GET", L"/page.txt?ticket=T", nullptr, nullptr, nullptr,
                                    INTERNET_FLAG_SECURE, 0)};
    ASSERT_NE(request.handle, nullptr);
    SetLastError(0);
    EXPECT_FALSE(HttpSendRequestW(request.handle, nullptr, 0, nullptr, 0));
    ASSERT_EQ(GetLastError(), c.error);
    const DWORD dialogFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS;
    EXPECT_EQ(InternetErrorDlg(nullptr, request.handle, c.error, dialogFlags, nullptr), ERROR_CANCELLED)
        << "no prompt installed";

    RecordingPrompt prompt;
    InstalledPrompt installed(&prompt);
    EXPECT_EQ(InternetErrorDlg(nullptr, request.handle, c.error, dialogFlags, nullptr), ERROR_CANCELLED);
    ASSERT_EQ(prompt.certificateProblems.size(), 1u);
    EXPECT_EQ(prompt.certificateProblems[0].address, Wide(base + "/page.txt")) << "asked without the query";
    EXPECT_EQ(InternetErrorDlg(nullptr, request.handle, ERROR_INTERNET_CANNOT_CONNECT, dialogFlags, nullptr),
              ERROR_CANCELLED)
        << "no dialog for other errors";
    prompt.acceptCertificates = true;
    EXPECT_EQ(InternetErrorDlg(nullptr, request.handle, c.error, dialogFlags | FLAGS_ERROR_UI_FLAGS_NO_UI, nullptr),
              ERROR_CANCELLED);
    EXPECT_EQ(InternetErrorDlg(nullptr, request.handle, c.error, dialogFlags, nullptr), ERROR_SUCCESS);
    DWORD flags = 0, size = sizeof flags;
    ASSERT_TRUE(InternetQueryOptionW(request.handle, INTERNET_OPTION_SECURITY_FLAGS, &flags, &size));
    EXPECT_EQ(flags, c.ignoreFlag) << "only the accepted problem is relaxed";
    // s_server -WWW would take the query for part of the file name: ask again for the plain path.
    Closer plain{HttpOpenRequestW(connection.handle, L"GET", L"/page.txt", nullptr, nullptr, nullptr,
                                  INTERNET_FLAG_SECURE, 0)};
    ASSERT_TRUE(InternetSetOptionW(plain.handle, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
    ASSERT_TRUE(HttpSendRequestW(plain.handle, nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_NE(ReadAll(plain.handle, 1024).find("secure page"), std::string::npos);
    server.Stop();
  }
}

// Redirects: a loop ends after ten hops with 12156; https is never left for plain http (12040), in a
// direct hop or after an upgrade, and the http address never hears of it; https to https is followed.
TEST_F(InternetTest, RedirectsAreLimitedAndNeverLeaveHttpsForHttp) {
  WriteFileBytes("tls/page.txt", "secure page");
  WriteFileBytes("www/page.txt", "plain page");
  TlsTestServer::MakeCertificate(Posix("tls"), {});
  ASSERT_FALSE(HasFatalFailure());
  PythonHttpServer plain, secure;
  plain.Start(Posix("www"));
  secure.Start(Posix("tls"), Posix("tls"));
  ASSERT_FALSE(HasFatalFailure());
  auto encoded = [](const std::string& url) {
    std::string out;
    for (unsigned char c : url) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
  };
  const std::string landing = plain.Base() + "/landing?ticket=T-secret";
  struct Case {
    std::string url;
    DWORD error;  // 0: opened, the body named
    const char* body;
  } cases[] = {
      {plain.Base() + "/loop", ERROR_HTTP_REDIRECT_FAILED, nullptr},
      {secure.Base() + "/to?url=" + encoded(landing), ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, nullptr},
      {plain.Base() + "/to?url=" + encoded(secure.Base() + "/to?url=" + encoded(landing)),
       ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, nullptr},
      {secure.Base() + "/to?url=" + encoded(secure.Base() + "/page.txt"), 0, "secure page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SetLastError(0);
    Closer file{InternetOpenUrlW(m_session, Wide(c.url).c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0)};
    if (c.error != 0) {
      EXPECT_EQ(file.handle, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      ASSERT_NE(file.handle, nullptr) << GetLastError();
      EXPECT_EQ(ReadAll(file.handle, 1024), c.body);
    }
  }
  const std::string asked = ReadFileBytes("www/requests.log");
  EXPECT_EQ(asked.find("/landing"), std::string::npos) << "the http address heard of the https one";
  size_t hops = 0;
  for (size_t at = asked.find("/loop"); at != std::string::npos; at = asked.find("/loop", at + 1)) ++hops;
  EXPECT_EQ(hops, 11u) << "the address and ten redirects";
  unsetenv("TARVO_CA_FILE");
}

}  // namespace
