#include "VolumeManager.h"

#include <vector>

#include "LogFile.h"
#include "LongPath.h"
#include "shlwapi.h"
#include "win_error.h"
#include "win_sysinfo.h"

CVolumeManager& CVolumeManager::Instance() {
  static CVolumeManager* instance = new CVolumeManager;  // lives until the process ends
  return *instance;
}

bool CVolumeManager::IsVolumeOnline(const std::wstring& path) {
  platform::ScopedLastError keep;  // a test of the volume leaves the caller's last error alone
  if (path.size() >= 2 && path[1] == L':') {
    std::wstring root = path.substr(0, 2) + L"\\";
    return GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0) != FALSE;
  }
  if (path.rfind(L"\\\\", 0) == 0) {
    // The root is never longer than the path with a "\\?\UNC" prefix and a closing backslash.
    std::vector<WCHAR> root(path.size() + 16);
    return GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())) &&
           PathFileExistsW(root.data());
  }
  return false;
}

HANDLE CVolumeManager::FindFirstFile(const std::wstring& path, WIN32_FIND_DATAW* findData) {
  if (!IsVolumeOnline(path)) return INVALID_HANDLE_VALUE;
  HANDLE found = FindFirstFileLong(path, findData);
  if (found == INVALID_HANDLE_VALUE) {
    // A volume that went away between the test and the walk is noticed here.
    CSLockGuard guard(m_lock);
    IsVolumeOnline(path);
  }
  return found;
}

bool CVolumeManager::FileExists(const std::wstring& path) {
  if (!IsVolumeOnline(path)) return false;
  if (FileExistsLong(path)) return true;
  LogClient("CVM").LastError(L"FileExists: " + path);
  CSLockGuard guard(m_lock);
  IsVolumeOnline(path);
  return false;
}
