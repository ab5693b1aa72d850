/*
 * Implements the steps of the sync commands and the rules for when each one runs again. A step
 * states its outcome mainly through the due time it sets, which also takes the command out of its
 * scheduler list. Agent commands add a message id and a wait time: Send sets both, ProcessWaiting
 * checks them before Execute, and the response handlers clear them. The retry count grows with
 * each step of a server command but with each error answer of an agent item command, where it sets
 * the length of the delays.
 */
#include "command/Command.h"

#include <algorithm>
#include <exception>
#include <sstream>

#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/UpdateScheduler.h"
#include "db/SyncItemStatus.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

// Seconds as the stream writes a double: "600", "0.5".
std::string SecondsText(double seconds) {
  // A stream drops trailing zeros, where std::to_string would write "600.000000".
  std::ostringstream text;
  text << seconds;
  return text.str();
}

// The request type of the answer to the server's init request.
constexpr uint32_t kInitResponse = 166;

}  // namespace

// ---- CCommand

void CCommand::SetDue(double due) {
  m_Due = due;
  // Timed lists are ordered by due time, so the command must not stay filed under the old one.
  Unlink();
}

void CCommand::Unlink() {
  if (m_Link.owner) m_Link.owner->Unlink(*this);
}

// Only marks the command: the object lives on until the scheduler deletes it, so a caller may
// still use its members, as RetryAfterFileError does for its log line.
void CCommand::Finish() {
  LogInfo(std::string("Sync command finished: ") + Name() + " id " + std::to_string(m_ItemId));
  m_RetryCount = 0;
  SetDue(kFinished);
}

void CCommand::Delay(double seconds) { SetDue(SyncNow() + seconds); }

void CCommand::LogDelayProcessing(double seconds) const {
  LogInfo(std::string("Sync ") + Name() + " item ID " + std::to_string(m_ItemId) +
          " delay processing: " + SecondsText(seconds) + "s");
}

void CCommand::DelayProcessing(double seconds) {
  LogDelayProcessing(seconds);
  // Unlike a plain Delay, the end time is also kept here, so a wake that sets the due time to 0
  // does not lose it. After DelayProcessing(900), a wake 100 s later finds about 800 s left, and
  // the next step waits for those.
  m_WaitUntil = SyncNow() + seconds;
  Delay(seconds);
}

void CCommand::ResumeDelay() {
  if (m_WaitUntil == 0) return;
  const double remaining = m_WaitUntil - SyncNow();
  if (remaining > 0) {
    LogDelayProcessing(remaining);
    Delay(remaining);
  } else {
    m_WaitUntil = 0;
  }
}

void CCommand::RetryAfterFileError(os::EStatusCode status) {
  switch (status) {
    case os::SUCCESS:
    case os::INVALID_FILENAME:
      Finish();
      break;
    case os::FAILURE:
    case os::OUT_OF_DISK_SPACE:
    case os::IO_ERROR:
    case os::RESOURCE_UNAVAILABLE:
      Delay(30);
      break;
    case os::FILE_NOT_FOUND:
    case os::INVALID_PATH:
      Delay(10);
      break;
    case os::FILE_EXISTS_ERROR:
    case os::PERMISSION_NOT_ALLOWED:
    case os::SHARING_VIOLATION:
    case os::NOT_EMPTY_ERROR:
      Delay(15);
      break;
    default:
      Delay(60);
      break;
  }
  const bool known = status >= os::SUCCESS && status <= os::RESOURCE_UNAVAILABLE;
  // m_Due is an absolute time here, or the finished mark, so the delay is worked out back from it;
  // -1 in the log means no retry. The retry count logged after a finish is 0, because Finish has
  // reset it.
  const double delay = m_Due == kFinished ? -1 : m_Due - SyncNow();
  LogInfo(std::string("Sync: ") + Name() + " item ID " + std::to_string(m_ItemId) + " failed:" + " retry " +
          std::to_string(m_RetryCount) + " status " + (known ? os::StatusName(status) : "<UNKNOWN>") + " delay " +
          SecondsText(delay));
}

bool CCommand::CheckParentValid(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  // A missing item or store counts as an invalid parent and finishes the command too.
  if (item && store && store->IsParentFolderValid(*item)) return true;
  Finish();
  return false;
}

