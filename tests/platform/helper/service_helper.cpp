// A small service for the service-control tests: run by the manager with "-service", it reports running,
// accepts stop and reports stopped with exit code 0. Run by hand it prints the dispatcher's error (1063).
// With "-die" it reports running and then ends without saying so.
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "windows.h"

namespace {

SERVICE_STATUS_HANDLE g_handle = nullptr;
HANDLE g_stop = nullptr;
bool g_die = false;

void Report(DWORD state, DWORD accepted, DWORD exitCode) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = accepted;
  status.dwWin32ExitCode = exitCode;
  SetServiceStatus(g_handle, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING, 0, 0);
    SetEvent(g_stop);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPWSTR* argv) {
  g_handle = RegisterServiceCtrlHandlerExW(argv[0], Handler, nullptr);
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0);
  if (g_die) std::_Exit(3);
  WaitForSingleObject(g_stop, INFINITE);
  Report(SERVICE_STOPPED, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-die") == 0) g_die = true;
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wchar_t name[] = L"helper";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::printf("%u\n", static_cast<unsigned>(GetLastError()));
    return 2;
  }
  return 0;
}
