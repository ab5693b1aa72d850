#include "XDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace tarvo::test {
namespace {

bool OnPath(const char* program) {
  const char* path = getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts the program in a process group of its own with its output on /dev/null; keep: a descriptor the
// child inherits (-1: none).
pid_t Spawn(const std::vector<std::string>& args, int keep) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A dup onto itself clears close-on-exec in the child only.
  if (keep >= 0) posix_spawn_file_actions_adddup2(&actions, keep, keep);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void End(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

XDisplay::XDisplay() {
#if defined(__SANITIZE_THREAD__)
  // On a real display the toolkit reads the X connection on a thread of its own, whose locking the
  // thread checker cannot see (the toolkit is not built for it): the window tests on a display run in
  // the address build only.
  m_reason = "the toolkit's X connection thread under ThreadSanitizer";
  return;
#endif
  for (const char* program : {"Xvfb", "openbox", "trayer"}) {
    if (!OnPath(program)) {
      m_reason = std::string("no ") + program + " here for the window tests (tools/deps.sh installs it)";
      return;
    }
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    m_reason = "pipe failed";
    return;
  }
  // Xvfb writes the display number it took to the descriptor -displayfd names once it accepts clients.
  m_server = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                    "tcp", "-noreset"},
                   fds[1]);
  close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (m_server > 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{fds[0], POLLIN, 0};
    if (poll(&wait, 1, 200) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    m_reason = "Xvfb did not start";
    Stop();
    return;
  }
  std::string display = ":" + number;
  SaveEnvironment("DISPLAY");
  SaveEnvironment("QT_QPA_PLATFORM");
  SaveEnvironment("WAYLAND_DISPLAY");
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("WAYLAND_DISPLAY");
  // The window manager and the tray own their selections before the first window is made: a window made
  // earlier is neither framed nor placed by the manager, and a tray icon made earlier finds no tray.
  m_helpers.push_back(Spawn({"openbox", "--sm-disable"}, -1));
  if (!WaitForOwner("WM_S0")) {
    m_reason = "openbox did not take the display";
    Stop();
    return;
  }
  // The tray maps its strip through the window manager, which leaves it out of the work area: windows
  // placed before (a notification popup at the work area's corner) would cover the tray. Now and then
  // the strip stays unmapped (its map request lost while the manager starts): the tray is started
  // again then.
  bool trayReady = false;
  for (int attempt = 0; attempt < 3 && !trayReady; ++attempt) {
    const pid_t tray = Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                              "32", "--SetDockType", "true", "--SetPartialStrut", "true", "--transparent", "false"},
                             -1);
    trayReady = WaitForOwner("_NET_SYSTEM_TRAY_S0") && WaitForWorkAreaBelowTray();
    if (trayReady) m_helpers.push_back(tray);
    else End(tray);
  }
  if (!trayReady) {
    m_reason = "trayer did not take the notification area";
    Stop();
    return;
  }
  m_display = display;
}

XDisplay::~XDisplay() {
  Stop();
  for (auto& [name, value] : m_saved) {
    if (value.first)
      setenv(name.c_str(), value.second.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

bool XDisplay::WaitForOwner(const char* selection) {
  Display* connection = XOpenDisplay(nullptr);
  if (!connection) return false;
  Atom atom = XInternAtom(connection, selection, False);
  bool owned = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!owned && std::chrono::steady_clock::now() < deadline) {
    owned = XGetSelectionOwner(connection, atom) != None;
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(connection);
  return owned;
}

bool XDisplay::WaitForWorkAreaBelowTray() {
  Display* connection = XOpenDisplay(nullptr);
  if (!connection) return false;
  const Atom workArea = XInternAtom(connection, "_NET_WORKAREA", False);
  const int height = DisplayHeight(connection, DefaultScreen(connection));
  bool ready = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(connection, DefaultRootWindow(connection), workArea, 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32 && count >= 4) {
      const auto* values = reinterpret_cast<const long*>(data);
      ready = values[1] + values[3] < height;
    }
    if (data) XFree(data);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(connection);
  return ready;
}

void XDisplay::SaveEnvironment(const char* name) {
  const char* value = getenv(name);
  m_saved.push_back({name, {value != nullptr, value ? value : ""}});
}

void XDisplay::Stop() {
  for (auto it = m_helpers.rbegin(); it != m_helpers.rend(); ++it) End(*it);
  m_helpers.clear();
  End(m_server);
  m_server = -1;
}

std::string ScreenshotPath(const std::string& name) {
  std::filesystem::path folder(TARVO_SCREENSHOT_DIR);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return (folder / (name + ".png")).string();
}

}  // namespace tarvo::test
