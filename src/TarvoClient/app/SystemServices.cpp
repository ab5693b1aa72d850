#include "app/SystemServices.h"

#include <atomic>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "scoreboard/ScoreboardParameterList.h"

namespace {

constexpr signed char kServiceKey = '1';
constexpr signed char kClientKey = '2';

std::atomic<CSystemServices*> s_instance{nullptr};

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
  CServiceEngineBase* engine = GetPrimaryEngine();
  return engine ? &engine->GetSettings() : nullptr;
}

CTarvoScoreboard* CSystemServices::GetScoreboard() const {
  CServiceEngineBase* engine = GetPrimaryEngine();
  return engine ? &engine->GetScoreboard() : nullptr;
}

CNetworkConfiguration* CSystemServices::GetNetworkConfiguration() const {
  CServiceEngineBase* engine = GetPrimaryEngine();
  return engine ? &engine->GetNetworkConfiguration() : nullptr;
}

void CSystemServices::OnMaintenanceTimer(const wchar_t*) {
  for (auto& entry : m_Engines) entry.second->OnMaintenanceTimer();
}

void CSystemServices::Publish(bool present) {
  CServiceEngineBase* service = present ? ServiceEngine() : nullptr;
  CServiceEngineBase* client = present ? ClientEngine() : nullptr;
  SetServiceSettings(service ? &service->GetSettings() : nullptr);
  SetServiceScoreboard(service ? &service->GetScoreboard() : nullptr);
  SetClientSettings(client ? &client->GetSettings() : nullptr);
}

CSystemServices* g_SystemServices() { return CSystemServices::Instance(); }

CServiceEngineBase* g_ServiceEngine() {
  CSystemServices* hub = g_SystemServices();
  return hub ? hub->ServiceEngine() : nullptr;
}

CServiceEngineBase* g_ClientEngine() {
  CSystemServices* hub = g_SystemServices();
  return hub ? hub->ClientEngine() : nullptr;
}

bool g_IsService() { return g_ServiceEngine() != nullptr; }
bool g_IsServiceOnly() { return !g_IsClient(); }

CTarvoScoreboard* g_ClientScoreboard() {
  CServiceEngineBase* engine = g_ClientEngine();
  return engine ? &engine->GetScoreboard() : nullptr;
}

CNetworkConfiguration* g_ClientNetworkConfiguration() {
  CServiceEngineBase* engine = g_ClientEngine();
  return engine ? &engine->GetNetworkConfiguration() : nullptr;
}

CTarvoBackupConfiguration* g_ClientBackupConfiguration() {
  CServiceEngineBase* engine = g_ClientEngine();
  return engine ? &engine->GetBackupConfiguration() : nullptr;
}

CNetworkConfiguration* g_ServiceNetworkConfiguration() {
  CServiceEngineBase* engine = g_ServiceEngine();
  return engine ? &engine->GetNetworkConfiguration() : nullptr;
}

CTarvoBackupConfiguration* g_ServiceBackupConfiguration() {
  CServiceEngineBase* engine = g_ServiceEngine();
  return engine ? &engine->GetBackupConfiguration() : nullptr;
}

CTarvoScoreboard* g_Scoreboard() {
  CSystemServices* hub = g_SystemServices();
  return hub ? hub->GetScoreboard() : nullptr;
}

CNetworkConfiguration* g_NetworkConfiguration() {
  CSystemServices* hub = g_SystemServices();
  return hub ? hub->GetNetworkConfiguration() : nullptr;
}
