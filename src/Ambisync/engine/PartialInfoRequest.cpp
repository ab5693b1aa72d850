/*
 * Answers the server's question about how far a file's download has got. Handle checks the
 * parameters, looks the item up in the store and asks the download cache for the offset. It
 * replies either through SendReplyText or with an error code that is sent once the guarded block
 * is over.
 */
#include "engine/PartialInfoRequest.h"

#include <exception>

#include "base/SyncLog.h"
#include "command/RequestCodec.h"
#include "db/ConsistencyError.h"
#include "db/CoreClient.h"
#include "db/SyncItemStatus.h"
#include "engine/FileCache.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

void CPartialInfoRequest::SendReplyText(CUpdateEngine& engine, uint32_t messageId, const std::string& text) {
  if (CAmbisyncCoreClient* host = engine.CoreClient()) {
    host->SendReply(kReplyType, messageId, text.data(), static_cast<uint32_t>(text.size()), 0);
  }
}

void CPartialInfoRequest::Handle(CUpdateEngine& engine, uint32_t messageId, const ParameterMap& parameters) {
  LogCritical("Sync request partial info: " + ParametersToString(parameters));
  for (const char* name : {"fileid", "lut", "size"}) {
    if (parameters.count(name) == 0) {
      engine.SendErrorResponse(messageId, codes::INVALID_PARAMETER);
      return;
    }
  }
  const CSmartPtr<CSyncItem> item = engine.Store()->GetItemByFileId(parameters.at("fileid"));
  // Stays null once the offset reply has gone out, so a request is not answered with both an
  // offset and an error.
  const char* answer = nullptr;
  engine.Guarded("CPartialInfoRequest", [&] {
    try {
      if (!item || item->GetStatus() == AGENT_OBSOLETE || item->GetStatus() == PENDING_DELETE) {
        answer = codes::FILE_NOT_FOUND;
        return;
      }
      if (item->GetItemType() != ITEM_FILE) {
        LogError("Sync error, expected file: " + item->ToString());
        answer = codes::SYNC_ERROR;
        return;
      }
      CFileCache& cache = engine.FileCache();
      // A cache that is not started has no offset to offer, so the reply is "offset=0".
      const int64_t offset = cache.IsStarted() ? cache.GetDownloadOffset(*item, parameters.at("lut")) : 0;
      SendReplyText(engine, messageId, "offset=" + std::to_string(offset));
    } catch (const CFileExistsError&) {
      answer = codes::FILE_EXIST;
    } catch (...) {
      answer = CUpdateEngine::ServerRequestErrorCode(std::current_exception());
      // Rethrown so that Guarded sees the error too; the code for the server was already taken
      // from it.
      throw;
    }
  });
  if (answer != nullptr) engine.SendErrorResponse(messageId, answer);
}

}  // namespace tarvo::sync
