/*
 * Does the engine's file and folder work on Windows: looking up, creating, listing, reading,
 * writing, renaming and deleting. Paths arrive as UTF-8, or already wide in some overloads, and
 * are converted before the system is called. Failures become status codes, often from the thread's
 * last error, so the order of calls after a failure matters; tree removal reports through errno
 * instead. Functions with a below argument reach the path from that folder. The replaceable query
 * for open file names is state shared between callers and is guarded by a mutex.
 */
#include "windows/FileOps.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/NameExpression.h"
#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "tlhelp32.h"
#include "win_security.h"
#include "windows.h"
#include "windows/LongPath.h"

namespace {

bool IsDotEntry(const wchar_t* name) {
  // Each test runs only when the one before it matched, so nothing behind the terminating zero is
  // read; ".profile" and "..a" are not dot entries.
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

namespace tarvo::os {

namespace {

// Errno numbers of the C run time: the removal code sets them and StatusOfRemoveTree reads them
// back.
constexpr int kCrtEnoent = 2;
constexpr int kCrtEnotempty = 41;

// Finds the path and closes the search at once; the entry's data when wanted.
bool Find(const std::wstring& path, WIN32_FIND_DATAW* data = nullptr) {
  // The search needs a place to write its result even when the caller only asks whether the path
  // exists.
  WIN32_FIND_DATAW local;
  HANDLE found = FindFirstFileLong(path, data ? data : &local);
  if (found == INVALID_HANDLE_VALUE) return false;
  FindClose(found);
  return true;
}

// The layer's form of a folder to stay below: null for the drive's root.
const wchar_t* BelowOrRoot(const std::wstring& below) { return below.empty() ? nullptr : below.c_str(); }

// Sets errno and returns the same number, so that a removal reports both alike. Passing 0 matters
// too: it wipes the number a passed-over subfolder left behind.
int SetCrtError(int number) {
  _set_errno(number);
  return number;
}

// ASCII letters without case, as the C run time's _stricmp compares the reserved names.
bool EqualsIgnoringAsciiCase(const std::string& text, const char* upper) {
  size_t i = 0;
  for (; upper[i] != '\0' && i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  // Both texts must end together: "com1" equals "COM1", while "com" and "com10" each leave
  // something over on one side.
  return upper[i] == '\0' && i == text.size();
}

}  // namespace

bool FileExists(const std::string& path) { return FileExists(Utf8ToWide(path)); }

// Folders and links are found as well as files, so true only says that an entry has this path.
bool FileExists(const std::wstring& path) { return Find(path); }

bool IsFolder(const std::string& path) { return IsFolder(Utf8ToWide(path)); }

bool IsFolder(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  // The attributes are filled in only by a successful search, so Find has to stand first in the
  // condition.
  return Find(path, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ExistsWithExactName(const std::wstring& path) {
  SetLastError(0);
  WIN32_FIND_DATAW data;
  if (!Find(path, &data)) return false;
  const size_t slash = path.rfind(L'\\');
  const std::wstring last = slash == std::wstring::npos ? path : path.substr(slash + 1);
  // The search itself normally ignores letter case, so the stored spelling is compared here: asked
  // for "Plan.txt", an entry stored as "plan.txt" gives false.
  return last == data.cFileName;
}

bool IsFolderNotLink(const std::string& path) {
  WIN32_FIND_DATAW data;
  return Find(Utf8ToWide(path), &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Compares the folder's owner with the user of the process token. A link, a missing folder or a
// failed query gives false, so false does not prove that somebody else owns it.
bool IsOwnFolder(const std::string& path) {
  if (!IsFolderNotLink(path)) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Utf8ToWide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool own = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    // The system puts the SID behind the TOKEN_USER that points to it, so the buffer must be
    // larger than the structure, and aligned for it.
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD length = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length))
      own = owner != nullptr && EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    CloseHandle(token);
  }
  // The owner SID lies inside this descriptor, so it may be freed only after the comparison.
  LocalFree(descriptor);
  return own;
}

std::string GetActualFolderName(const std::string& path) {
  WIN32_FIND_DATAW data;
  if (Find(Utf8ToWide(path), &data)) return WideToUtf8(data.cFileName);
  return GetFileName(path);
}

EStatusCode SetReadOnly(const std::string& below, const std::string& path, bool readOnly) {
  const std::wstring wide = Utf8ToWide(path);
  std::wstring used = wide;
  SetLastError(0);
  DWORD attributes = GetFileAttributesW(used.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // The form of the path that gave the attributes is kept, so that they are written back through
    // the same form.
    used = MakeLongPath(wide);
    attributes = GetFileAttributesW(used.c_str());
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrorToStatus(FILE_NOT_FOUND);
  // Only the read-only bit changes and the others go back as they were read: hidden and archive,
  // 0x22, becomes 0x23 and later 0x22 again.
  attributes = readOnly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  SetLastError(0);
  const std::wstring folder = Utf8ToWide(below);
  if (!platform::SetFileAttributesBelowW(BelowOrRoot(folder), used.c_str(), attributes))
    return LastErrorToStatus(PERMISSION_NOT_ALLOWED);
  return SUCCESS;
}

namespace {

// CreateFolder with the folder made by make(path).
template <class Make>
EStatusCode CreateFolderBy(const std::string& path, Make make) {
  const std::wstring wide = Utf8ToWide(path);
  // Anything that has the name counts, a file as well as a folder.
  if (Find(wide)) return FILE_EXISTS_ERROR;
  // The cause of a failed make is not looked at: a name taken since the search is also reported as
  // PERMISSION_NOT_ALLOWED.
  return make(wide) ? SUCCESS : PERMISSION_NOT_ALLOWED;
}

}  // namespace

EStatusCode CreateFolder(const std::string& path) {
  return CreateFolderBy(path, [](const std::wstring& wide) { return CreateDirectoryLong(wide); });
}

EStatusCode CreateFolder(const std::string& below, const std::string& path) {
  // The folder to stay below is reached as any path is: made itself, it is made by its path.
  if (path == below) return CreateFolder(path);
  return CreateFolderBy(path,
                        [&](const std::wstring& wide) { return CreateDirectoryBelowLong(Utf8ToWide(below), wide); });
}

EStatusCode CreateFolderIfMissing(const std::string& below, const std::string& path) {
  // A file of that name is no folder, so it goes on to CreateFolder and comes back as
  // FILE_EXISTS_ERROR.
  if (IsFolder(path)) return SUCCESS;
  return CreateFolder(below, path);
}

EStatusCode CreateHiddenFolder(const std::string& below, const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  WIN32_FIND_DATAW data;
  const bool isFolder = Find(wide, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A folder that is hidden and nothing else has what setting the attribute would give it (a link
  // carries its own bit and is never taken for one).
  if (isFolder && data.dwFileAttributes == (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN)) return SUCCESS;
  const EStatusCode status = isFolder ? SUCCESS : CreateFolder(below, path);
  const std::wstring folder = Utf8ToWide(below);
  if (path == below) SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN);
  else platform::SetFileAttributesBelowW(BelowOrRoot(folder), wide.c_str(), FILE_ATTRIBUTE_HIDDEN);
  // The status tells only of the folder itself; a refused hidden attribute does not show in it.
  return status;
}

int RemoveTree(const std::string& path) { return RemoveTree(Utf8ToWide(path)); }

namespace {

// A symbolic link or mount point: the system marks it as a reparse point, whatever it points to.
bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Removes a link as itself, never what it points to, its folder reached below top without following a
// link: a link to a folder goes the way an empty folder does, any other link the way a file does.
bool RemoveLink(const std::wstring& top, const std::wstring& path, DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryBelowLong(top, path) != FALSE
                                                 : DeleteFileBelowLong(top, path) != FALSE;
}

// RemoveTree below a folder that is not a link, below top (or top itself, which is then removed by its
// path as the caller named it): every folder is listed, and every entry cleared and deleted, as reached
// from top without following a link, so one swapped for a link meanwhile is neither emptied nor changed
// through it.
int RemoveFolderTree(const std::wstring& top, const std::wstring& path) {
  WIN32_FIND_DATAW data;
  // The search stays open while subfolders are worked through, one handle for each level, so every
  // early return below has to close it.
  HANDLE listing = FindFirstFileBelowLong(top, path + L"\\*.*", &data);
  if (listing == INVALID_HANDLE_VALUE) return SetCrtError(kCrtEnoent);
  do {
    // Following "." would start on this same folder again, and ".." would lead to its parent,
    // outside the tree.
    if (IsDotEntry(data.cFileName)) continue;
    const std::wstring child = path + L"\\" + data.cFileName;
    if (IsLink(data.dwFileAttributes)) {
      // Never entered, and its attributes are not cleared: they would be those of the target, which may
      // lie outside the tree.
      if (!RemoveLink(top, child, data.dwFileAttributes)) {
        FindClose(listing);
        return SetCrtError(kCrtEnotempty);
      }
      continue;
    }
    // Windows refuses to delete a read-only file, so the attributes go first. Whether the child is
    // a folder is still decided by what the listing showed.
    ClearAttributesBelowLong(top, child);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A subfolder that cannot be listed is passed over; the folder's own removal then reports it.
      if (RemoveFolderTree(top, child) != 0) {
        int crtError = 0;
        _get_errno(&crtError);
        // Both failures return a number other than 0 and errno tells them apart: 41 ends the whole
        // removal, while 2, a subfolder that could not be listed, lets its siblings still be
        // removed.
        if (crtError == kCrtEnotempty) {
          FindClose(listing);
          return kCrtEnotempty;
        }
      }
    } else if (!DeleteFileBelowLong(top, child)) {
      FindClose(listing);
      return SetCrtError(kCrtEnotempty);
    }
  } while (FindNextFileW(listing, &data));
  // An open search handle would keep the folder from going away, so it is closed before the
  // removal.
  FindClose(listing);
  const bool removed = path == top ? RemoveDirectoryLong(path) != FALSE : RemoveDirectoryBelowLong(top, path) != FALSE;
  return SetCrtError(removed ? 0 : kCrtEnotempty);
}

// RemoveTree of a path at or below top.
int RemoveTreeBelow(const std::wstring& top, const std::wstring& path) {
  // A folder handed over as a link to a folder goes as that link; its target is left alone.
  WIN32_FIND_DATAW self;
  // The search describes the link itself and not its target, so a link to a folder shows both the
  // reparse and the directory bit here.
  if (Find(path, &self) && IsLink(self.dwFileAttributes) && (self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const bool removed =
        path == top ? RemoveDirectoryLong(path) != FALSE : RemoveLink(top, path, self.dwFileAttributes);
    return SetCrtError(removed ? 0 : kCrtEnotempty);
  }
  return RemoveFolderTree(top, path);
}

EStatusCode StatusOfRemoveTree(int result) {
  if (result == 0) return SUCCESS;
  int crtError = 0;
  // The status comes from errno and not from the result, so nothing that sets errno may run
  // between the removal and this call.
  _get_errno(&crtError);
  return ErrnoToStatus(crtError);
}

}  // namespace

// The path is its own top: its content is reached from it, and it goes last by its plain path.
int RemoveTree(const std::wstring& path) { return RemoveTreeBelow(path, path); }

EStatusCode DeleteFolderTree(const std::string& path) { return StatusOfRemoveTree(RemoveTree(path)); }

EStatusCode DeleteFolderTree(const std::string& below, const std::string& path) {
  return StatusOfRemoveTree(RemoveTreeBelow(below.empty() ? Utf8ToWide(path) : Utf8ToWide(below), Utf8ToWide(path)));
}

EStatusCode RemoveEmptyFolder(const std::string& below, const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  const std::wstring top = Utf8ToWide(below);
  WIN32_FIND_DATAW self;
  if (!Find(wide, &self)) return FILE_NOT_FOUND;
  if (RemoveDirectoryBelowLong(top, wide)) return SUCCESS;
  // Taken at once, because the calls that follow can change the thread's last error.
  DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED && !IsLink(self.dwFileAttributes) &&
      (self.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // A read-only folder that is to go: without its attributes, unless it still holds something.
    ClearAttributesBelowLong(top, wide);
    if (RemoveDirectoryBelowLong(top, wide)) return SUCCESS;
    error = GetLastError();
    // The folder stays after all, so it gets back the attributes found before the first attempt.
    platform::SetFileAttributesBelowW(BelowOrRoot(top), wide.c_str(), self.dwFileAttributes);
  }
  if (error == ERROR_DIR_NOT_EMPTY) return NOT_EMPTY_ERROR;
  // Restoring the attributes may have changed the last error, so the one that belongs to the
  // removal is put back for LastErrorToStatus.
  SetLastError(error);
  return LastErrorToStatus(PERMISSION_NOT_ALLOWED);
}

// Entries are added behind those already in the vector. Hidden and system entries are included,
// unlike in ListMatching, and links are marked but not followed.
EStatusCode ListFolderEntries(const std::string& below, const std::string& folder, std::vector<SFolderEntry>& entries) {
  WIN32_FIND_DATAW data;
  HANDLE listing = FindFirstFileBelowLong(Utf8ToWide(below), Utf8ToWide(folder) + L"\\*.*", &data);
  if (listing == INVALID_HANDLE_VALUE) return INVALID_PATH;
  do {
    if (IsDotEntry(data.cFileName)) continue;
    SFolderEntry entry;
    entry.name = WideToUtf8(data.cFileName);
    entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.link = IsLink(data.dwFileAttributes);
    entries.push_back(std::move(entry));
  } while (FindNextFileW(listing, &data));
  FindClose(listing);
  return SUCCESS;
}

bool IsLinkAt(const std::string& path) {
  WIN32_FIND_DATAW data;
  return Find(Utf8ToWide(path), &data) && IsLink(data.dwFileAttributes);
}

EStatusCode DeleteFileClearingAttributes(const std::string& below, const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  WIN32_FIND_DATAW data;
  if (!Find(wide, &data)) return FILE_NOT_FOUND;
  // A link keeps its attributes, since clearing them could change the target instead.
  if (!IsLink(data.dwFileAttributes)) ClearAttributesBelowLong(Utf8ToWide(below), wide);
  return DeleteFileBelow(below, path);
}

EStatusCode DeleteFilesInFolder(const std::string& path) {
  const std::wstring folder = Utf8ToWide(path);
  WIN32_FIND_DATAW data;
  HANDLE listing = FindFirstFileLong(folder + L"\\*.*", &data);
  if (listing == INVALID_HANDLE_VALUE) return INVALID_PATH;
  do {
    // Subfolders (and "." and "..") are refused by DeleteFileW; they are not even offered to it.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // The result is not looked at: a file that cannot be deleted stays and the walk goes on.
    // SUCCESS therefore means only that the folder could be listed.
    DeleteFileLong(folder + L"\\" + data.cFileName);
  } while (FindNextFileW(listing, &data));
  FindClose(listing);
  return SUCCESS;
}

std::string MakeUniqueName(const std::string& folder) {
  static const char kAlphabet[] = "0123456789abcdefghijkmnopqrstuvwxyz";
  constexpr int kAlphabetSize = sizeof(kAlphabet) - 1;
  // Ten digits and 25 letters, the l being left out. The size excludes the terminating zero, which
  // would otherwise end up inside a name.
  static_assert(kAlphabetSize == 35);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(16, '0');
    for (char& c : name) c = kAlphabet[std::rand() % kAlphabetSize];
    // The name is free only at the moment of this look and nothing reserves it, so the caller must
    // create it in a way that fails when it is taken.
    if (!Find(Utf8ToWide(MakeAbsolutePath(folder, name)))) return name;
  }
  // Reached when 100 names in a row were taken; callers have to test for the empty name before
  // they build a path from it.
  return std::string();
}

bool GetFreeFolderSpace(const std::string& folder, uint64_t& bytes) {
  ULARGE_INTEGER available;
  const std::wstring wide = Utf8ToWide(folder);
  // This is the space open to the calling user, which a quota can make smaller than what is free
  // on the disk.
  const bool known = GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr) != FALSE;
  bytes = known ? available.QuadPart : 0;
  return known;
}

// The first two characters name the drive: "C:\data" asks for "C:". The result flag is dropped
// here, so 0 bytes can mean a full disk or a failed query.
void GetFreeDiskSpace(const std::string& path, uint64_t& bytes) { GetFreeFolderSpace(path.substr(0, 2), bytes); }

bool IsNtfsVolume(const std::wstring& path) {
  // Paths that start with a backslash, such as network shares, are not looked up and count as not
  // NTFS.
  if (path.empty() || path[0] == L'\\') return false;
  WCHAR name[32] = {};
  // The volume query wants a root with its backslash, which the first three characters give:
  // "C:\data" becomes "C:\".
  if (!GetVolumeInformationW(path.substr(0, 3).c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, 32)) return false;
  return CompareStringOrdinal(name, -1, L"NTFS", -1, TRUE) == CSTR_EQUAL;
}

size_t MaxNameLength(const std::string& path) {
  constexpr size_t kDefault = 255;
  const std::wstring wide = Utf8ToWide(path.substr(0, 3));
  // Without a drive letter's colon, or with fewer than three characters, there is no root to ask
  // and the default of 255 holds.
  if (wide.size() < 3 || wide[1] != L':') return kDefault;
  DWORD length = 0;
  if (!GetVolumeInformationW(wide.c_str(), nullptr, 0, nullptr, &length, nullptr, nullptr, 0) || length == 0)
    return kDefault;
  return length;
}

uint64_t GetFileId(const std::string& path) {
  SetLastError(0);
  const std::wstring wide = Utf8ToWide(path);
  // On other file systems the answer is 0 without a log entry, so 0 has to be read as "no
  // identity" and never compared as one.
  if (!IsNtfsVolume(wide)) return 0;
  SetLastError(0);
  uint64_t id = 0;
  // Windows opens a folder only when FILE_FLAG_BACKUP_SEMANTICS is given.
  HANDLE file = OpenForRead(wide, FILE_SHARE_READ, FILE_FLAG_BACKUP_SEMANTICS);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    // The identity joins two halves: high 0x00050000 and low 0x0000002A give 0x000500000000002A.
    if (GetFileInformationByHandle(file, &info))
      id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // CloseHandle could replace the error that the log entry below is to show.
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
  }
  if (id == 0)
    sync::LogError("Unable to load file ID for: " + path + ", LastError=" + std::to_string(GetLastError()));
  return id;
}

int64_t GetChangeTime(const std::string& path) {
  // The caller's last error is kept and put back at the end, so this look does not disturb error
  // handling that is under way.
  const DWORD error = GetLastError();
  int64_t changed = 0;
  // A link is opened as itself, so its target's time is not taken. The full sharing lets the file
  // be opened while others write to it or delete it.
  HANDLE file = OpenForRead(Utf8ToWide(path), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (file != INVALID_HANDLE_VALUE) {
    FILE_BASIC_INFO basic;
    // Counts steps of 100 ns since 1601, not seconds since 1970 as an entry's mtime does, so the
    // two cannot be compared directly.
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) changed = basic.ChangeTime.QuadPart;
    CloseHandle(file);
  }
  SetLastError(error);
  return changed;
}

int64_t ListedChangeTime(HANDLE listing) {
  LARGE_INTEGER changed{};
  return platform::FindChangeTime(listing, changed) ? changed.QuadPart : 0;
}

bool IsReservedName(const std::string& name) {
  static const char* const kReservedNames[] = {"CON",  "PRN",  "AUX",  "CLOCK$", "NUL",  "COM1", "COM2", "COM3",
                                               "COM4", "COM5", "COM6", "COM7",   "COM8", "COM9", "LPT1", "LPT2",
                                               "LPT3", "LPT4", "LPT5", "LPT6",   "LPT7", "LPT8", "LPT9"};
  for (const char* reserved : kReservedNames) {
    if (EqualsIgnoringAsciiCase(name, reserved)) return true;
  }
  return false;
}

bool CreateFolderPath(const std::string& below, const std::string& path) {
  return CreateFoldersBelowLong(Utf8ToWide(below), Utf8ToWide(path)) != FALSE;
}

bool CreateParentFolders(const std::string& below, const std::string& path) {
  return CreateFolderPath(below, GetParentPath(path));
}

EStatusCode DeleteFile(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  if (!Find(wide)) return FILE_NOT_FOUND;
  DeleteFileLong(wide);
  // A second look decides and not the call's result: Windows can accept a delete and keep the
  // entry until the last open handle is closed.
  return Find(wide) ? PERMISSION_NOT_ALLOWED : SUCCESS;
}

EStatusCode DeleteFileBelow(const std::string& below, const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  if (!Find(wide)) return FILE_NOT_FOUND;
  DeleteFileBelowLong(Utf8ToWide(below), wide);
  return Find(wide) ? PERMISSION_NOT_ALLOWED : SUCCESS;
}

bool ReadWholeFile(const std::string& below, const std::string& path, std::string& bytes) {
  // A failed open leaves the text empty, but a read that fails midway leaves the part read so far,
  // so the bytes count only when the result is true.
  bytes.clear();
  HANDLE file = OpenForSequentialReadBelow(Utf8ToWide(below), Utf8ToWide(path));
  if (file == INVALID_HANDLE_VALUE) return false;
  char chunk[16384];
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk, sizeof(chunk), &read, nullptr)) {
      ok = false;
      break;
    }
    // A successful read of 0 bytes marks the end of the file; an empty file therefore gives true
    // and an empty text.
    if (read == 0) break;
    bytes.append(chunk, read);
  }
  CloseHandle(file);
  return ok;
}

namespace {

// Writes all the bytes to the open file; false at the first failed write.
bool WriteAllBytes(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    DWORD written = 0;
    // One write takes at most 1 MiB, which also fits a DWORD: 2.5 MiB go out as 1, 1 and 0.5 MiB.
    const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    // A write that succeeds with 0 bytes counts as failed, since the loop would otherwise never
    // end.
    ok = WriteFile(file, bytes.data() + done, part, &written, nullptr) && written > 0;
    done += written;
  }
  return ok;
}

}  // namespace

