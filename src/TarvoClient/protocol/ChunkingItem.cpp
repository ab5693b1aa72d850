/*
 * Cuts one file into chunk packets for upload, keeping a bounded amount queued ahead of the
 * sender. Init queues the file's message and the first chunks, RefillChunks tops the queue up,
 * PopChunk hands packets out, and an end packet carries the MD5 or an error. CheckOut moves the
 * file handle and the progress into a work copy on which a refill can run, and CheckIn brings them
 * back with the new packets. Terminate, abort and continue calls arriving in between are stored
 * and applied at CheckIn.
 */
#include "protocol/ChunkingItem.h"

#include <atomic>
#include <cstdio>
#include <utility>
#include <vector>

#include "Core/Check.h"
#include "Core/LogFile.h"
#include "Core/ParameterList.h"
#include "Core/Shutdown.h"
#include "protocol/CompressionHelper.h"
#include "protocol/MySocket.h"
#include "protocol/Protocol.h"
#include "protocol/TransferOwners.h"
#include "win_file.h"
#include "win_handle.h"
#include "win_sync.h"

namespace {

// The prefetch window in bytes: it starts at 524288 and grows by one step when a refill finds the
// queue empty, reaching 5242880 after nine steps.
constexpr uint32_t kInitialWindow = 524288;
constexpr uint32_t kWindowStep = 524288;
constexpr uint32_t kLargestWindow = 5242880;
// Bounds the queue by packet count as well, whatever the packets' size.
constexpr size_t kMostPackets = 25;
std::atomic<DWORD> s_disconnectWaitMs{10};

void Cci(int level, const std::wstring& text) { LogClient("CCI").Log(L"CCI", level, text); }
void Ccq(int level, const std::wstring& text) { LogClient("CCQ").Log(L"CCQ", level, text); }

// Replays a TerminateUpload that came while the item was checked out; the reason is copied because
// the command outlives the call.
class TerminateCommand : public CChunkingItem::ICheckInCommand {
 public:
  explicit TerminateCommand(const std::wstring& reason) : m_reason(reason) {}
  void Apply(CChunkingItem& item) override { item.TerminateUpload(m_reason); }

 private:
  std::wstring m_reason;
};

// Replays an Abort in the same way; the name is matched again when it is applied.
class AbortCommand : public CChunkingItem::ICheckInCommand {
 public:
  explicit AbortCommand(const std::wstring& name) : m_name(name) {}
  void Apply(CChunkingItem& item) override { item.Abort(m_name); }

 private:
  std::wstring m_name;
};

}  // namespace

// Releases the hold.
class ContinueCommand : public CChunkingItem::ICheckInCommand {
 public:
  // Continue has compared the message id before storing this, so the flag is cleared without
  // another test.
  void Apply(CChunkingItem& item) override { item.m_Hold = false; }
};

CChunkingItem::CChunkingItem(HANDLE disconnectEvent)
    : m_File(INVALID_HANDLE_VALUE), m_PrefetchWindow(kInitialWindow), m_DisconnectEvent(disconnectEvent) {}

CChunkingItem::~CChunkingItem() {
  // A work copy skips the reports below; they belong to the item it was taken from.
  if (m_MovedOut) {
    // A work copy left behind (its item was erased while it was out) still closes its file.
    if (m_File != INVALID_HANDLE_VALUE) CloseHandle(m_File);
    return;
  }
  const std::wstring& memo = m_SrcMessage.GetMemo();
  if (m_File != INVALID_HANDLE_VALUE) CloseFile(true);
  if (m_Completed) DeleteResumeHistory(L"out", memo);
  if (m_SrcMessage.CheckFlag(MFLAG_STORE_NOTIFY) && !m_SrcMessage.CheckFlag(MFLAG_FILE_PUSH)) {
    if (IChunkedTransferOwners* owners = ChunkedTransferOwners()) owners->PostSendComplete(memo);
  }
  if (m_Failed) Cci(5, L"end chunk -- " + m_TerminationReason + L" -- " + memo);
}

