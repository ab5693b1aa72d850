#include "app/MyApp.h"

#include <cstdlib>
#include <exception>

#include "Core/Check.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/engine/MaintenanceThread.h"
#include "Core/RFThread.h"
#include "Core/Shutdown.h"
#include "Core/StringUtil.h"
#include "Core/SystemInfo.h"
#include "Core/TextFile.h"
#include "Core/VolumeManager.h"
#include "app/AccountSetupRunner.h"
#include "app/ClientEngine.h"
#include "app/CmdLine.h"
#include "app/CommunicationsThread.h"
#include "app/MainWindow.h"
#include "app/SystemServices.h"
#include "config/BrandLoader.h"
#include "config/ClientConfiguration.h"
#include "config/TarvoClientSettings.h"
#include "desktop/ShellManager.h"
#include "dbt.h"
#include "shlwapi.h"
#include "scoreboard/TarvoScoreboard.h"
#include "ui/ToolkitSettings.h"

CMyApp* g_MyApp = nullptr;
HANDLE g_AppRunningEvent = INVALID_HANDLE_VALUE;

namespace {

// The log's size limit while the settings give none.
constexpr LONG kDefaultLogLimit = 26214400;

// The application object that GetInstance made (Release destroys only that one).
CMyApp* s_created = nullptr;

// Power events that report the system's resume: from a critical suspend, from suspend, automatic.

// How long the interactive start-up waits for the service's answer to its connection, which tells
// whether the account still needs its setup.
constexpr DWORD kServiceAnswerWaitMs = 10000;

// Whether the application object runs: between the start of InitInstance and ExitInstance.
bool IsAppRunning() {
  return g_AppRunningEvent != INVALID_HANDLE_VALUE && WaitForSingleObject(g_AppRunningEvent, 0) == WAIT_OBJECT_0;
}

void ApplyLogSettings(CSystemServices& hub) {
  LogFile* log = g_LogFile();
  CClientConfiguration* settings = g_Settings();
  if (!log || !settings) return;
  const int64_t limit = settings->GetMaxLogSize();
  log->SetFile(hub.GetLogFileName(), limit > 0 && limit <= 0x7FFFFFFF ? static_cast<LONG>(limit) : kDefaultLogLimit);
  log->SetLevel(settings->GetLogLevel());
}

}  // namespace

CMyApp::CMyApp() {
  _set_purecall_handler(OnPureCall);
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  m_bMessageDebug = settings && settings->IsMessageDebug();
  g_MyApp = this;
}

CMyApp::~CMyApp() {
  if (g_MyApp == this) g_MyApp = nullptr;
  if (s_created == this) s_created = nullptr;
  if (g_AppRunningEvent != INVALID_HANDLE_VALUE) {
    CloseHandle(g_AppRunningEvent);
    g_AppRunningEvent = INVALID_HANDLE_VALUE;
  }
}

CMyApp* CMyApp::GetInstance() {
  if (!g_MyApp) s_created = new CMyApp;
  return g_MyApp;
}

void CMyApp::Release() { delete s_created; }

bool CMyApp::RunAsService(bool consoleEcho) {
  m_bServiceMode = true;
  if (consoleEcho)
    if (LogFile* log = g_LogFile()) log->EnableConsole();
  return InitInstance();
}

bool CMyApp::InitInstance() {
  const bool started = StartUp();
  // Start-ups of this product and configuration are serialised until here, whatever the result.
  if (CStartupMutex* startup = g_StartupMutex()) startup->Release();
  return started;
}