// The bytes go into a neighbour file that takes the target's name only when it is complete, so a
// failed write leaves the old target as it was.
EStatusCode WriteWholeFile(const std::string& below, const std::string& path, const std::string& bytes) {
  const std::wstring folder = Utf8ToWide(below);
  const std::wstring target = Utf8ToWide(path);
  const std::wstring fresh = target + L".new";
  // The new file is made afresh (a left-over one, or a link in its place, is removed first) with rights
  // for its owner and the system alone. The descriptor is made for each file and freed at once: the
  // library may be unloaded, and a descriptor kept for its lifetime would be lost with it.
  PSECURITY_DESCRIPTOR ownerOnly = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;OW)(A;;GA;;;SY)", SDDL_REVISION_1,
                                                            &ownerOnly, nullptr))
    ownerOnly = nullptr;
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), ownerOnly, FALSE};
  DeleteFileBelowLong(folder, fresh);
  // CREATE_NEW fails while the name is still taken, so the removal must come first; what could not
  // be removed ends the call here.
  HANDLE file = platform::CreateFileBelowW(BelowOrRoot(folder), fresh.c_str(), GENERIC_WRITE, 0, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                           ownerOnly ? &security : nullptr);
  if (ownerOnly) LocalFree(ownerOnly);
  if (file == INVALID_HANDLE_VALUE) return LastErrorToStatus(PERMISSION_NOT_ALLOWED);
  bool ok = WriteAllBytes(file, bytes);
  // The bytes must be on the disk before the move, or a power failure could leave the target's
  // name on unfinished content.
  ok = ok && FlushFileBuffers(file);
  EStatusCode status = ok ? SUCCESS : LastErrorToStatus(PERMISSION_NOT_ALLOWED);
  // The file was opened without sharing, so the move would be refused while this handle is open.
  // The status is read before, because closing may change the last error.
  CloseHandle(file);
  if (ok && !MoveFileExBelowLong(folder, fresh, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    status = LastErrorToStatus(PERMISSION_NOT_ALLOWED);
  }
  // Whichever step failed, no ".new" file is to stay behind; the status keeps the first cause.
  if (status != SUCCESS) DeleteFileBelowLong(folder, fresh);
  return status;
}

