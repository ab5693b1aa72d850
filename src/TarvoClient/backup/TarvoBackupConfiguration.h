// CTarvoBackupConfiguration says what the agent backs up: the included and excluded folders of each
// drive (BackupFolderMap), the selected backup sets (BackupSetCatalog), the filter masks and excluded
// files that reject files, and the storage figures the server reports. It answers whether a file or
// folder is accepted for backup, keeps itself in "TarvoBackup.cfg.xml", asks the server for the storage
// figures, tells its listeners of changes and keeps the copies of both engines alike through the
// scoreboard report "$backupConfiguration".
//
// Each top-level engine owns one. The service engine's is the only one with a file:
//
//   configuration.Initialize(settings->GetBackupCfgPath());   // service engine: reads the file
//   configuration.Initialize();                               // client engine: catalog only
//   configuration.AttachScoreboard(&scoreboard);
//   if (configuration.IsFileAccepted(path, false, true)) ...
//
// Working copies (dialogs) are never initialized; content moves in and out with CopyTo.
//
// Locking: one lock per instance (not re-entrant) guards every member; each public operation holds it
// for its whole length unless its comment says "no lock". The four change and request events are
// manual-reset events, set without the lock. Change listeners are called on the maintenance thread
// with the lock held: they only note the change and never call back into the configuration. The
// scoreboard is subscribed and left outside the lock, because deliveries take this lock under the
// scoreboard's subscriber lock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/engine/MaintenanceThread.h"
#include "Core/RFThread.h"
#include "Core/StringUtil.h"
#include "Core/TimeTool.h"
#include "backup/BackupFolder.h"
#include "backup/BackupSet.h"
#include "scoreboard/Scoreboard.h"

class CXmlWriter;
class XMLElement;
namespace FolderBrowser {
struct FileInfo;
}

// The storage figures of the account, in bytes.
struct QuotaRecord {
  int64_t totalQuota = 0;
  int64_t storedThisComputer = 0;
  int64_t totalThisComputer = 0;
  int64_t storedOtherComputers = 0;
  int64_t totalOtherComputers = 0;

  // Whether the server has told the quota: a record it has not filled yet holds a total of 0.
  bool IsKnown() const { return totalQuota != 0; }
  bool operator==(const QuotaRecord& other) const = default;
};

// What the server stores of one backed-up folder.
struct FolderStorageRecord {
  int64_t bytesTotal = 0;
  int64_t bytesStored = 0;
  std::wstring folderPath;
};

// Told on the maintenance thread, with the configuration's lock held: kind 0 when the folders changed,
// kind 1 when the set selection, the filters or the excluded files changed.
class INotifyBackupConfigurationChange {
 public:
  virtual void OnBackupConfigurationChanged(int kind) = 0;

 protected:
  ~INotifyBackupConfigurationChange() = default;
};

// Display name (the folder's last component, "_1", "_2" ... added when taken) -> folder path.
using IncludedFolderMap = std::map<std::wstring, std::wstring, Utf16Less>;

