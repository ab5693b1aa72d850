// The file services' frame, their file requests and their session events.
#include "services/FileServices.h"

#include <memory>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "Core/Shutdown.h"
#include "Core/SplitPath.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "FileSystem/share/ShareStorage.h"
#include "config/ClientConfiguration.h"
#include "config/PathTools.h"
#include "protocol/ProtocolHelper.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "services/RemoteAccess.h"
#include "shlwapi.h"
#include "transfer/DeltaSupport.h"
#include "transfer/push/FilePushManager.h"
#include "transfer/push/StorageManager.h"

namespace {

// Answers the server's requests for files on the PC and keeps the share rescans going.
// RegisterHandlers ties message types to small handler objects that forward into the family, and
// each request handler ends in an answer or an error under the request's message id. Plain file
// requests meet in SendFile, information requests in SendFileInfo. Any-file requests go through a
// queued request to ProcessAnyFileRequest, which sends a temporary copy made by AcquireFileCopy
// or, failing that, the file itself. Connecting starts the two rescan timers that OnTimer polls.
// The queued work and the destructor share m_liveness.
constexpr char kSourceName[] = "FileServices";
constexpr DWORD kBlockBytes = 65536;
// The full rescan when no settings can be read: the setting's default, 180 minutes.
constexpr int64_t kDefaultFullRescanSeconds = 180 * 60;

// The 32-bit word in network byte order.
void PutWord(unsigned char* at, uint32_t word) {
  at[0] = static_cast<unsigned char>(word >> 24);
  at[1] = static_cast<unsigned char>(word >> 16);
  at[2] = static_cast<unsigned char>(word >> 8);
  at[3] = static_cast<unsigned char>(word);
}

// Compares character by character, so it matches whole names only. Wildcards need the separate
// PathMatchSpecW test beside its call.
bool EqualsIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

// The any-file request's work, away from the inbound thread. The family may go while the request
// waits: it then finds its liveness cleared and does nothing.
class RequestAnyFileRequest : public IRequest {
 public:
  RequestAnyFileRequest(const CTarvoMessage& request, CFileServices* family, std::shared_ptr<CFileServices::Liveness> liveness)
      : m_request(request), m_family(family), m_liveness(std::move(liveness)) {}
  void Execute(HANDLE) override {
    // The lock is held for the whole run, not just for the test of the flag. The destructor takes
    // the same lock, so the family cannot go away in the middle of ProcessAnyFileRequest. It also
    // means that any-file requests of one family run one after another.
    CSLockGuard guard(m_liveness->lock);
    if (m_liveness->alive) m_family->ProcessAnyFileRequest(m_request);
  }
  const char* GetName() override { return "RequestAnyFileRequest"; }

 private:
  // Held by value, because the handler that posted the request has usually returned before a
  // worker gets here.
  CTarvoMessage m_request;
  CFileServices* m_family;  // valid while m_liveness says so
  std::shared_ptr<CFileServices::Liveness> m_liveness;
};

}  // namespace