namespace {

// WriteFileInPlace's writing into the file just opened (or not).
EStatusCode WriteIntoOpened(HANDLE file, const std::string& bytes) {
  // The last error must still be that of the open, so callers pass the handle straight from the
  // create call.
  if (file == INVALID_HANDLE_VALUE) return LastErrorToStatus(PERMISSION_NOT_ALLOWED);
  const EStatusCode status = WriteAllBytes(file, bytes) ? SUCCESS : LastErrorToStatus(PERMISSION_NOT_ALLOWED);
  CloseHandle(file);
  return status;
}

}  // namespace

// CREATE_ALWAYS empties an existing file before the first byte is written, so a failure midway
// loses the old content. WriteWholeFile avoids that, but puts a new file in the old one's place.
EStatusCode WriteFileInPlace(const std::string& path, const std::string& bytes) {
  return WriteIntoOpened(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr),
                         bytes);
}

EStatusCode WriteFileInPlace(const std::string& below, const std::string& path, const std::string& bytes) {
  const std::wstring folder = Utf8ToWide(below);
  return WriteIntoOpened(platform::CreateFileBelowW(BelowOrRoot(folder), Utf8ToWide(path).c_str(), GENERIC_WRITE, 0,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL),
                         bytes);
}

EStatusCode AppendToFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastErrorToStatus(FILE_NOT_FOUND);
  LARGE_INTEGER none{};
  // A distance of 0 from the end sets the position behind the last byte; without it the writing
  // would begin at 0 and overwrite the file's start.
  const bool ok = SetFilePointerEx(file, none, nullptr, FILE_END) && WriteAllBytes(file, bytes);
  const EStatusCode status = ok ? SUCCESS : LastErrorToStatus(PERMISSION_NOT_ALLOWED);
  CloseHandle(file);
  return status;
}