// The item owns the handle from here on, even when this returns false. True does not mean that the
// first refill succeeded: its result is ignored, and a termination shows in m_Failed.
bool CChunkingItem::Init(const CTarvoMessage& message, HANDLE file, uint32_t serial) {
  Cci(5, L"new chunk session: " + message.GetMemo());
  Check(m_File == INVALID_HANDLE_VALUE, "m_File == INVALID_HANDLE_VALUE", __LINE__, "ChunkingItem");
  m_MovedOut = false;
  m_Serial = serial;
  m_SrcMessage = message;
  m_Queue.Add(message);
  m_File = file;
  m_StartOffset = message.GetStartOffset();
  m_Filename = message.GetFileName();
  m_Hold = message.CheckFlag(MFLAG_HOLD);
  // Init does not seek itself, and RefillChunks reads from wherever the file pointer stands, so
  // after this call it must be at m_StartOffset.
  if (!m_MD5.StartFile(m_Filename, L"out", m_SrcMessage.GetMemo(), m_File, m_DisconnectEvent, m_StartOffset)) {
    Check(false, "m_MD5.StartFile( m_Filename, L\"out\", m_SrcMessage.GetMemo(), m_File, m_DisconnectEvent, m_StartOffset )",
          __LINE__, "ChunkingItem");
  }
  if (m_StartOffset != 0) {
    wchar_t hex[32];
    std::swprintf(hex, 32, L"%llx", static_cast<unsigned long long>(m_StartOffset));
    Cci(5, L"Resuming chunking: 0x" + std::wstring(hex) + L" " + m_Filename);
  }
  if (!FolderBrowser::GetFileInfoDirect(m_StartInfo, m_Filename)) return false;
  // Marked as initial because the queue is empty of chunks by nature here, which must not widen
  // the window.
  RefillChunks(0, 0, true);
  return true;
}

void CChunkingItem::SetDisconnectWaitForTests(DWORD milliseconds) { s_disconnectWaitMs = milliseconds; }

bool CChunkingItem::Disconnected() const {
  // No event means never disconnected. While the event is unset the call blocks for the whole
  // wait, so at 10 ms a refill of 25 chunks spends about 250 ms here.
  return m_DisconnectEvent != nullptr && WaitForSingleObject(m_DisconnectEvent, s_disconnectWaitMs.load()) == WAIT_OBJECT_0;
}

