#include "FileScanner.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "backup/TarvoBackupConfiguration.h"
#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "Core/VolumeManager.h"
#include "config/PathTools.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_file.h"
#include "windows.h"

CFileScanner* CFileScanner::m_pSingleton = nullptr;

namespace {

std::atomic<DWORD> g_scanPause{50};

void SetScanActive(bool active) {
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->SetScanActive(active);
}

bool IsSet(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// A scan's pause; one of 0 ms (the pauses switched off) is none at all, not a yield of the thread's turn.
void Pause(DWORD milliseconds) {
  if (milliseconds) Sleep(milliseconds);
}

bool IsDotName(std::wstring_view name) { return name == L"." || name == L".."; }

std::wstring TrimBackslashes(const std::wstring& text) {
  size_t first = text.find_first_not_of(L'\\');
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L'\\') - first + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The registry.

CFileScanner::CFileScanner(CServiceEngineBase* owner) : CTarvoEngine(owner, L"CFileScanner") {
  Assert(m_pSingleton == nullptr, "m_pSingleton == NULL", 40, "FileScanner");
  m_pSingleton = this;
  m_ready.Set();
}

CFileScanner::~CFileScanner() {
  ClearScans();
  if (m_pSingleton == this) m_pSingleton = nullptr;
}

CFileScanner* CFileScanner::GetInstance() {
  Check(m_pSingleton != nullptr, "m_pSingleton != NULL", 52, "FileScanner");
  return m_pSingleton;
}

void CFileScanner::UpdateScanActive() { SetScanActive(!m_scans.empty()); }

void CFileScanner::StartScan(const std::wstring& folder, const std::wstring& shareRoot) {
  CSLockGuard guard(*this);
  if (m_scans.count(folder)) {
    LogClient("CFS").Info(L"Scan already active for: " + folder);
  } else {
    // Registered before it is posted, so a scan can never store its result before its entry exists.
    m_scans[folder] = nullptr;
    PostRequest(new DirectoryScanHandler(this, folder, shareRoot));
  }
  UpdateScanActive();
}

bool CFileScanner::HasScans() {
  CSLockGuard guard(*this);
  return !m_scans.empty();
}

bool CFileScanner::IsScanRunning() {
  CSLockGuard guard(*this);
  for (const auto& [folder, result] : m_scans)
    if (!result) return true;
  return false;
}

bool CFileScanner::IsScanRegistered(const std::wstring& folder) {
  CSLockGuard guard(*this);
  return m_scans.count(folder) != 0;
}

bool CFileScanner::TakeCompletedScan(std::wstring& folder, std::unique_ptr<ScanResultMap>& result) {
  CSLockGuard guard(*this);
  result.reset();
  for (auto it = m_scans.begin(); it != m_scans.end(); ++it) {
    if (!it->second) continue;
    folder = it->first;
    result = std::move(it->second);
    m_scans.erase(it);
    UpdateScanActive();
    return true;
  }
  UpdateScanActive();
  return false;
}

void CFileScanner::StoreScanResult(const std::wstring& folder, std::unique_ptr<ScanResultMap> result) {
  CSLockGuard guard(*this);
  m_scans.erase(folder);
  UpdateScanActive();
  m_scans[folder] = std::move(result);
}

void CFileScanner::DropScan(const std::wstring& folder) {
  CSLockGuard guard(*this);
  m_scans.erase(folder);
  UpdateScanActive();
}

void CFileScanner::ClearScans() {
  CSLockGuard guard(*this);
  m_scans.clear();
  SetScanActive(false);
}

bool CFileScanner::WaitReady() { return m_ready.Wait(90000); }

// ---------------------------------------------------------------------------------------------------
// Collecting the folders.

CSADirRead::CSADirRead(HANDLE stopEvent) : m_stop(stopEvent), m_throttle(50, g_scanPause.load()) {}

std::wstring CSADirRead::TrimTrailingSeparators(const std::wstring& root) {
  wchar_t separator = root.find(L'\\') != std::wstring::npos ? L'\\' : L'/';
  std::wstring trimmed = root;
  while (!trimmed.empty() && trimmed.back() == separator) trimmed.pop_back();
  return trimmed;
}

bool CSADirRead::Stopped() const { return IsSet(m_stop); }

bool CSADirRead::Tick() {
  DWORD pause = 0;
  if (!m_throttle.Due(pause)) return false;
  if (m_pauses)
    m_pauses->Owe(pause);
  else
    Pause(pause);
  return true;
}

void ScanPauses::Owe(DWORD pause) {
  m_walkPause = pause;
  if (m_held == kMostHeld)
    Pause(pause);
  else
    ++m_held;
}

void ScanPauses::Tick() {
  DWORD pause = 0;
  if (TickDue(pause)) Pause(pause);
}

bool ScanPauses::TickDue(DWORD& pause) {
  if (!m_check.Due(pause)) return false;
  if (m_held > 0) {
    --m_held;
    pause += m_walkPause;
  }
  return true;
}

void ScanPauses::Settle() {
  if (m_held > 0) Pause(m_walkPause * static_cast<DWORD>(m_held));
  m_held = 0;
}

bool CSADirRead::FirstVisit(const std::wstring& folder) {
  HANDLE handle = platform::CreateFileBelowW(m_below.c_str(), folder.c_str(), 0,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return true;  // not identified: listed as found
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(handle, &info) != FALSE;
  CloseHandle(handle);
  if (!known) return true;
  uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return m_visited.insert({info.dwVolumeSerialNumber, index}).second;
}

bool CSADirRead::CollectFolders(const std::wstring& root, const std::wstring& below) {
  m_root = TrimTrailingSeparators(root);
  m_below = below.empty() ? root : below;
  m_folders.clear();
  m_visited.clear();
  m_levels.clear();
  m_ended = false;
  // The file system is asked by the path's drive: every folder of the tree has the root's answer.
  if (m_collected) m_ntfsTimes = IsNtfsFamilyVolume(m_root);
  CollectSubfolders(m_root);
  m_folders.push_back(m_root);
  // The top's listing stays open for its call (the levels below it were closed when the walk ended).
  while (m_levels.size() > 1) m_levels.pop_back();
  if (m_collected && !m_ended) {
    if (m_levels.empty()) {
      m_collected(m_root, CollectedFolder{nullptr, nullptr, m_ntfsTimes});
    } else {
      Collected(m_levels.front());
    }
  }
  m_levels.clear();
  return true;
}

bool CSADirRead::Collected(const Level& level) {
  CollectedFolder listed{level.listing->IsValid() ? &level.entries : nullptr, level.recorded ? &level.record : nullptr,
                         m_ntfsTimes};
  return m_collected(level.folder, listed);
}

void CSADirRead::CollectSubfolders(const std::wstring& top) {
  // Depth first without recursion (a deep tree must not exhaust the worker's stack): each level keeps
  // its open listing; a folder is appended once everything below it is. A level reads its listing's
  // entries where the listing keeps them (platform::FindAllEntries), not copied out one by one.
  std::vector<Level>& levels = m_levels;
  WIN32_FIND_DATAW first;  // a listing's first entry, also among its entries
  // entry: the folder's entry in its parent's listing (none for the top), parent: that listing; a
  // sub-folder is listed relative to the folder its parent's listing read. A folder met before (by the
  // identity its own listing gives, or else by its path) is left out, its listing dropped.
  enum class Entered { kListed, kMetBefore, kStopped };
  auto enter = [&](const std::wstring& folder, const platform::FindEntryView* entry, HANDLE parent) {
    Tick();
    if (Stopped()) return Entered::kStopped;
    Level level{folder, nullptr, {}, 0, true, false, {}};
    CVolumeManager& volumes = CVolumeManager::Instance();
    level.listing = std::make_unique<platform::ScopedFindHandle>(
        entry ? volumes.FindFirstSubfolderBelow(parent, std::wstring(entry->name), m_below, folder + L"\\*.*", &first)
              : volumes.FindFirstFileBelow(m_below, folder + L"\\*.*", &first));
    DWORD volume = 0;
    uint64_t index = 0;
    const bool unmet = level.listing->IsValid() && platform::FindFolderIdentity(level.listing->Get(), volume, index)
                           ? m_visited.insert({volume, index}).second
                           : FirstVisit(folder);
    if (!unmet) return Entered::kMetBefore;
    if (level.listing->IsValid()) platform::FindAllEntries(level.listing->Get(), level.entries);
    // Its record is made before the level is added: entry lies in the parent's level.
    if (entry && m_collected) {
      FileInfoFromFindEntry(*entry, level.record);
      level.recorded = true;
    }
    levels.push_back(std::move(level));
    return Entered::kListed;
  };
  if (enter(top, nullptr, INVALID_HANDLE_VALUE) == Entered::kStopped) return;
  std::wstring path;  // a sub-folder's path, its room kept from folder to folder
  while (!levels.empty()) {
    Level& level = levels.back();
    bool have = level.listing->IsValid() && !level.entries.empty();
    if (have && !level.fresh) {
      // The stop event is looked at with each pause and each folder, not at every entry.
      if (Tick() && Stopped()) return;
      have = ++level.at < level.entries.size();
    }
    level.fresh = false;
    if (!have) {
      if (levels.size() == 1) return;  // the top: CollectFolders appends it
      m_folders.push_back(level.folder);
      // Called while the listing is open; then the level goes.
      if (m_collected && !Collected(level)) {
        m_ended = true;
        return;
      }
      levels.pop_back();
      continue;
    }
    const platform::FindEntryView& data = level.entries[level.at];
    // Links are never followed: a share reaches no further than its own folders.
    if (!(data.attributes & FILE_ATTRIBUTE_DIRECTORY) || (data.attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        IsDotName(data.name))
      continue;
    path.assign(level.folder).append(L"\\").append(data.name);
    if ((data.attributes & FILE_ATTRIBUTE_HIDDEN) && !IsUserProfileFolder(path)) continue;
    if (enter(path, &data, level.listing->Get()) == Entered::kStopped) return;
  }
}

// ---------------------------------------------------------------------------------------------------
// Scanning.

DWORD DirectoryScanHandler::SetThrottlePauseForTests(DWORD milliseconds) { return g_scanPause.exchange(milliseconds); }

bool DirectoryScanHandler::AcceptFiles(const std::wstring& folder, const CollectedFolder& listed, HANDLE stopEvent,
                                       ScanPauses& pauses, ScanFileList& records) {
  // Each kept file is logged only at the most detailed level, with this scan's identity.
  const bool net = LogLevelEnabled(6);
  std::wstring identity;
  if (net) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    identity.assign(text, text + std::strlen(text));
    identity += L' ';
  }
  CTarvoBackupConfiguration* rules = ServiceBackupConfiguration();
  CTarvoBackupConfiguration::ListedFolder verdicts;
  // The rules' lock is held from file to file, and given back for every pause.
  std::optional<CTarvoBackupConfiguration::ListedFileCheck> check;
  if (rules) check.emplace(*rules);
  // A tick of the check's throttle; true when the stop event is set. The event is looked at after each
  // pause (and before the folder, by the caller), not at every entry.
  auto pace = [&] {
    DWORD pause = 0;
    if (!pauses.TickDue(pause)) return false;
    if (pause && check) check->Release();
    Pause(pause);
    return IsSet(stopEvent);
  };
  // Each file's whole path is made in one text that keeps its room from file to file.
  std::wstring path = folder + L"\\";
  const size_t folderLength = path.size();
  std::wstring name;
  records.reserve(listed.entries->size());
  for (const platform::FindEntryView& entry : *listed.entries) {
    if (g_ShuttingDown) return false;
    if (pace()) break;
    // Folders (and "." and "..") and links tick the throttle as the files do, and are skipped.
    if (entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // The scan's record, made from the one listing; the rules' hidden, system and size tests read it.
    FolderBrowser::FileInfo& info = records.emplace_back();
    FileInfoFromFindEntry(entry, info);
    if (listed.ntfsTimes) FileTimeToUnixTime(entry.write, info.writeTime);
    name.assign(entry.name);
    path.resize(folderLength);
    path += name;
    if (check && !check->Accepts(path, name, info, verdicts)) {
      records.pop_back();
      continue;
    }
    if (net) LogClient("CFS").Net(identity + name);
  }
  return true;
}

void DirectoryScanHandler::Execute(HANDLE stopEvent) {
  LogClient log("CFS");
  m_scanner->WaitReady();
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->PostJournalItem(L"Scanner", L"Start: " + m_folder);
  CSleepThrottle throttle(50, g_scanPause.load());
  ScanPauses pauses(throttle);
  log.Info(L" (1) Starting threaded scan on: " + m_folder);
  auto result = std::make_unique<ScanResultMap>();
  size_t fileCount = 0;
  bool shutDown = false;
  CSADirRead reader(stopEvent);
  reader.PauseWith(&pauses);
  CTarvoBackupConfiguration* rules = ServiceBackupConfiguration();
  FolderLooks looks;  // the folders on the way to the scanned ones, each looked at once in the scan
  log.Info(L" (2) File Scanning: " + m_folder);
  // Each folder's files are put to the rules as soon as the walk has listed everything below it, in the
  // walk's order (the root last), while its listing is open; false ends the walk.
  reader.OnFolderCollected([&](const std::wstring& folder, const CollectedFolder& listed) {
    if (IsSet(stopEvent)) return false;
    if (g_ShuttingDown) {
      shutDown = true;
      return false;
    }
    // A sub-folder's attributes are those its parent's listing gave.
    if (rules && !(listed.record ? rules->IsListedFolderAccepted(folder, *listed.record, &looks)
                                 : rules->IsFolderAccepted(folder, true))) {
      log.Debug(L"Scan skipping: " + folder);
      return true;
    }
    ScanFileList records;
    if (!listed.entries) {
      log.Info(L"Unable to scan folder: " + folder);
    } else if (!AcceptFiles(folder, listed, stopEvent, pauses, records)) {
      shutDown = true;
      return false;
    }
    std::wstring key = TrimBackslashes(folder.substr(std::min(folder.size(), m_folder.size()))) + L"\\";
    fileCount += records.size();
    (*result)[key] = std::move(records);
    pauses.Tick();
    return !IsSet(stopEvent);
  });
  reader.CollectFolders(m_folder, m_shareRoot);
  Check(!reader.GetFolders().empty(), "dirRead.m_dirs.GetSize() > 0", 230, "FileScanner");
  if (shutDown || g_ShuttingDown) return;
  if (IsSet(stopEvent)) {
    log.Info(L"(!) Scan Aborted: " + m_folder);
    m_scanner->DropScan(m_folder);
    return;
  }
  pauses.Settle();
  log.Info(L"(3) Scan Completed: " + m_folder);
  log.Info(L"(4) " + std::to_wstring(result->size()) + L" directories, " + std::to_wstring(fileCount) + L" files.");
  m_scanner->StoreScanResult(m_folder, std::move(result));
}
