/*
 * Keeps the open restores in a list and runs each operation on them under one lock. Most calls
 * look up a record by restore id, by the message id of an active transfer or by a covered path,
 * let the record do the work and report whether it was found. A restore enters through AddRestore
 * or ResumeRestore and leaves through EndRestore, CancelAll or a new record of the same id. The
 * find helpers take no lock themselves, and the pointers they return are valid only while the
 * caller holds it.
 */
#include "backup/RestoreTable.h"

#include <algorithm>

#include "Core/XmlWriter.h"
#include "config/TarvoClientSettings.h"

namespace {

const wchar_t kInvalidRequest[] = L"8:Err_InvalidRequest";
const wchar_t kCancelledByUser[] = L"9:Err_CancelledByUser";

}  // namespace

CRestoreTable::CRestoreTable() = default;
CRestoreTable::~CRestoreTable() = default;

CRestoreRecord* CRestoreTable::FindById(int32_t restoreId) {
  for (CRestoreRecord& record : m_records)
    if (record.restoreId == restoreId) return &record;
  return nullptr;
}

// Only active transfers match, so once a file is completed, failed or removed its message id finds
// nothing here.
CRestoreRecord* CRestoreTable::FindByMessageId(int32_t messageId) {
  for (CRestoreRecord& record : m_records)
    if (record.HasTransfer(messageId)) return &record;
  return nullptr;
}

bool CRestoreTable::AddRestore(int32_t restoreId, int32_t startMessageId, const std::wstring& path,
                               int64_t requestedBytes, int64_t requestedFiles, std::wstring& error) {
  return ResumeRestore(restoreId, startMessageId, path, requestedBytes, requestedFiles, 0, 0, error);
}

bool CRestoreTable::ResumeRestore(int32_t restoreId, int32_t startMessageId, const std::wstring& path,
                                  int64_t requestedBytes, int64_t requestedFiles, int64_t filesCompleted,
                                  int64_t bytesCompleted, std::wstring& error) {
  CSLockGuard guard(m_lock);
  // Dropping the old record first keeps restore ids unique, which FindById relies on because it
  // stops at the first match. The old record's active transfers and counters go with it.
  m_records.remove_if([&](const CRestoreRecord& record) { return record.restoreId == restoreId; });
  m_records.emplace_back(restoreId, startMessageId, path, requestedBytes, requestedFiles);
  m_records.back().currentFiles = filesCompleted;
  m_records.back().currentBytes = bytesCompleted;
  error.clear();
  return true;
}

bool CRestoreTable::EndRestore(int32_t restoreId, int32_t endReason, CRestoreRecord& out) {
  CSLockGuard guard(m_lock);
  for (auto it = m_records.begin(); it != m_records.end(); ++it) {
    if (it->restoreId != restoreId) continue;
    it->state = endReason != 0 ? RestoreStateError : RestoreStateCompleted;
    it->PostToScoreboard();
    // The copy has to come before the erase, which destroys the record. Returning straight
    // afterwards matters too, as the loop would otherwise advance an erased iterator.
    out = *it;
    m_records.erase(it);
    return true;
  }
  return false;
}

bool CRestoreTable::CancelRestore(int32_t restoreId, CRestoreRecord& out) {
  CSLockGuard guard(m_lock);
  CRestoreRecord* record = FindById(restoreId);
  if (!record) return false;
  // Copied before Cancel empties the active files, so the caller still gets the transfers that
  // were under way, along with the state from before the cancel.
  out = *record;
  record->Cancel();
  return true;
}

void CRestoreTable::CancelAll(std::list<RestoreFileEntry>& entries) {
  CSLockGuard guard(m_lock);
  // The entries are gathered before the clear, which destroys them. Afterwards, late calls for
  // these restores find no record and return false.
  for (const CRestoreRecord& record : m_records) record.CollectActiveFiles(entries);
  m_records.clear();
}

bool CRestoreTable::CheckRestoreRunning(int32_t restoreId, std::wstring& error) {
  CSLockGuard guard(m_lock);
  CRestoreRecord* record = FindById(restoreId);
  // The error text stays as the caller passed it here and in the default case, so false does not
  // imply a new message.
  if (!record) return false;
  switch (record->state) {
    case RestoreStateRunning:
      return true;
    case RestoreStateError:
    case RestoreStateDisconnect:
      error = kInvalidRequest;
      return false;
    case RestoreStateCancelled:
      error = kCancelledByUser;
      return false;
    default:
      return false;
  }
}

bool CRestoreTable::AddActiveFile(const RestoreFileEntry& entry) {
  CSLockGuard guard(m_lock);
  CRestoreRecord* record = FindById(entry.restoreId);
  if (!record) return false;
  record->AddActiveFile(entry);
  return true;
}

bool CRestoreTable::FailFile(const RestoreFileEntry& entry) {
  CSLockGuard guard(m_lock);
  CRestoreRecord* record = FindById(entry.restoreId);
  if (!record) return false;
  // The record's own result is dropped: true means only that the restore was found, not that the
  // file was active. CompleteFile below does the same.
  record->FailFile(entry);
  return true;
}

