// The one record in which the agent describes a file or folder read from disk (FolderBrowser::FileInfo),
// the lookups that fill it, and the small file tools every file-handling part shares: folder trees,
// file dates, checked moves and copies, parent folders. Paths are wide; names and paths kept in a
// FileInfo are UTF-8. Everything here is safe on any thread and keeps no state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

#include "windows.h"

namespace FolderBrowser {

// Attribute bits use the Windows values (0x01 read-only, 0x02 hidden, 0x04 system, 0x10 folder,
// 0x20 archive); times are whole seconds since 1970 UTC.
struct FileInfo {
  uint32_t attributes = 0;
  int64_t creationTime = 0;
  int64_t accessTime = 0;
  int64_t writeTime = 0;
  uint64_t size = 0;
  std::string name;       // as the file system spells it, no folder part
  std::string shortName;  // the 8.3 name, or name when there is none
  std::string path;       // the path looked up, as given; empty for listing records

  std::wstring GetName() const;
};

// Sets path (also on failure), then finds the entry through the volume manager (only on an online
// volume) and fills the record. False for an empty path or when nothing is found.
bool GetFileInfo(FileInfo& info, const std::wstring& path);
// The same through FindFirstFileLong, whatever the volume manager knows.
bool GetFileInfoDirect(FileInfo& info, const std::wstring& path);
bool FileExists(const std::wstring& path);
// False for an empty path; a trailing "\" is dropped before the lookup.
bool IsFolder(const std::wstring& path);
// Appends a record per entry of the pattern except ".", "..", hidden and system entries; false when the
// first find fails, else whether the list is not empty.
bool ListEntries(const std::wstring& pattern, std::list<FileInfo>& entries);
// The same with the listed folder reached below the folder (empty: the pattern's drive or share root)
// without following a link (platform::FindFirstFileBelowW): false for one reached through a link.
bool ListEntriesBelow(const std::wstring& folder, const std::wstring& pattern, std::list<FileInfo>& entries);
// The same without folders.
bool ListFiles(const std::wstring& pattern, std::list<FileInfo>& entries);

}  // namespace FolderBrowser

// Whether a new file can be made in the folder: a probe file is made and removed at once. On false the
// thread's last error says why.
bool CanWriteInFolder(const std::wstring& folder);

// Writes the bytes to a new file that only its owner (and the system) may read; false when the file
// exists already or cannot be made or written.
[[nodiscard]] bool SaveOwnerOnlyFile(const std::wstring& path, const std::string& bytes);

// The agent's own files (logs, state and settings files, the share database, crash reports) are their
// owner's alone. CreateOwnerOnlyFile opens one as CreateFileW does (share modes read, write and delete)
// and gives it these rights on the open file: a new one has them from its first moment, an existing one
// with wider rights is tightened. A file in a folder that belongs to another account (the service
// writing in the user's folder) is given to that account, as the folder's rights would pass to it on
// Windows, so the user's own processes still read it (the engines run in the interactive agent, the
// crash upload). The file is reached from its drive's root without following a link at any step (the
// agent's folders lie in the user's folder, whose owner may put a link to somebody else's folder in the
// place of any of them): a link on the way or at the name, or a file with more than one name, is refused
// (ERROR_ACCESS_DENIED), nothing is opened or changed through it, and a link's refusal is logged once for
// its folder. INVALID_HANDLE_VALUE with the last error when it cannot be opened or its rights cannot be set.
// With DELETE access the handle holds the file's folder as reached, for RenameOwnerOnlyFile.
// With settle false an existing file is opened as it is (no link is followed still): for a file whose
// rights an earlier open of this process settled (a log written line by line).
HANDLE CreateOwnerOnlyFile(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags,
                           bool settle = true);
// The agent's own folders in its configuration folder (the data folder, the push cache and the restore,
// resume, sync and delta folders) are their owner's alone as its files are: the names of their entries
// tell which files are backed up, pushed or synced, and some entries are copies of those files. Makes the
// folder (its missing parents as CreateFolderTree makes them) with these rights, or tightens one there
// from an earlier run; in a folder of another account it is given to that account, as CreateOwnerOnlyFile
// gives a file, so that the account's own processes (the interactive agent beside the service) still
// use it. The folder and its missing parents are made, and it is settled, as reached from the drive's
// root without following a link, as CreateOwnerOnlyFile reaches a file: a link on the way or at the name
// is refused (ERROR_ACCESS_DENIED, logged once), left as it is, and nothing is made through it. False
// with the last error when the folder cannot be made or settled so.
bool CreateOwnerOnlyFolder(const std::wstring& folder);
// The same as a stream in the mode of _wfopen ("w", "a", "wx" with "+", "b"); null when it cannot be
// opened. With held the file is opened with DELETE access too and its handle given there (the stream
// owns it: valid until fclose), for RenameOwnerOnlyFile.
FILE* OpenOwnerOnlyStream(const std::wstring& path, const std::wstring& mode, bool settle = true,
                          HANDLE* held = nullptr);
