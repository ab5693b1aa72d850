// The login manager's signals on the system bus, and the end of the login session reaching the
// process's windows.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <systemd/sd-login.h>

#include "LoginManagerInternal.h"
#include "MessagesInternal.h"
#include "win_message.h"
#include "win_thread.h"

namespace platform {

sd_bus* OpenLoginManagerSignals(std::initializer_list<LoginManagerSignal> signals) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  for (const LoginManagerSignal& signal : signals) {
    if (sd_bus_match_signal(bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", signal.member, signal.handler, nullptr) < 0) {
      sd_bus_flush_close_unref(bus);
      return nullptr;
    }
  }
  return bus;
}

bool ProcessBus(sd_bus* bus) {
  for (;;) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return false;
    if (processed == 0) return true;
  }
}

namespace {

// The process's login session; empty outside one.
std::string OwnSession() {
  if (const char* named = std::getenv("XDG_SESSION_ID"); named && *named) return named;
  char* session = nullptr;
  if (sd_pid_get_session(0, &session) < 0 || !session) return std::string();
  std::string id = session;
  std::free(session);
  return id;
}

std::string& WatchedSession() {
  static auto* session = new std::string;  // written once, before the watch starts
  return *session;
}

// Set while a shutdown the login manager announced may still be called off (the watch's thread only).
bool g_shutdownAnnounced = false;

void EndSession(LPARAM how) {
  PostToOwnWindows(WM_QUERYENDSESSION, 0, how);
  PostToOwnWindows(WM_ENDSESSION, TRUE, how);
}

int OnSessionRemoved(sd_bus_message* message, void*, sd_bus_error*) {
  const char* session = nullptr;
  const char* path = nullptr;
  if (sd_bus_message_read(message, "so", &session, &path) < 0 || !session) return 0;
  if (WatchedSession() == session) EndSession(static_cast<LPARAM>(ENDSESSION_LOGOFF));
  return 0;
}

int OnPrepareForShutdown(sd_bus_message* message, void*, sd_bus_error*) {
  int going = 0;
  if (sd_bus_message_read(message, "b", &going) < 0) return 0;
  if (going) {
    g_shutdownAnnounced = true;
    EndSession(0);
  } else if (g_shutdownAnnounced) {
    g_shutdownAnnounced = false;
    PostToOwnWindows(WM_ENDSESSION, FALSE, 0);
  }
  return 0;
}

void Watch() {
  sd_bus* bus = OpenLoginManagerSignals(
      {{"SessionRemoved", OnSessionRemoved}, {"PrepareForShutdown", OnPrepareForShutdown}});
  if (!bus) return;
  // The connection lives as long as the process: the watch ends only with the bus.
  while (ProcessBus(bus) && sd_bus_wait(bus, UINT64_MAX) >= 0) {
  }
  sd_bus_flush_close_unref(bus);
}

}  // namespace

void WatchForSessionEnd() {
  static std::once_flag once;
  std::call_once(once, [] {
    WatchedSession() = OwnSession();
    if (WatchedSession().empty()) return;
    std::thread([] {
      SetThreadDescription(GetCurrentThread(), L"LoginWatch");
      Watch();
    }).detach();
  });
}

}  // namespace platform
