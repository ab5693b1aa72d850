/*
 * Turns call arguments into outgoing messages. Each builder starts with the type and priority,
 * plus the request's id when it answers one, then adds payload, file, memo and flags, and ends
 * with Validate, which therefore sees the finished message. Fixed binary payloads are written byte
 * by byte into stack arrays, so their layout does not depend on the machine's byte order or on
 * struct padding. FormatFileMessage and FormatFilePushMessage give up early when their file cannot
 * be attached; the other builders go on to Validate.
 */
#include "Protocol.h"

#include <algorithm>
#include <cstring>

#include "Core/ByteBuffer.h"
#include "Core/FileTools.h"
#include "Core/ParameterList.h"
#include "Core/StringUtil.h"
#include "ProtocolHelper.h"

namespace {

// A message of the type answering the request: it carries the request's id.
void StartReply(CTarvoMessage& message, int32_t type, int32_t requestId, int32_t priority) {
  message.SetType(type);
  message.SetMessageId(requestId);
  message.SetPriority(priority);
}

// A message of its own: its id is left to Validate.
void StartMessage(CTarvoMessage& message, int32_t type, int32_t priority) {
  message.SetType(type);
  message.SetPriority(priority);
}

bool WithText(CTarvoMessage& message, const std::wstring& text) {
  message.SetPayloadText(text);
  return message.Validate();
}

// The outcome of attaching the file is not tested here, so the result is that of Validate alone.
bool WithTemporaryFile(CTarvoMessage& message, const std::wstring& file) {
  message.AssociateTemporaryFile(file);
  return message.Validate();
}

// The file attached as a temporary one, or as a persistent one from its start; a failure leaves the
// message announcing a file of size 0.
void AttachEitherFile(CTarvoMessage& message, const std::wstring& file, bool temporary) {
  // Neither result is passed on. The callers still validate a reply under the request's id, so the
  // server gets an answer even when the file is gone.
  if (temporary)
    message.AssociateTemporaryFile(file);
  else
    message.AssociatePersistentFile(file, 0);
}

// Most significant byte first: 0x12345678 is stored as 12 34 56 78. The caller provides four
// writable bytes.
void PutUInt32(BYTE* at, uint32_t value) {
  at[0] = BYTE(value >> 24);
  at[1] = BYTE(value >> 16);
  at[2] = BYTE(value >> 8);
  at[3] = BYTE(value);
}

// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
void PutUInt32LittleEndian(BYTE* at, uint32_t value) {
  at[0] = BYTE(value);
  at[1] = BYTE(value >> 8);
  at[2] = BYTE(value >> 16);
  at[3] = BYTE(value >> 24);
}

// The longest prefix of the UTF-8 text of at most limit bytes that does not split a character.
size_t Utf8PrefixLength(const std::string& utf8, size_t limit) {
  // Text that fits is taken whole, which also keeps the loop below from reading past the end:
  // beyond this line, utf8[limit] exists.
  if (utf8.size() <= limit) return utf8.size();
  // The byte at length is the first one cut off. While it is a continuation byte (10xxxxxx), the
  // cut lies inside a character and moves back. With limit 259 and a two-byte character at 258 and
  // 259, byte 259 is a continuation and byte 258 is not, so the result is 258 and the character is
  // dropped whole.
  size_t length = limit;
  while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  return length;
}

}  // namespace

namespace Protocol {

bool FormatPingRequestMessage(CTarvoMessage& message, const std::wstring& text) {
  StartMessage(message, ping_request, 0);
  return WithText(message, text);
}

bool FormatShareInfoMessage(CTarvoMessage& message, const std::wstring& file) {
  StartMessage(message, cl_share_info, 2);
  return WithTemporaryFile(message, file);
}

bool FormatFileMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, uint64_t startOffset,
                       const std::wstring& file, bool storeNotify) {
  StartReply(message, cl_file, requestId, priority);
  if (storeNotify) message.AddFlags(MFLAG_STORE_NOTIFY);
  // On failure the message already has its type, id, priority and perhaps the flag, but no memo
  // and no validation, so the caller must not send it.
  if (!message.AssociatePersistentFile(file, startOffset)) return false;
  message.SetMemo(file);
  return message.Validate();
}

