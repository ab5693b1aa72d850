#include "RequestQueue.h"

#include "Check.h"
#include "LogFile.h"
#include "Shutdown.h"
#include "windows.h"

namespace {
constexpr DWORD kWorkerStartMs = 500;
constexpr DWORD kPopLockMs = 1000;
constexpr DWORD kWorkerWakeMs = 10000;  // a worker looks at the queue at least this often
constexpr DWORD kRequestLimitMs = 250;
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
  HANDLE handles[2] = {g_ShutdownEvent, m_pQueue->GetWorkEvent()};
  // The running request's name, kept beyond the request for its time limit and reused, so that a
  // request costs no text here unless it overruns.
  std::string name;
  bool ranOne = false;
  while (KeepRunning() && !g_ShuttingDown) {
    // Right after a request the next pending one is taken without waiting; a worker that found
    // nothing waits for the work event, or 10 s at most.
    if (!ranOne) WaitForHandles(handles, 2, kWorkerWakeMs, false);
    std::unique_ptr<IRequest> request(m_pQueue->Pop());
    ranOne = request != nullptr;
    if (!request) continue;
    name.assign(request->GetName());
    TimeLimit limit(L"Executing request: ", name, kRequestLimitMs);
    try {
      request->Execute(m_pQueue->GetStopEvent());
    } catch (...) {
      // A failing request must not end the worker; the next one runs.
    }
    request.reset();  // inside the time limit: a slow destructor counts too
  }
  m_pQueue->WorkerLeft(this);
  return true;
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
  m_pending.clear();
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
  // Requests left from before a stop: the worker that took the last wake may have left without them.
  if (!m_pending.empty()) m_workEvent.Set();
}

void CRequestQueue::Stop() {
  m_started = false;
  m_stopEvent.Set();
  for (const auto& worker : m_workers) worker->StopThread();
}

void CRequestQueue::WorkerLeft(CRequestQueueWorker* worker) {
  // Under the lock, so that a Start running now cannot count this worker as started after it left.
  CSLockGuard guard(*this);
  worker->m_leaving = true;
  m_started = false;
}

void CRequestQueue::Post(IRequest* request) {
  std::unique_ptr<IRequest> owned(request);
  if (!m_started.load()) Start();
  CSLockGuard guard(*this);
  const bool wasEmpty = m_pending.empty();
  m_pending.push_back(std::move(owned));
  // One wake for a request that finds the list empty; otherwise a wake is on its way already: a worker
  // that takes a request and leaves more behind wakes the next one (see Pop).
  if (wasEmpty) m_workEvent.Set();
}

IRequest* CRequestQueue::Pop() {
  if (g_ShuttingDown) return nullptr;
  CSTryLockGuard guard(*this);
  if (!guard.TryLock(kPopLockMs)) {
    // The caller may have used up the wake: hand it on, so the requests are looked at again.
    m_workEvent.Set();
    return nullptr;
  }
  if (m_pending.empty()) return nullptr;
  std::unique_ptr<IRequest> request = std::move(m_pending.front());
  m_pending.pop_front();
  // More left: wake another worker to help. A queue's only worker takes the next one itself.
  if (!m_pending.empty() && m_workers.size() > 1) m_workEvent.Set();
  return request.release();
}

bool CRequestQueue::IsStarted() const {
  if (m_workers.empty()) return false;
  for (const auto& worker : m_workers) {
    if (!worker->IsRunning()) return false;
  }
  return true;
}
