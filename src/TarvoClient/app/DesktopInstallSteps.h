// The desktop integration's installation and removal as the program carries them out: the commands of
// the Explorer shell extension, the shadow-copy service and the Office add-in come from the desktop
// integration, and the list runs in the elevated install helper (the agent started elevated on a script
// of the list, waited for), never in the user-interface process. The account handler's add-in run uses
// it through ISetupInstallSteps; the command verbs "register" and "unregister" of a received URI run its
// two whole steps.
//
//   static CDesktopInstallSteps steps;
//   SetSetupInstallSteps(&steps);
//   steps.RegisterDesktopIntegration(*g_ClientSettings());
#pragma once

#include <vector>

#include "ui/setup/SetupInstallSteps.h"

class CClientConfiguration;
class CTarvoScoreboard;

class CDesktopInstallSteps : public ISetupInstallSteps {
 public:
  bool IsOfficePluginRegistered() override;
  void PrepareShellExtensionInstall(std::vector<SetupInstallCommand>& commands, bool force) override;
  void QueueShadowCopyServiceInstall(std::vector<SetupInstallCommand>& commands) override;
  void QueueOfficePluginInstall(std::vector<SetupInstallCommand>& commands, bool force) override;
  void ShowShellIntegrationWarning() override;
  void Execute(const std::vector<SetupInstallCommand>& commands) override;
  bool RunShellRestartTool() override;

  // "register": the desktop integration switched on and saved, the shell extension registered anew and
  // the Office add-in installed where it is missing or out of date; when anything was to be done, the
  // elevated run, then the shell's restart.
  void RegisterDesktopIntegration(CClientConfiguration& settings);
  // "unregister": the settings saved, the shell extension unregistered, the user told (through the
  // scoreboard, when there is one) that a restart completes it, and the Office add-in removed in the
  // elevated run.
  void UnregisterDesktopIntegration(CClientConfiguration& settings, CTarvoScoreboard* scoreboard);
};