// The queued amounts come from the caller because a work copy does not receive the item's queue.
// Returns whether a later refill may find more to read: true also when the limits leave no room
// now, false after the end, a failure or at shutdown.
bool CChunkingItem::RefillChunks(uint64_t queuedBytes, size_t queuedPackets, bool initial) {
  if (m_Completed || m_Failed || g_ShuttingDown) return false;
  if (Disconnected()) {
    TerminateUpload(L"DISCONNECT");
    return false;
  }
  FolderBrowser::FileInfo now;
  // A changed write time ends the upload, as the chunks already queued and the running MD5 belong
  // to the earlier content.
  if (!FolderBrowser::GetFileInfoDirect(now, m_Filename) || now.writeTime != m_StartInfo.writeTime) {
    TerminateUpload(L"FILE_CHANGED");
    return false;
  }
  if (queuedBytes >= m_PrefetchWindow || queuedPackets >= kMostPackets) return true;
  // An empty queue after the first refill means the sender has used up everything prefetched, so
  // more is read ahead from now on.
  if (queuedBytes == 0 && !initial && m_PrefetchWindow < kLargestWindow) {
    m_PrefetchWindow += kWindowStep;
    Cci(5, L"prefetch increased to " + std::to_wstring(m_PrefetchWindow) + L" for " + m_Filename);
  }
  // The return above keeps both subtractions from wrapping. With a window of 524288, 400000 bytes
  // and 20 packets queued, the budget is 124288 bytes and 5 chunks.
  uint64_t budget = m_PrefetchWindow - queuedBytes;
  size_t allowed = kMostPackets - queuedPackets;
  Ccq(5, L"Refilling " + std::to_wstring(budget) + L" bytes OR " + std::to_wstring(allowed) + L" chunks from: " +
             m_Filename);
  const uint32_t chunkSize = g_ChunkBufferSize;
  // Each chunk is read into a buffer of its own with room in front for the packet's head, so that a chunk
  // that goes as it is becomes its packet without being copied (a compressed one reuses the buffer).
  CByteBuffer block(static_cast<int>(chunkSize));
  // With at least a full chunk as budget, a short last chunk read first does not stop the loop,
  // and the next read finds the file's end in the same refill.
  budget = std::max<uint64_t>(budget, chunkSize);

  if (m_File == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    TerminateUpload(L"OPEN_FILE_FAILED");
    Ccq(5, L";Error " + std::to_wstring(error) + L" opening input file: " + m_Filename);
  } else {
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    // A move by zero only reports the current position. It survives check-out because the handle
    // itself is moved.
    SetFilePointerEx(m_File, zero, &position, FILE_CURRENT);
    uint64_t offset = static_cast<uint64_t>(position.QuadPart);
    uint64_t readNow = 0;
    for (size_t chunks = 0; chunks < allowed; ++chunks) {
      if (Disconnected()) {
        TerminateUpload(L"DISCONNECT");
        return false;
      }
      DWORD got = 0;
      if (!block.ResetWithFrontRoom(CTarvoMessage::kChunkHeadRoom, chunkSize)) {
        TerminateUpload(L"SHARING_VIOLATION");
        Ccq(5, L"no memory for chunk " + std::to_wstring(m_ChunkIndex) + L" of " + m_Filename);
        break;
      }
      if (!ReadFile(m_File, block.data, chunkSize, &got, nullptr)) {
        // Kept because the logging and closing in TerminateUpload may change the thread's last
        // error; it is restored for the log below.
        DWORD error = GetLastError();
        TerminateUpload(L"SHARING_VIOLATION");
        Ccq(5, L"read failed while reading chunk " + std::to_wstring(m_ChunkIndex) + L" for " + m_Filename);
        SetLastError(error);
        LogClient("CCQ").LastError(L"CChunkingItem::RefillChunks / ReadFile");
        break;
      }
      // A successful read of zero bytes is the end of the file, so an empty file yields no chunk,
      // just the end packet.
      if (got == 0) {
        Ccq(4, L"chunking completed " + m_Filename);
        m_Completed = true;
        break;
      }
      block.length = got;
      // Saved before the update, when the hash covers exactly the bytes before offset. Both calls
      // must precede the formatting, which may take over or reuse the buffer.
      m_MD5.SavePoint(offset);
      m_MD5.Update(block.data, got);
      offset += got;
      // The flag overrides sampling.
      if (m_SrcMessage.CheckFlag(MFLAG_NO_COMPRESSION)) m_Compression = csNoCompress;
      if (m_Compression == csUnknown) {
        // Decided once, on a sample of the first chunk read: data that does not shrink (media, archives,
        // encrypted files) goes as it is, and the chunk's flag tells the server so.
        const bool compress = CCompressionHelper::IsCompressible(block.data, got);
        m_Compression = compress ? csCompress : csNoCompress;
        Cci(5, std::wstring(L"ShouldCompress = ") + (compress ? L"1" : L"0") + L", " + m_SrcMessage.GetMemo());
      }
      Check(m_Compression != csUnknown, "theItem.m_Compression != csUnknown", __LINE__, "ChunkingItem");
      CTarvoMessage chunk;
      Protocol::FormatPostFileChunkMessage(chunk, m_SrcMessage.GetTransferId(), m_ChunkIndex,
                                           m_SrcMessage.GetPriority(), block, m_Compression == csCompress,
                                           m_SrcMessage.GetMemo(), m_SrcMessage.CheckFlag(MFLAG_STORE_NOTIFY),
                                           m_SrcMessage.CheckFlag(MFLAG_SYNC_NOTIFY));
      m_Queue.Add(std::move(chunk));
      ++m_ChunkIndex;
      readNow += got;
      // Tested after the chunk is queued, so the budget can be overrun by less than one chunk:
      // with 65536-byte chunks, a budget of 124288 reads two, 131072 bytes.
      if (readNow >= budget) break;
    }
  }
  // After a failure TerminateUpload has already queued an end packet and closed the file.
  if (m_Completed && !m_Failed) {
    Cci(5, L"Chunking completed on: " + m_SrcMessage.GetMemo());
    QueueEndPacket(L"");
    Cci(3, L"sending last chunk on " + m_SrcMessage.GetMemo() + L" md5=" + m_MD5.GetHexDigest());
    CloseFile(true);
  }
  return !(m_Completed || m_Failed);
}

