// What the session controller asks of the share storage, which lives above the protocol layer: the
// share storage registers itself here when it is made and clears the registration when it goes.
//
//   if (IShareReportTarget* shares = GetShareReportTarget()) shares->EndSyncOK(L"42");
//
// Every operation returns promptly; the share storage's worker does the work later.
#pragma once

#include <cstdint>
#include <string>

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
