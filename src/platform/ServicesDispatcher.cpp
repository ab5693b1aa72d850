// The service process's side: the dispatcher that runs the service's main function and answers the
// manager's controls on <runtime>/services/<name>.ctl, one request and answer per connection. The
// system's suspend and resume come from the login manager's PrepareForSleep signal on the system bus
// (only the login manager's own name is listened to, which only the system may own there); drives come
// and go with the mount table: a drive whose folder becomes a mount point arrives, one whose folder stops
// being one is removed.
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LoginManagerInternal.h"
#include "MountTableInternal.h"
#include "PathsInternal.h"
#include "RegistryInternal.h"
#include "ServicesInternal.h"
#include "SocketAddressInternal.h"
#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "dbt.h"
#include "win_events.h"
#include "windows.h"
#include "win_thread.h"

namespace platform {
namespace {

struct Dispatcher {
  std::mutex lock;
  std::wstring name;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  SERVICE_STATUS status{};
  std::atomic<bool> stopped{false};
  // Held around each call of the handler: controls and raised events reach it one at a time, as the
  // manager's controls do on Windows. Recursive, so a handler may raise an event itself.
  std::recursive_mutex calls;
};

// Set by SIGUSR1 (the system resumed); the dispatcher's loop hands the power event on.
volatile std::sig_atomic_t g_resumeRaised = 0;

void OnResumeSignal(int) { g_resumeRaised = 1; }

Dispatcher& TheDispatcher() {
  static Dispatcher* d = new Dispatcher;
  return *d;
}

// Which control needs which accepted bit; controls without one are always passed on.
DWORD AcceptBitFor(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_SHUTDOWN: return SERVICE_ACCEPT_SHUTDOWN;
    case SERVICE_CONTROL_POWEREVENT: return SERVICE_ACCEPT_POWEREVENT;
    case SERVICE_CONTROL_SESSIONCHANGE: return SERVICE_ACCEPT_SESSIONCHANGE;
    default: return 0;
  }
}

// Hands a control to the handler when the service accepts it; the result as ControlService reports it.
DWORD Deliver(DWORD control, DWORD eventType, LPVOID eventData) {
  Dispatcher& d = TheDispatcher();
  LPHANDLER_FUNCTION_EX handler;
  LPVOID context;
  DWORD accepted;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    handler = d.handler;
    context = d.context;
    accepted = d.status.dwControlsAccepted;
  }
  DWORD bit = AcceptBitFor(control);
  if (control != SERVICE_CONTROL_INTERROGATE && ((bit && !(accepted & bit)) || !handler))
    return ERROR_INVALID_SERVICE_CONTROL;
  if (!handler) return NO_ERROR;
  std::lock_guard<std::recursive_mutex> one(d.calls);
  DWORD result = handler(control, eventType, eventData, context);
  return result == ERROR_CALL_NOT_IMPLEMENTED ? ERROR_INVALID_SERVICE_CONTROL : result;
}

// The login manager's sleep signal: true before the system sleeps, false once it has resumed.
int OnPrepareForSleep(sd_bus_message* message, void*, sd_bus_error*) {
  int sleeping = 0;
  if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
  Deliver(SERVICE_CONTROL_POWEREVENT, sleeping ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND, nullptr);
  return 0;
}


// One request: the control, its event type, the size of its event data and the data (device events
// carry their broadcast record); the answer is the result and the status record.
void Answer(int client) {
  Dispatcher& d = TheDispatcher();
  DWORD header[3] = {0, 0, 0};
  if (recv(client, header, sizeof header, MSG_WAITALL) != sizeof header) return;
  alignas(8) unsigned char data[kMaxServiceEventData];
  if (header[2] > sizeof data) return;
  if (header[2] > 0 && recv(client, data, header[2], MSG_WAITALL) != static_cast<ssize_t>(header[2])) return;
  DWORD reply[1 + sizeof(SERVICE_STATUS) / sizeof(DWORD)];
  reply[0] = Deliver(header[0], header[1], header[2] > 0 ? data : nullptr);
  {
    std::lock_guard<std::mutex> guard(d.lock);
    std::memcpy(&reply[1], &d.status, sizeof d.status);
  }
  send(client, reply, sizeof reply, MSG_NOSIGNAL);
}

}  // namespace
}  // namespace platform

