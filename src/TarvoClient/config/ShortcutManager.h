// The agent's shortcuts: the "online" desktop shortcut (the agent with "-uri autologin"), the "agent"
// desktop shortcut (the agent with "-uri open", for the partner brand "vuq" only) and the shortcuts to
// the projects folder on the desktop and in the user's favourites (Links). Each desktop shortcut made
// once is recorded in the configuration (key: its name + ".lnk", value true) and not made again, even
// after the user deleted it, until a remove operation forgets it; "shc.enable" = false switches the
// recorded ones off. The Links shortcut to the projects folder is neither recorded nor switched: it is
// written again on every CreateProjectsShortcuts. A brand with featurePortableConfiguration writes no
// shortcut but counts each as made.
//
// Callers: the main window (online and agent after the upgrade steps; "resetIcons"), the sync-engine
// host (the projects shortcuts when the engine reports status 0), the project-sync client (after a new
// projects folder), the uninstall command (RemoveAllShortcuts; the Start menu folders). Runs on the
// caller's thread; the configuration's own lock protects the records.
//
//   CreateOnlineShortcut(*settings);
//   CreateProjectsShortcuts(*settings, L"");   // the configured projects folder
#pragma once

#include <string>

class CClientConfiguration;

// The folders shortcuts are placed in.
enum class ShortcutLocation { Startup = 0, Desktop = 1, Links = 2, Programs = 3, CommonPrograms = 4, SendTo = 5 };

// The location's folder: Startup, Desktop, Programs and CommonPrograms are always found (the path the
// shell gives, empty when it gives none); Links and SendTo through shell32's SHGetKnownFolderPath when
// the system has it. Any other value: false.
bool GetShortcutFolder(ShortcutLocation location, std::wstring& path);

// Writes the shortcut file (folder + "\" + name + ".lnk") to the target with the arguments, the name as
// description and the icon (the target when empty). True when the file was written (or the brand is
// portable); false, after a failed check, when the folder is not found, and false when the shell link
// could not be made or saved (logged).
bool CreateShortcut(ShortcutLocation location, const std::wstring& name, const std::wstring& target,
                    const std::wstring& arguments, const std::wstring& icon);
// Deletes the shortcut file of the name; nothing when the folder is not found.
void DeleteShortcut(ShortcutLocation location, const std::wstring& name);

bool AreShortcutsEnabled(CClientConfiguration& configuration);
bool IsShortcutRecorded(CClientConfiguration& configuration, const std::wstring& name);
void RecordShortcut(CClientConfiguration& configuration, const std::wstring& name);
// Removes the record from the configuration and its registry location.
void ForgetShortcut(CClientConfiguration& configuration, const std::wstring& name);

// The names: the string table's "ui.shortcut.online", ".agent" and ".projects" with "servicename" set to
// the brand's service name, "&&" reduced to "&"; the old projects name "My " + short product name +
// " Projects". The projects names carry " (<deployment>)" unless the deployment is empty, "live" or "vip".
std::wstring OnlineShortcutName();
std::wstring AgentShortcutName();
std::wstring ProjectsShortcutName();
std::wstring OldProjectsShortcutName();

void CreateOnlineShortcut(CClientConfiguration& configuration);
void CreateAgentShortcut(CClientConfiguration& configuration);
// folder: the projects folder (empty: the configured one); its icon is folder + "\ProjectIcon.ico".
void CreateProjectsShortcuts(CClientConfiguration& configuration, const std::wstring& folder);
void RemoveOnlineShortcut(CClientConfiguration& configuration);
void RemoveAgentShortcut(CClientConfiguration& configuration);
void RemoveProjectsShortcuts(CClientConfiguration& configuration);
void RemoveAllShortcuts(CClientConfiguration& configuration);
