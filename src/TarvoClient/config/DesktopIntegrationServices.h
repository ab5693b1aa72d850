// What the subsystems below the desktop integration (share storage, the sync-engine host) ask of it:
// a status refresh of an item's overlay, and the shell's redraw of an item or a folder. The shell
// redraws are posted on the service scoreboard (in a process without one, the client's) as the
// notification "SHChangeNotify" (the user interface passes them on to the shell); the status refresh
// goes to the desktop-integration engine, which installs itself while it lives. With the brand feature
// 18 (desktop integration off) the refresh and the two notify operations do nothing; a direct
// PostShellChangeNotify still posts. Safe on any thread.
//
//   RequestDesktopStatusRefresh(L"C:\\Docs\\a.txt");   // the engine queues the item's status refresh
//   NotifyShellFolderChanged(L"C:\\Docs", true);        // the folder and everything below it
#pragma once

#include <cstdint>
#include <string>

class IDesktopStatusRefresh {
 public:
  // Queues the item path (UTF-8) for a status refresh.
  virtual void RequestStatusRefresh(const std::string& path) = 0;
  // Asks the folder's handler for the status of every item of the folder (UTF-8), unless the folder is
  // cached or a load of it is in flight already; false when no handler manages the folder.
  virtual bool RequestFolderLoad(const std::string& folder) = 0;

 protected:
  ~IDesktopStatusRefresh() = default;
};

// Installs the engine's refresh (borrowed; null: none) and returns the previous one. The engine takes
// it away before it is destroyed.
IDesktopStatusRefresh* SetDesktopStatusRefresh(IDesktopStatusRefresh* refresh);

// Hands the path to the installed refresh, if any.
void RequestDesktopStatusRefresh(const std::wstring& path);
// Asks the installed engine for the folder's batch load (the sync-engine host, once the sync library
// started, for the projects folder); false without an engine or a handler for the folder.
bool RequestDesktopFolderLoad(const std::wstring& folder);

// Posts "SHChangeNotify" with the event, flags and path on the service engine's scoreboard, else, in a
// process without a service engine, on the client engine's; with neither nothing happens. The brand
// feature is not looked at.
void PostShellChangeNotify(int32_t eventId, uint32_t flags, const std::wstring& path);

// The update-folder event (0x1000) with the flags 0x3005, or 0x13005 when recursive.
void NotifyShellFolderChanged(const std::wstring& path, bool recursive);
// The update-item event (0x2000) with the flags 5.
void NotifyShellItemChanged(const std::wstring& path);

// The projects folder's icon and desktop.ini: folder + "\ProjectIcon.ico" and folder + "\desktop.ini"
// (written by the shell manager, kept out of the sync-engine host's folder watching).
void GetProjectsFolderIniPaths(const std::wstring& folder, std::wstring& iconPath, std::wstring& iniPath);

// The shell manager's WriteProjectsFolderDesktopIni (desktop/ShellManager.h), which the program installs
// at its start (null: none) for the sync-engine host below it; the previous writer is returned.
typedef int (*ProjectsFolderIniWriter)(const std::wstring& folder, const std::wstring& iconSource);
ProjectsFolderIniWriter SetProjectsFolderIniWriter(ProjectsFolderIniWriter writer);
// Hands the folder and the icon to the installed writer, if any.
void WriteProjectsFolderIni(const std::wstring& folder, const std::wstring& iconSource);

// Whether the Office add-in is registered with Office (desktop/OfficePluginInstall.h), which the program
// installs at its start (null: none) for the configuration below it; the previous query is returned.
typedef bool (*OfficePluginRegisteredQuery)();
OfficePluginRegisteredQuery SetOfficePluginRegisteredQuery(OfficePluginRegisteredQuery query);
// The installed query's answer; false without one.
bool QueryOfficePluginRegistered();