bool CMyApp::StartUp() {
  // The arguments of the process, without the program, as the framework's parsing sees them.
  CCmdLine cmdLine;
  cmdLine.ParseCommandLine(PathGetArgsW(GetCommandLineW()));
  if (g_AppRunningEvent == INVALID_HANDLE_VALUE) g_AppRunningEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  SetEvent(g_AppRunningEvent);
  // Once per process: the exit list keeps every entry it is given.
  static const bool exitListed = std::atexit(OnPrematureExit) == 0;
  (void)exitListed;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (settings) settings->SetBootStart(cmdLine.IsBoot());
  m_SystemServices = std::make_unique<CSystemServices>();
  CBrandLoader* brand = Brand();
  // The role's mutex is held by another agent: nothing may start beside it. A second interactive agent
  // hands its command line over to the running one (unless it only carries an installer's stop of a
  // uri) and ends.
  if (!m_SystemServices->CreateEngines(m_bServiceMode, brand ? brand->GetBrandFile() : std::wstring())) {
    if (!m_bServiceMode && !(!cmdLine.IsUninstall() && cmdLine.IsStop() && cmdLine.HasUri())) {
      RegisterCommandMessages();
      ForwardToRunningAgent(cmdLine, false);
    }
    m_SystemServices.reset();
    ResetEvent(g_AppRunningEvent);
    m_bExited = true;
    return false;
  }
  LogClient("TCA").Info(L"Creating command messages...");
  RegisterCommandMessages();
  if (settings) {
    std::wstring folder = settings->GetConfigFolder();
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    CToolkitSettings::Instance().SetIniFile(folder.empty() ? folder : folder + L"codejock.ini");
  }
  CSystemServices& hub = *m_SystemServices;
  ApplyLogSettings(hub);
  m_Log.Info(L"===================");
  m_Log.Info(L"START AGENT SESSION");
  m_Log.Info(_S2W(GetVersionDateText()));
  m_Log.Info(L"ProtocolVersion: 418");
  LogSystemInfo();
  if (hub.HasClientEngine()) m_Log.Info(L"*** UI ENABLED ***");
  if (hub.HasServiceEngine()) m_Log.Info(L"*** ENGINE ENABLED *** ");

  hub.AddEngine(new CVolumeManager);
  hub.AddEngine(new CGlobalRequestQueue(hub.GetEngineCount() + 1));
  hub.AddEngine(new CMaintenanceThread);
  hub.AddEngine(new CMyShellManager);
  hub.StartGlobalEngines();
  hub.BindToConfiguration();
  CClientConfiguration* configuration = g_Settings();
  if (hub.HasServiceEngine() && configuration)
    if (TarvoClientSettings* settings = TarvoClientSettings::Instance())
      settings->LoadCredentials(*configuration, configuration->GetIpHostAddress(), configuration->GetUsername(),
                                configuration->GetDisableEncryption());
  m_Log.Info(L"===================");
  m_Log.Info(L"Proper Init Completed");
  m_bInitCompleted = true;

  hub.Start();
  if (configuration) {
    const std::wstring filters = configuration->GetLoggingFilter();
    if (LogFile* log = g_LogFile()) log->SetFilters(filters);
    LogClient("log").Info(L"Loading filters: " + filters);
  }
  if (cmdLine.IsSetup()) {
    if (LogFile* log = g_LogFile()) log->SetLevel(5);
    LogClient("LOG").Trace(L"Setup/Trace mode");
  }
  if (hub.HasClientEngine()) {
    if (!RunAccountSetup(cmdLine.IsSetup())) {
      m_setupCancelled = true;
      return false;
    }
    // The main window: hidden, titled with the product name, so that a second agent finds it; a uri on
    // this command line reaches it as a second agent's would.
    const std::wstring title = brand ? brand->GetProductName(false) : std::wstring();
    m_MainWindow = CreateWindowExW(0, L"TarvoAgentMainWindow", title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr);
    if (!m_MainWindow) m_Log.LastError(L"Creating the main window");
    CClientConfiguration* client = g_ClientSettings();
    const UINT statusView = client && client->GetGuestStatus() ? kGuestStatusViewTemplate : kStatusViewTemplate;
    m_MainFrame = std::make_unique<CMainWindow>();
    if (m_MainFrame->Create(statusView)) {
      UpdateWindow(m_MainFrame->GetSafeHwnd());
    } else {
      // The agent goes on without a user interface: its engines and the hand-over still work.
      m_Log.Error(L"Creating the main frame failed");
      m_MainFrame.reset();
    }
    ForwardToRunningAgent(cmdLine, true);
    // Copies of the shell extension that an update left behind go at the first start after a boot.
    if (TarvoClientSettings* settings = TarvoClientSettings::Instance())
      if (settings->IsBootStart()) RemoveOldShellExtensions();
    UnregisterForApplicationRestart();
  }
  if (CTarvoScoreboard* scoreboard = g_Scoreboard()) scoreboard->RequestAgentConnect(L"InitInstance!", false);
  return true;
}