// An empty error means success. The error packet goes out without memo, flags or sent callback, so
// the file's sender is not told through it that the last packet went out.
void CChunkingItem::QueueEndPacket(const std::wstring& error) {
  CParameterList parameters;
  parameters.SetString(L"file", m_SrcMessage.GetMemo());
  parameters.SetInt64(L"fileid", m_SrcMessage.GetTransferId());
  if (error.empty()) {
    parameters.SetString(L"md5", m_MD5.GetHexDigest());
  } else {
    parameters.SetString(L"error", error);
  }
  CTarvoMessage end;
  if (error.empty()) {
    Protocol::FormatPostFileChunkEndMessage(end, m_SrcMessage.GetPriority(), parameters.ToXml(), m_SrcMessage.GetMemo(),
                                  m_SrcMessage.GetFlags());
    // The file's sender hears when its last packet went out.
    end.SetSentCallback(m_SrcMessage.GetSentCallback());
  } else {
    Protocol::FormatPostFileChunkEndMessage(end, m_SrcMessage.GetPriority(), parameters.ToXml(), L"", 0);
  }
  m_Queue.Add(end);
}

CMessageEnvelope* CChunkingItem::PopChunk() {
  CMessageEnvelope* front = m_Queue.Front();
  if (front == nullptr) return nullptr;
  // A hold stops chunk packets only; other packets pass when they reach the front. The caller gets
  // null for a held chunk just as for an empty queue.
  if (m_Hold && front->m_MessageType == cl_post_file_chunk) return nullptr;
  return m_Queue.PopFront();
}

// Accepts the memo or the local path. True means that this item was meant, even if the abort is
// merely stored for CheckIn.
bool CChunkingItem::Abort(const std::wstring& fileName) {
  if (fileName != m_SrcMessage.GetMemo() && fileName != m_Filename) return false;
  if (m_CheckOutFlag) {
    ProcessAbortAtCheckIn(fileName);
    return true;
  }
  if (IChunkedTransferOwners* owners = ChunkedTransferOwners())
    if (m_SrcMessage.CheckFlag(MFLAG_STORE_NOTIFY)) owners->PostSendComplete(m_SrcMessage.GetMemo());
  if (IChunkedTransferOwners* sync = SyncTransferOwners())
    if (m_SrcMessage.CheckFlag(MFLAG_SYNC_NOTIFY)) sync->OnPushDone(m_SrcMessage.GetMemo(), true);
  // The waiting packets are dropped and no end packet follows. The item then counts as completed
  // and not failed, so refills stop and the destructor logs no failure.
  m_Queue.Clear();
  CloseFile(true);
  m_Failed = false;
  m_Completed = true;
  return true;
}

void CChunkingItem::Continue(const CTarvoMessage& message) {
  if (message.GetMessageId() != m_SrcMessage.GetMessageId()) return;
  if (m_CheckOutFlag) {
    ProcessContinueAtCheckIn();
    return;
  }
  m_Hold = false;
}

// Must not be called on an item that has already ended. CheckOut does not set the flag on the work
// copy, so a failure during its refill takes effect at once and its end packet reaches the item
// through CheckIn.
void CChunkingItem::TerminateUpload(const std::wstring& reason) {
  if (m_CheckOutFlag) {
    ProcessTerminateUploadAtCheckin(reason);
    return;
  }
  Check(!m_Failed, "!m_Failed", __LINE__, "ChunkingItem");
  Check(!m_Completed, "!m_Completed", __LINE__, "ChunkingItem");
  Cci(3, L"Chunking terminated: " + reason + L", on " + m_SrcMessage.GetMemo());
  QueueEndPacket(reason);
  // Both flags together mark a termination; m_Completed alone is a normal end or an abort.
  m_Completed = true;
  m_Failed = true;
  m_TerminationReason = reason;
  ReportTransferError(m_SrcMessage.GetFlags(), m_SrcMessage.GetMemo(), reason);
  CloseFile(false);
}

