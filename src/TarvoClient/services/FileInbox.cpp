#include "services/FileInbox.h"

#include <utility>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/StringUtil.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "config/PathTools.h"
#include "config/ResumableMD5.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"

namespace {

const char kFile[] = "FileInbox";
const wchar_t kDirection[] = L"in";

LogClient& InboxLog() {
  static LogClient log(L"CFI");
  return log;
}
LogClient& TransferLog() {
  static LogClient log(L"CFT");
  return log;
}

// The key of a transfer in the table: the file id as the chunk header carries it.
uint32_t ChunkKeyOf(int64_t fileId) { return static_cast<uint32_t>(fileId); }
// Whether the chunk header can carry the file id, read as unsigned or as signed 32 bits.
bool FitsChunkHeader(int64_t fileId) { return fileId >= INT32_MIN && fileId <= static_cast<int64_t>(UINT32_MAX); }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// One transfer in progress: its target file, its digest and where it stands.

class CIncomingFile : public CFileInboxTransfer {
 public:
  explicit CIncomingFile(const FileInboxRequest& request) : CFileInboxTransfer(request) {
    if (m_Request.targetPath.empty()) m_Request.targetPath = MakeTempFileName(L"incoming", L"transfer");
  }
  // Discards the transfer: a file it made is deleted unless it was kept.
  ~CIncomingFile() override { Discard(); }

  // Creates the target file (or opens the file to continue) and brings the digest to the start offset.
  bool Open();
  // One chunk: size 0 ends the data. False when nothing was written.
  bool Write(uint32_t size, const BYTE* data);
  // Closes the file and stamps it; safe to call again.
  void StopTransfer();
  // Checks the finished file and tells the owner; true when the owner was told of success.
  bool Finish();
  void NotifyFailed();
  void NotifyComplete();
  // Closes the file; the first call deletes a file the transfer made, unless it is to be kept.
  void Discard();
  // Stops the transfer keeping its file.
  void Keep() {
    StopTransfer();
    m_Stopped = true;
  }

  std::wstring Describe() const {
    return L"ContextId=" + std::to_wstring(m_Request.contextId) + L" FileId=" + std::to_wstring(m_Request.fileId);
  }
  // Whether the timer pass is to finish it: all data has come, or a write failed.
  bool IsDue() const { return m_EndOfData || m_WriteFailed; }

  bool m_AllDone = false;

 private:
  bool m_EndOfData = false;
  bool m_WriteFailed = false;
  bool m_Stopped = false;
  bool m_Created = false;  // the target file was made by this transfer: only then may it be deleted
  HANDLE m_File = INVALID_HANDLE_VALUE;
  CResumableMD5 m_Md5;
};

bool CIncomingFile::Open() {
  const std::wstring& path = m_Request.targetPath;
  // The target is a file of the agent's (a temporary file, a restore's part, the sync cache's copy):
  // made and reopened as its owner's alone, never through a link.
  if (m_Request.startOffset <= 0) {
    m_File = CreateOwnerOnlyFile(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN);
    if (m_File == INVALID_HANDLE_VALUE) return false;
    m_Created = true;
    m_BytesCopied = 0;
    return m_Md5.StartFile(path, kDirection, m_Request.historyKey, m_File, nullptr, 0);
  }
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfo(info, path)) {
    TransferLog().Info(L"download resume fails -- file asset does not exist " + path);
    return false;
  }
  if (info.size < static_cast<uint64_t>(m_Request.startOffset)) {
    TransferLog().Info(L"download resume fails -- file asset not large enough " + path);
    return false;
  }
  m_File = CreateOwnerOnlyFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (m_File == INVALID_HANDLE_VALUE) return false;
  m_BytesCopied = static_cast<uint64_t>(m_Request.startOffset);
  return m_Md5.StartFile(path, kDirection, m_Request.historyKey, m_File, nullptr, m_BytesCopied);
}

