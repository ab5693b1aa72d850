// The FTP component on libcurl. One easy handle lives from Logon to Logoff: libcurl keeps the logged-on
// control connection in it, so each later call (a quoted MKD, an upload) is one transfer on the same
// connection. The events are raised from libcurl's callbacks, which run inside the call on its thread.
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "CurlInternal.h"
#include "ErrorsInternal.h"
#include "PathsInternal.h"
#include "StringsInternal.h"
#include "win_error.h"
#include "win_ftp.h"
#include "win_internet.h"

namespace {

using platform::Narrow;
using platform::Widen;

// The Windows code of a failed transfer: WinINet's codes for the transport, else the server's last
// reply code when it refused something, else a broken connection.
DWORD FtpErrorOf(CURLcode code, long reply) {
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_PEER_FAILED_VERIFICATION:
      return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
      return ERROR_INTERNET_SECURE_CHANNEL_ERROR;
    default:
      return reply >= 400 ? static_cast<DWORD>(reply) : ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

}  // namespace

struct IFtpClient::Connection {
  IFtpClient* owner = nullptr;
  CURL* easy = nullptr;
  std::string base;  // "ftp://host:port"
  char errorText[CURL_ERROR_SIZE] = {0};
  // The upload in progress.
  int file = -1;
  int64_t size = 0;
  int64_t reported = -1;
  bool started = false;

  ~Connection() {
    if (easy != nullptr) {
      // Nothing is raised any more: the owner may be part-destroyed.
      curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, nullptr);
      curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
      Cleanup();
    }
  }

  // Ends the handle, sending QUIT on an open connection.
  void Cleanup() {
    curl_easy_cleanup(easy);
    easy = nullptr;
  }

  // Runs one transfer; on failure raises OnError and returns its code.
  DWORD Perform() {
    errorText[0] = '\0';
    CURLcode result = curl_easy_perform(easy);
    if (result == CURLE_OK) return ERROR_SUCCESS;
    long reply = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply);
    DWORD error = FtpErrorOf(result, reply);
    std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
    owner->OnError(error, Widen(text));
    return error;
  }

  // The options of a transfer that only sends commands.
  void CommandsOnly(const std::string& url, curl_slist* quote) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_QUOTE, quote);
  }
};

namespace {

// Each command and reply line; the password of PASS is replaced.
int Trail(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  auto* connection = static_cast<IFtpClient::Connection*>(user);
  std::string text(data, size);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (type == CURLINFO_HEADER_OUT && strncasecmp(line.c_str(), "PASS", 4) == 0 && (line.size() == 4 || line[4] == ' ')) {
      line = "PASS ********";
    }
    connection->owner->OnProtocolTrail(type == CURLINFO_HEADER_OUT ? IFtpClient::kClient : IFtpClient::kServer,
                                       Widen(line));
  }
  return 0;
}

size_t ReadFileChunk(char* buffer, size_t size, size_t count, void* user) {
  auto* connection = static_cast<IFtpClient::Connection*>(user);
  if (!connection->started) {
    connection->started = true;
    connection->owner->OnStartTransfer();
  }
  ssize_t got;
  do {
    got = read(connection->file, buffer, size * count);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* connection = static_cast<IFtpClient::Connection*>(user);
  if (!connection->started || sent == connection->reported) return 0;
  connection->reported = sent;
  int percent = connection->size > 0 ? static_cast<int>(sent * 100 / connection->size) : 100;
  connection->owner->OnTransfer(sent, percent);
  return 0;
}

CURLcode SetUpFtpTls(CURL*, void* context, void*) {
  platform::AddExtraAuthority(static_cast<SSL_CTX*>(context));
  return CURLE_OK;
}

// Whether the text can go into a command line and a URL as it is.
bool HasLineBreak(const std::wstring& text) { return text.find_first_of(L"\r\n") != std::wstring::npos; }

// The URL path of an absolute remote path: "%2F" keeps it absolute (libcurl takes a plain path as
// relative to the logon folder), each name percent-encoded.
std::string UrlPathOf(CURL* easy, const std::wstring& remotePath) {
  std::string path = Narrow(remotePath);
  std::string url = "/%2F";
  size_t at = path.find_first_not_of('/');
  while (at != std::string::npos && at < path.size()) {
    size_t end = path.find('/', at);
    std::string name = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    char* escaped = curl_easy_escape(easy, name.c_str(), static_cast<int>(name.size()));
    url += escaped ? escaped : "";
    curl_free(escaped);
    if (end == std::string::npos) break;
    url += '/';
    at = end + 1;
  }
  return url;
}

}  // namespace

IFtpClient::IFtpClient() = default;

IFtpClient::~IFtpClient() = default;

void IFtpClient::SetPassive(bool passive) { m_passive = passive; }
void IFtpClient::SetFirewallAutoDetect(bool detect) { m_detectProxy = detect; }
void IFtpClient::SetTls(Tls tls) { m_tls = tls; }

