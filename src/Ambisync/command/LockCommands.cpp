/*
 * Turns the host's lock and unlock calls into server requests, and carries stored lock records
 * over to the read-only attribute of local files. The two host commands share one path: Process
 * runs Execute, which checks the item and sends, and the answer arrives in OnCommitResponse or
 * OnErrorResponse, which update the store and pass a result to Report. The third command sends
 * nothing: it changes the file's attribute first and the database second, so a failed attribute
 * change leaves the record as it was for another try.
 */
#include "command/LockCommands.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "base/SyncConfig.h"
#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandKinds.h"
#include "command/RequestCodec.h"
#include "command/UpdateScheduler.h"
#include "db/AmbisyncInterface.h"
#include "db/CoreClient.h"
#include "db/FileLock.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"

namespace tarvo::sync {

namespace {

using Result = IAmbisyncCallback::EWLockRequestResult;

// The status's name for the log; "<UNKNOWN>" past the last file status.
const char* LockStatusText(os::EStatusCode status) {
  // The range is checked before os::StatusName is called, so a value outside 0 to 12 never reaches
  // it.
  return static_cast<int>(status) >= 0 && static_cast<int>(status) <= 12 ? os::StatusName(status) : "<UNKNOWN>";
}

// The server's lock id as "%lld" reads it; 0 when the text holds no number.
int64_t ReadLockId(const std::string& text) {
  long long value = 0;
  // Text after the number is ignored: "42x" gives 42, while "x42" gives 0.
  if (std::sscanf(text.c_str(), "%lld", &value) != 1) return 0;
  return static_cast<int64_t>(value);
}

}  // namespace

// ---- CLockResultCommand

void CLockResultCommand::Process(CCommandContext& context) {
  // Read up front, because m_MessageId may be 0 again by the time the test at the end needs to
  // know whether a request was out.
  const bool awaiting = m_MessageId != 0;
  try {
    // Execute runs only when ProcessWaiting returns false.
    if (!ProcessWaiting(context)) Execute(context);
  } catch (...) {
    LogError(std::string(StepFailureText()) + " " + std::to_string(m_ItemId) + ": exception");
    // An exception thrown after a result was reported changes nothing for the host, since Report
    // drops the second one.
    Finish();
    Report(context, Result::LR_FAILED);
    return;
  }
  // The answer did not come in time.
  if (awaiting && IsFinished()) Report(context, Result::LR_FAILED);
}

void CLockResultCommand::Abort(CCommandContext& context) {
  CAgentCommand::Abort(context);
  // The base class decides whether the abort ends the command; a command that goes on reports
  // nothing yet.
  if (IsFinished()) Report(context, Result::LR_FAILED);
}

void CLockResultCommand::OnDisconnected(CCommandContext& context) {
  // The message id is cleared first, so the finished command no longer counts as waiting for an
  // answer.
  ClearRequest();
  Report(context, Result::LR_FAILED);
  Finish();
}

void CLockResultCommand::Report(CCommandContext& context, int32_t result) {
  if (m_Reported) return;
  // Set before the host is called, so a call that leads back here cannot deliver a second result.
  // Without a core client the result is dropped, and the flag still counts it as reported.
  m_Reported = true;
  if (CAmbisyncCoreClient* host = context.Engine().CoreClient()) host->OnLockResult(m_Parameters, result);
}

// ---- CLockFileCommand

const char* CLockFileCommand::Name() const { return kKind; }

// Sends the lock request when the item is known to the server and the link is up; otherwise it
// reports the reason and finishes. The result itself comes later, from one of the two response
// methods.
void CLockFileCommand::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  const bool connected = context.Engine().Scheduler().IsConnected();
  if (item && connected && item->HasSrvFileId() && item->HasSrvLut()) {
    // Returns without a result and without finishing, so the command stays alive and can send
    // later.
    if (!CanSendRequest(context)) return;
    LogCritical("Sync Request Lock File: " + item->ToString());
    ParameterMap parameters{{"projectid", context.Engine().Store()->GetProjectId(item)},
                            {"fileid", item->GetSrvFileId()},
                            {"lut", item->GetSrvLut()}};
    // The parameter is left out for a lock without expiry; no "0" is sent.
    if (m_Expires != 0) parameters["expires"] = std::to_string(m_Expires);
    SendRequest(context, kLockRequest, "cl_sync_lock_file", parameters);
    return;
  }
  // The order decides which reason the host sees. An item without a server file id while the link
  // is down gives LR_INVALID_ITEM; LR_FAILED remains for a complete item with no connection.
  Report(context, !item                                           ? Result::LR_NOT_FOUND
                  : !item->HasSrvFileId() || !item->HasSrvLut()  ? Result::LR_INVALID_ITEM
                                                                  : Result::LR_FAILED);
  Finish();
}

