// The TLS socket on OpenSSL over a non-blocking TCP socket. Connect is blocking with one deadline
// (TCP connect, proxy handshake, TLS handshake); afterwards nothing blocks: bytes the socket cannot take
// are kept in a pending buffer and written by later calls, and received bytes are raised by DoEvents.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "TlsSocketInternal.h"
#include "win_tlssocket.h"

using platform::tls::StepError;

namespace {
// How long DoEvents waits for the socket to take kept bytes.
constexpr int kPendingWaitMs = 100;
}  // namespace

// Holds the settings and the live connection together. CloseState resets the connection but leaves
// the settings and the last error, so the same object can connect again.
struct TlsSocket::State {
  int tlsMode = kTlsAutomatic;
  int timeoutSeconds = 60;
  bool autoDetect = false;
  platform::tls::ProxySettings proxy;
  // May be open before Connect, because Config creates the socket to set its buffer sizes. Connect
  // then uses the same one.
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  // Event handlers may call Disconnect, so code that raises an event checks this again before it
  // goes on.
  std::atomic<bool> connected{false};
  // Bytes taken by SendBytes and not yet written, from pendingOffset on.
  std::vector<BYTE> pending;
  size_t pendingOffset = 0;
  bool wantReady = false;  // a send was refused: OnReadyToSend is owed once the pending bytes are out
  bool receiveHeldBack = false;  // the last DoEvents stopped reading on IsReceiveFull
  bool certificateRefused = false;
  std::string lastError;
};

namespace {

// A peer that closed makes write() raise SIGPIPE; the socket reports the error instead.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current{};
    // Only the default action is replaced, so a handler the program installed itself stays in
    // place. This matters for OpenSSL's own writes, since the plain send below passes
    // MSG_NOSIGNAL.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  });
}

std::string OpenSslErrorText(const char* fallback) {
  // Takes the oldest queued error and drops the rest, so that a later failure does not report a
  // stale one.
  unsigned long code = ERR_get_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

std::string NameText(const X509_NAME* name) {
  char text[512] = {0};
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

// The kernel doubles a buffer size it grants and reports the doubled value; root may pass the cap.
void SetBufferSize(int fd, bool send, int bytes) {
  int option = send ? SO_SNDBUF : SO_RCVBUF;
  setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes);
  int granted = 0;
  socklen_t length = sizeof granted;
  getsockopt(fd, SOL_SOCKET, option, &granted, &length);
  // If 100000 is asked for and the cap is 65536, the kernel reports 131072, and half of that is
  // too little. The forced option is then tried. Without the privilege it fails, and the capped
  // size stays.
  if (granted / 2 < bytes) setsockopt(fd, SOL_SOCKET, send ? SO_SNDBUFFORCE : SO_RCVBUFFORCE, &bytes, sizeof bytes);
}

int BufferSize(int fd, bool send) {
  int granted = 0;
  socklen_t length = sizeof granted;
  getsockopt(fd, SOL_SOCKET, send ? SO_SNDBUF : SO_RCVBUF, &granted, &length);
  // Halved to undo the kernel's doubling, so a size that was granted in full reads back as it was
  // set.
  return granted / 2;
}

// Writes what the socket takes now: 0 with the count written (maybe fewer than size), or an error code.
int WriteSome(TlsSocket::State* state, const BYTE* data, size_t size, size_t& written) {
  written = 0;
  while (written < size) {
    if (state->ssl) {
      // SSL_get_error also looks at the thread's error queue, so an old entry left there could
      // make a mere wait look like a failure.
      ERR_clear_error();
      int n = SSL_write(state->ssl, data + written, static_cast<int>(std::min<size_t>(size - written, 1 << 30)));
      if (n > 0) {
        written += static_cast<size_t>(n);
        continue;
      }
      int reason = SSL_get_error(state->ssl, n);
      // Not an error: the caller sees from `written` what is left and keeps it for later. TLS may
      // need to read before it can write, so both cases count as a full socket.
      if (reason == SSL_ERROR_WANT_WRITE || reason == SSL_ERROR_WANT_READ) return 0;
      state->lastError = OpenSslErrorText("The connection was lost while sending");
      return reason == SSL_ERROR_SYSCALL && errno != 0 ? platform::tls::SocketErrorFromErrno(errno) : 10054;
    }
    ssize_t n = ::send(state->fd, data + written, size - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
    } else if (n < 0 && errno == EAGAIN) {
      return 0;
    } else {
      state->lastError = std::strerror(errno);
      return platform::tls::SocketErrorFromErrno(errno);
    }
  }
  return 0;
}

}  // namespace

