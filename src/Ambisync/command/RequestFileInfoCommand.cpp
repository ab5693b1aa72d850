/*
 * Asks the server for its record of one file, by parent folder id and name, and settles the item's
 * upload flag from the answer. Execute sends the request only while the factory's test for this
 * kind still holds. OnCommit then stores the server's file id and lut, and OnError handles a file
 * the server does not know. Both write the item inside a transaction and commit it before the
 * command finishes, so that the following evaluation starts from the stored state.
 */
#include "command/RequestFileInfoCommand.h"

#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandFactory.h"
#include "command/CommandKinds.h"
#include "command/RequestCodec.h"
#include "db/Sqlite3x.h"
#include "db/SyncDatabase.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/SyncStore.h"

namespace tarvo::sync {

const char* CRequestFileInfoCommand::Name() const { return kinds::RequestFileInfo; }

void CRequestFileInfoCommand::Execute(CCommandContext& context) {
  const int32_t kind = CCommandFactory::IndexOfName(kinds::RequestFileInfo);
  // The index is checked first, so a negative one never reaches CommandForIndex.
  if (kind < 0 || !CCommandFactory::CommandForIndex(kind).test(&context)) {
    Finish();
    return;
  }
  const CSyncItem& item = *context.GetItem();
  const std::string parentId = context.Engine().Store()->GetParentServerFileId(item);
  // A parent folder new on the server: its file cannot be asked for yet.
  if (parentId.empty()) {
    Finish();
    return;
  }
  if (!CanSendRequest(context)) return;
  SendRequest(context, kRequestFileInfo, "cl_sync_req_file_info",
              ParameterMap{{"parentid", parentId}, {"filename", item.GetNameOnServer()}});
}

void CRequestFileInfoCommand::OnCommit(CCommandContext& context, const std::string& response) {
  const CSmartPtr<CSyncItem> item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  CSyncDatabase* db = context.Engine().Database();
  if (!item || store == nullptr || db == nullptr) {
    Finish();
    return;
  }
  ParameterMap parameters;
  ParseRequestXml(response, parameters);
  bool complete = true;
  // All four names must be present although only two are stored: an answer with fileid, lut and
  // timestamp but no filesize changes neither id nor lut.
  for (const char* name : {"fileid", "lut", "timestamp", "filesize"}) complete = complete && parameters.count(name) != 0;
  if (complete) {
    item->SetSrvFileId(parameters.at("fileid"));
    item->SetSrvLut(parameters.at("lut"));
  }
  // Done for an incomplete answer too; an item in AGENT_DIRTY keeps its flag.
  if (item->GetStatus() != AGENT_DIRTY) item->RemoveFlags(FLAG_UPLOAD);
  sqlite3x::sqlite3_transaction transaction(*db);
  store->UpdateItem(*item, NO_SYNC_OPERATION);
  transaction.commit();
  FinishAndUpdate(context);
}

void CRequestFileInfoCommand::OnError(CCommandContext& context, ResponseCode code, const std::string&) {
  // Compares pointers, which works because response codes are shared constants.
  if (code == codes::NOT_FOUND) {
    const CSmartPtr<CSyncItem> item = context.GetItem();
    CSyncStore* store = context.Engine().Store();
    CSyncDatabase* db = context.Engine().Database();
    if (!item || store == nullptr || db == nullptr) {
      Finish();
      return;
    }
    sqlite3x::sqlite3_transaction transaction(*db);
    if (item->GetStatus() == AGENT_OBSOLETE) {
      // The row is gone: nothing is left to plan for it.
      store->DeleteItem(*item);
      transaction.commit();
      Finish();
      return;
    }
    // As in OnCommit, AGENT_DIRTY is exempt.
    if (item->GetStatus() != AGENT_DIRTY && item->HasFlag(FLAG_UPLOAD)) {
      store->ClearUploading(*item);
    }
    transaction.commit();
    FinishAndUpdate(context);
    return;
  }
  // Reached for every code except NOT_FOUND; the retry delay applies only when HandleReject
  // returns false.
  if (!HandleReject(context, code)) Delay(kRetryDelay);
}

}  // namespace tarvo::sync