void CLockFileCommand::OnCommitResponse(CCommandContext& context, const std::string& response) {
  LogCritical("Sync process lock response: " + response);
  ClearRequest();
  // The item is fetched again, because it may have gone while the request was under way. The
  // server's lock is then not recorded here, and the host hears of failure.
  const CSmartPtr<CSyncItem> item = context.GetItem();
  if (!item) {
    LogInfo("Ignore lock response, item not found");
    Report(context, Result::LR_FAILED);
    Finish();
    return;
  }
  ParameterMap parameters;
  ParseResponse(response, parameters);
  const auto lockId = parameters.find("lockid");
  // Only a response that carries "lockid" counts as a lock; a commit without it changes nothing in
  // the store.
  if (lockId != parameters.end()) {
    CSyncStore& store = *context.Engine().Store();
    const CSmartPtr<CSyncConfig>& config = store.Config();
    sqlite3x::sqlite3_transaction transaction(*context.Engine().Database());
    // The record takes the user from the configuration, or id -1 and an empty name when there is
    // none. The lock time is this machine's clock, and the expiry is the one the host asked for,
    // not a value from the response.
    store.SetLock(*item, false, ReadLockId(lockId->second), config ? config->UserId() : -1,
                  config ? config->UserName() : std::string(), static_cast<int64_t>(SyncNow()), m_Expires);
    // Committed before Report, so the host hears of success only once the record is in the
    // database.
    transaction.commit();
    Report(context, Result::LR_SUCCEEDED);
  } else {
    LogInfo("Lock response ignored, no lockid");
    Report(context, Result::LR_FAILED);
  }
  FinishAndUpdate(context);
}

void CLockFileCommand::OnErrorResponse(CCommandContext& context, const std::string& response) {
  LogCritical("Sync process lock error response: " + response);
  ClearRequest();
  const ResponseCode code = ParseErrorResponse(response);
  // Two refusals keep their own result, so the host can tell a rejected request from a lock that
  // exists already; the other codes become LR_FAILED.
  Report(context, code == codes::REJECTED ? Result::LR_REJECTED
                  : code == codes::EXISTS ? Result::LR_EXISTS
                                          : Result::LR_FAILED);
  Finish();
}

// ---- CUnlockFileCommand

const char* CUnlockFileCommand::Name() const { return kKind; }

// Works like the lock's Execute, but needs a lock id in place of the lut and holds back while the
// file is modified.
void CUnlockFileCommand::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  const bool connected = context.Engine().Scheduler().IsConnected();
  if (item && connected && item->HasSrvFileId() && item->HasLockId()) {
    // Tested only with the link up: a modified file without a connection fails at once below and
    // does not wait.
    if (item->GetStatus() == AGENT_DIRTY) {
      // The lock stays until the changes are on the server.
      LogInfo("Sync postpone unlock request, file is still modified: " + item->ToString());
      // No result is reported here; the host's request stays open over as many delays as the
      // upload needs.
      Delay(kModifiedDelay);
      return;
    }
    if (!CanSendRequest(context)) return;
    LogCritical("Sync Request Unlock File: " + item->ToString());
    SendRequest(context, kUnlockRequest, "cl_sync_unlock_file",
                ParameterMap{{"projectid", context.Engine().Store()->GetProjectId(item)},
                             {"fileid", item->GetSrvFileId()},
                             {"lockid", std::to_string(item->GetLockId())}});
    return;
  }
  // A missing item comes first, then a missing file id or lock id; LR_FAILED is left for a lost
  // connection.
  Report(context, !item                                           ? Result::LR_NOT_FOUND
                  : !item->HasSrvFileId() || !item->HasLockId()  ? Result::LR_INVALID_ITEM
                                                                  : Result::LR_FAILED);
  Finish();
}

// Reached from a commit and from a NOT_FOUND error alike, so both remove the local record the same
// way. The removal is committed before the host is told.
void CUnlockFileCommand::Unlocked(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  if (item) {
    sqlite3x::sqlite3_transaction transaction(*context.Engine().Database());
    context.Engine().Store()->UnlockFile(*item, false);
    transaction.commit();
    Report(context, Result::LR_SUCCEEDED);
  } else {
    LogInfo("Ignore unlock response, item not found");
    Report(context, Result::LR_FAILED);
  }
  FinishAndUpdate(context);
}

void CUnlockFileCommand::OnCommitResponse(CCommandContext& context, const std::string& response) {
  LogCritical("Sync process unlock response: " + response);
  ClearRequest();
  Unlocked(context);
}

