/*
 * Turns transfer events into live progress scores and a periodic report. Each event updates a
 * record in the active maps under the object's lock, and an ended transfer moves to a finished
 * list. Most events then go through UpdateScores, which recalculates the figures and sets the
 * scores at once, while Update collects the finished lists and notifications for Publish. The
 * remaining work is taken from the engine's counters when they hold bytes, otherwise from the
 * active records. Private helpers expect the caller to hold the lock, and public methods may call
 * each other under it, so it must be re-entrant.
 */
#include "synchost/ProjectSyncFileData.h"

#include <algorithm>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/TimeTool.h"
#include "config/ClientConfiguration.h"
#include "scoreboard/TarvoScoreboard.h"
#include "win_thread.h"

namespace {

// Feeds a 64-bit amount to the meter in parts that fit 32 bits. 5,000,000,000 bytes become two
// parts of 2,147,483,647 and one of 705,032,706; zero or a negative amount adds nothing.
void Count(CBandwidthRecord& meter, int64_t bytes) {
  while (bytes > 0) {
    const uint32_t part = static_cast<uint32_t>(std::min<int64_t>(bytes, 0x7fffffff));
    meter.AddBytes(part);
    bytes -= part;
  }
}

}  // namespace

CProjectSyncFileData::CProjectSyncFileData() = default;

int64_t CProjectSyncFileData::Now() const { return m_Clock ? m_Clock() : TimeTool::Now(); }

// Bytes already present count as done but are not metered, since they did not cross the network
// now. A second start with the same id replaces the first record.
void CProjectSyncFileData::OnDownloadStarted(int64_t id, const std::wstring& path, int64_t size, int64_t present,
                                             const std::wstring& changedBy) {
  CSLockGuard guard(*this);
  SyncTransferRecord record;
  record.lastUpdate = Now();
  record.context = id;
  record.fileSize = size;
  record.bytesDone = present;
  record.name = path;
  record.status = L"NEW";
  record.changedBy = changedBy;
  m_Downloads[id] = record;
}

void CProjectSyncFileData::OnDownloadProgress(int64_t id, int64_t bytes) {
  CSLockGuard guard(*this);
  auto found = m_Downloads.find(id);
  // Progress for an unknown id is ignored, for instance when it arrives after Reset or after the
  // transfer has ended.
  if (found == m_Downloads.end()) return;
  found->second.bytesDone += bytes;
  found->second.lastUpdate = Now();
  Count(m_DownloadMeter, bytes);
  UpdateScores();
}

void CProjectSyncFileData::OnDownloadComplete(int64_t id) {
  CSLockGuard guard(*this);
  auto found = m_Downloads.find(id);
  if (found == m_Downloads.end()) return;
  SyncTransferRecord record = found->second;
  m_Downloads.erase(found);
  if (record.bytesDone < record.fileSize) {
    // Bytes that no progress call reported are metered now: a 100-byte file with 60 reported adds
    // the other 40.
    Count(m_DownloadMeter, record.fileSize - record.bytesDone);
    record.bytesDone = record.fileSize;
  }
  record.completed = record.completedOk = true;
  record.lastUpdate = Now();
  record.status = L"OK";
  m_FinishedDownloads.push_back(record);
  // The record must have left m_Downloads by now. Its bytes then drop out of the sum of done bytes
  // just as the engine's count falls by the file's size, so the remainder does not jump.
  DecrementDownloadCounters(record.fileSize);
}

void CProjectSyncFileData::OnDownloadFailed(int64_t id) {
  CSLockGuard guard(*this);
  auto found = m_Downloads.find(id);
  if (found == m_Downloads.end()) return;
  SyncTransferRecord record = found->second;
  m_Downloads.erase(found);
  record.completed = true;
  record.completedOk = false;
  record.lastUpdate = Now();
  m_FinishedDownloads.push_back(record);
}

// An upload is keyed by its path, so queueing the same path again replaces the record. The start
// offset counts as done: 100 bytes from offset 40 leave 60.
void CProjectSyncFileData::OnPushQueued(const std::wstring& path, int64_t size, int64_t offset) {
  CSLockGuard guard(*this);
  if (size == -1) {
    FolderBrowser::FileInfo info;
    // A file whose details cannot be read is tracked with size 0 instead of being refused.
    size = FolderBrowser::GetFileInfoDirect(info, path) ? static_cast<int64_t>(info.size) : 0;
  }
  SyncTransferRecord record;
  record.bytesDone = record.startOffset = offset;
  record.fileSize = size;
  record.lastUpdate = Now();
  record.name = path;
  record.status = L"NEW";
  m_Uploads[path] = record;
  UpdateScores();
}

