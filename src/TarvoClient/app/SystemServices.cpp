/*
 * Holds the process's top-level engines, decides whether the service role runs in this process or
 * in a Windows service, and passes each life-cycle step on to the engines. Attaching an engine
 * also publishes its settings, scoreboard and configurations to registries of the lower libraries;
 * the destructor clears these before the engines go. CreateEngines fills the engine map, and the
 * later steps and the maintenance timer walk it without a lock, so it must be complete before
 * StartGlobalEngines registers the timer. The g_ functions at the end read the current hub through
 * an atomic pointer.
 */
#include "app/SystemServices.h"

#include <atomic>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/ServiceControl.h"
#include "app/ApplicationMutex.h"
#include "app/ClientEngine.h"
#include "app/ServiceEngine.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "services/SupportServices.h"

namespace {

constexpr signed char kServiceKey = '1';
constexpr signed char kClientKey = '2';

// Atomic so that accessors on other threads read either null or a complete pointer. It does not
// keep the hub alive: what an accessor returned must not be used once the hub is gone.
std::atomic<CSystemServices*> s_systemServices{nullptr};

// The pause after asking for the Windows service to be repaired, before it is probed again.
constexpr DWORD kFixServicePauseMs = 5000;

LogClient CssLog() { return LogClient("CSS"); }

// One of the engine's objects; null without the engine.
template <typename T>
T* MemberOf(CServiceEngineBase* engine, T& (CServiceEngineBase::*get)()) {
  // The getter returns a reference, so a null result means that there is no engine.
  return engine ? &(engine->*get)() : nullptr;
}

// A pipe message that no handler took, saved in developer debug mode: the user interface offers the
// saved file through the process's main scoreboard.
void AnnounceProblemMessage(const std::wstring& path) {
  CTarvoScoreboard* scoreboard = g_Scoreboard();
  // The announcer is set from the hub's constructor on, before an engine is attached; a message
  // that comes that early has no scoreboard to go to and is dropped here.
  if (!scoreboard) return;
  CScoreboardParameterList list;
  list.SetString(L"name", L"remoteDebugResponse");
  list.SetString(L"file", path);
  scoreboard->PostNotification(&list);
}

// What the hub answers; null without a hub.
template <typename T>
T* FromHub(T* (CSystemServices::*get)() const) {
  CSystemServices* hub = CSystemServices::Instance();
  return hub ? (hub->*get)() : nullptr;
}

}  // namespace

// Members are built in the order of their declaration: the feature manager receives this hub when
// m_Engines exists already but m_EngineContainer does not.
CSystemServices::CSystemServices()
    : m_FeatureManager(std::make_unique<CFeatureManager>(this)),
      m_EngineContainer(std::make_unique<CEngineContainer>()) {
  // One atomic step registers this hub and fetches the one before it, so the check below can
  // report a second hub in the process.
  CSystemServices* previous = s_systemServices.exchange(this);
  Check(previous == nullptr, "s_instance == NULL", __LINE__, "SystemServices");
  SetFeatureManager(m_FeatureManager.get());
  CNamedPipeServerDispatcher::SetProblemAnnouncer(AnnounceProblemMessage);
}

CSystemServices::~CSystemServices() {
  // A hub destroyed without Stop: no tick may reach the engines that go now.
  if (CMaintenanceThread::s_pSingleton) CMaintenanceThread::s_pSingleton->RemoveTimers(this);
  CNamedPipeServerDispatcher::SetProblemAnnouncer(nullptr);
  // The lower libraries' registries must not outlive the engines they name.
  Publish(false);
  // Each pointer is reset while its map entry stays, so an engine's destructor can still look up
  // engines through the hub: its own role then answers null, and the client engine is still found
  // while the service engine goes.
  for (auto& entry : m_Engines) entry.second.reset();
  m_Engines.clear();
  m_EngineContainer.reset();
  SetFeatureManager(nullptr);
  m_FeatureManager.reset();
  CSystemServices* self = this;
  // Clears the registration last, so that the accessors work during the teardown above, and only
  // if it still names this hub. The local copy is needed because the exchange writes the value it
  // found into its first argument.
  s_systemServices.compare_exchange_strong(self, nullptr);
}

CSystemServices* CSystemServices::Instance() { return s_systemServices.load(); }

void CSystemServices::Attach(signed char key, CServiceEngineBase* engine) {
  std::unique_ptr<CServiceEngineBase>& slot = m_Engines[key];
  Check(slot == nullptr, "m_Engines[key] == NULL", __LINE__, "SystemServices");
  slot.reset(engine);
  // Must follow the reset, as Publish reads the engines back from the map. It runs for each
  // attachment, so a role without an engine yet is published as null.
  Publish(true);
}

