// The blocking steps of the TLS socket's connect: resolving and connecting with a deadline, and the
// HTTP CONNECT, SOCKS 4/4a and SOCKS 5 (with RFC 1929 user and password) handshakes.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/evp.h>

#include "TlsSocketInternal.h"
#include "win_tlssocket.h"

namespace platform::tls {

// Carries a socket from unconnected to ready for the tunnel's own bytes: ConnectTcp makes the TCP
// connection, then ProxyHandshake, on the same descriptor, picks the exchange for the proxy type.
// The handshakes talk through SendRaw and RecvRaw, which try the call first and go to WaitFd when
// the socket is not ready. Deadlines are absolute values on NowMs's steady clock, so one value
// passed through several steps bounds their waits together, and a change of the system time does
// not move it. Failures are written into the caller's StepError and come back as false.
// ProxyFromEnvironment stands apart and just builds the settings.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Errno values without a case of their own become 10022, so the number alone does not tell them
// apart; callers here put strerror's text beside it.
int SocketErrorFromErrno(int err) {
  switch (err) {
    case EAGAIN: case EINPROGRESS: return 10035;
    case ECONNREFUSED: return 10061;
    case ETIMEDOUT: return 10060;
    case ECONNRESET: case EPIPE: return 10054;
    case ECONNABORTED: return 10053;
    case ENOTCONN: return 10057;
    case ENETUNREACH: return 10051;
    case EHOSTUNREACH: return 10065;
    case EADDRINUSE: return 10048;
    default: return 10022;
  }
}

namespace {

// Returns false so that a caller can fill the error and leave in one return statement.
bool Fail(StepError& error, int code, const std::string& text) {
  error.code = code;
  error.text = text;
  return false;
}

bool TimedOut(StepError& error, const char* what) {
  return Fail(error, 10060, std::string(what) + " timed out");
}

}  // namespace

// True means "try the call again", not "the socket is healthy": poll also returns for a hangup or
// a socket error. A deadline already reached gives false without polling, even if the socket is
// ready.
bool WaitFd(int fd, short events, int64_t deadline) {
  for (;;) {
    // Worked out again on each pass, so a poll interrupted by a signal resumes with the time that
    // is left instead of the full wait.
    int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the next call on the socket reports the error
  }
}

bool ConnectTcp(int fd, const std::string& host, int port, int64_t deadline, StepError& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // An empty host is refused here because getaddrinfo would be given an empty node name. On
  // success the list in found is ours to free.
  if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    return Fail(error, 11001, "Host not found: " + host);
  }
  // The socket was made for IPv4; prefer an IPv4 address.
  addrinfo* use = found;
  // Takes the first IPv4 entry; if the list has none, use stays at the head of the list.
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) { use = a; break; }
  }
  int rc = ::connect(fd, use->ai_addr, use->ai_addrlen);
  // Saved before freeaddrinfo, which may overwrite errno. The list can be freed at this point
  // because connect has already read the address.
  int err = rc == 0 ? 0 : errno;
  freeaddrinfo(found);
  if (rc != 0 && err != EINPROGRESS) return Fail(error, SocketErrorFromErrno(err), std::strerror(err));
  if (rc != 0) {
    // EINPROGRESS means the connect goes on in the background, and the socket turns writable when
    // it has either succeeded or failed.
    if (!WaitFd(fd, POLLOUT, deadline)) return TimedOut(error, "Connect");
    socklen_t length = sizeof(err);
    // Writable does not say which way the connect ended; SO_ERROR does, with 0 for success and
    // otherwise the errno value of the failure.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length);
    if (err != 0) return Fail(error, SocketErrorFromErrno(err), std::strerror(err));
  }
  return true;
}

// May take several sends: with 100 bytes to go and 60 accepted, the pointer moves on by 60 and the
// loop sends the other 40. On failure part of the data may already be on the wire, so the exchange
// cannot be restarted on this connection.
bool SendRaw(int fd, const void* data, size_t size, int64_t deadline, StepError& error) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default; with it the call fails with EPIPE, reported as 10054.
    ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFd(fd, POLLOUT, deadline)) return TimedOut(error, "Proxy handshake");
    } else {
      return Fail(error, SocketErrorFromErrno(errno), std::strerror(errno));
    }
  }
  return true;
}

// Returns after the first successful recv, so received may be less than size. A size of 0 must not
// be passed: recv would return 0, which is read here as the proxy closing the connection.
bool RecvRaw(int fd, void* data, size_t size, size_t& received, int64_t deadline, StepError& error) {
  for (;;) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      received = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) return Fail(error, TLSSOCKET_ERROR_PROXY, "The proxy closed the connection");
    if (errno != EAGAIN && errno != EINTR) return Fail(error, SocketErrorFromErrno(errno), std::strerror(errno));
    if (!WaitFd(fd, POLLIN, deadline)) return TimedOut(error, "Proxy handshake");
  }
}

