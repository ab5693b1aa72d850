// The install-helper script: the steps that need administrator rights (the shell extension's
// registration, the shadow-copy service, the Office add-in) are collected as program starts, written to
// an XML script and run by a second, elevated instance of the agent ("installHelper" and the script's
// path), one elevation prompt per batch.
//
//   CInstallHelperScript script;
//   QueueShadowCopyServiceUninstall(script.Commands());
//   script.AddCommand(GetModulePath(), L"uninstallPlugin");
//   script.Execute();                     // blocks until the elevated instance has ended
//
// The script is the agent's own file in its data folder (only its owner may read or write it) and is
// deleted once the elevated instance has ended. The elevated side runs only the agent's fixed
// operations, whatever the file says: the shell extension's registration through the system's regsvr32
// (IsShellExtensionRegistration), the shadow-copy service program with "installService" or
// "uninstallService", and the agent itself with "installPlugin" or "uninstallPlugin", each program by
// its full path inside the install folder; any other item is refused with the log line
// "Install/Refused: " + program + " " + args. Log lines go to "INS" at Information level. Both sides
// block the calling thread; no lock.
#pragma once

#include <string>

#include "desktop/InstallHelperCommand.h"

class CInstallHelperScript {
 public:
  // Appends {program, args, elevate, wait} and logs "InstallHelp: " + program + " " + args.
  void AddCommand(const std::wstring& program, const std::wstring& args);
  // The list, for the collectors that append to an InstallHelperCommands (the shell manager's).
  InstallHelperCommands& Commands() { return m_commands; }

  // Nothing at all for an empty list; else writes the script, starts the agent elevated on it, waits
  // for its end and deletes the script. The list stays as it was; nothing is reported to the caller.
  void Execute();
  // The elevated side: loads the script and starts its allowed commands in order, one second after the
  // other. A script that is no XML shows the box "Unable to execute install commands\n(xml parser
  // error)" once and starts nothing.
  void Run(const std::wstring& scriptPath);

  // The script's document for the list (what Execute writes).
  static std::string ScriptText(const InstallHelperCommands& commands);
  // Whether the elevated side runs the program start (the fixed operations above).
  static bool IsAllowed(const InstallHelperCommand& command);
  // Tests only: the pause before each command (milliseconds; below 0: the standard 1000).
  static void SetPauseForTests(int milliseconds);

 private:
  InstallHelperCommands m_commands;
};

// Runs "uninstallPlugin" of the agent elevated and waits for it (the debug page's "Uninstall Office
// Plugin").
void RunOfficePluginUninstall();
// Runs the add-in's installation elevated, also over an installed one, and waits for it (the projects
// page's "Install Office Support").
void RunOfficePluginInstall();
