// Folder scans of whole shares. CFileScanner::StartScan registers the folder and posts a scan request
// ("reqDirScan") to the global request queue; on a worker the scan collects every accepted folder of the
// tree (CSADirRead) and lists each folder's accepted files into a ScanResultMap, which waits in the
// scanner's registry until the share storage takes it (TakeCompletedScan) and loads it into its tree.
//
// A scan follows no links (symbolic links, junctions) and lists each folder once, by its volume and
// file index, so a share reaches no further than the chosen folder and link cycles end. Every folder is
// opened and listed below the share's root without following a link at any step (FindFirstFileBelowW):
// a folder that another user replaces by a link after its parent was listed is refused, not listed
// through the link. Listings go
// through the volume manager: folders on a volume known to be offline are not touched.
//
// One scanner per process (GetInstance). Its registry is guarded by its lock; a scan takes the lock
// only to store or drop its result. Scans of different folders may run at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/CSleepThrottle.h"
#include "Core/FileTools.h"
#include "Core/RFThread.h"
#include "Core/engine/RequestQueue.h"
#include "Core/engine/TarvoEngine.h"
#include "win_file.h"

using ScanFileList = std::vector<FolderBrowser::FileInfo>;
// One scan: from the folder's path relative to the scanned folder, with one trailing "\" ("\" for the
// scanned folder itself, "Docs\2011\" for a sub-folder), to the accepted files directly in it. A
// refused folder has no key; a folder that could not be listed has an empty list.
using ScanResultMap = std::map<std::wstring, ScanFileList>;

class CFileScanner : public CTarvoEngine, public CSLockable {
 public:
  // The one scanner (asserted); owner: the service engine (borrowed, may be null).
  explicit CFileScanner(CServiceEngineBase* owner);
  // Runs ClearScans.
  ~CFileScanner() override;
  void Start() override {}
  void OnShutdown() override {}

  // The one scanner; a failed Check when there is none.
  static CFileScanner* GetInstance();

  // Registers the folder as running and posts its scan, which stays below shareRoot (the root of the
  // share that holds the folder; empty: the folder itself); a registered folder only logs ("Scan
  // already active for: "). Sets "bool.scan.active".
  void StartScan(const std::wstring& folder, const std::wstring& shareRoot = std::wstring());
  bool HasScans();
  // Whether a registered folder still has no result.
  bool IsScanRunning();
  bool IsScanRegistered(const std::wstring& folder);
  // The first finished scan in key order, taken out of the registry (the caller owns the result);
  // false with a null result when none is finished.
  bool TakeCompletedScan(std::wstring& folder, std::unique_ptr<ScanResultMap>& result);
  // Registers the folder with the result (a scan's, or one handed back that cannot be loaded yet).
  void StoreScanResult(const std::wstring& folder, std::unique_ptr<ScanResultMap> result);
  // Forgets the folder and its result.
  void DropScan(const std::wstring& folder);
  void ClearScans();
  // Waits up to 90 s for the ready event (set at construction: it returns at once).
  bool WaitReady();

 private:
  // Under the lock.
  void UpdateScanActive();

  std::map<std::wstring, std::unique_ptr<ScanResultMap>> m_scans;  // null result: running
  EventObject m_ready{true};
  static CFileScanner* m_pSingleton;
};

// What the walk hands over of a collected folder, valid only during the call: its listing's entries as
// the listing keeps them (".", "..", sub-folders and links included, in listing order; null when the
// listing did not open), the folder's own record as its parent's listing gave it (null for the top), and
// whether its volume gives write times as they are (NTFS family: one answer per tree).
struct CollectedFolder {
  const std::vector<platform::FindEntryView>* entries = nullptr;
  const FolderBrowser::FileInfo* record = nullptr;
  bool ntfsTimes = false;
};

// The scan's two throttles, the walk's (CSADirRead's) and the files' check's, pause together. Both tick
// about once per entry, the check a little behind the walk (a folder's files are checked once its
// listing is complete): a pause the walk owes is held until the check owes its next one, and the two are
// slept in one wake. The sleeps add up to what each throttle owes, as before; the thread wakes half as
// often, and meets cold caches half as often. At most four pauses are held (the walk stays within 200
// entries of its own pacing through a large folder): one more is slept at once.
class ScanPauses {
 public:
  explicit ScanPauses(CSleepThrottle& check) : m_check(check) {}
  // The walk owes the pause.
  void Owe(DWORD pause);
  // A tick of the check's throttle: when it owes its pause, that and the walk's oldest held one are slept.
  void Tick();
  // The same tick, but what is owed is left to the caller to sleep (pause): true when it is owed.
  bool TickDue(DWORD& pause);
  // What the walk still owes is slept.
  void Settle();

