/*
 * Each step hands over to the free function of the same name; the leading :: is needed, since
 * without it the member would call itself without end. Execute alone does more, passing the queued
 * commands to an install helper script and running it.
 */
#include "app/SetupInstallSteps.h"

#include "app/InstallHelperScript.h"
#include "desktop/OfficePluginInstall.h"
#include "desktop/ShellManager.h"

bool CSetupInstallSteps::IsOfficePluginRegistered() { return ::IsOfficePluginRegistered(); }

void CSetupInstallSteps::PrepareShellExtensionInstall(std::vector<SetupInstallCommand>& commands, bool force) {
  ::PrepareShellExtensionInstall(commands, force);
}

void CSetupInstallSteps::QueueShadowCopyServiceInstall(std::vector<SetupInstallCommand>& commands) {
  ::QueueShadowCopyServiceInstall(commands);
}

void CSetupInstallSteps::QueueOfficePluginInstall(std::vector<SetupInstallCommand>& commands, bool force) {
  ::QueueOfficePluginInstall(commands, force);
}

void CSetupInstallSteps::ShowShellIntegrationWarning() { ::ShowShellIntegrationWarning(); }

void CSetupInstallSteps::Execute(const std::vector<SetupInstallCommand>& commands) {
  CInstallHelperScript script;
  // The list is const here, so the caller's commands stay as they were.
  script.Commands() = commands;
  script.Execute();
}

bool CSetupInstallSteps::RunShellRestartTool() { return ::RunShellRestartTool(); }
