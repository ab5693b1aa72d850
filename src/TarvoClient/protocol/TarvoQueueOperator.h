// CTarvoQueueOperator is one server session's hub between the session controller (which owns the socket
// and runs on the "Comm" thread) and everything that produces or consumes protocol messages:
//
//   auto* queue = new CTarvoQueueOperator(callback);   // a session starts
//   queue->Start();
//   queue->SendMessage(message);                       // any thread: into the queue of its priority
//   std::unique_ptr<CMessageEnvelope> next(queue->NextOutgoing());  // "Comm": strict priority, 0 first
//   queue->PostIncoming(received);                     // "Comm": urgent (priority 0) or normal queue
//   queue->OnDisconnect();                             // the session ends: threads joined, object deleted
//
// Its thread ("CTarvoQueueOperator") takes one received message per 10 ms pass, urgent ones first,
// and sleeps between messages: after a pass that found none, the next one begins when a message is
// received (or after a second, for the table-size report),
// matches srv_ok / srv_error to the outstanding request they answer and hands every message to the
// callback (OnServerOk, OnServerError, else OnServerMessage). Its timer thread ("tqo_timer") gives the
// callback a tick once a second. It logs on "TQO".
//
// Ownership: the operator owns its queues, the table of outstanding requests and its threads. After
// OnDisconnect the caller must forget the object: OnDisconnect waits (5 s at most) for the thread to
// finish the message in hand and deletes the object; only when called on the operator's own thread, or
// when that wait timed out, is the object deleted by its thread at its end. A new session gets a new
// operator, so nothing queued in one session reaches the next, and no thread of one acts in the next.
//
// Locks: the operator's own lock is held only while walking the outgoing queues to cancel or continue a
// chunked file (each queue's chunking lock is taken inside it); everything else relies on the locks of
// the queues and of the table. The accepting flag is atomic: a message posted or sent while OnDisconnect
// runs may still be queued, and is then discarded with the operator.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Core/CSLockable.h"
#include "Core/LogFile.h"
#include "Core/RFThread.h"
#include "Core/TimeTool.h"
#include "OutgoingMessageQueue.h"
#include "ServerCallback.h"
#include "TarvoMessageQueue.h"
#include "TarvoMessageRequest.h"
#include "TarvoMessageTable.h"

class CTarvoQueueOperator : public RFThread, public CSLockable {
 public:
  static constexpr int kPriorities = 8;

  // The callback (the session controller) is borrowed and outlives the operator. The watchdog thread
  // starts here; the operator thread and its timer thread start with Start.
  explicit CTarvoQueueOperator(IServerCallback* callback);
  // Stops the threads (the operator's own is not waited for when this runs on it) and deletes whatever
  // is still queued.
  ~CTarvoQueueOperator() override;

  // "Comm" thread: starts the operator thread (a failed check "WaitStartThread( 5000 )" when it is not
  // seen running within 5 s) and the timer thread, then lets the outgoing queues' chunked transfers run.
  void Start();
  // "Comm" thread: stores a copy in the urgent queue (priority 0) or the normal one while accepting;
  // drops it otherwise. Always true.
  bool PostIncoming(const CTarvoMessage& message);
  // The same, taking the message's payload over instead of copying it.
  bool PostIncoming(CTarvoMessage&& message);
  // Any thread: the payload bytes of the received messages not processed yet.
  uint64_t GetIncomingBytes() const { return m_UrgentIncoming.GetQueuedBytes() + m_NormalIncoming.GetQueuedBytes(); }
  // "Comm" thread: whether the received messages waiting hold so much that no more should be taken from
  // the socket (the thread processes one per 10 ms: a file the server sends faster waits in the socket,
  // not here).
  bool IsIncomingFull() const { return GetIncomingBytes() >= kIncomingHighWater; }
  // "Comm" thread: waits up to the time for the waiting messages to fall below the half of that; whether
  // they did.
  bool WaitForIncomingRoom(DWORD milliseconds);
  static constexpr uint64_t kIncomingHighWater = 8u << 20;
  static constexpr uint64_t kIncomingLowWater = 4u << 20;
  // "Comm" thread: the next envelope to send (owned by the caller; recorded in the table when its type
  // awaits a reply), from the highest priority that has one ready; null when none or the session ended.
  CMessageEnvelope* NextOutgoing();
  // "Comm" thread: ends the session's traffic (the timer stopped, every queue and the table cleared,
  // chunked transfers aborted, the senders of the requests that will get no answer told), waits for the
  // operator's thread to end and deletes the object (see Ownership). The pointer must not be used
  // afterwards.
  void OnDisconnect();
  // srv_continue_chunking: passed to every outgoing queue.
  void ContinueChunking(const CTarvoMessage& message);

  // Any thread: queues a copy of the validated message at its priority (an unvalidated one is reported
  // by a failed check and queued all the same). False, queuing nothing, when the operator thread does not
  // run, the session ended or the thread is stopping.
  bool SendMessage(const CTarvoMessage& message);
  // Any thread: cancels the chunked sending of the file in the first queue (priority 0 first) that has
  // it; whether one had.
  bool CancelFileTransfer(const std::wstring& fileName);

  bool ThreadMain() override;

  // The number of outstanding requests.
  int GetOutstandingCount() { return m_MessageTable.GetCount(); }

 private:
  // Gives the session callback a tick once a second until it is asked to stop.
  class TimerThread : public RFThread {
   public:
    explicit TimerThread(IServerCallback* callback) : RFThread("tqo_timer", nullptr), m_pCallback(callback) {}
    ~TimerThread() override { StopThread(); }
    bool ThreadMain() override;

   private:
    IServerCallback* m_pCallback;  // borrowed
  };

  // The oldest urgent message, else the oldest normal one; false when none or the session ended.
  bool PopIncoming(CTarvoMessage& message);
  // One received message to the callbacks.
  void Process(CTarvoMessage& message);

  IServerCallback* m_pCallback;  // borrowed
  CTarvoMessageTable m_MessageTable;
  CIncomingMessageQueue m_UrgentIncoming;
  CIncomingMessageQueue m_NormalIncoming;
  EventObject m_Received{false};  // auto-reset; set by PostIncoming for a thread that found nothing
  std::unique_ptr<COutgoingMessageQueue> m_Outgoing[kPriorities];
  CTarvoMessageRequest m_Watchdog;
  std::atomic<bool> m_bAccepting{true};
  // Told when the waiting messages fall below the low mark.
  std::mutex m_roomLock;
  std::condition_variable m_roomChanged;
  LockingTimeTool m_TableSizeTimer;
  TimerThread m_TimerThread;
  LogClient m_log{"TQO"};

  // Who deletes the object after OnDisconnect: the operator thread at its end when it was in ThreadMain
  // at the time, else OnDisconnect itself.
  CSLockable m_exitLock;
  bool m_bInThreadMain = false;   // under m_exitLock
  bool m_bThreadDeletes = false;  // under m_exitLock
};
