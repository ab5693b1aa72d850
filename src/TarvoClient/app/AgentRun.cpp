#include "app/AgentRun.h"

#include <cstdio>
#include <thread>

#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "app/MyApp.h"
#include "app/StartupCommandConsole.h"
#include "win_window.h"
#include "winsvc.h"

namespace {

// The service's status record and handle: the dispatcher's threads only (the service main reports
// before the handler can run, and the handler runs one control at a time).
SERVICE_STATUS_HANDLE s_statusHandle = nullptr;
SERVICE_STATUS s_status{};

// The service's stop code when its exit answered 0 (a restart was asked for): the service manager
// starts it again.
constexpr DWORD kRestartExitCode = 999;
// The console's terminate key: an extended key (first code 0) whose second code is Alt-F4's.
constexpr int kAltF4 = 107;
// How often the console role looks for a key while it runs.
constexpr DWORD kKeyLookMs = 500;

void ReportServiceStatus(DWORD state, DWORD exitCode) {
  s_status.dwCurrentState = state;
  s_status.dwWin32ExitCode = exitCode;
  s_status.dwCheckPoint = 0;
  s_status.dwWaitHint = 0;
  SetServiceStatus(s_statusHandle, &s_status);
}

void WINAPI AgentServiceMain(DWORD, LPWSTR*) {
  CMyApp* app = CMyApp::GetInstance();
  s_statusHandle = RegisterServiceCtrlHandlerExW(L"TarvoAgent", AgentServiceControlHandler, app);
  if (!s_statusHandle) return;
  s_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS;
  s_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN |
                                SERVICE_ACCEPT_POWEREVENT;
  s_status.dwServiceSpecificExitCode = 0;
  ReportServiceStatus(SERVICE_START_PENDING, 0);
  if (app->RunAsService(false)) {
    ReportServiceStatus(SERVICE_RUNNING, 0);
    return;
  }
  // Nothing runs: the exit only answers, and the stop is reported with 0.
  app->ExitInstance();
  ReportServiceStatus(SERVICE_STOPPED, 0);
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  SignalShutdown();
  return TRUE;
}

}  // namespace

DWORD WINAPI AgentServiceControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) {
  CMyApp* app = static_cast<CMyApp*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      ReportServiceStatus(SERVICE_STOP_PENDING, 0);
      const int answer = app->ExitInstance();
      ReportServiceStatus(SERVICE_STOPPED, answer != 0 ? 0 : kRestartExitCode);
      SetServiceStatus(s_statusHandle, &s_status);
      break;
    }
    case SERVICE_CONTROL_PAUSE:
      ReportServiceStatus(SERVICE_PAUSE_PENDING, 0);
      app->HandleServicePause();
      ReportServiceStatus(SERVICE_PAUSED, 0);
      break;
    case SERVICE_CONTROL_CONTINUE:
      app->HandleServiceContinue();
      ReportServiceStatus(SERVICE_RUNNING, 0);
      break;
    case SERVICE_CONTROL_DEVICEEVENT: app->HandleDeviceChange(eventType, eventData); break;
    case SERVICE_CONTROL_POWEREVENT: app->HandlePowerEvent(eventType, eventData); break;
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_PARAMCHANGE:
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
    case SERVICE_CONTROL_HARDWAREPROFILECHANGE:
    case SERVICE_CONTROL_SESSIONCHANGE:
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_TIMECHANGE:
    case SERVICE_CONTROL_TRIGGEREVENT: break;
    default: SetServiceStatus(s_statusHandle, &s_status); break;
  }
  return NO_ERROR;
}

bool RunInteractiveAgent() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // The process is asked to end (a console event, SIGTERM, the end of the session) whenever it comes,
  // the set-up wizard's pages and every other modal window included: the shutdown event then posts the
  // quit, which ends the open modal loops and the message loop. The wake ends the watch when the agent
  // ends otherwise (a cancelled set-up, another agent running).
  const DWORD loopThread = GetCurrentThreadId();
  MSG none;
  PeekMessageW(&none, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for the quit message
  const HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread quitOnShutdown([loopThread, wake] {
    const HANDLE ends[] = {g_ShutdownEvent, wake};
    if (WaitForMultipleObjects(2, ends, FALSE, INFINITE) == WAIT_OBJECT_0)
      PostThreadMessageW(loopThread, WM_QUIT, 0, 0);
  });
  CMyApp app;
  // A modal dialog of the agent hands the thread's messages on as the message loop does (another
  // process's Shutdown to the main window among them, the end of the session before there is one), and
  // ends on the quit.
  platform::ui::SetModalLoopMessageHandler([&app](MSG& message) { app.DispatchThreadMessage(message); });
  auto finish = [&] {
    platform::ui::SetModalLoopMessageHandler(nullptr);
    SetEvent(wake);
    quitOnShutdown.join();
    CloseHandle(wake);
  };
  if (!app.InitInstance()) {
    finish();
    if (app.WasSetupCancelled()) {
      LogClient("APP").Info(WaitForSingleObject(g_ShutdownEvent, 0) == WAIT_OBJECT_0
                                ? L"Account setup ended with the session: the agent ends"
                                : L"Account setup cancelled: the agent ends");
      app.ExitInstance();
      return true;
    }
    PrintMessageLine(L"Another agent runs already");
    LogClient("!!!").Info(L"Another agent runs already");
    return true;
  }
  while (app.PumpMessage()) {
  }
  finish();
  app.ExitInstance();
  return true;
}

bool RunServiceDispatcher() {
  LogClient("!!!").Info(L"starting as service");
  const SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L""), AgentServiceMain}, {nullptr, nullptr}};
  const BOOL ran = StartServiceCtrlDispatcherW(table);
  const DWORD error = GetLastError();
  // A stop that never came (the dispatcher failed, or the process ends otherwise) still exits in order.
  if (g_MyApp) g_MyApp->ExitInstance();
  CMyApp::Release();
  SetLastError(ran ? 0 : error);
  return ran != FALSE;
}

void RunServiceConsole() {
  CMyApp app;
  OpenCommandConsole(true);
  if (app.RunAsService(true)) {
    std::printf("Press Alt-F4 to terminate agent.\n");
    std::fflush(stdout);
    Sleep(2000);
    for (;;) {
      // A key pressed is seen within half a second; a shorter look would wake the idle agent for
      // nothing (the key is read raw only while looked for, so the terminal keeps its own mode between).
      if (!_kbhit()) {
        Sleep(kKeyLookMs);
        continue;
      }
      if (_getch() == 0 && _getch() == kAltF4) break;
    }
  }
  app.ExitInstance();
}
