// The service side's table of open restores: one CRestoreRecord per restore id, found by that id, by the
// message id of one of its active transfers, or by a path it covers. The server-message handlers, the
// file inbox's callbacks and the restore manager's maintenance tick use it from different threads: every
// operation holds the table's lock from start to end, and records leave the table only as copies.
//
//   CRestoreTable table;
//   std::wstring error;
//   table.AddRestore(7, 100, L"C:\\Restore\\", 5000, 2, error);
//   table.AddActiveFile(entry);                 // entry.restoreId 7
//   table.AddTransferBytes(entry.messageId, 1000);
//   table.CompleteFile(entry);                  // counts the file once it is on disk
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "Core/CSLockable.h"
#include "backup/RestoreRecord.h"

class CXmlWriter;

class CRestoreTable {
 public:
  CRestoreTable();
  ~CRestoreTable();
  CRestoreTable(const CRestoreTable&) = delete;
  CRestoreTable& operator=(const CRestoreTable&) = delete;

  // Replaces a record of the same id by a new running one with zero counters; empties the error text.
  // Always true.
  bool AddRestore(int32_t restoreId, int32_t startMessageId, const std::wstring& path, int64_t requestedBytes,
                  int64_t requestedFiles, std::wstring& error);
  // The same, with the files and bytes completed in an earlier session counted as current.
  bool ResumeRestore(int32_t restoreId, int32_t startMessageId, const std::wstring& path, int64_t requestedBytes,
                     int64_t requestedFiles, int64_t filesCompleted, int64_t bytesCompleted, std::wstring& error);
  // State error for a non-zero reason, completed for 0; posts the record, copies it out and removes it.
  // False when the id is not in the table.
  bool EndRestore(int32_t restoreId, int32_t endReason, CRestoreRecord& record);
  // Copies the record out, then cancels it (it stays in the table); false when missing.
  bool CancelRestore(int32_t restoreId, CRestoreRecord& record);
  // Appends every active entry of every record, then removes all records.
  void CancelAll(std::list<RestoreFileEntry>& entries);
  // True when the record exists and runs. State error or disconnect sets "8:Err_InvalidRequest",
  // cancelled "9:Err_CancelledByUser"; completed, pending-complete and a missing record leave the text.
  bool CheckRestoreRunning(int32_t restoreId, std::wstring& error);
  // The record operations on the record of the entry's restore id; whether that record was found.
  bool AddActiveFile(const RestoreFileEntry& entry);
  bool FailFile(const RestoreFileEntry& entry);
  bool CompleteFile(const RestoreFileEntry& entry);
  // AddActiveFile, with a still-zero byte count starting at the start offset (a resumed download
  // counts the bytes already on disk).
  bool AddTransferFromRequest(const RestoreFileEntry& entry);
  // Removes the entry from the record that has an active transfer of its message id.
  void RemoveActiveFile(const RestoreFileEntry& entry);
  bool AddTransferBytes(int32_t messageId, int64_t bytes);
  bool GetTransfer(int32_t messageId, RestoreFileEntry& entry);
  bool AddCompletedFolder(int32_t restoreId, const std::wstring& folderPath);
  // The path of the restore, copied out; false when the id is not in the table.
  bool GetRestorePath(int32_t restoreId, std::wstring& path);
  // The bytes of the active entry of the local path in the first record that covers the path.
  bool GetBytesTransferredForPath(const std::wstring& localPath, int64_t& bytes);
  // Posts every record on the service scoreboard.
  void PostAll();
  // Over the running records: current bytes of the requested bytes in percent (0..100); false without
  // a running record or when nothing was requested.
  bool GetOverallPercent(int& percent);
  // The largest seconds-left value of the filled stats; 0 for an empty table.
  int64_t GetMaxSecondsLeft();
  // The requested bytes not yet received, over every record.
  int64_t GetTotalBytesLeft();
  // In developer mode only: "sessionTable" with every record's "session" element.
  void WriteXml(CXmlWriter& writer);

 private:
  // Under m_lock; null when none.
  CRestoreRecord* FindById(int32_t restoreId);
  CRestoreRecord* FindByMessageId(int32_t messageId);

  CSLockable m_lock;
  std::list<CRestoreRecord> m_records;  // under m_lock
};
