#include "command/DownloadFileRequest.h"

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandKinds.h"
#include "command/UpdateScheduler.h"
#include "db/Sqlite3x.h"
#include "db/SyncItemStatus.h"
#include "db/SyncItems.h"
#include "store/ProgressManager.h"
#include "store/SyncStore.h"
#include "store/TransferMonitor.h"

namespace tarvo::sync {

namespace {

// The placement results of ICommandEngine::PlaceDownloadedFile.
constexpr int32_t kPlaced = 0;
constexpr int32_t kParentNotReady = 1;
constexpr int32_t kNotInCache = 2;
constexpr int32_t kLocalFileMoved = 4;

// The primary SQLite result code of an I/O error.
constexpr int kSqliteIoError = 10;

// The status name of a transfer result; "<UNKNOWN>" outside the known codes.
const char* DownloadStatusText(os::EStatusCode status) {
  const int value = static_cast<int>(status);
  return value >= 0 && value <= static_cast<int>(os::RESOURCE_UNAVAILABLE) ? os::StatusName(status) : "<UNKNOWN>";
}

}  // namespace

const char* CDownloadFileRequest::Name() const { return kinds::DownloadFile; }

void CDownloadFileRequest::Execute(CCommandContext& context) {
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  switch (item->GetStatus()) {
    case SERVER_DIRTY:
      // The host's download result wakes the command.
      SetDue(kWaiting);
      return;
    case PENDING_UPDATE:
      if (item->HasFlag(FLAG_REQ_RENAME)) {
        Delay(kPlaceRetryDelay);
      } else if (CSyncStore* store = context.Engine().Store(); store && store->IsWaitingForSibling(*item)) {
        Delay(kSiblingDelay);
      } else {
        PlaceFile(context, *item);
      }
      return;
    default:
      Finish();
      return;
  }
}

bool CDownloadFileRequest::OnFileResponse(CCommandContext& context, EFileResponseType type, os::EStatusCode status,
                                          const ParameterMap& parameters) {
  if (type != DOWNLOAD_RESPONSE) return false;
  LogCritical(std::string("Sync ") + Name() + " process download response: ID " + std::to_string(m_ItemId) +
              " status " + DownloadStatusText(status) + " params " + ParametersToString(parameters));
  const CSmartPtr<CSyncItem>& item = context.GetItem();
  CSyncStore* store = context.Engine().Store();
  if (!item || !store) {
    Finish();
    return true;
  }
  if (status != os::SUCCESS) {
    context.Engine().ProgressManager().OnReceivedUpdatesStart();
    LogInfo("Download failed - setting finished");
    if (status == os::OUT_OF_DISK_SPACE && item->GetStatus() == SERVER_DIRTY) {
      // No download of it comes on its own: the server heard that there was no room.
      LogInfo("Sync: no room for the download, the file is asked for again once there is: " + item->ToString());
      context.Engine().NoteDownloadOutOfRoom(m_ItemId);
      AskForTheFileAgain(context, *item);
      return true;
    }
    Finish();
    return true;
  }
  try {
    const auto size = parameters.find("size");
    const int64_t bytes = size == parameters.end() ? 0 : ParseInt64(size->second);
    if (const auto lut = parameters.find("lut"); lut != parameters.end()) item->SetSrvLut(lut->second);
    context.Engine().Transfers().NotifyDownloadFinished(0, m_ItemId, static_cast<uint64_t>(bytes < 0 ? 0 : bytes));
    const int32_t itemStatus = item->GetStatus();
    if (itemStatus == SERVER_DIRTY || itemStatus == PENDING_UPDATE) OnDownloadCompleted(context, *item, parameters);
    store->UpdateItem(*item, NO_SYNC_OPERATION);
  } catch (const sqlite3x::database_error& error) {
    LogError("Download file request update exception: [" + std::to_string(error.extended_code()) + ": " +
             error.what() + "]");
    if (error.code() != kSqliteIoError || m_RetryCount >= kIoErrorRetries) throw;
    context.Engine().RequeueFileResponse(m_ItemId, type, status, parameters);
  }
  return true;
}

void CDownloadFileRequest::OnDownloadCompleted(CCommandContext& context, CSyncItem& item,
                                               const ParameterMap& parameters) {
  ++m_RetryCount;
  if (const auto signature = parameters.find("signature"); signature != parameters.end()) {
    item.SetSignature(signature->second);
  } else {
    item.ClearSignature();
  }
  context.Engine().Store()->SetPendingUpdate(item);
  const bool completed = parameters.count("completed") != 0;
  if (!completed && item.HasFlag(FLAG_REQ_RENAME)) {
    Delay(kPlaceRetryDelay);
    return;
  }
  const int32_t placed = Place(context, item);
  // A completed download whose copy the cache no longer holds counts as placed.
  if (placed != kPlaced && !(completed && placed == kNotInCache)) {
    Delay(kPlaceRetryDelay);
    return;
  }
  CommitPlaced(context, item);
}

int32_t CDownloadFileRequest::Place(CCommandContext& context, CSyncItem& item) {
  // The local file that moved away is waited for a while: its watcher event brings the item to where it
  // went (a rename) or takes the local file off it (a delete). A scan would not do: it sees a file gone
  // and a new one, not the rename. After that the copy is placed where the item says.
  const int32_t placed = context.Engine().PlaceDownloadedFile(item, m_MovedWaits >= kMovedWaits);
  if (placed == kLocalFileMoved) ++m_MovedWaits;
  return placed;
}

void CDownloadFileRequest::PlaceFile(CCommandContext& context, CSyncItem& item) {
  ++m_RetryCount;
  const int32_t placed = Place(context, item);
  if (placed == kPlaced) {
    CommitPlaced(context, item);
  } else if (placed == kParentNotReady) {
    LogInfo("Sync: parent folder not yet valid, suspending after " + std::to_string(m_RetryCount) +
            " retries: " + item.ToString());
    Finish();
  } else if (placed == kNotInCache && m_RetryCount % kRefetchRetries == 0) {
    // The copy is lost.
    AskForTheFileAgain(context, item);
  } else {
    Delay(kPlaceRetryDelay);
  }
}

void CDownloadFileRequest::AskForTheFileAgain(CCommandContext& context, CSyncItem& item) {
  item.SetStatusAndFlags(SERVER_DIRTY, FLAG_MISSING);
  context.Engine().Store()->UpdateItem(item, NO_SYNC_OPERATION);
  FinishAndUpdate(context);
}

void CDownloadFileRequest::CommitPlaced(CCommandContext& context, CSyncItem& item) {
  // In sync (the local name taken from the server's), written, and the node id the item's alone.
  context.Engine().Store()->ConfirmFileUpdated(item);
  FinishAndUpdate(context);
}

}  // namespace tarvo::sync
