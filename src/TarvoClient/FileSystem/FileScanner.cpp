#include "FileScanner.h"

#include <atomic>
#include <cstdio>
#include <cstring>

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

bool IsDotName(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Links are never followed: a share reaches no further than its own folders.
bool IsLink(const WIN32_FIND_DATAW& data) { return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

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

void CFileScanner::StartScan(const std::wstring& folder) {
  CSLockGuard guard(*this);
  if (m_scans.count(folder)) {
    LogClient("CFS").Info(L"Scan already active for: " + folder);
  } else {
    // Registered before it is posted, so a scan can never store its result before its entry exists.
    m_scans[folder] = nullptr;
    PostRequest(new DirectoryScanHandler(this, folder));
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

bool CSADirRead::FirstVisit(const std::wstring& folder) {
  HANDLE handle = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;  // not identified: listed as found
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(handle, &info) != FALSE;
  CloseHandle(handle);
  if (!known) return true;
  uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return m_visited.insert({info.dwVolumeSerialNumber, index}).second;
}

bool CSADirRead::CollectFolders(const std::wstring& root) {
  m_root = TrimTrailingSeparators(root);
  m_folders.clear();
  m_visited.clear();
  m_files.clear();
  FirstVisit(m_root);
  CollectSubfolders(m_root);
  m_folders.push_back(m_root);
  return true;
}

void CSADirRead::CollectSubfolders(const std::wstring& top) {
  // Depth first without recursion (a deep tree must not exhaust the worker's stack): each level keeps
  // its open listing; a folder is appended once everything below it is.
  struct Level {
    std::wstring folder;
    std::unique_ptr<platform::ScopedFindHandle> listing;
    WIN32_FIND_DATAW data;
    bool fresh;  // data holds the first entry, not yet looked at
    std::vector<ListedFile>* files;  // with KeepFiles, the folder's in m_files (its nodes stay put)
  };
  std::vector<Level> levels;
  auto enter = [&](const std::wstring& folder) {
    m_throttle.Tick();
    if (Stopped()) return false;
    Level level{folder, nullptr, {}, true, nullptr};
    level.listing = std::make_unique<platform::ScopedFindHandle>(
        CVolumeManager::Instance().FindFirstFile(folder + L"\\*.*", &level.data));
    if (m_keepFiles && level.listing->IsValid()) level.files = &m_files[folder];
    levels.push_back(std::move(level));
    return true;
  };
  if (!enter(top)) return;
  while (!levels.empty()) {
    Level& level = levels.back();
    bool have = level.listing->IsValid();
    if (have && !level.fresh) {
      m_throttle.Tick();
      if (Stopped()) return;
      have = FindNextFileW(level.listing->Get(), &level.data) != FALSE;
    }
    level.fresh = false;
    if (!have) {
      std::wstring done = level.folder;
      levels.pop_back();
      if (!levels.empty()) m_folders.push_back(done);
      continue;
    }
    const WIN32_FIND_DATAW& data = level.data;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (level.files && !IsLink(data)) {
        ListedFile file{data.cFileName, data.cAlternateFileName, data.dwFileAttributes, data.ftCreationTime,
                        data.ftLastAccessTime, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow};
        level.files->push_back(std::move(file));
      }
      continue;
    }
    if (IsDotName(data.cFileName) || IsLink(data)) continue;
    std::wstring path = level.folder + L"\\" + data.cFileName;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) && !IsUserProfileFolder(path)) continue;
    if (!FirstVisit(path)) continue;
    if (!enter(path)) return;
  }
}

// ---------------------------------------------------------------------------------------------------
// Scanning.

DWORD DirectoryScanHandler::SetThrottlePauseForTests(DWORD milliseconds) { return g_scanPause.exchange(milliseconds); }

bool CSADirRead::TakeFiles(const std::wstring& folder, std::vector<ListedFile>& files) {
  auto it = m_files.find(folder);
  if (it == m_files.end()) return false;
  files = std::move(it->second);
  m_files.erase(it);
  return true;
}

bool DirectoryScanHandler::AcceptFiles(const std::wstring& folder, const std::vector<ListedFile>& listed,
                                       HANDLE stopEvent, CSleepThrottle& throttle, ScanFileList& list) {
  LogClient log("CFS");
  bool ntfs = IsNtfsFamilyVolume(folder);  // once per folder, not per file
  bool net = LogLevelEnabled(6);
  char identity[32];
  std::snprintf(identity, sizeof identity, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  CTarvoBackupConfiguration* rules = ServiceBackupConfiguration();
  WIN32_FIND_DATAW data{};
  list.reserve(list.size() + listed.size());
  for (const ListedFile& file : listed) {
    if (g_ShuttingDown) return false;
    if (IsSet(stopEvent)) break;
    throttle.Tick();
    std::wstring path = folder + L"\\" + file.name;
    if (rules && !rules->IsFileAccepted(path, false, true)) continue;
    // The entry as the listing gave it, for the record's conversions.
    data.dwFileAttributes = file.attributes;
    data.ftCreationTime = file.creationTime;
    data.ftLastAccessTime = file.accessTime;
    data.ftLastWriteTime = file.writeTime;
    data.nFileSizeHigh = file.sizeHigh;
    data.nFileSizeLow = file.sizeLow;
    wcsncpy(data.cFileName, file.name.c_str(), MAX_PATH - 1);
    data.cFileName[MAX_PATH - 1] = 0;
    wcsncpy(data.cAlternateFileName, file.shortName.c_str(), 13);
    data.cAlternateFileName[13] = 0;
    FolderBrowser::FileInfo info;
    FileInfoFromFindData(data, info);
    if (ntfs) FileTimeToUnixTime(data.ftLastWriteTime, info.writeTime);
    if (net) log.Net(std::wstring(identity, identity + std::strlen(identity)) + L" " + file.name);
    list.push_back(std::move(info));
  }
  return true;
}

void DirectoryScanHandler::Execute(HANDLE stopEvent) {
  LogClient log("CFS");
  m_scanner->WaitReady();
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->PostJournalItem(L"Scanner", L"Start: " + m_folder);
  CSleepThrottle throttle(50, g_scanPause.load());
  log.Info(L" (1) Starting threaded scan on: " + m_folder);
  auto result = std::make_unique<ScanResultMap>();
  size_t fileCount = 0;
  CSADirRead reader(stopEvent);
  reader.KeepFiles();
  reader.CollectFolders(m_folder);
  Check(!reader.GetFolders().empty(), "dirRead.m_dirs.GetSize() > 0", 230, "FileScanner");
  log.Info(L" (2) File Scanning: " + m_folder);
  CTarvoBackupConfiguration* rules = ServiceBackupConfiguration();
  for (const std::wstring& folder : reader.GetFolders()) {
    if (IsSet(stopEvent)) break;
    if (g_ShuttingDown) return;
    if (rules && !rules->IsFolderAccepted(folder, true)) {
      log.Debug(L"Scan skipping: " + folder);
      continue;
    }
    ScanFileList list;
    std::vector<ListedFile> listed;
    if (!reader.TakeFiles(folder, listed))
      log.Info(L"Unable to scan folder: " + folder);
    else if (!AcceptFiles(folder, listed, stopEvent, throttle, list))
      return;
    std::wstring key = TrimBackslashes(folder.substr(std::min(folder.size(), m_folder.size()))) + L"\\";
    fileCount += list.size();
    (*result)[key] = std::move(list);
    throttle.Tick();
    if (IsSet(stopEvent)) break;
  }
  if (g_ShuttingDown) return;
  if (IsSet(stopEvent)) {
    log.Info(L"(!) Scan Aborted: " + m_folder);
    m_scanner->DropScan(m_folder);
    return;
  }
  log.Info(L"(3) Scan Completed: " + m_folder);
  log.Info(L"(4) " + std::to_wstring(result->size()) + L" directories, " + std::to_wstring(fileCount) + L" files.");
  m_scanner->StoreScanResult(m_folder, std::move(result));
}
