#include "RequestQueue.h"

#include <algorithm>
#include <chrono>

#include "Core/Check.h"
#include "Core/Guarded.h"
#include "Core/LogFile.h"
#include "Core/Shutdown.h"
#include "windows.h"

namespace {
constexpr DWORD kWorkerStartMs = 500;
constexpr DWORD kWorkerWakeMs = 10000;  // a worker looks at the queue at least this often
constexpr DWORD kRequestLimitMs = 250;
// When another worker takes a request left behind by the busy ones: once they have taken nothing for
// kStalledAfter (one of them runs a long request), or once it has waited kHelpAfter (a long queue).
constexpr std::chrono::milliseconds kStalledAfter{2};
constexpr std::chrono::milliseconds kHelpAfter{20};

using ListGuard = std::lock_guard<std::mutex>;
}  // namespace

// ---------------------------------------------------------------------------------------------------
// CRequestQueueWorker

CRequestQueueWorker::CRequestQueueWorker(const std::string& name, CRequestQueue* queue)
    : RFThread(name, nullptr), m_pQueue(queue) {}

// The thread uses the queue through this object: it must have ended before the members go.
CRequestQueueWorker::~CRequestQueueWorker() {
  if (IsRunning() && !StopThread()) TerminateThread();
}

bool CRequestQueueWorker::ThreadMain() {
  // Requests get no COM apartment here: the platform has no COM to initialise.
  // A stop asked for from here on ends a sleep; one asked for before has set the stop event already,
  // which the loop's test sees.
  const unsigned stopsSeen = StopsSoFar();
  // The running request's name, kept beyond the request for its time limit and reused, so that a
  // request costs no text here unless it overruns.
  std::string name;
  // A worker looks first: requests may have been left pending while it was stopped. After a request
  // it takes the next one without waiting; one that found nothing sleeps until woken, 10 s at most.
  bool look = true;
  std::unique_ptr<IRequest> request;
  m_pQueue->WorkerReturns();
  // A request already taken runs even when the stop came meanwhile, as one taken just before it would.
  while (request || (KeepRunning() && !g_ShuttingDown)) {
    if (!request) {
      if (!look) SleepUntilWoken(m_sleepMs, stopsSeen);
      request.reset(m_pQueue->Take(this));
      look = request != nullptr;
      if (!request) continue;
    }
    std::unique_ptr<IRequest> next;
    {
      name.assign(request->GetName());
      TimeLimit limit(L"Executing request: ", name, kRequestLimitMs);
      // A failing request must not end the worker; the next one runs.
      Guarded("CRequestQueue: Execute", [&] { request->Execute(m_pQueue->GetStopEvent()); });
      // The next look comes before the request is destroyed: its destructor may release the thread that
      // waits for it, whose next post would otherwise meet this worker on the queue's lock.
      m_pQueue->WorkerReturns();
      if (KeepRunning() && !g_ShuttingDown) next.reset(m_pQueue->Take(this));
      request.reset();  // inside the time limit: a slow destructor counts too
    }
    request = std::move(next);
    look = request != nullptr;
  }
  m_pQueue->WorkerLeft(this);
  return true;
}

void CRequestQueueWorker::OnStopRequested() {
  {
    std::lock_guard<std::mutex> guard(m_sleepLock);
    ++m_stops;
  }
  m_wakeUp.notify_one();
}

void CRequestQueueWorker::Wake() {
  {
    std::lock_guard<std::mutex> guard(m_sleepLock);
    m_woken = true;
  }
  m_wakeUp.notify_one();
}

unsigned CRequestQueueWorker::StopsSoFar() {
  std::lock_guard<std::mutex> guard(m_sleepLock);
  return m_stops;
}

void CRequestQueueWorker::SleepUntilWoken(DWORD milliseconds, unsigned stopsSeen) {
  std::unique_lock<std::mutex> guard(m_sleepLock);
  m_wakeUp.wait_for(guard, std::chrono::milliseconds(milliseconds),
                    [&] { return m_woken || m_stops != stopsSeen || g_ShuttingDown.load(); });
  m_woken = false;
}

// ---------------------------------------------------------------------------------------------------
// CRequestQueue

CRequestQueue::CRequestQueue(const std::string& name, int workerCount) : m_name(name) {
  for (int i = 0; i < workerCount; ++i) {
    m_workers.push_back(std::make_unique<CRequestQueueWorker>(name + "Worker" + std::to_string(i), this));
  }
}

CRequestQueue::~CRequestQueue() {
  Stop();
  m_workers.clear();  // a worker's destructor ends its thread, or gives it up
  DiscardPending();
}

void CRequestQueue::DiscardPending() {
  std::deque<Pending> discarded;
  {
    ListGuard guard(m_listLock);
    discarded.swap(m_pending);
  }
  // Destroyed outside the lock: a request's destructor may post again.
}

void CRequestQueue::Start() {
  CSLockGuard guard(*this);
  if (LogLevelEnabled(3)) LogClient(L"CRQ").Info(L"Starting: CRequestQueue");
  m_stopEvent.Reset();
  bool all = !m_workers.empty();
  for (const auto& worker : m_workers) {
    // A worker whose thread has ended starts afresh; one still on its way out is not counted, so the
    // next post tries again once it is gone.
    if (!worker->IsRunning()) worker->m_leaving = false;
    worker->WaitStartThread(kWorkerStartMs);
    all = all && worker->IsRunning() && !worker->m_leaving;
  }
  m_started = all;
}

