// The network configuration of a top-level engine, in its least form: it links itself to the engine's
// scoreboard and answers the maintenance step, holding no values of its own yet. The engine drives it
// exactly as it will drive the full object (attach, detach, one maintenance step, unbind), so the
// engine's order of calls is already the lasting one. The backup configuration is the full one.
#pragma once

#include <atomic>

#include "Core/MaintenanceThread.h"
#include "backup/TarvoBackupConfiguration.h"
#include "scoreboard/Scoreboard.h"

class CTarvoScoreboard;

// A configuration object that follows one scoreboard: it subscribes when attached and leaves when
// detached. It neither publishes nor takes anything yet.
class CScoreboardLinkedConfiguration : public IMaintenanceTimerNotification, public IScoreboardNotificationLink {
 public:
  virtual ~CScoreboardLinkedConfiguration();

  // The scoreboard is borrowed; attaching while one is attached is reported ("m_pScoreboard == NULL")
  // and the new one replaces it.
  void AttachScoreboard(CTarvoScoreboard* scoreboard) override;
  void DetachScoreboard() override;
  CTarvoScoreboard* GetScoreboard() const { return m_pScoreboard; }

  void OnScoreChanged(const CScoreboardScore&) override {}
  void OnScoreboardNotification(const CScoreboardNotification&) override {}
  // Nothing is pending while the object holds no values.
  void OnMaintenanceTimer(const wchar_t*) override {}

 private:
  std::atomic<CTarvoScoreboard*> m_pScoreboard{nullptr};
};

class CNetworkConfiguration : public CScoreboardLinkedConfiguration {
 public:
  // Leaves the maintenance timer and saves; nothing to save while the object holds no values.
  void Unbind() {}
};
