#include "FileTools.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Check.h"
#include "LogFile.h"
#include "LongPath.h"
#include "SplitPath.h"
#include "StringUtil.h"
#include "TextFile.h"
#include "VolumeManager.h"
#include "sddl.h"
#include "win_crt.h"
#include "win_error.h"
#include "win_handle.h"
#include "win_security.h"
#include "win_file.h"
#include "win_string.h"

namespace {

constexpr uint32_t kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;

int64_t SecondsSince1970(const FILETIME& ft) {
  int64_t value = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  int64_t seconds = (value - 116444736000000000LL) / 10000000LL;
  return seconds < 0 ? 0 : seconds;
}

bool IsDots(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

bool Lookup(FolderBrowser::FileInfo& info, const std::wstring& path, bool direct) {
  info.path = _W2S(path);
  if (path.empty()) return false;
  WIN32_FIND_DATAW data;
  platform::ScopedFindHandle found(direct ? FindFirstFileLong(path, &data)
                                          : CVolumeManager::Instance().FindFirstFile(path, &data));
  if (!found.IsValid()) return false;
  FileInfoFromFindData(data, info);
  return true;
}

// below: the folder the listed one is reached below without following a link (FindFirstFileBelowW);
// null for a plain listing.
bool List(const std::wstring& pattern, std::list<FolderBrowser::FileInfo>& entries, bool filesOnly,
          const std::wstring* below = nullptr) {
  WIN32_FIND_DATAW data;
  platform::ScopedFindHandle found(below ? platform::FindFirstFileBelowW(below->c_str(), pattern.c_str(), &data)
                                         : FindFirstFileW(pattern.c_str(), &data));
  if (!found.IsValid()) return false;
  do {
    if (IsDots(data.cFileName)) continue;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
    if (filesOnly && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    FolderBrowser::FileInfo info;
    info.attributes = data.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL;
    auto seconds = [](const FILETIME& ft) {
      int64_t value = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
      return (value - 116444736000000000LL) / 10000000LL;
    };
    info.creationTime = seconds(data.ftCreationTime);
    info.accessTime = seconds(data.ftLastAccessTime);
    info.writeTime = seconds(data.ftLastWriteTime);
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.name = _W2S(data.cFileName);
    entries.push_back(info);
  } while (FindNextFileW(found.Get(), &data));
  return !entries.empty();
}

template <class Text, class Char>
Text ParentOf(const Text& path, Char backslash) {
  Text copy = path;
  if (!copy.empty() && copy.back() == backslash) copy.pop_back();
  size_t last = copy.rfind(backslash);
  if (last == Text::npos) return path;
  return path.substr(0, last);
}

}  // namespace

namespace FolderBrowser {

std::wstring FileInfo::GetName() const { return _S2W(name); }

bool GetFileInfo(FileInfo& info, const std::wstring& path) { return Lookup(info, path, false); }
bool GetFileInfoDirect(FileInfo& info, const std::wstring& path) { return Lookup(info, path, true); }
bool FileExists(const std::wstring& path) { return CVolumeManager::Instance().FileExists(path); }


bool IsFolder(const std::wstring& path) {
  if (path.empty()) return false;
  WIN32_FIND_DATAW data;
  platform::ScopedFindHandle found(CVolumeManager::Instance().FindFirstFile(RemoveTrailingBackslash(path), &data));
  if (!found.IsValid()) return false;
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ListEntries(const std::wstring& pattern, std::list<FileInfo>& entries) { return List(pattern, entries, false); }
bool ListEntriesBelow(const std::wstring& folder, const std::wstring& pattern, std::list<FileInfo>& entries) {
  return List(pattern, entries, false, &folder);
}
bool ListFiles(const std::wstring& pattern, std::list<FileInfo>& entries) { return List(pattern, entries, true); }

}  // namespace FolderBrowser

bool CanWriteInFolder(const std::wstring& folder) {
  const std::wstring probe =
      RemoveTrailingBackslash(folder) + L"\\~write-probe-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  HANDLE file = CreateFileLong(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool FlushFolderOf(const std::wstring& file) {
  const std::wstring folder = RemoveTrailingBackslash(CSplitPath(file).GetDirectory(true));
  HANDLE handle = CreateFileLong(folder, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(handle) != FALSE;
  CloseHandle(handle);
  return flushed;
}

namespace {

// Owner (OW) and system (SY): no one else.
constexpr wchar_t kOwnerOnlyRights[] = L"D:P(A;;GA;;;OW)(A;;GA;;;SY)";

class ScopedLocal {
 public:
  ~ScopedLocal() {
    if (m_memory) LocalFree(m_memory);
  }
  PSECURITY_DESCRIPTOR* operator&() { return &m_memory; }
  PSECURITY_DESCRIPTOR Get() const { return m_memory; }

 private:
  PSECURITY_DESCRIPTOR m_memory = nullptr;
};

// The owner-only descriptor, read once (a log opens its file for every line) and never released (the
// process's to the end); null when it cannot be made.
PSECURITY_DESCRIPTOR OwnerOnlyRights() {
  static const PSECURITY_DESCRIPTOR s_rights = [] {
    PSECURITY_DESCRIPTOR made = nullptr;
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnlyRights, SDDL_REVISION_1, &made, nullptr)
               ? made
               : nullptr;
  }();
  if (!s_rights) SetLastError(ERROR_INVALID_PARAMETER);
  return s_rights;
}

// Gives the open file or folder the owner-only list and, in a folder of another account, that account
// as owner.
bool RestrictOpenFile(HANDLE file, const std::wstring& path, PSECURITY_DESCRIPTOR rights) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.nNumberOfLinks > 1) {
    // A second name may be anyone's file: its rights are not the agent's to change.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  if (!GetSecurityDescriptorDacl(rights, &present, &list, &defaulted)) return false;
  ScopedLocal fileSecurity;
  ScopedLocal folderSecurity;
  PSID fileOwner = nullptr;
  PSID folderOwner = nullptr;
  DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &fileOwner, nullptr, nullptr,
                                nullptr, &fileSecurity);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  // A folder that cannot be asked hands nothing over.
  std::wstring folder = CSplitPath(path).GetDirectory(true);
  if (folder.size() > 3) folder = RemoveTrailingBackslash(folder);  // "C:\" stays the drive's root
  // Asked of the folder as reached from the drive's root without a link: a link in its place names
  // somebody else's folder, whose owner must not be given the file.
  const DWORD asked = folder.empty() ? ERROR_INVALID_PARAMETER
                                     : platform::GetNamedSecurityInfoBelowW(
                                           nullptr, LayerPath(folder).c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION, &folderOwner, nullptr, nullptr, nullptr,
                                           &folderSecurity);
  if (asked != ERROR_SUCCESS) folderOwner = nullptr;
  const SECURITY_INFORMATION change = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  error = ERROR_ACCESS_DENIED;
  if (folderOwner && !EqualSid(folderOwner, fileOwner))
    error = SetSecurityInfo(file, SE_FILE_OBJECT, change | OWNER_SECURITY_INFORMATION, folderOwner, nullptr, list,
                            nullptr);
  // Only an elevated process may give a file away; any other keeps it as its own.
  if (error == ERROR_ACCESS_DENIED)
    error = SetSecurityInfo(file, SE_FILE_OBJECT, change, nullptr, nullptr, list, nullptr);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}

// A call refused because a link lies on the way to a file or folder of the agent's, or at its name, is
// logged with the link, once for each link (a folder swapped for one refuses every file made in it after
// that). The last error is kept. A refusal of the log file's own is dropped by the log (LogClient::Log).
void NoteLinkRefusal(const std::wstring& path) {
  if (GetLastError() != ERROR_ACCESS_DENIED) return;
  platform::ScopedLastError keep;
  if (platform::HasNoLinkBelow(nullptr, LayerPath(path).c_str())) return;  // refused for another reason
  // The link is the step whose folder has none on its way.
  std::wstring link = RemoveTrailingBackslash(path);
  for (;;) {
    const std::wstring above = GetParentFolder(link);
    if (above == link || above.size() <= 3 || platform::HasNoLinkBelow(nullptr, LayerPath(above).c_str())) break;
    link = above;
  }
  static std::mutex s_lock;
  static std::set<std::wstring> s_links;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_links.size() >= 256 || !s_links.insert(link).second) return;
  }
  LogClient("CFT").Error(L"Refused, a link on the way to the agent's file or at its name: " + link + L" (for " +
                         path + L")");
}

}  // namespace

