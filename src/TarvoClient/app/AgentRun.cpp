#include "app/AgentRun.h"

#include <cstdio>

#include "Core/GlobalRequestQueue.h"
#include "Core/LogFile.h"
#include "Core/MaintenanceThread.h"
#include "Core/Shutdown.h"
#include "app/SystemServices.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "windows.h"
#include "winsvc.h"

namespace {

// The service's status record and handle, and the run it reports on: the dispatcher's threads only.
SERVICE_STATUS_HANDLE s_statusHandle = nullptr;
SERVICE_STATUS s_status{};
CAgentRun* s_serviceRun = nullptr;

// The service's stop code when a restart was asked for: the service manager starts it again.
constexpr DWORD kRestartExitCode = 999;
// The log's size limit while the settings give none.
constexpr LONG kDefaultLogLimit = 26214400;

void ReportServiceStatus(DWORD state, DWORD exitCode) {
  s_status.dwCurrentState = state;
  s_status.dwWin32ExitCode = exitCode;
  s_status.dwCheckPoint = 0;
  s_status.dwWaitHint = 0;
  SetServiceStatus(s_statusHandle, &s_status);
}

DWORD WINAPI ServiceControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return NO_ERROR;
  ReportServiceStatus(SERVICE_STOP_PENDING, 0);
  if (s_serviceRun) s_serviceRun->Stop();
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  ReportServiceStatus(SERVICE_STOPPED, settings && settings->IsRestartOnExit() ? kRestartExitCode : 0);
  return NO_ERROR;
}

void WINAPI AgentServiceMain(DWORD, LPWSTR*) {
  s_statusHandle = RegisterServiceCtrlHandlerExW(L"TarvoAgent", ServiceControlHandler, nullptr);
  if (!s_statusHandle) return;
  s_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS;
  s_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN |
                                SERVICE_ACCEPT_POWEREVENT;
  ReportServiceStatus(SERVICE_START_PENDING, 0);
  ReportServiceStatus(s_serviceRun->Start(true) ? SERVICE_RUNNING : SERVICE_STOPPED, 0);
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  SignalShutdown();
  return TRUE;
}

}  // namespace

CAgentRun::CAgentRun() = default;

CAgentRun::~CAgentRun() { Stop(); }

bool CAgentRun::Start(bool serviceMode) {
  m_hub = std::make_unique<CSystemServices>();
  CBrandLoader* brand = Brand();
  if (!m_hub->CreateEngines(serviceMode, brand ? brand->GetBrandFile() : std::wstring())) {
    m_hub.reset();
    return false;
  }
  CClientConfiguration* settings = g_Settings();
  const int64_t limit = settings ? settings->GetMaxLogSize() : 0;
  if (LogFile* log = g_LogFile())
    log->SetFile(m_hub->GetLogFileName(), limit > 0 && limit <= 0x7FFFFFFF ? static_cast<LONG>(limit) : kDefaultLogLimit);
  m_hub->AddEngine(new CGlobalRequestQueue(m_hub->GetEngineCount() + 1));
  m_hub->AddEngine(new CMaintenanceThread);
  m_hub->StartGlobalEngines();
  m_hub->BindToConfiguration();
  m_hub->Start();
  return true;
}

void CAgentRun::Stop() {
  if (!m_hub) return;
  // Worker loops and waits end first; then the engines stop in their order.
  SignalShutdown();
  m_hub->Stop();
  m_hub.reset();
}

bool RunInteractiveAgent() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  CAgentRun run;
  if (!run.Start(false)) {
    std::printf("Another agent runs already\n");
    LogClient("!!!").Info(L"Another agent runs already");
    return true;
  }
  WaitForSingleObject(g_ShutdownEvent, INFINITE);
  run.Stop();
  return true;
}

bool RunServiceDispatcher() {
  LogClient("!!!").Info(L"starting as service");
  CAgentRun run;
  s_serviceRun = &run;
  const SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L""), AgentServiceMain}, {nullptr, nullptr}};
  const BOOL ran = StartServiceCtrlDispatcherW(table);
  const DWORD error = GetLastError();
  run.Stop();
  s_serviceRun = nullptr;
  SetLastError(ran ? 0 : error);
  return ran != FALSE;
}
