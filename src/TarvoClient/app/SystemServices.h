// CSystemServices: the hub of one agent process. It owns the process's top-level engines (the service
// engine under key '1', the client engine under key '2', so the service engine always comes first), the
// process-wide engine container and the feature switches. Every other component finds its engine,
// scoreboard and configuration through the g_ accessors below, which read the hub.
//
// It decides the role of the process (CreateEngines) and carries the engines through their life, on
// the main thread, in this order:
//
//   CSystemServices hub;
//   if (!hub.CreateEngines(serviceMode, brandFile)) ...;   // client mutex held: another agent runs
//   hub.AddEngine(new CGlobalRequestQueue(hub.GetEngineCount() + 1)); hub.AddEngine(new CMaintenanceThread);
//   hub.StartGlobalEngines();                               // the engines' ticks begin, once a second
//   hub.BindToConfiguration();
//   hub.Start();                                            // an interactive agent waits for its service
//   ...
//   hub.Stop();                                             // ticks end first, then the engines stop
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

#include "Core/engine/MaintenanceThread.h"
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

  // The role decision. Service mode: the service mutex (held elsewhere: reported, false) and a service
  // engine. Interactive: a client engine, the client mutex (held elsewhere: false at once, nothing else
  // done), then the Windows service: used when it runs; started once through an elevated "fixService"
  // and 5000 ms of waiting when it should be used, is installed and does not run; else replaced by a
  // service engine in this process ("$ServiceMode" written "0"). Then every engine's OnInitInstance
  // and the status keys "filename.brand" and "bool.runMode.client_server". True otherwise.
  bool CreateEngines(bool serviceMode, const std::wstring& brandFile);
  // Each engine's BindToConfiguration, in key order.
  void BindToConfiguration();
  // Each engine's CreateEngines (true), the service engine first; the run mode becomes client-server.
  void Start();
  // Ends the ticks (waiting for one in progress), stops each engine in key order, then shuts the
  // process-wide container down (its engines stop newest first).
  void Stop();
  // Starts the process-wide container and registers the hub's tick ("systemServices", every second).
  void StartGlobalEngines();
  // The configuration folder + "\TarvoClient.log" with both engines, "\TarvoUI.log" with the client
  // engine only, "\TarvoService.log" with the service engine only; empty without engines or without a
  // configuration folder.
  std::wstring GetLogFileName() const;
  // With a service engine: its debug engine writes the service state document into a new file, and path
  // is set to it. Otherwise nothing is written and path stays as it was.
  void WriteServiceReport(std::wstring& path);

  // Ticks every top-level engine in key order; the process-wide container's engines get no ticks.
  void OnMaintenanceTimer(const wchar_t* timerName) override;

  bool m_RunModeClientServer = true;

 private:
  void Attach(signed char key, CServiceEngineBase* engine);
  // The interactive role's choice between the Windows service and a service engine of this process.
  void DecideServiceRole();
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
// Whether the process has no client engine: the service role alone (g_IsService and g_IsClient, config,
// answer for each engine from the configurations the hub publishes).
bool g_IsServiceOnly();


// The primary engine's objects (the service engine's when present); null without an engine.
CTarvoScoreboard* g_Scoreboard();
