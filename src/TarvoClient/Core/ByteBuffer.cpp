#include "ByteBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// The blocks that ResetWithFrontRoom made and their owners let go, newest last: none larger than 4 MiB
// and at most 8 MiB in all, so that what stays allocated for reuse is small. That holds the chunks of
// an upload's fullest prefetch window (5 MiB) as the sender lets them go, so the next chunks are read
// into memory the process has rather than into pages the system must map and clear again.
class KeptBlocks {
 public:
  static KeptBlocks& Instance() {
    static KeptBlocks* blocks = new KeptBlocks;  // never destroyed: buffers may go at exit
    return *blocks;
  }

  void Put(BYTE* block, uint64_t size) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (size <= kLargest && m_count < kMost && m_bytes + size <= kMostBytes) {
        m_blocks[m_count++] = Block{block, size};
        m_bytes += size;
        return;
      }
    }
    std::free(block);
  }

  // The newest kept block of at least size bytes (and not more than twice that), or null.
  BYTE* Take(uint64_t size, uint64_t& got) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = m_count; i-- > 0;) {
      if (m_blocks[i].size < size || m_blocks[i].size / 2 > size) continue;
      BYTE* block = m_blocks[i].bytes;
      got = m_blocks[i].size;
      m_bytes -= got;
      m_blocks[i] = m_blocks[--m_count];
      return block;
    }
    return nullptr;
  }

 private:
  struct Block {
    BYTE* bytes;
    uint64_t size;
  };
  static constexpr size_t kMost = 64;
  static constexpr uint64_t kLargest = 4u << 20;
  static constexpr uint64_t kMostBytes = 8u << 20;
  std::mutex m_lock;
  Block m_blocks[kMost] = {};
  size_t m_count = 0;
  uint64_t m_bytes = 0;
};

}  // namespace

CByteBuffer::CByteBuffer(int size, bool isFixed)
    : fixed(isFixed), data(nullptr), length(0), capacity(0), growStep(size > 0 ? static_cast<DWORD>(size) : 0),
      attached(false) {
  if (fixed) {
    DWORD bytes = std::max<DWORD>(growStep, 1);
    data = static_cast<BYTE*>(std::malloc(bytes));
    if (data) capacity = bytes;
  }
}

CByteBuffer::CByteBuffer(const CByteBuffer& other)
    : fixed(false), data(nullptr), length(0), capacity(0), growStep(1024), attached(false) {
  Append(other.data, other.length);
}

CByteBuffer::~CByteBuffer() { Release(); }

void CByteBuffer::Release() {
  if (!attached && data != nullptr && m_kept) {
    KeptBlocks::Instance().Put(data - m_front, static_cast<uint64_t>(capacity) + m_front);
  } else if (!attached) {
    std::free(data ? data - m_front : nullptr);
  }
  data = nullptr;
  capacity = 0;
  m_front = 0;
  attached = false;
  m_kept = false;
}

void CByteBuffer::Clear() {
  length = 0;
  if (!attached) Compact();
}

void CByteBuffer::Compact() {
  if (m_front == 0) return;
  BYTE* start = data - m_front;
  if (length > 0) std::memmove(start, data, length);
  data = start;
  capacity += m_front;
  m_front = 0;
}

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other) {
  if (this == &other) return *this;
  length = 0;
  if (other.attached) {
    Release();
    data = other.data;
    length = other.length;
    attached = true;
    return *this;
  }
  // A view never has its external bytes written: it gets storage of its own first.
  if (attached) Release();
  Append(other.data, other.length);
  return *this;
}

bool CByteBuffer::Reserve(DWORD count, bool isFixed) {
  const uint64_t needed = static_cast<uint64_t>(length) + count;
  if (!attached && needed <= capacity) return true;
  if (!attached && needed <= static_cast<uint64_t>(capacity) + m_front && (isFixed || m_front >= length)) {
    Compact();
    return true;
  }
  if (isFixed && !attached) return false;
  uint64_t grown = static_cast<uint64_t>(attached ? length : capacity) + std::max(count, growStep);
  if (grown < needed) grown = needed;
  if (grown > 0xFFFFFFFFull) return false;
  BYTE* storage = nullptr;
  if (!attached && m_front == 0) {
    // Owned storage with nothing consumed grows in place where the allocator can (large blocks are
    // remapped, not copied).
    storage = static_cast<BYTE*>(std::realloc(data, static_cast<size_t>(grown)));
    if (storage == nullptr) return false;
  } else {
    storage = static_cast<BYTE*>(std::malloc(static_cast<size_t>(grown)));
    if (storage == nullptr) return false;
    if (length > 0) std::memcpy(storage, data, length);
    if (!attached) std::free(data ? data - m_front : nullptr);
  }
  data = storage;
  capacity = static_cast<DWORD>(grown);
  m_front = 0;
  attached = false;
  return true;
}

void CByteBuffer::Append(const void* bytes, DWORD count) {
  if (count == 0 || bytes == nullptr) return;
  if (!Reserve(count, fixed)) return;
  std::memcpy(data + length, bytes, count);
  length += count;
}

void CByteBuffer::AppendUInt16(uint16_t value) {
  BYTE bytes[2] = {static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
  Append(bytes, sizeof bytes);
}

void CByteBuffer::AppendUInt32(uint32_t value) {
  BYTE bytes[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 8),
                   static_cast<BYTE>(value)};
  Append(bytes, sizeof bytes);
}

void CByteBuffer::AppendUInt64(uint64_t value) {
  BYTE bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<BYTE>(value >> (56 - 8 * i));
  Append(bytes, sizeof bytes);
}

void CByteBuffer::Attach(const void* bytes, DWORD count) {
  Release();
  data = static_cast<BYTE*>(const_cast<void*>(bytes));
  length = count;
  attached = true;
}

bool CByteBuffer::ResetWithFrontRoom(DWORD room, DWORD count) {
  if (attached) Release();
  length = 0;
  const uint64_t total = static_cast<uint64_t>(room) + count;
  BYTE* start = data ? data - m_front : nullptr;
  uint64_t have = start ? static_cast<uint64_t>(capacity) + m_front : 0;
  if (have < total || total > 0xFFFFFFFFull) {
    Release();
    start = nullptr;
    if (total <= 0xFFFFFFFFull) {
      start = KeptBlocks::Instance().Take(total, have);
      if (start == nullptr) {
        start = static_cast<BYTE*>(std::malloc(static_cast<size_t>(std::max<uint64_t>(total, 1))));
        have = total;
      }
    }
    if (start == nullptr) return false;
  }
  m_kept = true;
  data = start + room;
  m_front = room;
  capacity = static_cast<DWORD>(have - room);
  return true;
}

bool CByteBuffer::Prepend(const void* bytes, DWORD count) {
  if (attached || count > m_front) return false;
  data -= count;
  m_front -= count;
  length += count;
  capacity += count;
  if (count > 0) std::memcpy(data, bytes, count);
  return true;
}

void CByteBuffer::Swap(CByteBuffer& other) {
  std::swap(fixed, other.fixed);
  std::swap(data, other.data);
  std::swap(length, other.length);
  std::swap(capacity, other.capacity);
  std::swap(growStep, other.growStep);
  std::swap(attached, other.attached);
  std::swap(m_front, other.m_front);
  std::swap(m_kept, other.m_kept);
}
