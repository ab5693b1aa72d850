/*
 * Runs the recovery check of one item: it waits for the folder scan to end, has the engine build
 * the init document, and sends it or completes without sending. m_Mode holds both the reason for
 * the check and, afterwards, that it is done; Execute chooses by it. A finished check keeps the
 * command alive for a hold time counted from m_LastCheck, which spaces out repeated checks.
 */
#include "command/RecoveryCheckCommand.h"

#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandKinds.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncOperation.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

const char* CRecoveryCheckCommand::Name() const { return kinds::RecoveryCheckCommand; }

void CRecoveryCheckCommand::Force() {
  m_Mode = kForced;
  // A request under way keeps its wait; only a plain delay is cut short. RunCheck still observes
  // kCheckHold after the last check.
  if (m_MessageId == 0) m_WaitUntil = 0;
  WakeNow();
}

void CRecoveryCheckCommand::RequestReconcile() {
  // A forced check already sends the document in any case, so it is not replaced.
  if (m_Mode == kForced) return;
  if (m_Mode == kReconcileDone) {
    const double rest = m_LastCheck + kReconcileHold - SyncNow();
    if (rest > 0) {
      // Within the hold the mode stays kReconcileDone, so no new check starts.
      Delay(rest);
      return;
    }
  }
  m_Mode = kReconcile;
  WakeNow();
}

void CRecoveryCheckCommand::Wake(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& root = context.GetItem();
  if (root && root->HasFlag(FLAG_RECOVERY)) {
    m_Mode = kRegular;
    if (m_MessageId == 0) m_WaitUntil = 0;
  }
  // While a scan is pending, waking at once would only find the scanner still busy.
  if (m_ScanPending) {
    Delay(ScannerWait(context, kWakeWhileScanning));
  } else {
    WakeNow();
  }
}

void CRecoveryCheckCommand::Abort(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  // The command of a project root ignores the abort and keeps any request it has out.
  if (item && item->IsProjectRoot()) return;
  if (m_MessageId != 0) context.Engine().ForgetRequest(m_MessageId);
  m_MessageId = 0;
  m_WaitUntil = 0;
  Finish();
}

// Returns false only after setting the delay for the rest, so the caller just returns. With 30
// seconds, a last check at 100 and now at 110, it delays 20 s. A last check of 0 means none has
// completed.
bool CRecoveryCheckCommand::WaitElapsed(double seconds) {
  if (m_LastCheck == 0) return true;
  const double rest = m_LastCheck + seconds - SyncNow();
  if (rest <= 0) return true;
  Delay(rest);
  return false;
}

double CRecoveryCheckCommand::ScannerWait(CCommandContext& context, double own) {
  const double trial = context.Engine().RecoveryWait();
  return trial > 0 ? trial : own;
}

bool CRecoveryCheckCommand::WaitForScanner(CCommandContext& context) {
  // Once the scan was seen to end, the engine is not asked again.
  if (m_ScanPending) {
    std::string path;
    context.Engine().Store()->GetItemPath(*context.GetItem(), path);
    m_ScanPending = context.Engine().IsScanning(path);
    LogInfo("Sync recovery check: " + std::to_string(m_ItemId) + (m_ScanPending ? " scanning" : " not scanning"));
  }
  return !m_ScanPending;
}

void CRecoveryCheckCommand::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& root = context.GetItem();
  if (!root->HasSrvFileId()) {
    Finish();
    return;
  }
  switch (m_Mode) {
    case kReconcile:
      // A subscribed project needs no reconcile, so the command ends without a check.
      if (context.Engine().IsProjectSubscribed(root->GetSrvFileId())) {
        Finish();
        return;
      }
      RunCheck(context);
      return;
    case kCheckDone:
      if (WaitElapsed(kCheckHold)) Finish();
      return;
    case kReconcileDone:
      if (WaitElapsed(kReconcileHold)) Finish();
      return;
    default:
      RunCheck(context);
      return;
  }
}

void CRecoveryCheckCommand::RunCheck(CCommandContext& context) {
  if (!WaitForScanner(context)) {
    Delay(ScannerWait(context, kScanWait));
    return;
  }
  // A hold that still runs is continued.
  ResumeDelay();
  // Still set after ResumeDelay means the wait is not over.
  if (m_WaitUntil != 0) return;
  if (!WaitElapsed(kCheckHold) || !CanSendRequest(context)) return;
  std::string document;
  uint32_t leftOut = 0;
  if (!context.Engine().GenerateInitXml(m_ItemId, document, leftOut)) {
    Delay(kScanWait);
    return;
  }
  // Recovery items left out of the document are what the server must learn of.
  if (m_Mode != kRegular || leftOut != 0) {
    SendInitResponse(context, document);
    return;
  }
  Complete(context);
}

// Called directly by RunCheck or after the server's commit. The recovery flag is cleared only
// here, so a failed request leaves it set.
void CRecoveryCheckCommand::Complete(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& root = context.GetItem();
  if (root && root->HasFlag(FLAG_RECOVERY)) {
    root->RemoveFlags(FLAG_RECOVERY);
    context.Engine().Store()->UpdateItem(*root, NO_SYNC_OPERATION);
  }
  m_LastCheck = SyncNow();
  if (m_Mode == kReconcile) {
    m_Mode = kReconcileDone;
    Delay(kReconcileHold);
  } else {
    m_Mode = kCheckDone;
    Delay(kCheckHold);
  }
}

void CRecoveryCheckCommand::OnCommit(CCommandContext& context, const std::string&) { Complete(context); }

// Mode and m_LastCheck stay as they were, so the same check can run again after the delay.
void CRecoveryCheckCommand::OnError(CCommandContext&, ResponseCode, const std::string&) { Delay(kErrorRetry); }

}  // namespace tarvo::sync
