// Cost of the layer's mutexes, critical sections and events beside the standard library's locks in the
// same run: an uncontended lock/unlock pair (also on a thread that has already taken a lock many times),
// 16 and 32 threads on one shared lock or on a lock each, and an event's set and 0 ms wait.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "windows.h"

namespace {

// The reference for events: a flag under a mutex with a condition variable, set and tested-and-cleared.
struct StdEvent {
  std::mutex lock;
  std::condition_variable cv;
  bool signaled = false;
  void Set() {
    std::lock_guard<std::mutex> guard(lock);
    signaled = true;
    cv.notify_one();
  }
  bool TryWait() {
    std::lock_guard<std::mutex> guard(lock);
    bool was = signaled;
    signaled = false;
    return was;
  }
};

// A critical section for the life of the object.
struct CriticalSection {
  CRITICAL_SECTION cs;
  CriticalSection() { InitializeCriticalSection(&cs); }
  ~CriticalSection() { DeleteCriticalSection(&cs); }
};

// One layer mutex for the life of the object.
struct Mutex {
  HANDLE handle = CreateMutexW(nullptr, FALSE, nullptr);
  ~Mutex() { CloseHandle(handle); }
};

void LockLayerMutex(HANDLE m) {
  WaitForSingleObject(m, INFINITE);
  ReleaseMutex(m);
}

void BM_StdRecursiveMutexPair(benchmark::State& state) {
  std::recursive_mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_StdRecursiveMutexPair);

// state.range(0): lock/unlock rounds the thread made on the mutex before the measured ones.
void BM_LayerMutexPair(benchmark::State& state) {
  Mutex m;
  for (int64_t i = 0; i < state.range(0); ++i) LockLayerMutex(m.handle);
  for (auto _ : state) LockLayerMutex(m.handle);
}
BENCHMARK(BM_LayerMutexPair)->Arg(0)->Arg(100000);

void BM_CriticalSectionPair(benchmark::State& state) {
  CriticalSection c;
  for (auto _ : state) {
    EnterCriticalSection(&c.cs);
    LeaveCriticalSection(&c.cs);
  }
}
BENCHMARK(BM_CriticalSectionPair);

// Many threads, one lock: made once, shared by every thread of the benchmark.
void BM_StdRecursiveMutexShared(benchmark::State& state) {
  static std::recursive_mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_StdRecursiveMutexShared)->Threads(16)->Threads(32)->UseRealTime();

void BM_LayerMutexShared(benchmark::State& state) {
  static Mutex* m = new Mutex;
  for (auto _ : state) LockLayerMutex(m->handle);
}
BENCHMARK(BM_LayerMutexShared)->Threads(16)->Threads(32)->UseRealTime();

void BM_CriticalSectionShared(benchmark::State& state) {
  static CriticalSection* c = new CriticalSection;
  for (auto _ : state) {
    EnterCriticalSection(&c->cs);
    LeaveCriticalSection(&c->cs);
  }
}
BENCHMARK(BM_CriticalSectionShared)->Threads(16)->Threads(32)->UseRealTime();

// Many threads, a lock each.
void BM_StdRecursiveMutexPrivate(benchmark::State& state) {
  std::recursive_mutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_StdRecursiveMutexPrivate)->Threads(16)->Threads(32)->UseRealTime();

void BM_LayerMutexPrivate(benchmark::State& state) {
  Mutex m;
  for (auto _ : state) LockLayerMutex(m.handle);
}
BENCHMARK(BM_LayerMutexPrivate)->Threads(16)->Threads(32)->UseRealTime();

void BM_CriticalSectionPrivate(benchmark::State& state) {
  CriticalSection c;
  for (auto _ : state) {
    EnterCriticalSection(&c.cs);
    LeaveCriticalSection(&c.cs);
  }
}
BENCHMARK(BM_CriticalSectionPrivate)->Threads(16)->Threads(32)->UseRealTime();

// An auto-reset event set and taken by a 0 ms wait; with threads, each on its own event.
void BM_StdEventSetWait(benchmark::State& state) {
  StdEvent e;
  for (auto _ : state) {
    e.Set();
    benchmark::DoNotOptimize(e.TryWait());
  }
}
BENCHMARK(BM_StdEventSetWait)->Threads(1)->Threads(16)->UseRealTime();

void BM_LayerEventSetWait(benchmark::State& state) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    SetEvent(e);
    benchmark::DoNotOptimize(WaitForSingleObject(e, 0));
  }
  CloseHandle(e);
}
BENCHMARK(BM_LayerEventSetWait)->Threads(1)->Threads(16)->UseRealTime();

// A 0 ms wait on a manual-reset event that is not set: how a worker asks whether it should go on.
void BM_StdEventPoll(benchmark::State& state) {
  StdEvent e;
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(e.lock);
    benchmark::DoNotOptimize(e.signaled);
  }
}
BENCHMARK(BM_StdEventPoll)->Threads(1)->Threads(16)->UseRealTime();

void BM_LayerEventPoll(benchmark::State& state) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(e, 0));
  CloseHandle(e);
}
BENCHMARK(BM_LayerEventPoll)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // While a process has one thread, glibc takes an uncontended lock without atomic instructions. The
  // agent always runs several, so a thread has run before the references are measured.
  std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
