// The engine's table of expected local changes: for five minutes after the engine itself changed an
// item on the local disk (placed a download, made a folder, renamed for a conflict), the item's record
// holds the modification time and size the engine expects there. The scan processing and the watcher
// handling ask the table before they treat a report of that item as the user's change, and keep the
// record in step with the disk. Nothing of it is stored in the database.
//
//   updated.Expect(item->GetId(), mtime, size);                 // the engine wrote the file
//   if (updated.CheckWatchedItem(folderPath, *item, entry)) ... // the watcher saw the engine's change
//
// A record counts until its expires time (written + 300 s) has passed; the check that meets an expired
// record removes it, and so does PurgeExpired. Engine thread only; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "windows/Timers.h"

namespace tarvo::sync {

class CSyncItem;
struct SFileEntry;

class CUpdatedItems {
 public:
  // Seconds since 1970; the system clock unless a test gives its own.
  using Clock = std::function<int64_t()>;
  static constexpr int64_t kLifetimeSeconds = 300;

  explicit CUpdatedItems(Clock clock = Clock());
  // Cancels the purge timer.
  ~CUpdatedItems();
  CUpdatedItems(const CUpdatedItems&) = delete;
  CUpdatedItems& operator=(const CUpdatedItems&) = delete;

  // The engine changed the item on disk: its record becomes {now + 300, mtime, size}, replacing any
  // earlier one. An mtime of 0 stands for "not known" and makes the next scan re-read the disk.
  void Expect(int64_t itemId, int64_t mtime, int64_t size);
  // A scanned entry of an item found in the database. True (the scan may take the entry as it is) when
  // the item has no record or an expired one (removed), or the entry shows the recorded mtime and size;
  // otherwise the entry is read anew from the disk (its empty name becoming the item's) and the record
  // takes what it shows: true, or false when the read fails (the record stays).
  bool CheckScannedItem(const std::string& folderPath, const CSyncItem& item, SFileEntry& entry);
  // A watcher event of an item found in the database. True only when a live record exists and the item
  // could be read anew from the disk: the entry holds what it shows (its empty name becoming the item's)
  // and the record follows. An expired record, or one whose item cannot be read, is removed: false.
  bool CheckWatchedItem(const std::string& folderPath, const CSyncItem& item, SFileEntry& entry);
  // A delete notification for a path. False when the path is really gone. Otherwise the entry is read
  // anew and, when the item has a record, the record follows it (the entry's empty name becoming the
  // path's last component): true.
  bool CheckDeletedPath(const std::string& path, int64_t itemId, SFileEntry& entry);
  // Removes every expired record.
  void PurgeExpired();
  // Empties the table and cancels the purge timer (the engine starting, or stopping its core).
  void Clear();

  // The purge timer's key in the engine's timer table; the table's own operations never arm it.
  CTarget& PurgeTimer() { return m_PurgeTimer; }
  bool Has(int64_t itemId) const { return m_Entries.count(itemId) != 0; }
  size_t Size() const { return m_Entries.size(); }

 private:
  struct SRecord {
    int64_t expires;
    int64_t mtime;
    int64_t size;
  };
  using Entries = std::map<int64_t, SRecord>;

  int64_t Now() const;
  bool IsExpired(const SRecord& record) const { return record.expires < Now(); }
  // The record takes the entry's mtime and size and lives another 300 s.
  void Refresh(SRecord& record, const SFileEntry& entry) const;
  void OnPurgeTimer(CTarget&) { PurgeExpired(); }

  Entries m_Entries;
  Clock m_Clock;
  CTarget m_PurgeTimer{this, &CUpdatedItems::OnPurgeTimer};
};

}  // namespace tarvo::sync
