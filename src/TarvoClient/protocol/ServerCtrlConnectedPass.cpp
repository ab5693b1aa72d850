// The session controller's connected pass: receiving every complete packet, sending queued envelopes
// for up to a second, and streaming a file body behind its packet.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/engine/GlobalRequestQueue.h"
#include "Core/LongPath.h"
#include "config/ClientConfiguration.h"
#include "protocol/network/BandwidthControl.h"
#include "protocol/MySocket.h"
#include "protocol/PacketQueue.h"
#include "protocol/ProtocolHelper.h"
#include "protocol/ServerCtrl.h"
#include "protocol/TarvoQueueOperator.h"
#include "protocol/TransferOwners.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

// The largest block read and written at a time.
constexpr uint64_t kFileBlockBytes = 102400;
// How often a long send is logged as going on.
constexpr DWORD kProgressSeconds = 60;
constexpr uint64_t kMaxDword = 0xFFFFFFFFu;

DWORD NowSeconds() { return GetTickCount() / 1000; }

// How long one pass sends at most, and the least number of envelopes it may send.
constexpr DWORD kSendBudgetMs = 1000;
constexpr uint32_t kMinEnvelopesPerPass = 5;
// The pause of a pass that moved nothing either way.
constexpr DWORD kQuietPassMs = 250;
// How long one pass takes received messages in at most while more keep coming, and how long it waits at
// a time for the queue operator to make room for them.
constexpr DWORD kReceiveBudgetMs = 250;
constexpr DWORD kIncomingRoomWaitMs = 50;
// How long a pass waits for more bytes of a stream that was coming in, before it leaves them to the next
// tickle.
constexpr DWORD kReadOnWaitMs = 20;
// The seconds the outbound rate is averaged over for the pass's budget.
constexpr int32_t kRateSeconds = 5;

// Tells the owners of an upload about its progress on the global request queue's worker, so that their
// work does not hold up the "Comm" thread.
class NotifySendRequest : public IRequest {
 public:
  NotifySendRequest(uint32_t flags, std::wstring memo, uint64_t bytes, bool complete, bool chunkedEnd)
      : m_flags(flags), m_memo(std::move(memo)), m_bytes(bytes), m_complete(complete), m_chunkedEnd(chunkedEnd) {}
  void Execute(HANDLE) override {
    IChunkedTransferOwners* owners = ChunkedTransferOwners();
    if (owners && (m_flags & MFLAG_STORE_NOTIFY)) {
      owners->AddSentBytes(m_memo, m_bytes);
      if (m_complete) owners->PostSendComplete(m_memo);
    }
    IChunkedTransferOwners* sync = SyncTransferOwners();
    if (sync && (m_flags & MFLAG_SYNC_NOTIFY)) {
      sync->OnPushProgress(m_memo, m_bytes);
      // A chunked sync push ends with its end packet: the push's channel is free again.
      if (m_complete || m_chunkedEnd) sync->OnPushDone(m_memo, false);
    }
  }
  const char* GetName() override { return m_complete ? "StorageManagerNotifySendComplete" : "StorageManagerNotifySend"; }

 private:
  uint32_t m_flags;
  std::wstring m_memo;
  uint64_t m_bytes;
  bool m_complete;
  bool m_chunkedEnd;
};

void NotifySent(uint32_t flags, const std::wstring& memo, uint64_t bytes, bool complete, bool chunkedEnd) {
  if (flags & (MFLAG_STORE_NOTIFY | MFLAG_SYNC_NOTIFY))
    PostGlobalRequest(new NotifySendRequest(flags, memo, bytes, complete, chunkedEnd));
}

void NotifySent(const CMessageEnvelope& envelope, uint64_t bytes, bool complete) {
  NotifySent(envelope.m_Flags, envelope.m_Memo, bytes, complete, envelope.m_MessageType == cl_post_file_chunk_end);
}

// The progress of the chunk packets one pass sent, told once per upload: when the pass ends, or before
// the upload's end packet is told. The owners hear the same bytes, in the same order, a pass later at
// most, and a burst of chunks wakes a worker once instead of once for each.
class SentChunks {
 public:
  SentChunks() = default;
  SentChunks(const SentChunks&) = delete;
  SentChunks& operator=(const SentChunks&) = delete;
  ~SentChunks() { Tell(); }

  void Add(const CMessageEnvelope& chunk, uint64_t bytes) {
    const uint32_t owners = chunk.m_Flags & (MFLAG_STORE_NOTIFY | MFLAG_SYNC_NOTIFY);
    if (owners == 0) return;
    for (Upload& upload : m_uploads) {
      if (upload.owners == owners && upload.memo == chunk.m_Memo) {
        upload.bytes += bytes;
        return;
      }
    }
    m_uploads.push_back(Upload{owners, chunk.m_Memo, bytes});
  }
  void Tell() {
    for (const Upload& upload : m_uploads) NotifySent(upload.owners, upload.memo, upload.bytes, false, false);
    m_uploads.clear();
  }

