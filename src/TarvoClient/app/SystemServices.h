// CSystemServices: the hub of one agent process. It owns the process's top-level engines (the service
// engine under key '1', the client engine under key '2', so the service engine always comes first), the
// process-wide engine container and the feature switches. Every other component finds its engine,
// scoreboard and configuration through the g_ accessors below, which read the hub.
//
// The role decision fills the map during start-up, before the maintenance timer is registered and before
// any engine starts; it is not changed afterwards until the hub goes. The hub therefore has no lock, and
// the accessors read stable pointers from every thread.
//
// With both engines in one process, the process-wide answers (g_Scoreboard, g_Settings,
// g_NetworkConfiguration) are the service engine's.
#pragma once

#include <map>
#include <memory>

#include "Core/MaintenanceThread.h"
#include "app/EngineContainer.h"
#include "app/ServiceEngineBase.h"
#include "config/FeatureManager.h"

class CSystemServices : public IMaintenanceTimerNotification {
 public:
  // Becomes the process's hub (g_SystemServices) and announces the pipes' problem messages on
  // g_Scoreboard.
  CSystemServices();
  // Deletes the top-level engines in key order, then the process-wide container (which shuts its
  // engines down), then the feature manager; the process has no hub any more.
  virtual ~CSystemServices();
  CSystemServices(const CSystemServices&) = delete;
  CSystemServices& operator=(const CSystemServices&) = delete;

  static CSystemServices* Instance();

  // Take ownership of the engine ("Attaching Service Engine", "Attaching Client Engine"). An engine of
  // the role attached already is destroyed in favour of the new one (reported as a failed check).
  void AttachServiceEngine(CServiceEngineBase* engine);
  void AttachClientEngine(CServiceEngineBase* engine);
  // The engine of the role, or null.
  CServiceEngineBase* ServiceEngine() const;
  CServiceEngineBase* ClientEngine() const;
  bool HasServiceEngine() const { return ServiceEngine() != nullptr; }
  bool HasClientEngine() const { return ClientEngine() != nullptr; }
  // The service engine when present, else the client engine, else null.
  CServiceEngineBase* GetPrimaryEngine() const;
  // The primary engine's objects; null without an engine.
  CClientConfiguration* GetSettings() const;
  CTarvoScoreboard* GetScoreboard() const;
  CNetworkConfiguration* GetNetworkConfiguration() const;
  CFeatureManager* GetFeatureManager() { return m_FeatureManager.get(); }
  int GetEngineCount() const { return static_cast<int>(m_Engines.size()); }
  // Into the process-wide container (which takes ownership).
  void AddEngine(ITarvoEngine* engine) { m_EngineContainer->AddEngine(engine); }
  CEngineContainer& GetEngineContainer() { return *m_EngineContainer; }

  // Ticks every top-level engine in key order; the process-wide container's engines get no ticks.
  void OnMaintenanceTimer(const wchar_t* timerName) override;

  bool m_RunModeClientServer = true;

 private:
  void Attach(signed char key, CServiceEngineBase* engine);
  CServiceEngineBase* Find(signed char key) const;
  // Publishes the engines' objects to the registries that the lower libraries read
  // (g_ServiceSettings, g_ServiceScoreboard, ...), or clears them when the engines go.
  void Publish(bool present);

  std::map<signed char, std::unique_ptr<CServiceEngineBase>> m_Engines;  // '1' service, '2' client
  std::unique_ptr<CFeatureManager> m_FeatureManager;
  std::unique_ptr<CEngineContainer> m_EngineContainer;
};

// The process's hub, or null before it exists and after it went.
CSystemServices* g_SystemServices();

// The engines of the process; null when absent (also without a hub).
CServiceEngineBase* g_ServiceEngine();
CServiceEngineBase* g_ClientEngine();
// Whether the process has a service engine (false without a hub); g_IsClient (config) answers the same
// for the client engine.
bool g_IsService();
bool g_IsServiceOnly();

// A named engine's objects: null when the process has no such engine.
CTarvoScoreboard* g_ClientScoreboard();
CTarvoBackupConfiguration* g_ClientBackupConfiguration();
CTarvoBackupConfiguration* g_ServiceBackupConfiguration();

// The primary engine's objects (the service engine's when present); null without an engine.
CTarvoScoreboard* g_Scoreboard();
