#include "protocol/TarvoMessageQueue.h"

#include <memory>
#include <utility>

namespace {

// What a waiting message keeps in memory: its payload and the object itself. An empty message (or
// one whose payload was dropped) still costs its object, so a flood of them fills the queue too.
uint64_t HeldBytes(const CTarvoMessage& message) { return uint64_t(message.GetPayloadLength()) + sizeof(CTarvoMessage); }

}  // namespace

void CTarvoMessageQueue::Push(const CTarvoMessage& message) { m_Messages.push_back(new CTarvoMessage(message)); }

void CTarvoMessageQueue::PushOwned(CTarvoMessage* message) { m_Messages.push_back(message); }

CTarvoMessage* CTarvoMessageQueue::PopFront() {
  if (m_Messages.empty()) return nullptr;
  CTarvoMessage* front = m_Messages.front();
  m_Messages.pop_front();
  return front;
}

void CTarvoMessageQueue::Clear() {
  for (CTarvoMessage* message : m_Messages) delete message;
  m_Messages.clear();
}

void CLockingTarvoMessageQueue::Push(const CTarvoMessage& message) {
  CSLockGuard guard(*this);
  CTarvoMessageQueue::Push(message);
}

void CLockingTarvoMessageQueue::PushOwned(CTarvoMessage* message) {
  CSLockGuard guard(*this);
  CTarvoMessageQueue::PushOwned(message);
}

CTarvoMessage* CLockingTarvoMessageQueue::PopFront() {
  CSLockGuard guard(*this);
  return CTarvoMessageQueue::PopFront();
}

void CLockingTarvoMessageQueue::LockedClear() {
  CSLockGuard guard(*this);
  Clear();
}

void CIncomingMessageQueue::Push(CTarvoMessage&& message) {
  // Counted before it is queued: a pop may follow at once on the other thread.
  m_QueuedBytes += HeldBytes(message);
  m_Queue.PushOwned(new CTarvoMessage(std::move(message)));
}

bool CIncomingMessageQueue::Pop(CTarvoMessage& message) {
  std::unique_ptr<CTarvoMessage> front(m_Queue.PopFront());
  if (!front) return false;
  m_QueuedBytes -= HeldBytes(*front);
  message = std::move(*front);
  return true;
}

void CIncomingMessageQueue::Clear() {
  while (CTarvoMessage* front = m_Queue.PopFront()) {
    m_QueuedBytes -= HeldBytes(*front);
    delete front;
  }
}
