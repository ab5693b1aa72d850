// WinINet's HTTP client on libcurl. A request's transfer runs on a multi handle that the calling thread
// drives: sending drives it until the reply's headers are in, each read until body bytes are buffered.
// So the body is read as it comes, never held whole, and nothing runs between the caller's calls.
//
// Certificates are checked by OpenSSL through libcurl. A verify callback sees each problem of the
// server's chain: the problems the request's security flags accept pass, the first other one is kept as
// the request's certificate problem and ends the handshake. The host name is libcurl's own check, off
// only when the request accepts a wrong name.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <strings.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>

#include "CurlInternal.h"
#include "ErrorsInternal.h"
#include "HandlesInternal.h"
#include "InternetProxyInternal.h"
#include "PromptInternal.h"
#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "win_error.h"
#include "win_handle.h"
#include "win_internet.h"
#include "win_prompt.h"
#include "win_string.h"

namespace platform {

// Runs curl_global_init a single time for the process, however many threads start their first
// transfer together; the later callers wait until the first has finished. It must come before any
// easy or multi handle is made, which is why StartTransfer calls it first.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Adds the authorities of the configured file to the store that the context already has, so they
// extend the usual trust instead of replacing it. A file that does not load is passed over. Its
// errors are cleared from OpenSSL's per-thread queue, because a later TLS call on this thread
// could take a leftover entry for its own failure.
void AddExtraAuthority(SSL_CTX* context) {
  std::string extra = Setting("TARVO_CA_FILE");
  if (!extra.empty() && X509_STORE_load_file(SSL_CTX_get_cert_store(context), extra.c_str()) != 1) ERR_clear_error();
}

namespace {

// The answer when a request handle is read or queried before it has been sent.
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
// Bytes a request buffers before the transfer waits for the reader.
constexpr size_t kMaxBuffered = 4u << 20;
// Redirects followed for one request; the next fails it (a loop would never end).
constexpr long kMaxRedirects = 10;

// The three types share HandleKind::Internet in the slot table, so this second tag is what
// LookupInternet checks before it casts.
enum class InternetType { Session, Connection, Request };

// Holds what the three handle types have in common. The time-outs are copied from parent to child
// when the child is made, so a change on a session or connection reaches only the children opened
// afterwards.
struct InternetObject : HandleObject {
  HandleKind Kind() const override { return HandleKind::Internet; }
  virtual InternetType Type() const = 0;
  DWORD connectTimeoutMs = 60000;
  DWORD receiveTimeoutMs = 30000;
};

// Holds settings only: no libcurl state lives here, and each request builds its own handles from
// these values.
struct Session : InternetObject {
  InternetType Type() const override { return InternetType::Session; }
  std::string agent;
  // StartTransfer turns this into a no-proxy list of "*", which matches every host.
  bool direct = false;
};

// Opens nothing on the network; it only keeps the host and port from which HttpOpenRequestW
// composes a URL. Its reference keeps the session alive after the session's own handle is closed.
struct Connection : InternetObject {
  InternetType Type() const override { return InternetType::Connection; }
  std::shared_ptr<Session> session;
  std::string host;  // as the URL writes it: an IPv6 address in brackets
  INTERNET_PORT port = 0;
};

// One GET and its transfer. Used by one thread at a time, as a WinINet request handle is.
struct Request : InternetObject {
  InternetType Type() const override { return InternetType::Request; }
  // The libcurl handles carry raw pointers to this object as callback data, so they have to go
  // before it does.
  ~Request() override { EndTransfer(); }

  // The easy handle leaves the multi handle before either is cleaned up, as libcurl requires. The
  // header list is freed last, because libcurl uses the list in place and does not copy it. The
  // null checks and resets let this run on a half-built transfer and again on an ended one.
  void EndTransfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (headers != nullptr) curl_slist_free_all(headers);
    easy = nullptr;
    multi = nullptr;
    headers = nullptr;
  }

