// What the add-in run of the account handler asks of the desktop integration when it completes the
// installation: the install commands of the Explorer shell extension, the shadow-copy service and the
// Office add-in, the warning before the elevated run, the elevated run of the list and the restart of
// the Explorer shell. The desktop integration installs its implementation; without one nothing is
// queued and nothing runs.
#pragma once

#include <string>
#include <vector>

#include "desktop/InstallHelperCommand.h"

// One command of the elevated install helper.
typedef InstallHelperCommand SetupInstallCommand;

class ISetupInstallSteps {
 public:
  virtual ~ISetupInstallSteps() = default;
  // Whether the Office add-in is registered with the installed Office.
  virtual bool IsOfficePluginRegistered() = 0;
  // Each appends its commands (none when nothing is to be done).
  virtual void PrepareShellExtensionInstall(std::vector<SetupInstallCommand>& commands, bool force) = 0;
  virtual void QueueShadowCopyServiceInstall(std::vector<SetupInstallCommand>& commands) = 0;
  virtual void QueueOfficePluginInstall(std::vector<SetupInstallCommand>& commands, bool force) = 0;
  // The warning before the elevated installation.
  virtual void ShowShellIntegrationWarning() = 0;
  // Runs the commands elevated and waits for them.
  virtual void Execute(const std::vector<SetupInstallCommand>& commands) = 0;
  // Restarts the Explorer shell and waits; whether it ran.
  virtual bool RunShellRestartTool() = 0;
};

// The installed steps (borrowed; null: none). Set at start-up on the user-interface thread.
void SetSetupInstallSteps(ISetupInstallSteps* steps);
ISetupInstallSteps* GetSetupInstallSteps();