class CTarvoBackupConfiguration : public IMaintenanceTimerNotification,
                                  public IScoreboardNotificationLink,
                                  public CSLockable {
 public:
  CTarvoBackupConfiguration();
  // Unless the process shuts down, leaves the maintenance timer; detaches; saves; empties.
  ~CTarvoBackupConfiguration();
  CTarvoBackupConfiguration(const CTarvoBackupConfiguration&) = delete;
  CTarvoBackupConfiguration& operator=(const CTarvoBackupConfiguration&) = delete;

  // The service engine's start: registers the timer "backup-config" (every 5 s), loads the catalog and
  // reads the file; true when the file was read. This instance then answers ServiceBackupConfiguration.
  bool Initialize(const std::wstring& path);
  // The client engine's start: the timer and the catalog; the rest arrives in the service's reports.
  void Initialize();
  // Loads "BackupSets.xml" from the executable's folder (else the brand's catalog).
  void ReloadCatalog();

  // Whether the file is backed up; typeOnly asks only whether it is of a backed-up type (the filters
  // then see the whole path); checkDisk reads its attributes and size. Rejections are logged under "TBC".
  bool IsFileAccepted(const std::wstring& path, bool typeOnly, bool checkDisk);
  // What IsListedFileAccepted keeps of one listed folder between its files (a fresh one per folder):
  // what is the same for every file directly in one folder is found once, at its first file that
  // needs it. The settings are read at the folder's first file (a change applies from the next
  // folder listed).
  struct ListedFolder {
    int filesIncluded = -1;  // whether the folder map includes the folder's files; -1 not asked yet
    bool settingsRead = false;  // the three below hold the settings
    int64_t maxFileSize = 0;
    std::wstring configFolder;
    bool developerDebug = false;
    // Whether a file of the folder may lie in a special folder (the folder is one or lies in one, or a
    // special folder is directly in it): only then is each file's path put to the test; -1 not asked yet.
    int filesMaySpecial = -1;
  };
  // IsFileAccepted (path, false, true) for a file that a folder listing gave: the same tests in the same
  // order, but the hidden, system and size tests read the listing's record (listed) instead of looking
  // at the disk again, the filters see the listed name, and whether the folder map includes the file's
  // folder is asked once per folder (folder).
  bool IsListedFileAccepted(const std::wstring& path, const std::wstring& name, const FolderBrowser::FileInfo& listed,
                            ListedFolder& folder);
  // IsListedFileAccepted for the files of one listing, one after another, taking the configuration's lock
  // once for a run of them instead of once a file: Accepts takes it when it is not held, Release gives
  // it back (before the caller waits or pauses, and at the end).
  class ListedFileCheck {
   public:
    explicit ListedFileCheck(CTarvoBackupConfiguration& rules) : m_rules(rules) {}
    ~ListedFileCheck() { Release(); }
    ListedFileCheck(const ListedFileCheck&) = delete;
    ListedFileCheck& operator=(const ListedFileCheck&) = delete;
    bool Accepts(const std::wstring& path, const std::wstring& name, const FolderBrowser::FileInfo& listed,
                 ListedFolder& folder);
    void Release();

   private:
    CTarvoBackupConfiguration& m_rules;
    bool m_held = false;
  };
  // Whether the folder is backed up or leads to backed-up folders; checkAttributes refuses a hidden or
  // system folder that is not a user profile folder.
  bool IsFolderAccepted(const std::wstring& path, bool checkAttributes);
  // IsFolderAccepted (path, true) for a folder that its parent's listing gave: the hidden and system test
  // reads the listing's record (listed) instead of looking at the disk again, and the folders on the way
  // to it are looked at through looks (a walk's own, for the whole walk; null: each time).
  bool IsListedFolderAccepted(const std::wstring& path, const FolderBrowser::FileInfo& listed,
                              FolderLooks* looks = nullptr);
  // Whether the first set with that id (selected or not) matches the path; false without one.
  bool IsFileInBackupSet(const std::wstring& path, const std::wstring& setId);
  // For an accepted file, the first included folder (by display name) that holds it: true with both outputs.
  bool FindIncludedFolder(const std::wstring& path, std::wstring& name, std::wstring& folderPath);

  // Set or clear a folder's state (the path in the disk's letter case); signal the folders changed.
  void IncludeFolder(const std::wstring& path);
  void ExcludeFolder(const std::wstring& path);
  void ReleaseFolder(const std::wstring& path);
  // Appends every explicitly set folder.
  void GetFolderDescriptors(std::vector<FolderDescriptor>& list);
  // Adds the top included folders; entries already in the map stay.
  void GetIncludedFolders(IncludedFolderMap& folders);
  bool HasIncludedFolders();
  // Empty the folders (ClearFolders), or the folders, set selection and filters (Clear); no event.
  void ClearFolders();
  void Clear();
  // Corrects the letter case of stored folders that the disk spells differently.
  void FixupFolderNames();
  // What a refused folder takes with it: the whole entry of its drive (with every other folder chosen on
  // that drive), or only its own inclusion.
  enum class RefusedFolderRemoval { kDriveEntry, kFolder };
  // Under the configuration's lock, asks the rule for every included folder (the folder chooser's
  // answer, roots not allowed: the rule may not take this configuration's lock) and removes each refused
  // one as asked; the refused paths are added to removed when given. Signals folders changed and returns
  // true when any was refused.
  bool RemoveRefusedFolders(const std::function<bool(const std::wstring&)>& acceptable,
                            RefusedFolderRemoval removal, std::vector<std::wstring>* removed);

  void GetBackupSets(std::vector<BackupSet>& sets);
  void SetBackupSets(const std::vector<BackupSet>& sets);
  void GetFilters(std::list<std::wstring>& filters);
  void SetFilters(const std::list<std::wstring>& filters);
  void AddExcludedFiles(const std::list<std::wstring>& paths);
  void SetExcludedFiles(const std::list<std::wstring>& paths);
  // Appends the excluded files in ordinal order.
  void GetExcludedFiles(std::list<std::wstring>& paths);

  // Copies the quota out; true when a total quota is known.
  bool GetQuota(QuotaRecord& quota);
  // Clears the pending quota request; new figures are published and notified.
  void SetQuota(const QuotaRecord& quota);
  void GetFolderStorage(std::vector<FolderStorageRecord>& records);
  // Clears the pending folder-storage request; new records are published and notified.
  void SetFolderStorage(const std::vector<FolderStorageRecord>& records);
  // No lock. In a process with a service engine, asks the server for the quota and the folder storage
  // unless one is pending; without force only while online with the user interface showing (else both
  // pending requests are cleared). True when it went on to send.
  bool RequestStorageInfo(bool force);
  // No lock: RequestStorageInfo(false).
  void RequestStorageInfoIfNeeded();
  // No lock: forgets both pending requests (the connection was lost).
  void ClearPendingStorageRequests();
  // Refreshes the storage figures every 60 s (fast) or 600 s.
  void SetStorageRefreshFast(bool fast);

  // Listeners are borrowed; a listener is registered once.
  void AddChangeListener(INotifyBackupConfigurationChange* listener);
  void RemoveChangeListener(INotifyBackupConfigurationChange* listener);

  // Copies the whole content into the target (under both locks, taken in address order), signals what
  // differed there and publishes the target when it is attached.
  void CopyTo(CTarvoBackupConfiguration& target);
  // Posts the configuration to the peer engine when a scoreboard is attached.
  void PublishReport();
  void PublishReportIfAttached();
  std::wstring GetFilePath();

  // No lock: writes the "configuration" element (its publisher holds the lock).
  void WriteXml(CXmlWriter& writer);
  // No lock: reads the report element's "configuration" child (its caller holds the lock).
  void ReadReport(const XMLElement& element);

  // The periodic work: storage refresh, then saving and telling listeners of changes.
  void OnMaintenanceTimer(const wchar_t* timerName) override;
  void OnScoreChanged(const CScoreboardScore&) override {}
  // Takes over the content of a "$backupConfiguration" report.
  void OnScoreboardNotification(const CScoreboardNotification& notification) override;
  void AttachScoreboard(CTarvoScoreboard* scoreboard) override;
  void DetachScoreboard() override;

 private:
  // The lock-free forms the public operations share.
  void ReloadCatalogLocked();
  void PublishReportLocked();
  void GetIncludedFoldersLocked(IncludedFolderMap& folders);
  void SetFolderState(const wchar_t* label, const std::wstring& path, int action);
  void InsertExcludedFiles(const std::list<std::wstring>& paths);
  bool IsInSpecialFolder(const std::wstring& path);
  // The same test with the configuration folder and the developer switch as read before.
  static bool IsInSpecialFolder(const std::wstring& path, const std::wstring& configFolder, bool developerDebug);
  // Reads the settings the file test needs into the listed folder's record, once.
  static void ReadSettings(ListedFolder& folder);
  // Whether a file directly in the folder may lie in a special folder (see ListedFolder).
  static bool FilesMayBeSpecial(const std::wstring& folder, const std::wstring& configFolder, bool developerDebug);
  // The file acceptance test under the lock. With listed (and name and folder), a listed file's:
  // see IsListedFileAccepted.
  // The folder acceptance test under the lock; info: the folder's record, to test its attributes (null:
  // not tested).
  bool AcceptsFolderLocked(const std::wstring& path, const FolderBrowser::FileInfo* info, FolderLooks* looks = nullptr);
  bool AcceptsFileLocked(const std::wstring& path, bool typeOnly, bool checkDisk, const std::wstring* name,
                         const FolderBrowser::FileInfo* listed, ListedFolder* folder);
  // Writes the file; false when there is no file or the write failed (logged).
  bool Save();
  // Reads the file; without one (or with reset) takes the default sets and folder. True when read.
  bool LoadFile(bool reset);
  void ReadConfiguration(const XMLElement& configuration);
  void DumpFolderDescriptors(const std::wstring& label, const std::vector<FolderDescriptor>& list);

  bool m_timerRegistered = false;
  std::vector<INotifyBackupConfigurationChange*> m_listeners;
  std::wstring m_filePath;
  CTarvoScoreboard* m_pScoreboard = nullptr;
  BackupFolderMap m_folders;
  BackupSetCatalog m_catalog;
  std::set<std::wstring, Utf16Less> m_excludedFiles;
  EventObject m_foldersChanged{true};
  EventObject m_setsChanged{true};
  EventObject m_quotaPending{true};
  EventObject m_folderStoragePending{true};
  std::list<std::wstring> m_filters;
  TimeTool m_storageRefresh;
  std::vector<FolderStorageRecord> m_storageRecords;
  QuotaRecord m_quota;
};

// The service engine's configuration (the one initialized with a file), for the share trees and the
// scanner; null while there is none.
CTarvoBackupConfiguration* ServiceBackupConfiguration();
// The engines' configurations, published by the process's hub while its engines exist; null otherwise.
void SetServiceBackupConfiguration(CTarvoBackupConfiguration* configuration);
void SetClientBackupConfiguration(CTarvoBackupConfiguration* configuration);
CTarvoBackupConfiguration* g_ServiceBackupConfiguration();
CTarvoBackupConfiguration* g_ClientBackupConfiguration();
// Whether the service configuration's set "photosimages" takes the file name or path; false without a
// service configuration.
bool IsPhotoImageFile(const std::wstring& path);
