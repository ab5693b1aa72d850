// CMyApp: the one application object of an agent process. Every role that runs engines goes through
// it: InitInstance decides the role through the hub (CSystemServices), builds the process-wide engines,
// binds and starts them; ExitInstance takes it all down. The service, console and debugger roles enter
// through RunAsService. The service role's control handler forwards pause, continue, power and device
// events here.
//
//   CMyApp* app = CMyApp::GetInstance();
//   if (app->RunAsService(false)) ...;   // engines run on their own threads
//   app->ExitInstance();                 // 0 or 1 in the service role
//   CMyApp::Release();
//
// The user interface of the interactive role (main window, hand-over of a command line to a running
// agent, message loop) is not part of this build: the interactive role runs its engines only.
//
// InitInstance and ExitInstance run on the main thread (the service main's thread in the service role);
// the Handle* operations run on the service control thread and only post to the scoreboard, call the
// volume manager or wake the server connection.
#pragma once

#include <memory>

#include "Core/LogFile.h"
#include "app/ApplicationMutex.h"
#include "windows.h"

class CSystemServices;

class CMyApp {
 public:
  // Becomes the process's application object (g_MyApp); the application mutexes become g_AppMutex.
  // m_bMessageDebug is read from the registry value "MessageDebug".
  CMyApp();
  // Clears g_MyApp when it is this object.
  ~CMyApp();
  CMyApp(const CMyApp&) = delete;
  CMyApp& operator=(const CMyApp&) = delete;

  // The process's application object, created on first use.
  static CMyApp* GetInstance();
  // Destroys the application object made by GetInstance, if any; g_MyApp becomes null.
  static void Release();

  // The service, console and debugger roles: service mode, with console echo of the log when asked,
  // then InitInstance.
  bool RunAsService(bool consoleEcho);
  // The start-up of the role. False, with nothing started, when another agent holds the role's mutex.
  // Sets g_AppRunningEvent for the life of the run; releases the start-up mutex (g_StartupMutex) at its
  // end, whatever the result.
  bool InitInstance();
  // The orderly exit: shutdown signalled, mutexes released, the hub stopped. In a process without a
  // client engine: 0 when a restart of the service was asked for, else 1. A second call only answers.
  int ExitInstance();

  void HandleServicePause();
  void HandleServiceContinue();
  // Ignored in a process with a client engine; the resume events (6, 7, 18) wake the server connection.
  void HandlePowerEvent(DWORD eventType, LPVOID eventData);
  // Logged and journalled ("Device"); a volume's arrival or removal marks its drive letters in the
  // volume manager and asks for one share-storage sync.
  void HandleDeviceChange(DWORD eventType, LPVOID eventData);

  bool IsMessageDebug() const { return m_bMessageDebug; }
  CSystemServices* GetSystemServices() { return m_SystemServices.get(); }

 private:
  bool HasClientEngine() const;
  // InitInstance without the release of the start-up mutex.
  bool StartUp();

  bool m_bMessageDebug = false;
  CApplicationMutex m_AppMutex;
  bool m_bServiceMode = false;
  std::unique_ptr<CSystemServices> m_SystemServices;
  LogClient m_Log{"App"};
  bool m_bInitCompleted = false;
  bool m_bExited = false;
};

// The process's application object, or null.
extern CMyApp* g_MyApp;
// Manual reset; set from the start of InitInstance to ExitInstance, else reset (or invalid before).
extern HANDLE g_AppRunningEvent;

// On the C run time's exit list from the first InitInstance: a process that ends while
// g_AppRunningEvent is set (without ExitInstance) is reported as an assertion, "Premature app
// termination".
void OnPrematureExit();
// The pure-virtual-call handler of the process from the application object's construction: while
// g_AppRunningEvent is set the call is reported as an assertion, "Pure method called"; the process then
// aborts with a crash report.
void OnPureCall();

// The name of a device event type as the system names it ("DBT_DEVICEARRIVAL"), "?" for others.
const wchar_t* DeviceEventName(DWORD eventType);
// The drive letters of a volume broadcast, in order; none for another device type or no record.
std::wstring DriveLettersOfBroadcast(LPVOID eventData);