HANDLE CreateOwnerOnlyFile(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags, bool settle) {
  const PSECURITY_DESCRIPTOR s_rights = OwnerOnlyRights();
  if (!s_rights) return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), s_rights, FALSE};
  // Reached from the drive's root without following a link on the way or at the name: the folders the
  // agent keeps its files in lie in a folder of the user's, who may rename any of them and put a link to
  // somebody else's folder in its place. Not CreateFileLong: the log file is opened this way, and a
  // failure must not log (a refusal is noted once, and the log drops its own).
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  auto openForm = [&](const std::wstring& form) {
    return platform::CreateFileBelowW(nullptr, form.c_str(), access, share, disposition,
                                      flags | FILE_FLAG_OPEN_REPARSE_POINT, &security);
  };
  HANDLE file = openForm(path);
  if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_FILE_EXISTS)
    file = openForm(MakeLongPath(path));
  if (file == INVALID_HANDLE_VALUE) {
    NoteLinkRefusal(path);
    return file;
  }
  // A file made just now has its rights already unless it is to be given away; one opened as it is
  // keeps them.
  const bool made = GetLastError() != ERROR_ALREADY_EXISTS && disposition != OPEN_EXISTING &&
                    disposition != TRUNCATE_EXISTING;
  if ((settle || made) && !RestrictOpenFile(file, path, s_rights)) {
    platform::ScopedLastError keep;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

bool CreateOwnerOnlyFolder(const std::wstring& path) {
  const std::wstring folder = RemoveTrailingBackslash(path);
  const PSECURITY_DESCRIPTOR rights = OwnerOnlyRights();
  std::wstring parent = GetParentFolder(folder);
  if (!rights || folder.empty() || parent == folder) return false;
  if (parent.size() == 2 && parent[1] == L':') parent += L'\\';  // the drive's root
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), rights, FALSE};
  const std::wstring form = LayerPath(folder);
  // Every folder on the way is made in the one above it as held open from the drive's root, and the
  // folder itself has its rights from its first moment: none is made or entered through a link.
  bool settled = false;
  if (platform::CreateFoldersBelowW(nullptr, LayerPath(parent).c_str()) &&
      (platform::CreateDirectoryBelowW(nullptr, form.c_str(), &security) || GetLastError() == ERROR_ALREADY_EXISTS)) {
    // Made now or there from an earlier run: settled on the folder as opened, never through a link.
    HANDLE handle = platform::CreateFileBelowW(nullptr, form.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info{};
      const bool isFolder = GetFileInformationByHandle(handle, &info) &&
                            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                            !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      if (!isFolder) SetLastError(ERROR_ACCESS_DENIED);
      settled = isFolder && RestrictOpenFile(handle, folder, rights);
      platform::ScopedLastError keep;
      CloseHandle(handle);
    }
  }
  if (!settled) {
    NoteLinkRefusal(folder);
    if (LogLevelEnabled(3)) {
      platform::ScopedLastError keep;
      LogClient("CFT").Info(L"The folder could not be made its owner's only: " + folder);
    }
  }
  return settled;
}