  std::shared_ptr<Session> session;
  std::string url;  // UTF-8
  DWORD flags = 0;
  DWORD securityFlags = 0;

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  // Set once the transfer has been handed to libcurl, and it stays set if that transfer then
  // fails. Reading and querying check it, so past that check the handles exist.
  bool sent = false;
  // What sending waits for: the final reply's header block has ended, or body bytes have arrived.
  bool headersDone = false;
  // Concerns the current reply only: ReceiveHeader resets it at each status line, so one hop's
  // Location does not make the next reply look like a redirect.
  bool sawLocation = false;
  bool leftHttps = false;  // a redirect from https to http was refused
  // The transfer is over, well or badly, and result holds its outcome. Bytes still in body remain
  // readable.
  bool finished = false;
  // ReceiveBody refused a chunk because the buffer was full. libcurl holds that chunk until
  // InternetReadFile resumes the transfer.
  bool paused = false;
  CURLcode result = CURLE_OK;
  // The first chain problem that the security flags did not accept, or 0. ErrorOf reports it in
  // place of a general TLS failure.
  DWORD certificateProblem = 0;
  std::string body;  // received, not yet read from bodyAt on
  size_t bodyAt = 0;
};

// Finds the object and checks its type before the cast, which is valid only because Type() names
// the concrete struct. A handle that is no internet handle gives ERROR_INVALID_HANDLE, one of the
// wrong internet type ERROR_INTERNET_INCORRECT_HANDLE_TYPE. The returned reference keeps the
// object alive for the whole call, even if another thread closes the handle meanwhile.
template <class T>
std::shared_ptr<T> LookupInternet(HINTERNET handle, InternetType type) {
  auto object = LookupHandleAs<InternetObject>(handle, HandleKind::Internet);
  if (!object) return nullptr;
  if (object->Type() != type) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

std::string NarrowOrEmpty(LPCWSTR text) { return text ? WideToUtf8(text, std::wcslen(text)) : std::string(); }

// An ordinal comparison without case, so the user's locale cannot change which schemes match.
bool IEquals(const std::wstring& a, const wchar_t* b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// ---- certificates

// The certificate problem an OpenSSL verification error is, as WinINet names them.
DWORD ProblemOf(int verifyError) {
  switch (verifyError) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CERT_REVOKED:
      return ERROR_INTERNET_SEC_CERT_REV_FAILED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    default:  // the chain does not lead to a trusted authority
      return ERROR_INTERNET_INVALID_CA;
  }
}

// The inverse step of ProblemOf: the flag with which a request accepts that problem. 0 means the
// problem cannot be accepted; VerifyCertificate then finds no matching bit, and InternetErrorDlg
// cancels without asking.
DWORD IgnoreFlagOf(DWORD problem) {
  switch (problem) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
      return SECURITY_FLAG_IGNORE_REVOCATION;
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    case ERROR_INTERNET_INVALID_CA:
      return SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    default:
      return 0;
  }
}

// The slot under which a TLS context carries its request. It is reserved once for the process, at
// the first call, so SetUpTls and VerifyCertificate use the same index.
int RequestIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL calls this for each certificate check, with ok at 0 for a problem. The way back to the
// request goes from the store to the connection, to its context, to the slot SetUpTls filled.
// Accepting a problem also resets the stored error, since libcurl reads the verification result
// after the handshake and would still fail on it. Without a request nothing is accepted.
int VerifyCertificate(int ok, X509_STORE_CTX* store) {
  if (ok) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* request = ssl ? static_cast<Request*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), RequestIndex())) : nullptr;
  DWORD problem = ProblemOf(X509_STORE_CTX_get_error(store));
  if (request != nullptr && (request->securityFlags & IgnoreFlagOf(problem)) != 0) {
    // Accepted for this request: the verification goes on as if the certificate had no such problem.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  // Only the first refused problem is kept, so a later one does not hide the cause that ended the
  // handshake.
  if (request != nullptr && request->certificateProblem == 0) request->certificateProblem = problem;
  return 0;
}

// libcurl calls this for a new TLS context after applying its own options, so the verify callback
// set here is not overwritten by them. The user pointer is the request given as
// CURLOPT_SSL_CTX_DATA.
CURLcode SetUpTls(CURL*, void* context, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  SSL_CTX_set_ex_data(ctx, RequestIndex(), user);
  AddExtraAuthority(ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCertificate);
  return CURLE_OK;
}

// ---- transfers

DWORD ErrorOf(const Request& request) {
  // Comes before the switch because the refused redirect ends the transfer from inside a callback.
  // libcurl reports that as CURLE_WRITE_ERROR, which would otherwise read as an aborted
  // connection.
  if (request.leftHttps) return ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
  switch (request.result) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_PEER_FAILED_VERIFICATION:
      // The verify callback saw every problem of the chain; with none kept, the chain held and the
      // host name check after the handshake failed.
      return request.certificateProblem != 0 ? request.certificateProblem : ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case CURLE_SSL_CONNECT_ERROR:
      return ERROR_INTERNET_SECURE_CHANNEL_ERROR;
    default:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  }
}

