#include "VolumeManager.h"

#include "LogFile.h"
#include "LongPath.h"

CVolumeManager& CVolumeManager::Instance() {
  static CVolumeManager* instance = new CVolumeManager;  // lives until the process ends
  return *instance;
}

bool CVolumeManager::IsVolumeOnline(const std::wstring& path) {
  DWORD saved = GetLastError();
  bool online = false;
  if (path.size() >= 2 && path[1] == L':') {
    std::wstring root = path.substr(0, 2) + L"\\";
    online = GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0) != FALSE;
  } else if (path.rfind(L"\\\\", 0) == 0) {
    platform::ResolvedPath resolved;
    online = platform::ResolveWindowsPath(path, platform::PathIntent::FindPattern, resolved) &&
             PathFileExistsW(resolved.volume.c_str());
  }
  SetLastError(saved);
  return online;
}

HANDLE CVolumeManager::FindFirstFile(const std::wstring& path, WIN32_FIND_DATAW* findData) {
  if (!IsVolumeOnline(path)) return INVALID_HANDLE_VALUE;
  HANDLE found = FindFirstFileLong(path, findData);
  if (found == INVALID_HANDLE_VALUE) {
    // A volume that went away between the test and the walk is noticed here.
    m_lock.Lock();
    IsVolumeOnline(path);
    m_lock.Unlock();
  }
  return found;
}

bool CVolumeManager::FileExists(const std::wstring& path) {
  if (!IsVolumeOnline(path)) return false;
  if (FileExistsLong(path)) return true;
  LogClient("CVM").LastError(L"FileExists: " + path);
  m_lock.Lock();
  IsVolumeOnline(path);
  m_lock.Unlock();
  return false;
}
