// The sync engine's file and folder operations. Every one is a free function without state that runs on
// the calling thread (engine or directory scanner): UTF-8 paths with backslashes are converted to UTF-16
// (tarvo::Utf8ToWide) and handed to the Windows layer through the long-path wrappers of LongPath.h, so a
// path beyond the classic length limit still works. Failures come back as EStatusCode values, booleans
// or C run-time error numbers, never as exceptions; the last error of the final attempt stays for the
// caller.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "windows.h"
#include "windows/StatusCode.h"

namespace tarvo::os {

// Whether a file or folder is found at the path.
bool FileExists(const std::string& path);
bool FileExists(const std::wstring& path);
// Whether a folder is found at the path.
bool IsFolder(const std::string& path);
bool IsFolder(const std::wstring& path);
// A folder that is no link (symbolic link or mount point: a reparse point to the system).
bool IsFolderNotLink(const std::string& path);
// A folder that is no link and whose owner is the user this process runs as.
bool IsOwnFolder(const std::string& path);
// Found, and the name on disk equals the path's last component character for character (so false
// when the disk holds the name in another letter case).
bool ExistsWithExactName(const std::wstring& path);
// The spelling of the path's last component as the disk holds it (the listing's name, which may differ
// in letter case); the component as given when nothing is found at the path.
std::string GetActualFolderName(const std::string& path);
// Sets or clears the read-only attribute of a file or folder and keeps its other attributes: SUCCESS, or
// the status of the system's error (FILE_NOT_FOUND when the attributes cannot be read,
// PERMISSION_NOT_ALLOWED when they cannot be written, for errors without a status of their own). The file
// is changed as reached below the folder below (empty: its drive's root) without following a link at any
// step, itself included (ACCESS_DENIED's status otherwise).
EStatusCode SetReadOnly(const std::string& below, const std::string& path, bool readOnly);

// FILE_EXISTS_ERROR when anything (file or folder) is at the path; else SUCCESS when the folder was
// made, PERMISSION_NOT_ALLOWED when the system refused it for whatever reason (missing parent included).
EStatusCode CreateFolder(const std::string& path);
// The same with the folder made in its folder as reached below the folder below (the master project
// folder; empty: its drive's root) without following a link: one on the way gives PERMISSION_NOT_ALLOWED
// and makes nothing. The folder below itself is made by its path.
EStatusCode CreateFolder(const std::string& below, const std::string& path);
// SUCCESS when the folder exists already, else CreateFolder below the folder below.
EStatusCode CreateFolderIfMissing(const std::string& below, const std::string& path);
// As CreateFolderIfMissing, then the attributes become exactly FILE_ATTRIBUTE_HIDDEN (also of a folder
// that existed), set as reached below the folder below: a failure to set them (a link at the path among
// them) is not reported.
EStatusCode CreateHiddenFolder(const std::string& below, const std::string& path);

// Deletes a folder and everything below it, clearing attributes first so that read-only, hidden and
// system items go too. A link (symbolic link or mount point, a reparse point to the system) is removed
// as itself and never entered, and its target's attributes are left alone; a path that is itself a
// link to a folder removes just that link. Returns 0 (done), 2 (the folder cannot be listed) or 41 (something could not be
// deleted; the listing stops there and the rest stays), and leaves the same number as the C run time's
// error (_get_errno). Every folder below the path is listed, and every entry cleared and deleted, as
// reached from it without following a link: one swapped for a link meanwhile is neither listed, emptied
// nor changed through it.
int RemoveTree(const std::wstring& path);
int RemoveTree(const std::string& path);
// SUCCESS, FILE_NOT_FOUND or NOT_EMPTY_ERROR after RemoveTree.
EStatusCode DeleteFolderTree(const std::string& path);
// The same for a path below the folder below (the master project folder; empty: the path itself), from
// which everything is reached, the path's own removal included.
EStatusCode DeleteFolderTree(const std::string& below, const std::string& path);
// Removes the folder only when it holds nothing (a link at the path goes as that link): FILE_NOT_FOUND
// when nothing is there, SUCCESS, NOT_EMPTY_ERROR while anything is in it, else the status of the
// system's error (PERMISSION_NOT_ALLOWED for unknown codes). A read-only folder goes too; one that
// stays keeps its attributes. The folder is removed and changed as reached below the folder below (empty:
// its drive's root) without following a link on the way.
EStatusCode RemoveEmptyFolder(const std::string& below, const std::string& path);
// One entry of a folder's listing: its name, whether it is a folder and whether it is a link (a
// symbolic link or mount point, to a file or to a folder).
struct SFolderEntry {
  std::string name;
  bool folder = false;
  bool link = false;
};
// Appends every entry of the folder but "." and "..", hidden and system ones included, in listing
// order, the folder reached below the folder below (empty: its drive's root) without following a link.
// INVALID_PATH when the folder cannot be listed so (nothing appended), else SUCCESS.
EStatusCode ListFolderEntries(const std::string& below, const std::string& folder, std::vector<SFolderEntry>& entries);
// Whether the path itself is a link (a symbolic link or mount point), whatever it points to.
bool IsLinkAt(const std::string& path);
// Deletes a file even when it is read-only: its attributes are cleared first, unless it is a link (its
// attributes would be those of its target, which may lie anywhere). FILE_NOT_FOUND, SUCCESS or
// PERMISSION_NOT_ALLOWED, as DeleteFile. Cleared and deleted as DeleteFileBelow reaches the file.
EStatusCode DeleteFileClearingAttributes(const std::string& below, const std::string& path);
// Deletes the files directly in a folder; subfolders and undeletable files stay. SUCCESS, or
// INVALID_PATH when the folder cannot be listed.
EStatusCode DeleteFilesInFolder(const std::string& path);
// A random 16-character name (digits and lower-case letters without "l") that is free in the folder;
// empty after 100 taken names. The name is not reserved: two callers racing in one folder must not rely
// on it alone.
std::string MakeUniqueName(const std::string& folder);

// The bytes free to the caller on the drive named by the path's first two characters ("C:"); 0 when
// the drive cannot be queried.
void GetFreeDiskSpace(const std::string& path, uint64_t& bytes);
// The bytes free to the caller on the volume that holds the folder itself (a volume mounted on a
// folder of the drive counts its own); false (bytes 0) when the folder cannot be queried.
bool GetFreeFolderSpace(const std::string& folder, uint64_t& bytes);
// Whether the drive of a drive path ("C:\...") holds an NTFS volume; false for UNC and "\\?\" forms
// and when the volume cannot be queried.
bool IsNtfsVolume(const std::wstring& path);
// The longest name a file or folder may have on the volume of a drive path ("C:\..."), held to the
// name's UTF-8 bytes (the stricter measure wherever the volume counts characters): the volume's maximum
// component length, 255 when it cannot be queried.
size_t MaxNameLength(const std::string& path);
// The file system's 64-bit identity of a file or folder (stable across renames and moves within its
// volume); 0 when there is none: silently off NTFS volumes, with the error line "Unable to load file ID
// for: <path>, LastError=<n>" when it cannot be read.
uint64_t GetFileId(const std::string& path);
// The change time of the file itself, a link not followed (100 ns units since 1601): every write moves
// it, and so does setting its times, attributes or name. 0 when it cannot be read.
int64_t GetChangeTime(const std::string& path);
// The change time of the entry the listing (FindFirstFileW, FindNextFileW) last handed out, as
// GetChangeTime reads it, from the listing's own look at the entry: no open. 0 when it has none.
int64_t ListedChangeTime(HANDLE listing);

// Whether the whole name is a reserved device name (CON, PRN, AUX, CLOCK$, NUL, COM1-COM9, LPT1-LPT9)
// ignoring case; "con.txt" and "COM10" are not.
bool IsReservedName(const std::string& name);
// Makes the folder and every missing folder above it up to the folder below (empty: the drive's root),
// each made in the one above as reached from there without following a link; true when it exists
// afterwards (made or already there), false for a link or a file on the way.
bool CreateFolderPath(const std::string& below, const std::string& path);
// CreateFolderPath of the folder that holds the path.
bool CreateParentFolders(const std::string& below, const std::string& path);

// FILE_NOT_FOUND when nothing is at the path; else deletes the file and gives SUCCESS, or
// PERMISSION_NOT_ALLOWED when it is still there afterwards.
EStatusCode DeleteFile(const std::string& path);
// The same with the file's folder reached below the folder below (empty: its drive's root) without
// following a link: a file behind a link stays (PERMISSION_NOT_ALLOWED); a link at the path goes itself.
EStatusCode DeleteFileBelow(const std::string& below, const std::string& path);
// Moves a file or folder with write-through, never replacing: SUCCESS, FILE_EXISTS_ERROR when the
// target exists, or the status of the system's error (LastErrorToStatus, FILE_NOT_FOUND for unknown
// codes, a move to another volume among them).
EStatusCode RenameFile(const std::string& from, const std::string& to);
// The same with both paths reached below the folder below (the master project folder; empty: the drive's
// root) without following a link: one on the way gives the status of ERROR_ACCESS_DENIED, a move to
// another volume that of ERROR_NOT_SAME_DEVICE.
EStatusCode RenameFile(const std::string& below, const std::string& from, const std::string& to);
// Moves a file with write-through over whatever is at the target: FILE_NOT_FOUND (nothing else done)
// when the source is not there, else the status of the system's error (PERMISSION_NOT_ALLOWED for
// unknown codes, a move to another volume among them) with the log-only alert "moveFile failed <code>".
// A moved file takes the DACL of its new folder; a different time on the target ("timestamp mismatch
// -- moving from cache<difference>") or a DACL that cannot be copied ("Unable to update security
// permissions on <target>") is a log-only alert and still SUCCESS.
EStatusCode MoveFile(const std::string& from, const std::string& to);
// The same with both paths, and the DACL read and written, below the folder below as RenameFile's.
EStatusCode MoveFile(const std::string& below, const std::string& from, const std::string& to);
// The whole file's bytes, the file opened as reached below the folder below (empty: its drive's root)
// without following a link at any step, itself included; false when it cannot be opened so or read.
bool ReadWholeFile(const std::string& below, const std::string& path, std::string& bytes);
// Writes the bytes as the whole file: into a fresh file beside it, its owner's alone, flushed to the
// disk, then moved over the path, so that the path holds either the old or the new content at every
// moment. SUCCESS, or the status of the failure (the file is then as it was, and the fresh file is
// gone). The fresh file is made, and moved, in the file's folder as reached below the folder below
// (empty: its drive's root) without following a link: one on the way gives the status of
// ERROR_ACCESS_DENIED and writes nothing.
EStatusCode WriteWholeFile(const std::string& below, const std::string& path, const std::string& bytes);
// Writes the bytes into the file itself, created or emptied first: for a throwaway file whose own
// creation is what a watch is to see. SUCCESS, or the status of the failure.
EStatusCode WriteFileInPlace(const std::string& path, const std::string& bytes);
// The same with the file reached below the folder below (empty: its drive's root) without following a
// link at any step, itself included: the status of ERROR_ACCESS_DENIED otherwise, nothing written.
EStatusCode WriteFileInPlace(const std::string& below, const std::string& path, const std::string& bytes);
// Writes the bytes at the end of the existing file, which stays as it was when it cannot be opened.
// SUCCESS, or the status of the failure (FILE_NOT_FOUND when there is no file).
EStatusCode AppendToFile(const std::string& path, const std::string& bytes);
// Sends the file or folder to the recycle bin. When the bin refuses it where it is, it is moved into a
// new private folder of the temporary folder and recycled from there (put back when that fails too);
// nothing else of the temporary folder is touched. SUCCESS, FILE_NOT_FOUND, or PERMISSION_NOT_ALLOWED.
EStatusCode MoveToTrash(const std::string& path);
// The same for a path below the folder below (the master project folder): the item is recycled with its
// folder reached below it without following a link, and a link on the way moves nothing
// (PERMISSION_NOT_ALLOWED).
EStatusCode MoveToTrash(const std::string& below, const std::string& path);

// The UTF-8 names of the files directly in the folder that some process holds open (any process when
// the engine runs as root, its user's own otherwise); false when the system cannot tell.
bool GetOpenFileNames(const std::string& folder, std::set<std::string>& names);
// For tests: answers GetOpenFileNames in the system's place (empty: the system again).
void SetOpenFileNamesQueryForTests(std::function<bool(const std::string&, std::set<std::string>&)> query);

}  // namespace tarvo::os

namespace tarvo {

// Appends to names the entries of a folder whose UTF-8 names match the regular expression (the
// ECMAScript subset of CNameExpression, searched anywhere in the name unless anchored), in the listing's
// order, leaving out "." and "..", hidden and system entries. INVALID_PATH when the folder cannot be
// listed (nothing appended), else SUCCESS. An expression the matcher refuses matches nothing.
os::EStatusCode ListFolderMatching(const std::string& folder, const std::string& pattern,
                                   std::list<std::string>& names);
// The same with the folder reached below the folder below (empty: its drive's root) without following a
// link: INVALID_PATH for one reached through a link.
os::EStatusCode ListFolderMatchingBelow(const std::string& below, const std::string& folder,
                                        const std::string& pattern, std::list<std::string>& names);

}  // namespace tarvo