void CSystemServices::AttachServiceEngine(CServiceEngineBase* engine) {
  LogClient("CSS").Info(L"Attaching Service Engine");
  Attach(kServiceKey, engine);
}

void CSystemServices::AttachClientEngine(CServiceEngineBase* engine) {
  LogClient("CSS").Info(L"Attaching Client Engine");
  Attach(kClientKey, engine);
}

CServiceEngineBase* CSystemServices::Find(signed char key) const {
  // Looks up without adding a slot: the loops over m_Engines call through each entry without a
  // null test, and GetEngineCount would count an empty one.
  auto found = m_Engines.find(key);
  return found == m_Engines.end() ? nullptr : found->second.get();
}

CServiceEngineBase* CSystemServices::ServiceEngine() const { return Find(kServiceKey); }
CServiceEngineBase* CSystemServices::ClientEngine() const { return Find(kClientKey); }

CServiceEngineBase* CSystemServices::GetPrimaryEngine() const {
  CServiceEngineBase* service = ServiceEngine();
  return service ? service : ClientEngine();
}

CClientConfiguration* CSystemServices::GetSettings() const {
  return MemberOf(GetPrimaryEngine(), &CServiceEngineBase::GetSettings);
}

CTarvoScoreboard* CSystemServices::GetScoreboard() const {
  return MemberOf(GetPrimaryEngine(), &CServiceEngineBase::GetScoreboard);
}

CNetworkConfiguration* CSystemServices::GetNetworkConfiguration() const {
  return MemberOf(GetPrimaryEngine(), &CServiceEngineBase::GetNetworkConfiguration);
}

bool CSystemServices::CreateEngines(bool serviceMode, const std::wstring& brandFile) {
  CssLog().Info(L"InitInstance");
  CApplicationMutex* mutexes = g_AppMutex();
  if (serviceMode) {
    // The service role must not run twice for one configuration.
    if (!mutexes || !mutexes->AcquireServiceMutex()) {
      Check(false, "g_AppMutex()->AcquireServiceMutex()", __LINE__, "SystemServices");
      return false;
    }
    AttachServiceEngine(new CServiceEngine(this, false));
    m_RunModeClientServer = true;
  } else {
    AttachClientEngine(new CClientEngine(this));
    // On this return the client engine stays attached but has not had OnInitInstance; it is
    // deleted with the hub.
    if (!mutexes || !mutexes->AcquireClientMutex()) return false;
    DecideServiceRole();
  }
  // Comes after the role decision, so that an engine being initialised can already find the other
  // one of this process.
  for (auto& entry : m_Engines) entry.second->OnInitInstance();
  // The primary engine's scoreboard gets both values; with two engines that is the service
  // engine's.
  if (CTarvoScoreboard* scoreboard = GetScoreboard()) {
    scoreboard->SetBrandFilename(brandFile);
    scoreboard->SetClientServerMode(m_RunModeClientServer);
  }
  return true;
}

void CSystemServices::DecideServiceRole() {
  TarvoClientSettings& settings = *TarvoClientSettings::Instance();
  // Runs at most twice. With service mode set and the service installed but down, the first pass
  // asks for the repair and waits 5000 ms; the second either finds the service running or, as
  // retried is now true, attaches an engine of this process.
  for (bool retried = false;; retried = true) {
    const bool running = CClientEngine::ProbeWindowsService();
    const bool installed = IsServiceInstalled(settings.GetInstanceName(false));
    // Tested before the settings: a running service is used even when service mode is not set.
    if (running) {
      CssLog().Info(L"Service detected, running as debug: false");
      m_RunModeClientServer = true;
      return;
    }
    if (!settings.IsServiceModeSet() || !installed || retried) {
      // The choice is stored, so a later start that reads service mode as off and finds no running
      // service attaches its own engine at once, without repair or pause.
      settings.SetServiceMode(false);
      AttachServiceEngine(new CServiceEngine(this, true));
      m_RunModeClientServer = false;
      return;
    }
    // A failed elevated start is not reported: the next probe decides.
    RunProgram(true, GetModulePath(), L"fixService");
    Sleep(kFixServicePauseMs);
  }
}

void CSystemServices::BindToConfiguration() {
  CssLog().Info(L"BindToConfiguration");
  for (auto& entry : m_Engines) entry.second->BindToConfiguration();
}