void CCommand::FinishAndUpdate(CCommandContext& context) {
  Finish();
  // HasItem rules out the placeholder and a gone row; the column check rules out an item whose id
  // is not set.
  if (context.HasItem() && context.Item()->IsColumnValid(CSyncItem::COL_ID)) {
    context.Engine().Scheduler().UpdateItemCommands(*context.Item());
  }
}

// ---- CServerCommand

void CServerCommand::Process(CCommandContext& context) {
  const std::string prefix = std::string(Name()) + " execute: item ID " + std::to_string(m_ItemId) + " failed: ";
  try {
    const CSmartPtr<CSyncItem>& item = context.GetItem();
    if (!item) {
      Abort(context);
      return;
    }
    if ((item->GetFlags() & FLAG_DISABLED) != 0) {
      Finish();
      return;
    }
    // Counted before Execute, so the first step sees 1; a Finish inside Execute sets it back to 0.
    ++m_RetryCount;
    Execute(context);
  } catch (const std::exception& error) {
    LogError(prefix + error.what());
    Finish();
  } catch (...) {
    LogError(prefix + "exception");
    Finish();
  }
}

// ---- CAgentCommand

void CAgentCommand::RunGuarded(CCommandContext& context, const std::string& prefix) {
  try {
    // An exception from the waiting check is caught as well, and finishing keeps a failing step
    // from being run again and again.
    if (!ProcessWaiting(context)) Execute(context);
  } catch (const std::exception& error) {
    LogError(prefix + " failed: " + error.what());
    Finish();
  } catch (...) {
    LogError(prefix + " failed: exception");
    Finish();
  }
}

void CAgentCommand::Process(CCommandContext& context) { RunGuarded(context, std::string(Name()) + " execute"); }

void CAgentCommand::Abort(CCommandContext& context) {
  // With a request in flight the command stays to take the answer. Item() does not load anything,
  // so in a context not yet loaded the placeholder counts as an item that is there.
  if (context.Item() && m_MessageId != 0) return;
  m_MessageId = 0;
  m_WaitUntil = 0;
  Finish();
}

void CAgentCommand::OnConnected(CCommandContext&) {
  // Without a request in flight the wait time is a hold, which a new connection ends. With one it
  // is the answer's deadline and must stay.
  if (m_MessageId == 0) m_WaitUntil = 0;
  WakeNow();
}

void CAgentCommand::OnDisconnected(CCommandContext&) {
  // With the id cleared, the next step no longer waits for the old answer and can execute again.
  // The due time is left as it is; OnConnected brings the command forward.
  m_MessageId = 0;
  m_WaitUntil = 0;
}

bool CAgentCommand::CanSendRequest(CCommandContext& context) {
  CUpdateScheduler& scheduler = context.Engine().Scheduler();
  if (scheduler.IsConnected()) {
    // A true result means that no slot is free, so the command falls through to the same wait as
    // when disconnected.
    if (!scheduler.WaitForRequestSlot(m_ItemId)) return true;
  }
  WaitForConnection();
  return false;
}

void CAgentCommand::Send(CCommandContext& context, uint32_t type, const std::string& body) {
  // The id is stored before IndexMessageId, which is handed just the command and so needs the id
  // in place.
  m_MessageId = context.Engine().SendRequest(type, body);
  context.Engine().Scheduler().IndexMessageId(*this);
  m_WaitUntil = SyncNow() + kResponseTimeout;
  // Due at the deadline, so that without an answer the next step is the one in which
  // ProcessWaiting times the request out.
  SetDue(SyncNow() + kResponseTimeout);
}

void CAgentCommand::SendRequest(CCommandContext& context, uint32_t type, const char* name,
                                const ParameterMap& parameters) {
  const std::string parameterText = ParametersToString(parameters);
  if (!context.Engine().Scheduler().IsConnected()) {
    LogInfo(std::string("Sync request postponed - disconnected: ") + name + " " + parameterText);
    // No message id is set on this path, so the wake on connection leads to a fresh attempt rather
    // than to a wait for an answer.
    WaitForConnection();
    return;
  }
  LogCritical(std::string("Sync send request: ") + name + " ID " + std::to_string(m_ItemId) + " " + parameterText);
  Send(context, type, BuildRequestXml(name, parameters));
}