// Copies a file of the agent's to a new name as its owner's alone: the copy is made under the name
// + ".tmp" (made afresh), written through to the disk and renamed over the name in the folder it was
// made in (RenameOwnerOnlyFile), which so holds a whole copy at every moment. Both names are reached as
// CreateOwnerOnlyFile reaches a file: no link is followed on the way or at either name. False with the
// last error (a copy that did not take the name is removed).
[[nodiscard]] bool CopyToOwnerOnlyFile(const std::wstring& from, const std::wstring& to);
// Puts a new file of the agent's in place (write, sync, rename over): the file open as the handle (of
// CreateOwnerOnlyFile or OpenOwnerOnlyStream with DELETE access, beside the target) is renamed over the
// target's name in the folder it was opened in, as held open since then, never along a path again: a
// folder on the way swapped for a link meanwhile gets nothing. The folder is synced after the rename.
// False with the last error; the target then keeps what it had.
[[nodiscard]] bool RenameOwnerOnlyFile(HANDLE file, const std::wstring& target);
// Deletes a file of the agent's (a temporary file once sent, a copy left over) and moves one to a new
// name, the folders of both names reached from their drive's root without following a link
// (platform::DeleteFileBelowW, MoveFileExBelowW, MoveFileBelowW): a link on the way is refused
// (ERROR_ACCESS_DENIED, logged once), a link at the name goes as itself, never its target. A move with
// MOVEFILE_REPLACE_EXISTING (and MOVEFILE_WRITE_THROUGH) replaces a file at the new name and stays on its
// drive; one without never replaces (ERROR_ALREADY_EXISTS) and is copied to another drive (0600), then
// removed.
BOOL DeleteOwnerOnlyFile(const std::wstring& path);
[[nodiscard]] BOOL MoveOwnerOnlyFile(const std::wstring& from, const std::wstring& to, DWORD flags);
// Tightens an existing file of the agent's (a rotated log) as CreateOwnerOnlyFile does; false when it
// cannot be opened or changed.
bool RestrictFileToOwner(const std::wstring& path);
// Makes the name of a file durable: the folder that holds it, opened for writing, is flushed to disk.
// False when the folder cannot be opened or flushed (the last error says why).
[[nodiscard]] bool FlushFolderOf(const std::wstring& file);

// Fills name, shortName, the five kept attribute bits, times (before 1970: 0) and size; path untouched.
void FileInfoFromFindData(const WIN32_FIND_DATAW& data, FolderBrowser::FileInfo& info);
// The same from a listing's entry read in place: the name is the disk's own, not converted again.
void FileInfoFromFindEntry(const platform::FindEntryView& entry, FolderBrowser::FileInfo& info);
// FileInfoFromFindData, then AdjustScanWriteTime for the scanned folder.
void FileInfoFromFolderScan(FolderBrowser::FileInfo& info, const std::wstring& folder, const WIN32_FIND_DATAW& data);
// On an NTFS-family volume the write time becomes FileTimeToUnixTime of the entry's write FILETIME.
void AdjustScanWriteTime(const WIN32_FIND_DATAW& data, const std::wstring& folder, int64_t& writeTime);
// Whether the volume of the path's drive reports "NTFS", "HPFS" or "OWFS" (any case).
bool IsNtfsFamilyVolume(const std::wstring& path);
// The low 32 bits of the unsigned seconds since 1970 (a time before 1970 gives a large number);
// false with -1 when the 1970 FILETIME cannot be built.
bool FileTimeToUnixTime(const FILETIME& fileTime, int64_t& seconds);

// Creates the folder and every missing parent; false when one cannot be made (made parents stay).
bool CreateFolderTree(const std::wstring& folder);
// CreateFolderTree of the drive and folder part of the file path.
bool CreateFolderForFile(const std::wstring& filePath);
// Creates the folder and its parents through the shell; always true (misuse is reported by Check).
bool CreateFolderShell(const std::wstring& path);
// Sets creation, access and write time to the seconds; 0 or the Windows error code of the failing step.
DWORD SetFileDates(const std::wstring& path, int64_t seconds);
// The same on the file or folder opened below the folder (empty: the path's drive or share root) without
// following a link at any step, itself included (platform::CreateFileBelowW): ERROR_ACCESS_DENIED for one
// reached through a link, whose times stay.
DWORD SetFileDatesBelow(const std::wstring& folder, const std::wstring& path, int64_t seconds);
// The same on a file open for writing (which stays open).
DWORD SetOpenFileDates(HANDLE file, int64_t seconds);
// CreateFolderForFile with every folder made in the one above it as held open, from the path's drive or
// share root, without following a link (platform::CreateFoldersBelowW): false for a link on the way.
bool CreateFolderForFileBelow(const std::wstring& filePath);
// Moves the file to the destination, never replacing a name there, after making the destination's
// missing folders; every step below the destination's drive or share root is reached without following
// a link (platform::CreateFoldersBelowW, MoveFileBelowW): false, nothing written, for a link on the way.
// For a destination whose folders other users can write and that has no link on its way any more.
[[nodiscard]] bool PlaceFileBelow(const std::wstring& file, const std::wstring& destination);
// Moves a file of the restore cache's, replacing the destination (MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH), both ends and the destination's missing folders reached as MoveOwnerOnlyFile
// and CreateFolderForFileBelow reach them (never to another drive); a missing source is reported by
// Check; failures logged.
[[nodiscard]] bool _MoveFile(const std::wstring& source, const std::wstring& destination);
// Copy onto a destination expected to be absent (an existing one is reported by Check and overwritten).
[[nodiscard]] bool _CopyFile(const std::wstring& source, const std::wstring& destination);
// The path without its last component ('C:\a\b\' gives 'C:\a'; "C:\" and "name" come back unchanged).
std::wstring GetParentFolder(const std::wstring& path);
std::string GetParentFolderA(const std::string& path);
// Whether the drive-and-folder parts of the two paths are equal, case included.
bool IsSameFolder(const std::wstring& a, const std::wstring& b);
