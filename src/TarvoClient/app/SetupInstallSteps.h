// The install steps of the account handler's add-in run as the program carries them out: the commands
// of the Explorer shell extension, the shadow-copy service and the Office add-in come from the desktop
// integration, and the list runs in the elevated install helper (the agent started elevated on a script
// of the list, waited for), never in the user-interface process.
//
//   static CSetupInstallSteps steps;
//   SetSetupInstallSteps(&steps);
#pragma once

#include <vector>

#include "ui/setup/SetupInstallSteps.h"

class CSetupInstallSteps : public ISetupInstallSteps {
 public:
  bool IsOfficePluginRegistered() override;
  void PrepareShellExtensionInstall(std::vector<SetupInstallCommand>& commands, bool force) override;
  void QueueShadowCopyServiceInstall(std::vector<SetupInstallCommand>& commands) override;
  void QueueOfficePluginInstall(std::vector<SetupInstallCommand>& commands, bool force) override;
  void ShowShellIntegrationWarning() override;
  void Execute(const std::vector<SetupInstallCommand>& commands) override;
  bool RunShellRestartTool() override;
};