DWORD IFtpClient::Logon(const std::wstring& host, WORD port, const std::wstring& user, const std::wstring& password) {
  m_connection.reset();
  // A host is a name or an address; anything that would change the URL's meaning is not one.
  if (host.empty() || host.find_first_of(L"/?#@\\ \r\n") != std::wstring::npos || HasLineBreak(user) ||
      HasLineBreak(password)) {
    OnError(ERROR_INTERNET_INVALID_URL, L"invalid host or user");
    OnConnectionStatus(L"Disconnected", static_cast<int>(ERROR_INTERNET_INVALID_URL), L"invalid host or user");
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return ERROR_INTERNET_INVALID_URL;
  }
  platform::InitCurlOnce();
  auto connection = std::make_unique<Connection>();
  connection->owner = this;
  connection->easy = curl_easy_init();
  if (connection->easy == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::string name = Narrow(host);
  if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
  connection->base = "ftp://" + name + ":" + std::to_string(port == 0 ? FTP_DEFAULT_PORT : port);

  CURL* easy = connection->easy;
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, connection->errorText);
  const std::string userName = Narrow(user);
  std::string secret = Narrow(password);
  curl_easy_setopt(easy, CURLOPT_USERNAME, userName.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, secret.c_str());  // libcurl keeps its own copy
  std::fill(secret.begin(), secret.end(), '\0');
  curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  if (m_passive) {
    curl_easy_setopt(easy, CURLOPT_FTPPORT, nullptr);
  } else {
    curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");  // the address of the control connection
  }
  if (m_detectProxy) {
    // libcurl takes the proxy from the environment; an HTTP proxy carries the session in a tunnel.
    curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  if (m_tls == Tls::Explicit) {
    curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(easy, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, SetUpFtpTls);
  }
  // A server that stops answering does not hold the caller for ever.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, Trail);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, connection.get());

  connection->CommandsOnly(connection->base + "/", nullptr);
  DWORD error = connection->Perform();
  if (error != ERROR_SUCCESS) {
    OnConnectionStatus(L"Disconnected", static_cast<int>(error), Widen(connection->errorText));
    SetLastError(error);
    return error;
  }
  m_connection = std::move(connection);
  OnConnectionStatus(L"Connected", 0, L"logged on to " + host);
  SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

DWORD IFtpClient::MakeDirectory(const std::wstring& remotePath) {
  if (!m_connection) {
    SetLastError(ERROR_INTERNET_CANNOT_CONNECT);
    return ERROR_INTERNET_CANNOT_CONNECT;
  }
  if (HasLineBreak(remotePath) || remotePath.empty()) {
    OnError(ERROR_INVALID_NAME, L"invalid directory name");
    SetLastError(ERROR_INVALID_NAME);
    return ERROR_INVALID_NAME;
  }
  curl_slist* quote = curl_slist_append(nullptr, ("MKD " + Narrow(remotePath)).c_str());
  m_connection->CommandsOnly(m_connection->base + "/", quote);
  DWORD error = m_connection->Perform();
  curl_easy_setopt(m_connection->easy, CURLOPT_QUOTE, nullptr);
  curl_slist_free_all(quote);
  SetLastError(error);
  return error;
}

DWORD IFtpClient::Upload(const std::wstring& localPath, const std::wstring& remotePath) {
  if (!m_connection) {
    SetLastError(ERROR_INTERNET_CANNOT_CONNECT);
    return ERROR_INTERNET_CANNOT_CONNECT;
  }
  Connection& connection = *m_connection;
  DWORD error = ERROR_SUCCESS;
  std::string posix;
  if (HasLineBreak(remotePath) || remotePath.empty() || remotePath.back() == L'/') {
    error = ERROR_INVALID_NAME;
  } else if (!platform::ToPosixPath(localPath, posix)) {
    error = GetLastError();
  } else if ((connection.file = open(posix.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
    error = platform::ErrorFromErrno(errno, &posix);
  }
  if (error != ERROR_SUCCESS) {
    OnError(error, L"cannot upload " + localPath + L" to " + remotePath);
    SetLastError(error);
    return error;
  }
  off_t end = lseek(connection.file, 0, SEEK_END);
  lseek(connection.file, 0, SEEK_SET);
  connection.size = end > 0 ? end : 0;
  connection.reported = -1;
  connection.started = false;
  CURL* easy = connection.easy;
  curl_easy_setopt(easy, CURLOPT_URL, (connection.base + UrlPathOf(easy, remotePath)).c_str());
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(connection.size));
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadFileChunk);
  curl_easy_setopt(easy, CURLOPT_READDATA, &connection);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &connection);
  error = connection.Perform();
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  close(connection.file);
  connection.file = -1;
  if (error == ERROR_SUCCESS) {
    if (!connection.started) OnStartTransfer();  // an empty file asks for no byte
    if (connection.reported != connection.size) OnTransfer(connection.size, 100);
    OnEndTransfer();
  }
  SetLastError(error);
  return error;
}

void IFtpClient::Logoff() {
  if (!m_connection) return;
  // Cleaning the handle up sends QUIT on the open connection, with its trail.
  m_connection->Cleanup();
  m_connection.reset();
  OnConnectionStatus(L"Disconnected", 0, L"logged off");
}

void IFtpClient::OnConnectionStatus(const std::wstring&, int, const std::wstring&) {}
void IFtpClient::OnStartTransfer() {}
void IFtpClient::OnTransfer(int64_t, int) {}
void IFtpClient::OnEndTransfer() {}
void IFtpClient::OnError(DWORD, const std::wstring&) {}
void IFtpClient::OnProtocolTrail(Direction, const std::wstring&) {}