namespace {

// Exactly size bytes.
bool RecvExactly(int fd, void* data, size_t size, int64_t deadline, StepError& error) {
  // Each RecvRaw is offered just the bytes still missing, so nothing after the wanted block is
  // taken from the socket. A size of 0 succeeds without reading.
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    size_t got = 0;
    if (!RecvRaw(fd, bytes, size, got, deadline, error)) return false;
    bytes += got;
    size -= got;
  }
  return true;
}

std::string Base64(const std::string& text) {
  // Four characters for every started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. For 5 bytes that is 4 * 2 + 1 = 9; the call returns 8, and the resize
  // drops the NUL.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool HttpTunnel(int fd, const ProxySettings& proxy, const std::string& host, int port, int64_t deadline,
                StepError& error) {
  // The same host:port text serves as the CONNECT target and as the Host header. The host goes in
  // as given, so the proxy resolves the name.
  std::string target = host + ":" + std::to_string(port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  // Credentials are sent with the first request, without waiting for a 407. An empty user means no
  // header, even if a password is set.
  if (!proxy.user.empty()) request += "Proxy-Authorization: Basic " + Base64(proxy.user + ":" + proxy.password) + "\r\n";
  request += "\r\n";
  if (!SendRaw(fd, request.data(), request.size(), deadline, error)) return false;
  // Byte by byte up to the blank line, so nothing of the tunnel's first bytes is taken.
  std::string reply;
  while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0) {
    char c;
    if (!RecvExactly(fd, &c, 1, deadline, error)) return false;
    reply += c;
    // Bounds the memory and the reads spent on a reply whose blank line does not come.
    if (reply.size() > 16384) return Fail(error, TLSSOCKET_ERROR_PROXY, "The proxy's reply is too long");
  }
  // "HTTP/1.x 200 ..."
  size_t space = reply.find(' ');
  // For "HTTP/1.1 407 Proxy..." the space is at index 8 and atoi stops after 407. A reply without
  // a space gives 0, which is handled as a refusal.
  int status = space == std::string::npos ? 0 : std::atoi(reply.c_str() + space + 1);
  if (status == 200) return true;
  std::string line = reply.substr(0, reply.find("\r\n"));
  return Fail(error, status == 407 ? TLSSOCKET_ERROR_PROXY_AUTH : TLSSOCKET_ERROR_PROXY, "Proxy: " + line);
}

bool Socks4(int fd, const std::string& host, int port, int64_t deadline, StepError& error) {
  // VN 4, CD 1 (connect), port, IPv4 address, empty user id; an unresolved name goes as SOCKS 4a.
  std::string request{'\x04', '\x01', static_cast<char>((port >> 8) & 0xFF), static_cast<char>(port & 0xFF)};
  in_addr address{};
  bool numeric = inet_pton(AF_INET, host.c_str(), &address) == 1;
  // A name is first resolved locally to IPv4; if that fails, numeric stays false and the name
  // itself goes to the proxy.
  if (!numeric) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
      address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
      numeric = true;
      freeaddrinfo(found);
    }
  }
  if (numeric) {
    // in_addr already holds its bytes in network order, so they are copied unchanged.
    request.append(reinterpret_cast<const char*>(&address), 4);
    request.push_back('\0');
  } else {
    request.append("\0\0\0\x01", 4);
    request.push_back('\0');
    request += host;
    request.push_back('\0');
  }
  if (!SendRaw(fd, request.data(), request.size(), deadline, error)) return false;
  // The reply has a fixed 8 bytes; all of them are read, though just the second is tested, so none
  // is left to be mistaken for tunnel data.
  unsigned char reply[8];
  if (!RecvExactly(fd, reply, sizeof reply, deadline, error)) return false;
  if (reply[1] == 0x5A) return true;
  return Fail(error, TLSSOCKET_ERROR_PROXY, "SOCKS4 request refused: " + std::to_string(reply[1]));
}

