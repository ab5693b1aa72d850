// The backup configuration: lifecycle, the acceptance tests, folders, sets, filters and excluded files.
// The file, the report, the storage figures and the periodic work are in TarvoBackupConfigurationStore.cpp.
#include "backup/TarvoBackupConfiguration.h"

#include <algorithm>
#include <atomic>
#include <string_view>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/Shutdown.h"
#include "Core/SplitPath.h"
#include "config/ClientConfiguration.h"
#include "config/PathTools.h"
#include "config/TarvoClientSettings.h"
#include "scoreboard/TarvoScoreboard.h"
#include "shlwapi.h"
#include "win_path.h"

namespace {

// Three separate slots with separate writers: Initialize with a path fills the first and the
// destructor empties it, while the other two change only through the setters below. The destructor
// does not touch those two, so whoever set them must set them back to null before the object goes.
// None of them owns its object.
std::atomic<CTarvoBackupConfiguration*> g_serviceConfiguration{nullptr};
std::atomic<CTarvoBackupConfiguration*> g_serviceEngineConfiguration{nullptr};
std::atomic<CTarvoBackupConfiguration*> g_clientEngineConfiguration{nullptr};

// SetFolderState takes these as a plain int, because the header does not know this enum.
enum FolderAction { kInclude, kExclude, kRelease };

bool IsHiddenOrSystem(const FolderBrowser::FileInfo& info) {
  return (info.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}


}  // namespace

CTarvoBackupConfiguration* ServiceBackupConfiguration() { return g_serviceConfiguration.load(); }

void SetServiceBackupConfiguration(CTarvoBackupConfiguration* configuration) { g_serviceEngineConfiguration = configuration; }
void SetClientBackupConfiguration(CTarvoBackupConfiguration* configuration) { g_clientEngineConfiguration = configuration; }
// Not the same pointer as ServiceBackupConfiguration returns: this one follows
// SetServiceBackupConfiguration, the other follows Initialize and the destructor, so one can be
// null while the other is set.
CTarvoBackupConfiguration* g_ServiceBackupConfiguration() { return g_serviceEngineConfiguration.load(); }
CTarvoBackupConfiguration* g_ClientBackupConfiguration() { return g_clientEngineConfiguration.load(); }

bool IsPhotoImageFile(const std::wstring& path) {
  CTarvoBackupConfiguration* configuration = ServiceBackupConfiguration();
  return configuration && configuration->IsFileInBackupSet(path, L"photosimages");
}

// Storage refresh starts at the slow interval of 600 s; SetStorageRefreshFast switches between the
// two.
CTarvoBackupConfiguration::CTarvoBackupConfiguration() { m_storageRefresh.SetTimeout(600); }

CTarvoBackupConfiguration::~CTarvoBackupConfiguration() {
  // The exchange needs a variable it can write to, since on a mismatch it stores the current
  // pointer there. The slot is emptied only if it holds this object, so destroying a dialog's
  // working copy leaves the service engine's configuration published.
  CTarvoBackupConfiguration* self = this;
  g_serviceConfiguration.compare_exchange_strong(self, nullptr);
  if (!g_ShuttingDown && m_timerRegistered && CMaintenanceThread::s_pSingleton)
    CMaintenanceThread::s_pSingleton->RemoveTimers(this);
  // Must stay ahead of the guard: a scoreboard delivery takes this lock while it holds the
  // subscriber lock, so detaching with this lock held would take the two in the opposite order and
  // could deadlock.
  DetachScoreboard();
  CSLockGuard guard(this);
  // Has to come before the clearing below, or the file would be written without its folders, sets
  // and filters. An instance without a file path writes nothing here.
  Save();
  m_folders.Clear();
  m_catalog.Clear();
  m_filters.clear();
}

bool CTarvoBackupConfiguration::Initialize(const std::wstring& path) {
  if (CMaintenanceThread::s_pSingleton) CMaintenanceThread::s_pSingleton->AddTimer(L"backup-config", 5, this);
  // Set even when there is no maintenance thread; the destructor tests the singleton again before
  // it removes the timer. An instance that was never initialized keeps false and skips that step.
  m_timerRegistered = true;
  bool read;
  {
    CSLockGuard guard(this);
    // The Locked form is needed because the lock is not re-entrant. Catalog and file are loaded
    // under one hold, so another thread's locked call sees either neither or both.
    ReloadCatalogLocked();
    m_filePath = path;
    read = LoadFile(false);
  }
  // Published last, so a caller of ServiceBackupConfiguration does not get this instance while it
  // is still loading. It is published even when the file could not be read.
  g_serviceConfiguration.store(this);
  return read;
}

// Leaves the file path empty and does not publish the instance, so ServiceBackupConfiguration
// never returns a configuration started this way.
void CTarvoBackupConfiguration::Initialize() {
  if (CMaintenanceThread::s_pSingleton) CMaintenanceThread::s_pSingleton->AddTimer(L"backup-config", 5, this);
  m_timerRegistered = true;
  ReloadCatalog();
}

void CTarvoBackupConfiguration::ReloadCatalog() {
  CSLockGuard guard(this);
  ReloadCatalogLocked();
}

// The caller holds the lock, and other operations wait while the catalog file is read.
void CTarvoBackupConfiguration::ReloadCatalogLocked() {
  std::vector<BackupSet> sets;
  BackupSetCatalog::LoadCatalog(GetModuleFolder() + L"BackupSets.xml", sets);
  m_catalog.SetCatalog(sets);
}

bool CTarvoBackupConfiguration::IsFileAccepted(const std::wstring& path, bool typeOnly, bool checkDisk) {
  CSLockGuard guard(this);
  // The three nulls select the direct form of the test: the name is split from the path, the
  // record is read from disk if checkDisk asks for it, and the settings and the folder map are
  // asked anew for this one file.
  return AcceptsFileLocked(path, typeOnly, checkDisk, nullptr, nullptr, nullptr);
}

bool CTarvoBackupConfiguration::IsListedFileAccepted(const std::wstring& path, const std::wstring& name,
                                                     const FolderBrowser::FileInfo& listed, ListedFolder& folder) {
  // The temporary check takes the lock inside Accepts, and its destructor gives it back at the end
  // of this statement, after the result is known.
  return ListedFileCheck(*this).Accepts(path, name, listed, folder);
}

bool CTarvoBackupConfiguration::ListedFileCheck::Accepts(const std::wstring& path, const std::wstring& name,
                                                         const FolderBrowser::FileInfo& listed, ListedFolder& folder) {
  // Locks only for the first file of a run, since a second Lock on the same thread would break the
  // non-re-entrant rule. Until Release, this thread must not call an operation that takes the
  // lock, such as IsFolderAccepted, and other threads have to wait.
  if (!m_held) m_held = m_rules.Lock();
  return m_rules.AcceptsFileLocked(path, false, true, &name, &listed, &folder);
}

void CTarvoBackupConfiguration::ListedFileCheck::Release() {
  // Can be called repeatedly: without a held lock it does nothing, which lets the destructor call
  // it after an explicit Release.
  if (m_held) m_rules.Unlock();
  m_held = false;
}

// The caller holds the lock. The first failing test decides, in this order: filters, excluded
// files, attributes and size, special folders, folder map, backup sets. With typeOnly just the
// filters, the excluded files and the sets are asked, so a file outside the included folders can
// still pass.
bool CTarvoBackupConfiguration::AcceptsFileLocked(const std::wstring& path, bool typeOnly, bool checkDisk,
                                                  const std::wstring* name, const FolderBrowser::FileInfo* listed,
                                                  ListedFolder* folder) {
  // The filters see the name with its extension. A listed name is that already, unless it ends in a blank,
  // which the split of the path would cut off.
  auto blank = [](wchar_t ch) { return ch == L' ' || (ch >= L'\t' && ch <= L'\r'); };
  const bool nameAsListed = !typeOnly && name && !name->empty() && !blank(name->back());
  std::wstring split;
  if (!typeOnly && !nameAsListed) split = CSplitPath(path).GetFileName(true);
  // Refers to one of three existing strings and copies none, so split has to be declared outside
  // the condition and live as long as matched.
  const std::wstring& matched = typeOnly ? path : nameAsListed ? *name : split;
  for (const std::wstring& filter : m_filters) {
    // With typeOnly the mask meets the whole path, which changes what it catches: "~*" matches the
    // name "~a.doc" but not "C:\Docs\~a.doc", while "*.tmp" works for both.
    if (!PathMatchSpecW(matched.c_str(), filter.c_str())) continue;
    LogClient("TBC").Net(path + L" rejected because of filter");
    return false;
  }
  // Applies to typeOnly questions too, and unlike the other rejections here it writes no log line.
  if (m_excludedFiles.count(path)) return false;
  if (!typeOnly) {
    FolderBrowser::FileInfo read;
    const FolderBrowser::FileInfo* info = listed;
    // When the record cannot be read, info stays null and the attribute and size tests are
    // skipped: an unreadable file is not rejected for that, and the later tests decide. A listed
    // file brings its own record, so the disk is not asked.
    if (!info && checkDisk && FolderBrowser::GetFileInfo(read, path)) info = &read;
    if (checkDisk && info) {
      if (IsHiddenOrSystem(*info)) {
        LogClient("TBC").Net(path + L" rejected because file hidden/system");
        return false;
      }
      // The setting is read at every call, so a change applies at once (for a listed folder's files,
      // once per folder).
      int64_t megabytes = 0;
      if (folder) {
        ReadSettings(*folder);
        megabytes = folder->maxFileSize;
      } else {
        CClientConfiguration* settings = g_Settings();
        megabytes = settings ? settings->GetMaxFileSize() : 0;
      }
      // The setting is in megabytes: 5 gives 5 * 1048576 = 5242880 bytes, so a file of exactly
      // 5242880 bytes passes and one of 5242881 is rejected. A setting below 1, or no settings
      // object, means no limit.
      int64_t limit = megabytes * 1048576;
      if (megabytes >= 1 && static_cast<int64_t>(info->size) > limit) {
        LogClient("TBC").Net(path + L" rejected because file larger than " +
                             FormatByteSize(limit, L" bytes", L" KB", L" MB", L" GB"));
        return false;
      }
    }
    bool special;
    if (folder) {
      // Returns at once if the size test has already read the settings; asking again keeps this
      // step independent of whether that test ran.
      ReadSettings(*folder);
      if (folder->filesMaySpecial < 0) {
        // The listed file's folder: the path without its name (when the path ends in it).
        const bool named = name && path.size() > name->size() &&
                           path.compare(path.size() - name->size(), name->size(), *name) == 0 &&
                           path[path.size() - name->size() - 1] == L'\\';
        // If the folder cannot be derived from the name, the answer is stored as 1, the cautious
        // choice: each file's own path is then tested below.
        folder->filesMaySpecial =
            !named || FilesMayBeSpecial(path.substr(0, path.size() - name->size() - 1), folder->configFolder,
                                        folder->developerDebug);
      }
      special = folder->filesMaySpecial != 0 && IsInSpecialFolder(path, folder->configFolder, folder->developerDebug);
    } else {
      special = IsInSpecialFolder(path);
    }
    if (special) {
      LogClient("TBC").Net(path + L" rejected because in special folder");
      return false;
    }
    // Every file of a listed folder lies in the same folder: the map is asked once for them all.
    bool included;
    // The answer is kept in the caller's record, so a record reused for a second folder would give
    // that folder's files the first one's answer. Files rejected by an earlier test never cause
    // the lookup.
    if (folder && folder->filesIncluded >= 0) {
      included = folder->filesIncluded != 0;
    } else {
      included = m_folders.IsFileFolderIncluded(path);
      if (folder) folder->filesIncluded = included ? 1 : 0;
    }
    if (!included) {
      LogClient("TBC").Net(path + L" rejected because folder rejected");
      return false;
    }
  }
  if (!m_catalog.IsInSelectedSets(path)) {
    LogClient("TBC").Net(path + L" rejected because not included backup sets");
    return false;
  }
  return true;
}

namespace {

// A path longer than three characters with no backslash among them (a share or a relative name) lies in
// no special folder.
bool MayBeSpecial(const std::wstring& path) {
  // "C:\Docs" passes because its third character is a backslash, as does a path starting with two
  // backslashes; "docs\a.txt" fails because "doc" has none. Paths of up to three characters pass
  // untested. Passing only means that the real containment test must follow.
  return path.size() <= 3 || std::wstring_view(path).substr(0, 3).find(L'\\') != std::wstring_view::npos;
}

}  // namespace

bool CTarvoBackupConfiguration::IsInSpecialFolder(const std::wstring& path) {
  if (!MayBeSpecial(path)) return false;
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // Without settings or a configuration folder nothing counts as special, so the file goes on to
  // the remaining tests.
  if (!settings) return false;
  std::wstring folder = settings->GetConfigFolderPath();
  if (folder.empty()) return false;
  // The special folders lie in the configuration folder: for a path outside it, the developer switch
  // (a registry read at every call) decides nothing.
  if (platform::ContainmentOf(path, folder) == platform::Containment::Outside) return false;
  return IsInSpecialFolder(path, folder, settings->IsDeveloperDebug());
}

bool CTarvoBackupConfiguration::IsInSpecialFolder(const std::wstring& path, const std::wstring& configFolder,
                                                  bool developerDebug) {
  if (!MayBeSpecial(path) || configFolder.empty()) return false;
  using platform::Containment;
  using platform::ContainmentOf;
  // Normally the whole configuration folder is special, itself included; with the developer switch
  // only two folders below it are. With "C:\Cfg", the file "C:\Cfg\notes.txt" is special without
  // the switch and ordinary with it, while "C:\Cfg\Data\x" is special either way.
  if (!developerDebug) return ContainmentOf(path, configFolder) != Containment::Outside;
  return ContainmentOf(path, configFolder + L"\\Data") != Containment::Outside ||
         ContainmentOf(path, configFolder + L"\\push-cache") != Containment::Outside;
}

bool CTarvoBackupConfiguration::FilesMayBeSpecial(const std::wstring& folder, const std::wstring& configFolder,
                                                  bool developerDebug) {
  if (configFolder.empty()) return false;
  using platform::Containment;
  using platform::ContainmentOf;
  // A file's path (the folder, a backslash, its name) is the special folder or lies in it only when the
  // folder is that folder or lies in it, or when the special folder is directly in the folder.
  auto may = [&](const std::wstring& special) {
    if (ContainmentOf(folder, special) != Containment::Outside) return true;
    std::wstring below;
    // Take the special folder "C:\A\Cfg". For the folder "C:\A", below is "Cfg", so a path
    // directly in it can be the special folder itself and the answer is true. For "C:", below is
    // "A\Cfg"; its backslash shows a level in between, so the answer is false.
    return ContainmentOf(special, folder, &below) == Containment::Inside && below.find(L'\\') == std::wstring::npos;
  };
  if (!developerDebug) return may(configFolder);
  return may(configFolder + L"\\Data") || may(configFolder + L"\\push-cache");
}

void CTarvoBackupConfiguration::ReadSettings(ListedFolder& folder) {
  if (folder.settingsRead) return;
  // Marked before the reading, so missing settings objects are not asked for again at each file.
  // The defaults then stand: no size limit and no special folder.
  folder.settingsRead = true;
  CClientConfiguration* configuration = g_Settings();
  folder.maxFileSize = configuration ? configuration->GetMaxFileSize() : 0;
  if (TarvoClientSettings* settings = TarvoClientSettings::Instance()) {
    folder.configFolder = settings->GetConfigFolderPath();
    // Asked only when there is a configuration folder, as the test itself does.
    folder.developerDebug = !folder.configFolder.empty() && settings->IsDeveloperDebug();
  }
}

bool CTarvoBackupConfiguration::IsFolderAccepted(const std::wstring& path, bool checkAttributes) {
  CSLockGuard guard(this);
  FolderBrowser::FileInfo info;
  // If the attributes cannot be read, null is passed and the hidden and system test is skipped;
  // the folder map alone then decides.
  return AcceptsFolderLocked(path, checkAttributes && FolderBrowser::GetFileInfo(info, path) ? &info : nullptr);
}

bool CTarvoBackupConfiguration::IsListedFolderAccepted(const std::wstring& path, const FolderBrowser::FileInfo& listed,
                                                       FolderLooks* looks) {
  CSLockGuard guard(this);
  return AcceptsFolderLocked(path, &listed, looks);
}

bool CTarvoBackupConfiguration::AcceptsFolderLocked(const std::wstring& path, const FolderBrowser::FileInfo* info,
                                                    FolderLooks* looks) {
  // Comes before the folder map, so even an explicitly included folder is refused while it is
  // hidden or system, unless it is a user profile folder. The profile question is asked only for
  // folders with one of those attributes.
  if (info && IsHiddenOrSystem(*info) && !IsUserProfileFolder(path)) {
    LogClient("TBC").Net(path + L" rejected because folder is hidden/system");
    return false;
  }
  return m_folders.IsFolderAccepted(path, looks);
}

bool CTarvoBackupConfiguration::IsFileInBackupSet(const std::wstring& path, const std::wstring& setId) {
  CSLockGuard guard(this);
  return m_catalog.IsFileInSet(path, setId);
}

bool CTarvoBackupConfiguration::FindIncludedFolder(const std::wstring& path, std::wstring& name, std::wstring& folderPath) {
  // Has to run before the guard, because IsFileAccepted takes the same non-re-entrant lock. The
  // lock is free between the two steps, so the folders can change there; if none holds the file
  // any more, the result is false.
  if (!IsFileAccepted(path, false, true)) return false;
  CSLockGuard guard(this);
  IncludedFolderMap folders;
  GetIncludedFoldersLocked(folders);
  for (const auto& [display, folder] : folders) {
    if (platform::ContainmentOf(path, folder) == platform::Containment::Outside) continue;
    name = display;
    folderPath = folder;
    return true;
  }
  return false;
}

void CTarvoBackupConfiguration::IncludeFolder(const std::wstring& path) { SetFolderState(L"Include Folder: ", path, kInclude); }
void CTarvoBackupConfiguration::ExcludeFolder(const std::wstring& path) { SetFolderState(L"Exclude Folder: ", path, kExclude); }
void CTarvoBackupConfiguration::ReleaseFolder(const std::wstring& path) { SetFolderState(L"Release Folder: ", path, kRelease); }

void CTarvoBackupConfiguration::SetFolderState(const wchar_t* label, const std::wstring& path, int action) {
  LogClient("@@@").Trace(label + path);
  CSLockGuard guard(this);
  std::wstring trueCase = path.empty() ? path : GetTrueCasePath(path);
  // Callers are expected to pass the path already spelled as on the disk; what goes into the
  // folder map is the spelling looked up here. An empty path is not looked up.
  Check(trueCase == path, "_path == path", __LINE__, "TarvoBackupConfiguration");
  if (action == kRelease) m_folders.Release(trueCase);
  else m_folders.SetState(trueCase, action == kInclude);
  // Signalled without comparing old and new state, so including an already included folder also
  // counts as a change.
  m_foldersChanged.Set();
}

void CTarvoBackupConfiguration::GetFolderDescriptors(std::vector<FolderDescriptor>& list) {
  CSLockGuard guard(this);
  m_folders.GetDescriptors(list, false);
  // The list is appended to, so the dump also shows entries the caller already had in it.
  DumpFolderDescriptors(L"GetFolderDescriptors", list);
}

void CTarvoBackupConfiguration::DumpFolderDescriptors(const std::wstring& label, const std::vector<FolderDescriptor>& list) {
  // Only an instance with a file path logs its folders, which keeps the client engine's
  // configuration and working copies quiet.
  if (list.empty() || m_filePath.empty()) return;
  LogClient log("TBC");
  const std::wstring rule(32, L'=');
  log.Trace(rule);
  log.Trace(L"DumpFolderDescriptors: " + label);
  log.Trace(rule);
  for (const FolderDescriptor& descriptor : list)
    log.Trace(std::wstring(L"[") + (descriptor.kind == 0 ? L"include" : L"exclude") + L"] -- " + descriptor.path);
  log.Trace(rule);
}

void CTarvoBackupConfiguration::GetIncludedFolders(IncludedFolderMap& folders) {
  CSLockGuard guard(this);
  GetIncludedFoldersLocked(folders);
}

void CTarvoBackupConfiguration::GetIncludedFoldersLocked(IncludedFolderMap& folders) {
  std::vector<FolderDescriptor> top;
  m_folders.GetDescriptors(top, true);
  for (const FolderDescriptor& descriptor : top) {
    if (descriptor.kind != 0) continue;
    // The trailing backslash has to go first, because the display name is taken from what follows
    // the last one.
    std::wstring folder = RemoveTrailingBackslash(descriptor.path);
    std::wstring component = CSplitPath(folder).GetFileName(true);
    std::wstring name = component;
    // With "D:\Photos" and "E:\Photos" the first becomes "Photos" and the second "Photos_1"; a
    // third would be "Photos_2". Names already in the caller's map count as taken, so filling the
    // same map twice lists each folder again under a new suffix.
    for (int counter = 1; folders.count(name); ++counter) name = component + L"_" + std::to_wstring(counter);
    folders[name] = folder;
  }
}

bool CTarvoBackupConfiguration::HasIncludedFolders() {
  CSLockGuard guard(this);
  IncludedFolderMap folders;
  GetIncludedFoldersLocked(folders);
  return !folders.empty();
}

void CTarvoBackupConfiguration::ClearFolders() {
  CSLockGuard guard(this);
  m_folders.Clear();
}

// The excluded files, the quota and the storage records stay as they are.
void CTarvoBackupConfiguration::Clear() {
  CSLockGuard guard(this);
  m_folders.Clear();
  m_catalog.Clear();
  m_filters.clear();
}

void CTarvoBackupConfiguration::FixupFolderNames() {
  CSLockGuard guard(this);
  std::vector<std::wstring> leaves;
  // The paths are copied out before any is corrected, so the folder map is not changed while it is
  // being walked.
  m_folders.CollectLeafPaths(leaves);
  for (const std::wstring& stored : leaves) {
    std::wstring trueCase = GetTrueCasePath(stored);
    if (trueCase == stored) continue;
    LogClient("TBC").Info(L"FixupFolderNames on " + trueCase + L"/was: " + stored);
    m_folders.FixCase(trueCase);
    // Signalled only for a real correction, so a run that finds every spelling right reports no
    // change.
    m_foldersChanged.Set();
  }
}

bool CTarvoBackupConfiguration::RemoveRefusedFolders(const std::function<bool(const std::wstring&)>& acceptable,
                                                     RefusedFolderRemoval removal, std::vector<std::wstring>* removed) {
  CSLockGuard guard(this);
  IncludedFolderMap folders;
  GetIncludedFoldersLocked(folders);
  std::vector<std::wstring> refused;
  // The rule is asked about every folder before any is removed, so removing a drive's entry cannot
  // hide another refused folder on that drive from the rule or from the removed list.
  for (const auto& [name, folder] : folders)
    if (!acceptable(folder)) refused.push_back(folder);
  for (const std::wstring& folder : refused) {
    LogClient("@@@").Trace(L"Release Refused Folder: " + folder);
    if (removal == RefusedFolderRemoval::kDriveEntry) m_folders.RemoveDriveEntry(folder);
    else m_folders.Release(folder);
  }
  // Holds only the folders the rule refused. With kDriveEntry, accepted folders on the same drive
  // go too but are not listed here.
  if (removed) removed->insert(removed->end(), refused.begin(), refused.end());
  if (!refused.empty()) m_foldersChanged.Set();
  return !refused.empty();
}

void CTarvoBackupConfiguration::GetBackupSets(std::vector<BackupSet>& sets) {
  CSLockGuard guard(this);
  m_catalog.GetBackupSets(sets);
}

void CTarvoBackupConfiguration::SetBackupSets(const std::vector<BackupSet>& sets) {
  CSLockGuard guard(this);
  m_catalog.SetBackupSets(sets);
  m_setsChanged.Set();
}

void CTarvoBackupConfiguration::GetFilters(std::list<std::wstring>& filters) {
  CSLockGuard guard(this);
  filters = m_filters;
}

void CTarvoBackupConfiguration::SetFilters(const std::list<std::wstring>& filters) {
  CSLockGuard guard(this);
  m_filters = filters;
  // Filters share the event of the set selection, so listeners hear of them as kind 1.
  m_setsChanged.Set();
}

void CTarvoBackupConfiguration::AddExcludedFiles(const std::list<std::wstring>& paths) {
  CSLockGuard guard(this);
  InsertExcludedFiles(paths);
}

void CTarvoBackupConfiguration::SetExcludedFiles(const std::list<std::wstring>& paths) {
  CSLockGuard guard(this);
  m_excludedFiles.clear();
  // Signalled here as well, because InsertExcludedFiles signals once per path and would stay
  // silent for an empty list, which is how the exclusions are cleared.
  m_setsChanged.Set();
  InsertExcludedFiles(paths);
}

// The caller holds the lock. A path that is already present is stored once but still signals a
// change.
void CTarvoBackupConfiguration::InsertExcludedFiles(const std::list<std::wstring>& paths) {
  for (const std::wstring& path : paths) {
    m_excludedFiles.insert(path);
    m_setsChanged.Set();
  }
}

void CTarvoBackupConfiguration::GetExcludedFiles(std::list<std::wstring>& paths) {
  CSLockGuard guard(this);
  paths.insert(paths.end(), m_excludedFiles.begin(), m_excludedFiles.end());
}

void CTarvoBackupConfiguration::AddChangeListener(INotifyBackupConfigurationChange* listener) {
  CSLockGuard guard(this);
  // Removing an earlier entry first keeps the listener registered once; adding it again moves it
  // to the end of the list.
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
  m_listeners.push_back(listener);
}

void CTarvoBackupConfiguration::RemoveChangeListener(INotifyBackupConfigurationChange* listener) {
  // Listeners are called with this lock held, so no call is still running in the listener once
  // this returns. For the same reason it must not be called from inside a listener.
  CSLockGuard guard(this);
  auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
  if (found != m_listeners.end()) m_listeners.erase(found);
}

void CTarvoBackupConfiguration::CopyTo(CTarvoBackupConfiguration& target) {
  // Copying onto itself would take the same non-re-entrant lock twice.
  if (&target == this) return;
  {
    // Both locks, always in the same order, so two copies in opposite directions cannot deadlock.
    CSLockGuard first(this < &target ? static_cast<CSLockable&>(*this) : target);
    CSLockGuard second(this < &target ? static_cast<CSLockable&>(target) : *this);
    // Both comparisons must come before the assignments below, after which the two sides would be
    // equal.
    bool foldersDiffer = !m_folders.Equals(target.m_folders);
    bool setsDiffer = m_excludedFiles != target.m_excludedFiles || !m_catalog.Equals(target.m_catalog);
    // Only content is copied: the target keeps its own file path, listeners, scoreboard, timer
    // registration and pending requests.
    target.m_folders.Assign(m_folders);
    target.m_catalog = m_catalog;
    target.m_filters = m_filters;
    target.m_quota = m_quota;
    target.m_storageRecords = m_storageRecords;
    target.m_excludedFiles = m_excludedFiles;
    if (foldersDiffer) target.m_foldersChanged.Set();
    if (setsDiffer) target.m_setsChanged.Set();
  }
  // Stands outside the block because publishing takes the target's lock, which the guards above
  // have given back by now.
  target.PublishReportIfAttached();
}

std::wstring CTarvoBackupConfiguration::GetFilePath() {
  CSLockGuard guard(this);
  return m_filePath;
}