void CRequestQueue::Stop() {
  m_started = false;
  m_stopEvent.Set();
  for (const auto& worker : m_workers) worker->StopThread();
}

void CRequestQueue::WorkerLeft(CRequestQueueWorker* worker) {
  {
    // Under the lock, so that a Start running now cannot count this worker as started after it left.
    CSLockGuard guard(*this);
    ListGuard list(m_listLock);
    if (worker == m_standby)
      m_standby = nullptr;
    else if (!Locked_Busy(worker))
      --m_looking;  // it was counted as coming back
    worker->m_leaving = true;
    m_started = false;
  }
  if (g_ShuttingDown) DiscardPending();
}

void CRequestQueue::Post(IRequest* request) {
  std::unique_ptr<IRequest> owned(request);
  // It could never run; its destructor tells whoever counts it that it is gone.
  if (g_ShuttingDown) return;
  if (!m_started.load()) Start();
  CRequestQueueWorker* toWake = nullptr;
  {
    ListGuard guard(m_listLock);
    const bool wasEmpty = m_pending.empty();
    m_pending.push_back({std::move(owned), std::chrono::steady_clock::now()});
    // Behind other pending requests, this one is taken care of by the worker that takes the one before:
    // it wakes another when more are left (Locked_PopFront). With no worker idle either, every worker
    // is busy and takes this one after its current request.
    if (wasEmpty) toWake = Locked_PickWorkerToWake();
  }
  if (toWake) toWake->Wake();
}

IRequest* CRequestQueue::Pop() {
  if (g_ShuttingDown) return nullptr;
  CRequestQueueWorker* toWake = nullptr;
  std::unique_ptr<IRequest> request;
  {
    ListGuard guard(m_listLock);
    request = Locked_PopFront(toWake);
  }
  if (toWake) toWake->Wake();
  return request.release();
}

IRequest* CRequestQueue::Take(CRequestQueueWorker* worker) {
  if (g_ShuttingDown) return nullptr;
  CRequestQueueWorker* toWake = nullptr;
  std::unique_ptr<IRequest> request;
  {
    ListGuard guard(m_listLock);
    worker->m_sleepMs = kWorkerWakeMs;
    if (worker == m_standby) {
      // The stand-by is neither idle nor looking. It takes the oldest request once the busy workers took
      // nothing while it slept (one runs a long request) or the request has waited long; until then it
      // sleeps again, at most until the request will have.
      if (!m_pending.empty()) {
        const bool stalled = m_standbySlept && m_taken == m_takenBeforeStandby;
        const auto left = m_pending.front().posted + kHelpAfter - std::chrono::steady_clock::now();
        if (!stalled && left > decltype(left)::zero()) {
          const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::min<decltype(left)>(left, kStalledAfter));
          worker->m_sleepMs = static_cast<DWORD>(std::max<decltype(ms.count())>(ms.count(), 1));
          m_standbySlept = true;
          m_takenBeforeStandby = m_taken;
          return nullptr;
        }
      }
      m_standby = nullptr;
    } else if (!Locked_Busy(worker)) {
      // A worker still in the idle list (its sleep ran out) was not counted as looking; any other was,
      // and from here on is not: it runs a request or goes idle. The wake for requests left behind (in
      // Locked_PopFront) relies on the count being right by then.
      --m_looking;
    }
    request = Locked_PopFront(toWake);
    // Idle in the same locked step that found nothing, so the next post cannot miss it.
    if (!request) m_idle.push_back(worker);
  }
  if (toWake) toWake->Wake();
  return request.release();
}

std::unique_ptr<IRequest> CRequestQueue::Locked_PopFront(CRequestQueueWorker*& toWake) {
  if (m_pending.empty()) return nullptr;
  std::unique_ptr<IRequest> request = std::move(m_pending.front().request);
  m_pending.pop_front();
  ++m_taken;
  // More left and nobody on the way to them: another worker helps at once when the next one has waited
  // long already, else one stands by to take it should the busy workers stall, rather than it waiting
  // for this request to end. Requests shorter than a wake-up are so run by one worker, without the
  // others queueing on the list's lock for them. A stand-by already there looks after both.
  if (m_pending.empty() || m_looking.load() > 0 || m_idle.empty() || m_standby) return request;
  if (std::chrono::steady_clock::now() - m_pending.front().posted >= kHelpAfter) {
    toWake = Locked_PickWorkerToWake();
  } else {
    m_standby = m_idle.back();
    m_idle.pop_back();
    m_standbySlept = false;
    toWake = m_standby;
  }
  return request;
}

CRequestQueueWorker* CRequestQueue::Locked_PickWorkerToWake() {
  if (m_pending.empty() || m_looking.load() > 0 || m_idle.empty()) return nullptr;
  CRequestQueueWorker* worker = m_idle.back();
  m_idle.pop_back();
  ++m_looking;
  return worker;
}

bool CRequestQueue::Locked_Busy(CRequestQueueWorker* worker) {
  for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
    if (*it == worker) {
      m_idle.erase(it);
      return true;
    }
  }
  return false;
}

bool CRequestQueue::IsStarted() const {
  if (m_workers.empty()) return false;
  for (const auto& worker : m_workers) {
    if (!worker->IsRunning()) return false;
  }
  return true;
}
