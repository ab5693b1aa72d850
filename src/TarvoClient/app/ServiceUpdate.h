// The installer start of "serviceUpdate": after the service's stop, the installer that the upgrade
// step downloaded is started with full rights. Only an installer in the agent's "MSI" folder may be
// started this way, directly or as the package of "msiexec /i", and its arguments reach it exactly as
// given, each quoted by the command-line rules, so that no argument can add or split others.
//
//   std::wstring why;
//   if (CheckInstallerStart(program, arguments, InstallerFolder(), why))   // frame/MainFrameUpgrade.h
//     RunProgram(true, program, JoinCommandArguments(arguments));
#pragma once

#include <string>
#include <vector>

// Whether the program with its arguments starts an installer of the folder: the program is a file
// directly in the folder, or it is "msiexec" whose package (the argument after "/i") is one. False
// with the reason otherwise.
bool CheckInstallerStart(const std::wstring& program, const std::vector<std::wstring>& arguments,
                         const std::wstring& folder, std::wstring& reason);

// The arguments as one command line that splits back into exactly them (CommandLineToArgvW's rules):
// a plain word as it is, any other in double quotes with its quotes and the backslashes before them
// escaped.
std::wstring JoinCommandArguments(const std::vector<std::wstring>& arguments);
