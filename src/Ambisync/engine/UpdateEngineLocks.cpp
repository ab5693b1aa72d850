// The update engine's file locks: the host's lock and unlock requests, handed to their commands, and the
// server's word of locks set or released, recorded in the store. Engine thread only.
#include <string>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/LockCommands.h"
#include "command/RequestCodec.h"
#include "db/AmbisyncInterface.h"
#include "db/ConsistencyError.h"
#include "db/CoreClient.h"
#include "db/Sqlite3x.h"
#include "db/SyncItemStatus.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

// The request's text parameter, or null.
const std::string* LockParameter(const ParameterMap& parameters, const char* name) {
  // The pointer leads into the caller's map, so it holds only as long as that map does. Null means
  // absent; a parameter sent with an empty value still gives a non-null pointer.
  const auto found = parameters.find(name);
  return found == parameters.end() ? nullptr : &found->second;
}

}  // namespace

// Finds the item by its local path and queues a lock command for it. Each refusal here reports
// LR_FAILED itself and returns normally; an exception is left to RequestLock, which reports the
// same result. The host's parameters go back with the result unchanged.
void CUpdateEngine::RequestLockFile(const std::string& path, int64_t expires, const ParameterMap& parameters) {
  const CSmartPtr<CSyncItem> item = m_pStore->GetItemByPath(path);
  if (!item) {
    LogInfo("RequestLockFile: item not found for path " + path + " ctx " + ParametersToString(parameters));
    if (m_pCoreClient) m_pCoreClient->OnLockResult(parameters, IAmbisyncCallback::LR_FAILED);
    return;
  }
  // The scheduler keeps one command of a kind per item: a second request would be dropped unanswered.
  if (m_Scheduler.FindCommand(item->GetId(), CLockFileCommand::kKind) != nullptr) {
    LogInfo("RequestLockFile: lock of " + path + " already under way ctx " + ParametersToString(parameters));
    if (m_pCoreClient) m_pCoreClient->OnLockResult(parameters, IAmbisyncCallback::LR_FAILED);
    return;
  }
  m_Scheduler.AddCommand(new CLockFileCommand(item->GetId(), expires, parameters));
}

// Works as RequestLockFile does, but looks only for a command of the unlock kind, so a lock still
// under way for the same item does not keep the unlock from being queued.
void CUpdateEngine::RequestUnlockFile(const std::string& path, const ParameterMap& parameters) {
  const CSmartPtr<CSyncItem> item = m_pStore->GetItemByPath(path);
  if (!item) {
    LogInfo("RequestUnlockFile: item not found for path " + path + " ctx " + ParametersToString(parameters));
    if (m_pCoreClient) m_pCoreClient->OnLockResult(parameters, IAmbisyncCallback::LR_FAILED);
    return;
  }
  if (m_Scheduler.FindCommand(item->GetId(), CUnlockFileCommand::kKind) != nullptr) {
    LogInfo("RequestUnlockFile: unlock of " + path + " already under way ctx " + ParametersToString(parameters));
    if (m_pCoreClient) m_pCoreClient->OnLockResult(parameters, IAmbisyncCallback::LR_FAILED);
    return;
  }
  m_Scheduler.AddCommand(new CUnlockFileCommand(item->GetId(), parameters));
}

// All five parameters are checked before the store is touched, so the at() calls in the lambda
// below cannot fail on a missing one. The lock time and the duration are optional.
void CUpdateEngine::ProcessLockFileRequest(uint32_t messageId, const ParameterMap& parameters) {
  LogCritical("Sync lock request: " + ParametersToString(parameters));
  for (const char* name : {"projectid", "fileid", "lockid", "user", "userid"}) {
    if (LockParameter(parameters, name) == nullptr) {
      SendErrorResponse(messageId, codes::INVALID_PARAMETER);
      return;
    }
  }
  ApplyServerLockRequest("Lock Request", messageId, parameters, [&](CSyncItem& item) {
    // One reading of the clock serves both defaults. The expiry counts from this moment, not from
    // the lock time: with now 1000, locktime 500 and keepfor 60 the lock is recorded as set at 500
    // and expiring at 1060. Without keepfor the expiry is 0, without locktime the lock time is
    // 1000.
    const int64_t now = static_cast<int64_t>(SyncNow());
    const std::string* keepFor = LockParameter(parameters, "keepfor");
    const std::string* lockTime = LockParameter(parameters, "locktime");
    m_pStore->SetLock(item, true, ParseInt64(parameters.at("lockid")), ParseInt64(parameters.at("userid")),
                      parameters.at("user"), lockTime ? ParseInt64(*lockTime) : now,
                      keepFor ? now + ParseInt64(*keepFor) : 0);
  });
}

void CUpdateEngine::ProcessUnlockFileRequest(uint32_t messageId, const ParameterMap& parameters) {
  LogCritical("Sync unlock request: " + ParametersToString(parameters));
  if (LockParameter(parameters, "projectid") == nullptr || LockParameter(parameters, "fileid") == nullptr) {
    SendErrorResponse(messageId, codes::INVALID_PARAMETER);
    return;
  }
  ApplyServerLockRequest("Unlock Request", messageId, parameters,
                         [&](CSyncItem& item) { m_pStore->UnlockFile(item, true); });
}

// The common path of server locks and unlocks: it finds the file, runs the caller's change in a
// transaction, answers and then updates the item's commands. The change is given the item only
// after it is known to exist and to be a file.
void CUpdateEngine::ApplyServerLockRequest(const char* operation, uint32_t messageId,
                                           const ParameterMap& parameters,
                                           const std::function<void(CSyncItem&)>& apply) {
  // The server hears of the request exactly once.
  const char* answer = nullptr;
  // An exception from UpdateItemCommands sets an error code although the commit response has
  // already gone out; this flag then keeps the second answer back.
  bool answered = false;
  Guarded(operation, [&] {
    try {
      const CSmartPtr<CSyncItem> item = m_pStore->GetItemByFileId(parameters.at("fileid"));
      if (!item) {
        answer = codes::FILE_NOT_FOUND;
        return;
      }
      if (item->IsFolder()) {
        LogError("Sync error, expected file: " + item->ToString());
        answer = codes::SYNC_ERROR;
        return;
      }
      {
        // The change is committed before the server is told of it. If apply throws, neither the
        // commit nor the commit response is reached, and the error code goes out instead.
        sqlite3x::sqlite3_transaction transaction(m_Db);
        apply(*item);
        transaction.commit();
      }
      SendCommitResponse(messageId);
      answered = true;
      m_Scheduler.UpdateItemCommands(item);
    } catch (...) {
      // The code is picked here while the exception is still at hand; the rethrow then lets
      // Guarded deal with the exception itself.
      answer = ServerRequestErrorCode(std::current_exception());
      throw;
    }
  });
  if (answer != nullptr && !answered) SendErrorResponse(messageId, answer);
}

}  // namespace tarvo::sync
