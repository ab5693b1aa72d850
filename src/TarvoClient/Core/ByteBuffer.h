// CByteBuffer is the growable byte array of the server protocol: payloads, compressed chunks and packet
// headers are assembled in it with integers in network byte order (big-endian), and read packets are
// consumed from its front. Callers read data and length directly. A fixed buffer is allocated once and
// never grows (appends that do not fit are dropped); an attached buffer is a read-only view of bytes it
// does not own (never freed or written; appending to it first copies them into storage of its own).
// Consuming from the front moves data on within the storage instead of moving the rest of the bytes
// down; the consumed front is reused when the buffer empties, and compacted only when the room is
// needed and the bytes to move are no more than those consumed (so reading many small packets from one
// large receive costs linear time). capacity counts the room from data on.
#pragma once

#include <cstdint>

#include "win_types.h"

class CByteBuffer {
 public:
  // growStep = size; a fixed buffer allocates max(size, 1) bytes at once, a growing one nothing yet.
  explicit CByteBuffer(int size = 1024, bool fixed = false);
  // A growing, owning buffer (grow step 1,024) with a copy of the other's bytes.
  CByteBuffer(const CByteBuffer& other);
  ~CByteBuffer();
  // Empties the buffer; becomes a view of an attached other's bytes, else a copy of them.
  CByteBuffer& operator=(const CByteBuffer& other);

  // Room for count more bytes: capacity + max(count, growStep) when it must grow. False only for a
  // fixed buffer without room (or when memory runs out).
  bool Reserve(DWORD count, bool fixed);
  void Append(const void* bytes, DWORD count);
  // Most significant byte first.
  void AppendUInt16(uint16_t value);
  void AppendUInt32(uint32_t value);
  void AppendUInt64(uint64_t value);
  // Makes the buffer a view of the bytes; nothing is copied. Storage the buffer owned is freed.
  void Attach(const void* bytes, DWORD count);
  // Drops count bytes from the front; -1 (any negative) or count >= length empties the buffer. Inline:
  // the packet reader calls it once per packet.
  void Consume(int64_t count) {
    if (count > 0 && count < static_cast<int64_t>(length)) {
      DropFront(static_cast<DWORD>(count));
    } else if (count != 0) {
      Clear();
    }
  }
  // length = 0; the storage stays.
  void Clear();
  // Empties the buffer with room for count bytes from data on and room bytes free before data, where
  // Prepend can put a header later without moving the bytes; owned storage that is large enough is kept.
  // False (the buffer empty, without storage) when memory runs out. Storage made here goes back to a
  // few kept blocks when its last owner lets it go, and the next reset that needs new storage takes
  // one of those: a stream of chunks, each read into a buffer of its own and freed on another thread
  // once sent, reuses the same few warm blocks instead of fresh pages for every chunk.
  bool ResetWithFrontRoom(DWORD room, DWORD count);
  // Puts the bytes just before data when the free room there takes them: true. False, unchanged, when it
  // does not (or the buffer is a view).
  bool Prepend(const void* bytes, DWORD count);
  // Exchanges the two buffers' storage and fields.
  void Swap(CByteBuffer& other);

  bool fixed;
  BYTE* data;
  DWORD length;
  DWORD capacity;
  DWORD growStep;
  bool attached;

 private:
  void Release();
  // Moves the bytes to the start of the storage (owned storage only).
  void Compact();
  // The start moves on: a view's bytes are not ours to move, and owned ones are compacted only when
  // their room is needed (Reserve). 0 < count < length.
  void DropFront(DWORD count) {
    data += count;
    length -= count;
    if (!attached) {
      capacity -= count;
      m_front += count;
    }
  }

  DWORD m_front = 0;  // bytes consumed before data in owned storage
  bool m_kept = false;  // owned storage made by ResetWithFrontRoom: kept for reuse when released
};
