// Change events delivered while a burst of file creations runs in a watched tree: the directory
// watcher (layer inotify reads, completion thread, delayed handler, the owner's callback on the
// notification thread) beside the reference `inotifywait -m -r` counting the same burst in the same run.
// The tree lies in /tmp (TARVO_BENCH_WATCH overrides the place): ten folders, 100,000 empty files made
// across them. Reported per run: events per second for each (events over the time from the burst's
// start to the last event seen), their ratio, and what each missed (nothing may be lost while the
// system's queue limit is not reached). The change queue's own pause (100 ms every 500 changes, a fixed
// wait the same for any implementation) is not in the measured path.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "FileSystem/DirectoryChangeHandler.h"
#include "FileSystem/DirectoryChangeWatcher.h"
#include "platform_settings.h"
#include "../tests/support/Inotifywait.h"

namespace {

constexpr int kFiles = 100000;
constexpr int kFolders = 10;
using Clock = std::chrono::steady_clock;

std::string BenchRoot() {
  const char* place = std::getenv("TARVO_BENCH_WATCH");
  return place ? place : "/tmp/tarvo-watch-bench";
}

// Counts arrivals and notes when the last expected one came.
class ArrivalCount {
 public:
  void Arrived() {
    if (++m_count == m_expected) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_last = Clock::now();
      m_done.notify_all();
    }
  }
  void Reset(int expected) {
    m_count = 0;
    m_expected = expected;
  }
  // Waits up to the bound for all of them; the time of the last, or of the wait's end when some are missing.
  Clock::time_point WaitAll(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_done.wait_for(guard, bound, [&] { return m_count.load() >= m_expected; })) return Clock::now();
    return m_last;
  }
  int Count() const { return m_count.load(); }

 private:
  std::atomic<int> m_count{0};
  int m_expected = 0;
  std::mutex m_lock;
  std::condition_variable m_done;
  Clock::time_point m_last;
};

class CountingHandler : public CDirectoryChangeHandler {
 public:
  explicit CountingHandler(ArrivalCount& count) : m_count(count) {}
  void On_FileAdded(const std::wstring&) override { m_count.Arrived(); }

 private:
  ArrivalCount& m_count;
};

// inotifywait -m -r on the tree, its lines counted on a thread of their own once its watches are set.
class Reference {
 public:
  Reference(const std::string& root, ArrivalCount& count) : m_process(root, "create") {
    if (m_process.Ready()) m_reader = std::thread([this, &count] {
      std::string line;
      while (m_process.ReadLine(line)) count.Arrived();
    });
  }
  ~Reference() {
    m_process.Stop();
    if (m_reader.joinable()) m_reader.join();
  }
  bool Ready() const { return m_process.Ready(); }

 private:
  tarvo::test::InotifywaitProcess m_process;
  std::thread m_reader;
};

void WatcherAndInotifywait(benchmark::State& state) {
  static bool mapped = [] {
    std::filesystem::create_directories(BenchRoot());
    setenv("TARVO_DRIVE_W", BenchRoot().c_str(), 1);
    platform::ReloadSettings();
    return true;
  }();
  (void)mapped;
  const std::string tree = BenchRoot() + "/tree";
  double oursRate = 0, referenceRate = 0;
  int oursSeen = 0, referenceSeen = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(tree);
    for (int f = 0; f < kFolders; ++f) std::filesystem::create_directories(tree + "/folder" + std::to_string(f));
    ArrivalCount ours, reference;
    ours.Reset(kFiles);
    reference.Reset(kFiles);
    CDirectoryChangeWatcher watcher;
    auto* handler = new CountingHandler(ours);
    if (watcher.WatchDirectory(L"W:\\tree", handler) != 0) state.SkipWithError("the watch did not start");
    Reference inotifywait(tree, reference);
    if (!inotifywait.Ready()) state.SkipWithError("inotifywait did not start");
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
      std::string path = tree + "/folder" + std::to_string(i % kFolders) + "/f" + std::to_string(i);
      int fd = open(path.c_str(), O_CREAT | O_RDONLY, 0644);
      if (fd >= 0) close(fd);
    }
    const Clock::time_point oursLast = ours.WaitAll(std::chrono::seconds(60));
    const Clock::time_point referenceLast = reference.WaitAll(std::chrono::seconds(60));

    state.PauseTiming();
    oursSeen = ours.Count();
    referenceSeen = reference.Count();
    oursRate = oursSeen / std::chrono::duration<double>(oursLast - start).count();
    referenceRate = referenceSeen / std::chrono::duration<double>(referenceLast - start).count();
    watcher.StopWatchingAll();
    handler->ReleaseReference();
    state.ResumeTiming();
  }
  state.counters["ours_events_per_s"] = oursRate;
  state.counters["inotifywait_events_per_s"] = referenceRate;
  state.counters["ratio_ours_to_reference"] = referenceRate > 0 ? oursRate / referenceRate : 0;
  state.counters["ours_missed"] = kFiles - oursSeen;
  state.counters["inotifywait_missed"] = kFiles - referenceSeen;
  std::filesystem::remove_all(tree);
}
BENCHMARK(WatcherAndInotifywait)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
