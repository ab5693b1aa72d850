// The queues of received messages between the session controller, which posts them, and the queue
// operator thread, which processes them. Every queue owns what it holds: a push stores a copy, so the
// caller keeps its own message; clearing or destroying a queue deletes everything in it.
//
//   CIncomingMessageQueue incoming;
//   incoming.Push(message);                  // communications thread
//   CTarvoMessage next;
//   while (incoming.Pop(next)) Process(next);  // queue operator thread
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "Core/CSLockable.h"
#include "protocol/TarvoMessage.h"

// An ordered sequence of owned messages, oldest first; no lock of its own (its owner locks).
class CTarvoMessageQueue {
 public:
  explicit CTarvoMessageQueue(const std::wstring& name) : m_Name(name) {}
  virtual ~CTarvoMessageQueue() { Clear(); }
  CTarvoMessageQueue(const CTarvoMessageQueue&) = delete;
  CTarvoMessageQueue& operator=(const CTarvoMessageQueue&) = delete;

  // Appends a copy of the message.
  virtual void Push(const CTarvoMessage& message);
  // Appends the message and takes ownership of it.
  virtual void PushOwned(CTarvoMessage* message);
  // The oldest message, removed from the queue (the caller owns it), or null when empty.
  virtual CTarvoMessage* PopFront();
  // Deletes every held message.
  void Clear();
  const std::wstring& GetName() const { return m_Name; }

 protected:
  std::deque<CTarvoMessage*> m_Messages;  // owned
  std::wstring m_Name;
};

// The same queue with push and pop-front under its lock.
class CLockingTarvoMessageQueue : public CTarvoMessageQueue, public CSLockable {
 public:
  explicit CLockingTarvoMessageQueue(const std::wstring& name) : CTarvoMessageQueue(name) {}
  void Push(const CTarvoMessage& message) override;
  void PushOwned(CTarvoMessage* message) override;
  CTarvoMessage* PopFront() override;
  void LockedClear();
};

// Received messages waiting for the queue operator ("incoming").
class CIncomingMessageQueue {
 public:
  CIncomingMessageQueue() : m_Queue(L"incoming") {}
  void Push(const CTarvoMessage& message) { Push(CTarvoMessage(message)); }
  // The message itself, its payload taken over.
  void Push(CTarvoMessage&& message);
  // Moves the oldest message into the caller's (assignment) and deletes it: true; false, leaving the
  // caller's message as it was, when the queue is empty.
  bool Pop(CTarvoMessage& message);
  void Clear();
  // The bytes the messages held keep in memory: their payloads (a received file's chunks) and the
  // message objects themselves.
  uint64_t GetQueuedBytes() const { return m_QueuedBytes.load(); }

 private:
  CLockingTarvoMessageQueue m_Queue;
  std::atomic<uint64_t> m_QueuedBytes{0};
};
