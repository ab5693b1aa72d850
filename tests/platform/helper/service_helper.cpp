// A small service for the service-control tests: run by the manager with "-service", it reports running,
// accepts stop and reports stopped with exit code 0. Run by hand it prints the dispatcher's error (1063).
// With "-die" it reports running and then ends without saying so. "-regwrite <tag> <count>" instead writes
// count values "<tag><i>" under HKCU\Software\Shared, for the tests of two writing processes.
// "-regrecreate" deletes HKCU\Software\Recreated, makes HKCU\Software\Other (which may take the deleted
// key's id) and then Recreated again with the value "y", for the tests of keys deleted behind a process.
// "-restart-after <file>" waits (at most 20 s) for the file to exist, then registers its restart with
// "-restart" through kernel32 and ends with 0 when that answered S_OK, for the tests of an executable
// replaced under its process.
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unistd.h>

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
  if (argc == 3 && std::strcmp(argv[1], "-restart-after") == 0) {
    for (int i = 0; i < 2000 && access(argv[2], F_OK) != 0; ++i) usleep(10000);
    HMODULE kernel = LoadLibraryW(L"kernel32.dll");
    auto proc = kernel ? GetProcAddress(kernel, "RegisterApplicationRestart") : nullptr;
    if (!proc) return 2;
    const HRESULT result = reinterpret_cast<HRESULT (*)(const wchar_t*, DWORD)>(proc)(L"-restart", 0);
    FreeLibrary(kernel);
    return result == S_OK ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "-regrecreate") == 0) {
    HKEY software = nullptr, other = nullptr, recreated = nullptr;
    DWORD value = 1;
    bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, &software) == ERROR_SUCCESS &&
              RegDeleteTreeW(software, L"Recreated") == ERROR_SUCCESS &&
              RegCreateKeyExW(software, L"Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr) ==
                  ERROR_SUCCESS &&
              RegCreateKeyExW(software, L"Recreated", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &recreated, nullptr) ==
                  ERROR_SUCCESS &&
              RegSetValueExW(recreated, L"y", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value) ==
                  ERROR_SUCCESS;
    for (HKEY key : {software, other, recreated})
      if (key) RegCloseKey(key);
    return ok ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "-regwrite") == 0) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return 1;
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      std::string name = std::string(argv[2]) + std::to_string(i);
      std::wstring wide(name.begin(), name.end());
      DWORD value = static_cast<DWORD>(i);
      if (RegSetValueExW(key, wide.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value) !=
          ERROR_SUCCESS)
        return 1;
    }
    RegCloseKey(key);
    return 0;
  }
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
