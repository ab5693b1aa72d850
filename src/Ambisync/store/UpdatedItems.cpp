/*
 * Decides whether a reported change of an item is the engine's own, by looking up its record and,
 * where needed, reading the disk again. Expect writes a record; the scan and watcher checks drop
 * it when it has expired and otherwise compare or refresh it. Each refresh also starts a new
 * lifetime, so an item that keeps being reported stays in the table.
 */
#include "store/UpdatedItems.h"

#include <ctime>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "db/SyncItems.h"
#include "windows/FileEntry.h"

namespace tarvo::sync {

CUpdatedItems::CUpdatedItems(Clock clock) : m_Clock(std::move(clock)) {}

CUpdatedItems::~CUpdatedItems() { CancelTimer(&m_PurgeTimer); }

int64_t CUpdatedItems::Now() const { return m_Clock ? m_Clock() : static_cast<int64_t>(std::time(nullptr)); }

void CUpdatedItems::Expect(int64_t itemId, int64_t mtime, int64_t size) {
  m_Entries[itemId] = {Now() + kLifetimeSeconds, mtime, size};
}

void CUpdatedItems::Refresh(SRecord& record, const SFileEntry& entry) const {
  record.mtime = entry.mtime;
  record.size = static_cast<int64_t>(entry.size);
  record.expires = Now() + kLifetimeSeconds;
}

bool CUpdatedItems::CheckScannedItem(const std::string& folderPath, const CSyncItem& item, SFileEntry& entry) {
  const int64_t id = item.GetId();
  auto found = m_Entries.find(id);
  if (found == m_Entries.end()) return true;
  SRecord& record = found->second;
  // The limit itself still counts: a record written at 1000 expires at 1300, is live at 1300 and
  // is dropped at 1301.
  if (IsExpired(record)) {
    LogInfo("Updated item expired: ID " + std::to_string(id) + " timestamp " + std::to_string(record.expires));
    m_Entries.erase(found);
    return true;
  }
  // An mtime of 0 must not match even an entry whose own mtime is 0, hence the separate test.
  if (record.mtime != 0 && record.mtime == entry.mtime && record.size == static_cast<int64_t>(entry.size)) {
    return true;
  }
  // Load leaves the name alone, so it has to be set before the path is built from it.
  if (entry.name.empty()) entry.name = item.GetEffectiveName();
  if (entry.Load(MakeAbsolutePath(folderPath, entry.name)) != os::SUCCESS) return false;
  LogInfo("Updated item adjusted: ID " + std::to_string(id) + " name " + entry.name);
  Refresh(record, entry);
  return true;
}

bool CUpdatedItems::CheckWatchedItem(const std::string& folderPath, const CSyncItem& item, SFileEntry& entry) {
  const int64_t id = item.GetId();
  auto found = m_Entries.find(id);
  if (found == m_Entries.end()) return false;
  SRecord& record = found->second;
  if (IsExpired(record)) {
    LogInfo("Updated item expired: ID " + std::to_string(id) + " timestamp " + std::to_string(record.expires) +
            " now " + std::to_string(Now()));
    m_Entries.erase(found);
    return false;
  }
  if (entry.Load(MakeAbsolutePath(folderPath, item.GetEffectiveName())) != os::SUCCESS) {
    // Without the record, later events of this item return false until the next Expect.
    m_Entries.erase(found);
    return false;
  }
  LogInfo("Updated item adjusted: ID " + std::to_string(id));
  Refresh(record, entry);
  if (entry.name.empty()) entry.name = item.GetEffectiveName();
  return true;
}

bool CUpdatedItems::CheckDeletedPath(const std::string& path, int64_t itemId, SFileEntry& entry) {
  if (entry.Load(path) != os::SUCCESS) return false;
  LogError("Deleted item adjusted: ID " + std::to_string(itemId) + " path " + path);
  auto found = m_Entries.find(itemId);
  // An item without a record gets none here, and its entry keeps the name it came with.
  if (found != m_Entries.end()) {
    Refresh(found->second, entry);
    if (entry.name.empty()) entry.name = GetFileName(path);
  }
  return true;
}

void CUpdatedItems::PurgeExpired() {
  for (auto at = m_Entries.begin(); at != m_Entries.end();) {
    // Erasing invalidates the iterator, so the walk goes on from the one erase returns.
    at = IsExpired(at->second) ? m_Entries.erase(at) : std::next(at);
  }
}

void CUpdatedItems::Clear() {
  m_Entries.clear();
  CancelTimer(&m_PurgeTimer);
}

}  // namespace tarvo::sync