void CSystemServices::Start() {
  CssLog().Info(L"Start");
  m_RunModeClientServer = true;
  if (CServiceEngineBase* service = ServiceEngine()) service->CreateEngines(true);
  if (CServiceEngineBase* client = ClientEngine()) client->CreateEngines(true);
  CssLog().Info(L"Started");
}

void CSystemServices::Stop() {
  // No tick may reach an engine that is stopping; a tick in progress ends first.
  if (CMaintenanceThread::s_pSingleton) CMaintenanceThread::s_pSingleton->RemoveTimers(this);
  // The engines are stopped but not deleted, so the accessors and published pointers stay valid
  // until the hub's destructor.
  for (auto& entry : m_Engines) entry.second->Stop();
  m_EngineContainer->OnShutdown();
}

void CSystemServices::StartGlobalEngines() {
  // The maintenance thread is itself an engine of this container, so the container starts before
  // the timer is added. Without that thread no timer is registered and the engines get no ticks.
  m_EngineContainer->StartAll();
  if (CMaintenanceThread::s_pSingleton) CMaintenanceThread::s_pSingleton->AddTimer(L"systemServices", 1, this);
}

std::wstring CSystemServices::GetLogFileName() const {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  const std::wstring folder = settings ? settings->GetConfigFolder() : std::wstring();
  // Without a configuration folder (a service role without "$MyFiles") there is no log file: the name
  // would otherwise be at the root of the current drive.
  if (folder.empty()) return L"";
  // The test for both engines has to come first, since each of the two below would be true as
  // well. The answer changes during start-up: an interactive process gets "TarvoUI.log" until
  // DecideServiceRole attaches a service engine, then "TarvoClient.log".
  if (HasServiceEngine() && HasClientEngine()) return folder + L"\\TarvoClient.log";
  if (HasClientEngine()) return folder + L"\\TarvoUI.log";
  if (HasServiceEngine()) return folder + L"\\TarvoService.log";
  return L"";
}

void CSystemServices::WriteServiceReport(std::wstring& path) {
  // The cast gives null for a missing engine and for one of another class; path is then left
  // alone.
  if (auto* service = dynamic_cast<CServiceEngine*>(ServiceEngine())) service->DebugOutput(path);
}

void CSystemServices::OnMaintenanceTimer(const wchar_t*) {
  for (auto& entry : m_Engines) entry.second->OnMaintenanceTimer();
}

void CSystemServices::Publish(bool present) {
  // With present false both pointers are null although the engines are still in the map, so each
  // setter below clears its registry. Every call sets all of them, which leaves no pointer behind
  // for an absent role.
  CServiceEngineBase* service = present ? ServiceEngine() : nullptr;
  CServiceEngineBase* client = present ? ClientEngine() : nullptr;
  SetServiceSettings(MemberOf(service, &CServiceEngineBase::GetSettings));
  SetServiceScoreboard(MemberOf(service, &CServiceEngineBase::GetScoreboard));
  SetClientSettings(MemberOf(client, &CServiceEngineBase::GetSettings));
  SetClientEngineScoreboard(MemberOf(client, &CServiceEngineBase::GetScoreboard));
  SetServiceNetworkConfiguration(MemberOf(service, &CServiceEngineBase::GetNetworkConfiguration));
  SetClientNetworkConfiguration(MemberOf(client, &CServiceEngineBase::GetNetworkConfiguration));
  SetServiceBackupConfiguration(MemberOf(service, &CServiceEngineBase::GetBackupConfiguration));
  SetClientBackupConfiguration(MemberOf(client, &CServiceEngineBase::GetBackupConfiguration));
  // The support family's "$service" asks the service engine's debug engine for its report.
  ServiceReportWriter writer = +[](std::wstring& path) {
    // The writer is a plain function pointer and cannot carry the hub, so it looks the hub up when
    // called and does nothing once it is gone.
    if (CSystemServices* hub = g_SystemServices()) hub->WriteServiceReport(path);
  };
  SetServiceReportWriter(service ? writer : nullptr);
}

CSystemServices* g_SystemServices() { return CSystemServices::Instance(); }

CServiceEngineBase* g_ServiceEngine() { return FromHub(&CSystemServices::ServiceEngine); }

CServiceEngineBase* g_ClientEngine() { return FromHub(&CSystemServices::ClientEngine); }

bool g_IsServiceOnly() { return !g_IsClient(); }


// With both engines this is the service engine's scoreboard; g_ClientEngineScoreboard gives the
// client's.
CTarvoScoreboard* g_Scoreboard() { return FromHub(&CSystemServices::GetScoreboard); }