bool CIncomingFile::Write(uint32_t size, const BYTE* data) {
  if (size == 0) {
    StopTransfer();
    m_EndOfData = true;
    return true;
  }
  // After a failed write nothing more is written: the file has a hole, and the transfer fails.
  if (m_File == INVALID_HANDLE_VALUE || m_WriteFailed) return false;
  DWORD written = 0;
  const bool ok = WriteFile(m_File, data, size, &written, nullptr) != FALSE;
  if (!ok || written != size) {
    // A write cut short without an error is a full volume too.
    m_WriteError = ok ? ERROR_DISK_FULL : GetLastError();
    Check(false, "bytesWritten == chunkSize", __LINE__, kFile);
    TransferLog().Info(L"write failed (" + std::to_wstring(m_WriteError) + L"), " + std::to_wstring(written) +
                       L" of " + std::to_wstring(size) + L" bytes: " + Describe());
    m_WriteFailed = true;
    StopTransfer();
    return written > 0;
  }
  m_Md5.SavePoint(m_BytesCopied);
  m_Md5.Update(data, written);
  m_BytesCopied += written;
  if (m_Request.pStatusNotification) m_Request.pStatusNotification->OnFileTransferProgress(*this, written);
  return true;
}

void CIncomingFile::StopTransfer() {
  // Logged once, by the call that closes the file: the calls after it (the finish, the discard) find
  // nothing left to stop.
  if (m_File == INVALID_HANDLE_VALUE) return;
  const std::wstring& path = m_Request.targetPath;
  TransferLog().Debug(L"StopTransfer: " + path);
  // The times go on the file through its own handle, the last change made through it (its path would
  // only be looked up again).
  if (m_Request.timestamp != 0) SetOpenFileDates(m_File, m_Request.timestamp);
  CloseHandle(m_File);
  m_File = INVALID_HANDLE_VALUE;
  if (m_Request.timestamp != 0) {
    FolderBrowser::FileInfo info;
    FolderBrowser::GetFileInfo(info, path);
    if (info.writeTime != m_Request.timestamp) {
      Check(false, "info.writeTime == timestamp", __LINE__, kFile);
      TransferLog().Info(L"unable to set file timestamp: expected=" + std::to_wstring(m_Request.timestamp) +
                         L" actual=" + std::to_wstring(info.writeTime));
    }
    if (info.size != m_BytesCopied || static_cast<int64_t>(info.size) != m_Request.expectedSize) {
      TransferLog().Info(L"file size incorrect, requested=" + std::to_wstring(m_Request.expectedSize) + L" copied=" +
                         std::to_wstring(m_BytesCopied) + L" actual=" + std::to_wstring(info.size));
    }
  }
  TransferLog().Debug(L"file size is " + std::to_wstring(m_BytesCopied));
}

bool CIncomingFile::Finish() {
  Check(m_AllDone && m_Request.pNotification != nullptr, "m_AllDone && pNotification != NULL", __LINE__, kFile);
  StopTransfer();
  const std::wstring& path = m_Request.targetPath;
  if (m_WriteFailed) {
    TransferLog().Trace(L"download failed -- could not write: " + path);
    NotifyFailed();
    return false;
  }
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfo(info, path)) {
    // The owner still waits for the file: it learns that it is gone.
    TransferLog().Trace(L"download failed -- file not there: " + path);
    NotifyFailed();
    return false;
  }
  const std::wstring& expected = m_Request.expectedMd5;
  if (!expected.empty() && expected != L"null") {
    const std::wstring actual = m_Md5.GetHexDigest();
    if (actual != expected) {
      TransferLog().Info(L"expected md5 = '" + expected + L"'");
      TransferLog().Info(L"actual md5 = '" + actual + L"'");
      NotifyFailed();
      return false;
    }
  }
  if (m_Request.expectedSize > 0 && static_cast<uint64_t>(m_Request.expectedSize) != info.size) {
    NotifyFailed();
    return false;
  }
  NotifyComplete();
  return true;
}

void CIncomingFile::NotifyFailed() {
  StopTransfer();
  bool keep = false;
  if (m_Request.pNotification) m_Request.pNotification->OnFileTransferFailed(*this, m_BytesCopied, &keep);
  if (keep)
    m_Stopped = true;
  else
    Discard();
}

