// The message builders: one function per outgoing message type that needs more than a type and a text.
// Each fills a freshly constructed message, validates it last and returns the result of Validate
// (false only for a message that could not be sent at all), except where its comment says otherwise:
//
//   CTarvoMessage reply;
//   Protocol::FormatOkMessage(reply, request.GetMessageId(), request.GetPriority(), L"OK");
//
// A request id is the message id of the server message being answered: the reply carries it. Builders
// without one leave the id to Validate. Binary payloads are big-endian except the two values of
// cl_resp_image. The builders touch only the message they are given and may run on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "TarvoMessage.h"

namespace FolderBrowser {
struct FileInfo;
}

// What the session fills for one login.
struct LoginParameters {
  std::wstring loginToken;        // the logintoken parameter of the last srv_login_token
  std::wstring authorizationKey;  // from the protected credential store
  std::wstring clientId;
  std::wstring desktopName;
  bool limited = false;           // the session's limited-connection flag
  std::wstring serverHost;        // the host the connection uses
  uint32_t serverPort = 0;
};

namespace Protocol {

// cl_login5, priority 1: the login document (see ProtocolLogin.cpp) as the packet's body.
bool FormatLogin5Message(CTarvoMessage& message, const LoginParameters& login);
// cl_req_auth_upgrade, priority 0: the request document ("password", "remoteclientid") as the packet's
// body, built in memory so that the password never lies in a file; not marked as text, so the body
// never reaches a log line.
bool FormatReqAuthUpgradeMessage(CTarvoMessage& message, const std::wstring& password, const std::wstring& clientId);
// ping_request, priority 0, the text as payload.
bool FormatPingRequestMessage(CTarvoMessage& message, const std::wstring& text);
// cl_share_info, priority 2, the file attached as a temporary file.
bool FormatShareInfoMessage(CTarvoMessage& message, const std::wstring& file);
// cl_file: the file from the offset as a persistent file, the path as memo, MFLAG_STORE_NOTIFY when
// asked. False without validating when the file cannot be attached.
bool FormatFileMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, uint64_t startOffset,
                       const std::wstring& file, bool storeNotify);
// cl_resp_any_file: a parameter list with "size" (not marked as text) and the file, temporary when asked
// else persistent from 0 (a file that cannot be attached is announced with size 0).
bool FormatRespAnyFileMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, uint64_t fileSize,
                              const std::wstring& file, bool temporary);
// cl_file_info2: creation, access and write time (low 32 bits of the seconds since 1970), the 64-bit
// size and 0xFFFFFFFF for a folder or 0 for a file: 24 bytes.
bool FormatFileInfo2Message(CTarvoMessage& message, int32_t requestId, int32_t priority,
                            const FolderBrowser::FileInfo& info);
// cl_resp_image: the name in UTF-8 in a zero-padded 260-byte field (at most 259 bytes, cut at a
// character's boundary), then the two values little-endian: 268 bytes; the image as a temporary file.
bool FormatRespImageMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, const std::wstring& name,
                            uint32_t firstValue, uint32_t secondValue, const std::wstring& imageFile);
bool FormatErrorMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, const std::wstring& text);
bool FormatOkMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, const std::wstring& text);
// cl_notify_configuration, priority 5, the file attached as a temporary file.
bool FormatNotifyConfigurationMessage(CTarvoMessage& message, const std::wstring& file);
// cl_post_file_chunk_end: the text, the memo and the flags given (without MFLAG_VALIDATED).
bool FormatPostFileChunkEndMessage(CTarvoMessage& message, int32_t priority, const std::wstring& text,
                                   const std::wstring& memo, uint32_t flags);
// cl_post_file_chunk: transfer id, chunk number and length (12 bytes) as payload and the data as chunk
// buffer, compressed when asked (else MFLAG_NO_COMPRESSION).
bool FormatPostFileChunkMessage(CTarvoMessage& message, uint32_t transferId, uint32_t chunkNumber, uint32_t length,
                                int32_t priority, const void* data, bool compress, const std::wstring& memo,
                                bool storeNotify, bool syncNotify);
// The same with the chunk's bytes in a buffer (length: the buffer's), taken over where they go as they
// are (CTarvoMessage::SetChunkData).
bool FormatPostFileChunkMessage(CTarvoMessage& message, uint32_t transferId, uint32_t chunkNumber, int32_t priority,
                                CByteBuffer& data, bool compress, const std::wstring& memo, bool storeNotify,
                                bool syncNotify);
// The three answers carrying a temporary file.
bool FormatRespFolderListMessage(CTarvoMessage& message, int32_t requestId, int32_t priority, const std::wstring& file);
bool FormatRespRestoreStatusMessage(CTarvoMessage& message, int32_t requestId, int32_t priority,
                                    const std::wstring& file);
bool FormatRespQueryRestoreMessage(CTarvoMessage& message, int32_t requestId, int32_t priority,
                                   const std::wstring& file);
// cl_notify_systemfile: the file, temporary when asked, else persistent from 0 (announced with size 0
// when it cannot be attached).
bool FormatNotifySystemFileMessage(CTarvoMessage& message, int32_t requestId, int32_t priority,
                                   const std::wstring& file, bool temporary);
// cl_file_push_error, priority 0.
bool FormatFilePushErrorMessage(CTarvoMessage& message, const std::wstring& text);
// cl_file_push: MFLAG_STORE_NOTIFY and MFLAG_FILE_PUSH, the file from the offset as a persistent file
// (false without validating when it cannot be attached), the text, the memo, the sent callback
// (borrowed) and MFLAG_NO_COMPRESSION when asked.
bool FormatFilePushMessage(CTarvoMessage& message, const std::wstring& text, const std::wstring& memo,
                           const std::wstring& file, uint64_t startOffset, int32_t priority, bool noCompression,
                           IMessageSendNotification* sentCallback);

}  // namespace Protocol
