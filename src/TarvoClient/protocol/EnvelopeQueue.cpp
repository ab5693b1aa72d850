/*
 * Keeps owned envelopes in arrival order with a running byte total, raised on append and lowered
 * on pop by the packet's length, so that length must not change while queued.
 */
#include "protocol/EnvelopeQueue.h"

void CEnvelopeQueue::AddEnvelope(CMessageEnvelope* envelope) {
  if (envelope == nullptr) return;
  m_Envelopes.push_back(envelope);
  m_QueuedBytes += envelope->m_Packet.length;
}

CMessageEnvelope* CEnvelopeQueue::PopFront() {
  if (m_Envelopes.empty()) return nullptr;
  CMessageEnvelope* front = m_Envelopes.front();
  m_Envelopes.pop_front();
  m_QueuedBytes -= front->m_Packet.length;
  return front;
}

void CEnvelopeQueue::Clear(std::vector<CMessageEnvelope>& unsentRequests) {
  for (CMessageEnvelope* envelope : m_Envelopes) {
    if (!envelope->m_AwaitsReply || envelope->m_SentCallback == nullptr) continue;
    // Emptied before the copy, so no packet bytes are duplicated; the total is stale until Clear()
    // zeroes it.
    envelope->m_Packet.Clear();
    unsentRequests.push_back(*envelope);
  }
  Clear();
}

void CEnvelopeQueue::Clear() {
  for (CMessageEnvelope* envelope : m_Envelopes) delete envelope;
  m_Envelopes.clear();
  m_QueuedBytes = 0;
}
