#include "TarvoQueueOperator.h"

#include <chrono>
#include <utility>

#include "Core/Check.h"
#include "Core/Guarded.h"
#include "Core/LogFile.h"
#include "scoreboard/TarvoScoreboard.h"
#include "windows.h"

namespace {

constexpr char kOperatorSourceName[] = "TarvoQueueOperator";
constexpr int kNetLevel = 6;
constexpr int kTraceLevel = 5;
constexpr int kInfoLevel = 3;
// The longest sleep of the thread between passes that find no message (the table-size report's period).
constexpr DWORD kIdlePassMs = 1000;

}  // namespace

CTarvoQueueOperator::CTarvoQueueOperator(IServerCallback* callback)
    : RFThread("CTarvoQueueOperator", nullptr),
      m_pCallback(callback),
      m_Watchdog(callback),
      m_TimerThread(callback) {
  m_TableSizeTimer.SetTimeout(1);
  for (auto& queue : m_Outgoing) queue = std::make_unique<COutgoingMessageQueue>();
}

CTarvoQueueOperator::~CTarvoQueueOperator() {
  m_bAccepting = false;
  // On the operator's own thread (self-deletion) this returns at once: the thread is past its work.
  if (!StopThread()) TerminateThread();
  for (auto& queue : m_Outgoing) queue.reset();
}

void CTarvoQueueOperator::Start() {
  Check(WaitStartThread(5000), "WaitStartThread( 5000 )", __LINE__, kOperatorSourceName);
  // Started here, on the thread that also ends the session: a timer started by the operator's thread
  // could come up only after OnDisconnect stopped it, and tick on into the next session.
  m_TimerThread.WaitStartThread(1000);
  for (auto& queue : m_Outgoing) queue->ResetDisconnectEvent();
}

bool CTarvoQueueOperator::PostIncoming(const CTarvoMessage& message) { return PostIncoming(CTarvoMessage(message)); }

bool CTarvoQueueOperator::PostIncoming(CTarvoMessage&& message) {
  if (m_bAccepting && KeepRunning()) {
    if (message.GetPriority() == 0) {
      m_UrgentIncoming.Push(std::move(message));
    } else {
      m_NormalIncoming.Push(std::move(message));
    }
    // Wakes an operator that found nothing (both ways in: the session's socket moves its messages).
    m_Received.Set();
  }
  return true;
}

bool CTarvoQueueOperator::WaitForIncomingRoom(DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(m_roomLock);
  return m_roomChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [&] { return GetIncomingBytes() < kIncomingLowWater || !m_bAccepting; });
}

bool CTarvoQueueOperator::PopIncoming(CTarvoMessage& message) {
  if (!m_bAccepting || !KeepRunning()) return false;
  if (!m_UrgentIncoming.Pop(message) && !m_NormalIncoming.Pop(message)) return false;
  if (GetIncomingBytes() < kIncomingLowWater) {
    // Under the waiter's lock, so that a wait that just found no room does not miss this.
    std::lock_guard<std::mutex> guard(m_roomLock);
    m_roomChanged.notify_all();
  }
  return true;
}

CMessageEnvelope* CTarvoQueueOperator::NextOutgoing() {
  if (!m_bAccepting || !KeepRunning()) return nullptr;
  for (auto& queue : m_Outgoing) {
    if (CMessageEnvelope* envelope = queue->Next()) {
      m_MessageTable.Add(*envelope);
      return envelope;
    }
  }
  return nullptr;
}

bool CTarvoQueueOperator::SendMessage(const CTarvoMessage& message) {
  if (!IsRunning() || !m_bAccepting || !KeepRunning()) return false;
  Check(message.CheckFlag(MFLAG_VALIDATED), "M.CheckFlag( MFLAG_VALIDATED )", __LINE__, kOperatorSourceName);
  // The packet header carries the priority's low three bits, so that is the queue the message goes to
  // (a priority outside 0-7 must not index past the queues).
  m_Outgoing[message.GetPriority() & (kPriorities - 1)]->Add(message);
  return true;
}

bool CTarvoQueueOperator::CancelFileTransfer(const std::wstring& fileName) {
  CSLockGuard guard(this);
  for (auto& queue : m_Outgoing) {
    if (queue->CancelFile(fileName)) return true;
  }
  return false;
}

void CTarvoQueueOperator::ContinueChunking(const CTarvoMessage& message) {
  CSLockGuard guard(this);
  for (auto& queue : m_Outgoing) queue->ContinueChunking(message);
}

