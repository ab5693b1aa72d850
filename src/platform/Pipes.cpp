// Named pipes over SOCK_SEQPACKET sockets in <runtime>/pipe (mode 1777: anyone may add a pipe, only its
// owner or root remove it); root's pipes lie in <runtime>/root-pipe, which only root can write, so that
// no other user can take a name of root's first. A client looks for the name there first, then in the
// shared folder, and talks only to a server of root's or of its own user (a root client to any). A
// pipe's socket is named after the pipe's name, folded to lower case and escaped (the SHA-1 of the
// folded name in hex when that is longer than 100 bytes).
//
// What a peer speaks (a raw socat client can): every packet is one record, a header byte and at most
// 65,535 bytes of payload. Header 0: the last record of a message; 1: more records of the message
// follow; 2: "instance connected", the server took the connection and the client may write; 3:
// "refused", the pipe's descriptor does not admit the client, and the server closes. A message is any
// number of records 1 ended by one record 0, so messages have no size limit (the kernel's limit on one
// packet is near 200 KB for ordinary users). A client connects, waits for record 2 (or 3) as long as it
// waits for a free instance, then writes and reads messages.
//
// In this process, all instances of one name share one server (the listening socket); the server goes,
// and its socket file with it, when its last instance is closed.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <string>
#include <utf8proc.h>
#include <vector>

#include "ErrorsInternal.h"
#include "HandlesInternal.h"
#include "PathsInternal.h"
#include "SocketAddressInternal.h"
#include "PipesInternal.h"
#include "SecurityInternal.h"
#include "StateFolders.h"
#include "StringsInternal.h"
#include "win_error.h"
#include "win_file.h"
#include "win_pipe.h"
#include "win_security.h"

