/*
 * Queries, starts, stops, searches and configures Windows services through the service control
 * manager. The three yes-or-no queries and StartNamedService rely on QueryServiceState, which
 * opens and closes its own handles each time. The functions that set configuration work on a
 * service handle that the caller opened and still owns.
 */
#include "ServiceControl.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "LogFile.h"
#include "SystemInfo.h"

namespace {

constexpr DWORD kFullServiceAccess = 0xF003F;

// Changes ASCII letters only and keeps all other characters, so names compare without regard to
// case just within ASCII.
std::wstring Lower(const std::wstring& text) {
  std::wstring out(text);
  for (auto& ch : out)
    if (ch < 128) ch = static_cast<wchar_t>(std::tolower(static_cast<int>(ch)));
  return out;
}

std::wstring Hex(DWORD value) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"%x", static_cast<unsigned>(value));
  return buffer;
}

}  // namespace

// All three flags start false and are raised only by a call that succeeds, so a failure reads as
// "no". The thread's last error is 0 on return; the reason for a failure goes to the log only.
void QueryServiceState(const std::wstring& name, bool& installed, bool& enabled, bool& running) {
  SetLastError(0);
  installed = enabled = running = false;
  LogClient log("SRV");
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, 0);
  if (!manager) {
    log.LastError(L"OpenSCManager");
    SetLastError(0);
    return;
  }
  // Any failed open, a denied access included, leaves installed false, not just a service that
  // does not exist.
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), GENERIC_READ);
  if (!service) {
    log.LastError(L"OpenService " + name);
  } else {
    installed = true;
    // The structure is followed in the same buffer by the strings it points to, so the buffer has
    // to be larger than the structure itself.
    std::vector<BYTE> buffer(1024 * sizeof(WCHAR));
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed))
      enabled = config->dwStartType != SERVICE_DISABLED;
    else
      log.LastError(L"QueryServiceConfig " + name);
    SERVICE_STATUS status{};
    // Only SERVICE_RUNNING counts: a service that is still starting, stopping or paused is
    // reported as not running.
    if (QueryServiceStatus(service, &status))
      running = status.dwCurrentState == SERVICE_RUNNING;
    else
      log.LastError(L"QueryServiceStatus " + name);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  SetLastError(0);
}

bool IsServiceInstalled(const std::wstring& name) {
  bool installed, enabled, running;
  QueryServiceState(name, installed, enabled, running);
  return installed;
}

bool IsServiceEnabled(const std::wstring& name) {
  bool installed, enabled, running;
  QueryServiceState(name, installed, enabled, running);
  return enabled;
}

bool IsServiceRunning(const std::wstring& name) {
  bool installed, enabled, running;
  QueryServiceState(name, installed, enabled, running);
  return running;
}

// True means the service was already running or that Windows accepted the start. StartServiceW
// does not wait until the service is up, so a caller that needs it ready has to check its state
// afterwards.
bool StartNamedService(const std::wstring& name) {
  LogClient log("CSH");
  if (LogLevelEnabled(3)) log.Info(L"Starting service: " + name);
  bool installed, enabled, running;
  QueryServiceState(name, installed, enabled, running);
  if (running) {
    if (LogLevelEnabled(3)) log.Info(name + L" already running");
    return true;
  }
  bool started = false;
  DWORD error = 0;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, 0);
  if (!manager) {
    // The code is taken right after the failing call, because closing handles and logging may
    // replace the thread's last error.
    error = GetLastError();
  } else {
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), kFullServiceAccess);
    if (!service) {
      error = GetLastError();
    } else {
      started = StartServiceW(service, 0, nullptr) != FALSE;
      if (!started) error = GetLastError();
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
  if (!started) {
    if (LogLevelEnabled(5)) log.Trace(name + L" startup error: 0x" + Hex(error));
    // Asks again so that the log can tell a disabled service from other failures. A disabled
    // service gives error 1058, logged as 0x422.
    QueryServiceState(name, installed, enabled, running);
    if (!enabled && LogLevelEnabled(5)) log.Trace(name + L" SERVICE DISABLED!");
  }
  if (LogLevelEnabled(3)) log.Info(name + (started ? L" successfully started" : L" failed to start"));
  return started;
}

