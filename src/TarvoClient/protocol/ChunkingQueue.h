// The files of one outgoing priority that are being sent in chunks, keyed by serial number (the first
// file of a fresh or cleared queue gets 1). NextChunk serves the files strictly in turn, one packet per
// call; a background thread ("CPrefetchThread") keeps every file read ahead of the sender. The queue's
// disconnect event, signalled by Clear, tells every session that the server session is going away.
//
// Lock order: the queue's lock, then the prefetch thread's; the prefetch lock is never held while the
// queue's is taken. File reads of the refills run on a checked-out copy without either lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "Core/RFThread.h"
#include "protocol/ChunkingItem.h"

class CChunkingQueue;

class CPrefetchThread {
 public:
  explicit CPrefetchThread(CChunkingQueue& queue) : m_Queue(queue), m_Thread(this) {}
  // The thread's pauses, 10 ms after each file and 100 ms after each pass, for every queue; a
  // benchmark sets them to 0 to measure the rest of the send path. The waits for work stay.
  static void SetPausesForTests(DWORD afterFileMs, DWORD afterPassMs);
  // Registers the serial for refills and wakes the thread (starting it when it does not run).
  void AddSerial(uint32_t serial);
  void ClearSerials();
  void Stop() { m_Thread.StopThread(); }

 private:
  class MyThread : public RFThread {
   public:
    explicit MyThread(CPrefetchThread* owner);
    bool ThreadMain() override;
    HANDLE GetWorkEvent() const { return m_WorkEvent.GetHandle(); }
    void SetWork() { m_WorkEvent.Set(); }
    void ResetWork() { m_WorkEvent.Reset(); }

   private:
    EventObject m_WorkEvent{true};
    CPrefetchThread* m_Owner;
  };
  // With m_Lock held.
  void RemoveSerial(uint32_t serial);
  void RunPasses(MyThread& thread);

  CSLockable m_Lock;
  std::set<uint32_t> m_Serials;  // under m_Lock
  CChunkingQueue& m_Queue;
  MyThread m_Thread;
};

class CChunkingQueue : public CSLockable {
 public:
  CChunkingQueue();
  virtual ~CChunkingQueue();
  CChunkingQueue(const CChunkingQueue&) = delete;
  CChunkingQueue& operator=(const CChunkingQueue&) = delete;

  // Opens the message's file and starts its session (first packets read at once); false when the
  // file cannot be opened for reading.
  bool Add(const CTarvoMessage& message);
  // The next packet of the file after the last served one (owned by the caller), or null: no file, or
  // that file has nothing ready.
  CMessageEnvelope* NextChunk();
  // One prefetch step for the file; true while it has more to read. A step that throws still hands
  // its copy back and ends the file as a failed read ("SHARING_VIOLATION"), so the thread goes on.
  bool Refill(uint32_t serial);
  // Cancels the first session (lowest serial) whose memo or file is the name.
  bool CancelFile(const std::wstring& fileName);
  // Passes the server's continue message to every session.
  void ContinueChunking(const CTarvoMessage& message);
  // Signals the disconnect event, stops the prefetch thread and erases every session; numbering
  // restarts. The event stays signalled until ResetDisconnectEvent. The requests of the sessions that
  // had not gone out yet, whose senders wait for an answer, are appended to unsentRequests.
  void Clear(std::vector<CMessageEnvelope>& unsentRequests);
  void ResetDisconnectEvent() { m_DisconnectEvent.Reset(); }
  HANDLE GetDisconnectEvent() const { return m_DisconnectEvent.GetHandle(); }

 private:
  std::map<uint32_t, CChunkingItem> m_ChunkingQueue;  // under the lock
  uint32_t m_NextSerialNumber = 0;                     // under the lock
  int64_t m_LastServed = -1;                           // under the lock
  EventObject m_DisconnectEvent{true};
  CPrefetchThread m_Prefetch;
};
