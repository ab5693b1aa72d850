/*
 * Forwards the sub-engines' lookups through one process-wide atomic pointer, loaded afresh on
 * every call, so a swap reaches existing sub-engines too.
 */
#include "Core/engine/EngineForServices.h"

#include <atomic>

namespace {
std::atomic<ISubEngineReach*> g_engineReach{nullptr};
}  // namespace

ISubEngineReach* SetSubEngineReach(ISubEngineReach* reach) { return g_engineReach.exchange(reach); }

CTarvoScoreboard* CTarvoEngineForServices::Scoreboard() {
  // Loaded once, so the null test and the call use the same pointer even if another thread swaps
  // it between.
  ISubEngineReach* reach = g_engineReach.load();
  return reach ? reach->Scoreboard() : nullptr;
}

CNamedPipeMessageLog* CTarvoEngineForServices::GetMessageLog() {
  ISubEngineReach* reach = g_engineReach.load();
  return reach ? reach->GetMessageLog(GetOwner()) : nullptr;
}

IServerDebugHandlers* CTarvoEngineForServices::GetDebugEngine() {
  ISubEngineReach* reach = g_engineReach.load();
  ITarvoEngine* found = FindEngine(L"CDebugEngine");
  // AsDebugEngine never gets a null engine.
  return reach && found ? reach->AsDebugEngine(found) : nullptr;
}
