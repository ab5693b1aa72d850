// CScoreboardSyncReport ("SyncStatusReport") carries the progress of two-way sync from the service's
// progress tracker to the project status page: the uploads and downloads in progress, those completed
// since the previous report, the sync engine's item notifications and the counters per direction and
// overall. Posting empties it, so each completed transfer and each notification is reported once.
//
//   report.SetActiveUploads(uploads);
//   report.upC = 1;
//   report.SetProjectFolderAndPost(L"C:\\Projects", scoreboard);   // written out, then emptied
//
// Below the envelope's "object" element, in this order: "ActiveUploads", "ActiveDownloads",
// "CompletedUploads", "CompletedDownloads" (each only when not empty, one "rec" per record),
// "Notifications" (one "Item" per notification, attributes sync and extra, the path as text), the
// counters, "mpf" and "real" (always written true). Fields are the report fields' form
// (ScoreboardNotification.h): a 0, an empty text and a false are left out; the rates travel as whole
// numbers. An active download is keyed by its context: "idx" carries the key's low 32 bits, "ctx" the
// whole context. Every operation holds the report's re-entrant lock.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Core/CSMultiLockable.h"
#include "scoreboard/ScoreboardNotification.h"

struct SyncUploadRecord {
  int64_t lastUpdate = 0;  // "updateL", seconds since 1970
  std::wstring fileName;   // "nameF"
  int64_t fileSize = 0;    // "fileS"
  int64_t bytesCompleted = 0;  // "bytesC"
  int64_t offset = 0;      // "offset": where this upload started
  bool complete = false;   // "comp"
  bool completeOk = false; // "compOK"
  std::wstring status = L"NEW";  // "stat"
};

struct SyncDownloadRecord {
  int64_t lastUpdate = 0;  // "updateL"
  int64_t context = 0;     // "ctx": the library's request id
  int64_t fileSize = 0;    // "fileS"
  int64_t bytesCompleted = 0;  // "bytesC"
  std::wstring fileName;   // "nameF"
  bool complete = false;   // "comp"
  bool completeOk = false; // "compOK"
  std::wstring status = L"NEW";  // "stat"
  std::wstring changedBy;  // "cby"
};

struct SyncNotificationItem {
  std::wstring text;   // the item's path
  int32_t sync = 0;    // the item-status code
  std::wstring extra;  // its detail text
};

class CScoreboardSyncReport : public CStreamableScoreboardNotification {
 public:
  static const wchar_t* const kName;

  CScoreboardSyncReport();
  ~CScoreboardSyncReport() override;
  CScoreboardSyncReport(const CScoreboardSyncReport&) = delete;
  CScoreboardSyncReport& operator=(const CScoreboardSyncReport&) = delete;

  // Empties the containers, the counters and the projects folder; the received flag stays.
  void Reset();
  // Copies everything of the source (this report's lock first, then the source's).
  void CopyFrom(CScoreboardSyncReport& source);
  void SetActiveUploads(const std::map<std::wstring, SyncUploadRecord>& uploads);
  void SetActiveDownloads(const std::map<int64_t, SyncDownloadRecord>& downloads);
  void SetCompletedUploads(const std::list<SyncUploadRecord>& uploads);
  void SetCompletedDownloads(const std::list<SyncDownloadRecord>& downloads);
  void SetNotifications(const std::vector<SyncNotificationItem>& notifications);
  // Sets the projects folder and posts the report, which then empties it.
  void SetProjectFolderAndPost(const std::wstring& projectFolder, CScoreboard* scoreboard);

  void OnPosted() override;
  std::wstring GetTypeName() const override { return kName; }
  std::wstring GetName() const override { return kName; }
  void WriteXml(CXmlWriter& writer) override;
  // Always true; missing lists and fields leave the members empty or 0.
  bool ReadXml(const XMLElement& object) override;

  // The containers, each read under the lock.
  std::map<std::wstring, SyncUploadRecord> ActiveUploads();
  std::map<int64_t, SyncDownloadRecord> ActiveDownloads();
  std::list<SyncUploadRecord> CompletedUploads();
  std::list<SyncDownloadRecord> CompletedDownloads();
  std::vector<SyncNotificationItem> Notifications();

  // The lock that guards the counters below, which the owner sets and reads directly.
  CSMultiLockable& Lock() { return m_lock; }
  int64_t upC = 0, upS = 0, upLeft = 0;
  double upBps = 0;
  int64_t dnC = 0, dnS = 0, dnLeft = 0;
  double dnBps = 0;
  int64_t allLeft = 0, allB = 0, allF = 0;
  std::wstring projectFolder;  // "mpf"
  bool received = false;       // "real": true in every report read from XML

 private:
  CSMultiLockable m_lock;
  std::map<std::wstring, SyncUploadRecord> m_activeUploads;
  std::map<int64_t, SyncDownloadRecord> m_activeDownloads;
  std::list<SyncUploadRecord> m_completedUploads;
  std::list<SyncDownloadRecord> m_completedDownloads;
  std::vector<SyncNotificationItem> m_notifications;
};
