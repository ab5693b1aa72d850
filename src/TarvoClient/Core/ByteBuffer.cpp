#include "ByteBuffer.h"

#include <algorithm>
#include <utility>
#include <cstdlib>
#include <cstring>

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
  if (!attached) std::free(data ? data - m_front : nullptr);
  data = nullptr;
  capacity = 0;
  m_front = 0;
  attached = false;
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
    std::free(start);
    start = nullptr;
    if (total <= 0xFFFFFFFFull) start = static_cast<BYTE*>(std::malloc(static_cast<size_t>(std::max<uint64_t>(total, 1))));
    if (start == nullptr) {
      data = nullptr;
      capacity = 0;
      m_front = 0;
      return false;
    }
    have = total;
  }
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
}
