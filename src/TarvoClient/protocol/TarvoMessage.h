// One message of the server protocol and its packet on the wire.
//
// A packet is a 14-byte header (NewPacketHeader, every integer big-endian) and a body. Outgoing, the body
// is: an 8- or 12-byte chunk header when the message carries a piece of a file, a 4-byte payload length
// for the types with PayloadLengthPrefix, the payload, the chunk buffer, and, for a message with an
// associated file and no chunk header, the file's bytes (streamed by the send loop behind the packet,
// counted in PacketSize but not part of what GetTransmittableBytes gives). Incoming, the whole body is
// the payload.
//
//   CTarvoMessage message(cl_ok);
//   message.SetPayloadText(L"OK");
//   message.Validate();                  // id, compression, chunk header, transfer id: once per message
//   CMessageEnvelope envelope(message);  // the snapshot the queues carry, with the packet's bytes
//
//   CTarvoMessage incoming;
//   bool refused = false;
//   while (incoming.ReadFromBuffer(received, &refused)) Dispatch(incoming);
//   if (refused) ResetTheConnection();
//
// A message or an envelope belongs to one thread at a time. The message-id and transfer-id counters are
// process-wide and atomic, so messages built on any thread get distinct ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/ByteBuffer.h"
#include "TarvoMessageTypes.h"

class CMessageEnvelope;
class XMLElement;

// Message flags (CTarvoMessage::m_Flags); only MFLAG_HOLD reaches the header.
enum : uint32_t {
  MFLAG_STORE_NOTIFY = 0x1,        // the storage manager is told when the file has been sent
  MFLAG_NO_COMPRESSION = 0x2,      // never compress this message
  MFLAG_FILE_PUSH = 0x4,           // with MFLAG_STORE_NOTIFY on cl_file_push
  MFLAG_FILE_SIZE_APPENDED = 0x10, // the payload ends with the 4-byte original size of a compressed file
  MFLAG_VALIDATED = 0x40,          // validated (outgoing) or parsed (incoming)
  MFLAG_SYNC_NOTIFY = 0x80,        // a sync upload: the sync-engine host is told of its progress
  MFLAG_HOLD = 0x100,              // header flag bit 7
};

// The header as it lies on the wire: 14 bytes, big-endian, no padding.
#pragma pack(push, 1)
struct NewPacketHeader {
  uint16_t Marker;      // 0x4B56, "KV"
  uint32_t PacketSize;  // the whole packet, header included
  uint16_t Flags;       // bits 0-2 priority, 3 compressed, 4/5 chunk header of 8/12 bytes, 6 length prefix, 7 hold
  uint16_t MessageType;
  uint32_t MessageId;
};
#pragma pack(pop)
static_assert(sizeof(NewPacketHeader) == 14, "the packet header is 14 bytes");

constexpr uint16_t kPacketMarker = 0x4B56;
// The largest packet accepted from the server. A header that declares more (or less than the header
// itself) cannot be a packet of this protocol: the reader refuses it rather than buffering up to 4 GiB.
constexpr uint32_t kMaxIncomingPacketSize = 64u * 1024 * 1024;
// Whether a header declaring this PacketSize can start a packet from the server.
constexpr bool IsReadablePacketSize(uint32_t packetSize) {
  return packetSize >= sizeof(NewPacketHeader) && packetSize <= kMaxIncomingPacketSize;
}

// Told once an envelope's bytes have been written to the socket (by the send path).
class IMessageSendNotification {
 public:
  virtual ~IMessageSendNotification() = default;
  virtual void OnMessageSent(const CMessageEnvelope& envelope) = 0;
  // The sent request will get no answer: the connection it went on was lost, or it aged out of the
  // table of outstanding requests. Called on the thread that dropped it, with no table lock held, and
  // only while the sender listens (below).
  virtual void OnMessageUnanswered(const CMessageEnvelope&) {}

  // A request can be dropped on another thread at any time, so a sender opts in once it is built and
  // out before its destruction begins; opting out waits for a call in progress.
  static void ListenForUnanswered(IMessageSendNotification* sender, bool listen);
  // Tells the envelope's sender, when it listens.
  static void TellUnanswered(const CMessageEnvelope& envelope);
  // Tells the envelope's sender that it went out, when the sender listens (a sender gone or going is
  // not told).
  static void TellSent(const CMessageEnvelope& envelope);
};

class CTarvoMessage {
 public:
  explicit CTarvoMessage(int32_t type = -1);
  // Copies every field; the payload and the chunk buffer are duplicated.
  CTarvoMessage(const CTarvoMessage& other);
  CTarvoMessage& operator=(const CTarvoMessage& other);
  // Every field; the payload and the chunk buffer are taken over, not copied (the other is left
  // without them).
  CTarvoMessage(CTarvoMessage&& other) noexcept;
  CTarvoMessage& operator=(CTarvoMessage&& other) noexcept;
  // Frees the payload and the chunk buffer; never deletes the associated file.
  virtual ~CTarvoMessage();

