// The sub-engines of the agent's later subsystems in their least form: each has its engine name, is
// added to its top-level engine's container in the lasting order, and starts and stops doing nothing.
// The few operations the top-level engines drive already are here too, each logging what it was asked
// to do ("<engine>: <operation> ...", channel "PHE") and doing nothing more.
#pragma once

#include <string>

#include "Core/engine/EngineForServices.h"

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
