// Volume information of mapped drives, shell folders and shell folder creation.
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>

#include "RegistryInternal.h"
#include "platform_settings.h"
#include "windows.h"

namespace platform {
namespace {

// The drive letter of a root "X:\" (upper-cased), or 0.
wchar_t RootLetter(LPCWSTR root) {
  if (!root || !root[0] || root[1] != L':' || root[2] != L'\\' || root[3] != 0) return 0;
  wchar_t letter = UpperChar(root[0]);
  return (letter >= L'A' && letter <= L'Z') ? letter : 0;
}

bool IsNetworkFileSystem(const std::string& folder) {
  struct statfs fs;
  if (statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
      return true;
    default:
      return false;
  }
}

bool CopyOut(const std::wstring& text, LPWSTR out, DWORD size) {
  if (!out) return true;
  if (size < text.size() + 1) return false;
  std::wmemcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace
}  // namespace platform

using namespace platform;

BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize) {
  wchar_t letter = RootLetter(rootPathName);
  if (!letter) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  DriveInfo drive;
  struct stat st;
  if (!GetDriveInfo(letter, drive) || stat(drive.root.c_str(), &st) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::wstring fs = drive.fs.empty() ? std::wstring(L"NTFS") : Utf8ToWide(drive.fs.data(), drive.fs.size());
  if (!CopyOut(drive.label, volumeName, volumeNameSize) || !CopyOut(fs, fileSystemName, fileSystemNameSize)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (serialNumber) {
    if (drive.hasSerial) {
      *serialNumber = drive.serial;
    } else {
      // Stable per root and letter, so two letters on one file system still differ.
      uint32_t hash = 2166136261u;
      for (unsigned char ch : drive.root + static_cast<char>(letter)) hash = (hash ^ ch) * 16777619u;
      *serialNumber = hash ^ static_cast<uint32_t>(st.st_dev);
    }
  }
  if (maxComponentLength) *maxComponentLength = 255;
  if (fileSystemFlags) *fileSystemFlags = 0x00000003;  // case-preserving, case-sensitive search
  return TRUE;
}

UINT GetDriveTypeW(LPCWSTR rootPathName) {
  wchar_t letter = RootLetter(rootPathName);
  DriveInfo drive;
  if (!letter || !GetDriveInfo(letter, drive) || !drive.listed) return DRIVE_NO_ROOT_DIR;
  if (drive.type == "fixed") return DRIVE_FIXED;
  if (drive.type == "removable") return DRIVE_REMOVABLE;
  if (drive.type == "remote") return DRIVE_REMOTE;
  if (drive.type == "cdrom") return DRIVE_CDROM;
  return IsNetworkFileSystem(drive.root) ? DRIVE_REMOTE : DRIVE_FIXED;
}

HRESULT SHGetFolderPathW(void*, int folder, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  std::string posix;
  std::string home = Setting("HOME");
  switch (folder & 0xFF) {
    case CSIDL_LOCAL_APPDATA:
      posix = Setting("XDG_DATA_HOME");
      if (posix.empty() && !home.empty()) posix = home + "/.local/share";
      break;
    case CSIDL_APPDATA:
      posix = Setting("XDG_CONFIG_HOME");
      if (posix.empty() && !home.empty()) posix = home + "/.config";
      break;
    case CSIDL_COMMON_APPDATA:
      posix = MachineStateFolder() + "/programdata";
      break;
    default:
      return E_INVALIDARG;
  }
  if (posix.empty()) return E_FAIL;
  std::wstring win = ToWindowsPath(posix);
  if (win.empty() || win.size() >= MAX_PATH) return E_FAIL;
  std::wmemcpy(path, win.c_str(), win.size() + 1);
  return S_OK;
}

int SHCreateDirectoryExW(void*, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  if (!path || !path[0] || !((path[1] == L':' && path[2] == L'\\') || (path[0] == L'\\' && path[1] == L'\\')))
    return ERROR_BAD_PATHNAME;
  std::string posix;
  if (!ToPosixPath(path, posix, PathIntent::CreateDirectory)) return static_cast<int>(GetLastError());
  struct stat st;
  if (stat(posix.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
  // Walk up to the first existing level; a file in the way stops the creation.
  std::string probe = posix;
  while (true) {
    auto slash = probe.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    probe.resize(slash);
    if (stat(probe.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ERROR_FILE_EXISTS;
      break;
    }
  }
  if (!MakeFolders(posix, 0755)) return static_cast<int>(ErrorFromErrno(errno, &posix));
  return ERROR_SUCCESS;
}