namespace platform {
namespace {

constexpr unsigned char kLast = 0, kMore = 1, kConnected = 2, kRefused = 3;
constexpr size_t kMaxPayload = 65535;
constexpr size_t kRecordSize = kMaxPayload + 1;
constexpr DWORD kDefaultWaitMs = 50;
constexpr size_t kLongestSocketName = 100;

// ---------------------------------------------------------------------------------------------------
// Names and socket addresses

enum class PipeNameKind { Local, Remote, NotPipe };

// "\\.\pipe\<name>" is a local pipe (name receives <name>), "\\<host>\pipe\<name>" another machine's.
PipeNameKind ParsePipePath(const std::wstring& path, std::wstring& name) {
  if (path.size() < 2 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return PipeNameKind::NotPipe;
  size_t hostEnd = 2;
  while (hostEnd < path.size() && !IsSeparator(path[hostEnd])) ++hostEnd;
  if (hostEnd == 2 || hostEnd >= path.size() || !StartsWithIgnoringCase(path, hostEnd + 1, L"pipe") ||
      hostEnd + 5 >= path.size() || !IsSeparator(path[hostEnd + 5]))
    return PipeNameKind::NotPipe;
  name = path.substr(hostEnd + 6);
  if (name.empty()) return PipeNameKind::NotPipe;
  return path.compare(2, hostEnd - 2, L".") == 0 ? PipeNameKind::Local : PipeNameKind::Remote;
}

// The name in the one case that stands for all its spellings.
std::wstring FoldName(const std::wstring& name) {
  std::wstring folded = name;
  for (auto& ch : folded)
    ch = static_cast<wchar_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(UpperChar(ch))));
  return folded;
}

std::string SocketFileName(const std::wstring& folded) {
  std::string utf8 = WideToUtf8(folded.data(), folded.size());
  std::string escaped = EscapeFileNameBytes(utf8);
  if (escaped.size() <= kLongestSocketName) return escaped;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(utf8.data(), utf8.size(), digest, &length, EVP_sha1(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string PipeFolder() { return RuntimeFolder() + "/pipe"; }
std::string RootPipeFolder() { return RuntimeFolder() + "/root-pipe"; }

// The folder this process's servers bind in: root's own for root.
std::string ServerPipeFolder() { return geteuid() == 0 ? RootPipeFolder() : PipeFolder(); }

// Whether root's pipe folder is root's and nobody else can write it.
bool RootPipeFolderTrusted() {
  struct stat st;
  return lstat(RootPipeFolder().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Where a client finds the pipe of the name: root's socket when root serves the name, else the shared
// folder's.
std::string SocketPathOf(const std::wstring& folded) {
  const std::string name = SocketFileName(folded);
  const std::string rootPath = RootPipeFolder() + "/" + name;
  struct stat st;
  if (RootPipeFolderTrusted() && lstat(rootPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return rootPath;
  return PipeFolder() + "/" + name;
}

// Makes the folder this process's servers bind in: the pipe folder shared by every user, like /tmp, or
// root's own (0755).
bool MakePipeFolder() {
  if (geteuid() == 0) {
    const std::string folder = RootPipeFolder();
    if (!MakePrivateFolder(folder, 0755)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    return true;
  }
  std::string folder = PipeFolder();
  if (!MakeFolders(folder, 01777)) {
    SetLastErrorFromErrno(errno, &folder);
    return false;
  }
  chmod(folder.c_str(), 01777);  // fails harmlessly when another user made it
  return true;
}

// Holds a lock file (flock) for the scope, so that a socket is tested, replaced and removed by one process
// of its owner at a time (only the owner or root may replace or remove a socket). Root's lock lies in
// root's own pipe folder ("%lock"); each other user's in a folder of its own in the shared one
// ("%user-<uid>/pipe.lock", 0700; no pipe's socket name has a "%"), so no other user can take it. The
// wait is bounded all the same: after two seconds the work goes on without the lock, since a lock held
// that long belongs to a process that will not let go.
class PipeFolderLock {
 public:
  explicit PipeFolderLock(const std::string& folder) {
    std::string path = folder + "/%lock";
    if (folder != RootPipeFolder()) {
      const std::string own = folder + "/%user-" + std::to_string(geteuid());
      if (!MakePrivateFolder(own, 0700)) return;  // said on standard error; the servers go on unlocked
      path = own + "/pipe.lock";
    }
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "platform: the pipe lock %s is held too long; going on without it\n", path.c_str());
        close(m_fd);
        m_fd = -1;
        return;
      }
      poll(nullptr, 0, 10);
    }
  }
  ~PipeFolderLock() {
    if (m_fd >= 0) close(m_fd);
  }
  PipeFolderLock(const PipeFolderLock&) = delete;
  PipeFolderLock& operator=(const PipeFolderLock&) = delete;

 private:
  int m_fd = -1;
};

// ---------------------------------------------------------------------------------------------------
// Records

bool SendHeader(int fd, unsigned char header) {
  while (true) {
    ssize_t sent = send(fd, &header, 1, MSG_NOSIGNAL);
    if (sent == 1) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

// Closes a connection so that the other end reads what was sent to it and then the end of the pipe:
// records of ours it has not read yet stay readable (a close with records unread on this side would
// make the other end's next read fail instead).
void CloseConnection(int fd) {
  shutdown(fd, SHUT_RDWR);
  char discard;
  while (recv(fd, &discard, 1, MSG_DONTWAIT | MSG_TRUNC) > 0) {
  }
  close(fd);
}

// Whether the other end of a connection has closed it. A peer that only shut its writing side (a raw
// client that has sent its message) is still there to read the reply.
bool PeerGone(int fd) {
  pollfd watch{fd, 0, 0};
  return poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR));
}

// One connected socket: shared by the pipe handle and the calls that use it, closed when the last of
// them lets go.
class PipeConnection {
 public:
  explicit PipeConnection(int fd) : fd(fd) {}
  ~PipeConnection() { CloseConnection(fd); }
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  // Reads (part of) the message under way or the next one; message mode gives ERROR_MORE_DATA when
  // the buffer is full before the message ends, byte mode TRUE. Once a message has begun, the whole of
  // it must have come within limitMs of its first record (INFINITE: no limit), else ERROR_SEM_TIMEOUT.
  BOOL Read(char* out, DWORD size, DWORD* bytesRead, bool messageMode, DWORD limitMs);
  // Writes one message; all of it must have gone within limitMs (INFINITE: no limit), else
  // ERROR_SEM_TIMEOUT.
  BOOL Write(const char* data, DWORD size, DWORD* bytesWritten, DWORD limitMs);
  // Waits until the other end has read everything sent (or is gone), at most limitMs (INFINITE: no
  // limit), else ERROR_SEM_TIMEOUT.
  BOOL Flush(DWORD limitMs);
  // Waits up to the milliseconds until a read would not block: part of a message is buffered, a
  // message arrived or the other end is gone. False on time-out.
  bool WaitReadable(DWORD milliseconds);

  const int fd;
  DWORD peerPid = 0;  // the client's process id, on a server instance

 private:
  std::mutex m_readLock;        // one reader at a time
  std::vector<char> m_record;   // under m_readLock: the record being read, from m_pos to m_end
  size_t m_pos = 0;
  size_t m_end = 0;
  bool m_inMessage = false;     // a message's records are being read
  bool m_more = false;          // the record being read is not its message's last
  std::chrono::steady_clock::time_point m_messageDeadline;  // of the message being read, with a limit
  bool m_messageLimited = false;
  std::mutex m_writeLock;       // a message's records go out together
};

// The milliseconds left until the deadline, for poll (0 when it has passed).
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<int64_t>(left, 0x7FFFFFFF)) : 0;
}

// The deadline limitMs from now (limitMs not INFINITE).
std::chrono::steady_clock::time_point DeadlineIn(DWORD limitMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
}

DWORD ErrorOfConnection(int err) {
  if (err == ECONNRESET || err == EPIPE || err == ENOTCONN) return ERROR_BROKEN_PIPE;
  return ErrorFromErrno(err);
}

BOOL PipeConnection::Read(char* out, DWORD size, DWORD* bytesRead, bool messageMode, DWORD limitMs) {
  std::lock_guard<std::mutex> guard(m_readLock);
  DWORD copied = 0;
  auto finish = [&](DWORD error) -> BOOL {
    if (bytesRead) *bytesRead = copied;
    if (error == ERROR_MORE_DATA && !messageMode) error = ERROR_SUCCESS;
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
  };
  for (;;) {
    if (m_pos < m_end) {
      size_t take = std::min<size_t>(size - copied, m_end - m_pos);
      std::memcpy(out + copied, m_record.data() + m_pos, take);
      m_pos += take;
      copied += static_cast<DWORD>(take);
      if (m_pos < m_end) return finish(ERROR_MORE_DATA);
    }
    if (m_inMessage && !m_more) {
      m_inMessage = false;
      return finish(ERROR_SUCCESS);
    }
    if (m_inMessage && copied == size) return finish(ERROR_MORE_DATA);
    if (m_record.empty()) m_record.resize(kRecordSize);
    if (m_inMessage && m_messageLimited) {
      // A peer that began a message and stops sending, or sends it a record at a time, would hold the
      // reader for good: the message has its deadline. A shutdown of the socket (DisconnectNamedPipe)
      // ends this wait too.
      pollfd watch{fd, POLLIN, 0};
      int ready = poll(&watch, 1, MillisecondsUntil(m_messageDeadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return finish(ERROR_SEM_TIMEOUT);
    }
    ssize_t got = recv(fd, m_record.data(), kRecordSize, MSG_TRUNC);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return finish(ErrorOfConnection(errno));
    if (got == 0) return finish(ERROR_BROKEN_PIPE);
    unsigned char header = static_cast<unsigned char>(m_record[0]);
    if (static_cast<size_t>(got) > kRecordSize || (header != kLast && header != kMore)) {
      m_inMessage = false;
      m_pos = m_end = 0;
      return finish(ERROR_INVALID_DATA);
    }
    if (!m_inMessage) {
      // The message's first record: its deadline runs from now.
      m_messageLimited = limitMs != INFINITE;
      if (m_messageLimited) m_messageDeadline = DeadlineIn(limitMs);
    }
    m_inMessage = true;
    m_more = header == kMore;
    m_pos = 1;
    m_end = static_cast<size_t>(got);
  }
}

BOOL PipeConnection::Write(const char* data, DWORD size, DWORD* bytesWritten, DWORD limitMs) {
  std::lock_guard<std::mutex> guard(m_writeLock);
  const bool limited = limitMs != INFINITE;
  const auto deadline = limited ? DeadlineIn(limitMs) : std::chrono::steady_clock::time_point();
  auto fail = [&](DWORD error) {
    if (bytesWritten) *bytesWritten = 0;
    SetLastError(error);
    return FALSE;
  };
  size_t sent = 0;
  do {
    size_t take = std::min<size_t>(kMaxPayload, size - sent);
    unsigned char header = sent + take < size ? kMore : kLast;
    iovec parts[2] = {{&header, 1}, {const_cast<char*>(data) + sent, take}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = take > 0 ? 2 : 1;
    // With a limit, a peer that does not read (its records fill the socket's buffer) holds the writer
    // no longer than the deadline.
    ssize_t written = sendmsg(fd, &message, MSG_NOSIGNAL | (limited ? MSG_DONTWAIT : 0));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && limited && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd watch{fd, POLLOUT, 0};
      int ready = poll(&watch, 1, MillisecondsUntil(deadline));
      if (ready == 0) return fail(ERROR_SEM_TIMEOUT);
      continue;
    }
    if (written < 0)
      return fail(errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN ? ERROR_NO_DATA : ErrorFromErrno(errno));
    sent += take;
  } while (sent < size);
  if (bytesWritten) *bytesWritten = size;
  return TRUE;
}

bool PipeConnection::WaitReadable(DWORD milliseconds) {
  {
    std::lock_guard<std::mutex> guard(m_readLock);
    if (m_pos < m_end || (m_inMessage && m_more)) return true;
  }
  pollfd watch{fd, POLLIN, 0};
  for (;;) {
    int ready = poll(&watch, 1, milliseconds > 0x7FFFFFFF ? -1 : static_cast<int>(milliseconds));
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;
  }
}

BOOL PipeConnection::Flush(DWORD limitMs) {
  const bool limited = limitMs != INFINITE;
  const auto deadline = limited ? DeadlineIn(limitMs) : std::chrono::steady_clock::time_point();
  for (int pause = 1;; pause = std::min(pause * 2, 10)) {
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0) {
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    // Records the other end has not read yet are charged to this socket; a closed end frees them.
    if (queued == 0) return TRUE;
    // The connection was ended here meanwhile (DisconnectNamedPipe on another thread): nothing more
    // will be read.
    if (PeerGone(fd)) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
    // A peer that does not read holds the flush no longer than the deadline.
    if (limited && MillisecondsUntil(deadline) == 0) {
      SetLastError(ERROR_SEM_TIMEOUT);
      return FALSE;
    }
    poll(nullptr, 0, pause);
  }
}

// ---------------------------------------------------------------------------------------------------
// Servers and pipe ends

// The server of one pipe name in this process: the listening socket its instances share.
struct PipeServer {
  std::wstring key;  // the folded name
  std::string folder;  // the folder of the socket file
  std::string path;  // the socket file
  int listenFd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  PipeGrant grant;
  uint32_t ownerUid = 0;
  DWORD maxInstances = 1;
  DWORD defaultWaitMs = kDefaultWaitMs;
  DWORD instances = 0;  // under TableLock
};

std::mutex& TableLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// This process's pipe servers by folded name, each while it has instances.
std::map<std::wstring, std::shared_ptr<PipeServer>>& Servers() {
  static auto* servers = new std::map<std::wstring, std::shared_ptr<PipeServer>>;
  return *servers;
}

void ReleaseInstance(const std::shared_ptr<PipeServer>& server) {
  std::lock_guard<std::mutex> guard(TableLock());
  if (--server->instances > 0) return;
  auto it = Servers().find(server->key);
  if (it != Servers().end() && it->second == server) Servers().erase(it);
  PipeFolderLock folderLock(server->folder);
  struct stat st;
  if (lstat(server->path.c_str(), &st) == 0 && st.st_dev == server->device && st.st_ino == server->inode)
    unlink(server->path.c_str());
  close(server->listenFd);
}

// A pipe handle: a server instance (server set) or a client end.
class PipeObject : public HandleObject {
 public:
  ~PipeObject() override {
    if (server) ReleaseInstance(server);
  }
  HandleKind Kind() const override { return HandleKind::Pipe; }

  std::shared_ptr<PipeConnection> Connection() {
    std::lock_guard<std::mutex> guard(lock);
    return connection;
  }

  std::shared_ptr<PipeServer> server;
  bool messageReads = true;
  std::atomic<DWORD> messageLimitMs{INFINITE};  // SetPipeMessageTimeout
  std::mutex lock;
  std::shared_ptr<PipeConnection> connection;  // under lock; null while an instance waits for a client
};

std::shared_ptr<PipeObject> LookupPipe(HANDLE handle) { return LookupHandleAs<PipeObject>(handle, HandleKind::Pipe); }

// Whether the kernel's table of this network namespace's local sockets shows one listening at the path
// (its flags carry the accepting bit). Read rather than connected to: a server takes a connecting probe
// for a client, and a server that serves one client finds that client gone before it said anything.
bool ListedAsListening(const std::string& path) {
  constexpr unsigned long kAcceptingFlag = 0x10000;
  FILE* table = fopen("/proc/net/unix", "re");
  if (!table) return false;
  bool listening = false;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while (!listening && (length = getline(&line, &capacity, table)) > 0) {
    if (line[length - 1] == '\n') line[--length] = '\0';
    // "Num: RefCount Protocol Flags Type St Inode Path": the path follows the seventh field's space.
    unsigned long flags = 0, type = 0;
    int pathAt = 0;
    if (sscanf(line, "%*s %*s %*s %lx %lx %*s %*s %n", &flags, &type, &pathAt) < 2 || pathAt <= 0 ||
        pathAt >= length)
      continue;
    listening = (flags & kAcceptingFlag) && type == SOCK_SEQPACKET && path == line + pathAt;
  }
  free(line);
  fclose(table);
  return listening;
}

// Tests whether a server listens on the socket: 1 yes, 0 no (stale), -1 cannot tell (no access). Only a
// socket the table does not list as listening (stale, or bound in another network namespace) is
// connected to.
int ProbeListener(const std::string& path) {
  if (ListedAsListening(path)) return 1;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  SocketAddress address(path);
  int result = -1;
  if (address.Valid()) {
    int rc;
    do {
      rc = connect(fd, address.Get(), address.Length());
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 || errno == EAGAIN) result = 1;
    else if (errno == ECONNREFUSED || errno == ENOENT) result = 0;
  }
  close(fd);  // a server that took the probe drops it: it gave up before it was served
  return result;
}

// Makes the socket of a new server (under TableLock); null with the last error.
std::shared_ptr<PipeServer> MakeServer(const std::wstring& key, const PipeGrant& grant, DWORD maxInstances,
                                       DWORD defaultTimeOut) {
  if (!MakePipeFolder()) return nullptr;
  auto server = std::make_shared<PipeServer>();
  server->key = key;
  server->folder = ServerPipeFolder();
  server->path = server->folder + "/" + SocketFileName(key);
  server->grant = grant;
  server->ownerUid = static_cast<uint32_t>(geteuid());
  server->maxInstances = maxInstances;
  server->defaultWaitMs = defaultTimeOut == 0 ? kDefaultWaitMs : defaultTimeOut;
  PipeFolderLock folderLock(server->folder);
  struct stat st;
  if (lstat(server->path.c_str(), &st) == 0) {
    // A live server (another process's) keeps its name; a stale socket goes when it is ours or we are
    // root.
    int live = S_ISSOCK(st.st_mode) ? ProbeListener(server->path) : 0;
    bool mayReplace = st.st_uid == geteuid() || geteuid() == 0;
    if (live != 0 || !mayReplace) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (unlink(server->path.c_str()) != 0 && errno != ENOENT) {
      SetLastErrorFromErrno(errno, &server->path);
      return nullptr;
    }
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // The socket file takes the socket's mode (less the umask) when it is bound, so nobody it does not
  // admit can open it in between; the mode is set exactly afterwards.
  mode_t mode = grant.GrantsOthers(server->ownerUid) ? 0666 : 0600;
  fchmod(fd, mode);
  SocketAddress address(server->path);
  if (!address.Valid() || bind(fd, address.Get(), address.Length()) != 0 || chmod(server->path.c_str(), mode) != 0 ||
      listen(fd, SOMAXCONN) != 0 || lstat(server->path.c_str(), &st) != 0) {
    int err = address.Valid() ? errno : ENAMETOOLONG;
    close(fd);
    SetLastErrorFromErrno(err, &server->path);
    return nullptr;
  }
  server->listenFd = fd;
  server->device = st.st_dev;
  server->inode = st.st_ino;
  return server;
}

// Connects to a local pipe and waits up to waitMs (INFINITE: without limit) for its server to take the
// connection. The descriptor, or -1 with the error: ERROR_PIPE_BUSY when no instance took it in time.
int ConnectToServer(LPCWSTR name, DWORD waitMs, DWORD& error) {
  std::wstring pipe;
  switch (name ? ParsePipePath(name, pipe) : PipeNameKind::NotPipe) {
    case PipeNameKind::Local: break;
    case PipeNameKind::Remote: error = ERROR_BAD_NETPATH; return -1;
    case PipeNameKind::NotPipe: error = ERROR_INVALID_NAME; return -1;
  }
  std::string path = SocketPathOf(FoldName(pipe));
  SocketAddress address(path);
  if (!address.Valid()) {
    error = ERROR_FILE_NOT_FOUND;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = ErrorFromErrno(errno);
    return -1;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  auto remainingMs = [&]() -> int {
    if (waitMs == INFINITE) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<int64_t>(left, 1 << 30)) : 0;
  };
  auto fail = [&](DWORD code) {
    close(fd);
    error = code;
    return -1;
  };
  while (connect(fd, address.Get(), address.Length()) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {  // the server's queue of waiting clients is full
      if (remainingMs() == 0) return fail(ERROR_PIPE_BUSY);
      poll(nullptr, 0, 1);
      continue;
    }
    if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) return fail(ERROR_FILE_NOT_FOUND);
    return fail(ErrorFromErrno(errno));
  }
  // Only a server of root's or of the caller's own user is talked to: another user may have taken the
  // name first in the shared folder. (Root, the service, answers its users' own pipes.)
  ucred server{};
  socklen_t length = sizeof server;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &length) != 0) return fail(ErrorFromErrno(errno));
  if (server.uid != 0 && server.uid != geteuid() && geteuid() != 0) return fail(ERROR_ACCESS_DENIED);
  for (;;) {
    pollfd watch{fd, POLLIN, 0};
    int ready = poll(&watch, 1, remainingMs());
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return fail(ERROR_PIPE_BUSY);
    unsigned char header = 0;
    ssize_t got = recv(fd, &header, 1, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The server closed before it took the connection: the pipe is gone.
    if (got <= 0) return fail(got == 0 || errno == ECONNRESET ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
    if (header == kConnected && got == 1) break;
    return fail(header == kRefused ? ERROR_ACCESS_DENIED : ERROR_INVALID_DATA);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The wait of NMPWAIT_USE_DEFAULT_WAIT: the pipe's default when its server is in this process.
DWORD DefaultWaitOf(LPCWSTR name) {
  std::wstring pipe;
  if (ParsePipePath(name, pipe) != PipeNameKind::Local) return kDefaultWaitMs;
  std::lock_guard<std::mutex> guard(TableLock());
  auto it = Servers().find(FoldName(pipe));
  return it == Servers().end() ? kDefaultWaitMs : it->second->defaultWaitMs;
}

// The connection of a pipe end that reads or writes, or null with the error: an instance without a
// client gives ERROR_PIPE_LISTENING.
std::shared_ptr<PipeConnection> ConnectionFor(PipeObject& pipe) {
  auto connection = pipe.Connection();
  if (!connection) SetLastError(ERROR_PIPE_LISTENING);
  return connection;
}

}  // namespace

bool IsPipeHandle(HANDLE handle) {
  HandlePin pin(handle);
  return pin && pin.get()->Kind() == HandleKind::Pipe;
}

BOOL ReadPipe(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  if (bytesRead) *bytesRead = 0;
  auto pipe = LookupPipe(handle);
  if (!pipe) return FALSE;
  if (overlapped || (buffer == nullptr && bytesToRead > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto connection = ConnectionFor(*pipe);
  return connection ? connection->Read(static_cast<char*>(buffer), bytesToRead, bytesRead, pipe->messageReads,
                                       pipe->messageLimitMs.load())
                    : FALSE;
}

BOOL WritePipe(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  auto pipe = LookupPipe(handle);
  if (!pipe) return FALSE;
  if (overlapped || (buffer == nullptr && bytesToWrite > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto connection = ConnectionFor(*pipe);
  return connection ? connection->Write(static_cast<const char*>(buffer), bytesToWrite, bytesWritten,
                                        pipe->messageLimitMs.load())
                    : FALSE;
}

BOOL FlushPipe(HANDLE handle) {
  auto pipe = LookupPipe(handle);
  if (!pipe) return FALSE;
  auto connection = ConnectionFor(*pipe);
  return connection ? connection->Flush(pipe->messageLimitMs.load()) : FALSE;
}

}  // namespace platform

BOOL WaitForPipeMessage(HANDLE handle, DWORD milliseconds) {
  auto pipe = platform::LookupPipe(handle);
  if (!pipe) return FALSE;
  auto connection = platform::ConnectionFor(*pipe);
  if (!connection) return FALSE;
  if (connection->WaitReadable(milliseconds)) return TRUE;
  SetLastError(ERROR_SEM_TIMEOUT);
  return FALSE;
}

BOOL SetPipeMessageTimeout(HANDLE handle, DWORD milliseconds) {
  auto pipe = platform::LookupPipe(handle);
  if (!pipe) return FALSE;
  pipe->messageLimitMs.store(milliseconds);
  return TRUE;
}

namespace platform {

bool OpenPipeClient(LPCWSTR name, HANDLE& handle) {
  std::wstring pipe;
  if (ParsePipePath(name, pipe) == PipeNameKind::NotPipe) return false;
  handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  int fd = ConnectToServer(name, kDefaultWaitMs, error);
  if (fd < 0) {
    SetLastError(error);
    return true;
  }
  auto object = std::make_shared<PipeObject>();
  object->messageReads = false;
  object->connection = std::make_shared<PipeConnection>(fd);
  HANDLE made = InsertHandle(object);
  if (made) handle = made;
  return true;
}

}  // namespace platform

BOOL GetNamedPipeServerUid(LPCWSTR name, PULONG uid) {
  std::wstring pipe;
  if (name == nullptr || uid == nullptr || platform::ParsePipePath(name, pipe) != platform::PipeNameKind::Local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = platform::SocketPathOf(platform::FoldName(pipe));
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  *uid = st.st_uid;
  return TRUE;
}

namespace platform {

namespace test {
std::string PipeSocketPath(const std::wstring& pipeName) {
  std::wstring pipe;
  if (ParsePipePath(pipeName, pipe) != PipeNameKind::Local) return std::string();
  return SocketPathOf(FoldName(pipe));
}
}  // namespace test

}  // namespace platform

using namespace platform;

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD,
                        DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES securityAttributes) {
  std::wstring pipe;
  if (name == nullptr || ParsePipePath(name, pipe) != PipeNameKind::Local) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  if ((openMode & PIPE_ACCESS_DUPLEX) == 0 || maxInstances < 1 || maxInstances > PIPE_UNLIMITED_INSTANCES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  PipeGrant grant;
  if (!PipeGrantOf(securityAttributes ? securityAttributes->lpSecurityDescriptor : nullptr, grant))
    return INVALID_HANDLE_VALUE;
  const bool firstInstance = (openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0;
  std::wstring key = FoldName(pipe);
  std::shared_ptr<PipeServer> server;
  {
    std::lock_guard<std::mutex> guard(TableLock());
    auto it = Servers().find(key);
    if (it != Servers().end()) {
      server = it->second;
      if (firstInstance) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      if (server->instances >= server->maxInstances) {
        SetLastError(ERROR_PIPE_BUSY);
        return INVALID_HANDLE_VALUE;
      }
    } else {
      server = MakeServer(key, grant, maxInstances, defaultTimeOut);
      if (!server) return INVALID_HANDLE_VALUE;
      Servers()[key] = server;
    }
    ++server->instances;
  }
  auto object = std::make_shared<PipeObject>();
  object->server = server;
  object->messageReads = (pipeMode & PIPE_READMODE_MESSAGE) != 0;
  HANDLE handle = InsertHandle(object);
  return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL ConnectNamedPipe(HANDLE namedPipe, LPOVERLAPPED overlapped) {
  auto pipe = LookupPipe(namedPipe);
  if (!pipe) return FALSE;
  if (!pipe->server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (auto standing = pipe->Connection()) {
    SetLastError(PeerGone(standing->fd) ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED);
    return FALSE;
  }
  PipeServer& server = *pipe->server;
  for (;;) {
    int fd = accept4(server.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || !server.grant.Admits(peer.uid, server.ownerUid)) {
      SendHeader(fd, kRefused);
      CloseConnection(fd);
      continue;
    }
    // A client that stopped waiting before it was taken has closed its end.
    if (PeerGone(fd) || !SendHeader(fd, kConnected)) {
      CloseConnection(fd);
      continue;
    }
    auto connection = std::make_shared<PipeConnection>(fd);
    connection->peerPid = static_cast<DWORD>(peer.pid);
    std::lock_guard<std::mutex> guard(pipe->lock);
    pipe->connection = std::move(connection);
    return TRUE;
  }
}

BOOL DisconnectNamedPipe(HANDLE namedPipe) {
  auto pipe = LookupPipe(namedPipe);
  if (!pipe) return FALSE;
  if (!pipe->server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::shared_ptr<PipeConnection> ended;
  {
    std::lock_guard<std::mutex> guard(pipe->lock);
    ended.swap(pipe->connection);
  }
  // A read or write under way on another thread ends now; the socket closes when it lets go.
  if (ended) shutdown(ended->fd, SHUT_RDWR);
  return TRUE;
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId) {
  auto object = LookupPipe(pipe);
  if (!object) return FALSE;
  auto connection = object->server ? object->Connection() : nullptr;
  if (!connection || !clientProcessId) {
    SetLastError(connection ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *clientProcessId = connection->peerPid;
  return TRUE;
}

namespace platform {
namespace {

// The credentials the server's socket had when it began to listen, read from the connection of a
// client end; false with the last error for a server instance or another handle.
bool ServerCredentials(HANDLE pipe, ucred& server) {
  auto object = LookupPipe(pipe);
  if (!object) return false;
  auto connection = object->server ? nullptr : object->Connection();
  if (!connection) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  socklen_t length = sizeof server;
  if (getsockopt(connection->fd, SOL_SOCKET, SO_PEERCRED, &server, &length) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace platform

BOOL IsNamedPipeServerTrusted(HANDLE pipe) {
  ucred server{};
  if (!platform::ServerCredentials(pipe, server)) return FALSE;
  if (server.uid != 0 && server.uid != geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL GetNamedPipeServerSid(HANDLE pipe, PSID* sid) {
  ucred server{};
  if (sid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!platform::ServerCredentials(pipe, server)) return FALSE;
  auto* out = static_cast<SID*>(std::calloc(1, sizeof(SID)));
  if (out == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  out->Revision = 1;
  out->SubAuthorityCount = 2;
  out->IdentifierAuthority[5] = 22;  // S-1-22-1-<uid>: a Unix user
  out->SubAuthority[0] = 1;
  out->SubAuthority[1] = server.uid;
  *sid = out;
  return TRUE;
}

BOOL WaitNamedPipeW(LPCWSTR name, DWORD) {
  std::wstring pipe;
  switch (name ? ParsePipePath(name, pipe) : PipeNameKind::NotPipe) {
    case PipeNameKind::Local: break;
    case PipeNameKind::Remote: SetLastError(ERROR_BAD_NETPATH); return FALSE;
    case PipeNameKind::NotPipe: SetLastError(ERROR_INVALID_NAME); return FALSE;
  }
  std::string path = SocketPathOf(FoldName(pipe));
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || ProbeListener(path) == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL CallNamedPipeW(LPCWSTR name, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                    LPDWORD bytesRead, DWORD timeOut) {
  if (bytesRead) *bytesRead = 0;
  if (name == nullptr || (inBuffer == nullptr && inBufferSize > 0) || (outBuffer == nullptr && outBufferSize > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  int fd = ConnectToServer(name, timeOut == NMPWAIT_USE_DEFAULT_WAIT ? DefaultWaitOf(name) : timeOut, error);
  if (fd < 0) {
    SetLastError(error == ERROR_PIPE_BUSY ? ERROR_SEM_TIMEOUT : error);
    return FALSE;
  }
  PipeConnection connection(fd);
  if (!connection.Write(static_cast<const char*>(inBuffer), inBufferSize, nullptr, INFINITE)) return FALSE;
  return connection.Read(static_cast<char*>(outBuffer), outBufferSize, bytesRead, true, INFINITE);
}

BOOL CallNamedPipeA(LPCSTR name, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                    LPDWORD bytesRead, DWORD timeOut) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring wide = Utf8ToWide(name, std::strlen(name));
  return CallNamedPipeW(wide.c_str(), inBuffer, inBufferSize, outBuffer, outBufferSize, bytesRead, timeOut);
}