bool FormatRespAnyFileMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, uint64_t fileSize,
                              const std::wstring& file, bool temporary) {
  StartReply(message, cl_resp_any_file, requestId, priority);
  CParameterList parameters;
  // The size is the caller's figure, not one read from the attached file. It stays in the payload
  // even if attaching fails below.
  parameters.SetInt64(L"size", static_cast<int64_t>(fileSize));
  const std::string xml = parameters.ToUtf8();
  message.SetPayload(xml.data(), static_cast<uint32_t>(xml.size()), false);
  AttachEitherFile(message, file, temporary);
  return message.Validate();
}

bool FormatFileInfo2Message(CTarvoMessage& message, int32_t requestId, int32_t priority,
                            const FolderBrowser::FileInfo& info) {
  StartReply(message, cl_file_info2, requestId, priority);
  BYTE payload[24];
  // The cast keeps the low 32 bits of each time, as the field is four bytes wide.
  PutUInt32(payload, static_cast<uint32_t>(info.creationTime));
  PutUInt32(payload + 4, static_cast<uint32_t>(info.accessTime));
  PutUInt32(payload + 8, static_cast<uint32_t>(info.writeTime));
  // The size goes out as two halves, high one first, which reads as one big-endian 64-bit number.
  // A file of 5 GiB (0x140000000) gives 1 here and 0x40000000 in the next field.
  PutUInt32(payload + 12, static_cast<uint32_t>(info.size >> 32));
  PutUInt32(payload + 16, static_cast<uint32_t>(info.size));
  PutUInt32(payload + 20, (info.attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0xFFFFFFFFu : 0u);
  message.SetPayload(payload, sizeof payload, false);
  return message.Validate();
}

bool FormatRespImageMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, const std::wstring& name,
                            uint32_t firstValue, uint32_t secondValue, const std::wstring& imageFile) {
  StartReply(message, cl_resp_image, requestId, priority);
  // Zeroed as a whole because the name seldom fills its field: the bytes behind it must be
  // defined, and they end the text.
  BYTE payload[268] = {};
  const std::string utf8 = _W2S(name);
  // The limit of 259 in a field of 260 leaves at least one zero byte after the name, and keeps a
  // long name from running into the values at 260 and 264.
  std::memcpy(payload, utf8.data(), Utf8PrefixLength(utf8, 259));
  PutUInt32LittleEndian(payload + 260, firstValue);
  PutUInt32LittleEndian(payload + 264, secondValue);
  message.SetPayload(payload, sizeof payload, false);
  message.AssociateTemporaryFile(imageFile);
  return message.Validate();
}

// COutgoingMessageQueue::Add uses this as well, to report a file it could not open under the id
// and priority of the message that carried it.
bool FormatErrorMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, const std::wstring& text) {
  StartReply(message, cl_error, requestId, priority);
  return WithText(message, text);
}

bool FormatOkMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, const std::wstring& text) {
  StartReply(message, cl_ok, requestId, priority);
  return WithText(message, text);
}

bool FormatNotifyConfigurationMessage(CTarvoMessage& message, const std::wstring& file) {
  StartMessage(message, cl_notify_configuration, 5);
  return WithTemporaryFile(message, file);
}

bool FormatPostFileChunkEndMessage(CTarvoMessage& message, int32_t priority, const std::wstring& text,
                                   const std::wstring& memo, uint32_t flags) {
  StartMessage(message, cl_post_file_chunk_end, priority);
  message.SetPayloadText(text);
  message.SetMemo(memo);
  // The flags may come from a message that was validated before. That bit is taken out so that
  // this message does not count as validated before its own Validate has run.
  message.SetFlags(flags & ~static_cast<uint32_t>(MFLAG_VALIDATED));
  return message.Validate();
}

