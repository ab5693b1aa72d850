#include "protocol/TarvoMessageQueue.h"

#include <memory>

void CTarvoMessageQueue::Push(const CTarvoMessage& message) { m_Messages.push_back(new CTarvoMessage(message)); }

CTarvoMessage* CTarvoMessageQueue::PopFront() {
  if (m_Messages.empty()) return nullptr;
  CTarvoMessage* front = m_Messages.front();
  m_Messages.erase(m_Messages.begin());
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

CTarvoMessage* CLockingTarvoMessageQueue::PopFront() {
  CSLockGuard guard(*this);
  return CTarvoMessageQueue::PopFront();
}

void CLockingTarvoMessageQueue::LockedClear() {
  CSLockGuard guard(*this);
  Clear();
}

bool CIncomingMessageQueue::Pop(CTarvoMessage& message) {
  std::unique_ptr<CTarvoMessage> front(m_Queue.PopFront());
  if (!front) return false;
  message = *front;
  return true;
}