  int32_t GetType() const { return m_Type; }
  void SetType(int32_t type) { m_Type = type; }
  int32_t GetMessageId() const { return m_MessageId; }
  void SetMessageId(int32_t id) { m_MessageId = id; }
  int32_t GetPriority() const { return m_Priority; }
  void SetPriority(int32_t priority) { m_Priority = priority; }
  const std::wstring& GetMemo() const { return m_Memo; }
  void SetMemo(const std::wstring& memo) { m_Memo = memo; }
  uint64_t GetContext() const { return m_Context; }
  void SetContext(uint64_t context) { m_Context = context; }
  uint32_t GetFlags() const { return m_Flags; }
  void SetFlags(uint32_t flags) { m_Flags = flags; }
  void AddFlags(uint32_t flags) { m_Flags |= flags; }
  bool CheckFlag(uint32_t flag) const { return (m_Flags & flag) != 0; }
  bool IsCompressed() const { return m_Compressed; }
  int32_t GetChunkHeaderSize() const { return m_ChunkHeaderSize; }
  const std::wstring& GetFileName() const { return m_FileName; }
  bool GetDeleteFile() const { return m_DeleteFile; }
  uint64_t GetFileSize() const { return m_FileSize; }
  uint64_t GetStartOffset() const { return m_StartOffset; }
  uint32_t GetTransferId() const { return m_TransferId; }
  int32_t GetChunkDataSize() const { return m_ChunkDataSize; }
  const CByteBuffer& GetChunkBuffer() const { return m_ChunkBuffer; }
  IMessageSendNotification* GetSentCallback() const { return m_SentCallback; }
  // The object is borrowed: it must outlive the message's envelopes.
  void SetSentCallback(IMessageSendNotification* callback) { m_SentCallback = callback; }

  // The payload: a copy of the bytes (a length of 0 leaves none) and whether they are UTF-8 text.
  void SetPayload(const void* bytes, uint32_t length, bool isText);
  // The text's UTF-8 bytes, without a terminator, marked as text.
  void SetPayloadText(const std::wstring& text);
  void FreePayload();
  const BYTE* GetPayload() const { return m_Payload.empty() ? nullptr : m_Payload.data(); }
  uint32_t GetPayloadLength() const { return static_cast<uint32_t>(m_Payload.size()); }
  bool IsPayloadText() const { return m_PayloadIsText; }
  // The payload's bytes as they are (empty without one).
  std::string GetPayloadString() const;
  // The payload read as UTF-8.
  std::wstring GetPayloadText() const;
  // Parses GetPayloadText as an XML document; false when it does not parse.
  bool ParsePayloadXml(XMLElement& document) const;

  // Attaches a file sent behind the packet (or announced for chunked sending) from the start offset.
  // False, with a failed check, when the file cannot be found: the name stays, with a size of 0.
  bool AssociateFile(const std::wstring& kind, const std::wstring& fileName, bool deleteAfterSending,
                     uint64_t startOffset);
  // A file deleted once it has been sent, from offset 0.
  bool AssociateTemporaryFile(const std::wstring& fileName);
  // A file that stays, from the offset.
  bool AssociatePersistentFile(const std::wstring& fileName, uint64_t startOffset);
  // Deletes a temporary associated file from the disk, at any log level.
  void DeleteTemporaryFile();

  // The chunk's bytes; with compress (and compression on, and cl_post_file_chunk compressible) as a
  // 32-bit original length followed by a gzip stream.
  void SetChunkData(const void* bytes, uint32_t length, bool compress);
  // The same from a buffer: bytes that go as they are are taken over with the buffer's storage (the
  // buffer is left empty with other storage), a compressed form is made from them (the buffer keeps them).
  void SetChunkData(CByteBuffer& bytes, bool compress);
  void ClearChunk();

  // Finishes an outgoing message once: the next message id unless one was set, the compression, the
  // chunk header and its transfer id, a compressed copy of a compressible file. False (after a failed
  // check) when the packet cannot be described by a 32-bit PacketSize; such a message is not sent.
  bool Validate();
  // Appends the packet (header, chunk header, length prefix, payload, chunk buffer). False, appending
  // nothing, for a packet longer than a 32-bit PacketSize can say.
  bool GetTransmittableBytes(CByteBuffer& output) const;
  // The same packet into an empty output, taking the chunk buffer's storage when it has room in front
  // for the rest of the packet (a chunk read with CByteBuffer::ResetWithFrontRoom): the chunk's bytes are
  // not copied, and this message is left without them. Otherwise as GetTransmittableBytes.
  bool MoveTransmittableBytes(CByteBuffer& output);
  // The most bytes a packet puts before its chunk buffer: header, chunk header, length prefix and the
  // payload of a file chunk.
  static constexpr DWORD kChunkHeadRoom = 14 + 12 + 4 + 12;
  // Takes one packet from the front of the buffer into this message and removes its bytes. False,
  // consuming nothing, while the buffer holds less than a whole packet, and when the header declares a
  // size that no packet can have (below 14 or above kMaxIncomingPacketSize): then refused is set, and
  // the caller resets the connection.
  bool ReadFromBuffer(CByteBuffer& buffer, bool* refused = nullptr);
  // The log form: name, id and length; detailed adds priority, chunk header, hold, compression, context
  // and the file; with data adds a text payload shorter than 1000 bytes.
  std::wstring Describe(bool detailed, bool withData) const;

