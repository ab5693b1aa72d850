// The snapshot object of the shadow-copy library: one backup of the shadow-copy service (its backup
// components) taking one snapshot of one volume. Idle (no backup components) or holding an open backup
// between a successful Start and Stop. Not copyable: it owns its one reference to the backup
// components.
#pragma once

#include "UmbrakitInterface.h"

class IVssAsync;
class IVssBackupComponents;

class UMBRAKIT_API CUmbrakit final : public VssInterface {
 public:
  // The callback is borrowed and may be null.
  explicit CUmbrakit(IUmbrakitCallback* callback);
  CUmbrakit(const CUmbrakit&) = delete;
  CUmbrakit& operator=(const CUmbrakit&) = delete;

  // Runs the backup steps up to a snapshot of the volume (see UmbrakitInterface.h). Every failed step
  // logs its call's result and goes through AbortStartup.
  bool Start(const unsigned short* volume) override;
  void Stop() override;
  void DeleteSelf() override;

  // Logs "Aborting vss", aborts and releases an open backup, then reports the step and its HRESULT
  // through OnFatalError.
  void AbortStartup(const unsigned short* step, HRESULT hr);
  // True for a success code; for a failure logs the call text, " returned " and the HRESULT
  // sign-extended to 64 bits in lower-case hexadecimal ("0xffffffff80042306"), and returns false.
  bool CheckHresult(HRESULT hr, const UmbrakitString& call);
  // Enables (enable != 0) or disables one privilege of the process's token: 0, or 1627
  // (ERROR_FUNCTION_FAILED) after a LogA line naming the failed call. A partial assignment counts as
  // success.
  LONG ModifyPrivilege(const unsigned short* privilege, int enable);

  // The callback's Log and LogA, when there is a callback and a text.
  void log(const unsigned short* text);
  void logA(const char* text);
  // Logs the name alone when flags holds the bit.
  void logAttr(LONG flags, LONG bit, const unsigned short* name);
  // Logs "<name> = <value>", or "<name> not set." for a null value.
  void logProp(const unsigned short* name, const unsigned short* value);

 private:
  // Private: the object is freed by DeleteSelf.
  ~CUmbrakit();

  // A step's HRESULT checked; on failure the start is aborted with the failure text.
  bool StepSucceeded(HRESULT hr, const wchar_t* call, const wchar_t* failure);
  // A step that starts an operation: logs the progress text, starts it, logs the progress text with
  // " (waiting to complete)", waits for it and checks its outcome under operationCall.
  bool AsyncStepSucceeded(const wchar_t* progress, HRESULT (IVssBackupComponents::*begin)(IVssAsync**),
                          const wchar_t* call, const wchar_t* operationCall, const wchar_t* failure);
  // Waits for the operation without limit and releases it: the wait's failure, else its status.
  static HRESULT WaitAndRelease(IVssAsync* operation);
  bool StartSteps(const unsigned short* volume);
  void logWide(const wchar_t* text);

  IUmbrakitCallback* m_pCallback;              // borrowed, may be null
  IVssBackupComponents* m_pBackupComponents;   // one reference owned; null when idle
  GUID m_SnapshotSetId;
  GUID m_SnapShotId;
  HRESULT m_lastHresult = 0;                     // of the step called last, for an exception's report
};
