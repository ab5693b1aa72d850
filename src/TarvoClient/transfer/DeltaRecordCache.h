// The delta record of each pushed file: the hash file of the version the server holds (committed) and
// the one made for the push under way (pending), kept with the delta configuration in
// "<configuration folder>\lfs\deltaconf.xml". The clean-up drops records whose base is gone or older
// than the configuration's maximum age, and hash files of the folder that no record names.
// A commit is kept at once, for the price of one short write: it appends the record as it now is to the
// commit journal "<configuration folder>\lfs\deltaconf.journal" (synced), which Load replays over the
// record file and a save of the record file empties. The record file keeps its form and its pacing.
// Each public operation takes the cache's lock (and then, where needed, the configuration's); the dirty
// and loaded flags are events, so MarkDirty and the loaded test need no lock.
#pragma once

#include <map>
#include <string>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "Core/TimeTool.h"

class DeltaConfiguration;

struct DeltaItem {
  std::wstring hash;   // full path of a hash file
  std::wstring delta;  // full path of a delta file
  std::wstring md5;    // MD5 of the content, lower-case hexadecimal
  std::wstring type;   // "native" (sent whole) or "lfs-diff"
};

struct DeltaRecord {
  DeltaItem committedItem;  // the version the server holds: the base of the next delta
  DeltaItem pendingItem;    // the version made for the push under way
};

class DeltaRecordCache {
 public:
  // configuration: stored with the records (borrowed; the engine owns both).
  explicit DeltaRecordCache(DeltaConfiguration& configuration);
  DeltaRecordCache(const DeltaRecordCache&) = delete;
  DeltaRecordCache& operator=(const DeltaRecordCache&) = delete;

  // "<configuration folder>\lfs" and the record file in it.
  static std::wstring GetDeltaFolder();
  static std::wstring GetRecordFile();
  static std::wstring GetJournalFile();

  // Reads the record file (missing or damaged: no records, the configuration as it is); then loaded.
  void Load();
  // Writes the record file when loaded and dirty (or forced). A failed write is logged and the records
  // stay dirty, so the next save tries again.
  void Save(bool force);
  // At most every 6 hours from the first call after loading: drops stale records and orphaned hash files.
  void CleanUp();
  // Stops the clean-up timer (shutdown).
  void ResetCleanUpTimer();

  bool Get(const std::wstring& path, DeltaRecord& record);
  void Set(const std::wstring& path, const DeltaRecord& record);
  // After an acknowledged push: the pending half becomes the base, kept in the journal at once; then the
  // old base's hash file is deleted (when the journal could not keep the commit, it stays until the
  // clean-up: a start before the next save still finds the old record whole). False, logged
  // "Committed FAILED: ", without a record.
  bool Commit(const std::wstring& path);
  // Deletes the record's hash files and the record; false without one. Delta files stay.
  bool Remove(const std::wstring& path);
  void MarkDirty(bool dirty);

 private:
  void RemoveLocked(const std::wstring& path);
  // Appends the record to the journal and syncs it; false (logged) when it was not kept.
  bool Journal(const std::wstring& path, const DeltaRecord& record);
  // Applies the journal's whole lines to the records; true when it held any.
  bool Replay();
  // Whether the record's base can still serve: its committed hash file (or, before the first
  // acknowledgement, its pending one) exists and is younger than the maximum age.
  bool IsUsable(const std::wstring& path, const DeltaRecord& record, int64_t now, int64_t maxAge) const;

  CSLockable m_lock;  // guards m_records and m_cleanUpTimer
  EventObject m_dirty{true};
  EventObject m_loaded{true};
  DeltaConfiguration& m_configuration;
  std::map<std::wstring, DeltaRecord> m_records;
  TimeTool m_cleanUpTimer;
};