// Takes body bytes from libcurl during Drive. The limit applies to unread bytes and is checked
// before appending, so the last accepted chunk may carry the buffer past 4 MiB. A pause consumes
// nothing: libcurl delivers the same chunk again after the resume, so it must not be appended here
// as well.
size_t ReceiveBody(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<Request*>(user);
  if (request->body.size() - request->bodyAt >= kMaxBuffered) {
    request->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Once everything has been read, the buffer starts again from the front. InternetReadFile drives
  // the transfer only when nothing is unread, so this keeps bytes already read from piling up over
  // a long download.
  if (request->bodyAt > 0 && request->bodyAt == request->body.size()) {
    request->body.clear();
    request->bodyAt = 0;
  }
  request->body.append(data, size * count);
  // Body bytes prove that the headers are over, so sending can return even if ReceiveHeader did
  // not mark their end.
  request->headersDone = true;
  return size * count;
}

// Marks the headers done at the end of the final reply's header block: not a 1xx reply, not a redirect
// that is followed.
size_t ReceiveHeader(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<Request*>(user);
  size_t length = size * count;
  // A status line starts a new reply, such as the next hop of a redirect or the final reply after
  // a 100.
  if (length >= 5 && std::strncmp(data, "HTTP/", 5) == 0) request->sawLocation = false;
  if (length >= 9 && strncasecmp(data, "location:", 9) == 0) {
    request->sawLocation = true;
    // A redirect from https to plain http would send the address, its query with it, in clear text:
    // refused, whatever came before this hop.
    long status = 0;
    // The effective URL is the address of the hop now answering, not the one the request began
    // with. An http request that was upgraded to https is therefore covered too.
    const char* current = nullptr;
    curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(request->easy, CURLINFO_EFFECTIVE_URL, &current);
    size_t at = 9;
    while (at < length && (data[at] == ' ' || data[at] == '\t')) ++at;
    if (status >= 300 && status < 400 && current && strncasecmp(current, "https:", 6) == 0 && length - at >= 5 &&
        strncasecmp(data + at, "http:", 5) == 0) {
      request->leftHttps = true;
      return 0;  // ends the transfer
    }
  }
  // A line with nothing but its line ending closes a header block. A 100 or a 302 with a Location
  // leaves headersDone unset, and Drive goes on to the next reply; a 200, a 404 or a 304 without a
  // Location sets it.
  if (length <= 2 && (length == 0 || data[0] == '\r' || data[0] == '\n')) {
    long status = 0;
    curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &status);
    bool redirect = status >= 300 && status < 400 && request->sawLocation;
    if (status >= 200 && !redirect) request->headersDone = true;
  }
  return length;
}

// Also serves as the condition InternetReadFile passes to Drive.
bool BodyBuffered(const Request& request) { return request.bodyAt < request.body.size(); }

