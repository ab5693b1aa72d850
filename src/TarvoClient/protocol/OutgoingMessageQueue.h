// One priority level of outgoing traffic: an ordinary message becomes a ready envelope at once, a
// message whose file goes in chunks is handed to the level's chunking queue. Next gives the ready
// envelopes first, then the chunking queue's packets. A file that cannot be opened is answered to the
// server with a cl_error "OPEN_FILE_FAILED" under the message's id, and its owners hear "file unavailable".
//
// The queue's lock guards only the ready envelopes and is never held while the chunking queue's lock is
// taken.
#pragma once

#include <string>

#include "Core/CSLockable.h"
#include "protocol/ChunkingQueue.h"
#include "protocol/EnvelopeQueue.h"

class COutgoingMessageQueue {
 public:
  COutgoingMessageQueue() = default;
  COutgoingMessageQueue(const COutgoingMessageQueue&) = delete;
  COutgoingMessageQueue& operator=(const COutgoingMessageQueue&) = delete;

  // Takes a copy of the validated message.
  void Add(const CTarvoMessage& message);
  // The next envelope (owned by the caller), or null.
  CMessageEnvelope* Next();
  // Clears the chunking queue (its sessions see the disconnect), then the ready envelopes. The senders
  // of the requests among them that never went out are told they will get no answer
  // (IMessageSendNotification::TellUnanswered, no lock held), as those of the requests that did go out
  // are told when the outstanding requests are cleared: a sender waiting for an answer that cannot come
  // would wait for good.
  void Clear();
  void ResetDisconnectEvent() { m_ChunkingQueue.ResetDisconnectEvent(); }
  bool CancelFile(const std::wstring& fileName) { return m_ChunkingQueue.CancelFile(fileName); }
  void ContinueChunking(const CTarvoMessage& message) { m_ChunkingQueue.ContinueChunking(message); }

 private:
  CSLockable m_Lock;
  CEnvelopeQueue m_Envelopes;  // under m_Lock
  CChunkingQueue m_ChunkingQueue;
};
