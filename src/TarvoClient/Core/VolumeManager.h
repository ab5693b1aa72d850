// The volume table: every drive root and network share on which the agent reads files, each known as
// online or offline, so that no thread blocks on an unplugged disk or an unreachable server. Lookups
// (FindFirstFile, FileExists) touch the disk only when the path's volume is known to be online and
// re-check the volume when a lookup fails; the thread "VolumeManager" re-checks the volumes every 30 s
// (local online drives every third pass), and device-change events mark drive letters at once.
//
// The engine added at start-up is the process-wide manager, g_VolumeManager; Instance() reaches it, or,
// in a process that made none (tools, tests), a standing manager of its own that runs no thread.
// Every table operation takes the manager's lock; no listing of a volume runs under it, so a slow
// share never blocks the lookups of other threads. Safe on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "CSLockable.h"
#include "engine/TarvoEngine.h"
#include "windows.h"

class CVolumeManager : public CTarvoEngine {
 public:
  enum VolumeState : int32_t { vs_unknown = -1, vs_offline = 0, vs_online = 1 };
  struct VolumeRecord {
    std::wstring root;
    int32_t state = vs_unknown;
  };

  // The first manager made becomes g_VolumeManager.
  CVolumeManager();
  ~CVolumeManager() override;

  // g_VolumeManager, or the standing manager when no engine was made.
  static CVolumeManager& Instance();

  // Starts the thread and waits up to 1000 ms for it to run.
  void Start() override;
  void OnShutdown() override;

  // The drive part of the path (drive letter and colon, or server and share) + "\", upper case; a path
  // beginning "\\?" is its own root. A path without a drive part gives "\" (reported by Check).
  static std::wstring GetVolumeRoot(const std::wstring& path);

  // Whether the path's volume is online; verifies it when asked to or when its state is unknown.
  bool IsOnline(const std::wstring& path, bool recheck);
  // The invalid handle, without touching the disk, when the volume is not online; otherwise
  // FindFirstFileLong, re-checking the volume when that fails. The caller closes a valid handle.
  HANDLE FindFirstFile(const std::wstring& path, WIN32_FIND_DATAW* findData);
  // The same through FindFirstFileBelowLong: the listed folder is reached below the folder (empty: the
  // path's drive or share root) without following a link, or ERROR_ACCESS_DENIED.
  HANDLE FindFirstFileBelow(const std::wstring& folder, const std::wstring& path, WIN32_FIND_DATAW* findData);
  // The listing of the sub-folder name of the folder that the listing parent read (path: its pattern,
  // "<sub-folder>\*.*"), opened relative to that folder where parent holds it (platform::
  // FindFirstSubfolderW), else FindFirstFileBelow of the path below the folder; the same volume checks.
  HANDLE FindFirstSubfolderBelow(HANDLE parent, const std::wstring& name, const std::wstring& folder,
                                 const std::wstring& path, WIN32_FIND_DATAW* findData);
  // False when the volume is not online; otherwise FileExistsLong, a miss logged ("FileExists: ")
  // and the volume re-checked.
  bool FileExists(const std::wstring& path);
  // Device-change events: the letter's root becomes online or offline; the disk is not touched.
  void OnDriveArrival(wchar_t letter);
  void OnDriveRemoval(wchar_t letter);

  // Lists the path's drive part + "\*.*" and records the volume's state; whether it was accessible.
  bool Verify(const std::wstring& path);
  void SetVolumeState(const std::wstring& root, int32_t state);
  // The recorded state, vs_unknown for a root not in the table.
  int32_t GetVolumeState(const std::wstring& root);
  // Adds a record whose root is not in the table yet (reported by Check otherwise).
  void AddVolume(const VolumeRecord& record);
  // One pass of the re-check: every volume in passes 0, 3, 6 ...; otherwise those not online and the
  // network shares. Nothing while the process is shutting down.
  void Poll(int pass);

 private:
  struct Standing {};
  explicit CVolumeManager(Standing);
  class MyThread;

  // FindFirstFile, below the folder when one is given (FindFirstFileBelow); the find's last error stays.
  HANDLE FindOnline(const std::wstring& path, WIN32_FIND_DATAW* findData, const std::wstring* below);

  // Under m_lock.
  int32_t StateLocked(const std::wstring& root) const;
  void SetStateLocked(const std::wstring& root, int32_t state);
  void AddVolumeLocked(const VolumeRecord& record);

  CSLockable m_lock;
  std::map<std::wstring, VolumeRecord> m_Volumes;  // under m_lock
  std::unique_ptr<MyThread> m_thread;
};

// The process-wide manager: the first one made, cleared when it is destroyed.
extern std::atomic<CVolumeManager*> g_VolumeManager;

// The power events that end a suspend (6, 7 and 18): the connection is worth testing at once.
bool IsResumeEvent(DWORD eventType);
// The name of a device event type as the system names it ("DBT_DEVICEARRIVAL"), "?" for others.
const wchar_t* DeviceEventName(DWORD eventType);
// The drive letters of a volume broadcast, in order; none for another device type or no record.
std::wstring DriveLettersOfBroadcast(LPVOID eventData);