void CChunkingItem::ProcessTerminateUploadAtCheckin(const std::wstring& reason) {
  m_Commands.push_back(std::make_unique<TerminateCommand>(reason));
}

void CChunkingItem::ProcessContinueAtCheckIn() { m_Commands.push_back(std::make_unique<ContinueCommand>()); }

void CChunkingItem::ProcessAbortAtCheckIn(const std::wstring& fileName) {
  m_Commands.push_back(std::make_unique<AbortCommand>(fileName));
}

// normalEnd affects the log alone. A second call finds the handle invalid and closes nothing.
void CChunkingItem::CloseFile(bool normalEnd) {
  const std::wstring& memo = m_SrcMessage.GetMemo();
  if (normalEnd) Cci(5, L"end chunk -- OK -- " + memo + L"MD5=" + m_MD5.GetHexDigest());
  if (m_File == INVALID_HANDLE_VALUE) {
    Cci(3, L"File already closed: " + memo);
  } else {
    Cci(3, L"Closing file: " + memo);
    CloseHandle(m_File);
  }
  m_File = INVALID_HANDLE_VALUE;
}

// Moves what a refill changes, in either direction. The queue, the commands and the check-out flag
// stay where they are.
void CChunkingItem::TakeStateFrom(CChunkingItem& other) {
  m_ChunkIndex = other.m_ChunkIndex;
  m_Completed = other.m_Completed;
  m_Failed = other.m_Failed;
  m_TerminationReason = other.m_TerminationReason;
  m_Compression = other.m_Compression;
  m_PrefetchWindow = other.m_PrefetchWindow;
  m_File = other.m_File;
  // Only one of the two objects may hold the handle, or both would close it.
  other.m_File = INVALID_HANDLE_VALUE;
  m_Hold = other.m_Hold;
  m_MD5 = other.m_MD5;
}

// The copy must not hold a file. The queue stays with the item, so its packets can still be popped
// meanwhile; its size is returned for the copy's RefillChunks.
void CChunkingItem::CheckOut(CChunkingItem& copy, uint64_t& queuedBytes, size_t& queuedPackets) {
  m_CheckOutFlag = true;
  Check(copy.m_File == INVALID_HANDLE_VALUE, "other.m_File == INVALID_HANDLE_VALUE", __LINE__, "ChunkingItem");
  copy.m_SrcMessage = m_SrcMessage;
  copy.m_StartInfo = m_StartInfo;
  copy.m_StartOffset = m_StartOffset;
  copy.m_Filename = m_Filename;
  copy.m_Serial = m_Serial;
  copy.m_DisconnectEvent = m_DisconnectEvent;
  copy.TakeStateFrom(*this);
  copy.m_MovedOut = true;
  queuedBytes = m_Queue.GetQueuedBytes();
  queuedPackets = m_Queue.GetCount();
}

void CChunkingItem::CheckIn(CChunkingItem& copy) {
  Check(m_CheckOutFlag, "m_CheckOutFlag", __LINE__, "ChunkingItem");
  Check(m_File == INVALID_HANDLE_VALUE, "m_File == INVALID_HANDLE_VALUE", __LINE__, "ChunkingItem");
  // Cleared before the commands run, or they would be stored again instead of taking effect.
  m_CheckOutFlag = false;
  // Must come before the commands, since it overwrites flags they set, such as m_Hold.
  TakeStateFrom(copy);
  while (CMessageEnvelope* envelope = copy.m_Queue.PopFront()) m_Queue.AddEnvelope(envelope);
  for (auto& command : copy.m_Commands) m_Commands.push_back(std::move(command));
  copy.m_Commands.clear();
  std::vector<std::unique_ptr<ICheckInCommand>> commands;
  // Swapped into a local list, so a command that stores another one does not disturb the loop.
  commands.swap(m_Commands);
  for (auto& command : commands) {
    command->Apply(*this);
  }
}
