/*
 * Answers the server's thumbnail, transfer and upgrade requests. A transfer runs in two halves on
 * different threads: the request handler checks the destination, records the transfer under its
 * message id and hands the work to the file inbox; the inbox's callback later uses the same id to
 * take the record out, place the file and answer. The map of records is the state both halves
 * share, so it is touched with the family's lock held, and a record must be stored before the
 * inbox is asked. Thumbnail and upgrade requests are answered within their handlers and leave no
 * record.
 */
#include "services/TransferServices.h"

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "Core/StringUtil.h"
#include "protocol/ServerCtrl.h"
#include "protocol/ServerStorageHandler.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "scoreboard/TarvoScoreboard.h"
#include "services/FileInbox.h"
#include "services/RemoteAccess.h"

namespace {

constexpr char kTransferSource[] = "TransferServices";

LogClient& TransferFamilyLog() {
  static LogClient log("CTS");
  return log;
}

// Milliseconds since 1970 as whole seconds, rounded down.
int64_t SecondsOf(int64_t milliseconds) {
  // Plain division rounds towards zero, so negative times take the second branch: -1 gives -1 and
  // -1001 gives -2, while 1999 gives 1. Adding one before negating also keeps the smallest 64-bit
  // value from overflowing.
  return milliseconds >= 0 ? milliseconds / 1000 : -((-(milliseconds + 1)) / 1000) - 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Thumbnails

void CThumbnailServices::RegisterHandlers() {
  IProtocolDispatcherInterfaceCallback* dispatcher = GetDispatcher();
  dispatcher->RegisterHandler(srv_req_invalidate_thumbs, &m_invalidate);
  dispatcher->RegisterHandler(srv_req_invalidate_thumbs2, &m_invalidate2);
  // Both answer types can share one handler object because it holds no state and accepts whatever
  // comes.
  dispatcher->RegisterErrorHandler(cl_thumb, &m_thumbAnswers);
  dispatcher->RegisterErrorHandler(cl_thumb2, &m_thumbAnswers);
}

bool CThumbnailServices::c_m_SrvReqInvalidateThumbs::Handle(CTarvoMessage& message) {
  // Nothing is invalidated here; the empty ok is the whole reaction, and its result becomes the
  // handler's.
  return m_pFamily->SendOk(message.GetMessageId(), std::wstring());
}

// ---------------------------------------------------------------------------------------------------
// Transfers

CTransferServices::CTransferServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CProtocolHandlerBase(dispatcher) {}

void CTransferServices::RegisterHandlers() {
  GetDispatcher()->RegisterHandler(srv_req_transfer_file, &m_transferFile);
  // Every family exists by now; found once, so that the inbox's callbacks never need the dispatcher.
  m_pInbox = GetFileInbox(GetService(L"fileInbox"));
}

// Also clears the records that failed transfers left behind. A completion that arrives afterwards
// for an older request finds no record and is answered with the lost-context error.
void CTransferServices::OnConnected() {
  CSLockGuard guard(m_lock);
  m_transfers.clear();
}

size_t CTransferServices::GetTransferCount() {
  CSLockGuard guard(m_lock);
  return m_transfers.size();
}

void CTransferServices::StoreTransferData(int32_t messageId, int64_t fileId, const std::wstring& fileName,
                                          int64_t fileDate) {
  // The record is built and logged before the lock is taken, so that the lock covers just the
  // change of the map.
  auto data = std::make_unique<TransferData>();
  data->fileName = fileName;
  data->fileDate = fileDate;
  data->fileId = fileId;
  TransferFamilyLog().Trace(L"Storing Transfer Data: context=" + std::to_wstring(messageId) +
                      L", fileid=" + std::to_wstring(fileId) + L", filedate=" + std::to_wstring(fileDate) +
                      L", file=" + fileName);
  CSLockGuard guard(m_lock);
  m_transfers[messageId] = std::move(data);
}

// Taking the record out moves its ownership to the caller, so one record serves one completion: a
// second fetch for the same id returns false. The output arguments are left as they were in that
// case.
bool CTransferServices::FetchTransferData(int32_t messageId, int64_t& fileId, std::wstring& fileName,
                                          int64_t& fileDate) {
  std::unique_ptr<TransferData> data;
  {
    CSLockGuard guard(m_lock);
    auto found = m_transfers.find(messageId);
    if (found != m_transfers.end()) {
      data = std::move(found->second);
      m_transfers.erase(found);
    }
  }
  if (!data) {
    TransferFamilyLog().Info(L"Transfer will fail -- unable to fetch transfer data for msg: " +
                       std::to_wstring(messageId));
    return false;
  }
  fileId = data->fileId;
  fileName = data->fileName;
  fileDate = data->fileDate;
  TransferFamilyLog().Trace(L"Fetched Transfer Data: context=" + std::to_wstring(messageId) + L", fileid=" +
                      std::to_wstring(fileId) + L", filedate=" + std::to_wstring(fileDate) + L", file=" + fileName);
  return true;
}

// Used when the request comes and again when the file is placed. On success only destination is
// set, on refusal only error, so callers can send error as it stands.
bool CTransferServices::CheckDestination(const std::wstring& fileName, std::wstring& destination,
                                         std::wstring& error) {
  const RemotePath checked = CheckRemotePath(fileName, RemotePathUse::kChange);
  if (checked.verdict != RemotePath::kAllowed) {
    error = checked.error;
    return false;
  }
  // A file, folder or link of that name stays as it is: the server is told instead.
  if (FileExistsLong(checked.path)) {
    error = L"File download failed, file exists:" + fileName;
    return false;
  }
  destination = checked.path;
  return true;
}

void CTransferServices::OnTransferFile(CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  const int32_t messageId = message.GetMessageId();
  const int64_t fileId = parameters.GetInt(L"file-id");
  const std::wstring fileName = parameters.GetString(L"filename");
  const int64_t fileDate = parameters.GetInt64(L"file-date");

  std::wstring destination, error;
  if (!CheckDestination(fileName, destination, error)) {
    TransferFamilyLog().Info(L"Transfer refused: " + error + L" (" + fileName + L")");
    SendError(error, messageId);
    return;
  }
  // Stored before the inbox is asked, because its callbacks run on other threads and may look for
  // the record before BeginFileTransfer has returned.
  StoreTransferData(messageId, fileId, fileName, fileDate);

  FileInboxRequest request;
  // The message id travels through the inbox as the context and comes back in the callbacks, where
  // it finds the record and addresses the answer.
  request.contextId = messageId;
  request.fileId = fileId;
  request.historyKey = fileName;
  // The inbox gets whole seconds, while the record keeps the milliseconds as sent and is converted
  // when the file is stamped: 1700000000123 becomes 1700000000 in both places.
  request.timestamp = SecondsOf(fileDate);
  request.pNotification = this;
  if (!m_pInbox || !m_pInbox->BeginFileTransfer(request)) {
    // Nothing will come for this request: the server hears so now rather than never.
    int64_t id = 0, date = 0;
    std::wstring name;
    // Called for its side effect: it removes the record just stored, which no callback would
    // collect. The values it returns are dropped.
    FetchTransferData(messageId, id, name, date);
    SendError(L"File download failed, could not receive file:" + fileName, messageId);
  }
  // Otherwise the answer goes out when the file has come.
}

// Runs on an inbox thread once the whole file is there. Each path through it sends one answer, an
// error or the final ok. The keep-file flag is neither read nor set.
void CTransferServices::OnFileTransferComplete(CFileInboxTransfer& transfer, bool*) {
  // The context was filled from a 32-bit message id, so narrowing it back loses nothing.
  const int32_t context = static_cast<int32_t>(transfer.m_Request.contextId);
  int64_t fileId = 0, fileDate = 0;
  std::wstring fileName;
  // The record leaves the table before anything else can fail, so the error returns below need no
  // cleanup of their own.
  if (!FetchTransferData(context, fileId, fileName, fileDate)) {
    Check(false, "FALSE", __LINE__, kTransferSource);
    SendError(L"Agent Error -- he lost the context of the transfer", context);
    return;
  }
  Check(fileName.length() > 0, "destinationFilename.length()>0", __LINE__, kTransferSource);
  if (fileName.empty()) {
    SendError(L"Download Completed, but no filename", context);
    return;
  }
  // This is where the inbox put the received file, a path OnTransferFile did not choose. The final
  // name comes from the record instead.
  const std::wstring& received = transfer.m_Request.targetPath;
  TransferFamilyLog().Trace(L"NotifyDownloadComplete context=" + std::to_wstring(context) + L", file=" + received);
  // Checked again: the folders on the way may have changed while the file came. The checked path has
  // no link on its way, and the folders are made and the file moved without following one, so that a
  // folder swapped for a link since the check redirects nothing. The move never replaces a name that
  // appeared meanwhile.
  std::wstring destination, error;
  if (!CheckDestination(fileName, destination, error)) {
    TransferFamilyLog().Info(error);
    SendError(error, context);
    return;
  }
  if (!PlaceFileBelow(received, destination)) {
    const std::wstring text = L"File download failed, could not create file:" + fileName;
    TransferFamilyLog().Info(text);
    SendError(text, context);
    return;
  }
  TransferFamilyLog().Info(L"File Download Complete: " + fileName);
  // The dates are set after the move, on the file at its final place. The result is not looked at,
  // so the dates do not decide whether the server gets its ok.
  SetFileDatesBelow(L"", LayerPath(destination), SecondsOf(fileDate));
  // The control object and the scoreboard may both be absent; the file is then still placed and
  // the server still answered.
  if (ServerCtrl* control = GetControl()) control->GetStorageHandler().MarkSharesTouched();
  SendOk(context, std::wstring());
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard()) scoreboard->NotifyDownloadComplete(context, fileName);
}

// Called with the inbox's lock held, so it must stay short and must not call back into the inbox.
// Leaving the record in place also means the table's lock is not needed here.
void CTransferServices::OnFileTransferFailed(CFileInboxTransfer& transfer, uint64_t bytesReceived, bool*) {
  const int64_t context = transfer.m_Request.contextId;
  const int64_t fileId = transfer.m_Request.fileId;
  TransferFamilyLog().Trace(L"NotifyDownloadFailure  context=" + std::to_wstring(context) + L", fileid=" +
                      std::to_wstring(fileId));
  // The record stays until the next connection.
  SendError(L"NotifyDownloadFailure(" + std::to_wstring(context) + L"," + transfer.m_Request.targetPath +
                L",fileid=" + std::to_wstring(fileId) + L",bytes=" + std::to_wstring(bytesReceived),
            static_cast<int32_t>(context));
}

// ---------------------------------------------------------------------------------------------------
// Upgrades

void CUpgradeServices::RegisterHandlers() {
  // Both members are instances of one forwarding template, each bound at compile time to the
  // method that does the work.
  GetDispatcher()->RegisterHandler(srv_notify_upgrade_message, &m_message);
  GetDispatcher()->RegisterHandler(srv_notify_update_action, &m_action);
}

// The ok confirms receipt, not display: without a scoreboard the message is dropped and the server
// is answered all the same.
void CUpgradeServices::OnUpgradeMessage(CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
    scoreboard->NotifyUpgradeMessage(parameters.GetString(L"message-text"), parameters.GetString(L"link-text"),
                                     parameters.GetString(L"link-url"), parameters.GetInt64(L"timeout-minutes"));
  SendOk(message.GetMessageId(), std::wstring());
}

// Like the upgrade message, the action is acknowledged even when no scoreboard is there to take
// it.
void CUpgradeServices::OnUpgradeAction(CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
    scoreboard->NotifyUpgradeAction(parameters.GetString(L"action"));
  SendOk(message.GetMessageId(), std::wstring());
}
