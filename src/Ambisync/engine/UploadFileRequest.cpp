/*
 * Marks one file as changed on the server's request so that it is uploaded again. The whole
 * handler, parameter check included, runs inside the engine's Guarded; failures leave a code in a
 * local variable, which is sent once Guarded is done.
 */
#include "engine/UploadFileRequest.h"

#include <string>

#include "base/SyncLog.h"
#include "command/RequestCodec.h"
#include "db/ConsistencyError.h"
#include "db/Sqlite3x.h"
#include "db/SyncItemStatus.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

void CUploadFileRequest::Handle(CUpdateEngine& engine, uint32_t messageId, const ParameterMap& parameters) {
  const char* answer = nullptr;
  engine.Guarded("CUploadFileRequest", [&] {
    try {
      LogCritical("Sync upload file request: " + ParametersToString(parameters));
      const auto fileId = parameters.find("fileid");
      if (fileId == parameters.end()) {
        answer = codes::INVALID_PARAMETER;
        return;
      }
      CSyncStore& store = *engine.Store();
      CSmartPtr<CSyncItem> item = store.GetItemByFileId(fileId->second);
      if (!item) {
        answer = codes::FILE_NOT_FOUND;
        return;
      }
      if (item->GetItemType() != ITEM_FILE) {
        LogError("Sync error, expected file: " + item->ToString());
        answer = codes::SYNC_ERROR;
        return;
      }
      // The mark is committed before the scheduler is called and the server is answered, so
      // neither acts on a change that could still be lost. An exception before the commit leaves
      // the change uncommitted.
      sqlite3x::sqlite3_transaction transaction(*engine.Database());
      store.MarkContentChanged(*item);
      transaction.commit();
      engine.Scheduler().UpdateItemCommands(item);
      engine.SendCommitResponse(messageId);
    } catch (...) {
      answer = CUpdateEngine::ServerRequestErrorCode(std::current_exception());
      throw;
    }
  });
  if (answer != nullptr) engine.SendErrorResponse(messageId, answer);
}

}  // namespace tarvo::sync