// Drives the transfer until the condition holds or it has finished.
void Drive(Request& request, bool (*done)(const Request&)) {
  while (!request.finished && !done(request)) {
    int running = 0;
    // libcurl runs the callbacks inside this call, on the caller's thread, so the request's fields
    // need no lock. A failure of the multi handle itself leaves no message to read, so the end and
    // a result are recorded by hand.
    if (curl_multi_perform(request.multi, &running) != CURLM_OK) {
      request.finished = true;
      request.result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    // The result is copied out at once, because a message is valid only until the handles are next
    // used or cleaned up.
    while (CURLMsg* message = curl_multi_info_read(request.multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        request.finished = true;
        request.result = message->data.result;
      }
    }
    // Checked again before the poll: the call above may just have met the condition, and polling
    // then could hold the caller for up to a second with data already there. When nothing happens,
    // the poll's limit brings the loop back to curl_multi_perform, which is where libcurl notices
    // its time-outs.
    if (request.finished || done(request)) break;
    curl_multi_poll(request.multi, nullptr, 0, 1000, nullptr);
  }
}

// Builds a new transfer from the request's current settings and drives it until the headers are
// in. Anything left from an earlier send is dropped first, so a request can be sent again, for
// example after InternetErrorDlg changed its security flags. False with the last error set when
// the handles cannot be made or the transfer fails before the headers.
bool StartTransfer(Request& request) {
  InitCurlOnce();
  request.EndTransfer();
  request.sent = request.headersDone = request.finished = request.paused = request.leftHttps = false;
  request.result = CURLE_OK;
  request.certificateProblem = 0;
  request.body.clear();
  request.bodyAt = 0;
  request.easy = curl_easy_init();
  request.multi = curl_multi_init();
  // Whichever handle was made stays in the request, and EndTransfer frees it later. sent is still
  // false, so reads and queries are refused.
  if (request.easy == nullptr || request.multi == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  CURL* easy = request.easy;
  // libcurl copies string options, so these pointers need not outlive the call.
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, request.session->agent.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // An https address is never left for plain http (see ReceiveHeader for the hops after an upgrade).
  const bool secure = strncasecmp(request.url.c_str(), "https:", 6) == 0;
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Without this, a proxy's reply to CONNECT would pass through ReceiveHeader, and the end of its
  // 200 block would mark the headers done before the server had answered.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Keeps libcurl from using signals for its time-outs, which is not sound in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
  // No byte for the receive time-out ends the transfer.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // libcurl takes whole seconds here, so the milliseconds are rounded up: 30000 gives 30, and 1500
  // gives (1500 + 999) / 1000 = 2. Rounding down would turn 500 into 0, which switches the limit
  // off.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request.receiveTimeoutMs + 999) / 1000));
  if (request.session->direct) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, SetUpTls);
  // The callbacks keep this raw address, so the request must not move or die before EndTransfer.
  // It lives behind a shared_ptr and its destructor ends the transfer.
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &request);
  // Verification stays on even when security flags are set; VerifyCertificate lets accepted
  // problems pass one by one.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST,
                   (request.securityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  // There is no cache here; a reload asks the caches on the way to step aside.
  if (request.flags & (INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE)) {
    request.headers = curl_slist_append(request.headers, "Pragma: no-cache");
    request.headers = curl_slist_append(request.headers, "Cache-Control: no-cache");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headers);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, ReceiveHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &request);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, ReceiveBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);
  curl_multi_add_handle(request.multi, easy);
  request.sent = true;
  Drive(request, [](const Request& r) { return r.headersDone; });
  // Headers that arrived count as a successful send even if the transfer has failed since;
  // InternetReadFile reports that failure after the buffered bytes. A transfer that finished well
  // without marking its headers is a success too.
  if (request.headersDone || request.result == CURLE_OK) return true;
  return Fail(ErrorOf(request));
}

// Copies the time-outs from the parent, which is the connection or, for InternetOpenUrlW, the
// session itself. Security flags start at 0, so no certificate problem is accepted until one is
// set on the request.
std::shared_ptr<Request> NewRequest(const std::shared_ptr<Session>& session, const InternetObject& parent,
                                    std::string url, DWORD flags) {
  auto request = std::make_shared<Request>();
  request->session = session;
  request->connectTimeoutMs = parent.connectTimeoutMs;
  request->receiveTimeoutMs = parent.receiveTimeoutMs;
  request->url = std::move(url);
  request->flags = flags;
  return request;
}

// ---- URLs

struct UrlParts {
  std::wstring scheme;
  INTERNET_SCHEME kind = INTERNET_SCHEME_UNKNOWN;
  // Offsets and lengths count characters in the URL that was split. A part that is absent keeps
  // length 0.
  size_t schemeAt = 0, hostAt = 0, hostLength = 0, userAt = 0, userLength = 0, passwordAt = 0,
         passwordLength = 0, pathAt = 0, pathLength = 0, extraAt = 0, extraLength = 0;
  INTERNET_PORT port = 0;
};

