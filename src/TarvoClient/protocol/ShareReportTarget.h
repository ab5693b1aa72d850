// What the session controller asks of the share storage, which lives above the protocol layer: the
// share storage registers itself here when it is made and clears the registration when it goes. The
// states of the share storage's sync and dirty machines are declared here, since both sides speak them.
//
//   if (IShareReportTarget* shares = GetShareReportTarget()) shares->EndSyncOK(L"42");
//
// Every operation returns promptly; the share storage's worker does the work later.
#pragma once

#include <cstdint>
#include <string>

// The share storage's sync state; 1 to 3 and 10 are not used.
enum ShareSyncState : int32_t {
  SS_STARTUP = 0,
  SS_NORMAL_RUNNING = 4,
  SS_BUSY = 5,
  SS_SYNC_REQUESTED = 6,
  SS_SYNCING = 7,
  SS_FLUSH_XML = 8,
  SS_SHUTDOWN = 9,
  SS_XML_GENERATION = 11,
  SS_XML_GENERATION_COMPLETED = 12,
  SS_SYNC_COMPLETE_OK = 13,
  SS_SYNC_FAILED = 14,
};

// Ordered: a raise never lowers the value. Sync-dirty implies the database is to be written too.
enum ShareDirtyState : int32_t { DS_NONE = 0, DS_XML_DIRTY = 1, DS_SYNC_DIRTY = 2 };

class IShareReportTarget {
 public:
  virtual ~IShareReportTarget() = default;
  // A share-info document is wanted: complete unless changesOnly. True when asked.
  virtual bool RequestSendShareInfo(bool changesOnly) = 0;
  // A sync state (ShareSyncState) for the worker; normal-running only ends the wait for an answer.
  virtual void RequestSyncState(int32_t state, const std::wstring& reason) = 0;
  // Waits at most 100 ms for the share storage's lock; changes the state from to to when it is from.
  virtual bool CompareAndSetSyncState(int32_t from, int32_t to, const std::wstring& reason) = 0;
  // The server's answer to the document: accepted with its new sequence, or refused.
  virtual void EndSyncOK(const std::wstring& sequence) = 0;
  virtual void EndSyncFailed() = 0;
  // The share-info sequence: "0" (or empty) means none, so the next document is complete.
  virtual std::wstring GetShareInfoSequence() = 0;
  // Whether the sequence names an accepted document (neither empty nor "0").
  virtual bool HasValidShareInfoSequence() = 0;
  virtual void ResetShareInfoSequence() = 0;
};

// The registered target, or null.
IShareReportTarget* GetShareReportTarget();
// Registers the target (borrowed until replaced; null: none) and returns the previous one.
IShareReportTarget* SetShareReportTarget(IShareReportTarget* target);
// Clears the registration only when it is still the target (for the target's destructor).
void ClearShareReportTarget(IShareReportTarget* target);
