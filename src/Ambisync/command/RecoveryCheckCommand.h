// The recovery check of a project root ("RecoveryCheckCommand"): the project's local state goes to the
// server as its init document ("cl_sync_resp_init") so that the server reconciles its view with it.
// It runs for a root flagged recovery (a regular check), when the engine forces a check (repeated
// "PARENT_DELETED" refusals) and when the project list shows the project unsubscribed (a reconcile).
//
// A check waits in steps of 20 s while the directory scanner still has the project folder queued; a
// regular check whose document holds nothing the server must learn completes without a request. A
// completed check clears the root's flag recovery and holds the command 180 s (3600 s after a
// reconcile), so that further requests for the project are rate-limited. A refused document is sent
// again 60 s later. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "command/Command.h"

namespace tarvo::sync {

class CRecoveryCheckCommand : public CAgentItemCommand {
 public:
  enum EMode : int32_t {
    kRegular = 0,
    kReconcile = 1,
    kForced = 2,
    kCheckDone = 3,      // held kCheckHold
    kReconcileDone = 4,  // held kReconcileHold
  };
  static constexpr double kCheckHold = 180;
  static constexpr double kReconcileHold = 3600;
  static constexpr double kScanWait = 20;
  static constexpr double kWakeWhileScanning = 10;
  static constexpr double kErrorRetry = 60;

  explicit CRecoveryCheckCommand(int64_t rootId, int32_t mode = kRegular) : CAgentItemCommand(rootId), m_Mode(mode) {}
  const char* Name() const override;
  int32_t Mode() const { return m_Mode; }

  // A forced check: mode 2, the hold dropped unless a request is out, due now.
  void Force();
  // A reconcile: mode 1 unless a forced check is pending; after a reconcile only once its hold passed
  // (until then the command waits for the rest); due now.
  void RequestReconcile();

  void Wake(CCommandContext& context) override;
  // A project root's check is never aborted; any other item's finishes.
  void Abort(CCommandContext& context) override;

 protected:
  void Execute(CCommandContext& context) override;
  void OnCommit(CCommandContext& context, const std::string& response) override;
  void OnError(CCommandContext& context, ResponseCode code, const std::string& response) override;

 private:
  // True when no check completed yet or the seconds have passed since; otherwise waits for the rest.
  bool WaitElapsed(double seconds);
  // True once the scanner no longer has the project folder queued.
  bool WaitForScanner(CCommandContext& context);
  // The wait for the scanner: the command's own, or the shorter one of a trial run's configuration.
  static double ScannerWait(CCommandContext& context, double own);
  void RunCheck(CCommandContext& context);
  void Complete(CCommandContext& context);

  bool m_ScanPending = true;
  int32_t m_Mode;
  double m_LastCheck = 0;
};

}  // namespace tarvo::sync
