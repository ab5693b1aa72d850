/*
 * Runs Windows-style threads on detached POSIX threads and supplies their ids, names, sleeping and
 * clocks. CreateThread hands a shared ThreadObject to the new thread, which publishes its id, runs
 * the start routine and then records its exit code and wakes waiters under the object's lock.
 * CreateThread returns a handle only after the id is published. The clocks share one monotonic
 * source, but only the tick counts add the configurable offset.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "CrashInternal.h"
#include "ErrorsInternal.h"
#include "SettingsInternal.h"
#include "StringsInternal.h"
#include "SyncInternal.h"
#include "win_error.h"
#include "win_string.h"
#include "win_sync.h"
#include "win_thread.h"

namespace platform {

namespace {

class ThreadObject : public Waitable {
 public:
  HandleKind Kind() const override { return HandleKind::Thread; }
  bool IsSignaled(DWORD) const override { return ended; }
  // Changes no state, and nothing sets `ended` back, so a finished thread stays signaled for all
  // its waiters.
  bool Acquire(DWORD) override { return false; }

  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  // 0 means the thread has not started running yet. CreateThread waits on this value without the
  // lock, hence the atomic.
  std::atomic<DWORD> id{0};
  bool ended = false;  // under the lock, as are the two below
  DWORD exitCode = STILL_ACTIVE;
  std::wstring name;
};

// Carries the shared pointer through pthread's void* argument. ThreadMain frees the block once the
// thread exists, and CreateThread frees it when pthread_create fails.
struct StartBlock {
  std::shared_ptr<ThreadObject> thread;
};

void* ThreadMain(void* arg) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
  std::shared_ptr<ThreadObject> self = block->thread;
  // Must come before the start routine: CreateThread stays blocked until the id is nonzero and has
  // been notified.
  self->id.store(GetCurrentThreadId());
  self->id.notify_all();
  InstallAlternateSignalStack();
  DWORD code = self->start(self->parameter);
  // Done before `ended` is set, so whoever wakes on this thread's end runs after its mutexes were
  // abandoned.
  AbandonOwnedMutexes();
  WaitableGuard guard(*self);
  self->exitCode = code;
  self->ended = true;
  self->NotifyWaiters();
  return nullptr;
}

std::atomic<uint64_t> g_tickOffset{0};
std::atomic<uint64_t> g_tickOffsetGeneration{0};

uint64_t TickOffsetMs() {
  uint64_t generation = SettingsGeneration();
  // The setting is parsed again only when the settings generation has moved on.
  if (g_tickOffsetGeneration.load() != generation) {
    g_tickOffset = std::strtoull(Setting("TARVO_TICK_OFFSET", "0").c_str(), nullptr, 10);
    g_tickOffsetGeneration = generation;
  }
  return g_tickOffset.load();
}

uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

namespace test {
void SetTickOffset(uint64_t offsetMs) {
  // Stamping the current generation keeps TickOffsetMs from overwriting this value until the
  // settings change again.
  g_tickOffset = offsetMs;
  g_tickOffsetGeneration = SettingsGeneration();
}
}  // namespace test

}  // namespace platform

using namespace platform;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
  // Suspended start is refused, because the new thread would begin running at once.
  if (start == nullptr || (flags & CREATE_SUSPENDED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  thread->start = start;
  thread->parameter = parameter;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nothing joins these threads. Waiters use the ThreadObject, so the system can reclaim the
  // thread as soon as it ends.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A request for 4096 bytes is raised to 65536, and 0 keeps the system's default.
  if (stackSize > 0) pthread_attr_setstacksize(&attr, std::max<SIZE_T>(stackSize, 65536));
  auto* block = new StartBlock{thread};
  HANDLE handle = InsertHandle(thread);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, ThreadMain, block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete block;
    CloseHandle(handle);
    SetLastErrorFromErrno(rc);
    return nullptr;
  }
  // The id is known once the thread ran its first line; wait for it so callers get it. A blocking
  // wait: on a busy machine the new thread may not run for a while, and spinning would only delay it.
  for (DWORD id = thread->id.load(); id == 0; id = thread->id.load()) thread->id.wait(0);
  if (threadId) *threadId = thread->id;
  return handle;
}

uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* start)(void*), void* parameter,
                         unsigned flags, unsigned* threadId) {
  // A local id makes a failed start report 0 through `threadId`. The returned handle is 0 then
  // too.
  DWORD id = 0;
  HANDLE h = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stackSize,
                          reinterpret_cast<LPTHREAD_START_ROUTINE>(start), parameter, flags, &id);
  if (threadId) *threadId = id;
  return reinterpret_cast<uintptr_t>(h);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto t = LookupHandleAs<ThreadObject>(thread, HandleKind::Thread);
  if (!t || exitCode == nullptr) {
    if (t) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WaitableGuard guard(*t);
  *exitCode = t->ended ? t->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  if (thread == GetCurrentThread()) return GetCurrentThreadId();
  auto t = LookupHandleAs<ThreadObject>(thread, HandleKind::Thread);
  return t ? t->id.load() : 0;
}

DWORD GetCurrentThreadId() {
  static thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HRESULT SetThreadDescription(HANDLE thread, LPCWSTR description) {
  if (description == nullptr) return static_cast<HRESULT>(0x80070057);  // E_INVALIDARG
  std::string narrow = WideToUtf8(description, std::wcslen(description));
  // The kernel keeps 15 bytes of a thread's name. A longer one keeps its beginning and its closing
  // number, so that the workers of one pool stay apart ("GlobalReqQueueWorker1": "GlobalReqQueue1"); a
  // character that does not fit whole is left out.
  constexpr size_t kKernelBytes = 15;
  std::string kernelName = narrow;
  if (narrow.size() > kKernelBytes) {
    size_t digits = 0;
    // At most four digits count, so the beginning keeps at least 11 bytes. A long name ending in
    // "12345" keeps "2345".
    while (digits < 4 && digits + 1 < narrow.size() && narrow[narrow.size() - 1 - digits] >= '0' &&
           narrow[narrow.size() - 1 - digits] <= '9')
      ++digits;
    // The cut then moves back while the first dropped byte is a UTF-8 continuation byte, so the
    // result may be shorter than 15 bytes.
    size_t length = kKernelBytes - digits;
    while (length > 0 && (static_cast<unsigned char>(narrow[length]) & 0xC0) == 0x80) --length;
    kernelName = narrow.substr(0, length) + narrow.substr(narrow.size() - digits);
  }
  // Only the calling thread's kernel name is changed. For another thread the description is just
  // stored in its object.
  if (thread == GetCurrentThread() || GetThreadId(thread) == GetCurrentThreadId()) {
    pthread_setname_np(pthread_self(), kernelName.c_str());
  }
  if (auto t = std::dynamic_pointer_cast<ThreadObject>(LookupHandle(thread))) {
    WaitableGuard guard(*t);
    t->name = description;
  }
  return 0;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000L)};
  // nanosleep writes the remaining time back into `ts`, so a sleep interrupted by a signal
  // continues instead of starting over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

ULONGLONG GetTickCount64() { return MonotonicNs() / 1000000ull + TickOffsetMs(); }

// Wraps after 2^32 ms, about 49.7 days. Unsigned differences across one wrap still come out right.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  // Counts 100-ns steps and must match the 10000000 per second that QueryPerformanceFrequency
  // reports.
  count->QuadPart = static_cast<LONGLONG>(MonotonicNs() / 100ull);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = 10000000;
  return TRUE;
}