bool CMyApp::RunAccountSetup(bool asked) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  const bool previous = settings && settings->IsSetupActive();
  if (settings) settings->SetSetupActive(false);
  bool finished = true;
  if (IAccountSetupRunner* runner = AccountSetupRunner()) {
    bool required = false;
    auto* engine = dynamic_cast<CClientEngine*>(g_ClientEngine());
    if (!asked && engine) {
      // A service that has not answered yet leaves the question to the next start: an account that is set
      // up never meets the wizard because its service was slow.
      if (engine->WaitForServiceAnswer(kServiceAnswerWaitMs)) required = engine->IsSetupRequired();
      else m_Log.Info(L"The service has not answered: the account setup is not checked");
    }
    CClientConfiguration* client = g_ClientSettings();
    CTarvoBackupConfiguration* backup = g_ClientBackupConfiguration();
    if ((asked || required) && client && backup) {
      m_SetupWindow = CreateWindowExW(0, L"TarvoAgentSetupWindow", L"TarvoAgentSetup", 0, 0, 0, 0, 0, nullptr,
                                      nullptr, nullptr, nullptr);
      finished = runner->RunSetup(*client, *backup, engine);
      if (m_SetupWindow) DestroyWindow(m_SetupWindow);
      m_SetupWindow = nullptr;
    }
    if (finished) runner->RunOfficePluginSteps();
  }
  if (settings) settings->SetSetupActive(previous);
  return finished;
}

int CMyApp::ExitInstance() {
  const bool serviceOnly = !HasClientEngine();
  auto result = [serviceOnly] {
    TarvoClientSettings* settings = TarvoClientSettings::Instance();
    return serviceOnly && !(settings && settings->IsRestartOnExit()) ? 1 : 0;
  };
  if (m_bExited) return result();
  m_bExited = true;
  // Worker loops and waits end first; then the engines stop in their order.
  SignalShutdown();
  // The user interface goes before the engines it watches.
  if (m_MainFrame) m_MainFrame->Close();
  m_MainFrame.reset();
  if (m_MainWindow) DestroyWindow(m_MainWindow);
  m_MainWindow = nullptr;
  m_Log.Info(L"-------- Shutdown Tarvo Desktop Agent --------");
  m_AppMutex.Release();
  if (g_AppRunningEvent != INVALID_HANDLE_VALUE) ResetEvent(g_AppRunningEvent);
  try {
    if (m_SystemServices) m_SystemServices->Stop();
  } catch (const std::exception&) {
    m_Log.Info(L"Shutdown error on: m_SystemServices.Stop()");
  }
  RFThreadPool::ShutdownAll();
  const bool hadClient = !serviceOnly && m_SystemServices;
  m_SystemServices.reset();
  // A restart or an installer the user interface asked for runs once the agent has ended.
  bool elevated = false;
  std::wstring program, arguments;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (hadClient && m_bInitCompleted && settings && settings->GetChainCommand(elevated, program, arguments))
    RunProgram(elevated, program, arguments);
  m_Log.Info(L"*** Shutdown Completed ***");
  return result();
}

bool CMyApp::HasClientEngine() const { return m_SystemServices && m_SystemServices->HasClientEngine(); }

void CMyApp::HandleServicePause() {
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
    scoreboard->RequestAgentDisconnect(L"CMyApp::HandleServicePause");
}

void CMyApp::HandleServiceContinue() {
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
    scoreboard->RequestAgentConnect(L"CMyApp::HandleServiceContinue", false);
}

void CMyApp::HandlePowerEvent(DWORD eventType, LPVOID) {
  if (HasClientEngine()) return;
  LogClient("Mfr").Info(L"Received Power Notification: " + std::to_wstring(eventType));
  if (IsResumeEvent(eventType)) CCommunicationsThread::WakeUp();
}

void CMyApp::HandleDeviceChange(DWORD eventType, LPVOID eventData) {
  wchar_t address[32];
  swprintf(address, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(eventData)));
  const std::wstring text = std::wstring(L"DeviceChange: ") + DeviceEventName(eventType) + L", " + address;
  LogClient("Mfr").Trace(text);
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  if (scoreboard) scoreboard->PostJournalItem(L"Device", text);
  if (eventType != DBT_DEVICEARRIVAL && eventType != DBT_DEVICEREMOVECOMPLETE) return;
  const std::wstring letters = DriveLettersOfBroadcast(eventData);
  CVolumeManager& volumes = CVolumeManager::Instance();
  for (wchar_t letter : letters)
    eventType == DBT_DEVICEARRIVAL ? volumes.OnDriveArrival(letter) : volumes.OnDriveRemoval(letter);
  if (!letters.empty() && scoreboard) scoreboard->RequestShareStorageSync(true);
}

void OnPrematureExit() {
  if (IsAppRunning()) Assert(false, "Premature app termination", __LINE__, __FILE__);
}

void OnPureCall() {
  if (IsAppRunning()) Assert(false, "Pure method called", __LINE__, __FILE__);
}

