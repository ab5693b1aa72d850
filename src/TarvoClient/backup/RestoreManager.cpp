#include "backup/RestoreManager.h"

#include <cwchar>
#include <limits>
#include <stdexcept>
#include <vector>

#include "Core/BackupTypes.h"
#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "Core/SplitPath.h"
#include "Core/StringUtil.h"
#include "Core/Utf8Stream.h"
#include "Core/VolumeManager.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"
#include "config/ClientConfiguration.h"
#include "config/DisplayFormats.h"
#include "config/PathTools.h"
#include "scoreboard/ScoreboardParameterList.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_path.h"

CRestoreManager* CRestoreManager::m_pSingleton = nullptr;

namespace {

// A query needs this much room beyond the restore's bytes.
constexpr int64_t kQueryReserveBytes = 512000;

const wchar_t* const kDeviceNames[] = {L"CON",  L"PRN",  L"AUX",  L"CLOCK$", L"NUL",  L"COM1", L"COM2", L"COM3",
                                       L"COM4", L"COM5", L"COM6", L"COM7",   L"COM8", L"COM9", L"LPT1", L"LPT2",
                                       L"LPT3", L"LPT4", L"LPT5", L"LPT6",   L"LPT7", L"LPT8", L"LPT9"};

LogClient& ManagerLog() {
  static LogClient log("CRM");
  return log;
}
LogClient& ResultLog() {
  static LogClient log("RES");
  return log;
}
LogClient& StateLog() {
  static LogClient log("CRS");
  return log;
}

bool IsDriveRoot(const std::wstring& root) {
  const wchar_t letter = root.empty() ? 0 : static_cast<wchar_t>(root[0] | 0x20);
  return root.size() == 3 && letter >= L'a' && letter <= L'z' && root[1] == L':' && root[2] == L'\\';
}

// "\\server\share", both named: not the device ("\\.\") or unparsed ("\\?\") namespace, no stream or
// drive colon, no "/" (which the file functions take for a separator too).
bool IsShareRoot(const std::wstring& root) {
  if (root.size() < 5 || root.compare(0, 2, L"\\\\") != 0 || root[2] == L'?' || root[2] == L'.') return false;
  if (root.find_first_of(L":/") != std::wstring::npos) return false;
  const size_t between = root.find(L'\\', 2);
  return between != std::wstring::npos && between > 2 && between + 1 < root.size() &&
         root.find(L'\\', between + 1) == std::wstring::npos;
}

// The path's parts when it is in plain absolute form; false otherwise. A "/" inside a component would
// be a separator to the file functions, and a component of dots and blanks only ("." and ".." among
// them) a step elsewhere once the trailing dots and blanks of a name are dropped: neither is plain.
bool SplitPlainPath(const std::wstring& path, PathParts& parts) {
  if (path.empty()) return false;
  SplitPathParts(path, parts);
  if (!IsDriveRoot(parts.drive) && !IsShareRoot(parts.drive)) return false;
  for (const std::wstring& component : parts.parts)
    if (component.find_first_not_of(L". ") == std::wstring::npos || component.find_first_of(L":/") != std::wstring::npos)
      return false;
  return true;
}

// The seconds since 1970 of the server's file date, a millisecond count as text; false when the text
// is too short to hold one.
bool FileDateSeconds(const std::wstring& text, int64_t& seconds) {
  if (text.size() < 3) return false;
  seconds = std::wcstoll(text.substr(0, text.size() - 3).c_str(), nullptr, 10);
  return true;
}

// The local date and time as "MM.DD.YY HH.MM.SS": the month/day/year hours:minutes:seconds form with its
// separators made dots, spelt out so that no locale changes it.
std::wstring RestoreFolderDate() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t text[32];
  std::swprintf(text, sizeof text / sizeof text[0], L"%02u.%02u.%02u %02u.%02u.%02u", now.wMonth, now.wDay,
                now.wYear % 100u, now.wHour, now.wMinute, now.wSecond);
  return text;
}

bool VolumeFreeSpace(const std::wstring& root, uint64_t& freeBytes) {
  ULARGE_INTEGER available;
  ULARGE_INTEGER total;
  ULARGE_INTEGER totalFree;
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &totalFree)) return false;
  freeBytes = available.QuadPart;
  return true;
}

