/*
 * Sorts outgoing messages by chunk header size: size 0 goes to the ready envelopes, anything else
 * to the chunking queue, which may refuse it.
 */
#include "protocol/OutgoingMessageQueue.h"

#include "protocol/Protocol.h"
#include "protocol/TransferOwners.h"

void COutgoingMessageQueue::Add(const CTarvoMessage& message) {
  if (message.GetChunkHeaderSize() == 0) {
    CSLockGuard guard(m_Lock);
    m_Envelopes.Add(message);
    return;
  }
  if (m_ChunkingQueue.Add(message)) return;
  CTarvoMessage error;
  // The error takes the failed message's priority and joins this level's envelopes directly.
  Protocol::FormatErrorMessage(error, message.GetMessageId(), message.GetPriority(), L"OPEN_FILE_FAILED");
  {
    CSLockGuard guard(m_Lock);
    m_Envelopes.Add(error);
  }
  ReportTransferError(message.GetFlags(), message.GetMemo(), L"file unavailable");
}

CMessageEnvelope* COutgoingMessageQueue::Next() {
  {
    CSLockGuard guard(m_Lock);
    if (CMessageEnvelope* ready = m_Envelopes.PopFront()) return ready;
  }
  return m_ChunkingQueue.NextChunk();
}

void COutgoingMessageQueue::Clear() {
  // Both queues drop their unsent requests into this one list, so the senders are told after both
  // are empty.
  std::vector<CMessageEnvelope> unsent;
  m_ChunkingQueue.Clear(unsent);
  {
    CSLockGuard guard(m_Lock);
    m_Envelopes.Clear(unsent);
  }
  for (const CMessageEnvelope& request : unsent) IMessageSendNotification::TellUnanswered(request);
}