// "scheme://[user[:password]@]host[:port][path][?query or #fragment]"; false with the error.
bool SplitUrl(const std::wstring& url, UrlParts& parts) {
  size_t separator = url.find(L"://");
  if (separator == std::wstring::npos || separator == 0) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  parts.scheme = url.substr(0, separator);
  if (IEquals(parts.scheme, L"http")) {
    parts.kind = INTERNET_SCHEME_HTTP;
    parts.port = INTERNET_DEFAULT_HTTP_PORT;
  } else if (IEquals(parts.scheme, L"https")) {
    parts.kind = INTERNET_SCHEME_HTTPS;
    parts.port = INTERNET_DEFAULT_HTTPS_PORT;
  } else if (IEquals(parts.scheme, L"ftp")) {
    parts.kind = INTERNET_SCHEME_FTP;
    parts.port = 21;
  }
  size_t authority = separator + 3;
  size_t authorityEnd = url.find_first_of(L"/?#", authority);
  if (authorityEnd == std::wstring::npos) authorityEnd = url.size();
  size_t hostAt = authority;
  // The last '@' of the authority ends the user part, so a password may contain one. The search
  // stops before the path, and the lower bound rules out an '@' found ahead of the authority.
  size_t at = url.rfind(L'@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (at != std::wstring::npos && at >= authority) {
    // The first colon splits user from password; further colons belong to the password. With no
    // colon before the '@', everything up to it is the user name.
    size_t colon = url.find(L':', authority);
    size_t userEnd = (colon != std::wstring::npos && colon < at) ? colon : at;
    parts.userAt = authority;
    parts.userLength = userEnd - authority;
    if (userEnd < at) {
      parts.passwordAt = userEnd + 1;
      parts.passwordLength = at - userEnd - 1;
    }
    hostAt = at + 1;
  }
  size_t hostEnd = authorityEnd;
  size_t portAt = std::wstring::npos;
  // An IPv6 address is full of colons, so its end is the closing bracket. The brackets are left
  // out of the host: "[::1]:8080" gives "::1" and port 8080. After the bracket only a port or the
  // end of the authority may follow.
  if (hostAt < authorityEnd && url[hostAt] == L'[') {
    size_t close = url.find(L']', hostAt);
    if (close == std::wstring::npos || close >= authorityEnd) return Fail(ERROR_INTERNET_INVALID_URL);
    parts.hostAt = hostAt + 1;
    parts.hostLength = close - hostAt - 1;
    if (close + 1 < authorityEnd) {
      if (url[close + 1] != L':') return Fail(ERROR_INTERNET_INVALID_URL);
      portAt = close + 2;
    }
  } else {
    size_t colon = url.find(L':', hostAt);
    if (colon != std::wstring::npos && colon < authorityEnd) {
      hostEnd = colon;
      portAt = colon + 1;
    }
    parts.hostAt = hostAt;
    parts.hostLength = hostEnd - hostAt;
  }
  if (portAt != std::wstring::npos) {
    // "host:" with no digits is refused. Five digits at most keep the sum within 99999, so it
    // cannot overflow before the range check below.
    size_t digits = authorityEnd - portAt;
    if (digits == 0 || digits > 5) return Fail(ERROR_INTERNET_INVALID_URL);
    uint32_t port = 0;
    for (size_t i = portAt; i < authorityEnd; ++i) {
      if (url[i] < L'0' || url[i] > L'9') return Fail(ERROR_INTERNET_INVALID_URL);
      port = port * 10 + static_cast<uint32_t>(url[i] - L'0');
    }
    if (port > 65535) return Fail(ERROR_INTERNET_INVALID_URL);
    parts.port = static_cast<INTERNET_PORT>(port);
  }
  if (parts.hostLength == 0 && parts.kind != INTERNET_SCHEME_UNKNOWN) return Fail(ERROR_INTERNET_INVALID_URL);
  size_t extraAt = url.find_first_of(L"?#", authorityEnd);
  if (extraAt == std::wstring::npos) extraAt = url.size();
  parts.pathAt = authorityEnd;
  parts.pathLength = extraAt - authorityEnd;
  parts.extraAt = extraAt;
  parts.extraLength = url.size() - extraAt;
  return true;
}

// Hands one part out as the caller asked: into its buffer, as a pointer into the URL, or not at all.
bool DeliverPart(const std::wstring& url, LPCWSTR urlText, size_t at, size_t length, LPWSTR& buffer,
                 DWORD& size) {
  // Without a buffer, a size other than 0 asks for a pointer and 0 means the part is not wanted.
  // The pointer goes into the caller's own URL, not the local copy, so it lasts as long as that
  // string; it is not terminated at the part's end, and the size gives the length.
  if (buffer == nullptr) {
    if (size != 0) {
      buffer = const_cast<LPWSTR>(urlText + at);
      size = static_cast<DWORD>(length);
    }
    return true;
  }
  // The buffer needs one character more than the part for the terminator, while the size handed
  // back leaves the terminator out.
  if (size < length + 1) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::wmemcpy(buffer, url.data() + at, length);
  buffer[length] = L'\0';
  size = static_cast<DWORD>(length);
  return true;
}

}  // namespace
}  // namespace platform