void CIncomingFile::NotifyComplete() {
  bool keep = false;
  if (m_Request.pNotification) m_Request.pNotification->OnFileTransferComplete(*this, &keep);
  DeleteResumeHistory(kDirection, m_Request.targetPath);
  if (keep)
    m_Stopped = true;
  else
    Discard();
}

void CIncomingFile::Discard() {
  StopTransfer();
  if (m_Stopped) return;
  m_Stopped = true;
  // A continued file was there before the transfer: it stays for its owner to decide.
  if (m_Created) DeleteOwnerOnlyFile(m_Request.targetPath);
}

// ---------------------------------------------------------------------------------------------------
// The check of finished transfers, run on the global request queue when a file's last chunk has come.

namespace {

class ChunkingCompleteNotification : public IRequest {
 public:
  explicit ChunkingCompleteNotification(std::weak_ptr<CFileInboxReceiver> inbox) : m_inbox(std::move(inbox)) {}
  void Execute(HANDLE) override {
    // The session (and its inbox) may have gone while the request waited.
    if (std::shared_ptr<CFileInboxReceiver> inbox = m_inbox.lock()) inbox->OnTimer();
  }
  const char* GetName() override { return "ChunkingCompleteNotification"; }

 private:
  std::weak_ptr<CFileInboxReceiver> m_inbox;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CFileInboxReceiver

CFileInboxReceiver::CFileInboxReceiver() = default;

CFileInboxReceiver::~CFileInboxReceiver() {
  CSLockGuard guard(m_lock);
  m_transfers.clear();
}

std::unique_ptr<CIncomingFile> CFileInboxReceiver::TakeTransfer(uint32_t key) {
  CSLockGuard guard(m_lock);
  auto it = m_transfers.find(key);
  if (it == m_transfers.end()) return nullptr;
  std::unique_ptr<CIncomingFile> transfer = std::move(it->second);
  m_transfers.erase(it);
  return transfer;
}

bool CFileInboxReceiver::BeginFileTransfer(const FileInboxRequest& request) {
  const std::wstring description =
      L"ContextId=" + std::to_wstring(request.contextId) + L" FileId=" + std::to_wstring(request.fileId);
  if (request.pNotification == nullptr || !FitsChunkHeader(request.fileId)) {
    // Without an owner nobody would learn the end; an id beyond 32 bits never matches a chunk.
    Check(false, "pNotification != NULL && fileId fits 32 bits", __LINE__, kFile);
    InboxLog().Trace(L"Begin File Tranfer FAILED: " + description);
    return false;
  }
  CSMultiLockGuard begin(m_beginLock);
  const uint32_t key = ChunkKeyOf(request.fileId);
  // The earlier transfer of the file id ends first: its owner learns it failed, and its file (which may
  // be the new transfer's target too) is dealt with before the new one opens its file.
  if (std::unique_ptr<CIncomingFile> earlier = TakeTransfer(key)) {
    InboxLog().Info(L"Begin File Transfer: file id in use, failing " + earlier->Describe());
    earlier->NotifyFailed();
  }
  auto transfer = std::make_unique<CIncomingFile>(request);
  if (!transfer->Open()) {
    InboxLog().Trace(L"Begin File Tranfer FAILED: " + transfer->Describe());
    return false;  // destroyed: a file it made is deleted
  }
  CSLockGuard guard(m_lock);
  InboxLog().Trace(L"Begin File Tranfer OK: " + transfer->Describe());
  m_transfers[key] = std::move(transfer);
  return true;
}

bool CFileInboxReceiver::CancelTransfer(int32_t contextId, std::wstring& path) {
  std::unique_ptr<CIncomingFile> found;
  {
    CSLockGuard guard(m_lock);
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
      if (it->second->m_Request.contextId != static_cast<int64_t>(contextId)) continue;
      found = std::move(it->second);
      m_transfers.erase(it);
      found->Keep();
      break;
    }
  }
  if (!found) return false;
  path = found->m_Request.targetPath;
  return true;
}

void CFileInboxReceiver::HandleChunkMessage(const CTarvoMessage& message) {
  CPayloadReader reader(message);
  uint32_t fileId = 0, chunkId = 0, chunkSize = 0;
  if (!reader.ReadUInt32(fileId) || !reader.ReadUInt32(chunkId) || !reader.ReadUInt32(chunkSize)) return;
  uint32_t count = 0;
  const BYTE* data = reader.Rest(count);
  if (count != chunkSize) {
    Check(false, "chunkSize == remaining payload", __LINE__, kFile);
    return;
  }
  DepositChunk(fileId, chunkId, chunkSize, data);
  if (chunkSize == 0) PostGlobalRequest(new ChunkingCompleteNotification(weak_from_this()));
}

bool CFileInboxReceiver::DepositChunk(uint32_t fileId, uint32_t chunkId, uint32_t chunkSize, const BYTE* data) {
  const std::wstring ids = std::to_wstring(fileId) + L", chunkID= " + std::to_wstring(chunkId);
  InboxLog().Net(L"DepositChunk: fileID = " + ids + L", chunkSize=" + std::to_wstring(chunkSize));
  {
    CSLockGuard guard(m_lock);
    auto it = m_transfers.find(fileId);
    if (it != m_transfers.end()) {
      it->second->Write(chunkSize, data);
      return true;
    }
  }
  InboxLog().Info(L"Incoming Chunk lost: fileid=" + std::to_wstring(fileId) + L", chunkID=" + std::to_wstring(chunkId) +
                  L", chunkSize=" + std::to_wstring(chunkSize));
  return false;
}

void CFileInboxReceiver::OnTimer() {
  std::vector<std::unique_ptr<CIncomingFile>> done;
  {
    CSLockGuard guard(m_lock);
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
      if (it->second->IsDue()) it->second->m_AllDone = true;
      if (!it->second->m_AllDone) {
        ++it;
        continue;
      }
      done.push_back(std::move(it->second));
      it = m_transfers.erase(it);
    }
  }
  for (std::unique_ptr<CIncomingFile>& transfer : done) {
    InboxLog().Trace(L"Completion Notification (and delete): " + transfer->Describe());
    if (!transfer->Finish()) InboxLog().Trace(L"Notification not accepted " + transfer->Describe());
    transfer.reset();
  }
}

