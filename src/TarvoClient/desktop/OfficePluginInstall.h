// The Office add-in's installation into Office and its removal. The add-in lies in two builds in the
// program folder ("x64\Ledgerwick.DLL" for 64-bit Office, "Win32\Ledgerwick.DLL" for 32-bit Office); it
// is registered with RegAsm of .NET Framework 4 and listed under HKLM
// "SOFTWARE\Microsoft\Office\<app>\Addins\Ledgerwick.Connect" for Excel, PowerPoint and Word, in the
// default registry view and, on 64-bit Windows, in the 64-bit view too (a view only when its Office key
// has a sub-key). Both need
// administrator rights: the interactive agent queues the commands "installPlugin" and "uninstallPlugin"
// of its own executable on the install-helper list, which runs them in an elevated instance.
//
//   InstallHelperCommands commands;
//   QueueOfficePluginInstall(commands, false);   // nothing when already installed in this version
#pragma once

#include <string>

#include "desktop/InstallHelperCommand.h"

// The add-in's COM class key below HKLM "SOFTWARE\Classes\CLSID"; RegAsm makes it.
extern const wchar_t kOfficeAddinClassId[];

// The add-in build in the program folder: the x64 one (whose version is the one recorded) or the Win32 one.
std::wstring OfficeAddinFile(bool x64);

// Adds "installPlugin" of the agent's executable when Office 2007 or later is installed and the add-in
// needs installing: its class key is missing, force is set, or the x64 add-in file carries another
// version than "office_plugin_version" (which the command records once it succeeded).
void QueueOfficePluginInstall(InstallHelperCommands& commands, bool force);
// Adds "uninstallPlugin" of the agent's executable.
void QueueOfficePluginUninstall(InstallHelperCommands& commands);

// The work of "installPlugin": registers the add-in build of Office's width with RegAsm and, once RegAsm
// succeeded, writes the add-in keys. False with the reason in failure when Office is older than 2007,
// .NET Framework 4 is missing (after a message box saying so) or RegAsm failed.
bool InstallOfficePlugin(std::wstring& failure);
// The work of "uninstallPlugin": RegAsm "/u /s" of both builds (the x64 one on 64-bit Windows only), then
// in each view the add-in keys (where Office is) and the class key. Always true.
bool UninstallOfficePlugin();

// Writes "Description", "FriendlyName" and "LoadBehavior" of the add-in key of each application in each
// view that has Office, logging each key's full name. Always true.
bool WriteOfficeAddinKeys();
// Whether any add-in key of the views and applications above has "FriendlyName" exactly "Ledgerwick".
bool IsOfficePluginRegistered();
// Whether the class key has no sub-key in the default view and none in the 64-bit view.
bool IsOfficeAddinClassMissing();

// RegAsm of .NET Framework 4 of the width: "<Windows>\Microsoft.NET\Framework[64]\v4.0.30319\RegAsm.EXE",
// or "\RegAsm.EXE" alone without .NET 4 (a path the elevated runner refuses).
std::wstring GetRegAsmPath(bool is64);
// RegAsm of the file with the extra arguments, elevated and waited for: first its unregistration, then
// "\"file\" extra". True when RegAsm ended with exit code 0.
bool RegisterAssembly(const std::wstring& file, const std::wstring& extra, bool is64);
// RegAsm "\"file\" /u /s extra", elevated and waited for; true when it ended with exit code 0.
bool UnregisterAssembly(const std::wstring& file, const std::wstring& extra, bool is64);
