/*
 * Sends one file request per run and lets the reply choose the pause before the next: 7200 s after
 * a commit or EXISTS, 120 s after other refusals. Room is checked before sending, so a full drive
 * costs no request. The link handlers share m_WaitUntil: what OnDisconnected leaves there decides
 * whether OnConnected resumes the pause or runs at once.
 */
#include "command/DownloadRequestCommand.h"

#include "command/CommandContext.h"
#include "command/CommandEngine.h"
#include "command/CommandKinds.h"
#include "db/SyncItems.h"

namespace tarvo::sync {

const char* CDownloadRequestCommand::Name() const { return kinds::DownloadRequest; }

ParameterMap CDownloadRequestCommand::FileRequestParameters(const std::string& fileId, int64_t mtime, int64_t size,
                                                            const std::string& lut) {
  ParameterMap parameters;
  parameters["fileid"] = fileId;
  parameters["timestamp"] = std::to_string(mtime);
  parameters["size"] = std::to_string(size);
  // An empty lut leaves the key out, whereas the file delete sends "0".
  if (!lut.empty()) parameters["lut"] = lut;
  return parameters;
}

void CDownloadRequestCommand::Execute(CCommandContext& context) {
  const CSyncItem& item = *context.GetItem();
  // A file asked for while there is no room for it could only fail again.
  if (!context.Engine().HasRoomForDownload(item)) {
    Delay(context.Engine().RoomWait());
    return;
  }
  if (!CanSendRequest(context)) return;
  SendRequest(context, kRequestFile, "cl_sync_req_file",
              FileRequestParameters(item.GetSrvFileId(), item.GetMtime(), item.GetSize(),
                                    item.HasSrvLut() ? item.GetSrvLut() : std::string()));
}

void CDownloadRequestCommand::OnCommit(CCommandContext&, const std::string&) { DelayProcessing(kHoldSeconds); }

void CDownloadRequestCommand::OnError(CCommandContext&, ResponseCode code, const std::string&) {
  if (code == codes::EXISTS) {
    DelayProcessing(kHoldSeconds);
  } else {
    Delay(kRefusedDelay);
  }
}

void CDownloadRequestCommand::OnConnected(CCommandContext&) {
  // For example, a link back 1800 s after the commit leaves 5400 s to wait.
  if (m_WaitUntil > SyncNow()) {
    ResumeDelay();
    return;
  }
  m_WaitUntil = 0;
  WakeNow();
}

void CDownloadRequestCommand::OnDisconnected(CCommandContext&) {
  // With no request out, m_WaitUntil may carry a hold and must stay.
  if (m_MessageId == 0) return;
  m_MessageId = 0;
  m_WaitUntil = 0;
}

}  // namespace tarvo::sync
