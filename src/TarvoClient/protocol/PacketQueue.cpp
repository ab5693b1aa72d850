#include "protocol/PacketQueue.h"

#include <algorithm>
#include <cstring>

#include "protocol/network/BandwidthControl.h"
#include "protocol/TarvoMessage.h"

void CPacketQueue::Append(const void* data, uint32_t count) {
  {
    CSLockGuard guard(*this);
    // Grows geometrically (at least doubling, never by less than the 1 MiB step), so that one large
    // receive in many pieces copies its bytes a bounded number of times.
    if (static_cast<uint64_t>(m_Buffer.length) + count > m_Buffer.capacity) {
      m_Buffer.Reserve(std::max<DWORD>(count, m_Buffer.length), false);
    }
    m_Buffer.Append(data, count);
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

void CRawBuffer::Append(const void* data, uint32_t count) {
  if (count == 0) return;
  BYTE* block = new BYTE[m_Size + count];
  if (m_Data) std::memcpy(block, m_Data, m_Size);
  std::memcpy(block + m_Size, data, count);
  delete[] m_Data;
  m_Data = block;
  m_Size += count;
}

void CRawBuffer::Free() {
  delete[] m_Data;
  m_Data = nullptr;
  m_Size = 0;
}
