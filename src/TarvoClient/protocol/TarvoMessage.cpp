/*
 * Builds outgoing protocol packets from a message's fields and takes incoming packets off a
 * receive buffer. Going out, a message gets its payload, file or chunk first, then Validate
 * settles the id, compression and chunk header, and then the packet bytes are written, usually by
 * constructing an envelope that also snapshots the fields. Coming in, ReadFromBuffer fills a
 * message and CPayloadReader walks its payload. BodyLength is the one place where the declared
 * size is worked out, so it must agree with what AppendPacketHead and the chunk buffer put out.
 * The id counters and the set of listening senders are shared by the whole process.
 */
#include "TarvoMessage.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "CompressionHelper.h"
#include "Core/Check.h"
#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/XMLServices.h"
#include "ProtocolHelper.h"
#include "config/ClientConfiguration.h"
#include "windows.h"

namespace {

constexpr uint32_t kHeaderSize = sizeof(NewPacketHeader);
// The largest body a 32-bit PacketSize can describe.
constexpr uint64_t kMaxBodyLength = 0xFFFFFFFFull - kHeaderSize;

// The last id given; the next message gets one more. -1 is never given (it means "not assigned").
std::atomic<int32_t> s_lastMessageId{0};
// The last transfer id given; the first one handed out is 2.
std::atomic<uint32_t> s_lastTransferId{1};

// fetch_add returns the value before the increment, so adding 1 gives the number this call has
// claimed; two threads cannot claim the same one. A claimed -1 is dropped and another number
// taken.
int32_t NextMessageId() {
  int32_t id = s_lastMessageId.fetch_add(1) + 1;
  if (id == -1) id = s_lastMessageId.fetch_add(1) + 1;
  return id;
}

// The agent's configuration decides; without one its defaults hold (both on).
bool CompressionEnabled() {
  CClientConfiguration* configuration = g_Settings();
  return configuration == nullptr || configuration->GetEnableCompression();
}

bool ChunkingEnabled() {
  CClientConfiguration* configuration = g_Settings();
  return configuration == nullptr || configuration->GetEnableChunking();
}

// Each byte is widened to unsigned before the shift, because a BYTE promotes to int and a top byte
// of 0x80 or more shifted by 24 would not fit in one. Bytes 00 00 02 7E give 638. The caller makes
// sure that four bytes are there.
uint32_t ReadUInt32At(const BYTE* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t ReadUInt16At(const BYTE* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Types whose payload is binary or whose packets carry files: their bytes are never printed.
bool IsUnprintedType(int32_t type) {
  static const int32_t kTypes[] = {2, 3, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 54, 56, 57, 61, 75, 77, 79, 81, 82, 113};
  for (int32_t t : kTypes)
    if (t == type) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The message object

CTarvoMessage::CTarvoMessage(int32_t type) : m_Type(type) {}

// The chunk buffer is built first because the assignment clears and fills an existing buffer.
CTarvoMessage::CTarvoMessage(const CTarvoMessage& other) : m_ChunkBuffer(1024) { *this = other; }

// A copy also takes over the message id, transfer id and MFLAG_VALIDATED. A copy of a validated
// message is therefore ready to serialise under the same id, and validating it again fails the
// check in Validate.
CTarvoMessage& CTarvoMessage::operator=(const CTarvoMessage& other) {
  // Without this test a self-assignment would clear the chunk buffer before copying from it.
  if (this == &other) return *this;
  m_Type = other.m_Type;
  m_MessageId = other.m_MessageId;
  m_Payload = other.m_Payload;
  m_PayloadIsText = other.m_PayloadIsText;
  m_Priority = other.m_Priority;
  m_Compressed = other.m_Compressed;
  m_ChunkHeaderSize = other.m_ChunkHeaderSize;
  m_FileName = other.m_FileName;
  m_DeleteFile = other.m_DeleteFile;
  m_FileSize = other.m_FileSize;
  m_TransferId = other.m_TransferId;
  m_StartOffset = other.m_StartOffset;
  m_ChunkDataSize = other.m_ChunkDataSize;
  m_ChunkBuffer.Clear();
  m_ChunkBuffer.Append(other.m_ChunkBuffer.data, other.m_ChunkBuffer.length);
  Check(m_ChunkBuffer.length == other.m_ChunkBuffer.length,
        "m_ChunkBuffer.GetBufferSize() == other.m_ChunkBuffer.GetBufferSize()", __LINE__, "TarvoMessage");
  m_Memo = other.m_Memo;
  m_Context = other.m_Context;
  m_Flags = other.m_Flags;
  m_SentCallback = other.m_SentCallback;
  return *this;
}

CTarvoMessage::CTarvoMessage(CTarvoMessage&& other) noexcept : m_ChunkBuffer(1024) { *this = std::move(other); }

CTarvoMessage& CTarvoMessage::operator=(CTarvoMessage&& other) noexcept {
  if (this == &other) return *this;
  // The small fields as a copy does; then the two large ones are exchanged instead.
  std::vector<BYTE> payload;
  // The payload and chunk are taken out of the other message first, so the copy assignment below
  // finds both empty and duplicates only the small fields. The other message keeps its file name,
  // memo, flags and ids.
  payload.swap(other.m_Payload);
  CByteBuffer chunk(1024);
  chunk.Swap(other.m_ChunkBuffer);
  *this = static_cast<const CTarvoMessage&>(other);
  // The locals hand over the bytes here, and whatever storage this message had leaves with them at
  // the end of the scope.
  m_Payload.swap(payload);
  m_ChunkBuffer.Swap(chunk);
  return *this;
}

CTarvoMessage::~CTarvoMessage() = default;

void CTarvoMessage::ResetIdCountersForTests() {
  s_lastMessageId = 0;
  s_lastTransferId = 1;
}

// ---------------------------------------------------------------------------------------------------
// Payload

void CTarvoMessage::SetPayload(const void* bytes, uint32_t length, bool isText) {
  // The old payload is dropped before the new bytes are read, so the bytes must not point into
  // this message's own payload. The text mark is set even when no bytes follow.
  m_Payload.clear();
  m_PayloadIsText = isText;
  if (length == 0 || bytes == nullptr) return;
  const BYTE* first = static_cast<const BYTE*>(bytes);
  m_Payload.assign(first, first + length);
}

void CTarvoMessage::SetPayloadText(const std::wstring& text) {
  const std::string utf8 = _W2S(text);
  SetPayload(utf8.data(), static_cast<uint32_t>(utf8.size()), true);
}

void CTarvoMessage::FreePayload() {
  m_Payload.clear();
  // clear alone keeps the vector's capacity; this asks for the memory itself to be given back.
  m_Payload.shrink_to_fit();
  m_PayloadIsText = false;
}

std::string CTarvoMessage::GetPayloadString() const {
  // The length is passed along, so zero bytes inside the payload do not end the string.
  return std::string(reinterpret_cast<const char*>(m_Payload.data()), m_Payload.size());
}

std::wstring CTarvoMessage::GetPayloadText() const {
  return _S2W(reinterpret_cast<const char*>(m_Payload.data()), m_Payload.size());
}

bool CTarvoMessage::ParsePayloadXml(XMLElement& document) const {
  return XMLServices::LoadFromString(GetPayloadText(), document);
}

// ---------------------------------------------------------------------------------------------------
// Files and chunks

bool CTarvoMessage::AssociateFile(const std::wstring& kind, const std::wstring& fileName, bool deleteAfterSending,
                                  uint64_t startOffset) {
  // Everything is reset before the lookup, so a failed one leaves size 0 rather than the size of
  // an earlier file. The transfer id stays 0 until Validate gives one to a chunked message.
  m_FileSize = 0;
  m_TransferId = 0;
  m_FileName = fileName;
  m_DeleteFile = deleteAfterSending;
  m_StartOffset = startOffset;
  FolderBrowser::FileInfo info;
  if (FolderBrowser::GetFileInfo(info, fileName)) {
    // This is the size of the whole file; the start offset is subtracted later, in BodyLength and
    // AppendPacketHead.
    m_FileSize = info.size;
    return true;
  }
  LogClient(L"CTM").Trace(L"associate " + kind + L" file failed.  (msg: " + Describe(false, false) + L") " + fileName);
  Check(false, "FALSE", __LINE__, "TarvoMessage");
  return false;
}

bool CTarvoMessage::AssociateTemporaryFile(const std::wstring& fileName) {
  bool ok = AssociateFile(L"temporary", fileName, true, 0);
  Check(ok, "AssociateTemporaryFile", __LINE__, "TarvoMessage");
  return ok;
}

bool CTarvoMessage::AssociatePersistentFile(const std::wstring& fileName, uint64_t startOffset) {
  bool ok = AssociateFile(L"persistent", fileName, false, startOffset);
  Check(ok, "AssociatePersistentFile", __LINE__, "TarvoMessage");
  return ok;
}

void CTarvoMessage::DeleteTemporaryFile() {
  // m_DeleteFile is true by default, so the test for an empty name is what stops a message without
  // a file here.
  if (!m_DeleteFile || m_FileName.empty()) return;
  DeleteOwnerOnlyFile(m_FileName);
}

void CTarvoMessage::SetChunkData(const void* bytes, uint32_t length, bool compress) {
  // The size kept here is that of the original bytes, even when the buffer ends up holding a
  // compressed form of another length.
  m_ChunkDataSize = static_cast<int32_t>(length);
  m_ChunkBuffer.Clear();
  // The compression table is asked about cl_post_file_chunk, whatever type this message has.
  if (compress && CompressionEnabled() && CProtocolHelper::IsCompressedPayload(cl_post_file_chunk)) {
    CByteBuffer input(1, false);
    input.Attach(bytes, length);
    // The original length goes in first so that the compressed stream lies behind it.
    m_ChunkBuffer.AppendUInt32(length);
    Check(CCompressionHelper::CompressBuffer(input, &m_ChunkBuffer) > 0,
          "CCompressionHelper::CompressBuffer( &inputBuffer, &m_ChunkBuffer, false ) > 0", __LINE__, "TarvoMessage");
    return;
  }
  m_ChunkBuffer.Append(bytes, length);
}

void CTarvoMessage::SetChunkData(CByteBuffer& bytes, bool compress) {
  if (compress && CompressionEnabled() && CProtocolHelper::IsCompressedPayload(cl_post_file_chunk)) {
    SetChunkData(bytes.data, bytes.length, true);
    return;
  }
  // The length must be read before the swap: afterwards the caller's buffer holds this message's
  // cleared storage.
  m_ChunkDataSize = static_cast<int32_t>(bytes.length);
  m_ChunkBuffer.Clear();
  m_ChunkBuffer.Swap(bytes);
  bytes.Clear();
}

void CTarvoMessage::ClearChunk() {
  m_ChunkBuffer.Clear();
  m_ChunkDataSize = 0;
}

// ---------------------------------------------------------------------------------------------------
// Validation and serialisation

bool CTarvoMessage::Validate() {
  // Validation is not repeatable: a second pass would use up another transfer id and could append
  // a second file size to the payload.
  Check(!CheckFlag(MFLAG_VALIDATED), "CheckFlag(MFLAG_VALIDATED) == false", __LINE__, "TarvoMessage");
  // An id set beforehand is kept; only -1 draws a new one.
  if (m_MessageId == -1) m_MessageId = NextMessageId();

  // The message's own flag and the type's table decide first: a chunk that goes as it is (every chunk of
  // a file that does not shrink) needs no look at the setting.
  m_Compressed = !CheckFlag(MFLAG_NO_COMPRESSION) && CProtocolHelper::IsCompressedPayload(m_Type) && CompressionEnabled();
  // With a file the file name decides, otherwise the presence of chunk bytes. A message with
  // nothing but a payload is never marked compressed. Only a file is compressed in this method;
  // chunk bytes stay as SetChunkData left them.
  if (m_Compressed) {
    if (!m_FileName.empty())
      m_Compressed = CCompressionHelper::IsFileCompressible(m_FileName);
    else
      m_Compressed = m_ChunkBuffer.length > 0;
  }

  m_ChunkHeaderSize = 0;
  // The header is a remaining size plus a 4-byte transfer id: 4 + 4 bytes while the size is below
  // 0xFFFFFFFF, else 8 + 4. A file of 0xFFFFFFFE bytes still gets 8, one of 0xFFFFFFFF gets 12.
  // The choice is made on the size before compression.
  if (CProtocolHelper::UsesFileChunking(m_Type) && ChunkingEnabled()) m_ChunkHeaderSize = m_FileSize < 0xFFFFFFFFull ? 8 : 12;

  if (!m_FileName.empty() && m_Compressed) {
    FolderBrowser::FileInfo info;
    std::wstring compressed;
    // The original's size is read now because the original may be deleted a few lines on.
    if (FolderBrowser::GetFileInfo(info, m_FileName) && CCompressionHelper::CompressFile(m_FileName, compressed)) {
      Check(info.size <= 0xFFFFFFFFull, "fileinfo.size <= 0xFFFFFFFF", __LINE__, "TarvoMessage");
      const uint32_t size = static_cast<uint32_t>(info.size);
      const BYTE sizeBytes[4] = {BYTE(size >> 24), BYTE(size >> 16), BYTE(size >> 8), BYTE(size)};
      // The original size goes behind the payload in big-endian order: 70000 is appended as 00 01
      // 11 70. The flag lets AppendPacketHead leave these four bytes out of the length prefix.
      m_Payload.insert(m_Payload.end(), sizeBytes, sizeBytes + 4);
      m_Flags |= MFLAG_FILE_SIZE_APPENDED;
      // The delete must come before the new association, which overwrites the file name. It
      // removes the original only if that was temporary; the compressed copy is always temporary.
      DeleteTemporaryFile();
      AssociateTemporaryFile(compressed);
    } else {
      // Without a compressed copy the file goes out as it is, and the header must not claim
      // otherwise.
      m_Compressed = false;
    }
  }

  // This has to follow the association of the compressed copy, since AssociateFile sets the
  // transfer id back to 0.
  if (m_ChunkHeaderSize > 0) m_TransferId = s_lastTransferId.fetch_add(1) + 1;

  if (!m_FileName.empty()) {
    FolderBrowser::FileInfo info;
    // The size is taken again from the disk because it goes into the packet; if the lookup fails,
    // the size from the association stands.
    if (FolderBrowser::GetFileInfo(info, m_FileName)) m_FileSize = info.size;
  }
  // The flag is set before the length is judged, so a message that is too long carries it too.
  // Callers must go by the return value.
  m_Flags |= MFLAG_VALIDATED;

  const bool fits = BodyLength() <= kMaxBodyLength;
  Check(fits, "GetTransmittableBytes() < MAXDWORD", __LINE__, "TarvoMessage");
  return fits;
}

// The sum is kept in 64 bits so that a large file cannot wrap it and look small. With a chunk
// header the file itself is not counted, only the header. Without one, a file of 1000 bytes from
// offset 400, a payload of 20 and a length prefix give 600 + 20 + 4 = 624. A start offset at or
// beyond the end counts as 0.
uint64_t CTarvoMessage::BodyLength() const {
  uint64_t body = 0;
  if (m_ChunkHeaderSize > 0)
    body = static_cast<uint64_t>(m_ChunkHeaderSize);
  else if (!m_FileName.empty())
    body = m_FileSize > m_StartOffset ? m_FileSize - m_StartOffset : 0;
  body += m_Payload.size();
  if (CProtocolHelper::HasPayloadLength(m_Type)) body += 4;
  body += m_ChunkBuffer.length;
  return body;
}

bool CTarvoMessage::GetTransmittableBytes(CByteBuffer& output) const {
  Check(CheckFlag(MFLAG_VALIDATED), "CheckFlag( MFLAG_VALIDATED )", __LINE__, "TarvoMessage");
  const uint64_t body = BodyLength();
  // Without a chunk header the streamed file counts in PacketSize; a file the 32-bit size cannot
  // describe makes a packet that must not reach the socket.
  if (body > kMaxBodyLength) {
    Check(false, "GetTransmittableBytes() < MAXDWORD", __LINE__, "TarvoMessage");
    return false;
  }
  // The 12 and 4 are the largest chunk header and the length prefix, so the reserved room also
  // covers the chunk buffer appended next. The streamed file is left out, as its bytes never enter
  // this buffer.
  if (!AppendPacketHead(output, static_cast<DWORD>(kHeaderSize + 12 + 4 + m_Payload.size() + m_ChunkBuffer.length)))
    return false;
  if (m_ChunkBuffer.length > 0) output.Append(m_ChunkBuffer.data, m_ChunkBuffer.length);
  return true;
}

bool CTarvoMessage::MoveTransmittableBytes(CByteBuffer& output) {
  Check(CheckFlag(MFLAG_VALIDATED), "CheckFlag( MFLAG_VALIDATED )", __LINE__, "TarvoMessage");
  // A packet too long is refused by GetTransmittableBytes, with its check.
  if (output.length != 0 || m_ChunkBuffer.length == 0 || BodyLength() > kMaxBodyLength)
    return GetTransmittableBytes(output);
  // The head goes into the room before the chunk's bytes when it fits there; else the packet is copied.
  CByteBuffer head(static_cast<int>(kChunkHeadRoom));
  // With an 8-byte chunk header, a length prefix and a 12-byte payload the head takes 14 + 8 + 4 +
  // 12 = 38 of the 42 bytes. The copying path below relies on a failed Prepend leaving the chunk
  // buffer as it was.
  if (!AppendPacketHead(head, kChunkHeadRoom) || !m_ChunkBuffer.Prepend(head.data, head.length))
    return GetTransmittableBytes(output);
  // The output now owns the chunk's storage, and this message gets the output's empty one. The
  // message can no longer produce its packet, so whatever is needed from it must be read before
  // this call.
  output.Swap(m_ChunkBuffer);
  m_ChunkBuffer.Clear();
  m_ChunkDataSize = 0;
  return true;
}

bool CTarvoMessage::AppendPacketHead(CByteBuffer& output, DWORD reserve) const {
  // The body length includes the chunk buffer and any streamed file, although neither is written
  // here. Both callers have already compared it with kMaxBodyLength, which is why the cast to 32
  // bits below loses nothing.
  const uint64_t body = BodyLength();
  const bool prefix = CProtocolHelper::HasPayloadLength(m_Type);
  // Room is made before anything is written, so a failure leaves the output's contents alone.
  if (!output.Reserve(reserve, false)) return false;
  WriteNewPacketHeader(output, m_Type, m_MessageId, static_cast<uint32_t>(body), m_Priority, m_Compressed,
                       m_ChunkHeaderSize, CheckFlag(MFLAG_HOLD));
  if (m_ChunkHeaderSize > 0) {
    const DWORD start = output.length;
    // The chunk header announces what is left from the start offset, not the whole file: 1000
    // bytes from offset 400 give 600.
    const uint64_t remaining = m_FileSize > m_StartOffset ? m_FileSize - m_StartOffset : 0;
    if (m_ChunkHeaderSize == 8) {
      Check(remaining < 0xFFFFFFFFull, "GetTransmittableBytes() < MAXDWORD", __LINE__, "TarvoMessage");
      output.AppendUInt32(static_cast<uint32_t>(remaining));
    } else {
      output.AppendUInt64(remaining);
    }
    output.AppendUInt32(m_TransferId);
    // The header's flag bits and BodyLength both count on exactly this many bytes.
    Check(output.length - start == static_cast<DWORD>(m_ChunkHeaderSize), "(sz2-sz1) == m_ChunkHeaderSize", __LINE__,
          "TarvoMessage");
  }
  if (prefix) {
    uint32_t length = static_cast<uint32_t>(m_Payload.size());
    // The prefix gives the payload without the appended file size: a payload of 20 that grew to 24
    // is still announced as 20, and all 24 bytes follow.
    if (CheckFlag(MFLAG_FILE_SIZE_APPENDED) && length >= 4) length -= 4;
    output.AppendUInt32(length);
  }
  if (!m_Payload.empty()) output.Append(m_Payload.data(), static_cast<DWORD>(m_Payload.size()));
  return true;
}

// The body length must not exceed kMaxBodyLength, or adding the 14 header bytes would wrap the
// 32-bit size. A body of 624 is written as PacketSize 638, bytes 00 00 02 7E. The type goes out as
// its low 16 bits.
void WriteNewPacketHeader(CByteBuffer& output, int32_t type, int32_t messageId, uint32_t bodyLength,
                          int32_t priority, bool compressed, int32_t chunkHeaderSize, bool hold) {
  Check(messageId != -1, "message_id != -1", __LINE__, "TarvoMessage");
  Check(priority < 8, "priority < 8", __LINE__, "TarvoMessage");
  // The mask keeps the priority inside its three bits so that it cannot switch on the compression
  // bit. Priority 3, compressed, with an 8-byte chunk header and a length prefix gives 0x03 + 0x08
  // + 0x10 + 0x40 = 0x5B.
  uint16_t flags = static_cast<uint16_t>(static_cast<uint32_t>(priority) & 7);
  if (compressed) flags |= 0x08;
  if (chunkHeaderSize == 8) flags |= 0x10;
  if (chunkHeaderSize == 12) flags |= 0x20;
  if (CProtocolHelper::HasPayloadLength(type)) flags |= 0x40;
  if (hold) flags |= 0x80;
  const DWORD before = output.length;
  // Put together on the stack and appended at once: a packet's header is written for every message.
  const uint32_t size = bodyLength + kHeaderSize;
  const uint32_t id = static_cast<uint32_t>(messageId);
  const BYTE header[kHeaderSize] = {BYTE(kPacketMarker >> 8), BYTE(kPacketMarker & 0xFF), BYTE(size >> 24),
                                    BYTE(size >> 16),         BYTE(size >> 8),            BYTE(size),
                                    BYTE(flags >> 8),         BYTE(flags),                BYTE(type >> 8),
                                    BYTE(type),               BYTE(id >> 24),             BYTE(id >> 16),
                                    BYTE(id >> 8),            BYTE(id)};
  output.Append(header, kHeaderSize);
  Check(output.length - before == kHeaderSize, "b.GetBufferSize() == sizeof(NewPacketHeader)", __LINE__, "TarvoMessage");
}

// ---------------------------------------------------------------------------------------------------
// Reading

bool ReadPacketHeader(CPacketView& view, const CByteBuffer& buffer, bool headerOnly) {
  // The view's payload pointer leads into the buffer and holds only until the buffer is changed.
  // With headerOnly the declared payload need not have arrived, so the caller checks the length
  // before reading through it.
  if (buffer.length < kHeaderSize) return false;
  const BYTE* p = buffer.data;
  const uint32_t packetSize = ReadUInt32At(p + 2);
  if (!headerOnly && buffer.length < packetSize) return false;
  const uint16_t flags = ReadUInt16At(p + 6);
  view.type = ReadUInt16At(p + 8);
  view.messageId = static_cast<int32_t>(ReadUInt32At(p + 10));
  view.packetSize = packetSize;
  view.priority = flags & 7;
  // A declared size below 14 gives 0 here instead of wrapping to a huge unsigned length.
  view.payloadLength = packetSize >= kHeaderSize ? packetSize - kHeaderSize : 0;
  view.payload = p + kHeaderSize;
  // The copy is made only when the whole packet is known to be in the buffer. Unprinted types get
  // the placeholder even from a header-only read.
  if (IsUnprintedType(view.type))
    view.printable = "<not printed>";
  else if (!headerOnly && view.payloadLength > 0)
    view.printable.assign(reinterpret_cast<const char*>(view.payload), view.payloadLength);
  else
    view.printable.clear();
  return true;
}

std::wstring CPacketView::Dump() const {
  return CProtocolHelper::GetMessageName(type) + L" Id: " + std::to_wstring(messageId) + L" Length: " +
         std::to_wstring(payloadLength) + L" Data: " + _S2W(printable);
}

bool CTarvoMessage::ReadFromBuffer(CByteBuffer& buffer, bool* refused) {
  if (refused) *refused = false;
  if (buffer.length < kHeaderSize) return false;
  // The size is judged as soon as the 14 header bytes are in, so an impossible one is refused at
  // once instead of being waited for.
  const uint32_t packetSize = ReadUInt32At(buffer.data + 2);
  if (!IsReadablePacketSize(packetSize)) {
    LogClient(L"COM").Error(L"Refused a packet header declaring " + std::to_wstring(packetSize) + L" bytes");
    if (refused) *refused = true;
    return false;
  }
  // Here refused stays false, which tells the caller to receive more and try again. With a 20-byte
  // packet and 10 bytes of the next one in the buffer, the first call consumes 20 and the second
  // returns false with the 10 still there.
  if (buffer.length < packetSize) return false;
  // The header's fields only: the printable copy of the payload is for dumps, not for reading.
  CPacketView view;
  ReadPacketHeader(view, buffer, true);
  m_Type = view.type;
  m_MessageId = view.messageId;
  m_Priority = view.priority;
  // A parsed message counts as validated, so it can be put into an envelope but must not go
  // through Validate.
  m_Flags |= MFLAG_VALIDATED;
  m_FileSize = 0;
  m_TransferId = 0;
  m_DeleteFile = false;
  // The payload must be copied before Consume, as the view points into the buffer. File chunks are
  // marked as not text, which keeps Describe from printing them.
  SetPayload(view.payload, view.payloadLength, m_Type != srv_post_file_chunk);
  buffer.Consume(packetSize);
  return true;
}

namespace {

// The decimal digits of the value after the label (every envelope is described, so no stream or printf).
template <typename Number>
void AppendField(std::wstring& text, const wchar_t* label, Number value) {
  text += label;
  // 24 characters hold the longest value passed in, the 20 digits of a 64-bit number. to_chars
  // writes no terminator, so the text is appended up to end.ptr.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, end.ptr);
}

}  // namespace

std::wstring CTarvoMessage::Describe(bool detailed, bool withData) const {
  std::wstring text = CProtocolHelper::GetMessageName(m_Type);
  text.reserve(text.size() + 96 + (detailed ? m_FileName.size() : 0));
  AppendField(text, L" Id=", m_MessageId);
  // This length is for the log and differs from the packet's: it counts the whole file even with a
  // start offset, and leaves out the header, chunk header and length prefix.
  const uint32_t length = m_ChunkBuffer.length + static_cast<uint32_t>(m_FileSize) + static_cast<uint32_t>(m_Payload.size());
  AppendField(text, L" Len=", length);
  if (detailed) {
    AppendField(text, L" Pri=", m_Priority);
    if (m_ChunkHeaderSize > 0) AppendField(text, L" Chk=", m_ChunkHeaderSize);
    if (CheckFlag(MFLAG_HOLD)) text += L" Hold=1";
    if (m_Compressed) text += L" Com=1";
    if (m_Context != 0) AppendField(text, L" Ctx=", m_Context);
  }
  // The limit counts UTF-8 bytes, not characters: a text of 999 bytes is shown, one of 1000 is
  // not.
  if (withData && m_PayloadIsText && m_Payload.size() < 1000) text += L" Data=\"" + GetPayloadText() + L"\"";
  if (detailed && !m_FileName.empty()) {
    text += L" File=\"";
    text += m_FileName;
    text += L'"';
  }
  if (CheckFlag(MFLAG_SYNC_NOTIFY)) text += L"[SYNC_NOTIFY]";
  if (CheckFlag(MFLAG_STORE_NOTIFY)) text += L"[STORE_NOTIFY]";
  return text;
}

// ---------------------------------------------------------------------------------------------------
// Envelope and payload reader

CMessageEnvelope::CMessageEnvelope(const CTarvoMessage& message) : CMessageEnvelope(message, FieldsOnly{}) {
  // When the message is refused as too long, nothing is appended and the packet stays empty.
  message.GetTransmittableBytes(m_Packet);
}

// The fields are copied by the delegated constructor before the packet is taken. The other way
// round, the chunk data size would already be 0 and the description would miss the chunk's length.
CMessageEnvelope::CMessageEnvelope(CTarvoMessage&& message) : CMessageEnvelope(message, FieldsOnly{}) {
  message.MoveTransmittableBytes(m_Packet);
}

// The sender pointer and file name are taken as they are, with no hold on either object. The
// delete mark needs both tests because a message without a file still has its delete flag set by
// default.
CMessageEnvelope::CMessageEnvelope(const CTarvoMessage& message, FieldsOnly)
    : m_MessageId(message.GetMessageId()),
      m_Memo(message.GetMemo()),
      m_Description(message.Describe(true, false)),
      m_FileName(message.GetFileName()),
      m_MessageType(message.GetType()),
      m_AwaitsReply(CProtocolHelper::AwaitsReply(message.GetType())),
      m_Chunked(message.GetChunkHeaderSize() > 0),
      m_StartOffset(message.GetStartOffset()),
      m_FileSize(message.GetFileSize()),
      m_ChunkDataSize(message.GetChunkDataSize()),
      m_Flags(message.GetFlags()),
      m_SentCallback(message.GetSentCallback()),
      m_DeleteFile(!message.GetFileName().empty() && message.GetDeleteFile()),
      m_Context(message.GetContext()) {}

bool CPayloadReader::ReadUInt32(uint32_t& value) {
  const uint32_t length = m_message.GetPayloadLength();
  // The first test keeps the unsigned subtraction from wrapping. In a payload of 6 bytes the first
  // read succeeds and the second fails with 2 left; a failed read changes neither the value nor
  // the position.
  if (m_position > length || length - m_position < 4) return false;
  value = ReadUInt32At(m_message.GetPayload() + m_position);
  m_position += 4;
  return true;
}

// Does not advance the position, so a second call gives the same bytes. The pointer leads into the
// message's payload and is void once that changes.
const BYTE* CPayloadReader::Rest(uint32_t& count) const {
  const uint32_t length = m_message.GetPayloadLength();
  count = m_position < length ? length - m_position : 0;
  return count > 0 ? m_message.GetPayload() + m_position : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The senders told of their requests sent and unanswered

namespace {

// A static inside a function is built on first use, so a sender that registers while other globals
// are still being set up finds the lock ready. The same holds for the set below, which is touched
// only with this lock held.
std::mutex& ListenersLock() {
  static std::mutex lock;
  return lock;
}
std::set<IMessageSendNotification*>& Listeners() {
  static std::set<IMessageSendNotification*> listeners;
  return listeners;
}

}  // namespace

// Adding a sender twice or removing an unknown one changes nothing. The set holds bare pointers
// and does not keep a sender alive.
void IMessageSendNotification::ListenForUnanswered(IMessageSendNotification* sender, bool listen) {
  std::lock_guard<std::mutex> guard(ListenersLock());
  if (listen)
    Listeners().insert(sender);
  else
    Listeners().erase(sender);
}

// The envelope's pointer may be that of a destroyed sender, so it is only compared with the set
// and not called unless found there. OnMessageSent runs under the lock, which is not recursive: a
// callback that calls any of these three functions on the same thread would deadlock.
void IMessageSendNotification::TellSent(const CMessageEnvelope& envelope) {
  if (!envelope.m_SentCallback) return;
  std::lock_guard<std::mutex> guard(ListenersLock());
  if (Listeners().count(envelope.m_SentCallback)) envelope.m_SentCallback->OnMessageSent(envelope);
}

// The same lookup and the same limit on the callback as in TellSent apply. An envelope without a
// sender returns before taking the lock.
void IMessageSendNotification::TellUnanswered(const CMessageEnvelope& envelope) {
  if (!envelope.m_SentCallback) return;
  // Held during the call: a sender that opts out meanwhile waits until it has returned.
  std::lock_guard<std::mutex> guard(ListenersLock());
  if (Listeners().count(envelope.m_SentCallback)) envelope.m_SentCallback->OnMessageUnanswered(envelope);
}
