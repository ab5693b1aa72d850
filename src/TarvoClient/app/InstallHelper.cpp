#include "app/InstallHelper.h"

#include <cwchar>
#include <set>

#include "Core/Check.h"
#include "Core/LongPath.h"
#include "config/TarvoClientSettings.h"
#include "windows.h"

namespace install {

const wchar_t* const kPrivateDataFolders[7] = {L"Data", L"cache", L"push-cache", L"Restore", L"resume", L"sync", L"lfs"};

namespace {

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// The volume of a folder (not followed when it is a link), or false when it cannot be opened; below:
// the folder it is opened below without following a link on the way (CreateFileBelowW), when given.
bool VolumeOf(const std::wstring& path, DWORD& volume, const std::wstring* below = nullptr) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = below ? platform::CreateFileBelowW(below->c_str(), path.c_str(), 0, share, OPEN_EXISTING, flags)
                        : CreateFileW(path.c_str(), 0, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(handle, &info) != FALSE;
  CloseHandle(handle);
  if (ok) volume = info.dwVolumeSerialNumber;
  return ok;
}

// A folder that holds another volume: what is mounted there is not the agent's to delete.
bool IsMountPoint(const std::wstring& folder, DWORD parentVolume, const std::wstring* below = nullptr) {
  DWORD volume = 0;
  return VolumeOf(folder, volume, below) && volume != parentVolume;
}

std::wstring Child(const std::wstring& folder, const wchar_t* name) { return RemoveTrailingBackslash(folder) + L"\\" + name; }

}  // namespace

void ListFolder(const std::wstring& folder, PathList& files, PathList& folders) {
  WIN32_FIND_DATAW data;
  platform::ScopedFindHandle finder(FindFirstFileLong(Child(folder, L"*.*"), &data));
  if (!finder.IsValid()) return;
  DWORD volume = 0;
  const bool knowsVolume = VolumeOf(folder, volume);
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    const std::wstring path = Child(folder, data.cFileName);
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      files.push_back(path);
    } else if (IsLink(data.dwFileAttributes) || !knowsVolume || !IsMountPoint(path, volume)) {
      folders.push_back(path);
    }
  } while (FindNextFileW(finder.Get(), &data));
}

bool TryDeleteFile(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileLong(path);
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool TryRemoveFolder(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(path.c_str());
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

void MarkForDeleteAtReboot(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  Check(0 != MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT),
        "0 != MoveFileEx( path.c_str(), 0, MOVEFILE_DELAY_UNTIL_REBOOT )", __LINE__, __FILE__);
}

void DeleteFiles(PathList& failed, const PathList& paths, bool atReboot) {
  for (const std::wstring& path : paths) {
    if (atReboot)
      MarkForDeleteAtReboot(path);
    else if (!TryDeleteFile(path))
      failed.push_back(path);
  }
}

void RemoveFolders(PathList& failed, const PathList& paths, bool atReboot) {
  for (const std::wstring& path : paths) {
    if (atReboot)
      MarkForDeleteAtReboot(path);
    else if (!TryRemoveFolder(path))
      failed.push_back(path);
  }
}

void DeleteFolderContents(const std::wstring& folder, bool filesOnly, PathList& failedFiles, PathList& failedFolders) {
  PathList files, folders;
  ListFolder(folder, files, folders);
  DeleteFiles(failedFiles, files, false);
  if (filesOnly) return;
  for (const std::wstring& subfolder : folders) {
    // A link to a folder is removed as itself below; what it points to is never entered.
    const DWORD attributes = GetFileAttributesW(subfolder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !IsLink(attributes))
      DeleteFolderContents(subfolder, false, failedFiles, failedFolders);
  }
  RemoveFolders(failedFolders, folders, false);
}

void RemovePrivateFiles() {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  if (!settings) return;
  const std::wstring config = RemoveTrailingBackslash(settings->GetConfigFolder());
  if (config.empty()) return;
  PathList failedFiles, failedFolders, dataFolders;
  for (const wchar_t* name : kPrivateDataFolders) {
    const std::wstring folder = Child(config, name);
    dataFolders.push_back(folder);
    // A data folder that is itself a link is removed as one (RemoveFolders), never emptied through it.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !IsLink(attributes))
      DeleteFolderContents(folder, false, failedFiles, failedFolders);
  }
  DeleteFolderContents(config, true, failedFiles, failedFolders);
  RemoveFolders(failedFolders, dataFolders, false);
  PathList scratch;
  DeleteFiles(scratch, failedFiles, true);
  RemoveFolders(scratch, failedFolders, true);
  if (!failedFiles.empty() || !failedFolders.empty())
    MarkForDeleteAtReboot(config);
  else
    TryRemoveFolder(config);
}

namespace {

// RemoveDirectoryW of a folder at or below top: top itself by its path, as the caller named it, anything
// below it as reached from top without following a link.
void RemoveFolderBelow(const std::wstring& top, const std::wstring& folder) {
  if (folder == top)
    RemoveDirectoryW(folder.c_str());
  else
    RemoveDirectoryBelowLong(top, folder);
}

// RemoveTree of a folder that lies below top (or is top): every listing reaches its folder below top
// without following a link, and so does every change and removal of an entry, so a folder another user
// swaps for a link meanwhile is neither emptied nor changed through it.
void RemoveTreeBelow(const std::wstring& top, const std::wstring& folder, void (*print)(const std::wstring& text)) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && IsLink(attributes)) {
    if (print) print(L"Removing: " + folder);
    RemoveFolderBelow(top, folder);  // a linked folder goes as the link; its target stays
    return;
  }
  WIN32_FIND_DATAW data;
  std::set<std::wstring> folders;
  {
    platform::ScopedFindHandle finder(FindFirstFileBelowLong(top, Child(folder, L"*.*"), &data));
    if (!finder.IsValid()) return;
    DWORD volume = 0;
    const bool knowsVolume = VolumeOf(folder, volume, &top);
    do {
      if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
      const std::wstring path = Child(folder, data.cFileName);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (IsLink(data.dwFileAttributes)) {
          RemoveDirectoryBelowLong(top, path);  // the link itself; its target is never entered
        } else if (!knowsVolume || !IsMountPoint(path, volume, &top)) {
          folders.insert(data.cFileName);
        }
        continue;
      }
      SetFileAttributesBelowLong(top, path, FILE_ATTRIBUTE_NORMAL);
      DeleteFileBelowLong(top, path);
      // The restart's deletion goes by the path: it is queued only for a file reached without a link.
      if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
          platform::HasNoLinkBelow(top.c_str(), path.c_str()))
        MarkForDeleteAtReboot(path);
    } while (FindNextFileW(finder.Get(), &data));
  }
  for (const std::wstring& name : folders) RemoveTreeBelow(top, Child(folder, name.c_str()), print);
  if (print) print(L"Removing: " + folder);
  RemoveFolderBelow(top, folder);
}

}  // namespace

void RemoveTree(const std::wstring& folder, void (*print)(const std::wstring& text)) {
  RemoveTreeBelow(folder, folder, print);
}

}  // namespace install