void CProjectSyncFileData::OnPushProgress(const std::wstring& path, int64_t bytes) {
  CSLockGuard guard(*this);
  auto found = m_Uploads.find(path);
  if (found == m_Uploads.end()) return;
  found->second.bytesDone += bytes;
  found->second.lastUpdate = Now();
  Count(m_UploadMeter, bytes);
  UpdateScores();
}

void CProjectSyncFileData::OnPushDone(const std::wstring& path) {
  CSLockGuard guard(*this);
  auto found = m_Uploads.find(path);
  if (found == m_Uploads.end()) return;
  SyncTransferRecord record = found->second;
  m_Uploads.erase(found);
  record.bytesDone = record.fileSize;
  record.completed = record.completedOk = true;
  record.lastUpdate = Now();
  record.status = L"OK";
  m_FinishedUploads.push_back(record);
  DecrementUploadCounters(record.fileSize);
}

// The engine's counts stay as they are, because the file was not moved. With 1000 bytes counted
// and 300 of this file done, 700 were left; once the record is gone the figure returns to 1000.
void CProjectSyncFileData::OnPushFailed(const std::wstring& path, const std::wstring& error) {
  CSLockGuard guard(*this);
  auto found = m_Uploads.find(path);
  if (found == m_Uploads.end()) return;
  SyncTransferRecord record = found->second;
  m_Uploads.erase(found);
  record.completed = true;
  record.completedOk = false;
  record.lastUpdate = Now();
  record.status = error;
  m_FinishedUploads.push_back(record);
  UpdateScores();
}

void CProjectSyncFileData::AddItemNotification(int32_t statusType, const std::wstring& path,
                                               const std::wstring& changedBy) {
  CSLockGuard guard(*this);
  m_Notifications.push_back({statusType, path, changedBy});
}

// Replaces the engine's counts as a whole; between calls each completed transfer lowers them by
// one file and its size. The values are also written to the journal, if there is a board.
void CProjectSyncFileData::SetEngineCounters(int64_t downloadFiles, int64_t downloadBytes, int64_t uploadFiles,
                                             int64_t uploadBytes) {
  CSLockGuard guard(*this);
  Check(downloadBytes >= 0, "downloadBytes >= 0", __LINE__, "ProjectSyncFileData");
  Check(uploadBytes >= 0, "uploadBytes >= 0", __LINE__, "ProjectSyncFileData");
  Check(downloadFiles >= 0, "downloadFiles >= 0", __LINE__, "ProjectSyncFileData");
  Check(uploadFiles >= 0, "uploadFiles >= 0", __LINE__, "ProjectSyncFileData");
  const std::wstring text = L"dlf=" + std::to_wstring(downloadFiles) + L",dlb=" + std::to_wstring(downloadBytes) +
                            L",ulf=" + std::to_wstring(uploadFiles) + L",ulb=" + std::to_wstring(uploadBytes);
  if (LogLevelEnabled(4)) LogClient("amb").Debug(L"Master Progress:" + text);
  if (CTarvoScoreboard* board = g_ServiceScoreboard()) board->PostJournalItem(L"SyncProgress", text);
  m_EngineDownloadFiles = downloadFiles;
  m_EngineDownloadBytes = downloadBytes;
  m_EngineUploadFiles = uploadFiles;
  m_EngineUploadBytes = uploadBytes;
  UpdateScores();
}

void CProjectSyncFileData::Reset() {
  CSLockGuard guard(*this);
  m_Downloads.clear();
  m_FinishedDownloads.clear();
  m_Uploads.clear();
  m_FinishedUploads.clear();
  m_Notifications.clear();
  // Comes after the clearing, so the scores are recalculated from empty maps and go to zero. The
  // lock is taken again inside. The last report and the meters are kept.
  SetEngineCounters(0, 0, 0, 0);
}