namespace {

// RenameFile's status after the move's result.
EStatusCode StatusOfRename(BOOL moved) {
  if (moved) return SUCCESS;
  const DWORD error = GetLastError();
  // The renames do not ask to replace an existing target, so a taken name arrives here as an error
  // and gets a status of its own.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return FILE_EXISTS_ERROR;
  return LastErrorToStatus(FILE_NOT_FOUND);
}

}  // namespace

EStatusCode RenameFile(const std::string& from, const std::string& to) {
  return StatusOfRename(MoveFileExLong(Utf8ToWide(from), Utf8ToWide(to), MOVEFILE_WRITE_THROUGH));
}

EStatusCode RenameFile(const std::string& below, const std::string& from, const std::string& to) {
  return StatusOfRename(
      MoveFileExBelowLong(Utf8ToWide(below), Utf8ToWide(from), Utf8ToWide(to), MOVEFILE_WRITE_THROUGH));
}

namespace {
std::mutex g_openFilesQueryLock;
std::function<bool(const std::string&, std::set<std::string>&)> g_openFilesQuery;  // under the lock
}  // namespace

void SetOpenFileNamesQueryForTests(std::function<bool(const std::string&, std::set<std::string>&)> query) {
  std::lock_guard<std::mutex> guard(g_openFilesQueryLock);
  g_openFilesQuery = std::move(query);
}