// The last non-empty component of the path.
std::wstring RestoreName(const std::wstring& path) {
  std::vector<std::wstring> pieces;
  SplitStringToVector(path, L"\\", pieces);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
    if (!it->empty()) return *it;
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Paths

std::wstring SanitizePathComponent(const std::wstring& component) {
  std::wstring safe = component;
  for (const wchar_t* device : kDeviceNames) {
    if (EqualsNoCase(component, device)) {
      safe = L"_" + component;
      break;
    }
  }
  if (!safe.empty() && safe.front() == L' ') safe.front() = L'_';
  if (!safe.empty() && safe.back() == L' ') safe.back() = L'_';
  for (wchar_t& c : safe)
    if (c < 32 || std::wcschr(L"\"*/:<>?\\|", c) != nullptr) c = L'_';
  return safe;
}

std::wstring SanitizeRestorePath(const std::wstring& path, bool isFile) {
  std::wstring folder = path;
  std::wstring name;
  if (isFile) {
    // Split at the last "\" as it stands: blanks at the ends of the name are sanitised, not trimmed.
    const size_t last = path.rfind(L'\\');
    folder = last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1);
    name = SanitizePathComponent(last == std::wstring::npos ? path : path.substr(last + 1));
  }
  PathParts parts;
  SplitPathParts(folder, parts);
  for (std::wstring& component : parts.parts) component = SanitizePathComponent(component);
  std::wstring safe = JoinPathParts(parts, parts.parts.size());
  if (isFile) return safe + name;
  if (!path.empty() && path.back() != L'\\') safe = RemoveTrailingBackslash(safe);
  return safe;
}

