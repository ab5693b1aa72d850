#include "app/SystemServices.h"

#include <atomic>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "scoreboard/ScoreboardParameterList.h"

namespace {

constexpr signed char kServiceKey = '1';
constexpr signed char kClientKey = '2';

std::atomic<CSystemServices*> s_instance{nullptr};

// One of the engine's objects; null without the engine.
template <typename T>
T* MemberOf(CServiceEngineBase* engine, T& (CServiceEngineBase::*get)()) {
  return engine ? &(engine->*get)() : nullptr;
}

// A pipe message that no handler took, saved in developer debug mode: the user interface offers the
// saved file through the process's main scoreboard.
void AnnounceProblemMessage(const std::wstring& path) {
  CTarvoScoreboard* scoreboard = g_Scoreboard();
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

CSystemServices::CSystemServices()
    : m_FeatureManager(std::make_unique<CFeatureManager>(this)),
      m_EngineContainer(std::make_unique<CEngineContainer>()) {
  CSystemServices* previous = s_instance.exchange(this);
  Check(previous == nullptr, "s_instance == NULL", __LINE__, "SystemServices");
  SetFeatureManager(m_FeatureManager.get());
  CNamedPipeServerDispatcher::SetProblemAnnouncer(AnnounceProblemMessage);
}

CSystemServices::~CSystemServices() {
  CNamedPipeServerDispatcher::SetProblemAnnouncer(nullptr);
  // The lower libraries' registries must not outlive the engines they name.
  Publish(false);
  for (auto& entry : m_Engines) entry.second.reset();
  m_Engines.clear();
  m_EngineContainer.reset();
  SetFeatureManager(nullptr);
  m_FeatureManager.reset();
  CSystemServices* self = this;
  s_instance.compare_exchange_strong(self, nullptr);
}

CSystemServices* CSystemServices::Instance() { return s_instance.load(); }

void CSystemServices::Attach(signed char key, CServiceEngineBase* engine) {
  std::unique_ptr<CServiceEngineBase>& slot = m_Engines[key];
  Check(slot == nullptr, "m_Engines[key] == NULL", __LINE__, "SystemServices");
  slot.reset(engine);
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

void CSystemServices::OnMaintenanceTimer(const wchar_t*) {
  for (auto& entry : m_Engines) entry.second->OnMaintenanceTimer();
}

void CSystemServices::Publish(bool present) {
  CServiceEngineBase* service = present ? ServiceEngine() : nullptr;
  CServiceEngineBase* client = present ? ClientEngine() : nullptr;
  SetServiceSettings(MemberOf(service, &CServiceEngineBase::GetSettings));
  SetServiceScoreboard(MemberOf(service, &CServiceEngineBase::GetScoreboard));
  SetClientSettings(MemberOf(client, &CServiceEngineBase::GetSettings));
  SetServiceNetworkConfiguration(MemberOf(service, &CServiceEngineBase::GetNetworkConfiguration));
  SetClientNetworkConfiguration(MemberOf(client, &CServiceEngineBase::GetNetworkConfiguration));
}

CSystemServices* g_SystemServices() { return CSystemServices::Instance(); }

CServiceEngineBase* g_ServiceEngine() { return FromHub(&CSystemServices::ServiceEngine); }

CServiceEngineBase* g_ClientEngine() { return FromHub(&CSystemServices::ClientEngine); }

bool g_IsService() { return g_ServiceEngine() != nullptr; }
bool g_IsServiceOnly() { return !g_IsClient(); }

CTarvoScoreboard* g_ClientScoreboard() { return MemberOf(g_ClientEngine(), &CServiceEngineBase::GetScoreboard); }

CTarvoBackupConfiguration* g_ClientBackupConfiguration() {
  return MemberOf(g_ClientEngine(), &CServiceEngineBase::GetBackupConfiguration);
}

CTarvoBackupConfiguration* g_ServiceBackupConfiguration() {
  return MemberOf(g_ServiceEngine(), &CServiceEngineBase::GetBackupConfiguration);
}

CTarvoScoreboard* g_Scoreboard() { return FromHub(&CSystemServices::GetScoreboard); }
