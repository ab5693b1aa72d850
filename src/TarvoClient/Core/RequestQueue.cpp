#include "RequestQueue.h"

#include "Check.h"
#include "LogFile.h"
#include "Shutdown.h"
#include "StringUtil.h"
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
  while (KeepRunning() && !g_ShuttingDown) {
    WaitForHandles(handles, 2, kWorkerWakeMs, false);
    IRequest* request = m_pQueue->Pop();
    if (!request) continue;
    TimeLimit limit(L"Executing request: " + _S2W(request->GetName()), kRequestLimitMs);
    try {
      request->Execute(m_pQueue->GetStopEvent());
    } catch (...) {
      // A failing request must not end the worker; the next one runs.
    }
    delete request;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// CRequestQueue

CRequestQueue::CRequestQueue(const std::string& name, int workerCount) : m_name(name) {
  for (int i = 0; i < workerCount; ++i) {
    m_workers.push_back(new CRequestQueueWorker(name + "Worker" + std::to_string(i), this));
  }
}

CRequestQueue::~CRequestQueue() {
  Stop();
  for (CRequestQueueWorker* worker : m_workers) delete worker;
  m_workers.clear();
  for (IRequest* request : m_pending) delete request;
  m_pending.clear();
}

void CRequestQueue::Start() {
  CSLockGuard guard(*this);
  if (LogLevelEnabled(3)) LogClient(L"CRQ").Info(L"Starting: CRequestQueue");
  m_stopEvent.Reset();
  for (CRequestQueueWorker* worker : m_workers) worker->WaitStartThread(kWorkerStartMs);
}

void CRequestQueue::Stop() {
  m_stopEvent.Set();
  for (CRequestQueueWorker* worker : m_workers) worker->StopThread();
}

void CRequestQueue::Post(IRequest* request) {
  if (!IsStarted()) Start();
  CSLockGuard guard(*this);
  m_pending.push_back(request);
  m_workEvent.Set();
}

IRequest* CRequestQueue::Pop() {
  if (g_ShuttingDown) return nullptr;
  CSTryLockGuard guard(*this);
  if (!guard.TryLock(kPopLockMs)) return nullptr;
  if (m_pending.empty()) return nullptr;
  IRequest* request = m_pending.front();
  m_pending.pop_front();
  if (m_pending.empty()) m_workEvent.Reset();
  return request;
}

bool CRequestQueue::IsStarted() const {
  if (m_workers.empty()) return false;
  for (const CRequestQueueWorker* worker : m_workers) {
    if (!worker->IsRunning()) return false;
  }
  return true;
}