bool Socks5(int fd, const ProxySettings& proxy, const std::string& host, int port, int64_t deadline,
            StepError& error) {
  bool credentials = !proxy.user.empty();
  // Each of these lengths travels in a single byte, so 256 would be sent as 0 and the proxy would
  // misread what follows.
  if (proxy.user.size() > 255 || proxy.password.size() > 255 || host.size() > 255) {
    return Fail(error, TLSSOCKET_ERROR_PROXY, "SOCKS5 names are at most 255 bytes");
  }
  // Version, number of methods, then the methods: 0 is no authentication, 2 is user and password.
  // Both are offered when a user is set, and the proxy chooses. The explicit lengths keep the zero
  // bytes in the strings.
  std::string greeting = credentials ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  if (!SendRaw(fd, greeting.data(), greeting.size(), deadline, error)) return false;
  unsigned char choice[2];
  if (!RecvExactly(fd, choice, 2, deadline, error)) return false;
  if (choice[0] != 5 || choice[1] == 0xFF) return Fail(error, TLSSOCKET_ERROR_PROXY_AUTH, "SOCKS5: no acceptable method");
  if (choice[1] == 2) {
    if (!credentials) return Fail(error, TLSSOCKET_ERROR_PROXY_AUTH, "SOCKS5: the proxy wants a user");
    // The login has its own version byte, 1, followed by user and password, each behind its length
    // byte.
    std::string login{'\x01', static_cast<char>(proxy.user.size())};
    login += proxy.user;
    login.push_back(static_cast<char>(proxy.password.size()));
    login += proxy.password;
    if (!SendRaw(fd, login.data(), login.size(), deadline, error)) return false;
    unsigned char status[2];
    if (!RecvExactly(fd, status, 2, deadline, error)) return false;
    if (status[1] != 0) return Fail(error, TLSSOCKET_ERROR_PROXY_AUTH, "SOCKS5: user or password refused");
  } else if (choice[1] != 0) {
    return Fail(error, TLSSOCKET_ERROR_PROXY, "SOCKS5: unknown method");
  }
  // CONNECT to the name (address type 3); the proxy resolves it.
  std::string request{'\x05', '\x01', '\x00', '\x03', static_cast<char>(host.size())};
  request += host;
  request.push_back(static_cast<char>((port >> 8) & 0xFF));
  request.push_back(static_cast<char>(port & 0xFF));
  if (!SendRaw(fd, request.data(), request.size(), deadline, error)) return false;
  unsigned char head[5];  // VER REP RSV ATYP and the first address byte
  if (!RecvExactly(fd, head, sizeof head, deadline, error)) return false;
  if (head[1] != 0) return Fail(error, TLSSOCKET_ERROR_PROXY, "SOCKS5 request refused: " + std::to_string(head[1]));
  // Counts what remains after head, which already took one address byte. IPv4 leaves 3 + 2 port
  // bytes and IPv6 15 + 2. For a name that byte is its length, so the whole name and the port
  // remain: at most 255 + 2 = 257, which fits skip.
  size_t rest = head[3] == 1 ? 3 + 2 : head[3] == 4 ? 15 + 2 : head[3] == 3 ? head[4] + 2u : 0;
  if (rest == 0) return Fail(error, TLSSOCKET_ERROR_PROXY, "SOCKS5: unknown address type");
  char skip[300];
  // The bound address is of no use here, but it must be read off the socket before the tunnel's
  // data.
  return RecvExactly(fd, skip, rest, deadline, error);
}

}  // namespace

bool ProxyHandshake(int fd, const ProxySettings& proxy, const std::string& host, int port, int64_t deadline,
                    StepError& error) {
  switch (proxy.type) {
    case 1: return HttpTunnel(fd, proxy, host, port, deadline, error);
    case 2: return Socks4(fd, host, port, deadline, error);
    case 3: return Socks5(fd, proxy, host, port, deadline, error);
    // Type 0, or a number without a case, sends nothing and succeeds, which leaves the connection
    // as it is.
    default: return true;
  }
}

ProxySettings ProxyFromEnvironment() {
  ProxySettings proxy;
  const char* value = std::getenv("https_proxy");
  if (value == nullptr || *value == '\0') value = std::getenv("all_proxy");
  if (value == nullptr || *value == '\0') return proxy;
  std::string text = value;
  size_t scheme = text.find("://");
  std::string kind = scheme == std::string::npos ? "http" : text.substr(0, scheme);
  // The scheme has to go before the cut at '/' and the search for ':', since "://" contains both.
  if (scheme != std::string::npos) text.erase(0, scheme + 3);
  text = text.substr(0, text.find('/'));
  // The last '@' ends the credentials and the first ':' splits them, so a password may contain
  // either character.
  size_t at = text.rfind('@');
  if (at != std::string::npos) {
    std::string credentials = text.substr(0, at);
    text.erase(0, at + 1);
    size_t colon = credentials.find(':');
    proxy.user = credentials.substr(0, colon);
    if (colon != std::string::npos) proxy.password = credentials.substr(colon + 1);
  }
  size_t colon = text.rfind(':');
  proxy.host = text.substr(0, colon);
  // Without a port the default is 1080, changed to 80 below once the type is known to be HTTP.
  proxy.port = colon == std::string::npos ? 1080 : std::atoi(text.c_str() + colon + 1);
  proxy.type = kind == "http" || kind == "https" ? 1 : kind == "socks4" || kind == "socks4a" ? 2
             : kind == "socks5" || kind == "socks5h" ? 3 : 0;
  if (colon == std::string::npos && proxy.type == 1) proxy.port = 80;
  return proxy;
}

}  // namespace platform::tls