using namespace platform;

// Only the preconfigured and direct access types are taken; the proxy arguments and flags are not
// looked at.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR, LPCWSTR, DWORD) {
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_shared<Session>();
  session->agent = NarrowOrEmpty(agent);
  session->direct = accessType == INTERNET_OPEN_TYPE_DIRECT;
  return InsertHandle(session);
}

HINTERNET InternetConnectW(HINTERNET sessionHandle, LPCWSTR serverName, INTERNET_PORT port, LPCWSTR userName,
                           LPCWSTR password, DWORD service, DWORD, DWORD_PTR) {
  auto session = LookupInternet<Session>(sessionHandle, InternetType::Session);
  if (!session) return nullptr;
  // Credentials are refused instead of dropped, so a caller does not go on believing they will be
  // sent.
  if (serverName == nullptr || *serverName == L'\0' || service != INTERNET_SERVICE_HTTP ||
      (userName && *userName) || (password && *password)) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto connection = std::make_shared<Connection>();
  connection->session = session;
  connection->connectTimeoutMs = session->connectTimeoutMs;
  connection->receiveTimeoutMs = session->receiveTimeoutMs;
  connection->host = NarrowOrEmpty(serverName);
  // A colon marks a bare IPv6 address. "::1" becomes "[::1]", so the port that HttpOpenRequestW
  // appends can be told from the address.
  if (connection->host.find(':') != std::string::npos) connection->host = "[" + connection->host + "]";
  connection->port = port;
  return InsertHandle(connection);
}

HINTERNET HttpOpenRequestW(HINTERNET connectionHandle, LPCWSTR verb, LPCWSTR objectName, LPCWSTR, LPCWSTR,
                           LPCWSTR*, DWORD flags, DWORD_PTR) {
  auto connection = LookupInternet<Connection>(connectionHandle, InternetType::Connection);
  if (!connection) return nullptr;
  // Only GET, spelled in capitals, is taken; a null or empty verb means GET.
  if (verb != nullptr && *verb != L'\0' && std::wcscmp(verb, L"GET") != 0) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
  INTERNET_PORT port = connection->port;
  // The connection was opened without a port of its own, so the default of the scheme applies; the
  // scheme is known only here, from the request's flags.
  if (port == INTERNET_INVALID_PORT_NUMBER) port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  std::string path = NarrowOrEmpty(objectName);
  if (path.empty() || path[0] != '/') path = "/" + path;
  std::string url = std::string(secure ? "https" : "http") + "://" + connection->host + ":" + std::to_string(port) + path;
  return InsertHandle(NewRequest(connection->session, *connection, std::move(url), flags));
}

BOOL HttpSendRequestW(HINTERNET requestHandle, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
  auto request = LookupInternet<Request>(requestHandle, InternetType::Request);
  if (!request) return FALSE;
  // Extra headers and a request body are refused, as StartTransfer would not send them.
  if ((headers != nullptr && headersLength != 0 && *headers != L'\0') || (optional != nullptr && optionalLength != 0))
    return Fail(ERROR_INVALID_PARAMETER);
  return StartTransfer(*request) ? TRUE : FALSE;
}