 private:
  struct Upload {
    uint32_t owners;
    std::wstring memo;
    uint64_t bytes;
  };
  std::vector<Upload> m_uploads;
};

}  // namespace

void ServerCtrl::SetConnection(IServerConnection* connection) {
  m_bodyConnection = connection ? connection : &m_handlerConnection;
}

void ServerCtrl::ConnectedPass() {
  TARVO_CHECK_THREAD(m_thread, "ServerCtrl::ConnectedPass");
  if (m_disconnectEvent.IsSet()) {
    ResetConnection(L"disconnect requested");
    m_disconnectEvent.Reset();
    return;
  }
  const bool received = ReceiveMessages();
  // An answer may have ended the session (a refusal, the XML reader switched): nothing is left to send on.
  if (!m_connection.IsConnected()) return;
  COutboundBandwidthControl* outbound = COutboundBandwidthControl::Outbound();
  const uint32_t rate = outbound ? outbound->GetRate(kRateSeconds) : 0;
  uint32_t budget = std::max(rate / std::max<uint32_t>(g_ChunkBufferSize, 1) / 2, kMinEnvelopesPerPass);
  const DWORD started = GetTickCount();
  bool sent = false;
  SentChunks chunks;  // told when the pass ends, whichever way
  // Only this thread makes and ends the queue operator, so it needs no lock to use it here.
  while (budget > 0) {
    if (CMySocket* socket = m_connection.GetSocket()) socket->Tickle();
    if (GetTickCount() - started >= kSendBudgetMs) break;
    std::unique_ptr<CMessageEnvelope> envelope(m_pQueue ? m_pQueue->NextOutgoing() : nullptr);
    if (!envelope) break;
    --budget;
    sent = true;
    if (envelope->m_MessageType != srv_ad_is_authenticated)
      LogClient("DAT").Debug(L"--send-> " + envelope->m_Description);
    if (envelope->m_FileName.empty() || envelope->m_Chunked) {
      if (!m_connection.SendPacket(envelope->m_Packet.data, envelope->m_Packet.length)) {
        m_connection.SetPortIndex(-1);
        ResetConnection(L"Socket error while sending message: " + envelope->m_Description);
        return;  // the envelope goes without its sent callback
      }
      const uint64_t chunkBytes = static_cast<uint64_t>(std::max(envelope->m_ChunkDataSize, 0));
      if (envelope->m_MessageType == cl_post_file_chunk) {
        chunks.Add(*envelope, chunkBytes);
      } else if (envelope->m_MessageType == cl_post_file_chunk_end) {
        chunks.Tell();
        NotifySent(*envelope, chunkBytes, false);
      }
    } else {
      // A failed file send leaves no socket: the next envelope's write fails and ends the pass.
      uint64_t bytesSent = 0;
      SendMessageWithFile(envelope->m_Packet, envelope->m_FileName, bytesSent, envelope->m_DeleteFile,
                          envelope->m_StartOffset);
      NotifySent(*envelope, bytesSent, true);
    }
    IMessageSendNotification::TellSent(*envelope);
  }
  if (sent) m_dispatcher.OnMessagesSent();
  if (!received && !sent) Sleep(kQuietPassMs);
}

bool ServerCtrl::ReceiveMessages() {
  TARVO_CHECK_THREAD(m_thread, "ServerCtrl::ReceiveMessages");
  bool any = false;
  const DWORD started = GetTickCount();
  for (;;) {
    CMySocket* socket = m_connection.GetSocket();
    if (!socket) return any;
    // The queue operator takes one message per 10 ms. What the server sends faster (a restored file) is
    // taken in here up to the operator's mark and read from the socket up to the packet queue's; the
    // rest waits in the connection, and the server's sending with it, so that memory stays bounded
    // whatever the file's size. The wait for room paces the pass instead of its quiet pause.
    if (m_pQueue && m_connection.GetPhase() == ST_CONNECTED && m_pQueue->IsIncomingFull()) {
      if (GetTickCount() - started >= kReceiveBudgetMs || !m_pQueue->WaitForIncomingRoom(kIncomingRoomWaitMs))
        return true;
    }
    CTarvoMessage message;
    bool refused = false;
    if (!socket->GetPacketQueue().ReadMessage(message, &refused)) {
      // A header no packet of the protocol can have: the stream cannot be read any further.
      if (refused) {
        ResetConnection(L"bad packet from the server");
        return any;
      }
      // While the bytes keep coming (a file), read on now rather than at the next tickle.
      if (GetTickCount() - started < kReceiveBudgetMs && socket->ReadOn(kReadOnWaitMs)) continue;
      return any;
    }
    any = true;
    CClientConfiguration* configuration = g_ServiceSettings();
    if (configuration && configuration->GetInboundDebug())
      if (CTarvoScoreboard* scoreboard = g_ServiceScoreboard())
        scoreboard->SetDebugMessage(L"in: " + message.Describe(true, false));
    const int32_t type = message.GetType();
    if (type != srv_ad_is_authenticated && LogLevelEnabled(4)) {
      const bool secret = type == srv_login_token || type == srv_auth_upgrade;
      LogClient("DAT").Debug(L"<-recv-- " + message.Describe(true, !secret));
    }
    switch (m_connection.GetPhase()) {
      case ST_CONNECTING:
        if (!HandleLoginReply(message)) return any;
        break;
      case ST_CONNECTED:
        if (!m_connection.IsConnected()) return any;
        if (CProtocolHelper::DiscardsPayload(type)) message.FreePayload();  // only its size mattered
        if (!CProtocolHelper::IsQueuedType(message))
          OnServerMessage(message);
        else if (m_pQueue)
          m_pQueue->PostIncoming(std::move(message));
        break;
      default:
        break;  // dropped
    }
  }
}

