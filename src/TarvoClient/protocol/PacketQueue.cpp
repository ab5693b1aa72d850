#include "protocol/PacketQueue.h"

#include <algorithm>
#include <cstring>

#include "protocol/network/BandwidthControl.h"
#include "protocol/TarvoMessage.h"

void CPacketQueue::Grow(uint32_t count) {
  // Grows geometrically (at least doubling, never by less than the 1 MiB step), so that one large
  // receive in many pieces copies its bytes a bounded number of times.
  if (static_cast<uint64_t>(m_Buffer.length) + count > m_Buffer.capacity) {
    m_Buffer.Reserve(std::max<DWORD>(count, m_Buffer.length), false);
  }
}

void CPacketQueue::Append(const void* data, uint32_t count) {
  {
    CSLockGuard guard(*this);
    Grow(count);
    m_Buffer.Append(data, count);
  }
  if (CInboundBandwidthControl* inbound = CInboundBandwidthControl::Inbound()) inbound->AddBytes(count);
}

BYTE* CPacketQueue::Room(uint32_t wanted, uint32_t& room) {
  CSLockGuard guard(*this);
  Grow(wanted);
  room = m_Buffer.capacity - m_Buffer.length;
  return room > 0 ? m_Buffer.data + m_Buffer.length : nullptr;
}

void CPacketQueue::Commit(uint32_t count) {
  {
    CSLockGuard guard(*this);
    m_Buffer.length += std::min<uint32_t>(count, m_Buffer.capacity - m_Buffer.length);
  }
  if (CInboundBandwidthControl* inbound = CInboundBandwidthControl::Inbound()) inbound->AddBytes(count);
}

bool CPacketQueue::ReadMessage(CTarvoMessage& message, bool* refused) {
  CSLockGuard guard(*this);
  return message.ReadFromBuffer(m_Buffer, refused);
}

void CPacketQueue::Clear() {
  CSLockGuard guard(*this);
  m_Buffer.Clear();
}

uint32_t CPacketQueue::GetBufferedBytes() {
  CSLockGuard guard(*this);
  return m_Buffer.length;
}

bool CPacketQueue::HoldsEnough() {
  CSLockGuard guard(*this);
  if (m_Buffer.length < kHighWater) return false;
  CPacketView view;
  if (!ReadPacketHeader(view, m_Buffer, true)) return false;
  // A header no packet has never becomes whole: the reader refuses it and the connection ends, so
  // reading on behind it would only let a server that sends without end fill the memory.
  return !IsReadablePacketSize(view.packetSize) || view.packetSize <= m_Buffer.length;
}
