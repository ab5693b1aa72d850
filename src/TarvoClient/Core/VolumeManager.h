// The least of the volume manager that the file tools need: existence tests and find-first walks that
// do not touch a volume unless it is known to be online (its drive or share root is mapped and present).
// The share-storage subsystem's full volume table grows from this class. One instance per process,
// reached through CVolumeManager::Instance(); safe on any thread.
#pragma once

#include <string>

#include "CSLockable.h"
#include "windows.h"

class CVolumeManager {
 public:
  static CVolumeManager& Instance();

  // The invalid handle without touching the disk when the path's volume is not online; otherwise
  // FindFirstFileLong of the path. The caller closes a valid handle.
  HANDLE FindFirstFile(const std::wstring& path, WIN32_FIND_DATAW* findData);
  // False when the path's volume is not online; otherwise FileExistsLong of the path. A miss is logged
  // with its last error under "CVM".
  bool FileExists(const std::wstring& path);
  // Whether the volume holding the path (a drive letter or a share) is mapped and its root present.
  bool IsVolumeOnline(const std::wstring& path);

 private:
  CVolumeManager() = default;
  CSLockable m_lock;
};
