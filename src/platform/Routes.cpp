// IP Helper's routes over rtnetlink: the route query behind GetBestInterface, and the route-change
// notification, one watching thread per outstanding request.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ErrorsInternal.h"
#include "iphlpapi.h"
#include "win_error.h"
#include "win_sync.h"
#include "win_thread.h"

namespace {

// A socket descriptor closed when the holder goes.
class RouteSocket {
 public:
  explicit RouteSocket(int fd = -1) : m_fd(fd) {}
  ~RouteSocket() {
    if (m_fd >= 0) close(m_fd);
  }
  RouteSocket(const RouteSocket&) = delete;
  RouteSocket& operator=(const RouteSocket&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

int OpenRouteSocket(unsigned groups) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

DWORD RouteErrorOf(int err) {
  return err == ENETUNREACH || err == EHOSTUNREACH ? ERROR_NETWORK_UNREACHABLE : platform::ErrorFromErrno(err);
}

// The output interface in a route message; 0 when it names none.
DWORD OutputInterfaceOf(nlmsghdr* message) {
  auto* route = static_cast<rtmsg*>(NLMSG_DATA(message));
  int length = static_cast<int>(RTM_PAYLOAD(message));
  for (rtattr* attr = RTM_RTA(route); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
    if (attr->rta_type == RTA_OIF) return *static_cast<DWORD*>(RTA_DATA(attr));
  }
  return 0;
}

// One outstanding route-change request: a socket subscribed to the IPv4 route group, and a thread that
// sets the event at the first message or leaves when told to through the wake pipe.
class RouteWatch {
 public:
  RouteWatch(int socket, HANDLE event) : m_socket(socket), m_event(event) {}
  ~RouteWatch() {
    if (m_thread.joinable()) {
      char stop = 1;
      ssize_t ignored = write(m_wake[1], &stop, 1);
      (void)ignored;
      m_thread.join();
    }
    for (int fd : m_wake) {
      if (fd >= 0) close(fd);
    }
  }
  RouteWatch(const RouteWatch&) = delete;
  RouteWatch& operator=(const RouteWatch&) = delete;

  bool Start() {
    if (pipe2(m_wake, O_CLOEXEC) != 0) return false;
    m_thread = std::thread([this] {
      SetThreadDescription(GetCurrentThread(), L"RouteWatch");
      Watch();
    });
    return true;
  }

 private:
  void Watch() {
    pollfd fds[2] = {{m_socket.Get(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    // A route message, not the wake pipe: the change is reported. The event may be closed by then; a
    // stale handle is refused by the handle table.
    if ((fds[0].revents & POLLIN) && !(fds[1].revents & POLLIN)) SetEvent(m_event);
  }

  RouteSocket m_socket;
  HANDLE m_event;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
};

std::mutex& WatchLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Never destroyed: a request still outstanding at exit keeps its thread.
std::map<LPOVERLAPPED, std::unique_ptr<RouteWatch>>& Watches() {
  static auto* watches = new std::map<LPOVERLAPPED, std::unique_ptr<RouteWatch>>;
  return *watches;
}

}  // namespace

DWORD GetBestInterface(IPAddr destination, PDWORD bestIfIndex) {
  if (bestIfIndex == nullptr) return ERROR_INVALID_PARAMETER;
  RouteSocket fd(OpenRouteSocket(0));
  if (fd.Get() < 0) return platform::ErrorFromErrno(errno);
  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[RTA_SPACE(sizeof(IPAddr))];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(sizeof(IPAddr));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = AF_INET;
  request.route.rtm_dst_len = 32;
  auto* attr = reinterpret_cast<rtattr*>(request.attributes);
  attr->rta_type = RTA_DST;
  attr->rta_len = RTA_LENGTH(sizeof(IPAddr));
  std::memcpy(RTA_DATA(attr), &destination, sizeof destination);
  if (send(fd.Get(), &request, request.header.nlmsg_len, 0) < 0) return platform::ErrorFromErrno(errno);
  alignas(nlmsghdr) char reply[8192];
  ssize_t received;
  do {
    received = recv(fd.Get(), reply, sizeof reply, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return platform::ErrorFromErrno(errno);
  int length = static_cast<int>(received);
  for (auto* message = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(message, length); message = NLMSG_NEXT(message, length)) {
    if (message->nlmsg_type == NLMSG_ERROR) {
      int err = -static_cast<nlmsgerr*>(NLMSG_DATA(message))->error;
      if (err != 0) return RouteErrorOf(err);
    } else if (message->nlmsg_type == RTM_NEWROUTE) {
      DWORD index = OutputInterfaceOf(message);
      if (index == 0) return ERROR_NETWORK_UNREACHABLE;
      *bestIfIndex = index;
      return NO_ERROR;
    }
  }
  return ERROR_NETWORK_UNREACHABLE;
}

DWORD NotifyRouteChange(PHANDLE handle, LPOVERLAPPED overlapped) {
  if (overlapped == nullptr) return ERROR_NOT_SUPPORTED;
  if (overlapped->hEvent == nullptr || !ResetEvent(overlapped->hEvent)) return ERROR_INVALID_PARAMETER;
  int fd = OpenRouteSocket(RTMGRP_IPV4_ROUTE);
  if (fd < 0) return platform::SetLastErrorFromErrno(errno);
  auto watch = std::make_unique<RouteWatch>(fd, overlapped->hEvent);
  if (!watch->Start()) return platform::SetLastErrorFromErrno(errno);
  std::unique_ptr<RouteWatch> replaced;
  {
    std::lock_guard<std::mutex> guard(WatchLock());
    replaced = std::move(Watches()[overlapped]);
    Watches()[overlapped] = std::move(watch);
  }
  // The replaced request's thread is ended outside the lock.
  replaced.reset();
  if (handle) *handle = overlapped->hEvent;
  SetLastError(ERROR_IO_PENDING);
  return ERROR_IO_PENDING;
}

BOOL CancelIPChangeNotify(LPOVERLAPPED overlapped) {
  std::unique_ptr<RouteWatch> watch;
  {
    std::lock_guard<std::mutex> guard(WatchLock());
    auto found = Watches().find(overlapped);
    if (found != Watches().end()) {
      watch = std::move(found->second);
      Watches().erase(found);
    }
  }
  if (!watch) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