void CAgentCommand::SendInitResponse(CCommandContext& context, const std::string& body) {
  if (!context.Engine().Scheduler().IsConnected()) {
    LogInfo("Sync request not sent - disconnected: " + body);
    WaitForConnection();
    return;
  }
  LogInfo("Sync send request: ID " + std::to_string(m_ItemId) + " " + body);
  Send(context, kInitResponse, body);
}

bool CAgentCommand::ProcessWaiting(CCommandContext& context) {
  const std::string what = std::string("Sync ") + Name() + " item ID " + std::to_string(m_ItemId);
  const double now = SyncNow();
  if (m_MessageId != 0) {
    if (now >= m_WaitUntil) {
      LogInfo(what + " timeout: msg ID " + std::to_string(m_MessageId));
      // No answer will come for it any more: its request slot is free again.
      context.Engine().ForgetRequest(m_MessageId);
      m_MessageId = 0;
      m_WaitUntil = 0;
      Finish();
    } else {
      // Reached when a wake made the command due before its deadline. It then looks again every
      // 0.5 s, or sooner near the end: with 0.2 s left the delay is 0.2 s.
      Delay(std::min(m_WaitUntil - now, 0.5));
    }
    return true;
  }
  if (m_WaitUntil != 0) {
    if (now < m_WaitUntil) {
      LogError(what + " postponed " + SecondsText(m_WaitUntil - now) + "s");
      Delay(m_WaitUntil - now);
      return true;
    }
    m_WaitUntil = 0;
    return false;
  }
  // Keeps two commands of the same item from having requests in flight together; the other one's
  // answer may change what this one has to do.
  if (context.Engine().Scheduler().HasPendingRequest(m_ItemId)) {
    LogInfo(what + " postponed: wait response of other command");
    Delay(10);
    return true;
  }
  return false;
}

// A false result leaves the code to the caller, who then has to choose the next due time.
bool CAgentCommand::HandleReject(CCommandContext& context, ResponseCode code) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  const std::string itemText = item ? item->ToString() : std::string();
  if (code == codes::EXISTS) {
    // For a root folder, or an item already flagged as a conflict, an existing counterpart is left
    // to the caller instead of being held for 15 minutes.
    const bool root = item && item->GetItemType() == ITEM_FOLDER && item->GetParentId() == 0;
    if (root || (item && (item->GetFlags() & FLAG_CONFLICT) != 0)) return false;
    LogError(std::string(Name()) + ": " + itemText + ": item already exists error, postpone 15 min");
    DelayProcessing(900);
    return true;
  }
  if (code == codes::REJECTED) {
    ProcessRejected(context);
    return true;
  }
  if (code == codes::INVALID_CONTEXT || code == codes::PARENT_DELETED) {
    const int32_t every = code == codes::INVALID_CONTEXT ? 10 : 3;
    // Below the limit a wake may cut the 600 s short; from the limit on they are a firm hold. The
    // larger reaction further down comes at each multiple: for INVALID_CONTEXT at retries 10, 20
    // and 30, for PARENT_DELETED at 3, 6 and 9. OnErrorResponse has already raised the count, so a
    // first reject arrives as 1 and not as 0, which would pass the remainder test.
    if (m_RetryCount < every) {
      Delay(600);
    } else {
      DelayProcessing(600);
    }
    if (m_RetryCount % every != 0 || !item || !store) return true;
    if (code == codes::INVALID_CONTEXT) {
      std::string reason = "Too many INVALID_CONTEXT rejects (" + std::to_string(m_RetryCount) + ") for item " +
                           std::to_string(item->GetId());
      if (item->IsColumnValid(CSyncItem::COL_SRV_FILE_ID)) reason += " fileid " + item->GetSrvFileId();
      context.Engine().RebuildProject(store->GetProjectId(item), false, reason);
    } else if (const CSmartPtr<CSyncItem> root = store->GetProjectRoot(item)) {
      context.Engine().CheckRecovery(root->GetId());
    }
    return true;
  }
  if (code == codes::LOCKED) {
    WaitForConnection();
    return true;
  }
  if (code == codes::MD5_FAILED) {
    context.Engine().DropCachedDownloads(m_ItemId);
    Delay(10);
    // The delay is set but the code is still reported as not handled, so the 10 s stand unless the
    // caller sets another due time.
    return false;
  }
  if (code == codes::PERMISSION_NOT_ALLOWED) {
    LogInfo("Permissions denied for " + itemText);
    Finish();
    return true;
  }
  if (code == codes::TRY_LATER) {
    // One minute per retry, up to ten: retry 1 waits 60 s, retry 3 waits 180 s, retry 10 and later
    // 600 s.
    DelayProcessing(60.0 * std::min(m_RetryCount, 10));
    return true;
  }
  return false;
}

