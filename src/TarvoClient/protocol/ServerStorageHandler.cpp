/*
 * Lets one share-info document at a time await its answer. SendShareInfo passes a request to the
 * share storage, SetPendingShareInfo records the id of the message that carried the document, and
 * OnServerOk and OnServerError act only on an answer with that id. While the id is not 0, further
 * requests are refused. An answer clears the id before the share storage learns the outcome, so a
 * request that follows from it is not turned away.
 */
#include "protocol/ServerStorageHandler.h"

#include <vector>

#include "Core/StringUtil.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ShareReportTarget.h"
#include "scoreboard/TarvoScoreboard.h"

namespace {

// Returns at least one piece, even for empty text, and keeps empty pieces: "OK;42" gives "OK" and
// "42", "OK" gives just "OK".
std::vector<std::string> SplitAtSemicolons(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at; (at = text.find(';', start)) != std::string::npos; start = at + 1) pieces.push_back(text.substr(start, at - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

CServerStorageHandler::CServerStorageHandler(ServerCtrl* controller) : m_controller(controller) { Reset(); }

void CServerStorageHandler::Reset() { m_pendingShareInfoId.store(0); }

int CServerStorageHandler::VerifySendShareInfo() {
  IShareReportTarget* shares = GetShareReportTarget();
  if (!shares) return 0;
  // Moving the state to busy claims the share storage for this tick. If neither this change nor
  // the one from normal-running succeeds, no report is requested.
  if (shares->CompareAndSetSyncState(SS_SYNC_REQUESTED, SS_BUSY, L"SH:VSSI:2")) {
    m_log.Trace(L"Sync Requested -- scan completed?");
    SendShareInfo(true);
  } else if (shares->CompareAndSetSyncState(SS_NORMAL_RUNNING, SS_BUSY, L"SH:VSSI:3")) {
    if (m_sharesTouched.IsSet()) {
      m_log.Trace(L"VerifySendShareInfo shares file touched-1");
      // Reset before the request, so that a touch arriving while it is being made stays set for a
      // later tick.
      m_sharesTouched.Reset();
      SendShareInfo(true);
    } else if (m_reportTimer.IsExpired()) {
      // Restarted before the request, so that a refused one is tried again after a full time-out
      // and not on every tick.
      m_reportTimer.Start();
      m_log.Trace(L"FolderScan timer expired");
      SendShareInfo(true);
    }
  }
  // Back to normal-running when no report was started (the request waits for the worker there).
  shares->CompareAndSetSyncState(SS_BUSY, SS_NORMAL_RUNNING, L"SH:VSSI:4");
  shares->CompareAndSetSyncState(SS_SYNC_REQUESTED, SS_NORMAL_RUNNING, L"SH:VSSI:5");
  return 0;
}

bool CServerStorageHandler::SendShareInfo(bool onlyChanged) {
  LogClient("SSH").Trace(std::wstring(L"SendShareInfo, only_changed = ") + (onlyChanged ? L"true" : L"false"));
  if (m_controller && !m_controller->IsRunning()) return false;
  CSLockGuard guard(*this);
  if (const int32_t pending = m_pendingShareInfoId.load(); pending != 0) {
    m_log.Trace(L"SendShareInfo called while waiting for server answer on shareinfo msg " + std::to_wstring(pending));
    return false;
  }
  IShareReportTarget* shares = GetShareReportTarget();
  return shares && shares->RequestSendShareInfo(onlyChanged);
}

void CServerStorageHandler::StartShareReporting(int64_t seconds) {
  if (seconds == -1) {
    m_log.Trace(L"Shares reporting stopped by service request");
    m_reportInterval.store(0);
    m_reportTimer.Reset();
    return;
  }
  m_log.Trace(L"Shares reporting started, timeout = " + std::to_wstring(seconds) + L" seconds");
  m_reportInterval.store(seconds);
  m_reportTimer.SetTimeout(seconds);
  m_reportTimer.Start();
}

int64_t CServerStorageHandler::GetReportInterval() {
  return m_reportTimer.IsStarted() ? m_reportTimer.GetTimeout() : -1;
}

void CServerStorageHandler::MarkSharesTouched() { m_sharesTouched.Set(); }

// An id of 0 leaves nothing pending, so SendShareInfo is not blocked by a message that was not
// taken.
void CServerStorageHandler::SetPendingShareInfo(int32_t messageId) {
  m_pendingShareInfoId.store(messageId);
  m_reportTimer.Start();
}

void CServerStorageHandler::ClearPending(bool succeeded) {
  m_pendingShareInfoId.store(0);
  if (succeeded) return;
  if (IShareReportTarget* shares = GetShareReportTarget()) shares->ResetShareInfoSequence();
}

bool CServerStorageHandler::IsSyncOk() {
  CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
  if (m_pendingShareInfoId.load() != 0 || (scoreboard && scoreboard->GetStorageDirty() == DS_SYNC_DIRTY)) {
    m_log.Trace(L"Sync=!OK  (not ok)");
    return false;
  }
  m_log.Trace(L"Sync=OK");
  return true;
}

bool CServerStorageHandler::OnServerOk(int32_t messageId, const std::string& payload) {
  const int32_t pending = m_pendingShareInfoId.load();
  m_log.Trace(L"ST_CONNECTED srv_ok on MsgId " + std::to_wstring(messageId) + L" - " + std::to_wstring(pending));
  // Without the test for 0, an answer carrying message id 0 would match while nothing is pending.
  if (pending == 0 || messageId != pending) return false;
  ClearPending(true);
  const std::vector<std::string> pieces = SplitAtSemicolons(payload);
  // "OK;42" gives sequence "42", which goes to EndSyncOK below; "OK;0" ends in EndSyncFailed. A
  // payload without a semicolon gives an empty sequence and still counts as accepted.
  const std::wstring sequence = pieces.size() > 1 ? _S2W(pieces[1]) : std::wstring();
  IShareReportTarget* shares = GetShareReportTarget();
  const std::wstring current = shares ? shares->GetShareInfoSequence() : std::wstring();
  m_log.Trace(L"srv_ok on share info -- Current Sequence is " + current + L" new sequence: " + sequence);
  m_log.Trace(!sequence.empty() && sequence != current ? L"srv_ok on share info - new sequence set"
                                                       : L"srv_ok on share info - no change in sequence");
  if (!shares) return true;
  if (sequence != L"0") {
    shares->EndSyncOK(sequence);
  } else {
    shares->EndSyncFailed();
  }
  return true;
}

bool CServerStorageHandler::OnServerError(int32_t messageId) {
  const int32_t pending = m_pendingShareInfoId.load();
  if (pending == 0 || messageId != pending) return false;
  ClearPending(false);
  m_log.Trace(L"Received srv_error on shareinfo - setting sequence to \"0\"");
  // The refused document is answered: the share storage leaves its wait for the answer at once (rather
  // than when its watchdog gives up) and sends a complete document next.
  if (IShareReportTarget* shares = GetShareReportTarget()) shares->EndSyncFailed();
  return true;
}

// A new client id with a good last sync resets the sequence and asks for a complete document.
// Otherwise changes suffice if the shares were reported and the sync is good, or if the storage
// holds a valid sequence; so after a bad sync the sequence alone decides.
void CServerStorageHandler::ReportAfterLogin(bool sameClientId, bool& sharesReported) {
  IShareReportTarget* shares = GetShareReportTarget();
  const bool syncOk = IsSyncOk();
  bool onlyChanged = false;
  if (sameClientId || !syncOk) {
    if (!syncOk) sharesReported = false;
    onlyChanged = (sharesReported && syncOk) || (shares && shares->HasValidShareInfoSequence());
  } else if (shares) {
    shares->ResetShareInfoSequence();
  }
  SendShareInfo(onlyChanged);
  // Started even if the request was refused, so that VerifySendShareInfo asks again once it
  // expires.
  m_reportTimer.Start();
}
