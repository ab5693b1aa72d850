/*
 * Carries a pending sync reset and a project subscription to the server. Both commands override
 * Process to catch what a step throws: the reset waits and tries again, while the subscription
 * finishes and reports kFailed. The server's answer comes back through OnCommitResponse or
 * OnErrorResponse, which first clear the message id and the wait limit so that the command no
 * longer counts as awaiting an answer.
 */
#include "command/ResetSubscribeCommands.h"

#include <exception>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/UpdateScheduler.h"
#include "db/CoreClient.h"
#include "db/SyncItemStatus.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

// The text of the exception being handled, for the log line.
std::string CurrentExceptionText() {
  // The bare throw raises the exception being handled once more so that its type can be examined.
  // Call this from inside a catch block alone: with no exception in flight, the throw would end
  // the process.
  try {
    throw;
  } catch (const std::exception& error) {
    return std::string(": ") + error.what();
  } catch (...) {
    return std::string();
  }
}

}  // namespace

// ---- CResetUpdateCommand

const char CResetUpdateCommand::kName[] = "ResetCommand";

void CResetUpdateCommand::Process(CCommandContext& context) {
  try {
    if (ProcessWaiting(context)) return;
    Execute(context);
  } catch (...) {
    LogError("Sync Execute Reset: exception" + CurrentExceptionText());
    // Only error responses count as retries: a store that keeps failing is tried again every 5 s
    // until the server has refused more than five times.
    if (m_RetryCount <= 5) {
      Delay(kRetryDelay);
    } else {
      Finish();
    }
  }
}

void CResetUpdateCommand::Execute(CCommandContext& context) {
  CSyncStore* store = context.Engine().Store();
  // Tested again at each try, so a retried reset ends without a request once the store has
  // content.
  if (store == nullptr || !store->IsEmpty()) {
    Finish();
    return;
  }
  if (!CanSendRequest(context)) return;
  SendRequest(context, kRequestType, "cl_sync_req_reset", ParameterMap());
}

void CResetUpdateCommand::OnCommitResponse(CCommandContext& context, const std::string&) {
  m_RetryCount = 0;
  m_MessageId = 0;
  m_WaitUntil = 0;
  // Finished first: a store that fails here leaves the command to be deleted, not awaiting an answer.
  Finish();
  if (CSyncStore* store = context.Engine().Store()) store->SetReset(false);
  context.Engine().OnSyncResetAnnounced();
}

void CResetUpdateCommand::OnErrorResponse(CCommandContext&, const std::string& response) {
  ++m_RetryCount;
  m_MessageId = 0;
  m_WaitUntil = 0;
  LogError("Sync reset request failed: " + response);
  // Delay instead of Finish keeps the command in the scheduler, and a later Process comes back to
  // Execute with its check of the store.
  Delay(kRetryDelay);
}

// ---- CSubscribeUpdateCommand

const char CSubscribeUpdateCommand::kName[] = "SubscribeUpdateCommand";

void CSubscribeUpdateCommand::Process(CCommandContext& context) {
  try {
    if (ProcessWaiting(context)) return;
    Execute(context);
  } catch (...) {
    LogError("Sync Execute project subscribe " + m_ProjectId + ": exception" + CurrentExceptionText());
    Finish();
    Report(context, kFailed);
  }
}

// A root in PENDING_DELETE does not count, so a project on its way out can be subscribed again.
// Without a store the answer is false and the request goes ahead.
bool CSubscribeUpdateCommand::IsAlreadySubscribed(CCommandContext& context) const {
  CSyncStore* store = context.Engine().Store();
  if (store == nullptr) return false;
  const CSmartPtr<CSyncItem> item = store->GetItemByFileId(m_ProjectId);
  return item && item->GetStatus() != PENDING_DELETE;
}

void CSubscribeUpdateCommand::Execute(CCommandContext& context) {
  // Checked before the connection, so an existing subscription is reported even while the link is
  // down.
  if (IsAlreadySubscribed(context)) {
    Report(context, kAlreadySubscribed);
    Finish();
    return;
  }
  if (!context.Engine().Scheduler().IsConnected()) {
    // Out of the time list until the link is back (OnConnected wakes the command).
    WaitForConnection();
    return;
  }
  LogInfo("Sync Subscribe Project " + m_ProjectId);
  SendRequest(context, kRequestType, "cl_sync_subscribe", ParameterMap{{"projectid", m_ProjectId}});
}

void CSubscribeUpdateCommand::OnCommitResponse(CCommandContext& context, const std::string&) {
  m_MessageId = 0;
  m_WaitUntil = 0;
  // Finished before the host is told, so a host handler that throws still leaves a finished
  // command.
  Finish();
  Report(context, kSucceeded);
}

void CSubscribeUpdateCommand::OnErrorResponse(CCommandContext& context, const std::string& response) {
  LogError("Cannot subscribe project: " + response);
  m_MessageId = 0;
  m_WaitUntil = 0;
  Finish();
  Report(context, ResultOfError(response));
}

// For example "NOT_FOUND;abc" splits into the code "NOT_FOUND" and gives 3, but a bare "NOT_FOUND"
// has no ";" to split at and gives 1.
int32_t CSubscribeUpdateCommand::ResultOfError(const std::string& response) {
  std::string code;
  std::string rest;
  if (!SplitOnce(response, ';', code, rest)) return kFailed;
  if (code == "EXISTS") return kAlreadySubscribed;
  if (code == "NOT_FOUND") return kProjectNonexistent;
  return kFailed;
}

// Without a core client the result is dropped.
void CSubscribeUpdateCommand::Report(CCommandContext& context, int32_t result) {
  if (CAmbisyncCoreClient* host = context.Engine().CoreClient()) host->OnSubscribeResult(m_ProjectId, m_Parameters, result);
}

}  // namespace tarvo::sync
