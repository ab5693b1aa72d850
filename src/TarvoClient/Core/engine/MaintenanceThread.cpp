#include "MaintenanceThread.h"

#include <algorithm>
#include <ctime>

#include "Core/Check.h"
#include "Core/Shutdown.h"
#include "windows.h"

namespace {
constexpr DWORD kStartWaitMs = 1000;
constexpr int64_t kLongestWaitMs = 10000;
constexpr DWORD kShutdownWaitMs = 1000;
constexpr DWORD kCallbackLimitMs = 250;

int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }
}  // namespace

CMaintenanceThread* CMaintenanceThread::s_pSingleton = nullptr;

// ---------------------------------------------------------------------------------------------------
// The thread

CMaintenanceThread::MyThread::MyThread(CMaintenanceThread* engine) : RFThread("maintThread", nullptr), m_pEngine(engine) {}

// The loop uses the wake event and the engine: it must have ended before they go.
CMaintenanceThread::MyThread::~MyThread() {
  if (IsRunning() && !StopThread()) TerminateThread();
}

bool CMaintenanceThread::MyThread::ThreadMain() {
  HANDLE handles[2] = {g_ShutdownEvent, m_wakeEvent.GetHandle()};
  while (KeepRunning() && !g_ShuttingDown) {
    DWORD wait = m_pEngine->RunDueTimers();
    WaitForHandles(handles, 2, wait, false);
  }
  m_pEngine->OnThreadStopped();
  return true;
}

// ---------------------------------------------------------------------------------------------------
// The engine

CMaintenanceThread::CMaintenanceThread()
    : CTarvoEngine(nullptr, L"CMaintenanceThread"), m_thread(this), m_clock(SystemSeconds) {
  Assert(s_pSingleton == nullptr, "s_pSingleton == NULL", 11, "MaintenanceThread");
  s_pSingleton = this;
}

CMaintenanceThread::~CMaintenanceThread() {
  if (m_thread.IsRunning() && !m_thread.StopThread()) m_thread.TerminateThread();
  {
    CSLockGuard guard(m_changeLock);
    m_changes.clear();
  }
  if (s_pSingleton == this) s_pSingleton = nullptr;
}

void CMaintenanceThread::AddTimer(const std::wstring& name, uint32_t intervalSeconds,
                                  IMaintenanceTimerNotification* owner) {
  {
    CSLockGuard guard(m_changeLock);
    if (m_bStopped) return;
    m_changes.push_back(Change{kAdd, name, intervalSeconds, owner});
  }
  m_thread.Wake();
}

void CMaintenanceThread::RemoveTimers(IMaintenanceTimerNotification* owner) {
  {
    CSLockGuard guard(m_changeLock);
    if (m_bStopped) return;
    m_changes.push_back(Change{kRemove, std::wstring(), 0, owner});
  }
  m_thread.Wake();
  // A pass already running took the changes before this one and may still call the owner: wait until
  // it is over (a pass holds the engine's lock throughout). Every later pass applies the removal before
  // it calls anyone. On the thread of the pass itself (inside a callback) there is nothing to wait for.
  if (Owner() != GetCurrentThreadId()) {
    CSLockGuard waitForPass(*this);
  }
}

DWORD CMaintenanceThread::RunDueTimers() {
  if (g_ShuttingDown) return kShutdownWaitMs;
  CSLockGuard pass(*this);

  std::list<Change> changes;
  {
    CSLockGuard guard(m_changeLock);
    changes.swap(m_changes);
  }
  for (const Change& change : changes) {
    if (change.kind == kAdd) {
      m_timers.push_back(Timer{change.name, m_clock(), static_cast<int64_t>(change.interval), change.owner});
    } else {
      m_timers.remove_if([&](const Timer& timer) { return timer.owner == change.owner; });
    }
  }
  if (g_ShuttingDown) return kShutdownWaitMs;

  int64_t now = m_clock();
  int64_t wait = kLongestWaitMs;
  for (Timer& timer : m_timers) {
    if (g_ShuttingDown) {
      wait = kShutdownWaitMs;
      break;
    }
    if (now >= timer.nextDue) {
      TimeLimit limit(L"maintenance: " + timer.name, kCallbackLimitMs);
      timer.owner->OnMaintenanceTimer(timer.name.c_str());
      timer.nextDue = now + timer.interval;
      wait = std::min(wait, timer.interval * 1000);
    } else {
      wait = std::min(wait, (timer.nextDue - now) * 1000);
    }
  }
  return static_cast<DWORD>(wait);
}

void CMaintenanceThread::OnThreadStopped() {
  CSLockGuard pass(*this);
  m_timers.clear();
  // Changes queued but never applied would come back at the next start, perhaps for owners that have
  // gone meanwhile (their removal is ignored while stopped): owners add their timers again after a
  // start anyway.
  CSLockGuard guard(m_changeLock);
  m_changes.clear();
  m_bStopped = true;
}

void CMaintenanceThread::Start() {
  m_bStopped = false;
  m_thread.WaitStartThread(kStartWaitMs);
}

void CMaintenanceThread::OnShutdown() { m_thread.StopThread(); }