CFileServices::CFileServices(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CProtocolHandlerBase(dispatcher), m_liveness(std::make_shared<Liveness>()) {}

CFileServices::~CFileServices() {
  // A queued any-file request that has not run yet finds the family gone; one that runs is waited for.
  CSLockGuard guard(m_liveness->lock);
  // Queued requests own a share of the Liveness, so the flag and its lock outlive the family for
  // as long as one of them may still look. The guard is released at the end of this body, before
  // the members are destroyed.
  m_liveness->alive = false;
}

// The dispatcher receives pointers to handler objects that are members of this family, so they are
// valid only while the family exists. Both formatted-file types share one handler, which refuses
// them.
void CFileServices::RegisterHandlers() {
  IProtocolDispatcherInterfaceCallback* dispatcher = GetDispatcher();
  dispatcher->RegisterHandler(srv_req_file, &m_BasicFileHandler);
  dispatcher->RegisterHandler(srv_req_file2, &m_BasicFileHandler2);
  dispatcher->RegisterHandler(srv_req_file_info, &m_FileInfoHandler);
  dispatcher->RegisterHandler(srv_req_file_info2, &m_FileInfoHandler2);
  dispatcher->RegisterHandler(srv_req_file_formatted, &m_FormattedFileHandler);
  dispatcher->RegisterHandler(srv_req_file_formatted2, &m_FormattedFileHandler);
  dispatcher->RegisterHandler(srv_req_any_file, &m_AnyFileReqHandler);
  dispatcher->RegisterHandler(srv_delete_item, &m_DeleteItem);
  dispatcher->RegisterHandler(srv_create_folder, &m_CreateFolder);
  dispatcher->RegisterHandler(srv_rename_item, &m_RenameItem);
  dispatcher->RegisterHandler(srv_copy_item, &m_CopyItem);
  dispatcher->RegisterHandler(srv_move_item, &m_MoveItem);
  dispatcher->RegisterHandler(srv_cancel_file_req, &m_SrvCancelFileReq);
  dispatcher->RegisterHandler(srv_notify_push_list, &m_PushList);
  dispatcher->RegisterHandler(srv_notify_excluded_files, &m_ExcludedFiles);
  dispatcher->RegisterHandler(srv_req_md5, &m_MD5);
  dispatcher->RegisterHandler(srv_notify_delta_configuration, &m_DeltaConfiguration);
  dispatcher->RegisterErrorHandler(cl_file_push, &m_FilePushErrHandler);
  dispatcher->RegisterErrorHandler(cl_file, &m_FileSendErrHandler);
}

// ---- Session events

int64_t CFileServices::FullRescanSeconds() {
  CClientConfiguration* settings = g_ServiceSettings();
  // The setting is in minutes and is widened before the multiplication, so a large value cannot
  // overflow 32 bits. A setting of 180 gives 10800 seconds.
  return settings ? static_cast<int64_t>(settings->GetRescanInterval()) * 60 : kDefaultFullRescanSeconds;
}

// Each connection sets the time-outs afresh, so a changed rescan interval takes effect here or
// when the full timer is next rearmed. Both intervals count from the connection, not from the last
// rescan of an earlier session.
void CFileServices::OnConnected() {
  m_fullRescanTimer.SetTimeout(FullRescanSeconds());
  m_fullRescanTimer.Start();
  m_rescanTimer.SetTimeout(kRescanSeconds);
  m_rescanTimer.Start();
  if (CFilePushManager* push = CFilePushManager::Instance()) push->RequestUpdate();
}

void CFileServices::OnTimer() {
  ShareStorage* shares = ShareStorage::Instance();
  // While the share storage is missing or not in normal running, the timer is left as it is, so
  // the rescan that is due is tried again at a later pass instead of being skipped.
  if (m_fullRescanTimer.IsExpired() && shares && shares->IsNormalRunning()) {
    m_fullRescanTimer.SetTimeout(FullRescanSeconds());
    // Rearmed before the rescan starts, so the interval runs from start to start. If both timers
    // have expired in one pass, the full rescan is requested first and the ordinary one follows.
    m_fullRescanTimer.Start();
    shares->RescanAll(true);
  }
  if (m_rescanTimer.IsExpired() && shares && shares->IsNormalRunning()) {
    m_rescanTimer.SetTimeout(kRescanSeconds);
    m_rescanTimer.Start();
    shares->RescanAll(false);
  }
}

void CFileServices::OnDisconnected() {
  m_fullRescanTimer.Reset();
  m_rescanTimer.Reset();
}

void CFileServices::OnEnterIdle() {
  if (CFilePushManager* push = CFilePushManager::Instance()) push->SetRetryDelay(15, true);
}

void CFileServices::OnExitIdle() {
  if (CFilePushManager* push = CFilePushManager::Instance()) push->SetRetryDelay(-1, false);
}

// ---- File requests

void CFileServices::OnReqFile(CTarvoMessage& message) {
  std::wstring error;
  // The payload is the bare path, so there is nothing to compare the file with: timestamp 0 and
  // size -1 switch those checks in SendFile off, and offset 0 sends the whole file.
  if (!SendFile(message, message.GetPayloadText(), 0, 0, -1, error)) SendError(error, message.GetMessageId());
}

void CFileServices::OnReqFile2(CTarvoMessage& message) {
  const std::wstring payload = message.GetPayloadText();
  if (LogFile* log = g_LogFile(); log && log->GetLevel() >= 5) GetLog().Log(L"CFS", 5, L"srv_req_file2: " + payload);
  // Parameters that are absent fall back to the same neutral values that OnReqFile passes, so a
  // request with only a filename is handled like a plain one.
  const CParameterList parameters(payload);
  std::wstring error;
  if (!SendFile(message, parameters.GetString(L"filename"), parameters.GetInt64(L"timestamp", 0),
                parameters.GetInt64(L"start-offset", 0), parameters.GetInt64(L"size", -1), error)) {
    SendError(error, message.GetMessageId());
  }
}

void CFileServices::OnReqFileInfo(CTarvoMessage& message) {
  std::wstring error;
  if (!SendFileInfo(message.GetPayloadText(), message.GetMessageId(), message.GetPriority(), error))
    SendError(error, message.GetMessageId());
}

void CFileServices::OnReqFileInfo2(CTarvoMessage& message) {
  const std::wstring path = CParameterList(message.GetPayloadText()).GetString(L"filename");
  // Also catches a payload that is no parameter list, since that yields an empty filename.
  if (path.empty()) {
    SendError(L"invalid xml request", message.GetMessageId());
    return;
  }
  std::wstring error;
  if (!SendFileInfo(path, message.GetMessageId(), message.GetPriority(), error)) SendError(error, message.GetMessageId());
}

void CFileServices::OnReqFileFormatted(CTarvoMessage& message) { SendError(L"NOT_SUPPORTED", message.GetMessageId()); }

void CFileServices::OnReqAnyFile(CTarvoMessage& message) {
  PostGlobalRequest(new RequestAnyFileRequest(message, this, m_liveness));
}

// The order of the checks decides which error the server sees: path, existence, push, debug push,
// size, timestamp, offset. Nothing is queued as an answer until all have passed. Each failure only
// fills errorText and returns false; the calling handler sends it.
bool CFileServices::SendFile(const CTarvoMessage& request, const std::wstring& requestedPath, int64_t expectedTimestamp,
                             int64_t startOffset, int64_t expectedSize, std::wstring& errorText) {
  errorText.clear();
  // A plain path payload is no parameter list and gives an empty one.
  CParameterList parameters(request.GetPayloadText());
  const bool store = parameters.GetString(L"store") == L"auto";
  const bool push = parameters.GetString(L"push") == L"true";
  // Stays cl_file unless GetResponseId sets another type for this request.
  int32_t answerType = cl_file;
  CProtocolHelper::GetResponseId(request.GetType(), answerType);

  const RemotePath file = CheckRemotePath(requestedPath, RemotePathUse::kSharedFile);
  if (file.verdict != RemotePath::kAllowed) {
    errorText = file.error;
    return false;
  }
  // From here on only the path that the check gave back is used. Going back to requestedPath would
  // bypass the check.
  const std::wstring& path = file.path;
  FolderBrowser::FileInfo record;
  if (!FolderBrowser::GetFileInfo(record, path)) {
    errorText = L"FILE_NOT_FOUND";
    return false;
  }
  CFilePushManager* pushManager = CFilePushManager::Instance();
  // The expected size, timestamp and offset are not tested on this branch but handed to the push
  // manager with the request. The server still gets an error answer, PUSH_REQUIRED, because no
  // file follows under this message id.
  if (push || (g_pDeltaSupport && g_pDeltaSupport->IsDeltaCandidate(path))) {
    if (pushManager) {
      pushManager->RequestFilePush(path, startOffset, expectedSize, expectedTimestamp, request.GetPriority(),
                                   parameters.GetString(L"server_md5"));
    }
    errorText = L"PUSH_REQUIRED";
    return false;
  }
  if (CClientConfiguration* settings = g_ServiceSettings()) {
    const std::wstring debugPush = settings->GetAlwaysPushFile();
    if (!debugPush.empty() &&
        (EqualsIgnoringCase(CSplitPath(path).GetFileName(true), debugPush) || PathMatchSpecW(path.c_str(), debugPush.c_str()))) {
      errorText = settings->GetDebugPushError() + L";debug push";
      return false;
    }
  }
  // The file is now to go out as a direct answer, so a push of the same path is cancelled. This
  // happens before the size, timestamp and offset checks, so a request that fails one of those has
  // cancelled the push too.
  if (pushManager) pushManager->CancelPush(path);
  const int64_t size = static_cast<int64_t>(record.size);
  // Only -1 means that no size is expected. An expected size of 0 is a real demand and matches
  // only an empty file.
  if (expectedSize != -1 && expectedSize != size) {
    errorText = L"FILE_WRONG_SIZE;requested file size incorrect, expected=" + std::to_wstring(expectedSize) +
                L", actual=" + std::to_wstring(size);
    return false;
  }
  if (expectedTimestamp != 0 && expectedTimestamp != record.writeTime) {
    errorText = L"FILE_WRONG_TIMESTAMP;requested time stamp incorrect, expected=" + std::to_wstring(expectedTimestamp) +
                L", actual =" + std::to_wstring(record.writeTime);
    return false;
  }
  // An offset equal to the size is accepted: for a file of 1000 bytes, 1000 passes with no data
  // left to send, while 1001 and -1 are refused.
  if (startOffset > size || startOffset < 0) {
    errorText = (startOffset < 0 ? L"INVALID_REQUEST;startOffset is negative, startOffset="
                                 : L"INVALID_REQUEST;startOffset is greater than file size, startOffset=") +
                std::to_wstring(startOffset) + L", file size=" + std::to_wstring(size);
    return false;
  }
  if (store) {
    // The storage manager keys the upload by the file that goes out.
    parameters.SetString(L"filename", path);
    // Called before the answer is queued, so the storage manager hears of the upload before the
    // file can go out. It gets the same message id and path that the answer carries below.
    if (CStorageManager* storage = CStorageManager::Instance()) storage->BeginStorage(request.GetMessageId(), parameters);
  }
  CTarvoMessage answer(answerType);
  answer.SetMessageId(request.GetMessageId());
  answer.SetPriority(request.GetPriority());
  if (store) answer.AddFlags(MFLAG_STORE_NOTIFY);
  answer.SetMemo(path);  // the storage manager's and the resume history's key
  // Associated as persistent because this is the user's own file, which must remain after sending.
  // Only the copies made for any-file requests are associated as temporary.
  answer.AssociatePersistentFile(path, static_cast<uint64_t>(startOffset));
  answer.Validate();
  return SendMessage(answer);
}

bool CFileServices::SendFileInfo(const std::wstring& requestedPath, int32_t messageId, int32_t priority,
                                 std::wstring& errorText) {
  errorText.clear();
  const RemotePath item = CheckRemotePath(requestedPath, RemotePathUse::kSharedRead);
  FolderBrowser::FileInfo record;
  // The file is looked up only when the path is allowed, so FILE_NOT_FOUND is never told about a
  // refused path; that gets the error of the check instead.
  if (item.verdict == RemotePath::kAllowed && !FolderBrowser::GetFileInfo(record, item.path)) {
    errorText = L"FILE_NOT_FOUND";
    return false;
  }
  if (item.verdict != RemotePath::kAllowed) {
    errorText = item.error;
    return false;
  }
  // Six big-endian words: creation, access and write time, the size's high and low halves, and the
  // folder mark. The times are cut to their low 32 bits. A size of 5368709120 bytes goes out as 1
  // and 0x40000000. The array length must stay in step with the offsets below.
  unsigned char payload[24];
  PutWord(payload, static_cast<uint32_t>(record.creationTime));
  PutWord(payload + 4, static_cast<uint32_t>(record.accessTime));
  PutWord(payload + 8, static_cast<uint32_t>(record.writeTime));
  PutWord(payload + 12, static_cast<uint32_t>(record.size >> 32));
  PutWord(payload + 16, static_cast<uint32_t>(record.size));
  PutWord(payload + 20, (record.attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0xFFFFFFFFu : 0u);
  CTarvoMessage answer(cl_file_info2);
  answer.SetMessageId(messageId);
  answer.SetPriority(priority);
  answer.SetPayload(payload, sizeof payload, false);
  answer.Validate();
  return SendMessage(answer);
}

// Prefers a copy, so that the file may change while the answer waits to be sent. The temporary
// copy has one owner at a time: this method deletes it on each path where it is not handed to a
// queued answer.
void CFileServices::ProcessAnyFileRequest(const CTarvoMessage& request) {
  const int32_t id = request.GetMessageId();
  const RemotePath file = CheckRemotePath(CParameterList(request.GetPayloadText()).GetString(L"fullpath"),
                                          RemotePathUse::kAnyRead);
  FolderBrowser::FileInfo record;
  if (file.verdict != RemotePath::kAllowed || !FolderBrowser::GetFileInfo(record, file.path)) {
    SendError(file.verdict == RemotePath::kAllowed ? L"FILE_NOT_FOUND" : file.error, id);
    return;
  }
  const std::wstring& path = file.path;
  const std::wstring copy = MakeTempFileName(L"backup", L"dat");
  std::wstring error;
  int64_t copiedSize = 0;
  bool copied = false;
  // Each attempt clears the error text and overwrites the destination, so only the outcome of the
  // last one counts. A file that changes during the first attempt can still be copied by the
  // second.
  for (int attempt = 0; attempt < 3 && !copied; ++attempt) copied = AcquireFileCopy(path, copy, copiedSize, error);
  // A failure with a reason is reported to the server. One without a reason, as when the source
  // ends before its recorded size, falls through and the file itself is sent.
  if (!copied && !error.empty()) {
    DeleteOwnerOnlyFile(copy);
    SendError(error, id);
    return;
  }
  std::wstring sent = copied ? copy : path;
  FolderBrowser::FileInfo sentRecord;
  if (!FolderBrowser::GetFileInfo(sentRecord, sent)) {
    // The copy vanished: the file itself goes.
    DeleteOwnerOnlyFile(copy);
    LogClient("fil").Trace(L"backup of failed: " + path);
    copied = false;
    sent = path;
    FolderBrowser::GetFileInfo(sentRecord, sent);
  }
  // Removes the partial copy that an attempt without a reason may have left behind.
  if (!copied) DeleteOwnerOnlyFile(copy);
  Check(record.size == sentRecord.size, "size == sentRecord.size", __LINE__, kSourceName);

  CTarvoMessage answer(cl_resp_any_file);
  answer.SetMessageId(id);
  answer.SetPriority(request.GetPriority());
  CParameterList values;
  // Taken from the record of the file that really goes out, not from the one read before copying,
  // so the announced size belongs to the associated file.
  values.SetInt64(L"size", static_cast<int64_t>(sentRecord.size));
  const std::string bytes = values.ToUtf8();
  answer.SetPayload(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
  if (copied) {
    answer.AssociateTemporaryFile(sent);
  } else {
    answer.AssociatePersistentFile(sent, 0);
  }
  answer.Validate();
  if (!SendMessage(answer) && copied) DeleteOwnerOnlyFile(copy);  // nobody will send and delete it
}

uint64_t CFileServices::GetFreeDiskSpace(const std::wstring& path) {
  const std::wstring root = CSplitPath(path).GetDrive() + L"\\";
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) {
    Check(false, "GetDiskFreeSpaceEx", __LINE__, kSourceName);
    // For AcquireFileCopy a result of 0 is always too little, because of the reserve, so an
    // unreadable volume ends as NOT_ENOUGH_SPACE.
    return 0;
  }
  return available.QuadPart;
}

// Copies block by block and compares the source with its first record before each read, so that a
// file changing underneath is not passed off as one consistent copy. On failure a partial
// destination may remain, which the caller has to delete.
bool CFileServices::AcquireFileCopy(const std::wstring& source, const std::wstring& destination, int64_t& size,
                                    std::wstring& errorText) {
  errorText.clear();
  LogClient log("FPM");
  FolderBrowser::FileInfo record;
  if (!FolderBrowser::GetFileInfo(record, source)) {
    errorText = L"FILE_NOT_FOUND";
    return false;
  }
  size = static_cast<int64_t>(record.size);
  // A file of 1073741824 bytes needs 1610612736 bytes free, so a copy does not fill the volume to
  // the brim.
  if (GetFreeDiskSpace(destination) < record.size + kCopyReserveBytes) {
    errorText = L"NOT_ENOUGH_SPACE";
    return false;
  }
  HANDLE in = OpenFileForRead(source, 0);
  if (in == INVALID_HANDLE_VALUE) {
    log.Info(L"open for read failed: " + source);
    errorText = L"SRC_OPEN_FAILURE";
    return false;
  }
  FILETIME created{}, accessed{}, written{};
  GetFileTime(in, &created, &accessed, &written);
  CreateFolderForFileBelow(destination);
  // The copy may be of any file on the PC: until it is sent, only the agent's account may read it.
  HANDLE out = CreateOwnerOnlyFile(destination, GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN);
  if (out == INVALID_HANDLE_VALUE) {
    log.LastError(L"opening output file " + source);
    CloseHandle(in);
    errorText = L"DEST_OPEN_FAILURE";
    return false;
  }
  std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockBytes]);
  uint64_t copiedBytes = 0;
  int retries = 0;
  // An empty file is complete without entering the loop. There its first read would return no
  // bytes and count as a failure.
  bool complete = record.size == 0;
  while (!complete) {
    if (g_ShuttingDown.load()) {
      errorText = L"AGENT_SHUTDOWN";
      break;
    }
    RunBlockHook();
    FolderBrowser::FileInfo now;
    if (!FolderBrowser::GetFileInfo(now, source)) {
      errorText = L"FILE_DELETED";
      break;
    }
    if (now.writeTime != record.writeTime || now.size != record.size) {
      errorText = L"FILE_CHANGED";
      break;
    }
    DWORD read = 0;
    if (!ReadFile(in, block.get(), kBlockBytes, &read, nullptr)) {
      const DWORD code = GetLastError();
      // A locked range ends the copy at once without the retries below; a further try is left to
      // the caller's attempts.
      if (code == ERROR_LOCK_VIOLATION) {
        errorText = L"FILE_LOCKED";
        break;
      }
      if (code == ERROR_HANDLE_EOF) {
        complete = true;
        break;
      }
      // The count covers the whole copy and is not reset by a good read. Up to 50 errors are each
      // followed by a 100 ms pause, about 5 seconds in all, and the 51st gives up.
      if (++retries > kReadRetries) {
        errorText = L"READ_ERROR";
        break;
      }
      Sleep(100);
      continue;
    }
    if (read == 0) {
      // Shorter than its record: the copy ends without a reason of its own.
      Sleep(100);
      break;
    }
    DWORD writtenBytes = 0;
    if (!WriteFile(out, block.get(), read, &writtenBytes, nullptr)) {
      errorText = L"WRITE_ERROR";
      break;
    }
    if (writtenBytes != read) {
      errorText = L"COPY_ERROR";
      break;
    }
    copiedBytes += read;
    // A file of 150000 bytes takes blocks of 65536, 65536 and 18928; the third reaches the
    // recorded size and ends the loop without another read.
    complete = copiedBytes >= record.size;
  }
  if (complete) {
    // Set after the last write, since writing would move the copy's write time on again.
    SetFileTime(out, &created, &accessed, &written);
    log.Info(L"acquired for backup: " + source);
  } else {
    log.LastError(L"acquiring " + source);
  }
  // The loop is left only through its condition or a break, so both handles are closed here on
  // every outcome. A return inside the loop would leak them.
  CloseHandle(out);
  CloseHandle(in);
  return complete;
}
