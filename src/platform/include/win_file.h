// Stands in for the Windows file functions (CreateFileW, ReadFile, FindFirstFileW, MoveFileExW ...) over
// POSIX; attributes Linux lacks live in the xattr "user.tarvo.attrib", creation times in "user.tarvo.btime".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win_types.h"
#include "win_sync.h"

// Access rights.
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD GENERIC_EXECUTE = 0x20000000;
constexpr DWORD GENERIC_ALL = 0x10000000;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_LIST_DIRECTORY = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_ADD_FILE = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_ADD_SUBDIRECTORY = 0x0004;
constexpr DWORD FILE_READ_EA = 0x0008;
constexpr DWORD FILE_WRITE_EA = 0x0010;
constexpr DWORD FILE_EXECUTE = 0x0020;
constexpr DWORD FILE_TRAVERSE = 0x0020;
constexpr DWORD FILE_DELETE_CHILD = 0x0040;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr DWORD DELETE = 0x00010000;
constexpr DWORD READ_CONTROL = 0x00020000;
constexpr DWORD WRITE_DAC = 0x00040000;
constexpr DWORD WRITE_OWNER = 0x00080000;
// SYNCHRONIZE (0x00100000) comes with the wait functions.
constexpr DWORD STANDARD_RIGHTS_READ = READ_CONTROL;
constexpr DWORD STANDARD_RIGHTS_WRITE = READ_CONTROL;
constexpr DWORD STANDARD_RIGHTS_EXECUTE = READ_CONTROL;
constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;
constexpr DWORD FILE_GENERIC_READ =
    STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
constexpr DWORD FILE_GENERIC_WRITE = STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES |
                                     FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE;
constexpr DWORD FILE_GENERIC_EXECUTE = STANDARD_RIGHTS_EXECUTE | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE;
constexpr DWORD FILE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF;

// Share modes.
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004;

// Dispositions.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x00000040;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x00000200;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x00000800;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x00001000;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x00002000;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x00004000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;

// Flags.
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x01000000;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
constexpr DWORD FILE_FLAG_OPEN_NO_RECALL = 0x00100000;
constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;

// File pointer.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

// MoveFileExW flags.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x00000004;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

// CopyFileExW.
constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x00000001;
constexpr DWORD PROGRESS_CONTINUE = 0;
constexpr DWORD PROGRESS_CANCEL = 1;
constexpr DWORD PROGRESS_STOP = 2;
constexpr DWORD PROGRESS_QUIET = 3;
constexpr DWORD CALLBACK_CHUNK_FINISHED = 0x00000000;
constexpr DWORD CALLBACK_STREAM_SWITCH = 0x00000001;
typedef DWORD(CALLBACK* LPPROGRESS_ROUTINE)(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                                            LARGE_INTEGER streamSize, LARGE_INTEGER streamBytesTransferred,
                                            DWORD streamNumber, DWORD callbackReason, HANDLE sourceFile,
                                            HANDLE destinationFile, LPVOID data);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;  // the reparse tag of a reparse point
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];  // always empty: there are no 8.3 names
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;
typedef WIN32_FIND_DATAW* PWIN32_FIND_DATAW;

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
typedef WIN32_FILE_ATTRIBUTE_DATA* LPWIN32_FILE_ATTRIBUTE_DATA;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;  // the inode number
  DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

// Opens or creates a file, or a folder with FILE_FLAG_BACKUP_SEMANTICS (else 5). CREATE_NEW on an
// existing name gives 80; CREATE_ALWAYS and OPEN_ALWAYS succeed with 183 when the file existed; write
// access to a read-only file gives 5; a share mode conflict with another open in this process gives 32.
// A descriptor that grants no one but the owner and root makes a new file 0600 (an existing file keeps
// its mode: SetSecurityInfo changes it). FILE_FLAG_OPEN_REPARSE_POINT opens no link: a link at the name
// gives 5.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Synchronous. With an OVERLAPPED the read starts at its offset; at or past the end that gives 38,
// while a plain read at the end is TRUE with 0 bytes.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
// Writes everything or fails (112 when the disk is full).
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime, LPFILETIME lastWriteTime);
// A null pointer keeps that time.
BOOL SetFileTime(HANDLE file, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);

