// One program start of the install-helper list: what the setup sequence, the register command and the
// installer's steps collect (the shell extension's registration, the shadow-copy service, the Office
// add-in) and then run, in the order added, in an elevated instance of the agent.
#pragma once

#include <string>
#include <vector>

struct InstallHelperCommand {
  std::wstring program;  // a full path
  std::wstring arguments;
  bool wait = true;
  bool elevate = true;
};

typedef std::vector<InstallHelperCommand> InstallHelperCommands;

// Appends {program, arguments, wait, elevated} and logs "InstallHelp: " with the program, a blank and the
// arguments (Information, channel "INS").
void AddInstallHelperCommand(InstallHelperCommands& commands, const std::wstring& program,
                             const std::wstring& arguments);