void CUnlockFileCommand::OnErrorResponse(CCommandContext& context, const std::string& response) {
  LogCritical("Sync process unlock error response: " + response);
  ClearRequest();
  // An unlock repeated after the server already dropped the lock therefore succeeds; other errors
  // leave the local record in place.
  if (ParseErrorResponse(response) == codes::NOT_FOUND) {
    // The server has no such lock: the unlock is done.
    Unlocked(context);
    return;
  }
  Report(context, Result::LR_FAILED);
  Finish();
}

// ---- CLockFileRequest

const char* CLockFileRequest::Name() const { return kinds::LockFileRequest; }

// Chooses one step from the lock record: release, apply, or just wait for the expiry. A step that
// fails is tried again after kRetryDelay.
void CLockFileRequest::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  const CSmartPtr<CFileLock> lock = item->HasLockId() ? CFileLock::Find(*context.Engine().Database(), item->GetId())
                                                      : CSmartPtr<CFileLock>();
  // No lock id on the item, or no record for it in the database, means there is nothing to apply.
  if (!lock) {
    Finish();
    return;
  }
  const int64_t now = static_cast<int64_t>(SyncNow());
  const int32_t status = lock->GetStatus();
  // Tested before the pending lock, so a lock that expired before it was ever applied is released
  // and never makes the file read-only.
  if ((status & CFileLock::kUnlockBit) != 0 || lock->IsExpired(now)) {
    // In other states the file is left alone and the release is tried again later.
    const bool settled = item->GetStatus() == IN_SYNC || item->GetStatus() == AGENT_DIRTY;
    if (settled && ApplyUnlock(context, *lock)) {
      WaitForExpiry(context, *lock, now);
    } else {
      Delay(kRetryDelay);
    }
  } else if ((status & FILE_LOCK_LOCK_CL) != 0) {
    // An item in conflict keeps its lock pending; the flag is tested first, so the file is not
    // touched until the conflict is gone.
    if (!item->HasFlag(FLAG_CONFLICT) && ApplyLock(context, *lock)) {
      WaitForExpiry(context, *lock, now);
    } else {
      Delay(kRetryDelay);
    }
  } else {
    WaitForExpiry(context, *lock, now);
  }
}

bool CLockFileRequest::ApplyLock(CCommandContext& context, CFileLock& lock) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore& store = *context.Engine().Store();
  std::string path;
  store.GetItemPath(*item, path);
  // The attribute comes before the database. If it fails, the method returns with the record
  // unconfirmed, and Execute tries again.
  const os::EStatusCode status = os::SetReadOnly(context.Engine().MasterProjectFolder(), path, true);
  LogInfo("Sync lock file " + path + ": " + LockStatusText(status));
  if (status != os::SUCCESS) return false;
  // The attribute moved the file's change time: no rewrite of the user's.
  item->RecordChangeTime(os::GetChangeTime(path));
  sqlite3x::sqlite3_transaction transaction(*context.Engine().Database());
  // The new change time and the confirmed lock state go into one transaction, so neither is
  // committed without the other.
  store.UpdateItem(*item, NO_SYNC_OPERATION);
  store.ConfirmLockState(*item, lock, true);
  transaction.commit();
  return true;
}

bool CLockFileRequest::ApplyUnlock(CCommandContext& context, CFileLock& lock) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore& store = *context.Engine().Store();
  std::string path;
  store.GetItemPath(*item, path);
  const os::EStatusCode status = os::SetReadOnly(context.Engine().MasterProjectFolder(), path, false);
  LogInfo("Sync unlock file " + path + ": " + LockStatusText(status));
  // A file that is gone, or a path the system refuses, holds no lock any more.
  if (status != os::SUCCESS && status != os::FILE_NOT_FOUND && status != os::INVALID_PATH) return false;
  // The time is read only on success; with a missing file or a refused path there is none to
  // record.
  if (status == os::SUCCESS) item->RecordChangeTime(os::GetChangeTime(path));
  sqlite3x::sqlite3_transaction transaction(*context.Engine().Database());
  store.UpdateItem(*item, NO_SYNC_OPERATION);
  store.ConfirmLockState(*item, lock, false);
  transaction.commit();
  return true;
}

void CLockFileRequest::WaitForExpiry(CCommandContext& context, const CFileLock& lock, int64_t now) {
  // The lock id is asked again here, because ApplyUnlock may just have removed it. With an expiry
  // of 1000 and now at 940 the command sleeps 60 s.
  if (context.GetItem()->HasLockId() && lock.GetExpires() != 0) {
    Delay(static_cast<double>(lock.GetExpires() - now));
  } else {
    Finish();
  }
}

}  // namespace tarvo::sync