 private:
  static constexpr int kMostHeld = 4;
  CSleepThrottle& m_check;
  int m_held = 0;
  DWORD m_walkPause = 0;  // the walk's pause (its throttle's, the same each time)
};

// The scan of one folder, run on a queue worker.
class DirectoryScanHandler : public IRequest {
 public:
  // shareRoot: the folder the scan stays below (empty: the scanned folder itself).
  DirectoryScanHandler(CFileScanner* scanner, const std::wstring& folder, const std::wstring& shareRoot = std::wstring())
      : m_scanner(scanner), m_folder(folder), m_shareRoot(shareRoot.empty() ? folder : shareRoot) {}
  // Scans the folder and stores the result with the scanner; a set stop event aborts the scan (its
  // entry is dropped); a process shutdown ends it leaving the folder registered as running.
  void Execute(HANDLE stopEvent) override;
  const char* GetName() override { return "reqDirScan"; }

  // For the benchmark and tests: the pause of the scans' throttles (rate 50, 50 ms), returning the
  // previous pause.
  static DWORD SetThrottlePauseForTests(DWORD milliseconds);

 private:
  // Appends the folder's accepted files of its listing to records, in listing order, each entry ticking
  // the check's throttle; false when shutting down.
  bool AcceptFiles(const std::wstring& folder, const CollectedFolder& listed, HANDLE stopEvent, ScanPauses& pauses,
                   ScanFileList& records);

  CFileScanner* m_scanner;  // borrowed: the scanner outlives its requests
  std::wstring m_folder;
  std::wstring m_shareRoot;
};

// Collects the folders of a tree: every listed sub-folder at any depth in post-order, then the root.
// Listed: folders that are not hidden (unless a user profile folder), not links, and not met before.
// Each collected folder is handed over with its listing (OnFolderCollected), so that a scan lists every
// folder once and looks at no entry twice.
class CSADirRead {
 public:
  explicit CSADirRead(HANDLE stopEvent);
  virtual ~CSADirRead() = default;
  // The pauses of the walk's throttle go to the pauses (borrowed) instead of being slept at once.
  void PauseWith(ScanPauses* pauses) { m_pauses = pauses; }
  // Called with each collected folder and its listing as soon as everything below it is listed (in the
  // list's order, the root last, also after a stop), while the listing is open; false ends the walk (the
  // root is then not called).
  void OnFolderCollected(std::function<bool(const std::wstring& folder, const CollectedFolder& listed)> collected) {
    m_collected = std::move(collected);
  }
  // Returns true; the list ends with the root (its trailing separators cut). Every folder, the root
  // included, is opened and listed below the folder below (empty: the root itself) without following a
  // link; one that cannot be reached so is not listed.
  bool CollectFolders(const std::wstring& root, const std::wstring& below = std::wstring());
  const std::vector<std::wstring>& GetFolders() const { return m_folders; }
  // Cuts trailing "\" (or, in a root without "\", trailing "/"): "D:\" becomes "D:".
  static std::wstring TrimTrailingSeparators(const std::wstring& root);

 private:
  // A folder being listed: its open listing and the entry looked at.
  struct Level {
    std::wstring folder;
    std::unique_ptr<platform::ScopedFindHandle> listing;
    std::vector<platform::FindEntryView> entries;  // valid while listing is open
    size_t at;  // the entry looked at
    bool fresh;  // at is the first entry, not yet looked at
    bool recorded;  // record holds the folder as its parent's listing gave it (not the top)
    FolderBrowser::FileInfo record;
  };

  bool Stopped() const;
  // A tick of the walk's throttle; true when it owed its pause.
  bool Tick();
  // Whether the folder was not met before (by its volume and file index); marks it met.
  bool FirstVisit(const std::wstring& folder);
  void CollectSubfolders(const std::wstring& folder);
  // The collected folder's call; false ends the walk.
  bool Collected(const Level& level);

  std::wstring m_root;
  std::wstring m_below;  // the folder every listing stays below
  std::vector<std::wstring> m_folders;
  HANDLE m_stop;  // borrowed
  CSleepThrottle m_throttle;  // rate 50, 50 ms
  ScanPauses* m_pauses = nullptr;  // borrowed
  std::function<bool(const std::wstring&, const CollectedFolder&)> m_collected;
  bool m_ended = false;  // m_collected ended the walk
  std::set<std::pair<DWORD, uint64_t>> m_visited;
  bool m_ntfsTimes = false;  // the root's volume gives write times as they are (NTFS family)
  std::vector<Level> m_levels;  // the folders being listed, the top first; the top's stays for its call
};
