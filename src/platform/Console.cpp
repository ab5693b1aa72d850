// The console: the terminal the process has, raw single-byte reads for _kbhit/_getch, and control events
// from signals. A signal handler only writes the signal's number to a pipe; a watcher thread reads it and
// runs the handlers on a new thread, where they may take locks and log.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cwchar>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ConsoleInternal.h"
#include "PathsInternal.h"
#include "win_console.h"
#include "win_error.h"
#include "win_path.h"
#include "win_thread.h"

namespace platform {
namespace {

std::mutex g_handlersLock;
std::vector<PHANDLER_ROUTINE> g_handlers;  // under g_handlersLock, in the order they were added
bool g_ignoreCtrlC = false;                // under g_handlersLock
int g_signalPipe[2] = {-1, -1};

// Set after _getch returned the 0 of an Alt+F4 at the end of input: the next call gives 107.
std::atomic<bool> g_pendingSecondByte{false};
constexpr int kAltF4Second = 107;

DWORD CtrlTypeOf(int sig) {
  switch (sig) {
    case SIGINT: return CTRL_C_EVENT;
    case SIGQUIT: return CTRL_BREAK_EVENT;
    // The system ends the processes of a session (or the whole system) with SIGTERM.
    case SIGTERM: return CTRL_SHUTDOWN_EVENT;
    default: return CTRL_CLOSE_EVENT;
  }
}

void OnSignal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  ssize_t ignored = write(g_signalPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// Runs the handlers for one event, last added first; when none takes it, the signal's default action
// ends the process.
void DispatchEvent(int sig) {
  std::vector<PHANDLER_ROUTINE> handlers;
  {
    std::lock_guard<std::mutex> guard(g_handlersLock);
    handlers = g_handlers;
  }
  DWORD type = CtrlTypeOf(sig);
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    if ((*it)(type)) return;
  }
  signal(sig, SIG_DFL);
  kill(getpid(), sig);
}

void WatchSignals() {
  for (;;) {
    unsigned char byte;
    ssize_t n = read(g_signalPipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    // Decided here, in the order the signals came, not on the event's own thread.
    {
      std::lock_guard<std::mutex> guard(g_handlersLock);
      if (byte == SIGINT && g_ignoreCtrlC) continue;
    }
    std::thread(DispatchEvent, static_cast<int>(byte)).detach();
  }
}

void InstallSignalWatch() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
    std::thread([] {
      SetThreadDescription(GetCurrentThread(), L"WatchSignals");
      WatchSignals();
    }).detach();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaction(sig, &action, nullptr);
  });
}

// Makes standard input a raw terminal for one read and puts the old mode back.
class RawInput {
 public:
  RawInput() {
    m_terminal = isatty(0) && tcgetattr(0, &m_saved) == 0;
    if (!m_terminal) return;
    termios raw = m_saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
  }
  ~RawInput() {
    if (m_terminal) tcsetattr(0, TCSANOW, &m_saved);
  }

 private:
  bool m_terminal = false;
  termios m_saved{};
};

}  // namespace

bool IsConsoleDeviceName(const wchar_t* name) {
  if (!name) return false;
  // Only names of the two devices' lengths can be one of them (and most are not: spare them the copy).
  size_t length = std::wcslen(name);
  if (length != 6 && length != 7) return false;
  std::wstring upper(name, length);
  for (auto& ch : upper) ch = UpperChar(ch);
  return upper == L"CONOUT$" || upper == L"CONIN$";
}

int OpenConsoleDevice(const wchar_t* name, bool write) {
  if (!IsConsoleDeviceName(name)) {
    errno = ENOENT;
    return -1;
  }
  int fd = open("/dev/tty", (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) return fd;
  bool output = UpperChar(name[3]) == L'O';
  return fcntl(output ? 1 : 0, F_DUPFD_CLOEXEC, 0);
}

}  // namespace platform

using namespace platform;

BOOL AllocConsole() { return TRUE; }

BOOL FreeConsole() { return TRUE; }

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  InstallSignalWatch();
  std::lock_guard<std::mutex> guard(g_handlersLock);
  if (!handler) {
    g_ignoreCtrlC = add != FALSE;
    return TRUE;
  }
  if (add) {
    g_handlers.push_back(handler);
    return TRUE;
  }
  auto it = std::find(g_handlers.rbegin(), g_handlers.rend(), handler);
  if (it == g_handlers.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_handlers.erase(std::next(it).base());
  return TRUE;
}

int _kbhit() {
  if (g_pendingSecondByte) return 1;
  RawInput raw;
  pollfd fd{0, POLLIN, 0};
  return poll(&fd, 1, 0) > 0 ? 1 : 0;
}

int _getch() {
  if (g_pendingSecondByte.exchange(false)) return kAltF4Second;
  RawInput raw;
  unsigned char byte = 0;
  ssize_t n;
  do {
    n = read(0, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) return byte;
  g_pendingSecondByte = true;
  return 0;
}
