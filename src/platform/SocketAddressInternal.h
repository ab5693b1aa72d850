// The address of a local socket's path, for bind and connect. A path too long for an address (a socket
// deep in a long folder) is reached through a descriptor of its folder (/proc/self/fd/<n>/<name>),
// kept open as long as the address.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace platform {

class SocketAddress {
 public:
  explicit SocketAddress(const std::string& path) {
    std::memset(&m_address, 0, sizeof m_address);
    m_address.sun_family = AF_UNIX;
    std::string usable = path;
    if (path.size() >= sizeof m_address.sun_path) {
      size_t slash = path.rfind('/');
      if (slash == std::string::npos || slash == 0) return;
      m_folder = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      usable = "/proc/self/fd/" + std::to_string(m_folder) + path.substr(slash);
      if (m_folder < 0 || usable.size() >= sizeof m_address.sun_path) return;
    }
    std::memcpy(m_address.sun_path, usable.c_str(), usable.size() + 1);
    m_valid = true;
  }
  ~SocketAddress() {
    if (m_folder >= 0) close(m_folder);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  // False when the path cannot be reached (its folder is missing, or even the short form is too long).
  bool Valid() const { return m_valid; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
  socklen_t Length() const { return sizeof m_address; }

 private:
  sockaddr_un m_address;
  int m_folder = -1;
  bool m_valid = false;
};

}  // namespace platform
