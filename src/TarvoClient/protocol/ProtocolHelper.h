// The message table of the server protocol and its lookups. Each of the 142 known types has a name, the
// type of the message that answers it (where there is a fixed one) and flags that steer how its messages
// are serialised, compressed, chunked, tracked and dispatched:
//
//   if (CProtocolHelper::AwaitsReply(envelope.type)) outstanding.Add(envelope);
//   log.Info(CProtocolHelper::GetMessageName(type));   // "!!! UNKNOWN MESSAGE(13) !!!" for a stranger
//
// The table is built once, on first use (before any message is built), and never changes afterwards, so
// every lookup is safe on any thread without a lock. A type that is not in the table answers false to
// every flag.
#pragma once

#include <cstdint>
#include <string>

#include "TarvoMessageTypes.h"

class CTarvoMessage;

class CProtocolHelper {
 public:
  // The flag bits of a table row.
  enum : uint32_t {
    kCompressedPayload = 0x01,    // messages of the type may be compressed
    kAwaitsReply = 0x02,          // an outgoing message is kept until a message with its id comes back
    kUsesFileChunking = 0x04,     // the associated file goes in chunks behind a chunk header
    kServerRequest = 0x08,        // an incoming message is a new request, never an answer
    kDiscardPayload = 0x20,       // an incoming message's payload is dropped once read
    kPayloadLengthPrefix = 0x40,  // a 4-byte payload length follows the chunk header of an outgoing packet
  };

  // The row's name, or "!!! UNKNOWN MESSAGE(<type>) !!!".
  static std::wstring GetMessageName(int32_t type);
  static bool IsCompressedPayload(int32_t type);
  static bool UsesFileChunking(int32_t type);
  static bool DiscardsPayload(int32_t type);
  // The PayloadLengthPrefix flag.
  static bool HasPayloadLength(int32_t type);
  static bool AwaitsReply(int32_t type);
  static bool IsServerRequest(int32_t type);
  // True with the type that answers the request type; a type without one reports a failed check and
  // gives false (the out value untouched).
  static bool GetResponseId(int32_t requestType, int32_t& replyType);
  // False for srv_notify_configuration, srv_request_systemfile and srv_notify_configuration2, which the
  // session handles at once instead of queueing them; true for every other message.
  static bool IsQueuedType(const CTarvoMessage& message);
};
