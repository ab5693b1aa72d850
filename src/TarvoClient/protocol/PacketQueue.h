// CPacketQueue collects the bytes the server connection receives, in whatever pieces they arrive, and
// cuts complete packets from its front.
//
//   queue.Append(bytes, count);          // the socket's data-in event
//   CTarvoMessage message;
//   while (queue.ReadMessage(message)) Post(message);
#pragma once

#include <cstdint>

#include "Core/ByteBuffer.h"
#include "Core/CSLockable.h"
#include "win_types.h"

class CTarvoMessage;

class CPacketQueue : public CSLockable {
 public:
  CPacketQueue() : m_Buffer(1048576) {}
  ~CPacketQueue() { Clear(); }
  // Appends the bytes and counts them as received traffic (the inbound bandwidth control).
  void Append(const void* data, uint32_t count);
  // The socket's bytes read in place: room for at least wanted bytes at the end of the buffer (grown as
  // Append grows it; room tells how much there is), then Commit appends the count read there as Append
  // does. Only the receiving thread changes the buffer in between (it also reads the packets out).
  BYTE* Room(uint32_t wanted, uint32_t& room);
  void Commit(uint32_t count);
  // Moves one complete packet from the front into the message and drops its bytes: true. False, the
  // buffer untouched, while no whole packet is buffered, and (with refused set) for a header no packet
  // of the protocol can have; the caller then resets the connection.
  bool ReadMessage(CTarvoMessage& message, bool* refused = nullptr);
  void Clear();
  // The bytes still buffered.
  uint32_t GetBufferedBytes();
  // Whether no more should be read for now: at least kHighWater bytes are buffered and the first packet
  // is whole (so taking it out makes room; a larger packet is read on to its end) or declares a size
  // no packet has (the reader refuses it; nothing behind it is ever read).
  bool HoldsEnough();
  static constexpr uint32_t kHighWater = 4u << 20;

 private:
  // Under the lock: room for count more bytes.
  void Grow(uint32_t count);

  CByteBuffer m_Buffer;  // under the lock; grows to at least twice its bytes, by 1 MiB at least
};