void CTarvoQueueOperator::OnDisconnect() {
  m_bAccepting = false;
  m_log.Trace(L"OnDisconnect start");
  m_TimerThread.RequestStop();
  m_Watchdog.RequestStop();
  m_TimerThread.StopThread();
  Sleep(100);
  m_Watchdog.StopThread();
  Sleep(100);

  m_UrgentIncoming.Clear();
  m_NormalIncoming.Clear();
  m_MessageTable.Clear();
  for (auto& queue : m_Outgoing) queue->Clear();
  m_log.Trace(L"OnDisconnect end");

  // The operator's thread calls the session's callbacks and logs: it is stopped and waited for here, so
  // that it never outlives the session that made it (nor acts in the next one with a message of this
  // one). On that thread itself (a handler that ends the session) there is nothing to wait for, and it
  // deletes the object at its end; so it does after a wait that timed out (reported by StopThread).
  RequestStop();
  StopThread();
  bool deleteNow;
  {
    // The stop is asked for under the lock: the thread cannot leave its work (and delete the object)
    // before this call is done with it.
    CSLockGuard guard(m_exitLock);
    deleteNow = !m_bInThreadMain;
    if (!deleteNow) {
      m_bThreadDeletes = true;
      RequestStop();
    }
  }
  // No thread at work will delete the object: the destructor waits for one that is just coming up or
  // going away.
  if (deleteNow) delete this;
}

void CTarvoQueueOperator::Process(CTarvoMessage& message) {
  // The descriptions (the long one dumps the payload) are made only for a line that is written: the
  // network level is above the default one, so most messages need neither.
  const bool netLines = LogLevelEnabled(kNetLevel);
  if (netLines) m_log.Log(m_log.Channel(), kNetLevel, L">>Processing>>: " + message.Describe(true, true));

  bool handled = false;
  CMessageEnvelope request;
  if (m_MessageTable.TakeReplyTarget(message, request)) {
    if (message.GetType() == srv_ok) {
      handled = m_pCallback->OnServerOk(message, request);
    } else if (message.GetType() == srv_error) {
      handled = m_pCallback->OnServerError(message, request);
      CTarvoScoreboard* scoreboard = g_ServiceScoreboard();
      if (m_bAccepting && scoreboard) {
        scoreboard->PostJournalItem(L"Protocol", L"srv_error Src=" + request.m_Description);
        scoreboard->PostJournalItem(L"Protocol", L"Reply=" + message.Describe(false, false));
      }
    }
  }
  if (!handled && !m_pCallback->OnServerMessage(message) && LogLevelEnabled(kTraceLevel)) {
    m_log.Log(m_log.Channel(), kTraceLevel, L"HandleFailed: " + message.Describe(true, true));
  }
  if (netLines) m_log.Log(m_log.Channel(), kNetLevel, L"Completed Processing: " + message.Describe(false, false));
}

bool CTarvoQueueOperator::ThreadMain() {
  {
    CSLockGuard guard(m_exitLock);
    m_bInThreadMain = true;
  }
  CoInitialize(nullptr);
  m_TableSizeTimer.SetTimeout(1);
  m_TableSizeTimer.Start();

  // Whether there is nothing to take: the next pass then waits for a message to be received first (a
  // message received since has set the event), a second at most, so that the report of the table's
  // size still comes once a second. A wait that ends without a message leads to no pass (it would take
  // nothing), and a message processed with none behind it is followed by that wait at once: the thread
  // wakes for what comes in, not 10 ms after it found nothing. Every pass still begins with its 10 ms
  // wait, so messages are still taken 10 ms apart at least.
  bool foundNothing = false;
  const HANDLE received = m_Received.GetHandle();
  auto reportTableSize = [&] {
    if (!m_TableSizeTimer.IsExpired()) return;
    m_log.Log(L"MEM", kNetLevel, L"Message Table size: " + std::to_wstring(m_MessageTable.GetCount()));
    m_TableSizeTimer.Start();
  };
  while (KeepRunning()) {
    if (foundNothing && !WaitForHandles(&received, 1, kIdlePassMs, false)) {
      if (!KeepRunning()) break;
      reportTableSize();
      continue;
    }
    IdleWait(10);
    CTarvoMessage message;
    foundNothing = !PopIncoming(message);
    if (!foundNothing) {
      Process(message);
      // A message is counted before it is queued and the event set after: none counted now means that
      // the next one sets the event after this look.
      foundNothing = GetIncomingBytes() == 0;
    } else {
      reportTableSize();
    }
  }

  m_TableSizeTimer.Reset();
  m_TimerThread.RequestStop();
  m_Watchdog.StopThread();
  m_log.Log(m_log.Channel(), kInfoLevel, L"Thread Exiting");
  CoUninitialize();

  CSLockGuard guard(m_exitLock);
  m_bInThreadMain = false;
  // After OnDisconnect the thread wrapper deletes the object once this returns.
  if (m_bThreadDeletes) SetSelfDeleting();
  return true;
}

bool CTarvoQueueOperator::TimerThread::ThreadMain() {
  CoInitialize(nullptr);
  while (KeepRunning()) {
    // A failing tick is not the timer's concern: the next one comes a second later.
    Guarded("CTarvoQueueOperator timer: OnTimer", [&] { m_pCallback->OnTimer(this); });
    IdleWait(1000);
  }
  CoUninitialize();
  return true;
}
