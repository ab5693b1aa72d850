// The login manager's signals on the system bus, and the system's broadcasts reaching the process's
// windows: the end of the login session, suspend and resume, drives that come and go.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>

#include <systemd/sd-login.h>

#include "LoginManagerInternal.h"
#include "MessagesInternal.h"
#include "MountTableInternal.h"
#include "dbt.h"
#include "win_events.h"
#include "win_message.h"
#include "win_thread.h"

namespace platform {

namespace {

constexpr char kLoginManagerName[] = "org.freedesktop.login1";

// Whether the message comes from the connection that owns the login manager's name now. The match rule's
// sender does not guard a signal addressed to this connection: the bus daemon delivers that to its
// destination whatever the rule says, so any local program could otherwise send one.
bool FromLoginManager(sd_bus* bus, sd_bus_message* message) {
  const char* sender = sd_bus_message_get_sender(message);
  if (!sender || *sender != ':') return false;
  sd_bus_creds* creds = nullptr;
  const char* owner = nullptr;
  const bool owns = sd_bus_get_name_creds(bus, kLoginManagerName, SD_BUS_CREDS_UNIQUE_NAME, &creds) >= 0 &&
                    sd_bus_creds_get_unique_name(creds, &owner) >= 0 && owner && std::strcmp(owner, sender) == 0;
  sd_bus_creds_unref(creds);
  return owns;
}

// The handler a subscription stands for, called only for the login manager's own signals; another
// sender's is ignored, said once a process on standard error.
int FromLoginManagerOnly(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  const auto* signal = static_cast<const LoginManagerSignal*>(userdata);
  if (FromLoginManager(sd_bus_message_get_bus(message), message)) return signal->handler(message, nullptr, error);
  static std::once_flag said;
  std::call_once(said, [&] {
    const char* sender = sd_bus_message_get_sender(message);
    std::fprintf(stderr, "platform: the login manager's signal %s came from %s, which does not own %s; ignored\n",
                 signal->member, sender ? sender : "an unnamed sender", kLoginManagerName);
  });
  return 0;
}

}  // namespace

sd_bus* OpenLoginManagerSignals(std::initializer_list<LoginManagerSignal> signals) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  for (const LoginManagerSignal& signal : signals) {
    // The subscription keeps its own copy of the signal, freed with it (and so with the bus).
    auto* kept = new LoginManagerSignal(signal);
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, kLoginManagerName, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            signal.member, FromLoginManagerOnly, kept) < 0) {
      delete kept;
      sd_bus_flush_close_unref(bus);
      return nullptr;
    }
    sd_bus_slot_set_destroy_callback(slot, [](void* userdata) { delete static_cast<LoginManagerSignal*>(userdata); });
    // The bus owns the subscription from here on.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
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

// The login manager's sleep signal: true before the system sleeps, false once it has resumed.
int OnPrepareForSleep(sd_bus_message* message, void*, sd_bus_error*) {
  int sleeping = 0;
  if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
  PostToOwnWindows(WM_POWERBROADCAST, sleeping ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND, 0);
  return 0;
}

// The volume record of the unit mask that a posted WM_DEVICECHANGE points to. The receiver reads it when
// the message comes, later than the post: each mask's record is made once and kept for the process's
// life, never changed (there are only as many as the drives' combinations that came or went together).
LPARAM VolumeRecord(DWORD unitMask) {
  static std::mutex lock;
  static auto* records = new std::map<DWORD, const DEV_BROADCAST_VOLUME*>;
  std::lock_guard<std::mutex> guard(lock);
  const DEV_BROADCAST_VOLUME*& record = (*records)[unitMask];
  if (!record) record = new DEV_BROADCAST_VOLUME{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, unitMask, 0};
  return reinterpret_cast<LPARAM>(record);
}

void Watch() {
  const bool inSession = !WatchedSession().empty();
  sd_bus* bus = inSession ? OpenLoginManagerSignals({{"SessionRemoved", OnSessionRemoved},
                                                     {"PrepareForShutdown", OnPrepareForShutdown},
                                                     {"PrepareForSleep", OnPrepareForSleep}})
                          : OpenLoginManagerSignals({{"PrepareForSleep", OnPrepareForSleep}});
  if (bus && !ProcessBus(bus)) bus = sd_bus_flush_close_unref(bus);
  MountTableWatch mounts;
  // Both last as long as the process: the watch ends only when neither is left.
  while (bus || mounts.Fd() >= 0) {
    pollfd p[2] = {{mounts.Fd(), POLLPRI, 0}, {-1, 0, 0}};
    if (bus) {
      p[1].fd = sd_bus_get_fd(bus);
      const int events = sd_bus_get_events(bus);
      p[1].events = static_cast<short>(events < 0 ? POLLIN : events);
    }
    if (poll(p, 2, -1) <= 0) continue;
    if (bus && p[1].revents != 0 && !ProcessBus(bus)) bus = sd_bus_flush_close_unref(bus);
    if (p[0].revents & (POLLPRI | POLLERR)) {
      DWORD gone = 0, arrived = 0;
      mounts.Changes(gone, arrived);
      if (gone) PostToOwnWindows(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, VolumeRecord(gone));
      if (arrived) PostToOwnWindows(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, VolumeRecord(arrived));
    }
  }
}

}  // namespace

void WatchSystemBroadcasts() {
  static std::once_flag once;
  std::call_once(once, [] {
    WatchedSession() = OwnSession();
    std::thread([] {
      SetThreadDescription(GetCurrentThread(), L"SystemWatch");
      Watch();
    }).detach();
  });
}

}  // namespace platform
