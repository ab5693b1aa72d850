// The sub-engines of the agent's later subsystems in their least form: each has its engine name, is
// added to its top-level engine's container in the lasting order, and starts and stops doing nothing.
// The few operations the top-level engines drive already are here too, each logging what it was asked
// to do ("<engine>: <operation> ...", channel "PHE") and doing nothing more.
#pragma once

#include <string>

#include "Core/engine/EngineForServices.h"
#include "synchost/AmbisyncEngine.h"

// A sub-engine of either top-level engine that only has its name.
class CPlaceholderEngine : public CTarvoEngine {
 public:
  CPlaceholderEngine(CServiceEngineBase* owner, const std::wstring& name) : CTarvoEngine(owner, name) {}
  void Start() override {}
  void OnShutdown() override {}

 protected:
  // Logs "<name>: <text>".
  void LogAction(const std::wstring& text);
};

// The project-sync service of the service role: it owns the sync-engine host, starts it on the setting
// "projects_folderpath", tells it when the agent's server link comes and goes, and stops it at shutdown.
class CProjectSyncService : public CPlaceholderEngine {
 public:
  explicit CProjectSyncService(CServiceEngineBase* owner) : CPlaceholderEngine(owner, L"CProjectSyncService") {}
  void Start() override;
  void OnShutdown() override;
  // The agent's server connection came up (true) or went down.
  void OnBroadcast(bool online) override;
  // The maintenance tick: the host's progress report, and once the link is up the one-time drop-folder
  // configuration.
  void OnMaintenanceTimer() override;
  // Asks the sync library to unlock the file (silent: without telling the user).
  void UnlockFile(const std::wstring& file, bool silent);
  CAmbisyncEngine& Host() { return m_host; }

 private:
  CAmbisyncEngine m_host;
  bool m_dropConfigured = false;
};
