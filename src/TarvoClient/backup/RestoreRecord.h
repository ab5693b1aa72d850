// The progress record of one restore that the server drives on this computer, and the parts it is made
// of: the state, one file transfer (RestoreFileEntry) and the progress figures (RestoreStat). The
// service side keeps one record per open restore in its restore table (backup/RestoreTable.h) and posts
// it as the scoreboard notification "RestoreRecord"; the interactive agent reads it back from there.
//
// Its XML form is the element "session":
//
//   <session requested-byte-count="R" requested-file-count="F" path="P" id="7" current-byte-count="C"
//    current-file-count="N" failed-file-count="0" state="running"><aFiles><transferDescriptor ...>path
//   </transferDescriptor>LF</aFiles>LF<cFolders><folder>\sub</folder>LF</cFolders>LF<cFiles>...</cFiles>LF
//   <stat rBytes=".." cBytes=".." rFiles=".." cFiles=".." cFolders=".." secsLeft=".." bps=".."></stat>LF
//   </session>LF
//
// Each written form carries only the files and folders completed since the form before: writing empties
// those two lists. A record is a value without a lock; its owner guards it (the table does).
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "protocol/network/BandwidthRecord.h"
#include "scoreboard/ScoreboardNotification.h"

class CXmlWriter;
class XMLElement;

// The state of a restore, as a number and as the text of its XML form.
enum RestoreState : int32_t {
  RestoreStateUnknown = 0,
  RestoreStateRunning = 1,
  RestoreStateCancelled = 2,
  RestoreStateError = 3,
  RestoreStateDisconnect = 4,
  RestoreStateCompleted = 5,
  RestoreStatePendingComplete = 6,
};

// "unknown", "running", "cancelled", "error", "disconnect", "completed", "pending-complete"; any other
// value writes "unknown".
std::wstring RestoreStateToText(int32_t state);
// The value of one of those texts, matched exactly (case counts); any other text reads as 0.
int32_t RestoreStateFromText(const std::wstring& text);

// a + b, or the 64-bit limit it passes: the counts come from the server, whose figures near the limit
// must not wrap the sums of the progress shown.
int64_t AddRestoreCounts(int64_t a, int64_t b);
// a - b in the same way.
int64_t SubtractRestoreCounts(int64_t a, int64_t b);

// One file transfer of a restore.
struct RestoreFileEntry {
  int32_t messageId = 0;  // the server's srv_req_restore_file message: names the transfer to the inbox
  int32_t fileId = 0;     // the server's "file-id"
  int32_t restoreId = 0;
  int64_t fileSize = 0;     // as the server announced it
  int64_t startOffset = 0;  // where a resumed download starts; 0 for a new one
  std::wstring localPath;   // the sanitised destination of the file on this computer
  std::wstring fileDate;    // the server's "timestamp" text, unchanged
  int64_t bytesTransferred = 0;
  bool error = false;  // carried through the XML form only
  bool resumed = false;

  // Ids, file size, start offset, bytes transferred, error and resumed agree (the texts are not compared).
  bool operator==(const RestoreFileEntry& other) const;

  // The element "transferDescriptor" with the local path as its text.
  void WriteXml(CXmlWriter& writer) const;
  // False (nothing read) when the element is not a "transferDescriptor".
  bool ReadXml(const XMLElement& element);
};

// The progress figures of a restore.
struct RestoreStat {
  int64_t requestedBytes = 0;
  int64_t currentBytes = 0;
  int64_t requestedFiles = 0;
  int64_t currentFiles = 0;
  int64_t completedFolders = 0;
  int64_t secondsLeft = 0;
  int64_t bytesPerSecond = 0;

  // How far the restore is, 0 to 100: by the bytes when any are requested, else by the files, else 0.
  int GetPercent() const;
};

