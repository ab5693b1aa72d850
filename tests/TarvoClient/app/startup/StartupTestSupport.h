// Commands for the start-up tests.
#pragma once

#include <functional>
#include <utility>

#include "app/StartupCommand.h"

namespace tarvo::test {

// A command whose Execute runs the given body.
class ScriptedCommand : public CStartupCommand {
 public:
  explicit ScriptedCommand(std::function<bool(ScriptedCommand&)> body) : m_body(std::move(body)) {}
  bool RunsUI() override { return false; }
  bool RunsEngine() override { return false; }
  bool NeedsElevation() override { return false; }
  bool Execute() override { return m_body(*this); }

 private:
  std::function<bool(ScriptedCommand&)> m_body;
};

}  // namespace tarvo::test
