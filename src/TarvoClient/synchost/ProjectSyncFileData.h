// CProjectSyncFileData tracks the sync transfers of the sync-engine host: it learns when a download or
// an upload starts, advances, ends or fails, and how many files and bytes the engine still has to move
// (SetEngineCounters), keeps per-transfer records and throughput meters, and sets the sync progress
// scores ("files.sync.upload", "bytes.sync.upload", "files.sync.download", "bytes.sync.download",
// "bool.sync.active") on the service scoreboard. Finished transfers and item notifications wait for the
// next maintenance tick (Update), which hands them to the report once and publishes them with the
// figures as "SyncStatusReport" on the service scoreboard.
//
//   CProjectSyncFileData progress;
//   progress.OnPushQueued(L"C:\\P\\a.doc", 10, 0);
//   progress.OnPushProgress(L"C:\\P\\a.doc", 5);     // "bytes.sync.upload" is now 5
//   progress.OnPushDone(L"C:\\P\\a.doc");
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "protocol/network/BandwidthRecord.h"
#include "scoreboard/ScoreboardSyncReport.h"

// One upload or download.
struct SyncTransferRecord {
  int64_t lastUpdate = 0;  // seconds since 1970 ("updateL")
  int64_t context = 0;     // downloads: the download's id ("ctx")
  int64_t fileSize = 0;    // "fileS"
  int64_t bytesDone = 0;   // "bytesC"; uploads start at the start offset
  int64_t startOffset = 0; // uploads ("offset")
  std::wstring name;       // "nameF"
  bool completed = false;  // "comp"
  bool completedOk = false;  // "compOK"
  std::wstring status;     // "NEW", "OK" or the error text ("stat")
  std::wstring changedBy;  // downloads ("cby")
};

struct SyncItemNotification {
  int32_t statusType = 0;
  std::wstring path;
  std::wstring changedBy;
};

// What one maintenance tick reports: the transfers that ended since the last tick (each once), the
// active ones and the item notifications.
struct SyncProgressReport {
  std::list<SyncTransferRecord> finishedDownloads;  // "sync_down"
  std::list<SyncTransferRecord> finishedUploads;    // "sync_up"
  std::vector<SyncItemNotification> notifications;
  std::map<int64_t, SyncTransferRecord> activeDownloads;
  std::map<std::wstring, SyncTransferRecord> activeUploads;
};

class CProjectSyncFileData : public CSLockable {
 public:
  CProjectSyncFileData();
  virtual ~CProjectSyncFileData() = default;

  void OnDownloadStarted(int64_t id, const std::wstring& path, int64_t size, int64_t present,
                         const std::wstring& changedBy);
  void OnDownloadProgress(int64_t id, int64_t bytes);
  void OnDownloadComplete(int64_t id);
  void OnDownloadFailed(int64_t id);
  // size -1: read from the file on disk.
  void OnPushQueued(const std::wstring& path, int64_t size, int64_t offset);
  void OnPushProgress(const std::wstring& path, int64_t bytes);
  void OnPushDone(const std::wstring& path);
  void OnPushFailed(const std::wstring& path, const std::wstring& error);
  void AddItemNotification(int32_t statusType, const std::wstring& path, const std::wstring& changedBy);
  // The engine's own counts of what is left to move.
  void SetEngineCounters(int64_t downloadFiles, int64_t downloadBytes, int64_t uploadFiles, int64_t uploadBytes);
  // Forgets every transfer and the engine's counts (the server link came up or went down).
  void Reset();
  // The maintenance tick: recomputes the figures and hands what happened since the last tick to the
  // report (ended transfers and notifications once each).
  virtual void Update();
  // The hooks for cache work (requested; acquired or failed); they change nothing.
  void OnCacheRequested() { CSLockGuard guard(*this); }
  void OnCacheEnded() { CSLockGuard guard(*this); }

  // The figures of the last computation.
  int64_t UploadFilesLeft();
  int64_t UploadBytesLeft();
  int64_t DownloadFilesLeft();
  int64_t DownloadBytesLeft();
  // The report of the last Update.
  SyncProgressReport LastReport();

  // For tests: the clock in seconds since 1970.
  void SetClockForTests(std::function<int64_t()> clock) { m_Clock = std::move(clock); }

 private:
  int64_t Now() const;
  void DecrementDownloadCounters(int64_t size);
  void DecrementUploadCounters(int64_t size);
  void UpdateScores();
  void Recalculate();
  // Posts what the last Update handed over, with the figures (under the tracker's lock).
  void Publish();

  SyncProgressReport m_Report;
  int64_t m_UploadFiles = 0, m_UploadBytes = 0, m_UploadTimeLeft = 0;
  double m_UploadRate = 0;
  int64_t m_DownloadFiles = 0, m_DownloadBytes = 0, m_DownloadTimeLeft = 0;
  double m_DownloadRate = 0;
  int64_t m_TimeLeft = 0, m_BytesLeft = 0, m_FilesLeft = 0;
  int64_t m_EngineDownloadFiles = 0, m_EngineDownloadBytes = 0, m_EngineUploadFiles = 0, m_EngineUploadBytes = 0;
  std::map<int64_t, SyncTransferRecord> m_Downloads;
  std::list<SyncTransferRecord> m_FinishedDownloads;
  CBandwidthRecord m_DownloadMeter{15, L"sync-download"};
  std::map<std::wstring, SyncTransferRecord> m_Uploads;
  std::list<SyncTransferRecord> m_FinishedUploads;
  CBandwidthRecord m_UploadMeter{15, L"sync-upload"};
  std::vector<SyncItemNotification> m_Notifications;
  std::function<int64_t()> m_Clock;
  CScoreboardSyncReport m_SyncReport;
};
