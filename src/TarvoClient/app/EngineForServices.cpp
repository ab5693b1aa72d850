/*
 * Sub-engines reach shared objects by three routes: a global accessor for the scoreboard, the
 * owner for the message log, a name lookup for the debug engine.
 */
#include "app/EngineForServices.h"

#include "app/DebugEngine.h"
#include "app/ServiceEngineBase.h"
#include "scoreboard/TarvoScoreboard.h"

CTarvoScoreboard* CTarvoEngineForServices::Scoreboard() { return g_ServiceScoreboard(); }

CNamedPipeMessageLog* CTarvoEngineForServices::GetMessageLog() {
  CServiceEngineBase* owner = GetOwner();
  return owner ? &owner->GetMessageLog() : nullptr;
}

CDebugEngine* CTarvoEngineForServices::GetDebugEngine() {
  return dynamic_cast<CDebugEngine*>(FindEngine(L"CDebugEngine"));
}
