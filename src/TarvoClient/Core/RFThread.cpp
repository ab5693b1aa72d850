#include "RFThread.h"

#include <cstdio>
#include <vector>

#include "Check.h"
#include "LogFile.h"
#include "StringUtil.h"
#include "windows.h"

namespace {

constexpr DWORD kMaxHandles = 20;
constexpr DWORD kPoolGraceMs = 1500;
std::atomic<DWORD> g_stopWaitMs{5000};

// The process's pool once made, and a pool a test put in its place.
std::atomic<RFThreadPool*> g_processPool{nullptr};
std::atomic<RFThreadPool*> g_testPool{nullptr};

void LogThread(const std::string& text) {
  if (LogLevelEnabled(3)) LogClient(L"RFT").Info(text);
}

// The report text with the thread's name, formatted the way every thread report is.
std::string ThreadReport(const char* format, const std::string& name) {
  std::vector<char> text(name.size() + 64);
  std::snprintf(text.data(), text.size(), format, name.c_str());
  return text.data();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// EventObject

EventObject::EventObject(bool manualReset)
    : m_handle(CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)), m_owns(true) {}

EventObject::EventObject(HANDLE borrowed) : m_handle(borrowed), m_owns(false) {}

EventObject::~EventObject() {
  if (m_owns && m_handle) CloseHandle(m_handle);
}

void EventObject::Set() { SetEvent(m_handle); }

void EventObject::Reset() { ResetEvent(m_handle); }

bool EventObject::IsSet() const { return WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0; }

bool EventObject::Wait(DWORD milliseconds) const {
  return WaitForSingleObject(m_handle, milliseconds) == WAIT_OBJECT_0;
}

// ---------------------------------------------------------------------------------------------------
// RFThread

RFThread::RFThread(const std::string& name, void* data)
    : m_pData(data),
      m_pPool(RFThreadPool::Instance()),
      m_name(name.substr(0, 63)),
      m_control(std::make_shared<Control>()) {}

RFThread::~RFThread() {
  // A self-deleting object is destroyed by its own thread, which is past its ThreadMain. Otherwise a
  // thread that is still coming up is stopped as well: it would run on a destroyed object.
  if (GetCurrentThreadId() != m_dwThreadId.load() && (IsRunning() || m_starting.load())) {
    if (!StopAndWait()) TerminateThread();
  }
  HANDLE thread = m_hThread.exchange(nullptr);
  if (thread) CloseHandle(thread);
}

DWORD RFThread::SetStopWaitForTests(DWORD milliseconds) { return g_stopWaitMs.exchange(milliseconds); }

bool RFThread::Start() {
  // A thread that was asked to stop and has not ended yet is waited for, so that this start runs a new
  // one: taking it for running would leave the object stopped once it ends.
  if ((IsRunning() || m_starting.load()) && m_stopRequestTick.load() != 0 &&
      GetCurrentThreadId() != m_dwThreadId.load())
    StopAndWait();
  if (IsRunning() || m_starting.load()) return true;
  {
    // A thread given up earlier keeps its own control; the new thread gets a fresh one.
    std::shared_ptr<Control> previous = m_control;
    CSLockGuard guard(previous->lock);
    if (previous->abandoned) m_control = std::make_shared<Control>();
  }
  // Held until the handle is stored: a thread that ends at once waits for it before it leaves, so a
  // self-deleting object is not destroyed under this call.
  CSLockGuard guard(m_control->lock);
  m_stopEvent.Reset();
  m_stopRequestTick = 0;
  m_starting = true;
  auto* block = new StartBlock{this, m_control};
  unsigned id = 0;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadProc, block, 0, &id));
  if (thread) {
    m_dwThreadId = id;
    HANDLE previous = m_hThread.exchange(thread);
    if (previous) CloseHandle(previous);
  }
  LogThread("Starting thread: " + m_name + " " + IntToString(static_cast<int32_t>(id), 16));
  if (!thread) {
    delete block;
    m_starting = false;
    m_stopEvent.Set();
    m_pPool->Remove(this);
    return false;
  }
  return true;
}

bool RFThread::WaitStartThread(DWORD milliseconds) {
  if (Start() && m_runningEvent.Wait(milliseconds)) return true;
  Check(false, "WaitStartThread failed!", 115, "Core\\Rfthread");
  return false;
}

bool RFThread::RequestStop() {
  DWORD now = GetTickCount();
  m_stopRequestTick = now ? now : 1;  // 0 means "no stop asked for"
  m_stopEvent.Set();
  OnStopRequested();
  return true;
}

bool RFThread::StopThread() {
  // A thread still coming up is waited for too: its caller may free what it is about to use.
  if (!IsRunning() && !m_starting.load()) return true;
  return StopAndWait();
}

bool RFThread::StopAndWait() {
  RequestStop();
  if (GetCurrentThreadId() == m_dwThreadId.load()) return true;
  if ((IsRunning() || m_starting.load()) &&
      WaitForSingleObject(m_hThread.load(), g_stopWaitMs.load()) == WAIT_TIMEOUT) {
    std::string report = ThreadReport("Thread(%s): StopThread failed", m_name);
    Check(false, report.c_str(), 157, "Core\\Rfthread");
    return false;
  }
  return true;
}

