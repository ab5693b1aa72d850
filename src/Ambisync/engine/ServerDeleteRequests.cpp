/*
 * Carries out the server's delete requests: rows change in the store, the server is answered, and
 * the scheduler then acts on the changed rows. Handle picks a handler by kind, and the handler
 * runs its body through AnswerDeleteGuarded, which turns a returned code or an exception into the
 * error answer. The order inside a body matters: checks, transaction, commit response, answered
 * flag, scheduler. The server thus hears of success only once the rows are committed, and gets no
 * second answer when a later step throws.
 */
#include "engine/ServerDeleteRequests.h"

#include <functional>
#include <string>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/RequestCodec.h"
#include "db/Sqlite3x.h"
#include "db/SyncItemStatus.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

namespace {

// Runs the handler's body as the guarded operation of the place: the server hears of an error exactly
// once, with the code of its kind, unless the body answered already.
void AnswerDeleteGuarded(CUpdateEngine& engine, const char* place, uint32_t messageId,
                   const std::function<const char*(bool& answered)>& body) {
  const char* answer = nullptr;
  bool answered = false;
  engine.Guarded(place, [&] {
    try {
      answer = body(answered);
    } catch (...) {
      answer = CUpdateEngine::ServerRequestErrorCode(std::current_exception());
      // Rethrown so that Guarded sees the failure too; swallowed here, it would look like a normal
      // return.
      throw;
    }
  });
  // An exception after the commit response, say from the scheduler, leaves a code in answer while
  // answered is true; that code is not sent.
  if (answer != nullptr && !answered) engine.SendErrorResponse(messageId, answer);
}

// Must pass before a handler reads the map, as parameters.at throws on a missing key. Only
// presence counts: an empty value passes.
bool HasDeleteParameters(const ParameterMap& parameters, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (parameters.count(name) == 0) return false;
  }
  return true;
}

// The folder (or project root) tree becomes PendingDelete, the server hears the commit, and the rows
// are evaluated again.
void MarkDeletedTree(CUpdateEngine& engine, uint32_t messageId, const CSmartPtr<CSyncItem>& folder,
                           bool& answered) {
  CSyncItemList list;
  {
    // The scope ends the transaction before the answer and the scheduler; an exception before the
    // commit leaves the rows as they were.
    sqlite3x::sqlite3_transaction transaction(*engine.Database());
    list = engine.Store()->SetFolderPendingDelete(folder);
    transaction.commit();
  }
  engine.SendCommitResponse(messageId);
  // Set after the send, so a send that throws still counts as unanswered.
  answered = true;
  engine.Scheduler().ProcessItems(list);
}

}  // namespace

void CServerDeleteRequests::Handle(CUpdateEngine& engine, int32_t kind, uint32_t messageId,
                                   const ParameterMap& parameters) {
  switch (kind) {
    case kDeleteFile:
      HandleDeleteFile(engine, messageId, parameters);
      return;
    case kDeleteFolder:
      HandleDeleteFolder(engine, messageId, parameters);
      return;
    case kDeleteProject:
      HandleDeleteProject(engine, messageId, parameters);
      return;
    // Another kind is dropped without an answer; Handles tells beforehand whether a kind belongs
    // here.
    default:
      return;
  }
}

void CServerDeleteRequests::HandleDeleteFile(CUpdateEngine& engine, uint32_t messageId, const ParameterMap& parameters) {
  AnswerDeleteGuarded(engine, "CDeleteFileRequest", messageId, [&](bool& answered) -> const char* {
    LogCritical("Sync delete file request: " + ParametersToString(parameters));
    if (!HasDeleteParameters(parameters, {"fileid", "lut", "exp_timestamp", "exp_size"})) return codes::INVALID_PARAMETER;
    CSyncStore& store = *engine.Store();
    const CSmartPtr<CSyncItem> item = store.GetItemByFileId(parameters.at("fileid"));
    if (!item) return codes::FILE_NOT_FOUND;
    if (item->GetItemType() != ITEM_FILE) {
      LogError("Sync error, expected file: " + item->ToString());
      return codes::SYNC_ERROR;
    }
    // The expected time is a 32-bit number of seconds on the wire.
    const int64_t expectedMtime = static_cast<int32_t>(ParseInt64(parameters.at("exp_timestamp")));
    // Unlike the time, the size keeps its 64 bits: 5000000000 stays whole, where a 32-bit cast
    // would make it 705032704.
    const int64_t expectedSize = ParseInt64(parameters.at("exp_size"));
    // The digest is optional. When absent it is passed on as a null pointer, and time and size
    // decide instead.
    const auto md5 = parameters.find("exp_md5");
    {
      sqlite3x::sqlite3_transaction transaction(*engine.Database());
      store.ApplyServerFileDelete(*item, parameters.at("lut"), expectedMtime, expectedSize,
                                  md5 == parameters.end() ? nullptr : &md5->second);
      transaction.commit();
    }
    // Also sent when the versions differ and the file is kept, since the handler does not look at
    // the outcome of ApplyServerFileDelete; only an exception prevents it.
    engine.SendCommitResponse(messageId);
    answered = true;
    engine.Scheduler().UpdateItemCommands(item);
    return nullptr;
  });
}

void CServerDeleteRequests::HandleDeleteFolder(CUpdateEngine& engine, uint32_t messageId,
                                               const ParameterMap& parameters) {
  AnswerDeleteGuarded(engine, "CDeleteFolderRequest", messageId, [&](bool& answered) -> const char* {
    LogCritical("Sync delete folder request: " + ParametersToString(parameters));
    if (!HasDeleteParameters(parameters, {"fileid"})) return codes::INVALID_PARAMETER;
    const CSmartPtr<CSyncItem> item = engine.Store()->GetItemByFileId(parameters.at("fileid"));
    if (!item) return codes::FILE_NOT_FOUND;
    if (!item->IsFolder()) {
      LogError("Sync error, expected folder: " + item->ToString());
      return codes::SYNC_ERROR;
    }
    MarkDeletedTree(engine, messageId, item, answered);
    return nullptr;
  });
}

void CServerDeleteRequests::HandleDeleteProject(CUpdateEngine& engine, uint32_t messageId,
                                                const ParameterMap& parameters) {
  AnswerDeleteGuarded(engine, "CDeleteProjectRequest", messageId, [&](bool& answered) -> const char* {
    LogCritical("Sync delete project request: " + ParametersToString(parameters));
    if (!HasDeleteParameters(parameters, {"projectid"})) return codes::INVALID_PARAMETER;
    // A project is found through its root row, whose file id is the project id.
    const CSmartPtr<CSyncItem> root = engine.Store()->GetItemByFileId(parameters.at("projectid"));
    if (!root) return codes::FILE_NOT_FOUND;
    // Any other item would have its tree deleted as a project.
    if (!root->IsFolder() || root->GetParentId() != 0) {
      LogError("Sync error, expected project: " + root->ToString());
      return codes::SYNC_ERROR;
    }
    MarkDeletedTree(engine, messageId, root, answered);
    engine.ProjectManager().OnProjectsChanged();
    return nullptr;
  });
}

}  // namespace tarvo::sync