namespace {

// Everything of a chunk packet but its data.
void StartPostFileChunk(CTarvoMessage& message, uint32_t transferId, uint32_t chunkNumber, uint32_t length,
                        int32_t priority, bool compress, const std::wstring& memo, bool storeNotify, bool syncNotify) {
  // Shared by both chunk builders, so that the header and flags are the same however the data is
  // handed over. The caller must still add the data and validate.
  StartMessage(message, cl_post_file_chunk, priority);
  BYTE payload[12];
  PutUInt32(payload, transferId);
  PutUInt32(payload + 4, chunkNumber);
  // This is the length before compression: it is written before the data is set, and compressing
  // does not change it.
  PutUInt32(payload + 8, length);
  message.SetPayload(payload, sizeof payload, false);
  if (storeNotify) message.AddFlags(MFLAG_STORE_NOTIFY);
  if (syncNotify) message.AddFlags(MFLAG_SYNC_NOTIFY);
  // The flag mirrors the compress argument, which the callers also pass to SetChunkData; the two
  // must agree, or the flag would misdescribe the data.
  if (!compress) message.AddFlags(MFLAG_NO_COMPRESSION);
  message.SetMemo(memo);
}

}  // namespace

bool FormatPostFileChunkMessage(CTarvoMessage& message, uint32_t transferId, uint32_t chunkNumber, uint32_t length,
                                int32_t priority, const void* data, bool compress, const std::wstring& memo,
                                bool storeNotify, bool syncNotify) {
  StartPostFileChunk(message, transferId, chunkNumber, length, priority, compress, memo, storeNotify, syncNotify);
  // The same length describes the data in the payload and limits what is read from the pointer, so
  // data must hold at least that many bytes.
  message.SetChunkData(data, length, compress);
  return message.Validate();
}

bool FormatPostFileChunkMessage(CTarvoMessage& message, uint32_t transferId, uint32_t chunkNumber, int32_t priority,
                                CByteBuffer& data, bool compress, const std::wstring& memo, bool storeNotify,
                                bool syncNotify) {
  // The length is read before SetChunkData, which may take the bytes out of the buffer. In the
  // opposite order the payload could announce a wrong length. The caller should not count on the
  // buffer's content afterwards.
  StartPostFileChunk(message, transferId, chunkNumber, data.length, priority, compress, memo, storeNotify, syncNotify);
  message.SetChunkData(data, compress);
  return message.Validate();
}

bool FormatRespFolderListMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, const std::wstring& file) {
  StartReply(message, cl_resp_folder_list, requestId, priority);
  return WithTemporaryFile(message, file);
}

bool FormatRespRestoreStatusMessage(CTarvoMessage& message, int32_t requestId, int32_t priority,
                                    const std::wstring& file) {
  StartReply(message, cl_resp_restore_status, requestId, priority);
  return WithTemporaryFile(message, file);
}

bool FormatRespQueryRestoreMessage(CTarvoMessage& message, int32_t requestId, int32_t priority,
                                   const std::wstring& file) {
  StartReply(message, cl_resp_query_restore, requestId, priority);
  return WithTemporaryFile(message, file);
}

bool FormatNotifySystemFileMessage(CTarvoMessage& message, int32_t requestId, int32_t priority,
                                   const std::wstring& file, bool temporary) {
  StartReply(message, cl_notify_systemfile, requestId, priority);
  AttachEitherFile(message, file, temporary);
  return message.Validate();
}

bool FormatFilePushErrorMessage(CTarvoMessage& message, const std::wstring& text) {
  StartMessage(message, cl_file_push_error, 0);
  return WithText(message, text);
}

bool FormatFilePushMessage(CTarvoMessage& message, const std::wstring& text, const std::wstring& memo,
                           const std::wstring& file, uint64_t startOffset, int32_t priority, bool noCompression,
                           IMessageSendNotification* sentCallback) {
  StartMessage(message, cl_file_push, priority);
  message.AddFlags(MFLAG_STORE_NOTIFY | MFLAG_FILE_PUSH);
  // Attached before text, memo and callback are set: on failure the message never gets the
  // callback, so the caller has to deal with the false result itself.
  if (!message.AssociatePersistentFile(file, startOffset)) return false;
  message.SetPayloadText(text);
  message.SetMemo(memo);
  // The pointer is only borrowed, so the callback object has to outlive the message's use of it.
  message.SetSentCallback(sentCallback);
  if (noCompression) message.AddFlags(MFLAG_NO_COMPRESSION);
  return message.Validate();
}

}  // namespace Protocol
