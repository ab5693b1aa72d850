// The shell manager: the Explorer shell extension's versioned copy in the configuration folder and its
// registration through regsvr32, the overlay identifiers Explorer shows, the program runner every install
// step uses, the shell's restart, its warning before an elevated run, the restart-manager pair, opening
// and showing paths, the shadow-copy service's install commands, the projects folder as Office's cloud
// storage and its folder icon. The engine does no work of its own: the operations below run on their
// caller's thread (the user interface, the setup sequence, an installer command, the sync-engine host).
// With the brand feature 18 (desktop integration off) the shell extension's operations do nothing.
//
//   InstallHelperCommands commands;
//   PrepareShellExtensionInstall(commands, false);   // "/u /s" of the old copy, "/s" of the new one
#pragma once

#include <string>

#include "Core/CSLockable.h"
#include "Core/engine/TarvoEngine.h"
#include "desktop/InstallHelperCommand.h"
#include "windows.h"

class CMyShellManager : public CSLockable, public CTarvoEngine {
 public:
  CMyShellManager();
  void Start() override {}
  void OnShutdown() override {}
};

// ---- Programs and versions

// Starts the program ("runas" when elevate is set and the process is not elevated, else "open") with the
// parameters and, with wait, waits for its end: true when it started (without wait) or ended with exit
// code 0 (" RAN OK"). An elevated program must be named by its full path; another one is refused. Logged
// on "SHE".
bool ShellExecuteProgram(bool elevate, const std::wstring& program, const std::wstring& parameters, bool wait,
                         int show);
// True for a ShellExecute result above 32; otherwise logs the code and its text on "Mfr" and gives false.
bool ReportShellExecuteError(INT_PTR code);
// The FileVersion text of the file's version resource (through its first translation); empty without one.
std::wstring GetFileVersionString(const std::wstring& file);
bool FilesHaveSameVersion(const std::wstring& a, const std::wstring& b);

// ---- The shell extension

// The build in the program folder: "Shellhalo64.DLL" on 64-bit Windows, else "Shellhalo32.DLL".
std::wstring DI_SourceName();
// The configuration folder's copy of this agent version: "<config>\4.3.0.55.Shellhalo32.DLL".
std::wstring DI_DestinationName();
// The copy registered last (by the stored "Version"); empty when none is stored.
std::wstring DI_RegisteredName();
// Appends the registration commands (regsvr32 by full path) when the extension needs them; copies the
// extension first when its copy is missing or of another version (on failure the copy waits for the next
// restart and nothing is added).
void PrepareShellExtensionInstall(InstallHelperCommands& commands, bool force);
// Whether the program start is one of the extension's own registrations: the system's regsvr32 with "/s"
// or "/u /s" and, in double quotes, an extension file lying directly in the program folder or the
// configuration folder (what the elevated install helper agrees to run).
bool IsShellExtensionRegistration(const std::wstring& program, const std::wstring& arguments);
// Deletes the configuration folder's copies whose version is not the program folder's.
void RemoveOldShellExtensions();
// Runs "regsvr32 /u /s" on the copy, again elevated when that fails; false when the file is missing.
bool UnregisterShellExtensionFile(const std::wstring& path);
// Unregisters the copy registered last and schedules this version's copy for deletion at restart.
void UnregisterShellExtension();
// Whether none of the extension's five overlay identifiers is registered.
bool IsOverlayRegistrationMissing();
// Whether Explorer shows the extension's overlays: all five among the first 11 identifiers (or 10 or
// fewer identifiers at all).
bool AreOverlayIconsVisible();

// ---- The shell

// The shell's redraws (NotifyShellFolderChanged, NotifyShellItemChanged, PostShellChangeNotify) are in
// config/DesktopIntegrationServices.h, where the subsystems below the desktop integration reach them.
// Runs the restart tool ("x64\Shellbounce64.exe" or "Win32\Shellbounce32.exe" of the program folder),
// minimised, and waits: true when it ended with exit code 0.
bool RunShellRestartTool();
// Unless the process is elevated, posts the warning before an elevated run on the client scoreboard.
void ShowShellIntegrationWarning();
// The restart manager's "UnregisterApplicationRestart" and "RegisterApplicationRestart"("-restart", 0),
// looked up in kernel32 (on the desktop an autostart entry for the next login); E_FAIL where the system
// has none.
HRESULT UnregisterForApplicationRestart();
HRESULT RegisterForApplicationRestart();
// "open" of the path; failures logged.
void OpenPathWithShell(const std::wstring& path, HWND owner);
// Shows the item selected in its folder; the outcome is not looked at.
void ShowInExplorer(const std::wstring& path);
// "edit" of the file; false (logged) when the shell refused.
bool OpenFileForEditing(const std::wstring& file);

// ---- The shadow-copy service, Office's cloud storage, the projects folder's icon

// The shadow-copy service "Tarvo.Umbrakit" and its program in the program folder.
extern const wchar_t kShadowCopyServiceName[];
std::wstring ShadowCopyServiceProgram();
// Adds "installService" unless the service runs or is installed disabled.
void QueueShadowCopyServiceInstall(InstallHelperCommands& commands);
// Adds "uninstallService" whatever the service's state.
void QueueShadowCopyServiceUninstall(InstallHelperCommands& commands);
// Registers the projects folder as the brand's cloud-storage provider for Office 2013 and later; without
// force only when the registered folder differs. A brand without a provider name changes nothing.
void RegisterOfficeCloudStorage(bool force);
// Removes the provider and Office 2013's traces of it; a brand without a provider name changes nothing.
void UnregisterOfficeCloudStorage();
// Its two paths come from GetProjectsFolderIniPaths (config/DesktopIntegrationServices.h).
// Copies the icon into the folder and writes its desktop.ini (both hidden and system, the folder system);
// when the icon cannot be copied nothing more is written. Always 0.
int WriteProjectsFolderDesktopIni(const std::wstring& folder, const std::wstring& iconSource);