void CAgentCommand::ProcessRejected(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  LogInfo(std::string("ProcessRejected: ") + Name() + " retry-count " + std::to_string(m_RetryCount) + ": " +
          (item ? item->ToString() : std::string()));
  CSyncStore* store = context.Engine().Store();
  if (!item || !store) {
    Finish();
    return;
  }
  const int32_t status = item->GetStatus();
  if (status == IN_SYNC) {
    Finish();
  } else if (status == AGENT_OBSOLETE || status == PENDING_DELETE) {
    // Abort can be overridden and by default leaves a command with a request in flight alone; the
    // Finish after it ends the command in either case.
    Abort(context);
    Finish();
  } else if (m_RetryCount < 10) {
    store->OnUploadEnded(*item);
    // Grows with each reject, from 300 s at the first to 2700 s at the ninth; the tenth takes the
    // branch below and gives up on the item.
    Delay(300.0 * std::min(m_RetryCount, 10));
    context.Engine().Scheduler().UpdateItemCommands(*item);
  } else {
    store->MarkRejected(*item);
    Finish();
  }
}

bool CAgentCommand::WaitForSibling(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  if (!item || !store) return false;
  const CSmartPtr<CSyncItem> sibling = store->FindSiblingWithServerName(*item);
  if (!sibling) return false;
  LogCritical("Sync: waits for item " + sibling->ToString());
  if (context.Engine().Scheduler().IsConnected()) {
    // The sibling is looked for again every 15 s while connected; when disconnected, the new
    // connection wakes the command instead.
    Delay(15);
  } else {
    WaitForConnection();
  }
  return true;
}

// ---- CAgentItemCommand

void CAgentItemCommand::Process(CCommandContext& context) {
  const std::string prefix = std::string(Name()) + " execute: item ID " + std::to_string(m_ItemId);
  try {
    // Loading the item can throw before RunGuarded is entered, so it has a handler of its own.
    const CSmartPtr<CSyncItem>& item = context.GetItem();
    if (!item || (item->GetFlags() & FLAG_DISABLED) != 0) {
      Abort(context);
      return;
    }
  } catch (const std::exception& error) {
    LogError(prefix + " failed: " + error.what());
    Finish();
    return;
  }
  RunGuarded(context, prefix);
}

void CAgentItemCommand::OnCommitResponse(CCommandContext& context, const std::string& response) {
  LogCritical(std::string("Sync commit response for ") + Name() + " item ID " + std::to_string(m_ItemId) +
              " retry " + std::to_string(m_RetryCount) + ": " + response);
  // Cleared before OnCommit runs, because the handler may send the next request: clearing
  // afterwards would wipe the new message id and deadline.
  m_MessageId = 0;
  m_WaitUntil = 0;
  m_RetryCount = 0;
  if (!context.GetItem()) {
    Finish();
    return;
  }
  OnCommit(context, response);
}

void CAgentItemCommand::OnErrorResponse(CCommandContext& context, const std::string& response) {
  // Raised before OnError, so the delays chosen there already count this error.
  ++m_RetryCount;
  m_MessageId = 0;
  m_WaitUntil = 0;
  LogCritical(std::string("Sync error response for ") + Name() + " item ID " + std::to_string(m_ItemId) +
              " retry " + std::to_string(m_RetryCount) + ": " + response);
  if (!context.GetItem()) {
    Finish();
    return;
  }
  OnError(context, ParseErrorResponse(response), response);
}

}  // namespace tarvo::sync