void CProjectSyncFileData::Update() {
  CSLockGuard guard(*this);
  // Recalculated on each tick even if nothing happened, because the rates change as time passes.
  Recalculate();
  // The swap hands over the ended transfers without copying and brings back the previous report's
  // entries, which the clear calls below discard. Without those, old entries would be reported
  // again. Active transfers are copied instead, as they go on.
  m_Report.finishedDownloads.swap(m_FinishedDownloads);
  m_Report.finishedUploads.swap(m_FinishedUploads);
  m_Report.notifications.swap(m_Notifications);
  m_Report.activeDownloads = m_Downloads;
  m_Report.activeUploads = m_Uploads;
  m_FinishedDownloads.clear();
  m_FinishedUploads.clear();
  m_Notifications.clear();
  Publish();
}

namespace {

// Uploads carry their start offset but no id or user; DownloadOf does the reverse.
SyncUploadRecord UploadOf(const SyncTransferRecord& transfer) {
  SyncUploadRecord record;
  record.lastUpdate = transfer.lastUpdate;
  record.fileName = transfer.name;
  record.fileSize = transfer.fileSize;
  record.bytesCompleted = transfer.bytesDone;
  record.offset = transfer.startOffset;
  record.complete = transfer.completed;
  record.completeOk = transfer.completedOk;
  record.status = transfer.status;
  return record;
}

SyncDownloadRecord DownloadOf(const SyncTransferRecord& transfer) {
  SyncDownloadRecord record;
  record.lastUpdate = transfer.lastUpdate;
  record.context = transfer.context;
  record.fileSize = transfer.fileSize;
  record.bytesCompleted = transfer.bytesDone;
  record.fileName = transfer.name;
  record.complete = transfer.completed;
  record.completeOk = transfer.completedOk;
  record.status = transfer.status;
  record.changedBy = transfer.changedBy;
  return record;
}

}  // namespace

// Converts the report to the scoreboard's record types, fills m_SyncReport and posts it. The
// conversion is done before the report's own lock is taken, which keeps that lock short. The order
// is the tracker's lock first, then the report's; taking them the other way round elsewhere could
// deadlock.
void CProjectSyncFileData::Publish() {
  CTarvoScoreboard* board = g_ServiceScoreboard();
  if (board == nullptr) return;
  std::map<std::wstring, SyncUploadRecord> activeUploads;
  for (const auto& [path, transfer] : m_Report.activeUploads) activeUploads[path] = UploadOf(transfer);
  std::map<int64_t, SyncDownloadRecord> activeDownloads;
  for (const auto& [id, transfer] : m_Report.activeDownloads) activeDownloads[id] = DownloadOf(transfer);
  std::list<SyncUploadRecord> completedUploads;
  for (const SyncTransferRecord& transfer : m_Report.finishedUploads) completedUploads.push_back(UploadOf(transfer));
  std::list<SyncDownloadRecord> completedDownloads;
  for (const SyncTransferRecord& transfer : m_Report.finishedDownloads)
    completedDownloads.push_back(DownloadOf(transfer));
  std::vector<SyncNotificationItem> notifications;
  // The two notification types order their fields differently: path comes first here, the status
  // type first in SyncItemNotification.
  for (const SyncItemNotification& item : m_Report.notifications)
    notifications.push_back({item.path, item.statusType, item.changedBy});
  CSMultiLockGuard guard(m_SyncReport.Lock());
  m_SyncReport.SetActiveUploads(activeUploads);
  m_SyncReport.SetActiveDownloads(activeDownloads);
  m_SyncReport.SetCompletedUploads(completedUploads);
  m_SyncReport.SetCompletedDownloads(completedDownloads);
  m_SyncReport.SetNotifications(notifications);
  m_SyncReport.upC = m_UploadFiles;
  m_SyncReport.upS = m_UploadBytes;
  m_SyncReport.upBps = m_UploadRate;
  m_SyncReport.upLeft = m_UploadTimeLeft;
  m_SyncReport.dnC = m_DownloadFiles;
  m_SyncReport.dnS = m_DownloadBytes;
  m_SyncReport.dnBps = m_DownloadRate;
  m_SyncReport.dnLeft = m_DownloadTimeLeft;
  m_SyncReport.allLeft = m_TimeLeft;
  m_SyncReport.allB = m_BytesLeft;
  m_SyncReport.allF = m_FilesLeft;
  CClientConfiguration* settings = g_ServiceSettings();
  // Posting comes last, so that the report goes out with all the fields set above.
  m_SyncReport.SetProjectFolderAndPost(settings ? settings->GetString(L"projects_folderpath") : std::wstring(), board);
}

// Returns a copy, so the caller can read it without the lock while later ticks change the
// original.
SyncProgressReport CProjectSyncFileData::LastReport() {
  CSLockGuard guard(*this);
  return m_Report;
}