// True means the stop request was accepted; the service may still be shutting down on return. On
// false, GetLastError gives the reason from whichever call failed.
bool StopNamedService(const std::wstring& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, 0);
  if (!manager) return false;
  bool stopping = false;
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), kFullServiceAccess);
  if (service) {
    SERVICE_STATUS status{};
    stopping = ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
    // The caller reads the control's error; closing the handles must not change it.
    const DWORD error = GetLastError();
    CloseServiceHandle(service);
    SetLastError(error);
  }
  const DWORD error = GetLastError();
  CloseServiceHandle(manager);
  SetLastError(error);
  return stopping;
}

// Matches the service name, not the display name. With search "abc" and own name "abcmain",
// "ABCHelper" counts as related, while "abcmain" itself is skipped. The first hit ends the search,
// and a failed enumeration returns false.
bool FindRelatedServices(const std::wstring& searchText, const std::wstring& ownName) {
  std::wstring search = Lower(searchText), own = Lower(ownName);
  LogClient log("SRV");
  if (LogLevelEnabled(3)) log.Info(L"Looking for related services " + search + L" -to- " + own);
  bool found = false;
  // An empty text (no brand names the service) is in every name: it names no family, so it matches none.
  SC_HANDLE manager = search.empty() ? nullptr : OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  if (manager) {
    DWORD needed = 0, count = 0, resume = 0;
    // This call has no buffer and is expected to fail; it serves to learn the size needed.
    EnumServicesStatusW(manager, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count, &resume);
    std::vector<BYTE> buffer(needed ? needed : 1);
    auto* list = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
    // The resume index is also an input, so it goes back to 0 to make the second call list from
    // the beginning.
    resume = 0;
    if (EnumServicesStatusW(manager, SERVICE_WIN32, SERVICE_STATE_ALL, list, static_cast<DWORD>(buffer.size()),
                            &needed, &count, &resume)) {
      for (DWORD i = 0; i < count; ++i) {
        std::wstring serviceName = Lower(list[i].lpServiceName);
        if (LogLevelEnabled(5)) log.Trace(L"Service " + std::to_wstring(i) + L":" + serviceName);
        if (serviceName.find(search) == std::wstring::npos) continue;
        if (serviceName != own) {
          if (LogLevelEnabled(3)) log.Info(L"Found other service " + serviceName + L" :(");
          found = true;
          break;
        }
        if (LogLevelEnabled(3)) log.Info(L"MyService Found -- skipping");
      }
    }
    CloseServiceHandle(manager);
  }
  if (LogLevelEnabled(3)) log.Info(std::wstring(L"FindRelatedServices returning: ") + (found ? L"true" : L"false"));
  return found;
}

bool SetServiceDescription(SC_HANDLE service, const std::wstring& description) {
  // The structure takes a pointer to writable text, so a local copy is handed over.
  std::wstring text = description;
  SERVICE_DESCRIPTIONW info{text.data()};
  return ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &info) != FALSE;
}

// When the version check fails, nothing is set and the call still counts as success. count must be
// the number of entries in actions. The two null pointers leave the reboot message and the command
// as they are.
bool SetServiceFailureActions(SC_HANDLE service, DWORD resetPeriodSeconds, DWORD count, SC_ACTION* actions) {
  if (!CheckOSVersion(6, 0, false)) return true;
  SERVICE_FAILURE_ACTIONSW info{resetPeriodSeconds, nullptr, nullptr, count, actions};
  return ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &info) != FALSE;
}

// privileges is a list of names, each ending in a null, with one more null after the last.
bool SetServiceRequiredPrivileges(SC_HANDLE service, wchar_t* privileges) {
  if (!CheckOSVersion(6, 0, false)) return true;
  SERVICE_REQUIRED_PRIVILEGES_INFOW info{privileges};
  return ChangeServiceConfig2W(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &info) != FALSE;
}
