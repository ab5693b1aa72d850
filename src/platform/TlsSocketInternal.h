// Inside the Windows layer only: the blocking steps of a TLS socket's connect, each bounded by one
// deadline (milliseconds of the monotonic clock): the TCP connect and the proxy handshakes.
#pragma once

#include <cstdint>
#include <string>

namespace platform::tls {

struct ProxySettings {
  int type = 0;  // TlsSocket::ProxyType
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};

// A failure: the result code for TlsSocket::Connect and its text.
struct StepError {
  int code = 0;
  std::string text;
};

int64_t NowMs();
// The socket's code for an errno value (10035, 10061, ...).
int SocketErrorFromErrno(int err);

// Resolves and connects a non-blocking TCP socket (fd already made, to keep its buffer settings) to
// host:port; false with the error on failure or when the deadline passes.
bool ConnectTcp(int fd, const std::string& host, int port, int64_t deadline, StepError& error);
// Sends every byte / receives up to size bytes (at least 1) on the non-blocking socket before the deadline.
bool SendRaw(int fd, const void* data, size_t size, int64_t deadline, StepError& error);
bool RecvRaw(int fd, void* data, size_t size, size_t& received, int64_t deadline, StepError& error);
// Waits until the socket is readable (events POLLIN) or writable (POLLOUT); false at the deadline.
bool WaitFd(int fd, short events, int64_t deadline);

// Asks the proxy (already connected on fd) for a tunnel to host:port.
bool ProxyHandshake(int fd, const ProxySettings& proxy, const std::string& host, int port, int64_t deadline,
                    StepError& error);
// The proxy named by https_proxy or all_proxy; type 0 when none (or one this socket cannot use).
ProxySettings ProxyFromEnvironment();

}  // namespace platform::tls