bool RFThread::TerminateThread() {
  if (!IsRunning()) return true;
  if (!m_hThread.load()) return false;
  std::string report = ThreadReport("Thread(%s): TerminateThread failed", m_name);
  Check(false, report.c_str(), 189, "Core\\Rfthread");
  {
    // The thread is not cancelled (that would leave its locks and memory in an unknown state); from
    // here on it no longer belongs to this object.
    CSLockGuard guard(m_control->lock);
    if (!IsRunning()) return true;  // it ended meanwhile
    m_control->abandoned = true;
    m_runningEvent.Reset();
  }
  m_pPool->Remove(this);
  return true;
}

bool RFThread::KeepRunning() { return !m_stopEvent.IsSet() && m_pPool->IsRunning(); }

bool RFThread::IdleWait(DWORD milliseconds) {
  HANDLE handles[2] = {m_pPool->GetShutdownEvent(), m_stopEvent.GetHandle()};
  WaitForMultipleObjects(2, handles, FALSE, milliseconds);
  return KeepRunning();
}

bool RFThread::WaitForHandles(const HANDLE* handles, DWORD count, DWORD milliseconds, bool waitForAll) {
  Assert(count < kMaxHandles, "dwNumHandles < MAX_HANDLES", 278, "Core\\Rfthread");
  std::vector<HANDLE> all(handles, handles + count);
  all.push_back(m_pPool->GetShutdownEvent());
  all.push_back(m_stopEvent.GetHandle());
  DWORD result =
      WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(), waitForAll ? TRUE : FALSE, milliseconds);
  if (result == WAIT_TIMEOUT) return false;
  return KeepRunning();
}

unsigned WINAPI RFThread::ThreadProc(void* pData) {
  Assert(pData != nullptr, "pData != NULL", 0, "Core\\Rfthread");
  if (!pData) return 0;
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(pData));
  std::shared_ptr<Control> control = block->control;
  block->thread->Run(control);
  return 0;
}

// The thread locale is left alone: formatting must not depend on the user's locale, and setting it
// here would change it for the whole process.
void RFThread::Run(const std::shared_ptr<Control>& control) {
  m_dwThreadId = GetCurrentThreadId();
  // The thread carries its name for the system's tools (top, perf, a debugger), which show its first
  // 15 bytes.
  SetThreadDescription(GetCurrentThread(), _S2W(m_name).c_str());
  m_pPool->Add(this);
  LogThread("Thread Started: " + m_name);
  m_runningEvent.Set();
  m_starting = false;

  ThreadMain();

  bool selfDeleting = false;
  {
    CSLockGuard guard(control->lock);
    if (control->abandoned) return;  // given up: the object may be gone
    m_pPool->Remove(this);
    DWORD stopTick = m_stopRequestTick.load();
    if (stopTick != 0) {
      LogThread("Thread Exiting: " + m_name + " in " + std::to_string(GetTickCount() - stopTick) + " mSecs");
    } else {
      LogThread("Thread Exiting: " + m_name);
    }
    m_stopRequestTick = 0;
    selfDeleting = m_bSelfDeleting;
    if (selfDeleting) LogThread("Self-Deleting thread object: " + m_name);
    m_runningEvent.Reset();
  }
  if (selfDeleting) delete this;
}

// ---------------------------------------------------------------------------------------------------
// RFThreadPool

RFThreadPool::RFThreadPool() = default;

RFThreadPool::~RFThreadPool() { Shutdown(); }

RFThreadPool* RFThreadPool::Instance() {
  if (RFThreadPool* pool = g_testPool.load()) return pool;
  // Made once and never destroyed: detached threads may still reach it while the process ends.
  static RFThreadPool* const processPool = [] {
    auto* made = new RFThreadPool;
    g_processPool = made;
    return made;
  }();
  return processPool;
}

RFThreadPool* RFThreadPool::SetInstanceForTests(RFThreadPool* pool) { return g_testPool.exchange(pool); }

bool RFThreadPool::ShutdownAll() {
  RFThreadPool* pool = g_testPool.load();
  if (!pool) pool = g_processPool.load();
  return pool ? pool->Shutdown() : true;
}

void RFThreadPool::Add(RFThread* thread) {
  CSLockGuard guard(m_lock);
  m_threads.push_back(thread);
}

bool RFThreadPool::Remove(RFThread* thread) {
  CSLockGuard guard(m_lock);
  for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
    if (*it == thread) {
      m_threads.erase(it);
      return true;
    }
  }
  return false;
}

bool RFThreadPool::IsRegistered(RFThread* thread) {
  CSLockGuard guard(m_lock);
  for (RFThread* registered : m_threads) {
    if (registered == thread) return true;
  }
  return false;
}

bool RFThreadPool::IsRunning() const { return !m_shutdownEvent.IsSet(); }

bool RFThreadPool::Shutdown() {
  if (m_shutdownStarted.exchange(true)) return true;
  m_shutdownEvent.Set();
  LogThread("Starting voluntary thread shutdown");
  {
    CSLockGuard guard(m_lock);
    for (RFThread* thread : m_threads) thread->RequestStop();
  }
  Sleep(kPoolGraceMs);
  LogThread("Starting thread termination");
  // Each termination removes its thread from the registry, which takes the lock: pick the next thread
  // under the lock, terminate it without. A thread that cannot be terminated stays registered and is
  // passed over.
  std::vector<RFThread*> done;
  for (;;) {
    RFThread* next = nullptr;
    {
      CSLockGuard guard(m_lock);
      for (RFThread* thread : m_threads) {
        bool seen = false;
        for (RFThread* d : done) seen = seen || d == thread;
        if (!seen) {
          next = thread;
          break;
        }
      }
    }
    if (!next) break;
    done.push_back(next);
    next->TerminateThread();
  }
  return true;
}
