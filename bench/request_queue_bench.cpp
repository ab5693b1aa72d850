// Trivial requests through CRequestQueue, with 1 and 8 workers, beside the reference: a plain queue of
// the same requests behind one std::mutex and one std::condition_variable, served by the same number
// of std::threads. Both sides allocate and delete one request per item.
//   Burst: each iteration posts 2,000 requests and waits until every one has run and been destroyed.
//   RoundTrip: each iteration posts one request and waits for it, so every post meets idle workers;
//   its median and 99th percentile are counters.
// The floor of a round trip: two threads that hand a word to each other through the kernel's futex,
// with no queue, no lock and no allocation (BM_FutexHandOffRoundTrip). A round trip of either queue is
// this hand-off (a sleeping worker woken, then the sleeping poster woken) plus its own work, so its
// tail, measured in the same run, tells how much of the queues' p99/p50 the machine's scheduling
// makes by itself.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Core/engine/RequestQueue.h"

namespace {

constexpr int kBurst = 2000;
// The condition variables of the reference wait at most this long before they look again: glibc 2.36
// can lose a notify_one (a waiter stays asleep with its condition met), which hung the reference.
constexpr std::chrono::milliseconds kLookAgain{10};

// Counts the requests of a burst down; the last one wakes the poster.
class Latch {
 public:
  void Reset(int count) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_left = count;
  }
  void CountDown() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (--m_left == 0) m_done.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_done.wait_for(guard, kLookAgain, [&] { return m_left == 0; })) {
    }
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_done;
  int m_left = 0;
};

// Counts down when destroyed, so the burst is over only once the worker has deleted every request.
class TrivialRequest : public IRequest {
 public:
  explicit TrivialRequest(Latch& latch) : m_latch(latch) {}
  ~TrivialRequest() override { m_latch.CountDown(); }
  void Execute(HANDLE) override { benchmark::DoNotOptimize(this); }
  const char* GetName() override { return "TrivialRequest"; }

 private:
  Latch& m_latch;
};

// The reference: a mutex, a condition variable and a deque, one notify per request.
class PlainQueue {
 public:
  explicit PlainQueue(int workers) {
    for (int i = 0; i < workers; ++i) m_threads.emplace_back([this] { Serve(); });
  }
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }
  void Post(IRequest* request) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_pending.push_back(request);
    }
    m_work.notify_one();
  }

 private:
  void Serve() {
    for (;;) {
      IRequest* request;
      {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_work.wait_for(guard, kLookAgain, [&] { return m_stop || !m_pending.empty(); })) {
        }
        if (m_pending.empty()) return;
        request = m_pending.front();
        m_pending.pop_front();
      }
      request->Execute(nullptr);
      delete request;
    }
  }

  std::mutex m_lock;
  std::condition_variable m_work;
  std::deque<IRequest*> m_pending;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

template <class Queue>
void RunBursts(benchmark::State& state, Queue& queue) {
  Latch latch;
  for (auto _ : state) {
    latch.Reset(kBurst);
    for (int i = 0; i < kBurst; ++i) queue.Post(new TrivialRequest(latch));
    latch.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

// The iterations as items, and the median and the 99th percentile of the round trips' times (p50_us,
// p99_us).
void SetRoundTripCounters(benchmark::State& state, std::vector<double>& micros) {
  state.SetItemsProcessed(state.iterations());
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Each round trip is timed on its own as well: the counters p50_us and p99_us are its median and its
// 99th percentile in microseconds.
template <class Queue>
void RunRoundTrips(benchmark::State& state, Queue& queue) {
  Latch latch;
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    latch.Reset(1);
    queue.Post(new TrivialRequest(latch));
    latch.Wait();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  SetRoundTripCounters(state, micros);
}

// A word that one thread sets and the other waits for, through the futex alone (no spin).
class FutexFlag {
 public:
  // Sets the word and wakes its waiter.
  void Set(int value) {
    m_word.store(value);
    syscall(SYS_futex, &m_word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // Sets the word where no one waits for the value.
  void Reset(int value) { m_word.store(value); }
  // Waits until the word holds the value.
  void WaitFor(int value) {
    for (int seen = m_word.load(); seen != value; seen = m_word.load())
      syscall(SYS_futex, &m_word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  }

 private:
  std::atomic<int> m_word{0};
};

// The poster hands the word over (1) and waits for it back (0); the other thread waits for 1, does
// nothing, and hands it back. 2 ends the other thread.
class FutexHandOff {
 public:
  FutexHandOff()
      : m_thread([this] {
          for (;;) {
            m_there.WaitFor(1);
            if (m_stop.load()) return;
            m_there.Reset(0);
            m_back.Set(1);
          }
        }) {}
  ~FutexHandOff() {
    m_stop = true;
    m_there.Set(1);
    m_thread.join();
  }
  void RoundTrip() {
    m_back.Reset(0);
    m_there.Set(1);
    m_back.WaitFor(1);
  }

 private:
  FutexFlag m_there;
  FutexFlag m_back;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

void BM_RequestQueueBurst(benchmark::State& state) {
  CRequestQueue queue("BenchRQ", static_cast<int>(state.range(0)));
  queue.Start();
  RunBursts(state, queue);
}
BENCHMARK(BM_RequestQueueBurst)->Arg(1)->Arg(8)->UseRealTime();

void BM_PlainQueueBurst(benchmark::State& state) {
  PlainQueue queue(static_cast<int>(state.range(0)));
  RunBursts(state, queue);
}
BENCHMARK(BM_PlainQueueBurst)->Arg(1)->Arg(8)->UseRealTime();

void BM_RequestQueueRoundTrip(benchmark::State& state) {
  CRequestQueue queue("BenchRQ", static_cast<int>(state.range(0)));
  queue.Start();
  RunRoundTrips(state, queue);
}
BENCHMARK(BM_RequestQueueRoundTrip)->Arg(1)->Arg(8)->UseRealTime();

void BM_PlainQueueRoundTrip(benchmark::State& state) {
  PlainQueue queue(static_cast<int>(state.range(0)));
  RunRoundTrips(state, queue);
}
BENCHMARK(BM_PlainQueueRoundTrip)->Arg(1)->Arg(8)->UseRealTime();

void BM_FutexHandOffRoundTrip(benchmark::State& state) {
  FutexHandOff handOff;
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    handOff.RoundTrip();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  SetRoundTripCounters(state, micros);
}
BENCHMARK(BM_FutexHandOffRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
