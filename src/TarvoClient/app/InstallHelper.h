// The uninstall command's file operations: deleting files and folder trees, and queueing for deletion
// at the next restart whatever cannot be deleted now. None of them enters a link (symbolic link or
// junction: a reparse point) or a mount point (a folder on another volume than the folder holding it):
// a link is removed as itself, a mount point is left as it stands, and nothing behind either is touched.
//
// The failure lists are filled in the order the failures happen, so a folder always comes after
// everything inside it; queueing them in that order deletes inner items first.
//
//   install::RemovePrivateFiles();   // the agent's data folders and the configuration folder
//   install::RemoveTree(projectsFolder, &PrintLine);
#pragma once

#include <string>
#include <vector>

namespace install {

typedef std::vector<std::wstring> PathList;

// The data folders RemovePrivateFiles removes, inside the configuration folder, in its order.
extern const wchar_t* const kPrivateDataFolders[7];

// Appends every entry of the folder but "." and ".." (folder + "\" + name): those with the directory
// attribute (a link to a folder among them) to folders, the others to files. Mount points are left out.
// Nothing when the folder cannot be read.
void ListFolder(const std::wstring& folder, PathList& files, PathList& folders);
// Normal attributes, then delete; true when the path no longer exists (a link goes as itself).
bool TryDeleteFile(const std::wstring& path);
// Normal attributes, then RemoveDirectoryW; true when the path no longer exists.
bool TryRemoveFolder(const std::wstring& path);
// Queues the path for deletion at the next restart; a refusal is a failed check.
void MarkForDeleteAtReboot(const std::wstring& path);
// For each path: at reboot, MarkForDeleteAtReboot; else the try, the path appended to failed when it stays.
void DeleteFiles(PathList& failed, const PathList& paths, bool atReboot);
void RemoveFolders(PathList& failed, const PathList& paths, bool atReboot);
// Deletes the folder's files and, unless filesOnly, its subfolders with everything in them (depth first;
// a link to a folder is removed without being entered); the folder itself stays.
void DeleteFolderContents(const std::wstring& folder, bool filesOnly, PathList& failedFiles, PathList& failedFolders);
// Empties and removes the seven data folders, deletes the files lying in the configuration folder
// (other subfolders stay), queues every failure for the restart (files first, then folders) and then the
// configuration folder too; with no failure it removes the configuration folder when it is empty.
void RemovePrivateFiles();
// Deletes the folder with everything in it: files (a file that cannot be deleted is queued for the
// restart), then the subfolders in name order, then the folder itself, printing "Removing: " + folder
// through print when given; a link is removed as itself, a mount point is left. Every folder below it
// is listed as reached from it without following a link (the projects folder is the user's to change
// meanwhile): one swapped for a link is not emptied through it.
void RemoveTree(const std::wstring& folder, void (*print)(const std::wstring& text) = nullptr);

}  // namespace install