HINTERNET InternetOpenUrlW(HINTERNET sessionHandle, LPCWSTR url, LPCWSTR headers, DWORD headersLength, DWORD flags,
                           DWORD_PTR) {
  auto session = LookupInternet<Session>(sessionHandle, InternetType::Session);
  if (!session) return nullptr;
  if (url == nullptr || (headers != nullptr && headersLength != 0 && *headers != L'\0')) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  UrlParts parts;
  std::wstring text(url);
  if (!SplitUrl(text, parts)) return nullptr;
  // SplitUrl also accepts ftp and unknown schemes, for InternetCrackUrlW; only http and https can
  // be fetched.
  if (parts.kind != INTERNET_SCHEME_HTTP && parts.kind != INTERNET_SCHEME_HTTPS) {
    Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
  }
  auto request = NewRequest(session, *session, WideToUtf8(text.data(), text.size()), flags);
  // The transfer starts before a handle exists, so after a failure the caller has nothing to
  // close: the request goes with its last reference, and StartTransfer has set the last error.
  if (!StartTransfer(*request)) return nullptr;
  return InsertHandle(request);
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, LPDWORD read) {
  if (read == nullptr || (buffer == nullptr && toRead != 0)) return Fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  auto request = LookupInternet<Request>(file, InternetType::Request);
  if (!request) return FALSE;
  if (!request->sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (toRead == 0) return TRUE;
  // The network is touched only when nothing is buffered, so a read may return fewer bytes than
  // asked for. The caller reads on until it gets TRUE with 0 bytes, which is the end of the body.
  if (!BodyBuffered(*request)) {
    if (request->paused) {
      // Cleared before the resume, because curl_easy_pause can call ReceiveBody at once, and that
      // may set it again.
      request->paused = false;
      curl_easy_pause(request->easy, CURLPAUSE_CONT);
    }
    Drive(*request, BodyBuffered);
  }
  size_t available = request->body.size() - request->bodyAt;
  // Reached only when the buffer is empty, so bytes received before a break are handed out first
  // and the error comes with the next read.
  if (available == 0) {
    // The end of the body, or a transfer that broke off.
    return request->result == CURLE_OK ? TRUE : Fail(ErrorOf(*request));
  }
  size_t count = available < toRead ? available : toRead;
  std::memcpy(buffer, request->body.data() + request->bodyAt, count);
  request->bodyAt += count;
  *read = static_cast<DWORD>(count);
  return TRUE;
}

BOOL HttpQueryInfoW(HINTERNET requestHandle, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD) {
  auto request = LookupInternet<Request>(requestHandle, InternetType::Request);
  if (!request) return FALSE;
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!request->sent || request->easy == nullptr) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  uint64_t value = 0;
  // Only the number flag is masked off; any other modifier bit makes the level unknown and ends in
  // the default case.
  switch (infoLevel & ~HTTP_QUERY_FLAG_NUMBER) {
    case HTTP_QUERY_STATUS_CODE: {
      long status = 0;
      curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status <= 0) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
      value = static_cast<uint64_t>(status);
      break;
    }
    case HTTP_QUERY_CONTENT_LENGTH: {
      curl_off_t length = -1;
      curl_easy_getinfo(request->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // libcurl gives -1 when the reply names no length, as with a chunked body.
      if (length < 0) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
      value = static_cast<uint64_t>(length);
      break;
    }
    default:
      return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
    if (buffer == nullptr || *bufferLength < sizeof(DWORD)) {
      *bufferLength = sizeof(DWORD);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    DWORD number = static_cast<DWORD>(value);
    std::memcpy(buffer, &number, sizeof number);
    *bufferLength = sizeof number;
    return TRUE;
  }
  std::wstring text = std::to_wstring(value);
  // Sizes are in bytes, not characters. For status 200 the buffer must hold 4 * sizeof(WCHAR),
  // terminator included; on success the size reported is 3 * sizeof(WCHAR), without it.
  DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  if (buffer == nullptr || *bufferLength < needed) {
    *bufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::wmemcpy(static_cast<LPWSTR>(buffer), text.c_str(), text.size() + 1);
  *bufferLength = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  return TRUE;
}

BOOL InternetCrackUrlW(LPCWSTR url, DWORD urlLength, DWORD, URL_COMPONENTSW* c) {
  if (url == nullptr || c == nullptr || c->dwStructSize != sizeof(URL_COMPONENTSW)) return Fail(ERROR_INVALID_PARAMETER);
  // A length of 0 means the URL ends at its terminator; otherwise only that many characters are
  // looked at.
  std::wstring text(url, urlLength != 0 ? urlLength : std::wcslen(url));
  UrlParts parts;
  if (!SplitUrl(text, parts)) return FALSE;
  c->nScheme = parts.kind;
  c->nPort = parts.port;
  // The parts are delivered in order and the first buffer that is too small stops the rest, so
  // after a failure some fields may already be filled.
  bool ok = DeliverPart(text, url, 0, parts.scheme.size(), c->lpszScheme, c->dwSchemeLength) &&
            DeliverPart(text, url, parts.hostAt, parts.hostLength, c->lpszHostName, c->dwHostNameLength) &&
            DeliverPart(text, url, parts.userAt, parts.userLength, c->lpszUserName, c->dwUserNameLength) &&
            DeliverPart(text, url, parts.passwordAt, parts.passwordLength, c->lpszPassword, c->dwPasswordLength) &&
            DeliverPart(text, url, parts.pathAt, parts.pathLength, c->lpszUrlPath, c->dwUrlPathLength) &&
            DeliverPart(text, url, parts.extraAt, parts.extraLength, c->lpszExtraInfo, c->dwExtraInfoLength);
  return ok ? TRUE : FALSE;
}

namespace {

// The field behind an option, shared by setting and querying so that both support the same
// options; null when the object has no such option. Security flags belong to requests alone. The
// pointer is good only while the caller holds its reference to the object.
DWORD* OptionField(InternetObject& object, DWORD option) {
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      return &object.connectTimeoutMs;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      return &object.receiveTimeoutMs;
    case INTERNET_OPTION_SECURITY_FLAGS:
      return object.Type() == InternetType::Request ? &static_cast<Request&>(object).securityFlags : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

BOOL InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
  auto object = LookupHandleAs<InternetObject>(handle, HandleKind::Internet);
  if (!object) return FALSE;
  DWORD* field = OptionField(*object, option);
  if (field == nullptr) return Fail(ERROR_INTERNET_INVALID_OPTION);
  if (buffer == nullptr || bufferLength != sizeof(DWORD)) return Fail(ERROR_INVALID_PARAMETER);
  // Replaces the whole value, so a caller that wants to add a security flag queries the current
  // ones first. StartTransfer reads the time-outs, so a new one counts from the next send.
  std::memcpy(field, buffer, sizeof(DWORD));
  return TRUE;
}

BOOL InternetQueryOptionW(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD bufferLength) {
  // The proxy is the process's: asked of any handle or of none.
  if (option == INTERNET_OPTION_PROXY && handle == nullptr) return QueryProxyOption(buffer, bufferLength);
  auto object = LookupHandleAs<InternetObject>(handle, HandleKind::Internet);
  if (!object) return FALSE;
  if (option == INTERNET_OPTION_PROXY) return QueryProxyOption(buffer, bufferLength);
  DWORD* field = OptionField(*object, option);
  if (field == nullptr) return Fail(ERROR_INTERNET_INVALID_OPTION);
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (buffer == nullptr || *bufferLength < sizeof(DWORD)) {
    *bufferLength = sizeof(DWORD);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, field, sizeof(DWORD));
  *bufferLength = sizeof(DWORD);
  return TRUE;
}

// There is no server text to give, so this answers with error 0 and an empty string.
BOOL InternetGetLastResponseInfoW(LPDWORD error, LPWSTR buffer, LPDWORD bufferLength) {
  if (error == nullptr || bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *error = 0;
  if (buffer != nullptr && *bufferLength > 0) buffer[0] = L'\0';
  *bufferLength = 0;
  return TRUE;
}

DWORD InternetErrorDlg(HWND parent, HINTERNET requestHandle, DWORD error, DWORD flags, LPVOID*) {
  DWORD ignore = IgnoreFlagOf(error);
  auto request = LookupInternet<Request>(requestHandle, InternetType::Request);
  if (!request) return ERROR_INVALID_HANDLE;
  IPrompt* prompt = CurrentPrompt();
  // Cancelled without a question when the error has no ignore flag, when no prompt is set, or when
  // the caller forbids any interface.
  if (ignore == 0 || prompt == nullptr || (flags & FLAGS_ERROR_UI_FLAGS_NO_UI) != 0) return ERROR_CANCELLED;
  // The query is cut off before the address is shown; without a '?' find returns npos and substr
  // keeps the whole URL.
  std::string url = request->url.substr(0, request->url.find('?'));
  if (!prompt->AcceptCertificateProblem(parent, error, Utf8ToWide(url.data(), url.size()))) return ERROR_CANCELLED;
  // Acceptance is remembered on this request only, and it takes effect when the caller sends the
  // request again. Without the change-options flag the answer is returned but nothing is stored.
  if (flags & FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS) request->securityFlags |= ignore;
  return ERROR_SUCCESS;
}

// Takes any of the three types. A connection or request that is still open holds its own reference
// to the session, so handles may be closed in any order; a request's transfer ends when its last
// reference goes.
BOOL InternetCloseHandle(HINTERNET handle) {
  return RemoveHandle(handle, {HandleKind::Internet}) ? TRUE : FALSE;
}
