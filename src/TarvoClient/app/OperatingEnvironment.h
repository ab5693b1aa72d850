// COperatingEnvironment watches the free space of the drive that holds the agent's configuration and
// data. While the agent is online and the space is short, every maintenance tick asks the connection
// controller for a soft disconnect, so that the agent stops taking in work that needs disk space.
// HasEnoughDiskSpace is the test itself, also used before the agent (re)connects.
//
// One per process (g_OperatingEnvironment); a second is reported as a failed check and replaces the
// first. Ticks run on queue workers and may overlap: the check reads settings and posts to the
// scoreboard only, both safe from any thread.
#pragma once

#include <cstdint>

#include "Core/engine/EngineForServices.h"

// Free bytes the agent's account needs on the drive of its configuration folder: 500 MiB.
constexpr uint64_t kMinimumFreeDiskSpace = 524288000;

// True when the drive of the configuration folder has kMinimumFreeDiskSpace bytes free to the caller
// and the setting "low_disk_space" is not true; also true when the free space cannot be read.
bool HasEnoughDiskSpace();

class COperatingEnvironment : public CTarvoEngineForServices {
 public:
  // owner: the service engine (borrowed).
  explicit COperatingEnvironment(CServiceEngineBase* owner);
  // The process has no instance any more (unless a later one replaced this one).
  ~COperatingEnvironment() override;

  void Start() override {}
  void OnShutdown() override {}
  // Short space while online: RequestSoftDisconnect on the service scoreboard.
  void OnMaintenanceTimer() override;
};

// The process's instance, or null.
COperatingEnvironment* g_OperatingEnvironment();