enum FILE_INFO_BY_HANDLE_CLASS { FileBasicInfo = 0, FileRenameInfo = 3, FileDispositionInfo = 4 };
// The times in 100 ns units since 1601 and the attributes of an open file or folder.
struct FILE_BASIC_INFO {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  DWORD FileAttributes;
};
typedef FILE_BASIC_INFO* PFILE_BASIC_INFO;
// FileBasicInfo only (any other class, or a buffer smaller than FILE_BASIC_INFO, gives 87): creation,
// access and write time and the attributes as GetFileInformationByHandle gives them, and the change
// time, which every write moves and so does a change of the other times, the attributes, the name or
// the links (a rewrite that puts the old write time back still moves it).
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD bufferSize);
// A new name for the open file (FileNameLength bytes of FileName, no terminator counted; the buffer
// holds the whole name), replacing a file there with ReplaceIfExists.
struct FILE_RENAME_INFO {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;  // null
  DWORD FileNameLength;
  WCHAR FileName[1];
};
// Whether the open file goes when its last handle closes.
struct FILE_DISPOSITION_INFO {
  BOOLEAN DeleteFile;
};
// Renames (FileRenameInfo) or marks for deletion on close (FileDispositionInfo) the open file itself,
// whatever has its name meanwhile: the handle needs DELETE access (5 without). The new name is a name in
// the file's own folder (a path gives 50, a bad name 123); the folder is the one the file was opened in
// as held open by a handle of platform::CreateFileBelowW with DELETE access, so a folder on the way that
// its owner swaps for a link meanwhile changes nothing; any other handle renames in the folder of the path
// it was opened under. The rename is as MoveFileExW's (a folder or a read-only file at the new name 5,
// open here without FILE_SHARE_DELETE 32, an existing name without ReplaceIfExists 183, the name no longer
// the file's 2), and the folder is synced after it. A delete on close removes the file from that folder
// only while the name there is still the file's. Any other class gives 87.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD bufferSize);
// The path of the open file or folder with every link resolved, in the "\\?\C:\..." form
// (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, the only flags taken; others give 87). As on Windows: the
// characters written without the terminator, the size needed with it when the buffer is too small, 0
// with the last error on failure (3 when no mapped drive holds the path).
constexpr DWORD FILE_NAME_NORMALIZED = 0x0;
constexpr DWORD VOLUME_NAME_DOS = 0x0;
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathLength, DWORD flags);

// DIRECTORY from the mode, READONLY when the owner lacks write, HIDDEN for a leading ".", REPARSE_POINT
// for a symbolic link (the link itself is described); HIDDEN, SYSTEM and ARCHIVE are kept in the xattr.
// Files without a stored word report ARCHIVE, a word without bits reports NORMAL.
DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes);
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation);

// Lists <folder>\<name or pattern>: "." and ".." first in non-root folders, then the names ordered by
// their upper-cased UTF-16 units. No match 2, missing folder 3, a pattern ending in "\" 2, the end 18.
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData);
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData);
BOOL FindClose(HANDLE findFile);