  // For tests: the message-id and transfer-id counters as a fresh process has them (first ids 1 and 2).
  static void ResetIdCountersForTests();

 private:
  // The body's length (PacketSize minus 14), or above 0xFFFFFFFF - 14 when the packet is too long.
  uint64_t BodyLength() const;
  // GetTransmittableBytes without the chunk buffer; reserve is what the output should have room for.
  bool AppendPacketHead(CByteBuffer& output, DWORD reserve) const;

  int32_t m_Type;
  int32_t m_MessageId = -1;
  std::vector<BYTE> m_Payload;
  bool m_PayloadIsText = false;
  int32_t m_Priority = 3;
  bool m_Compressed = false;
  int32_t m_ChunkHeaderSize = 0;
  std::wstring m_FileName;
  bool m_DeleteFile = true;
  uint64_t m_FileSize = 0;
  uint32_t m_TransferId = 0;
  uint64_t m_StartOffset = 0;
  int32_t m_ChunkDataSize = 0;
  CByteBuffer m_ChunkBuffer{1024};
  std::wstring m_Memo;
  uint64_t m_Context = 0;
  uint32_t m_Flags = 0;
  IMessageSendNotification* m_SentCallback = nullptr;  // borrowed
};

// Appends the 14 header bytes; the body length excludes the header.
void WriteNewPacketHeader(CByteBuffer& output, int32_t type, int32_t messageId, uint32_t bodyLength,
                          int32_t priority, bool compressed, int32_t chunkHeaderSize, bool hold);

// What a packet header says, with a view of the payload inside the buffer that was read.
struct CPacketView {
  int32_t type = -1;
  int32_t messageId = -1;
  uint32_t payloadLength = 0;  // PacketSize - 14 (0 for a size below 14)
  std::string printable;       // the payload bytes, "<not printed>" for binary types, or empty
  const BYTE* payload = nullptr;
  int32_t priority = 0;
  uint32_t packetSize = 0;

  // "<name> Id: <id> Length: <length> Data: <printable>".
  std::wstring Dump() const;
};

// Reads the header at the buffer's front. False when fewer than 14 bytes are there or, unless header
// only, fewer than PacketSize.
bool ReadPacketHeader(CPacketView& view, const CByteBuffer& buffer, bool headerOnly);

// A snapshot of a validated message with its serialised packet: what the outgoing queues and the table
// of outstanding requests carry.
class CMessageEnvelope {
 public:
  CMessageEnvelope() = default;
  explicit CMessageEnvelope(const CTarvoMessage& message);
  // The same, taking the message's chunk bytes into the packet without a copy where it can
  // (CTarvoMessage::MoveTransmittableBytes).
  explicit CMessageEnvelope(CTarvoMessage&& message);

  std::wstring GetFileName() const { return m_FileName; }

  int32_t m_MessageId = -1;
  std::wstring m_Memo;
  std::wstring m_Description;  // Describe(detailed, no data)
  std::wstring m_FileName;
  int32_t m_MessageType = -1;
  CByteBuffer m_Packet{1024};  // empty for a message that cannot be sent
  bool m_AwaitsReply = false;
  bool m_Chunked = false;
  uint64_t m_StartOffset = 0;
  uint64_t m_FileSize = 0;
  int32_t m_ChunkDataSize = 0;
  uint32_t m_Flags = 0;
  IMessageSendNotification* m_SentCallback = nullptr;  // borrowed
  bool m_DeleteFile = false;  // a file is named and is to be deleted once sent
  uint64_t m_Context = 0;

 private:
  struct FieldsOnly {};
  // Every field but the packet.
  CMessageEnvelope(const CTarvoMessage& message, FieldsOnly);
};

// Reads a message's payload from the front: big-endian numbers, then the rest.
class CPayloadReader {
 public:
  // The message is borrowed and must outlive the reader.
  explicit CPayloadReader(const CTarvoMessage& message) : m_message(message) {}
  // False when fewer than 4 bytes remain; else the next 4 bytes, big-endian.
  bool ReadUInt32(uint32_t& value);
  // The unread bytes and their count; null when nothing is left.
  const BYTE* Rest(uint32_t& count) const;

 private:
  const CTarvoMessage& m_message;
  uint32_t m_position = 0;
};