bool GetOpenFileNames(const std::string& folder, std::set<std::string>& names) {
  names.clear();
  {
    std::lock_guard<std::mutex> guard(g_openFilesQueryLock);
    // The query runs with the lock held, so it must not call SetOpenFileNamesQueryForTests, which
    // would wait for the same mutex.
    if (g_openFilesQuery) return g_openFilesQuery(folder, names);
  }
  std::vector<std::wstring> found;
  const std::wstring wide = Utf8ToWide(folder);
  // The long form of the path is tried only when the plain one gives no answer; false means that
  // both failed.
  if (!platform::GetOpenFileNamesInFolder(wide, found) && !platform::GetOpenFileNamesInFolder(MakeLongPath(wide), found))
    return false;
  // A set takes each name once, however often the file is open.
  for (const std::wstring& name : found) names.insert(WideToUtf8(name.c_str()));
  return true;
}

}  // namespace tarvo::os

namespace tarvo {

namespace {

// ListFolderMatching, below the folder below when one is given (ListFolderMatchingBelow).
os::EStatusCode ListMatching(const std::string* below, const std::string& folder, const std::string& pattern,
                             std::list<std::string>& names) {
  WIN32_FIND_DATAW data;
  const std::wstring wide = Utf8ToWide(folder) + L"\\*.*";
  HANDLE listing =
      below ? os::FindFirstFileBelowLong(Utf8ToWide(*below), wide, &data) : os::FindFirstFileLong(wide, &data);
  // The names stay untouched on this failure; on success matches are added behind those already in
  // the list.
  if (listing == INVALID_HANDLE_VALUE) return os::INVALID_PATH;
  const CNameExpression expression(pattern);
  do {
    if (IsDotEntry(data.cFileName)) continue;
    // Hidden and system entries are left out before the pattern is tried, so even ".*" does not
    // bring them in.
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
    const std::string name = WideToUtf8(data.cFileName);
    if (expression.Search(name)) names.push_back(name);
  } while (FindNextFileW(listing, &data));
  FindClose(listing);
  return os::SUCCESS;
}

}  // namespace

os::EStatusCode ListFolderMatching(const std::string& folder, const std::string& pattern,
                                   std::list<std::string>& names) {
  return ListMatching(nullptr, folder, pattern, names);
}

os::EStatusCode ListFolderMatchingBelow(const std::string& below, const std::string& folder,
                                        const std::string& pattern, std::list<std::string>& names) {
  return ListMatching(&below, folder, pattern, names);
}

}  // namespace tarvo
