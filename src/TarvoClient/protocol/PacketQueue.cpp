#include "protocol/PacketQueue.h"

#include <cstring>

#include "protocol/network/BandwidthControl.h"
#include "protocol/TarvoMessage.h"

void CPacketQueue::Append(const void* data, uint32_t count) {
  {
    CSLockGuard guard(*this);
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