namespace platform {
// Below a folder that other users can write nothing is opened, created, replaced or listed through a link.
// folder (null or empty: the drive or share root of the path) is reached from its drive or share root
// like every step below it, since the owner of the folder above it may swap it for a link: every step
// from that root on, the folder and the last step included, must be no link. One gives
// ERROR_ACCESS_DENIED (5), as does a path that does not lie in the folder. Otherwise as CreateFileW, the
// security descriptor included. With DELETE access the handle holds the file's folder as it was reached,
// where SetFileInformationByHandle renames or deletes the file.
HANDLE CreateFileBelowW(LPCWSTR folder, LPCWSTR fileName, DWORD access, DWORD share, DWORD disposition,
                        DWORD flagsAndAttributes, LPSECURITY_ATTRIBUTES security = nullptr);
// Whether the path lies in the folder (as above) and no step below the folder that exists is a link;
// true for a path that maps to nothing (an unmapped drive or share).
bool HasNoLinkBelow(LPCWSTR folder, LPCWSTR path);
// Makes each missing folder from the folder down to the path (the path included), each one made in the
// one above it as held open: a link on the way gives ERROR_ACCESS_DENIED, a file ERROR_ALREADY_EXISTS.
BOOL CreateFoldersBelowW(LPCWSTR folder, LPCWSTR path);
// CreateDirectoryW (183 when something has the name, 3 without its folder) with the new folder made in
// its folder as reached below the folder the way CreateFileBelowW reaches it: ERROR_ACCESS_DENIED for a
// link on the way or a path not below the folder. A link at the name is there: 183, nothing made through it.
// The security descriptor as CreateDirectoryW takes it.
BOOL CreateDirectoryBelowW(LPCWSTR folder, LPCWSTR pathName, LPSECURITY_ATTRIBUTES security = nullptr);
// Moves a file to a new name below the folder, never replacing (ERROR_ALREADY_EXISTS) and reaching the
// new name's folder as CreateFileBelowW does, the existing name's folder the same way from its own drive
// or share root (5 for a link on the way); a link at the existing name moves as itself. To another
// volume the regular file at the name is copied there (0600) and the original removed; anything else
// gives ERROR_ACCESS_DENIED.
BOOL MoveFileBelowW(LPCWSTR existingFileName, LPCWSTR folder, LPCWSTR newFileName);
// Lists as FindFirstFileW does, the listed folder (the one that holds the pattern's last component)
// reached as CreateFileBelowW reaches a file: no step below the folder (null or empty: the drive or
// share root of the path) is a link, the listed folder included, or ERROR_ACCESS_DENIED (5), as for a
// folder that does not lie in the folder. The entries are looked at relative to the opened folder, so
// none is reached through a link either; a link among them is listed as itself. A folder that cannot be
// read gives its error (5 for one refused), a missing folder 3. FindNextFileW and FindClose as usual.
HANDLE FindFirstFileBelowW(LPCWSTR folder, LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData);
// The identity of the folder a listing of every name ("*" or "*.*") read, as GetFileInformationByHandle
// gives it for that folder (dwVolumeSerialNumber; nFileIndexHigh and nFileIndexLow together), taken from
// the listing's own look at "." - no call of its own, and the very folder that was read. False for a
// listing that did not look at "." (a drive's root, one name) or for a handle that is no listing.
bool FindFolderIdentity(HANDLE find, DWORD& volumeSerial, uint64_t& fileIndex);
// Whether the listing holds the folder it read open (a listing of every name, "*" or "*.*", made by
// FindFirstFileBelowW or FindFirstSubfolderW, while not too many listings hold theirs), so that
// FindFirstSubfolderW lists its sub-folders.
bool FindHoldsFolder(HANDLE find);
// Lists every name of the sub-folder name (one name as the listing parent gave it) of the folder that
// parent read, as FindFirstFileBelowW lists it below the same folder, but opened relative to the held
// folder: its own step is not followed if it is a link (ERROR_ACCESS_DENIED), and no path is resolved
// again. ERROR_INVALID_PARAMETER when parent holds no folder (FindHoldsFolder), ERROR_INVALID_NAME for
// a name that is no single name, ERROR_PATH_NOT_FOUND for one that is not there or no folder.
HANDLE FindFirstSubfolderW(HANDLE parent, LPCWSTR name, LPWIN32_FIND_DATAW findFileData);
// One entry of a listing read where the listing keeps it: what FindNextFileW copies into a
// WIN32_FIND_DATAW (there is no alternate name), and the name also as the disk spells it (UTF-8). The
// texts stay valid while the listing's handle is open.
struct FindEntryView {
  DWORD attributes = 0;
  FILETIME creation{};
  FILETIME access{};
  FILETIME write{};
  uint64_t size = 0;
  DWORD reserved0 = 0;
  std::wstring_view name;
  std::string_view diskName;
};
// Every entry of the listing in its order, the one its first call handed out included, appended to
// entries without a copy of their find data each; FindNextFileW then has none left. False for a handle
// that is no listing.
bool FindAllEntries(HANDLE find, std::vector<FindEntryView>& entries);
// The change time of the entry a listing last handed out (FindFirstFileW or FindFirstFileBelowW, then
// FindNextFileW), as GetFileInformationByHandleEx's FileBasicInfo gives it (ChangeTime), taken from the
// listing's own look at the entry: no call of its own. A link's is the link's. False for a handle that is
// no listing or one that handed out nothing yet.
bool FindChangeTime(HANDLE find, LARGE_INTEGER& changeTime);
// Writes the file whole under a new name beside it, syncs it, sets its attributes (READONLY, HIDDEN,
// SYSTEM, ARCHIVE) and renames it over the file's name, then syncs the folder: the name holds the old
// content or the new one at every moment. A link at the name is replaced, never written through; the
// folders on the way are reached as CreateFileBelowW reaches them. Mode 0644 (0444 read-only).
BOOL ReplaceFileBelowW(LPCWSTR folder, LPCWSTR fileName, const void* data, DWORD size, DWORD attributes);
// DeleteFileW with the file's folder reached as CreateFileBelowW reaches it (ERROR_ACCESS_DENIED for a
// link on the way or a path not below the folder); a link at the name is deleted as itself, never its target.
BOOL DeleteFileBelowW(LPCWSTR folder, LPCWSTR fileName);
// RemoveDirectoryW with the folder's parent reached the same way; a link to a folder at the name goes as itself.
BOOL RemoveDirectoryBelowW(LPCWSTR folder, LPCWSTR pathName);
// SetFileAttributesW on the file reached as CreateFileBelowW reaches it: a link at the name is refused too (5).
BOOL SetFileAttributesBelowW(LPCWSTR folder, LPCWSTR fileName, DWORD attributes);
// MoveFileExW (MOVEFILE_REPLACE_EXISTING, MOVEFILE_WRITE_THROUGH) with both names' folders reached as
// DeleteFileBelowW reaches them (5 for a link on the way); a link at the old name moves as itself. Never
// copies: names on two volumes give ERROR_NOT_SAME_DEVICE.
BOOL MoveFileExBelowW(LPCWSTR folder, LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
// CopyFileW (data, attributes and times) with both names reached below the folder as CreateFileBelowW
// reaches a file: a link on the way or at either name gives ERROR_ACCESS_DENIED (5), the source must be a
// regular file, and an existing new name is never replaced (ERROR_FILE_EXISTS). With no folder, each
// name is reached from its own drive or share root. The copy is written out to the disk before it counts.
BOOL CopyFileBelowW(LPCWSTR folder, LPCWSTR existingFileName, LPCWSTR newFileName);
}  // namespace platform

namespace platform {
// Owns a listing handle of FindFirstFileW and closes it with FindClose when it goes, also when an
// exception leaves the scope; an invalid (or null) handle is never closed.
//
//   platform::ScopedFindHandle found(FindFirstFileW(pattern, &data));
//   if (!found.IsValid()) return false;
//   do { ... } while (FindNextFileW(found.Get(), &data));
class ScopedFindHandle {
 public:
  explicit ScopedFindHandle(HANDLE handle) : m_handle(handle) {}
  ~ScopedFindHandle() {
    if (IsValid()) FindClose(m_handle);
  }
  ScopedFindHandle(const ScopedFindHandle&) = delete;
  ScopedFindHandle& operator=(const ScopedFindHandle&) = delete;

  bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle;
};
}  // namespace platform

// Read-only 5, a folder 5, open here without FILE_SHARE_DELETE 32. Never follows a link.
BOOL DeleteFileW(LPCWSTR fileName);
// Not empty 145; on a link removes the link.
BOOL RemoveDirectoryW(LPCWSTR pathName);
// Exists 183, parent missing 3. A descriptor that grants no one but the owner (and root) makes the folder
// its owner's alone (0700) from its first moment; any other, or none, makes it as the umask allows.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);
// Without MOVEFILE_REPLACE_EXISTING an existing target gives 183; with it a folder or read-only target
// gives 5. Another volume gives 17 unless MOVEFILE_COPY_ALLOWED copies a file and deletes the source.
// MOVEFILE_DELAY_UNTIL_REBOOT needs elevation (else 5) and records the move in machine/pending-moves.
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
// Keeps the data, attributes and times; an existing target with failIfExists gives 80.
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
// As CopyFileW, with a progress call per 64 KiB; PROGRESS_CANCEL or *cancel gives 1235 and removes the
// partial target, PROGRESS_STOP gives 1235 too.
BOOL CopyFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, LPPROGRESS_ROUTINE progressRoutine, LPVOID data,
                 LPBOOL cancel, DWORD copyFlags);