class CRestoreRecord : public CStreamableScoreboardNotification {
 public:
  // An empty record, to be read from XML (a bandwidth window of 60 s).
  CRestoreRecord();
  // The record of a restore just opened or resumed: state running, counters zero, a 15 s window.
  CRestoreRecord(int32_t restoreId, int32_t startMessageId, const std::wstring& path, int64_t requestedBytes,
                 int64_t requestedFiles);
  // Takes every field, lists and bandwidth samples included; a copy that does not Compare equal to its
  // source is reported as the failed check "Compare( other)" (the copy stands).
  CRestoreRecord(const CRestoreRecord& other);
  CRestoreRecord& operator=(const CRestoreRecord& other);
  ~CRestoreRecord() override;

  // Ids, path, requested and current counts agree, and every active entry of this record has an equal
  // entry among the other's.
  bool Compare(const CRestoreRecord& other) const;

  // Appends the entry unless an active entry has the same local path (exact text).
  void AddActiveFile(const RestoreFileEntry& entry);
  // Removes the active entry with the entry's local path, if any.
  void RemoveActiveFile(const RestoreFileEntry& entry);
  // Moves the active entry of the local path to the completed files (false when none is active), then
  // counts the entry's announced size and one file; false, counting nothing, when the file cannot be
  // read on disk. A size on disk other than the announced one is logged ("CRR") and counted as announced.
  bool CompleteFile(const RestoreFileEntry& entry);
  // Removes the active entry of the local path and counts a failed file when there was one; always false.
  bool FailFile(const RestoreFileEntry& entry);
  // The path is the record's path or lies inside it (letter case ignored).
  bool CoversPath(const std::wstring& path) const;
  // Appends copies of the active entries.
  void CollectActiveFiles(std::list<RestoreFileEntry>& list) const;
  // Replaces the list's contents by the active entries.
  void GetActiveFiles(std::list<RestoreFileEntry>& list) const;
  // Posts the record on the service engine's scoreboard (nothing while there is none).
  void PostToScoreboard();
  bool GetBytesTransferred(const std::wstring& localPath, int64_t& bytes) const;
  bool HasTransfer(int32_t messageId) const;
  bool GetTransfer(int32_t messageId, RestoreFileEntry& entry) const;
  // Counts the bytes in the bandwidth record (always), then adds them to the active entry of the
  // message id; false when there is none.
  bool AddTransferBytes(int32_t messageId, int64_t bytes);
  // Counts a folder and keeps its path without the record path's length in front.
  void AddCompletedFolder(const std::wstring& folderPath);
  // Empties the active files; the state becomes cancelled.
  void Cancel();
  // Computes the stat (see the .cpp) and returns it.
  const RestoreStat& FillStat();

  // The scoreboard notification: type and name "RestoreRecord".
  std::wstring GetTypeName() const override;
  std::wstring GetName() const override;
  // Fills the stat, writes the "session" element, then empties the completed files and folders.
  void WriteXml(CXmlWriter& writer) override;
  // Reads the child "session" of the element; false when there is none or it does not read.
  bool ReadXml(const XMLElement& object) override;
  // Writes the "session" element as it stands (the completed lists stay): the developer's dump.
  void WriteSession(CXmlWriter& writer) const;
  // Reads a "session" element; false (nothing read) when it has another name.
  bool ReadSession(const XMLElement& session);

  int32_t restoreId = 0;
  int32_t startMessageId = 0;
  int32_t state = RestoreStateUnknown;
  std::wstring path;
  int64_t requestedBytes = 0;
  int64_t requestedFiles = 0;
  int64_t currentBytes = 0;
  int64_t currentFiles = 0;
  int64_t failedFiles = 0;
  int64_t completedFolders = 0;
  std::list<RestoreFileEntry> activeFiles;
  std::list<RestoreFileEntry> completedFiles;
  std::list<std::wstring> completedFolderPaths;
  CBandwidthRecord bandwidth;
  RestoreStat stat;

 private:
  std::list<RestoreFileEntry>::iterator FindActive(const std::wstring& localPath);
  std::list<RestoreFileEntry>::const_iterator FindActive(int32_t messageId) const;
};
