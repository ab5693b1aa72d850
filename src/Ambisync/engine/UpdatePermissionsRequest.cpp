/*
 * Applies a permission change from the server to one folder and answers the request. A missing
 * parameter is answered directly; the rest runs inside the engine's Guarded, where a failure only
 * records its code in a local variable, and the error response goes out after Guarded has
 * returned. On success the code stays null and the changed items reach the scheduler before the
 * commit response.
 */
#include "engine/UpdatePermissionsRequest.h"

#include <exception>
#include <string>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/RequestCodec.h"
#include "db/ConsistencyError.h"
#include "db/SyncItemStatus.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

void CUpdatePermissionsRequest::HandleRequest(CUpdateEngine& engine, uint32_t messageId,
                                              const ParameterMap& parameters) {
  LogCritical("Sync update permissions request: " + ParametersToString(parameters));
  const auto folderId = parameters.find("folderid");
  const auto permissions = parameters.find("permissions");
  if (folderId == parameters.end() || permissions == parameters.end()) {
    engine.SendErrorResponse(messageId, codes::INVALID_PARAMETER);
    return;
  }
  const char* answer = nullptr;
  engine.Guarded("CUpdatePermissionsRequest", [&] {
    try {
      CSyncStore& store = *engine.Store();
      const CSmartPtr<CSyncItem> item = store.GetItemByFileId(folderId->second);
      if (!item) {
        answer = codes::FILE_NOT_FOUND;
        return;
      }
      if (item->GetItemType() != ITEM_FOLDER) {
        LogError("Sync error, expected folder: " + item->ToString());
        answer = codes::SYNC_ERROR;
        return;
      }
      const CSyncItemList changed =
          store.SetPermissions(item, static_cast<int32_t>(ParseInt64(permissions->second)));
      engine.Scheduler().ProcessItems(changed);
      engine.SendCommitResponse(messageId);
    } catch (const CFileExistsError&) {
      answer = codes::FILE_EXIST;
    } catch (...) {
      // The code is taken while the exception is still the current one, then the rethrow hands it
      // to Guarded; without it the engine's error handlers would not hear of the error.
      answer = CUpdateEngine::ServerRequestErrorCode(std::current_exception());
      throw;
    }
  });
  if (answer != nullptr) engine.SendErrorResponse(messageId, answer);
}

}  // namespace tarvo::sync