bool CRestoreTable::CompleteFile(const RestoreFileEntry& entry) {
  CSLockGuard guard(m_lock);
  CRestoreRecord* record = FindById(entry.restoreId);
  if (!record) return false;
  record->CompleteFile(entry);
  return true;
}

bool CRestoreTable::AddTransferFromRequest(const RestoreFileEntry& entry) {
  RestoreFileEntry counted = entry;
  // With a start offset of 4096 and no bytes yet, the entry starts at 4096, and a first block of
  // 1000 bytes brings it to 5096. No lock is taken here because AddActiveFile takes it.
  if (counted.bytesTransferred == 0) counted.bytesTransferred = counted.startOffset;
  return AddActiveFile(counted);
}

void CRestoreTable::RemoveActiveFile(const RestoreFileEntry& entry) {
  CSLockGuard guard(m_lock);
  // The message id picks the record, but the record then removes the entry by its local path, so
  // both fields must be filled.
  if (CRestoreRecord* record = FindByMessageId(entry.messageId)) record->RemoveActiveFile(entry);
}

bool CRestoreTable::AddTransferBytes(int32_t messageId, int64_t bytes) {
  CSLockGuard guard(m_lock);
  CRestoreRecord* record = FindByMessageId(messageId);
  return record && record->AddTransferBytes(messageId, bytes);
}

bool CRestoreTable::GetTransfer(int32_t messageId, RestoreFileEntry& entry) {
  CSLockGuard guard(m_lock);
  CRestoreRecord* record = FindByMessageId(messageId);
  return record && record->GetTransfer(messageId, entry);
}

bool CRestoreTable::AddCompletedFolder(int32_t restoreId, const std::wstring& folderPath) {
  CSLockGuard guard(m_lock);
  CRestoreRecord* record = FindById(restoreId);
  if (!record) return false;
  record->AddCompletedFolder(folderPath);
  return true;
}

bool CRestoreTable::GetRestorePath(int32_t restoreId, std::wstring& path) {
  CSLockGuard guard(m_lock);
  CRestoreRecord* record = FindById(restoreId);
  if (!record) return false;
  path = record->path;
  return true;
}

bool CRestoreTable::GetBytesTransferredForPath(const std::wstring& localPath, int64_t& bytes) {
  CSLockGuard guard(m_lock);
  for (const CRestoreRecord& record : m_records)
    if (record.CoversPath(localPath)) return record.GetBytesTransferred(localPath, bytes);
  return false;
}

void CRestoreTable::PostAll() {
  CSLockGuard guard(m_lock);
  for (CRestoreRecord& record : m_records) record.PostToScoreboard();
}

bool CRestoreTable::GetOverallPercent(int& percent) {
  CSLockGuard guard(m_lock);
  // Summed as the ratio is taken, in double: the server's counts may reach the 64-bit limit together.
  double requested = 0;
  double current = 0;
  bool anyRunning = false;
  for (CRestoreRecord& record : m_records) {
    if (record.state != RestoreStateRunning) continue;
    anyRunning = true;
    const RestoreStat& stat = record.FillStat();
    requested += static_cast<double>(stat.requestedBytes);
    current += static_cast<double>(stat.currentBytes);
  }
  // Leaves percent untouched and avoids a division by zero.
  if (!anyRunning || requested == 0) return false;
  const double value = current / requested * 100.0;
  // The cast cuts off the fraction: stats of 1000 of 5000 and 2990 of 3000 bytes give 3990 / 8000,
  // 49.875, shown as 49.
  percent = static_cast<int>(std::clamp(value, 0.0, 100.0));
  return true;
}

int64_t CRestoreTable::GetMaxSecondsLeft() {
  CSLockGuard guard(m_lock);
  int64_t most = 0;
  bool first = true;
  for (CRestoreRecord& record : m_records) {
    const int64_t left = record.FillStat().secondsLeft;
    // The first record's value is taken as it is, so the starting 0 is the result only for an
    // empty table. Records of every state take part, unlike in GetOverallPercent.
    if (first || left > most) most = left;
    first = false;
  }
  return most;
}

int64_t CRestoreTable::GetTotalBytesLeft() {
  CSLockGuard guard(m_lock);
  int64_t total = 0;
  for (CRestoreRecord& record : m_records) {
    const RestoreStat& stat = record.FillStat();
    // Both helpers stop at the 64-bit limits, so huge server counts cannot wrap the total.
    total = AddRestoreCounts(total, SubtractRestoreCounts(stat.requestedBytes, stat.currentBytes));
  }
  return total;
}

void CRestoreTable::WriteXml(CXmlWriter& writer) {
  TarvoClientSettings* settings = TarvoClientSettings::Instance();
  // Checked before the lock, so outside developer mode the call writes nothing and never waits for
  // the table.
  if (!settings || !settings->IsDeveloperDebug()) return;
  CSLockGuard guard(m_lock);
  writer.StartElement(std::wstring(L"sessionTable"), true);
  for (const CRestoreRecord& record : m_records) record.WriteSession(writer);
  writer.EndElement();
}