bool ServerCtrl::SendMessageWithFile(const CByteBuffer& packet, const std::wstring& fileName, uint64_t& bytesSent,
                                     bool deleteFile, uint64_t startOffset) {
  CPacketView view;
  if (!ReadPacketHeader(view, packet, true)) {
    m_log.Error(L"Error formatting send file message header");
    return false;
  }
  m_log.Debug(view.Dump());
  if (!m_connection.SendPacket(packet.data, packet.length)) {
    ReceiveMessages();
    m_connection.SetPortIndex(-1);
    ResetConnection(L"Socket error while sending file");
    return false;
  }
  std::wstring errorText;
  const bool done = SendFileBody(fileName, errorText, bytesSent, startOffset);
  // A temporary file goes once sent, whatever the log level: what it carries (credentials of the
  // login, the settings report, the names of backed-up files) is not left in the data folder.
  if (deleteFile) DeleteOwnerOnlyFile(fileName);
  return done;
}

bool ServerCtrl::SendFileBody(const std::wstring& fileName, std::wstring& errorText, uint64_t& bytesSent,
                              uint64_t startOffset) {
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfo(info, fileName)) return false;
  bytesSent = 0;
  HANDLE file = OpenFileForRead(fileName, 0);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
  if (startOffset > 0) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(startOffset);
    SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
  }
  Check(startOffset < kMaxDword, "startOffset < MAXDWORD", __LINE__, "ServerCtrlFiles");
  Check(info.size < kMaxDword, "FileSize < MAXDWORD", __LINE__, "ServerCtrlFiles");

  // 64-bit, so that neither a large file nor an offset past a file that shrank wraps around.
  uint64_t remaining = info.size > startOffset ? info.size - startOffset : 0;
  const bool pastTheEnd = startOffset > info.size;
  std::vector<char> buffer(static_cast<size_t>(std::min(std::max<uint64_t>(remaining, 1), kFileBlockBytes)));
  const DWORD started = NowSeconds();
  DWORD lastProgress = started;
  auto connected = [&] { return m_bodyConnection->IsConnected(); };
  bool readEnded = pastTheEnd;
  unsigned blocks = 0;
  while (!readEnded && connected() && IsRunning() && remaining > 0) {
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(remaining, buffer.size()));
    // A failed read, or one that gives nothing (the file became shorter), would repeat without end.
    if (!ReadFile(file, buffer.data(), wanted, &read, nullptr) || read == 0) {
      readEnded = true;
      break;
    }
    bytesSent += read;
    if (!m_bodyConnection->SendBytes(buffer.data(), read)) {
      errorText = L"Socket error while sending file";
      ResetConnection(errorText);
      break;
    }
    remaining -= read;
    if (NowSeconds() - lastProgress > kProgressSeconds) {
      LogClient("Com").Trace(L"...still sending file \"" + fileName + L"\" (" +
                             std::to_wstring(NowSeconds() - started) + L" secs)");
      lastProgress = NowSeconds();
    }
    if (++blocks % 2 == 1) Sleep(0);
  }
  CloseHandle(file);

  if (remaining != 0 || pastTheEnd) {
    if (errorText.empty()) {
      errorText = L"Send file interrupted! connected=" + std::wstring(connected() ? L"1" : L"0") +
                  L" Running=" + (IsRunning() ? L"1" : L"0");
      m_log.Exception(errorText);
    }
    return false;
  }
  LogClient("Com").Trace(L"Done sending file \"" + fileName + L"\" [" + std::to_wstring(NowSeconds() - started) +
                         L" sec(s)]");
  return true;
}