// Reaches the events and the state from OpenSSL's certificate callback and the shared failure path.
struct TlsSocketEvents {
  // Closes a broken connection, keeping its error text, and raises OnDisconnected.
  static void Lost(TlsSocket* socket, int code);

  // Called by OpenSSL during SSL_connect, with the socket as its argument. It returns 1 to go on
  // and 0 to end the handshake.
  static int Verify(X509_STORE_CTX* store, void* argument) {
    auto* socket = static_cast<TlsSocket*>(argument);
    X509* certificate = X509_STORE_CTX_get0_cert(store);
    if (certificate == nullptr) return 0;
    // The chain's verdict is only reported: the handler's accept flag alone decides.
    bool chainValid = X509_verify_cert(store) == 1;
    std::string status = chainValid ? "OK" : X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    unsigned char* der = nullptr;
    // With a null `der` OpenSSL allocates the buffer. It is freed right after the handler returns,
    // so a handler that wants to keep the bytes must copy them.
    int length = i2d_X509(certificate, &der);
    if (length <= 0) return 0;
    // Starts as a refusal, so a handler that leaves it alone, or throws, refuses the certificate.
    // The catch also keeps exceptions from passing through OpenSSL's C code.
    int accept = 0;
    try {
      socket->OnServerCertificate(der, length, NameText(X509_get_subject_name(certificate)),
                                  NameText(X509_get_issuer_name(certificate)), status, accept);
    } catch (...) {
      accept = 0;
    }
    OPENSSL_free(der);
    if (accept == 0) {
      // Lets TlsHandshake tell a refused certificate from other handshake failures.
      socket->m_state->certificateRefused = true;
      X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
    // Replaces an error the chain check may have left, so an accepted certificate does not carry a
    // failed verify result.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
};

namespace {

// SSL_free does not close a descriptor given by SSL_set_fd, so it is closed separately. The
// members are reset afterwards, which makes a second call do nothing. Unsent pending bytes are
// discarded, and no event is raised here.
void CloseState(TlsSocket::State* state) {
  if (state->ssl) SSL_free(state->ssl);
  if (state->ctx) SSL_CTX_free(state->ctx);
  if (state->fd >= 0) ::close(state->fd);
  state->ssl = nullptr;
  state->ctx = nullptr;
  state->fd = -1;
  state->pending.clear();
  state->pendingOffset = 0;
  state->connected = false;
}

void ConnectionLost(TlsSocket* socket, int code) { TlsSocketEvents::Lost(socket, code); }

// The socket is non-blocking from the start, so waiting is done with poll and a deadline.
// TCP_NODELAY sends small writes at once instead of holding them to be merged. On failure errno is
// left for Connect to report.
bool EnsureFd(TlsSocket::State* state) {
  if (state->fd >= 0) return true;
  state->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (state->fd < 0) return false;
  int one = 1;
  setsockopt(state->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// On failure the context and the SSL object stay in the state, and Connect's CloseState frees
// them.
bool TlsHandshake(TlsSocket* owner, TlsSocket::State* state, const std::string& host, int64_t deadline,
                  StepError& error) {
  state->ctx = SSL_CTX_new(TLS_client_method());
  if (state->ctx == nullptr) {
    error = {TLSSOCKET_ERROR_HANDSHAKE, OpenSslErrorText("No TLS context")};
    return false;
  }
  // The trusted roots only feed the status reported with the certificate.
  SSL_CTX_set_default_verify_paths(state->ctx);
  if (const char* extra = std::getenv("TARVO_CA_FILE"); extra && *extra) {
    SSL_CTX_load_verify_locations(state->ctx, extra, nullptr);
  }
  SSL_CTX_set_verify(state->ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(state->ctx, TlsSocketEvents::Verify, owner);
  state->ssl = SSL_new(state->ctx);
  SSL_set_fd(state->ssl, state->fd);
  // A send that would block is retried by later calls from a buffer that may have moved.
  SSL_set_mode(state->ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
  in_addr numeric{};
  // Server name indication is defined for host names only, so a numeric IPv4 address is left out.
  if (inet_pton(AF_INET, host.c_str(), &numeric) != 1) SSL_set_tlsext_host_name(state->ssl, host.c_str());
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(state->ssl);
    if (rc == 1) return true;
    int reason = SSL_get_error(state->ssl, rc);
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
      // Waits for the direction OpenSSL asked for. The deadline is absolute, so repeated rounds do
      // not extend the time allowed.
      if (!platform::tls::WaitFd(state->fd, reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
        error = {10060, "TLS handshake timed out"};
        return false;
      }
      continue;
    }
    if (state->certificateRefused) {
      ERR_clear_error();
      error = {TLSSOCKET_ERROR_CERTIFICATE, "The server certificate was not accepted"};
    } else {
      error = {TLSSOCKET_ERROR_HANDSHAKE, OpenSslErrorText("TLS handshake failed")};
    }
    return false;
  }
}

}  // namespace

void TlsSocketEvents::Lost(TlsSocket* socket, int code) {
  TlsSocket::State* state = socket->m_state.get();
  // The handler gets its own copy of the text, because a call it makes on the socket may change
  // lastError. The state is already closed when OnDisconnected runs, so IsConnected is false
  // there.
  std::string text = state->lastError;
  CloseState(state);
  state->lastError = text;
  socket->OnDisconnected(code, text);
}

TlsSocket::TlsSocket() : m_state(std::make_unique<State>()) { IgnoreSigpipe(); }

TlsSocket::~TlsSocket() { CloseState(m_state.get()); }

void TlsSocket::SetTlsStartMode(int mode) { m_state->tlsMode = mode; }
void TlsSocket::SetTimeout(int seconds) { m_state->timeoutSeconds = seconds; }

// "InBufferSize=65536" sets the size and returns an empty string, and "InBufferSize" alone returns
// the current size. Other names return an empty string. The sizes belong to the open descriptor,
// so they are lost when the connection closes and must be set again before the next Connect.
std::string TlsSocket::Config(const std::string& text) {
  size_t equals = text.find('=');
  std::string name = text.substr(0, equals);
  bool send = name == "OutBufferSize";
  if (!send && name != "InBufferSize") return "";
  if (!EnsureFd(m_state.get())) return "";
  if (equals != std::string::npos) {
    SetBufferSize(m_state->fd, send, std::atoi(text.c_str() + equals + 1));
    return "";
  }
  return std::to_string(BufferSize(m_state->fd, send));
}

void TlsSocket::SetFirewallAutoDetect(bool on) { m_state->autoDetect = on; }
void TlsSocket::SetFirewallType(int type) { m_state->proxy.type = type; }
void TlsSocket::SetFirewallHost(const std::string& host) { m_state->proxy.host = host; }
void TlsSocket::SetFirewallPort(int port) { m_state->proxy.port = port; }
void TlsSocket::SetFirewallUser(const std::string& user) { m_state->proxy.user = user; }
void TlsSocket::SetFirewallPassword(const std::string& password) { m_state->proxy.password = password; }
int TlsSocket::GetFirewallType() const { return m_state->proxy.type; }
std::string TlsSocket::GetFirewallHost() const { return m_state->proxy.host; }
int TlsSocket::GetFirewallPort() const { return m_state->proxy.port; }
std::string TlsSocket::GetFirewallUser() const { return m_state->proxy.user; }

int TlsSocket::Connect(const std::string& host, int port) {
  State* state = m_state.get();
  if (state->connected) return 10056;  // already connected
  // One absolute time for all the steps below, so a slow TCP connect leaves less time for the
  // handshakes. Widening before the multiplication avoids int overflow.
  int64_t deadline = platform::tls::NowMs() + int64_t{state->timeoutSeconds} * 1000;
  // A copy, so that a proxy found in the environment does not overwrite the configured one. The
  // environment is consulted only when no proxy type is set.
  platform::tls::ProxySettings proxy = state->proxy;
  if (proxy.type == kProxyNone && state->autoDetect) proxy = platform::tls::ProxyFromEnvironment();
  StepError error;
  bool ok = EnsureFd(state);
  if (!ok) error = {platform::tls::SocketErrorFromErrno(errno), std::strerror(errno)};
  if (ok && proxy.type != kProxyNone) {
    // The TCP connection goes to the proxy, while the handshake with it names the real target.
    ok = platform::tls::ConnectTcp(state->fd, proxy.host, proxy.port, deadline, error) &&
         platform::tls::ProxyHandshake(state->fd, proxy, host, port, deadline, error);
  } else if (ok) {
    ok = platform::tls::ConnectTcp(state->fd, host, port, deadline, error);
  }
  // TLS is set up with the target host even behind a proxy, because the proxy only passes the
  // bytes on.
  if (ok && state->tlsMode != kTlsNone) ok = TlsHandshake(this, state, host, deadline, error);
  if (!ok) {
    state->lastError = error.text;
    CloseState(state);
    // 10022 stands in when a step failed without giving a code, since 0 would read as success.
    return error.code != 0 ? error.code : 10022;
  }
  // Set before the events, so that a handler can already send. OnConnected may also disconnect,
  // hence the check before OnReadyToSend.
  state->connected = true;
  OnConnected(0, "OK");
  if (state->connected) OnReadyToSend();
  return 0;
}

int TlsSocket::Disconnect() {
  State* state = m_state.get();
  // Remembered before closing, so that OnDisconnected is raised only for a connection that was up.
  // A second call raises nothing.
  bool was = state->connected;
  if (state->ssl && was) {
    ERR_clear_error();
    SSL_shutdown(state->ssl);  // one try: the notice goes if the socket takes it
    ERR_clear_error();
  }
  CloseState(state);
  if (was) OnDisconnected(0, "Disconnected by the local host");
  return 0;
}

namespace {

// Writes the pending bytes the socket takes now; an error code when the connection broke.
int FlushPending(TlsSocket::State* state) {
  if (state->pendingOffset >= state->pending.size()) return 0;
  size_t written = 0;
  int rc = WriteSome(state, state->pending.data() + state->pendingOffset, state->pending.size() - state->pendingOffset,
                     written);
  // The offset moves on instead of erasing from the front, which would shift the remaining bytes
  // each time. The buffer is emptied once everything is out.
  state->pendingOffset += written;
  if (state->pendingOffset >= state->pending.size()) {
    state->pending.clear();
    state->pendingOffset = 0;
  }
  return rc;
}

}  // namespace

// 0 means all bytes were taken, though some may still wait in `pending`. If the socket takes 6000
// of 10000 bytes, 4000 are kept and the result is 0. WSAEWOULDBLOCK means none were taken, and the
// caller must send them again after OnReadyToSend.
int TlsSocket::SendBytes(const BYTE* data, int length) {
  State* state = m_state.get();
  if (!state->connected) {
    state->lastError = "Not connected";
    return 10057;
  }
  int rc = FlushPending(state);
  // Refusing while old bytes wait keeps the stream in order and limits `pending` to the rest of
  // one send.
  if (rc == 0 && !state->pending.empty()) {
    state->wantReady = true;
    return WSAEWOULDBLOCK;
  }
  size_t written = 0;
  if (rc == 0 && length > 0) rc = WriteSome(state, data, static_cast<size_t>(length), written);
  if (rc != 0) {
    // Closes the connection and raises OnDisconnected before this call returns, so a caller sees
    // the event first and the code second.
    ConnectionLost(this, rc);
    return rc;
  }
  state->pending.assign(data + written, data + length);
  return 0;
}

// Returns 0 even when the connection breaks. Callers learn of a loss through OnDisconnected or
// IsConnected.
int TlsSocket::DoEvents() {
  State* state = m_state.get();
  if (!state->connected) return 0;
  // A sender that found the socket full is waiting here: give the kept bytes a moment to go.
  if (!state->pending.empty()) {
    pollfd p{state->fd, POLLOUT, 0};
    poll(&p, 1, kPendingWaitMs);
  }
  int rc = FlushPending(state);
  if (rc == 0 && state->pending.empty() && state->wantReady) {
    // Cleared before the event, because the handler may send again, be refused and set it anew.
    state->wantReady = false;
    OnReadyToSend();
  }
  BYTE buffer[65536];
  state->receiveHeldBack = false;
  // Checked in each round: a handler may have disconnected, and the SSL object is freed then.
  while (rc == 0 && state->connected) {
    if (IsReceiveFull()) {
      // The unread bytes stay with the socket or OpenSSL. The flag lets the caller know that there
      // may be more to read once there is room.
      state->receiveHeldBack = true;
      break;
    }
    int room = 0;
    BYTE* own = ReceiveRoom(room);
    // Reads straight into the receiver's own memory if it offers any, which saves a copy.
    // Otherwise the local buffer is used, and `target` decides below which of the two data events
    // is raised.
    BYTE* target = own && room > 0 ? own : buffer;
    const int size = target == buffer ? static_cast<int>(sizeof buffer) : room;
    ssize_t n;
    if (state->ssl) {
      ERR_clear_error();
      n = SSL_read(state->ssl, target, size);
      if (n <= 0) {
        int reason = SSL_get_error(state->ssl, static_cast<int>(n));
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) break;
        state->lastError = reason == SSL_ERROR_ZERO_RETURN ? "The server closed the connection"
                                                           : OpenSslErrorText("The server closed the connection");
        // 10053 stands for an orderly close by the server, 10054 for a connection that broke off.
        // The plain socket path likewise gives 10053 when recv returns 0.
        rc = reason == SSL_ERROR_ZERO_RETURN ? 10053 : 10054;
        break;
      }
    } else {
      n = ::recv(state->fd, target, static_cast<size_t>(size), 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (n <= 0) {
        state->lastError = n == 0 ? "The server closed the connection" : std::strerror(errno);
        rc = n == 0 ? 10053 : platform::tls::SocketErrorFromErrno(errno);
        break;
      }
    }
    if (target == buffer)
      OnDataIn(buffer, static_cast<int>(n));
    else
      OnDataInPlace(static_cast<int>(n));
  }
  // Reported after the loop, because ConnectionLost frees the SSL object the loop reads from.
  if (rc != 0 && state->connected) ConnectionLost(this, rc);
  return 0;
}

bool TlsSocket::IsConnected() const { return m_state->connected; }
bool TlsSocket::ReceiveHeldBack() const { return m_state->receiveHeldBack; }

bool TlsSocket::WaitForData(int milliseconds) {
  State* state = m_state.get();
  if (!state->connected) return false;
  // Bytes OpenSSL already took from the socket (a record read in part, or decrypted and not raised yet)
  // are not seen by poll.
  if (state->ssl && (SSL_pending(state->ssl) > 0 || SSL_has_pending(state->ssl) == 1)) return true;
  pollfd p{state->fd, POLLIN, 0};
  // poll also returns a positive count on a hang-up or an error, so true means DoEvents has
  // something to handle, not that data is certain. A timeout gives false, and a negative time
  // waits without limit.
  return poll(&p, 1, milliseconds) > 0;
}
std::string TlsSocket::GetLastErrorText() const { return m_state->lastError; }

void TlsSocket::OnConnected(int, const std::string&) {}
void TlsSocket::OnConnectionStatus(const std::string&, int, const std::string&) {}
int TlsSocket::OnDataIn(const BYTE*, int) { return 0; }
// The default offers no memory, so DoEvents reads into its own buffer and raises OnDataIn.
BYTE* TlsSocket::ReceiveRoom(int&) { return nullptr; }
void TlsSocket::OnDataInPlace(int) {}
bool TlsSocket::IsReceiveFull() const { return false; }
void TlsSocket::OnDisconnected(int, const std::string&) {}
void TlsSocket::OnError(int, const std::string&) {}
void TlsSocket::OnReadyToSend() {}
void TlsSocket::OnServerCertificate(const BYTE*, int, const std::string&, const std::string&,
                                    const std::string& status, int& accept) {
  // Without an override, only a certificate whose chain check gave "OK" is accepted.
  accept = status == "OK" ? 1 : 0;
}

std::string TlsCertificateThumbprint(const BYTE* der, int length) {
  // d2i_X509 moves the pointer it is given, so it gets a copy. An empty length or bytes that do
  // not parse give an empty string.
  const unsigned char* cursor = der;
  X509* certificate = length > 0 ? d2i_X509(nullptr, &cursor, length) : nullptr;
  if (certificate == nullptr) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(certificate, EVP_sha1(), digest, &size);
  X509_free(certificate);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two lower-case digits, high half first: 0x3F becomes "3f". The 20 bytes of
  // SHA-1 make 40 characters.
  for (unsigned int i = 0; i < size; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}