void CFileInboxReceiver::OnDisconnected() {
  std::map<uint32_t, std::unique_ptr<CIncomingFile>> all;
  {
    CSLockGuard guard(m_lock);
    all.swap(m_transfers);
  }
  for (auto& [key, transfer] : all) transfer->NotifyFailed();
  for (auto& [key, transfer] : all) {
    InboxLog().Trace(L"Deleting Transfer: " + transfer->Describe());
    transfer.reset();
  }
}

size_t CFileInboxReceiver::GetTransferCount() {
  CSLockGuard guard(m_lock);
  return m_transfers.size();
}

// ---------------------------------------------------------------------------------------------------
// CFileInbox

CFileInbox::CFileInbox(IProtocolDispatcherInterfaceCallback* dispatcher)
    : CProtocolHandlerBase(dispatcher), m_receiver(std::make_shared<CFileInboxReceiver>()) {}

void CFileInbox::RegisterHandlers() { GetDispatcher()->RegisterHandler(srv_post_file_chunk, &m_chunkHandler); }

void CFileInbox::OnTimer() { m_receiver->OnTimer(); }

void CFileInbox::OnDisconnected() { m_receiver->OnDisconnected(); }

bool CFileInbox::BeginFileTransfer(const FileInboxRequest& request) { return m_receiver->BeginFileTransfer(request); }

bool CFileInbox::CancelTransfer(int32_t contextId, std::wstring& path) {
  return m_receiver->CancelTransfer(contextId, path);
}

bool CFileInbox::c_m_HandleChunkRequest::Handle(CTarvoMessage& message) {
  m_pFamily->m_receiver->HandleChunkMessage(message);
  return true;
}