using namespace platform;

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
  std::string envName = Setting("TARVO_SERVICE_NAME");
  if (envName.empty()) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  if (!serviceTable || !serviceTable[0].lpServiceProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Dispatcher& d = TheDispatcher();
  std::wstring name = Utf8ToWide(envName.data(), envName.size());
  {
    std::lock_guard<std::mutex> guard(d.lock);
    d.name = name;
    d.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    d.status.dwCurrentState = SERVICE_START_PENDING;
  }
  MakeFolders(ServicesFolder(), 0755);
  std::string path = ServiceFile(name, ".ctl");
  unlink(path.c_str());
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SocketAddress address(path);
  // Only the owner (and root) may send controls.
  mode_t old = umask(0177);
  bool bound = listener >= 0 && address.Valid() && bind(listener, address.Get(), address.Length()) == 0 &&
               listen(listener, 8) == 0;
  umask(old);
  if (!bound) {
    if (listener >= 0) close(listener);
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  std::ofstream(ServiceFile(name, ".pid")) << getpid() << '\n';

  std::vector<wchar_t> nameBuffer(name.begin(), name.end());
  nameBuffer.push_back(0);
  LPWSTR argv[] = {nameBuffer.data(), nullptr};
  LPSERVICE_MAIN_FUNCTIONW main = serviceTable[0].lpServiceProc;
  std::thread serviceMain([main, &argv] {
    SetThreadDescription(GetCurrentThread(), L"ServiceMain");
    main(1, argv);
  });

  struct sigaction resume{};
  resume.sa_handler = OnResumeSignal;
  sigemptyset(&resume.sa_mask);
  sigaction(SIGUSR1, &resume, nullptr);
  // Without a system bus the resume comes only from SIGUSR1.
  sd_bus* bus = OpenLoginManagerSignals({{"PrepareForSleep", OnPrepareForSleep}});
  if (bus && !ProcessBus(bus)) bus = sd_bus_flush_close_unref(bus);
  MountTableWatch mounts;
  while (!d.stopped.load()) {
    if (g_resumeRaised) {
      g_resumeRaised = 0;
      Deliver(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, nullptr);
    }
    pollfd p[3] = {{listener, POLLIN, 0}, {mounts.Fd(), POLLPRI, 0}, {-1, 0, 0}};
    if (bus) {
      p[2].fd = sd_bus_get_fd(bus);
      const int events = sd_bus_get_events(bus);
      p[2].events = static_cast<short>(events < 0 ? POLLIN : events);
    }
    if (poll(p, 3, 100) <= 0) continue;
    if (bus && p[2].revents != 0 && !ProcessBus(bus)) bus = sd_bus_flush_close_unref(bus);
    if (p[1].revents & (POLLPRI | POLLERR)) {
      // The mount table changed: the drives whose folders were mounted or unmounted.
      DWORD gone = 0, arrived = 0;
      mounts.Changes(gone, arrived);
      if (gone) platform::events::RaiseVolumeRemoval(gone);
      if (arrived) platform::events::RaiseVolumeArrival(arrived);
    }
    if ((p[0].revents & POLLIN) == 0) continue;
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Answer(client);
    close(client);
  }
  if (bus) sd_bus_flush_close_unref(bus);
  serviceMain.join();
  close(listener);
  unlink(path.c_str());
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR, LPHANDLER_FUNCTION_EX handler, LPVOID context) {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> guard(d.lock);
  if (d.name.empty()) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  d.handler = handler;
  d.context = context;
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(&d);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  Dispatcher& d = TheDispatcher();
  if (handle != reinterpret_cast<SERVICE_STATUS_HANDLE>(&d) || !status) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::wstring name;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    d.status = *status;
    name = d.name;
  }
  WriteServiceState(name, *status, getpid());
  if (status->dwCurrentState == SERVICE_STOPPED) d.stopped.store(true);
  return TRUE;
}

namespace {

// A volume broadcast of the unit mask for the process's service handler.
void RaiseVolumeEvent(DWORD eventType, DWORD unitMask) {
  DEV_BROADCAST_VOLUME volume{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, unitMask, 0};
  Deliver(SERVICE_CONTROL_DEVICEEVENT, eventType, &volume);
}

}  // namespace

namespace platform::events {

void RaisePower(DWORD eventType) { Deliver(SERVICE_CONTROL_POWEREVENT, eventType, nullptr); }
void RaiseVolumeArrival(DWORD unitMask) { RaiseVolumeEvent(DBT_DEVICEARRIVAL, unitMask); }
void RaiseVolumeRemoval(DWORD unitMask) { RaiseVolumeEvent(DBT_DEVICEREMOVECOMPLETE, unitMask); }

}  // namespace platform::events
