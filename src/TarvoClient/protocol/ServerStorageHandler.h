// The session controller's share reporting: it decides when a share-info document is due (after the
// login, when the server asks, when shares were touched, when the report timer expires), refuses a new
// one while the answer to the previous one is awaited, and turns the server's answer to it into the
// share storage's end of sync (IShareReportTarget):
//
//   handler.SendShareInfo(true);            // the share storage sends a document, then
//   handler.SetPendingShareInfo(id);        //   reports its message id back
//   handler.OnShareInfoOk(id, "OK;42");     // the server accepted it: sequence 42
//
// Callable from any thread. The lock guards the pending id against concurrent reports; the pending id
// is also written without it (SetPendingShareInfo, Reset), hence atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Core/CSLockable.h"
#include "Core/LogFile.h"
#include "Core/RFThread.h"
#include "Core/TimeTool.h"
#include "protocol/ServerCtrlModule.h"

class ServerCtrl;

class CServerStorageHandler : public IServerCtrlModule, public CSLockable {
 public:
  // controller: the owner (borrowed; null in tests: always running). Starts reset.
  explicit CServerStorageHandler(ServerCtrl* controller);
  CServerStorageHandler(const CServerStorageHandler&) = delete;
  CServerStorageHandler& operator=(const CServerStorageHandler&) = delete;

  // At every session reset: no answer is awaited any more.
  void Reset() override;

  // The storage services' timer tick (about once a second while connected): takes the share storage
  // from sync-requested or normal-running to busy, reports when it asked, when shares were touched or
  // when the report timer expired, and gives busy back. Returns 0.
  int VerifySendShareInfo();
  // Asks the share storage for a document; false while the controller does not run or an answer is
  // awaited (logged with the pending id).
  bool SendShareInfo(bool onlyChanged);
  // The server's report interval; -1 stops the reporting timer.
  void StartShareReporting(int64_t seconds);
  // The report timer's time-out while it runs, else -1.
  int64_t GetReportInterval();
  // Shares changed outside the watches (configuration changed, files restored or received).
  void MarkSharesTouched();
  // The share storage handed the document over as this message: its answer is awaited from now on
  // and the report timer starts again.
  void SetPendingShareInfo(int32_t messageId);
  int32_t GetPendingShareInfo() const { return m_pendingShareInfoId.load(); }
  // No answer is awaited any more; a failure also resets the share-info sequence.
  void ClearPending(bool succeeded);
  // False while an answer is awaited or the share storage is sync-dirty.
  bool IsSyncOk();

  // The server's srv_ok / srv_error: true when it answered the pending document (and was handled).
  // The srv_ok payload is "<anything>[;<sequence>]"; sequence "0" is a refusal.
  bool OnServerOk(int32_t messageId, const std::string& payload);
  bool OnServerError(int32_t messageId);

  // The report after an accepted login. sameClientId: the login kept the client id; sharesReported:
  // the controller's flag that this agent's shares were reported in an earlier session (cleared when
  // the last report is not known to be good; set again at the end of the login by the caller).
  void ReportAfterLogin(bool sameClientId, bool& sharesReported);

 private:
  ServerCtrl* m_controller;  // borrowed
  LogClient m_log{"Com"};
  LockingTimeTool m_reportTimer;
  std::atomic<int64_t> m_reportInterval{0};
  std::atomic<int32_t> m_pendingShareInfoId{0};
  EventObject m_sharesTouched{true};
};
