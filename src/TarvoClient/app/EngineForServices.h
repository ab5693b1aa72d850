// The two role bases of the sub-engines. A sub-engine of the service engine derives from
// CTarvoEngineForServices and reaches the service engine's scoreboard through it; a sub-engine of the
// client engine derives from CTarvoEngineForClients. The process-wide engines (queue, maintenance
// thread, volume manager, shell manager) derive from CTarvoEngine directly.
#pragma once

#include <string>

#include "Core/TarvoEngine.h"

class CDebugEngine;
class CNamedPipeMessageLog;
class CTarvoScoreboard;

class CTarvoEngineForServices : public CTarvoEngine {
 public:
  // owner: the service engine (borrowed).
  CTarvoEngineForServices(CServiceEngineBase* owner, const std::wstring& name) : CTarvoEngine(owner, name) {}

  // The service engine's scoreboard (g_ServiceScoreboard); null while the process has none.
  CTarvoScoreboard* Scoreboard();
  // The owner's pipe message log; null without an owner.
  CNamedPipeMessageLog* GetMessageLog();
  // The sibling "CDebugEngine"; null when there is none or it is no debug engine.
  CDebugEngine* GetDebugEngine();
};

class CTarvoEngineForClients : public CTarvoEngine {
 public:
  // owner: the client engine (borrowed).
  CTarvoEngineForClients(CServiceEngineBase* owner, const std::wstring& name) : CTarvoEngine(owner, name) {}
};
