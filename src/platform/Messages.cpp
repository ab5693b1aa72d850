// Window messages between the user's processes: the windows of the bus file, the process's socket that
// takes posts for its windows, and the thread message queues.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ErrorsInternal.h"
#include "LoginManagerInternal.h"
#include "MessageBusInternal.h"
#include "MessagesInternal.h"
#include "SocketAddressInternal.h"
#include "StateFolders.h"
#include "StringsInternal.h"
#include "ToolhelpInternal.h"
#include "win_error.h"
#include "win_thread.h"
#include "win_time.h"

namespace platform {
namespace {

// Handles of bus windows: bit 62 keeps them apart from any address the user-interface part hands out;
// the process id and a counter make them unique across the user's processes.
constexpr uint64_t kWindowTag = 1ull << 62;

UiWindowHooks g_uiHooks;  // set during static initialisation, read-only afterwards

// Empty when the bus folder is not one to trust.
std::string SocketPath(int64_t pid) {
  const std::string folder = MessageBusFolder();
  return folder.empty() ? folder : folder + "/wm-" + std::to_string(pid) + ".sock";
}

bool PidExists(int64_t pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// --- Thread queues.

struct ThreadQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<MSG> messages;  // under lock
};

struct Queues {
  std::mutex lock;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> byThread;  // under lock
};

Queues& TheQueues() {
  static auto* queues = new Queues;  // never destroyed: threads may end during exit
  return *queues;
}

// Takes the calling thread's queue out of the table when the thread ends.
struct QueueOwner {
  DWORD thread = 0;
  ~QueueOwner() {
    if (!thread) return;
    Queues& queues = TheQueues();
    std::lock_guard<std::mutex> guard(queues.lock);
    queues.byThread.erase(thread);
  }
};
thread_local QueueOwner t_queueOwner;

std::shared_ptr<ThreadQueue> QueueOf(DWORD thread) {
  Queues& queues = TheQueues();
  std::lock_guard<std::mutex> guard(queues.lock);
  auto it = queues.byThread.find(thread);
  return it == queues.byThread.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadQueue> OwnQueue() {
  const DWORD self = GetCurrentThreadId();
  Queues& queues = TheQueues();
  std::lock_guard<std::mutex> guard(queues.lock);
  std::shared_ptr<ThreadQueue>& queue = queues.byThread[self];
  if (!queue) {
    queue = std::make_shared<ThreadQueue>();
    t_queueOwner.thread = self;
  }
  return queue;
}

bool Enqueue(DWORD thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(thread);
  if (!queue) return false;
  MSG item{window, message, wParam, lParam, GetTickCount(), {0, 0}};
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->messages.push_back(item);
  }
  queue->arrived.notify_all();
  if (g_uiHooks.wake) g_uiHooks.wake(thread);
  return true;
}

// How long the user interface's thread waits for its events before it looks at its queue again: a
// safety net only, as a queued message wakes the wait at once.
constexpr DWORD kUiPumpSliceMs = 1000;

bool Matches(const MSG& item, HWND window, UINT min, UINT max) {
  // A window filter takes that window's messages only: the quit message is the thread's (no window), so a
  // loop that drains one window's messages leaves it for the thread's own loop.
  if (window && item.hwnd != window) return false;
  if (item.message == WM_QUIT) return true;  // ends every loop, whatever range it filters
  return (min == 0 && max == 0) || (item.message >= min && item.message <= max);
}

// Takes (or, without remove, copies) the first matching message; with wait, until one comes.
// On the user interface's thread the wait delivers the interface's events meanwhile (its windows'
// posted messages, timers and input), as the thread's message loop does on Windows.
bool TakeMessage(LPMSG out, HWND window, UINT min, UINT max, bool remove, bool wait) {
  std::shared_ptr<ThreadQueue> queue = OwnQueue();
  const bool uiThread = wait && g_uiHooks.isUiThread && g_uiHooks.pump && g_uiHooks.isUiThread();
  std::unique_lock<std::mutex> guard(queue->lock);
  for (;;) {
    for (auto it = queue->messages.begin(); it != queue->messages.end(); ++it) {
      if (!Matches(*it, window, min, max)) continue;
      if (out) *out = *it;
      if (remove) queue->messages.erase(it);
      return true;
    }
    if (!wait) return false;
    if (uiThread) {
      guard.unlock();
      g_uiHooks.pump(kUiPumpSliceMs);
      guard.lock();
    } else {
      queue->arrived.wait(guard);
    }
  }
}

// --- The process's windows and the socket that takes posts for them.

// What another process sends for one post.
struct PostRecord {
  uint64_t window;
  uint64_t message;
  uint64_t wParam;
  uint64_t lParam;
};

struct LocalWindows {
  std::mutex lock;
  std::map<uint64_t, DWORD> owners;  // window -> owning thread, under lock
  uint64_t next = 1;                 // under lock
  int listener = -1;                 // under lock, while there are windows
  std::thread acceptor;              // under lock
  pid_t pid = 0;                     // the process the above belong to (a forked child starts afresh)
};

LocalWindows& TheWindows() {
  static auto* windows = new LocalWindows;  // never destroyed: posts may arrive during exit
  return *windows;
}

bool DeliverLocal(uint64_t window, UINT message, WPARAM wParam, LPARAM lParam) {
  LocalWindows& windows = TheWindows();
  DWORD thread = 0;
  {
    std::lock_guard<std::mutex> guard(windows.lock);
    auto it = windows.owners.find(window);
    if (it == windows.owners.end()) return false;
    thread = it->second;
  }
  return Enqueue(thread, reinterpret_cast<HWND>(window), message, wParam, lParam);
}

// Peers of another user are dropped unread; a record for a window that is gone is dropped too.
void AcceptPosts(int listener) {
  for (;;) {
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down with the last window
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool trusted = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                         (peer.uid == geteuid() || peer.uid == 0);
    timeval timeout{2, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    PostRecord record{};
    if (trusted && recv(client, &record, sizeof record, MSG_WAITALL) == static_cast<ssize_t>(sizeof record)) {
      const char answer = DeliverLocal(record.window, static_cast<UINT>(record.message),
                                       static_cast<WPARAM>(record.wParam), static_cast<LPARAM>(record.lParam))
                              ? 'O'
                              : 'X';
      send(client, &answer, 1, MSG_NOSIGNAL);
    }
    close(client);
  }
}

// Under the lock: the socket is there while the process has windows.
bool StartListening_(LocalWindows& windows) {
  if (windows.pid != getpid()) {
    // A forked child has no acceptor of its own: what it inherited belongs to its parent.
    // Its thread object names the parent's thread: it is moved aside and never touched again.
    windows.owners.clear();
    windows.listener = -1;
    if (windows.acceptor.joinable()) new std::thread(std::move(windows.acceptor));
    windows.pid = getpid();
  }
  if (windows.listener >= 0) return true;
  const std::string path = SocketPath(getpid());
  if (path.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  unlink(path.c_str());
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SocketAddress address(path);
  const mode_t old = umask(0177);
  const bool bound = listener >= 0 && address.Valid() && bind(listener, address.Get(), address.Length()) == 0 &&
                     listen(listener, 16) == 0;
  umask(old);
  if (!bound) {
    SetLastErrorFromErrno(errno, &path);
    if (listener >= 0) close(listener);
    return false;
  }
  windows.listener = listener;
  windows.acceptor = std::thread([listener] {
    SetThreadDescription(GetCurrentThread(), L"AcceptPosts");
    AcceptPosts(listener);
  });
  return true;
}

// A listener taken out of service, to be ended outside the lock: its acceptor may be waiting for the
// lock to hand a post on.
struct RetiredListener {
  int listener = -1;
  std::thread acceptor;
  ~RetiredListener() {
    if (listener < 0) return;
    shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    close(listener);
  }
};

// Under the lock: the last window went. The socket's name goes at once, so that a window made meanwhile
// binds a fresh one.
void StopListening_(LocalWindows& windows, RetiredListener& retired) {
  if (windows.listener < 0) return;
  const std::string path = SocketPath(getpid());
  if (!path.empty()) unlink(path.c_str());
  retired.listener = windows.listener;
  retired.acceptor = std::move(windows.acceptor);
  windows.listener = -1;
}

// Sends the post to the window's process; false when it is gone or refused it.
bool SendPost(int64_t pid, uint64_t window, UINT message, WPARAM wParam, LPARAM lParam) {
  const std::string path = SocketPath(pid);
  if (path.empty()) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  SocketAddress address(path);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const PostRecord record{window, message, static_cast<uint64_t>(wParam), static_cast<uint64_t>(lParam)};
  char answer = 0;
  const bool sent = address.Valid() && connect(fd, address.Get(), address.Length()) == 0 &&
                    send(fd, &record, sizeof record, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof record) &&
                    recv(fd, &answer, 1, 0) == 1 && answer == 'O';
  close(fd);
  return sent;
}

struct WindowRow {
  uint64_t window;
  int64_t pid;
};

// The bus windows (of the title, or all); rows of processes that ended are removed.
std::vector<WindowRow> BusWindows(const std::string* title) {
  std::vector<WindowRow> rows, dead;
  BusFile bus;
  {
    auto query = title ? bus.Prepare("SELECT hwnd, pid FROM windows WHERE title = ?1 ORDER BY hwnd")
                       : bus.Prepare("SELECT hwnd, pid FROM windows ORDER BY hwnd");
    if (title) query.Bind(*title);
    while (query.Row()) {
      WindowRow row{static_cast<uint64_t>(query.Int(0)), query.Int(1)};
      (PidExists(row.pid) ? rows : dead).push_back(row);
    }
  }
  for (const WindowRow& row : dead) bus.Prepare("DELETE FROM windows WHERE hwnd = ?1").Bind(static_cast<int64_t>(row.window)).Run();
  return rows;
}

bool PostToBusWindow(uint64_t window, int64_t pid, UINT message, WPARAM wParam, LPARAM lParam) {
  if (pid == getpid()) return DeliverLocal(window, message, wParam, lParam);
  return SendPost(pid, window, message, wParam, lParam);
}

}  // namespace

void SetUiWindowHooks(const UiWindowHooks& hooks) { g_uiHooks = hooks; }

void PostToOwnWindows(UINT message, WPARAM wParam, LPARAM lParam) {
  std::vector<uint64_t> own;
  {
    LocalWindows& windows = TheWindows();
    std::lock_guard<std::mutex> guard(windows.lock);
    if (windows.pid != getpid()) return;
    for (const auto& [window, thread] : windows.owners) own.push_back(window);
  }
  for (uint64_t window : own) DeliverLocal(window, message, wParam, lParam);
}

bool UiMetric(int index, int& value) {
  return g_uiHooks.metric && g_uiHooks.isUiThread && g_uiHooks.isUiThread() && g_uiHooks.metric(index, value);
}

namespace {
std::atomic<int> g_beeps{0};
}  // namespace

int test::BeepCount() { return g_beeps.load(); }

}  // namespace platform

BOOL MessageBeep(UINT type) {
  ++platform::g_beeps;
  if (platform::g_uiHooks.beep) platform::g_uiHooks.beep(type);
  return TRUE;
}

using namespace platform;

HWND CreateWindowExW(DWORD, LPCWSTR, LPCWSTR windowName, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID) {
  OwnQueue();
  LocalWindows& windows = TheWindows();
  RetiredListener retired;  // ended after the lock is let go
  std::lock_guard<std::mutex> guard(windows.lock);
  if (!StartListening_(windows)) return nullptr;
  const uint64_t window = kWindowTag | (static_cast<uint64_t>(getpid()) << 20) | (windows.next++ & 0xFFFFF);
  const std::wstring title = windowName ? windowName : L"";
  BusFile bus;
  if (!bus.Prepare("INSERT OR REPLACE INTO windows(hwnd, pid, title) VALUES(?1, ?2, ?3)")
           .Bind(static_cast<int64_t>(window))
           .Bind(static_cast<int64_t>(getpid()))
           .Bind(WideToUtf8(title.data(), title.size()))
           .Run()) {
    if (windows.owners.empty()) StopListening_(windows, retired);
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  windows.owners[window] = GetCurrentThreadId();
  // The system's broadcasts (the end of the login session, suspend and resume, drives) reach the
  // process's windows from now on.
  WatchSystemBroadcasts();
  return reinterpret_cast<HWND>(window);
}

BOOL DestroyWindow(HWND window) {
  BOOL destroyed = FALSE;
  if (g_uiHooks.destroy && g_uiHooks.destroy(window, destroyed)) return destroyed;
  const uint64_t value = reinterpret_cast<uint64_t>(window);
  LocalWindows& windows = TheWindows();
  RetiredListener retired;  // ended after the lock is let go
  std::lock_guard<std::mutex> guard(windows.lock);
  if (windows.pid != getpid() || !windows.owners.erase(value)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  BusFile().Prepare("DELETE FROM windows WHERE hwnd = ?1").Bind(static_cast<int64_t>(value)).Run();
  if (windows.owners.empty()) StopListening_(windows, retired);
  return TRUE;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  if (g_uiHooks.find)
    if (HWND found = g_uiHooks.find(className, windowName)) return found;
  if (!windowName) return nullptr;
  const std::string title = WideToUtf8(windowName, std::wcslen(windowName));
  std::vector<WindowRow> rows = BusWindows(&title);
  return rows.empty() ? nullptr : reinterpret_cast<HWND>(rows.front().window);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  BOOL result = FALSE;
  if (window != HWND_BROADCAST && g_uiHooks.post && g_uiHooks.post(window, message, wParam, lParam, result))
    return result;
  const uint64_t value = reinterpret_cast<uint64_t>(window);
  if (window == HWND_BROADCAST) {
    for (const WindowRow& row : BusWindows(nullptr)) PostToBusWindow(row.window, row.pid, message, wParam, lParam);
    return TRUE;
  }
  if (value & kWindowTag) {
    const int64_t pid = static_cast<int64_t>((value & ~kWindowTag) >> 20);
    if (PidExists(pid) && PostToBusWindow(value, pid, message, wParam, lParam)) return TRUE;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Enqueue(threadId, nullptr, message, wParam, lParam)) return TRUE;
  pid_t other = 0;
  if (message == WM_QUIT && ForeignThreadProcess(threadId, other) && kill(other, SIGTERM) == 0) return TRUE;
  SetLastError(ERROR_INVALID_THREAD_ID);
  return FALSE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (const WindowRow& row : BusWindows(nullptr))
    if (!proc(reinterpret_cast<HWND>(row.window), param)) return FALSE;
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  DWORD thread = 0, process = 0;
  if (!(g_uiHooks.owner && g_uiHooks.owner(window, thread, process))) {
    const uint64_t value = reinterpret_cast<uint64_t>(window);
    const int64_t pid = static_cast<int64_t>((value & ~kWindowTag) >> 20);
    if ((value & kWindowTag) && PidExists(pid)) {
      process = static_cast<DWORD>(pid);
      // A window of this process belongs to the thread that made it; of another, to its main thread.
      thread = process;
      if (process == static_cast<DWORD>(getpid())) {
        LocalWindows& windows = TheWindows();
        std::lock_guard<std::mutex> guard(windows.lock);
        auto owner = windows.owners.find(value);
        thread = owner == windows.owners.end() ? 0 : owner->second;
        if (!thread) process = 0;
      }
    }
  }
  if (processId) *processId = process;
  return thread;
}

BOOL GetMessageW(LPMSG message, HWND window, UINT min, UINT max) {
  MSG item{};
  TakeMessage(&item, window, min, max, true, true);
  if (message) *message = item;
  return item.message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG message, HWND window, UINT min, UINT max, UINT remove) {
  // Messages posted to a window of the user interface wait in its own queue.
  MSG posted{};
  if (window && (remove & PM_REMOVE) && g_uiHooks.take && g_uiHooks.take(window, min, max, posted)) {
    if (message) *message = posted;
    return TRUE;
  }
  return TakeMessage(message, window, min, max, (remove & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
  OwnQueue();
  Enqueue(GetCurrentThreadId(), nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG*) { return 0; }
