// Outgoing packets in their serialised form, first in, first out. The queue owns its envelopes and has
// no lock of its own: its owner locks. Besides the order it answers how many envelopes it holds and how
// many packet bytes they carry, which the chunking code uses to stay a little ahead of the sender.
#pragma once

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "protocol/TarvoMessage.h"

class CEnvelopeQueue {
 public:
  CEnvelopeQueue() = default;
  ~CEnvelopeQueue() { Clear(); }
  CEnvelopeQueue(const CEnvelopeQueue&) = delete;
  CEnvelopeQueue& operator=(const CEnvelopeQueue&) = delete;

  // Appends a new envelope built from the validated message.
  void Add(const CTarvoMessage& message) { AddEnvelope(new CMessageEnvelope(message)); }
  // The same, taking the message's chunk bytes into the packet (CMessageEnvelope's).
  void Add(CTarvoMessage&& message) { AddEnvelope(new CMessageEnvelope(std::move(message))); }
  // Appends the envelope and takes ownership of it.
  void AddEnvelope(CMessageEnvelope* envelope);
  // The oldest envelope, removed (the caller owns it), or null.
  CMessageEnvelope* PopFront();
  // The oldest envelope, still queued, or null.
  CMessageEnvelope* Front() const { return m_Envelopes.empty() ? nullptr : m_Envelopes.front(); }
  void Clear();
  // Clear, first moving out (without their packets) the envelopes of requests whose sender waits for
  // the answer (AwaitsReply, with a sent callback): dropped unsent, they will get none.
  void Clear(std::vector<CMessageEnvelope>& unsentRequests);
  size_t GetCount() const { return m_Envelopes.size(); }
  // The sum of the packet-byte lengths of all envelopes.
  uint64_t GetQueuedBytes() const { return m_QueuedBytes; }

 private:
  std::list<CMessageEnvelope*> m_Envelopes;  // owned, oldest first
  uint64_t m_QueuedBytes = 0;
};