bool IsRestorePathConfined(const std::wstring& destination, const std::wstring& path, bool isFile) {
  PathParts target;
  if (!SplitPlainPath(path, target)) return false;
  if (!destination.empty()) {
    PathParts base;
    if (!SplitPlainPath(destination, base)) return false;
    // A file lies below the destination; a folder may be the destination itself.
    const platform::Containment place = platform::ContainmentOf(path, destination);
    if (place != platform::Containment::Inside && (isFile || place != platform::Containment::Same)) return false;
  }
  // Other users may write the destination or a folder above it: no step of the path that exists, from
  // the volume's root down, may be a link, the destination itself included.
  if (!platform::HasNoLinkBelow(nullptr, LayerPath(path).c_str())) {
    ManagerLog().Error(L"Restore refused: a link lies on the way to " + path);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// The engine

CRestoreManager::CRestoreManager(CServiceEngineBase* owner)
    : CTarvoEngineForServices(owner, L"CRestoreManager"), m_freeSpace(VolumeFreeSpace) {
  Check(m_pSingleton == nullptr, "m_pSingleton == NULL", __LINE__, "RestoreManager");
  if (m_pSingleton == nullptr) m_pSingleton = this;
}

CRestoreManager::~CRestoreManager() {
  if (m_pSingleton == this) m_pSingleton = nullptr;
}

CRestoreManager* CRestoreManager::Instance() { return m_pSingleton; }

void CRestoreManager::Start() {
  m_pScoreboard = g_ServiceScoreboard();
  if (m_pScoreboard) m_pScoreboard->Subscribe(this);
}

void CRestoreManager::OnShutdown() {
  if (m_pScoreboard) m_pScoreboard->Unsubscribe(this);
  m_pScoreboard = nullptr;
}

void CRestoreManager::OnScoreboardNotification(const CScoreboardNotification& notification) {
  if (notification.GetName() != L"notify.restore.user_cancel") return;
  CScoreboardParameterList list;
  if (notification.GetObject(list)) CancelRestore(list.GetInt(L"id"));
}

void CRestoreManager::SetRestoreServices(IRestoreServices* services) {
  CSLockGuard guard(m_servicesLock);
  m_pServices = services;
}

void CRestoreManager::SetFreeSpaceSourceForTests(FreeSpaceSource source) {
  m_freeSpace = source ? std::move(source) : FreeSpaceSource(VolumeFreeSpace);
}

void CRestoreManager::ReplyOk(int32_t messageId) {
  CSLockGuard guard(m_servicesLock);
  if (m_pServices) m_pServices->SendRestoreOk(messageId);
}

void CRestoreManager::ReplyError(const std::wstring& text, int32_t messageId) {
  CSLockGuard guard(m_servicesLock);
  if (m_pServices) m_pServices->SendRestoreError(text, messageId);
}

// ---------------------------------------------------------------------------------------------------
// Opening, querying and ending restores

bool CRestoreManager::QueryRestore(const std::wstring& path, int64_t byteCount,
                                   std::map<std::wstring, std::wstring>& values, std::wstring& error) {
  // Room for a negative count, or for one that leaves no room for the reserve, there never is.
  const int64_t needed = byteCount >= 0 && byteCount <= std::numeric_limits<int64_t>::max() - kQueryReserveBytes
                             ? byteCount + kQueryReserveBytes
                             : -1;
  std::wstring folder;
  if (path != L"?") {
    folder = SanitizeRestorePath(path, false);
    if (!IsRestorePathConfined(std::wstring(), folder, false)) {
      error = RESTORE_ERROR_INVALID_PATH;
      return false;
    }
    if (PathFileExistsW((RemoveTrailingBackslash(folder) + L"\\.").c_str())) {
      error = RESTORE_ERROR_FOLDER_EXISTS;
      return false;
    }
  } else {
    CClientConfiguration* settings = g_ServiceSettings();
    folder = (settings ? settings->GetRestoreFolder() : std::wstring()) + RestoreFolderDate() + L"\\";
    values[L"destination-folder"] = folder;
  }
  // A free space that cannot be read is no room at all.
  uint64_t freeBytes = 0;
  const bool known = m_freeSpace(CSplitPath(folder).GetDrive() + L"\\", freeBytes);
  if (!known || needed < 0 || static_cast<uint64_t>(needed) >= freeBytes) {
    error = RESTORE_ERROR_OUT_OF_DISK;
    return false;
  }
  return true;
}

bool CRestoreManager::RestoreStart(int32_t restoreId, int32_t startMessageId, const std::wstring& path,
                                   int64_t byteCount, int64_t fileCount, std::wstring& error) {
  const std::wstring local = SanitizeRestorePath(path, false);
  // No restore writes no bytes or files, or fewer than none.
  if (byteCount <= 0 || fileCount <= 0) {
    error = RESTORE_ERROR_INVALID_REQUEST;
    return false;
  }
  if (!IsRestorePathConfined(std::wstring(), local, false)) {
    error = RESTORE_ERROR_INVALID_PATH;
    return false;
  }
  ManagerLog().Trace(L"RestoreStart: id = " + IntToWString(restoreId) + L", path=" + local + L", byteCount=" +
                     Int64ToWString(byteCount) + L", fileCount=" + Int64ToWString(fileCount));
  m_table.AddRestore(restoreId, startMessageId, local, byteCount, fileCount, error);
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->OpenRestoreDialog(restoreId, local);
  return true;
}

bool CRestoreManager::RestoreResume(int32_t restoreId, int32_t startMessageId, const std::wstring& path,
                                    int64_t byteCount, int64_t fileCount, int64_t filesCompleted,
                                    int64_t bytesCompleted, std::wstring& error) {
  const std::wstring local = SanitizeRestorePath(path, false);
  // Counts below zero are no restore's: the figures shown from them would make no sense.
  if (byteCount < 0 || fileCount < 0 || filesCompleted < 0 || bytesCompleted < 0) {
    error = RESTORE_ERROR_INVALID_REQUEST;
    return false;
  }
  if (!IsRestorePathConfined(std::wstring(), local, false)) {
    error = RESTORE_ERROR_INVALID_PATH;
    return false;
  }
  m_table.ResumeRestore(restoreId, startMessageId, local, byteCount, fileCount, filesCompleted, bytesCompleted,
                        error);
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->OpenRestoreDialog(restoreId, local);
  return true;
}

bool CRestoreManager::RestoreEnd(int32_t restoreId, int32_t endReason, std::wstring& error) {
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  CRestoreRecord record;
  if (!m_table.EndRestore(restoreId, endReason, record)) {
    if (scoreboard) scoreboard->CloseRestoreDialog(restoreId);
    error = RESTORE_ERROR_INVALID_REQUEST;
    return false;
  }
  const std::wstring name = RestoreName(record.path);
  if (scoreboard) {
    if (endReason == 0)
      scoreboard->NotifyRestoreComplete(restoreId, name, record.currentFiles, record.currentBytes, record.path);
    else if (endReason == 1)
      scoreboard->NotifyRestoreFailed(restoreId, name, record.currentFiles, record.requestedFiles, record.path);
    else if (endReason == 2)
      scoreboard->NotifyRestoreCancelled(restoreId, name, record.currentFiles, record.requestedFiles, record.path);
  }
  // The transfers still open are given up; their partial files belong to no restore any more.
  CSLockGuard guard(m_servicesLock);
  if (IFileInbox* inbox = m_pServices ? m_pServices->GetFileInbox() : nullptr) {
    for (const RestoreFileEntry& entry : record.activeFiles) {
      std::wstring partial;
      if (inbox->CancelTransfer(entry.messageId, partial) && !partial.empty()) DeleteOwnerOnlyFile(partial);
    }
  }
  return true;
}

bool CRestoreManager::QueryFileStatus(const std::wstring& path, bool& exists, int64_t& bytes) {
  const std::wstring local = SanitizeRestorePath(path, true);
  FolderBrowser::FileInfo info;
  if (m_cache.HasAsset(local) && m_cache.GetAssetInfo(local, info)) {
    exists = true;
    bytes = static_cast<int64_t>(info.size);
    return true;
  }
  exists = m_table.GetBytesTransferredForPath(local, bytes);
  return true;
}

void CRestoreManager::CancelRestore(int32_t restoreId) {
  CRestoreRecord record;
  if (!m_table.CancelRestore(restoreId, record) || record.startMessageId == 0) return;
  for (const RestoreFileEntry& entry : record.activeFiles) ReplyError(RESTORE_ERROR_CANCELLED_BY_USER, entry.messageId);
}

void CRestoreManager::AddCompletedFolder(int32_t restoreId, const std::wstring& folderPath) {
  m_table.AddCompletedFolder(restoreId, folderPath);
}

// ---------------------------------------------------------------------------------------------------
// Folders and files

void CRestoreManager::RestoreFolder(IRestoreServices* services, const std::wstring& parameters, int32_t messageId) {
  const CParameterList list(parameters);
  const std::wstring folder = SanitizeRestorePath(list.GetString(L"name"), false);
  const int32_t restoreId = list.GetInt(L"restore-id");
  const int64_t timestamp = list.GetInt64(L"timestamp");
  std::wstring destination;
  const bool confined = m_table.GetRestorePath(restoreId, destination) &&
                        IsRestorePathConfined(destination, folder, false);
  if (!confined) ManagerLog().Error(L"RestoreFolder: refused, not inside the restore's folder: " + folder);
  // Made step by step below the volume's root, so that a link planted meanwhile is not made through.
  if (confined && platform::CreateFoldersBelowW(nullptr, LayerPath(RemoveTrailingBackslash(folder)).c_str())) {
    SetFileDatesBelow(L"", LayerPath(RemoveTrailingBackslash(folder)), timestamp);
    AddCompletedFolder(restoreId, folder);
    if (services) services->SendRestoreOk(messageId);
  } else if (services) {
    services->SendRestoreError(RESTORE_ERROR_INVALID_PATH, messageId);
  }
}

bool CRestoreManager::BeginTransfer(IFileInbox* inbox, const RestoreFileEntry& entry, const std::wstring& partialPath) {
  if (!inbox) return false;
  FileInboxRequest request;
  request.targetPath = partialPath;
  request.contextId = entry.messageId;
  request.fileId = entry.fileId;
  request.startOffset = partialPath.empty() ? 0 : entry.startOffset;
  request.pNotification = this;
  request.pStatusNotification = this;
  return inbox->BeginFileTransfer(request);
}

void CRestoreManager::RestoreFile(IRestoreServices* services, const std::wstring& parameters, int32_t messageId) {
  const CParameterList list(parameters);
  RestoreFileEntry entry;
  entry.messageId = messageId;
  entry.fileSize = list.GetInt64(L"size");
  entry.localPath = SanitizeRestorePath(list.GetString(L"filename"), true);
  entry.fileId = list.GetInt(L"file-id");
  entry.fileDate = list.GetString(L"timestamp");
  entry.startOffset = list.GetInt64(L"start-offset");
  entry.restoreId = list.GetInt(L"restore-id");
  entry.resumed = list.GetBool(L"resume");
  auto refuse = [&](const std::wstring& text) {
    if (services) services->SendRestoreError(text, messageId);
  };

  ManagerLog().Trace(L"RestoreFile: id=" + IntToWString(entry.fileId) + L" " + entry.localPath);
  std::wstring error;
  if (!m_table.CheckRestoreRunning(entry.restoreId, error)) {
    refuse(error);
    return;
  }
  std::wstring destination;
  if (!m_table.GetRestorePath(entry.restoreId, destination) ||
      !IsRestorePathConfined(destination, entry.localPath, true)) {
    ManagerLog().Error(L"RestoreFile: refused, not inside the restore's folder: " + entry.localPath);
    refuse(RESTORE_ERROR_INVALID_PATH);
    return;
  }
  IFileInbox* inbox = services ? services->GetFileInbox() : nullptr;

  if (entry.startOffset <= 0) {
    if (m_table.AddActiveFile(entry) && BeginTransfer(inbox, entry, std::wstring())) return;
    ManagerLog().Trace(L"RestoreFile: unable to start download -- fileid not in table");
    refuse(RESTORE_ERROR_INVALID_REQUEST);
    m_table.RemoveActiveFile(entry);
    return;
  }

  ManagerLog().Trace(L"RestoreFile(resume): start-offset=" + Int64ToWString(entry.startOffset));
  FolderBrowser::FileInfo kept;
  if (m_cache.HasAsset(entry.localPath) && m_cache.GetAssetInfo(entry.localPath, kept)) {
    if (entry.startOffset > static_cast<int64_t>(kept.size)) {
      refuse(RESTORE_ERROR_FILE_DOESNT_EXIST);
      m_cache.Remove(entry.localPath);
      return;
    }
    const std::wstring partial = MakeTempFileName(L"resume", L"incoming");
    if (m_cache.Unstore(entry.localPath, partial)) {
      if (m_table.AddTransferFromRequest(entry) && BeginTransfer(inbox, entry, partial)) return;
      // Not started: the entry goes again and the kept part waits in the cache for the next request.
      m_table.RemoveActiveFile(entry);
      m_cache.Store(entry.localPath, partial);
    }
  }
  refuse(RESTORE_ERROR_FILE_DOESNT_EXIST);
}

// ---------------------------------------------------------------------------------------------------
// The file inbox's calls

void CRestoreManager::OnFileTransferProgress(CFileInboxTransfer& transfer, uint32_t bytesWritten) {
  m_table.AddTransferBytes(static_cast<int32_t>(transfer.m_Request.contextId), bytesWritten);
}

void CRestoreManager::Release(CFileInboxTransfer& transfer, bool* keepFile) {
  *keepFile = false;
  if (transfer.m_Request.startOffset > 0) DeleteOwnerOnlyFile(transfer.m_Request.targetPath);
}

void CRestoreManager::OnFileTransferComplete(CFileInboxTransfer& transfer, bool* keepFile) {
  const int32_t messageId = static_cast<int32_t>(transfer.m_Request.contextId);
  const std::wstring& downloaded = transfer.m_Request.targetPath;
  RestoreFileEntry entry;
  if (!m_table.GetTransfer(messageId, entry) || entry.localPath.empty()) {
    Release(transfer, keepFile);
    return;
  }
  // Every answer but success also ends the entry, so that the server may ask for the file again.
  auto fail = [&](const std::wstring& text) {
    ReplyError(text, messageId);
    m_table.FailFile(entry);
  };
  if (!CVolumeManager::Instance().IsOnline(entry.localPath, false)) {
    ResultLog().Error(L"volume manager reports volume offline for " + entry.localPath);
    fail(RESTORE_ERROR_IO_ERROR);
    Release(transfer, keepFile);
    return;
  }
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfoDirect(info, downloaded)) {
    ResultLog().Error(L"File download failed, downloaded file unreadable:" + entry.localPath);
    fail(RESTORE_ERROR_IO_ERROR);
    Release(transfer, keepFile);
    return;
  }
  if (static_cast<int64_t>(info.size) != entry.bytesTransferred) {
    ResultLog().Error(L"File download failed, wrong size file:" + entry.localPath);
    fail(RESTORE_ERROR_INVALID_REQUEST);
    *keepFile = true;  // stays where the inbox wrote it
    return;
  }
  // The move into place never replaces a file and never follows a link out of the restore's folder.
  std::wstring destination;
  // The folders are made and the file moved below the volume's root without following a link, so that
  // one planted after the check is not written through either.
  const bool placed =
      m_table.GetRestorePath(entry.restoreId, destination) && IsRestorePathConfined(destination, entry.localPath, true) &&
      PlaceFileBelow(downloaded, entry.localPath);
  if (!placed) {
    ResultLog().Error(L"File download failed, could not create file:" + entry.localPath);
    fail(RESTORE_ERROR_FILE_BUSY);
    Release(transfer, keepFile);
    return;
  }
  *keepFile = true;  // moved: nothing is left for the inbox
  ResultLog().Info(L"File Download Complete: " + entry.localPath);
  int64_t seconds = 0;
  // The restored file's times are set on it as the move reached it: a folder swapped for a link since
  // then leads nowhere.
  if (FileDateSeconds(entry.fileDate, seconds)) SetFileDatesBelow(L"", LayerPath(entry.localPath), seconds);
  ReplyOk(messageId);
  m_table.CompleteFile(entry);
}

void CRestoreManager::OnFileTransferFailed(CFileInboxTransfer& transfer, uint64_t, bool* keepFile) {
  RestoreFileEntry entry;
  if (!m_table.GetTransfer(static_cast<int32_t>(transfer.m_Request.contextId), entry) || entry.localPath.empty()) {
    Release(transfer, keepFile);
    return;
  }
  m_table.FailFile(entry);
  // The cache moves the partial file into the restore folder, where a later request resumes it.
  if (m_cache.Store(entry.localPath, transfer.m_Request.targetPath))
    *keepFile = true;
  else
    Release(transfer, keepFile);
}

// ---------------------------------------------------------------------------------------------------
// Connection, state file and status

void CRestoreManager::Activate() {
  m_started.Set();
  ManagerLog().Trace(L"OnStart -- loading xml state");
  XMLElement root;
  const bool read = XMLServices::LoadSavedFile(CRestoreCache::GetStateFilePath(), root, L"restore_manager") !=
                    XMLServices::SavedCopy::kNone;
  // Without a readable state file the cache starts empty, and is saved from now on.
  if (!read || root.NodeName() != L"restore_manager") XMLServices::LoadFromString(L"<restore_manager/>", root);
  m_cache.ReadXml(root);
  m_cache.RemoveUnreferencedFiles();
}

void CRestoreManager::Deactivate() {
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  if (scoreboard) scoreboard->NotifyRestoreShutdown();
  // The inbox hears of the lost connection itself and fails its transfers (OnFileTransferFailed keeps
  // their partial files); whatever it still holds of the open restores is taken back here and kept.
  std::list<RestoreFileEntry> entries;
  m_table.CancelAll(entries);
  {
    CSLockGuard guard(m_servicesLock);
    IFileInbox* inbox = m_pServices ? m_pServices->GetFileInbox() : nullptr;
    for (const RestoreFileEntry& entry : entries) {
      std::wstring partial;
      if (inbox && inbox->CancelTransfer(entry.messageId, partial)) m_cache.Store(entry.localPath, partial);
    }
  }
  // Saved now, not at the next tick: a reconnect reloads the state file, and a part it does not name is
  // removed there as stray.
  ManagerLog().Trace(L"OnStop -- saving xml state");
  SaveIfChanged();
  if (scoreboard) scoreboard->ClearRestoreActive();
}

void CRestoreManager::SaveIfChanged() {
  if (!m_cache.TakeChanged()) return;
  StateLog().Trace(L"Saving restore data");
  SaveStateFile();
}

void CRestoreManager::SaveStateFile() {
  if (!m_started.IsSet()) return;
  const std::wstring path = CRestoreCache::GetStateFilePath();
  CreateOwnerOnlyFolder(CRestoreCache::GetRestoreFolder());
  try {
    CSecureUtf8Stream out(path);
    CXmlWriter writer(out, false, false);
    writer.StartElement(std::wstring(L"restore_manager"), true);
    m_table.WriteXml(writer);
    m_cache.WriteXml(writer);
    writer.EndElement();
    out.Close();
  } catch (const std::exception& e) {
    // The previous state file stays in place.
    StateLog().Error(L"Saving restore data failed: " + _S2W(e.what()));
  }
}

void CRestoreManager::OnMaintenanceTimer() {
  m_table.PostAll();
  SaveIfChanged();
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  if (!scoreboard) return;
  int percent = 0;
  if (!m_table.GetOverallPercent(percent)) {
    scoreboard->ClearRestoreActive();
    return;
  }
  scoreboard->SetRestoreStatus(percent, FormatDuration(static_cast<int>(m_table.GetMaxSecondsLeft())),
                               FormatFileSize(m_table.GetTotalBytesLeft()));
}