// Stops at zero, since a file can be larger than what the engine still had counted. If the bytes
// reach zero, Side switches to the active records for both figures.
void CProjectSyncFileData::DecrementDownloadCounters(int64_t size) {
  m_EngineDownloadFiles = std::max<int64_t>(0, m_EngineDownloadFiles - 1);
  m_EngineDownloadBytes = std::max<int64_t>(0, m_EngineDownloadBytes - size);
  UpdateScores();
}

void CProjectSyncFileData::DecrementUploadCounters(int64_t size) {
  m_EngineUploadFiles = std::max<int64_t>(0, m_EngineUploadFiles - 1);
  m_EngineUploadBytes = std::max<int64_t>(0, m_EngineUploadBytes - size);
  UpdateScores();
}

void CProjectSyncFileData::UpdateScores() {
  // Done before the board is checked, so the getters have current figures even without a
  // scoreboard.
  Recalculate();
  CTarvoScoreboard* board = g_ServiceScoreboard();
  if (board == nullptr) return;
  // The activity flag depends on bytes alone, so transfers with no bytes left do not raise it.
  board->SetSyncTransfer(m_UploadFiles, m_UploadBytes, m_DownloadFiles, m_DownloadBytes,
                         m_UploadBytes > 0 || m_DownloadBytes > 0);
}

namespace {

// Computes the figures of one direction; it is a template because uploads are keyed by path and
// downloads by id. Without engine bytes, two files with 4 of 10 and 0 of 20 bytes done give 2
// files and 26 bytes. If the engine counts 3 files and 1000 bytes and 300 are done, the result is
// 3 files and 700 bytes.
template <typename Map>
void Side(const Map& active, CBandwidthRecord& meter, int64_t engineFiles, int64_t engineBytes, int64_t& files,
          int64_t& bytes, double& rate, int64_t& timeLeft) {
  int64_t done = 0, left = 0;
  for (const auto& entry : active) {
    done += entry.second.bytesDone;
    left += entry.second.fileSize - entry.second.bytesDone;
  }
  if (engineBytes <= 0) {
    files = static_cast<int64_t>(active.size());
    bytes = left;
  } else {
    files = engineFiles;
    bytes = std::max<int64_t>(0, engineBytes - done);  // more sent than the engine counted: none left
  }
  // The meter is moved to the current second before its rate is read, so that idle time counts
  // too.
  meter.Advance(GetTickCount() / 1000);
  rate = meter.GetBytesPerSecond(0);
  // Whole seconds, rounded down: 700 bytes at 200 per second give 3. A time of 0 can also mean
  // that there is no rate to estimate from.
  timeLeft = rate > 0 ? static_cast<int64_t>(static_cast<double>(bytes) / rate) : 0;
}

}  // namespace

void CProjectSyncFileData::Recalculate() {
  Side(m_Uploads, m_UploadMeter, m_EngineUploadFiles, m_EngineUploadBytes, m_UploadFiles, m_UploadBytes,
       m_UploadRate, m_UploadTimeLeft);
  Side(m_Downloads, m_DownloadMeter, m_EngineDownloadFiles, m_EngineDownloadBytes, m_DownloadFiles,
       m_DownloadBytes, m_DownloadRate, m_DownloadTimeLeft);
  // Both directions run side by side, so the longer one decides: 30 and 50 seconds give 50, while
  // bytes and files are added up.
  m_TimeLeft = std::max(m_UploadTimeLeft, m_DownloadTimeLeft);
  m_BytesLeft = m_UploadBytes + m_DownloadBytes;
  m_FilesLeft = m_UploadFiles + m_DownloadFiles;
}

// Returns what the last Recalculate stored and computes nothing itself; the lock keeps the read
// from meeting a recalculation on another thread.
int64_t CProjectSyncFileData::UploadFilesLeft() {
  CSLockGuard guard(*this);
  return m_UploadFiles;
}
int64_t CProjectSyncFileData::UploadBytesLeft() {
  CSLockGuard guard(*this);
  return m_UploadBytes;
}
int64_t CProjectSyncFileData::DownloadFilesLeft() {
  CSLockGuard guard(*this);
  return m_DownloadFiles;
}
int64_t CProjectSyncFileData::DownloadBytesLeft() {
  CSLockGuard guard(*this);
  return m_DownloadBytes;
}
