/*
 * Forwards each installation step to the free function of the same name and combines the steps
 * into two whole runs, one to register the desktop integration and one to unregister it. Both runs
 * collect commands in a list first and hand it to Execute once, so a single helper script carries
 * them all.
 */
#include "app/DesktopInstallSteps.h"

#include "app/InstallHelperScript.h"
#include "config/ClientConfiguration.h"
#include "desktop/OfficePluginInstall.h"
#include "desktop/ShellManager.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {
// The message box type that shows the text with the product's name as caption.
constexpr int kInformationBox = 1;
}  // namespace

// The leading :: picks the free function; without it the member would call itself without end.
bool CDesktopInstallSteps::IsOfficePluginRegistered() { return ::IsOfficePluginRegistered(); }

void CDesktopInstallSteps::PrepareShellExtensionInstall(std::vector<SetupInstallCommand>& commands, bool force) {
  ::PrepareShellExtensionInstall(commands, force);
}

void CDesktopInstallSteps::QueueShadowCopyServiceInstall(std::vector<SetupInstallCommand>& commands) {
  ::QueueShadowCopyServiceInstall(commands);
}

void CDesktopInstallSteps::QueueOfficePluginInstall(std::vector<SetupInstallCommand>& commands, bool force) {
  ::QueueOfficePluginInstall(commands, force);
}

void CDesktopInstallSteps::ShowShellIntegrationWarning() { ::ShowShellIntegrationWarning(); }

void CDesktopInstallSteps::Execute(const std::vector<SetupInstallCommand>& commands) {
  CInstallHelperScript script;
  script.Commands() = commands;
  script.Execute();
}

bool CDesktopInstallSteps::RunShellRestartTool() { return ::RunShellRestartTool(); }

void CDesktopInstallSteps::RegisterDesktopIntegration(CClientConfiguration& settings) {
  settings.SetDesktopIntegration(true);
  // Saved before any installation step, so the setting stays on even when nothing needs
  // installing.
  settings.Commit();
  std::vector<SetupInstallCommand> commands;
  PrepareShellExtensionInstall(commands, true);
  QueueOfficePluginInstall(commands, false);
  // An empty list skips both the elevated helper and the shell restart.
  if (commands.empty()) return;
  Execute(commands);
  RunShellRestartTool();
}

void CDesktopInstallSteps::UnregisterDesktopIntegration(CClientConfiguration& settings, CTarvoScoreboard* scoreboard) {
  settings.Commit();
  ::UnregisterShellExtension();
  std::vector<SetupInstallCommand> commands;
  ::QueueOfficePluginUninstall(commands);
  if (scoreboard)
    scoreboard->ShowMessageBox(L"To completely disable desktop integration, please restart your computer.", kInformationBox);
  Execute(commands);
}