FILE* OpenOwnerOnlyStream(const std::wstring& path, const std::wstring& mode, bool settle, HANDLE* held) {
  if (mode.empty()) return nullptr;
  const bool plus = mode.find(L'+') != std::wstring::npos;
  DWORD access = 0;
  DWORD disposition = 0;
  switch (mode[0]) {
    case L'w':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = mode.find(L'x') != std::wstring::npos ? CREATE_NEW : CREATE_ALWAYS;
      break;
    case L'a':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;  // the stream's "a" makes every write go to the end
      break;
    default:
      return nullptr;  // reading needs no rights of its own
  }
  HANDLE file = CreateOwnerOnlyFile(path, access | (held ? DELETE : 0), disposition, FILE_ATTRIBUTE_NORMAL, settle);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
  if (descriptor < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::wstring streamMode = mode;
  streamMode.erase(std::remove(streamMode.begin(), streamMode.end(), L'x'), streamMode.end());
  FILE* stream = _wfdopen(descriptor, streamMode.c_str());
  if (!stream) _close(descriptor);
  if (stream && held) *held = file;
  return stream;
}

bool CopyToOwnerOnlyFile(const std::wstring& from, const std::wstring& to) {
  HANDLE in = OpenFileBelowForRead(std::wstring(), from, FILE_FLAG_OPEN_REPARSE_POINT);
  if (in == INVALID_HANDLE_VALUE) {
    NoteLinkRefusal(from);
    return false;
  }
  const std::wstring temp = to + L".tmp";
  DeleteOwnerOnlyFile(temp);
  HANDLE out = CreateOwnerOnlyFile(temp, GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  bool copied = out != INVALID_HANDLE_VALUE;
  std::vector<char> block(64 * 1024);
  for (DWORD got = 0; copied;) {
    copied = ReadFile(in, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) != FALSE;
    if (!copied || got == 0) break;
    DWORD written = 0;
    copied = WriteFile(out, block.data(), got, &written, nullptr) && written == got;
  }
  copied = copied && FlushFileBuffers(out) && RenameOwnerOnlyFile(out, to);
  const DWORD error = copied ? ERROR_SUCCESS : GetLastError();
  if (out != INVALID_HANDLE_VALUE) {
    // A copy that did not take the name goes from the folder it was made in.
    FILE_DISPOSITION_INFO discard{TRUE};
    if (!copied) SetFileInformationByHandle(out, FileDispositionInfo, &discard, sizeof discard);
    CloseHandle(out);
  }
  CloseHandle(in);
  SetLastError(error);
  return copied;
}

bool RenameOwnerOnlyFile(HANDLE file, const std::wstring& target) {
  const std::wstring name = CSplitPath(target).GetFileName(true);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
  std::copy(name.begin(), name.end(), info->FileName);
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

BOOL DeleteOwnerOnlyFile(const std::wstring& path) {
  if (DeleteFileBelowLong(std::wstring(), path)) return TRUE;
  NoteLinkRefusal(path);
  return FALSE;
}

BOOL MoveOwnerOnlyFile(const std::wstring& from, const std::wstring& to, DWORD flags) {
  // The short forms, then (unless refused: a link on the way) the long ones, as the long-path calls do.
  const std::pair<std::wstring, std::wstring> forms[] = {{LayerPath(from), LayerPath(to)},
                                                         {MakeLongPath(from), MakeLongPath(to)}};
  for (const auto& [source, target] : forms) {
    if (platform::MoveFileExBelowW(nullptr, source.c_str(), target.c_str(), flags)) return TRUE;
    // A move that may not replace may go to another drive: copied there, then removed.
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && GetLastError() == ERROR_NOT_SAME_DEVICE &&
        platform::MoveFileBelowW(source.c_str(), nullptr, target.c_str()))
      return TRUE;
    if (GetLastError() == ERROR_ACCESS_DENIED) break;
  }
  NoteLinkRefusal(from);
  NoteLinkRefusal(to);
  return FALSE;
}

bool RestrictFileToOwner(const std::wstring& path) {
  HANDLE file = CreateOwnerOnlyFile(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool SaveOwnerOnlyFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateOwnerOnlyFile(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                        written == bytes.size());
  CloseHandle(file);
  return ok != FALSE;
}

namespace {

// What a record keeps of an entry besides its names.
void FillEntryFields(DWORD attributes, const FILETIME& creation, const FILETIME& access, const FILETIME& write,
                     uint64_t size, FolderBrowser::FileInfo& info) {
  info.attributes = attributes & kKeptAttributes;
  info.creationTime = SecondsSince1970(creation);
  info.accessTime = SecondsSince1970(access);
  info.writeTime = SecondsSince1970(write);
  info.size = size;
}

}  // namespace

void FileInfoFromFindData(const WIN32_FIND_DATAW& data, FolderBrowser::FileInfo& info) {
  // The names are converted where they lie in the find data (up to their terminator), not copied first.
  info.name = _W2S(data.cFileName, std::size(data.cFileName));
  info.shortName =
      data.cAlternateFileName[0] ? _W2S(data.cAlternateFileName, std::size(data.cAlternateFileName)) : info.name;
  FillEntryFields(data.dwFileAttributes, data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime,
                  (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, info);
}

void FileInfoFromFindEntry(const platform::FindEntryView& entry, FolderBrowser::FileInfo& info) {
  // The disk's name is the UTF-8 form of the listed one (a listing keeps only names that convert both
  // ways), and a listing has no alternate names.
  info.name = entry.diskName;
  info.shortName = info.name;
  FillEntryFields(entry.attributes, entry.creation, entry.access, entry.write, entry.size, info);
}

void FileInfoFromFolderScan(FolderBrowser::FileInfo& info, const std::wstring& folder, const WIN32_FIND_DATAW& data) {
  FileInfoFromFindData(data, info);
  AdjustScanWriteTime(data, folder, info.writeTime);
}

void AdjustScanWriteTime(const WIN32_FIND_DATAW& data, const std::wstring& folder, int64_t& writeTime) {
  if (IsNtfsFamilyVolume(folder)) FileTimeToUnixTime(data.ftLastWriteTime, writeTime);
}

bool IsNtfsFamilyVolume(const std::wstring& path) {
  std::wstring drive = (path.size() >= 2 && path[1] == L':') ? path.substr(0, 2) : std::wstring();
  std::wstring root = drive + L"\\";
  WCHAR fsName[32] = {0};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fsName, 32)) return false;
  for (const wchar_t* family : {L"NTFS", L"HPFS", L"OWFS"})
    if (CompareStringOrdinal(fsName, -1, family, -1, TRUE) == CSTR_EQUAL) return true;
  return false;
}

bool FileTimeToUnixTime(const FILETIME& fileTime, int64_t& seconds) {
  // The epoch's file time is worked out once: a scan converts every file's time.
  static const std::optional<uint64_t> epoch = [] {
    SYSTEMTIME start = {1970, 1, 4, 1, 0, 0, 0, 0};
    FILETIME startFt;
    if (!SystemTimeToFileTime(&start, &startFt)) return std::optional<uint64_t>();
    return std::optional<uint64_t>((static_cast<uint64_t>(startFt.dwHighDateTime) << 32) | startFt.dwLowDateTime);
  }();
  if (!epoch) {
    seconds = -1;
    return false;
  }
  uint64_t value = (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
  uint64_t base = *epoch;
  seconds = static_cast<int64_t>(static_cast<uint32_t>((value - base) / 10000000ULL));
  return true;
}

bool CreateFolderTree(const std::wstring& folder) {
  if (folder.find(L'\\') == std::wstring::npos) return true;
  if (FolderBrowser::FileExists(folder)) return true;
  std::wstring parent = GetParentFolder(folder);
  if (parent == folder) return false;
  if (!CreateFolderTree(parent)) return false;
  if (CreateDirectoryLong(folder)) {
    Check(FolderBrowser::FileExists(folder), "FolderBrowser::FileExists(folderName)", 59, "FileTools");
    return true;
  }
  if (LogLevelEnabled(3)) LogClient("CFT").Info(L"Create directory failed for: " + folder);
  return false;
}

bool CreateFolderForFile(const std::wstring& filePath) {
  return CreateFolderTree(RemoveTrailingBackslash(CSplitPath(filePath).GetDirectory(true)));
}

bool CreateFolderShell(const std::wstring& path) {
  int rval = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  Check(rval != static_cast<int>(ERROR_BAD_PATHNAME), "rval != ERROR_BAD_PATHNAME", 63, "PathTools");
  return true;
}

DWORD SetOpenFileDates(HANDLE file, int64_t seconds) {
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  FILETIME ft;
  UnixTimeToFileTime(seconds, &ft);
  return SetFileTime(file, &ft, &ft, &ft) ? 0 : GetLastError();
}

namespace {

// SetOpenFileDates of a file opened for it, which is closed.
DWORD SetDatesOfOpened(HANDLE file, int64_t seconds) {
  const DWORD result = SetOpenFileDates(file, seconds);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return result;
}

}  // namespace

DWORD SetFileDates(const std::wstring& path, int64_t seconds) {
  return SetDatesOfOpened(CreateFileLong(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                          seconds);
}

DWORD SetFileDatesBelow(const std::wstring& folder, const std::wstring& path, int64_t seconds) {
  const wchar_t* below = folder.empty() ? nullptr : folder.c_str();
  auto openForm = [&](const std::wstring& form) {
    return platform::CreateFileBelowW(below, form.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  };
  HANDLE file = openForm(path);
  if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_ACCESS_DENIED) file = openForm(MakeLongPath(path));
  return SetDatesOfOpened(file, seconds);
}

bool CreateFolderForFileBelow(const std::wstring& filePath) {
  const std::wstring folder = RemoveTrailingBackslash(CSplitPath(filePath).GetDirectory(true));
  return platform::CreateFoldersBelowW(nullptr, LayerPath(folder).c_str()) != FALSE;
}

bool PlaceFileBelow(const std::wstring& file, const std::wstring& destination) {
  return CreateFolderForFileBelow(destination) &&
         platform::MoveFileBelowW(LayerPath(file).c_str(), nullptr, LayerPath(destination).c_str());
}

bool _MoveFile(const std::wstring& source, const std::wstring& destination) {
  Check(PathFileExistsW(source.c_str()) != FALSE, "FileExists(srcFilename)", 126, "FileTools");
  CreateFolderForFileBelow(destination);
  if (MoveOwnerOnlyFile(source, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  LogClient log("CRC");
  if (LogLevelEnabled(5)) {
    platform::ScopedLastError keep;  // the error line below reports the failure's own code
    log.Trace(L"_MoveFile failed:  src = " + source);
    log.Trace(L"_MoveFile failed:  dest = " + destination);
  }
  log.LastError(L"CRestoreCache::_MoveFile");
  return false;
}

bool _CopyFile(const std::wstring& source, const std::wstring& destination) {
  Check(PathFileExistsW(source.c_str()) != FALSE, "FileExists(srcFilename)", 149, "FileTools");
  Check(PathFileExistsW(destination.c_str()) == FALSE, "!FileExists(destFilename)", 150, "FileTools");
  CreateFolderForFile(destination);
  if (CopyFileLogged(source, destination, FALSE)) return true;
  LogClient log("CRC");
  if (LogLevelEnabled(5)) {
    platform::ScopedLastError keep;  // the error line below reports the failure's own code
    log.Trace(L"_CopyFile failed:  src = " + source);
    log.Trace(L"_CopyFile failed:  dest = " + destination);
  }
  log.LastError(L"CRestoreCache::_CopyFile");
  return false;
}

std::wstring GetParentFolder(const std::wstring& path) { return ParentOf(path, L'\\'); }
std::string GetParentFolderA(const std::string& path) { return ParentOf(path, '\\'); }

bool IsSameFolder(const std::wstring& a, const std::wstring& b) {
  return CSplitPath(a).GetDirectory(true) == CSplitPath(b).GetDirectory(true);
}
