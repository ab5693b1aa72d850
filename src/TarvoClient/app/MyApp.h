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
// In the interactive role InitInstance also makes the user interface: the toolkit's settings store in
// "codejock.ini" of the configuration folder, and the main window (the document and the main frame,
// hidden) over the status view's template (103 for a guest account, else 101); the thread's message
// loop then delivers the interface's events. Other processes find the agent by a hidden window titled
// with the product name: what they post to it (the brand's registered messages) reaches the frame, and
// the end of the session ends the agent. A second interactive agent hands its command line over (its
// uri, written to a new owner-only file whose path travels in one or two global atoms, or the atom
// "open") to that window and ends.
//
// InitInstance and ExitInstance run on the main thread (the service main's thread in the service role);
// the Handle* operations run on the service control thread and only post to the scoreboard, call the
// volume manager or wake the server connection.
#pragma once

#include <memory>

#include "Core/LogFile.h"
#include "Core/VolumeManager.h"
#include "app/ApplicationMutex.h"
#include "windows.h"

class CCmdLine;
class CMainWindow;
class CSystemServices;

class CMyApp {
 public:
  // Becomes the process's application object (g_MyApp); the application mutexes become g_AppMutex.
  // m_bMessageDebug is read from the registry value "MessageDebug".
  CMyApp();
  // Clears g_MyApp when it is this object.
  virtual ~CMyApp();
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

  // One step of the message loop of the thread: false for WM_QUIT. With "MessageDebug" every message
  // is logged ("***") and the framework's idle message (0x036A) is not handed on.
  bool PumpMessage();
  // The step's handing on of one message taken from the queue (also what a modal dialog's loop does
  // with the thread's messages while it runs).
  void DispatchThreadMessage(MSG& message);
  // Where a message of the loop goes first; true when it was handled here: the end of the session
  // (which ends the agent) and every other message to the window other processes find, which goes to
  // the main frame ("URI_COMMAND" is only logged while there is none).
  virtual bool PreTranslateMessage(MSG* message);

  // Whether an agent of this configuration runs (it holds the client mutex) and a top-level window
  // titled with the product name (or the brand's other product name) exists.
  bool FindAgentWindow();
  // Hands the command line's uri (or, unless quietWithoutUri, "open") to the agent's window; true when
  // it was posted.
  bool ForwardToRunningAgent(const CCmdLine& cmdLine, bool quietWithoutUri);

  void HandleServicePause();
  void HandleServiceContinue();
  // Ignored in a process with a client engine; the resume events (6, 7, 18) wake the server connection.
  void HandlePowerEvent(DWORD eventType, LPVOID eventData);
  // Logged and journalled ("Device"); a volume's arrival or removal marks its drive letters in the
  // volume manager and asks for one share-storage sync.
  void HandleDeviceChange(DWORD eventType, LPVOID eventData);

  bool IsMessageDebug() const { return m_bMessageDebug; }
  // The interactive agent's main window, or null.
  CMainWindow* GetMainWindow() { return m_MainFrame.get(); }
  // The start-up ended because the user cancelled the account setup (the engines run until the exit).
  bool WasSetupCancelled() const { return m_setupCancelled; }
  CSystemServices* GetSystemServices() { return m_SystemServices.get(); }

 private:
  bool HasClientEngine() const;
  // InitInstance without the release of the start-up mutex.
  bool StartUp();
  // The interactive start-up's account steps: the setup wizard when it was asked for or the service says
  // the account needs it, then the Office add-in steps; false when the user cancelled the wizard.
  bool RunAccountSetup(bool asked);
  void RegisterCommandMessages();
  // The agent's window of this desktop, or null (FindAgentWindow's answer as a handle).
  HWND FindAgentWindowHandle();
  // The main window's side of the hand-over: the atoms joined (lparam's, then wparam's) and deleted,
  // then "open", or the uri read from the named file.
  void OnUriCommand(WPARAM wParam, LPARAM lParam);
  // A WM_ENDSESSION of a session that really ends: the agent ends in order (the shutdown event).
  static void EndWithTheSession(const MSG& message);

  bool m_bMessageDebug = false;
  CApplicationMutex m_AppMutex;
  bool m_bServiceMode = false;
  std::unique_ptr<CSystemServices> m_SystemServices;
  LogClient m_Log{"App"};
  bool m_bInitCompleted = false;
  bool m_bExited = false;
  UINT m_UriCommandMessage = 0;
  UINT m_AddCommandMessage = 0;
  UINT m_UninstallCommandMessage = 0;
  UINT m_StopCommandMessage = 0;
  HWND m_MainWindow = nullptr;
  // The hidden window that stands for the agent while the account set-up runs, before the main window:
  // the end of the login session reaches the process's windows.
  HWND m_SetupWindow = nullptr;
  std::unique_ptr<CMainWindow> m_MainFrame;
  bool m_setupCancelled = false;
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

// The path of the hand-over file in the one or two parts that global atoms carry (at most 255
// characters each): a path of fewer than 256 characters whole in part 1, else 255 + the rest.
void SplitForAtoms(const std::wstring& path, std::wstring& part1, std::wstring& part2);
