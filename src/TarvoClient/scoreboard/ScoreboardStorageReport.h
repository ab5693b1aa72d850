// CScoreboardStorageReport ("CScoreboardStorageReport") carries the progress of the backup upload from
// the service engine to whoever shows it: the run's counters, the storage figures the server last
// reported (CStorageParams), the files in progress and the files completed since the previous post,
// which posting empties, so that each completed file is reported once.
//
//   report.AddActiveFile(L"C:\\Docs\\a.txt", 512, 1024, 50, L"");
//   report.AddCompletedFile(L"C:\\Docs\\b.txt", 2048);
//   report.PostTo(scoreboard);              // written out now; the completed files are emptied
//
// Below the envelope's "object" element, in this order: "FilesA" and "FilesC" (each only when not
// empty, one "rec" per file; "FilesA" also holds the rows written ahead, activeFileRecords), the counters, "SyncReq", "alive" (always written true) and "StorParams"
// (always written). Every field is the report fields' form (ScoreboardNotification.h): a 0, an empty
// text and a false are left out. Element names are case-sensitive: "FilesC" is the list, "filesC" the
// counter. The report has no lock; its owner guards it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scoreboard/ScoreboardNotification.h"

// The storage figures of the server's store status.
struct CStorageParams {
  int64_t bytesTotal = 0;
  int64_t bytesTotalOffline = 0;
  int64_t bytesStored = 0;
  int64_t bytesStoredOffline = 0;
  int64_t filesTotal = 0;
  int64_t filesTotalOffline = 0;
  int64_t filesStored = 0;
  int64_t filesStoredOffline = 0;
  int64_t secsToNextUpload = 0;
  int64_t filesBanned = 0;
  std::wstring infoUrl;
  bool localSource = false;  // never set from the server's message
  std::wstring warningUrl;
  std::wstring warningMessage;

  // The address of the backup's problem page: the warning's, else the information page's.
  std::wstring GetWarningUrl() const { return warningUrl.empty() ? infoUrl : warningUrl; }
};

struct StorageActiveFile {
  std::wstring name;
  int64_t bytesTransferred = 0;
  int64_t fileSize = 0;
  int32_t percent = 0;
  std::wstring status;  // empty for the storage manager's own uploads
};

// The "rec" element of one file in progress, as the report writes it in "FilesA" (a 0 and an empty
// status are left out).
void WriteActiveFileRecord(CXmlWriter& writer, const std::wstring& name, int64_t bytesTransferred, int64_t fileSize,
                           int32_t percent, const std::wstring& status);

struct StorageCompletedFile {
  std::wstring name;
  int64_t fileSize = 0;
};

class CScoreboardStorageReport : public CStreamableScoreboardNotification {
 public:
  // Its name and its type.
  static const wchar_t* const kName;

  CScoreboardStorageReport() { Reset(); }
  CScoreboardStorageReport(const CScoreboardStorageReport&) = default;
  CScoreboardStorageReport& operator=(const CScoreboardStorageReport&) = default;
  ~CScoreboardStorageReport() override { Reset(); }

  // Every figure 0, both flags false, new storage parameters, both lists empty.
  void Reset();
  // Append one record each; always true.
  bool AddActiveFile(const std::wstring& name, int64_t bytesTransferred, int64_t fileSize, int32_t percent,
                     const std::wstring& status);
  bool AddCompletedFile(const std::wstring& name, int64_t fileSize);
  // Empties both forms of the files in progress (activeFiles and activeFileRecords).
  void ClearActiveFiles();

  // Empties the completed files.
  void OnPosted() override { completedFiles.clear(); }
  std::wstring GetTypeName() const override { return kName; }
  std::wstring GetName() const override { return kName; }
  void WriteXml(CXmlWriter& writer) override;
  // Missing fields read as 0, false or empty; without "StorParams" the storage parameters stay. A walk
  // over "FilesA" or "FilesC" ends at the first node that is not an element. Always true.
  bool ReadXml(const XMLElement& object) override;

  int32_t bytesPerSecond = 0;
  int32_t percent = 0;
  int64_t filesCompleted = 0;
  int64_t filesTotal = 0;
  int64_t bytesCompleted = 0;
  int64_t bytesTotal = 0;
  int64_t bytesLeft = 0;
  int64_t secondsLeft = 0;
  int64_t filesLeft = 0;
  bool syncRequired = false;
  bool alive = false;  // true in every report read from XML
  CStorageParams storageParams;
  std::vector<StorageActiveFile> activeFiles;
  // Files in progress written ahead: "rec" elements as WriteActiveFileRecord writes them, which "FilesA"
  // holds after the rows of activeFiles. A source of many rows that seldom change (the push items
  // waiting for their turn) keeps each row's bytes and appends them here, so that a report costs what
  // changed. A report read from XML has every row in activeFiles and none here.
  std::string activeFileRecords;
  std::vector<StorageCompletedFile> completedFiles;
};
