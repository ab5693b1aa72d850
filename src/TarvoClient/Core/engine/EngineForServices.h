// The two role bases of the sub-engines. A sub-engine of the service engine derives from
// CTarvoEngineForServices and reaches the service engine's scoreboard through it; a sub-engine of the
// client engine derives from CTarvoEngineForClients. The process-wide engines (queue, maintenance
// thread, volume manager, shell manager) derive from CTarvoEngine directly.
//
// The scoreboard, the pipe message log and the debug engine live above this library: the service and
// client engines install the way to them (ISubEngineReach) at start-up; until then the three
// accessors answer null.
#pragma once

#include <string>

#include "Core/engine/TarvoEngine.h"

class IServerDebugHandlers;
class CNamedPipeMessageLog;
class CTarvoScoreboard;

// What a service engine's sub-engines reach above the engine bases.
class ISubEngineReach {
 public:
  // The service engine's scoreboard (g_ServiceScoreboard); null while the process has none.
  virtual CTarvoScoreboard* Scoreboard() = 0;
  // The owner's pipe message log; null without an owner.
  virtual CNamedPipeMessageLog* GetMessageLog(CServiceEngineBase* owner) = 0;
  // The engine found under the name "CDebugEngine" as the debug engine; null when it is none.
  virtual IServerDebugHandlers* AsDebugEngine(ITarvoEngine* engine) = 0;

 protected:
  ~ISubEngineReach() = default;
};

// Installs the reach (borrowed; null: none) and returns the previous one.
ISubEngineReach* SetSubEngineReach(ISubEngineReach* reach);

class CTarvoEngineForServices : public CTarvoEngine {
 public:
  // owner: the service engine (borrowed).
  CTarvoEngineForServices(CServiceEngineBase* owner, const std::wstring& name) : CTarvoEngine(owner, name) {}

  // The service engine's scoreboard (g_ServiceScoreboard); null while the process has none.
  CTarvoScoreboard* Scoreboard();
  // The owner's pipe message log; null without an owner.
  CNamedPipeMessageLog* GetMessageLog();
  // The sibling "CDebugEngine", where debug sections are registered (Core/engine/ServerDebugSupport.h);
  // null when there is none or it is no debug engine.
  IServerDebugHandlers* GetDebugEngine();
};

class CTarvoEngineForClients : public CTarvoEngine {
 public:
  // owner: the client engine (borrowed).
  CTarvoEngineForClients(CServiceEngineBase* owner, const std::wstring& name) : CTarvoEngine(owner, name) {}
};
