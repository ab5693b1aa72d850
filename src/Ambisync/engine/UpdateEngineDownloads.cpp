// The update engine's side of downloads: the server's download request, and what the download command
// uses of the engine (the placement from the download file cache, the transfer monitor, the progress
// manager and the queue of engine calls). Engine thread only.
#include <algorithm>
#include <limits>

#include "base/StringUtil.h"
#include "base/SyncLog.h"
#include "command/DownloadRequestCommand.h"
#include "command/RequestCodec.h"
#include "db/DownloadRequest.h"
#include "db/Sqlite3x.h"
#include "db/SyncItemStatus.h"
#include "engine/UpdateEngine.h"
#include "store/SyncStore.h"
#include "windows/FileOps.h"
#include "windows/Thread.h"
#include "windows/ValidFileName.h"

namespace tarvo::sync {

namespace {

// The parameters a download request must carry.
constexpr const char* kRequiredDownloadParameters[] = {"projectid", "parentid", "filename",        "timestamp", "size",
                                                       "fileid",    "lut",      "transfer_fileid", "md5"};

// The parameter's text, or the fallback when it is absent.
std::string DownloadParameter(const ParameterMap& parameters, const char* name, const std::string& fallback = {}) {
  const auto found = parameters.find(name);
  return found == parameters.end() ? fallback : found->second;
}

int64_t DownloadNumber(const ParameterMap& parameters, const char* name, int64_t fallback) {
  const auto found = parameters.find(name);
  return found == parameters.end() ? fallback : ParseInt64(found->second);
}

// Whether free - receiving - size + offset stays at or above the bytes to keep; a sum beyond the 64-bit
// range (a size no drive holds) leaves too little room.
bool LeavesRoomAfterDownload(uint64_t freeBytes, int64_t receiving, int64_t size, int64_t offset, int64_t keep) {
  int64_t room = static_cast<int64_t>(std::min<uint64_t>(freeBytes, std::numeric_limits<int64_t>::max()));
  if (__builtin_sub_overflow(room, receiving, &room)) return false;
  if (__builtin_sub_overflow(room, size, &room)) return false;
  if (__builtin_add_overflow(room, offset, &room)) return false;
  return room >= keep;
}

}  // namespace

void CUpdateEngine::ApplyDownloadFileRequest(uint32_t messageId, const ParameterMap& parameters,
                                             SFileCacheDownloadRequest* request) {
  LogCritical("Sync download file request: " + ParametersToString(parameters));
  for (const char* name : kRequiredDownloadParameters) {
    if (parameters.count(name) == 0) {
      SendErrorResponse(messageId, codes::INVALID_PARAMETER);
      return;
    }
  }
  // An empty name would make the file's path the folder's own.
  const std::string fileName = MakeValidFileName(parameters.at("filename"));
  if (fileName.empty()) {
    SendErrorResponse(messageId, codes::INVALID_PARAMETER);
    return;
  }
  const std::string& parentId = parameters.at("parentid");
  const CSmartPtr<CSyncItem> parent = m_pStore->GetItemByFileId(parentId);
  // A file is no folder to hold another.
  if (!parent || !parent->IsFolder()) {
    LogCritical("Sync parent folder " + parentId + " not found");
    SendErrorResponse(messageId, codes::PARENT_NOT_FOUND);
    return;
  }
  if (parent->GetStatus() == AGENT_OBSOLETE || parent->GetStatus() == PENDING_DELETE ||
      m_pStore->HasObsoleteAncestor(*parent)) {
    LogCritical("Sync parent folder " + parentId + " is obsolete");
    SendErrorResponse(messageId, codes::PARENT_DELETE_PENDING);
    return;
  }

  const int64_t mtime = ParseInt64(parameters.at("timestamp"));
  const int64_t size = ParseInt64(parameters.at("size"));
  const int64_t offset = DownloadNumber(parameters, "offset", 0);
  const int64_t expectedMtime = DownloadNumber(parameters, "exp_timestamp", 0);
  const int64_t expectedSize = DownloadNumber(parameters, "exp_size", -1);

  const uint64_t freeBytes = FreeBytes(m_pConfig->Folders().projectFolder, false);
  const int64_t receiving = m_ProgressManager.ReceiveBytes();
  LogError("Disk space: " + std::to_string(freeBytes) + " receiving: " + std::to_string(receiving) +
           " requested: " + std::to_string(size) + " offset: " + std::to_string(offset));
  if (!LeavesRoomAfterDownload(freeBytes, receiving, size, offset, kKeepFreeBytes)) {
    LogCritical("Cannot download, low disk space: " + std::to_string(freeBytes) + " receiving: " +
                std::to_string(receiving));
    SendErrorResponse(messageId, codes::OUT_OF_DISK_SPACE);
    RememberRefusedForRoom(parameters);
    return;
  }

  const std::string& fileId = parameters.at("fileid");
  const std::string& lut = parameters.at("lut");
  CSmartPtr<CSyncItem> announced = new CSyncItem(parent->GetId(), ITEM_FILE, fileName, fileId, lut,
                                                 parent->GetPermissions(), FLAG_REQ_UPDATE);
  // The server's own name goes back with this user's changes; the local form of it is the agent's.
  if (fileName != parameters.at("filename")) announced->SetSrvName(parameters.at("filename"));
  announced->SetMtime(mtime);
  announced->SetSize(size);
  announced->SetMd5(parameters.at("md5"));
  if (parameters.count("changedbyfullname") != 0) announced->SetSrvLastModUser(parameters.at("changedbyfullname"));
  // A row of the file without a local name never held a local file (its earlier download did not
  // arrive): the merge gives it the server's name, but no local file of it can have moved away.
  const CSmartPtr<CSyncItem> known = m_pStore->GetItemByFileId(parameters.at("fileid"));
  const bool neverHeldLocally = known && !known->IsFolder() && !known->HasName();
  CSyncItemList changed;
  {
    sqlite3x::sqlite3_transaction transaction(m_Db);
    changed = m_pStore->MergeServerItem(announced, expectedMtime, expectedSize);
    transaction.commit();
  }
  m_Scheduler.ProcessItems(changed);

  const CSmartPtr<CSyncItem> item = m_pStore->GetItemByFileId(fileId);
  if (!item) {
    LogError("CDownloadFileRequest: file with ID " + fileId + " not found");
    return;
  }
  if (neverHeldLocally) {
    m_NeverHeldLocally.insert(item->GetId());
  } else {
    m_NeverHeldLocally.erase(item->GetId());
  }
  if (DownloadParameter(parameters, "nocontent") == "y") {
    SendErrorResponse(messageId, codes::CONTENT_NEEDED);
    return;
  }

  request->data.offset = offset;
  request->data.md5 = parameters.at("md5");
  if (parameters.count("metainfo") != 0) request->data.metainfo = HexDecode(parameters.at("metainfo"));
  if (parameters.count("changedbyfullname") != 0) request->data.changedByFullName = parameters.at("changedbyfullname");
  // The cache names and announces the server's version; the row takes it once the download is done.
  item->SetSrvLut(lut);
  item->SetMtime(mtime);
  item->SetSize(size);

  const uint32_t transferId = static_cast<uint32_t>(ParseInt64(parameters.at("transfer_fileid")));
  if (m_FileCache.IsTransferRegistered(transferId)) {
    LogCritical("Sync item " + std::to_string(item->GetId()) + " already in download.");
    SendErrorResponse(messageId, codes::INVALID_PARAMETER);
  } else if (!m_FileCache.RegisterDownload(messageId, *item, transferId, request)) {
    // Nothing will be downloaded: the server must not wait for it.
    SendErrorResponse(messageId, codes::FAILURE);
  }
  m_TransferMonitor.NotifyDownloadStarted(0, item->GetId(), static_cast<uint64_t>(std::max<int64_t>(size, 0)));
}

uint64_t CUpdateEngine::FreeBytes(const std::string& path, bool wholeFolder) {
  if (m_FreeDiskSpaceForTests) return m_FreeDiskSpaceForTests(path);
  uint64_t bytes = 0;
  if (!wholeFolder) {
    os::GetFreeDiskSpace(path, bytes);
  } else if (!os::GetFreeFolderSpace(path, bytes)) {
    // A folder not made yet (or not to be asked) holds back nothing: its drive was judged already.
    return std::numeric_limits<uint64_t>::max();
  }
  return bytes;
}

void CUpdateEngine::NoteDownloadOutOfRoom(int64_t itemId) { m_OutOfRoomAt[itemId] = SyncNow(); }

bool CUpdateEngine::FitsNow(int64_t size) {
  size = std::max<int64_t>(size, 0);
  // The server's download request is judged on the drive; the file itself is written into the cache
  // folder, which may lie on a volume of its own (one mounted on the projects folder).
  return LeavesRoomAfterDownload(FreeBytes(m_pConfig->Folders().projectFolder, false), m_ProgressManager.ReceiveBytes(),
                                 size, 0, kKeepFreeBytes) &&
         (m_FileCache.Folder().empty() || FreeBytes(m_FileCache.Folder(), true) >= static_cast<uint64_t>(size));
}

double CUpdateEngine::RoomWait() const {
  const int32_t seconds = m_pConfig ? m_pConfig->GetRoomWaitSeconds() : 0;
  return seconds > 0 ? seconds : kOutOfRoomWait;
}

bool CUpdateEngine::HasRoomForDownload(const CSyncItem& item) {
  const auto failed = m_OutOfRoomAt.find(item.GetId());
  if (failed != m_OutOfRoomAt.end()) {
    if (SyncNow() - failed->second < RoomWait()) return false;
  }
  const bool room = FitsNow(item.GetSize());
  if (room && failed != m_OutOfRoomAt.end()) m_OutOfRoomAt.erase(failed);
  return room;
}

void CUpdateEngine::RememberRefusedForRoom(const ParameterMap& parameters) {
  m_RefusedForRoom[parameters.at("fileid")] = {ParseInt64(parameters.at("timestamp")), ParseInt64(parameters.at("size")),
                                               parameters.at("lut")};
  if (m_RoomTimerArmed) return;
  m_RoomTimerArmed = true;
  SetOneShotTimer(&m_RoomTimer, RoomWait());
}

void CUpdateEngine::OnRoomTimer(CTarget&) {
  m_RoomTimerArmed = false;
  if (!IsRunning()) return;
  for (auto it = m_RefusedForRoom.begin(); it != m_RefusedForRoom.end();) {
    const auto& [fileId, refused] = *it;
    const CSmartPtr<CSyncItem> known = m_pStore ? m_pStore->GetItemByFileId(fileId) : CSmartPtr<CSyncItem>();
    if (known && known->HasSrvLut() && known->GetSrvLut() == refused.lut) {
      // The server sent that version again meanwhile.
      it = m_RefusedForRoom.erase(it);
      continue;
    }
    if (!m_Scheduler.IsConnected() || !FitsNow(refused.size)) {
      ++it;
      continue;
    }
    const ParameterMap request =
        CDownloadRequestCommand::FileRequestParameters(fileId, refused.mtime, refused.size, refused.lut);
    LogCritical("Sync: room for the download refused before, the file is asked for again: " + ParametersToString(request));
    const uint32_t messageId = SendRequest(CDownloadRequestCommand::kRequestFile, BuildRequestXml("cl_sync_req_file", request));
    // The server's answer carries nothing to act on: its download request follows.
    if (messageId != 0) ExpectResponse(messageId, [](const std::string&) {});
    it = m_RefusedForRoom.erase(it);
  }
  if (!m_RefusedForRoom.empty()) {
    m_RoomTimerArmed = true;
    SetOneShotTimer(&m_RoomTimer, RoomWait());
  }
}

int32_t CUpdateEngine::PlaceDownloadedFile(CSyncItem& item, bool evenIfMoved) {
  if (!m_FileCache.IsStarted()) return PLACE_FAILED;
  const int32_t placed = m_FileCache.PlaceFromCache(item, evenIfMoved || m_NeverHeldLocally.count(item.GetId()) != 0);
  if (placed == PLACE_DONE) m_NeverHeldLocally.erase(item.GetId());
  return placed;
}

void CUpdateEngine::RequeueFileResponse(int64_t itemId, EFileResponseType type, os::EStatusCode status,
                                        const ParameterMap& parameters) {
  if (m_RequeuePauseMs != 0) CThread::Sleep(m_RequeuePauseMs);
  m_Thread.Post([this, itemId, type, status, parameters] {
    if (!IsRunning()) return;
    Guarded("OnDownloadRequestFinished", [&] { m_Scheduler.OnFileResponse(itemId, type, status, parameters); });
  });
}

}  // namespace tarvo::sync
