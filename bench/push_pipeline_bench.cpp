// Pushing files through the file push pipeline: trees of 1,000 and 10,000 small files, then one 1 GiB
// file, each named by a push list and taken by back-to-back passes while the server, answering in this
// program, confirms every push. The benchmark drives the pass clock: each pass is 5 s after the one
// before by the agent's clock, as the engine thread's pause makes it, without waiting those 5 s of
// real time. Every other pause is the agent's own: each copy starts after the copier's 1 s pause. So a
// small file takes a second of real time, and the small trees are measured over their first files:
//   cpu_ms_per_file = CPU of the work every item gets once (its request read, the first pass that
//   calms and checks every item) / files + CPU per push over the first pushes (kWindow files),
// which is what a whole backup costs per file. Beside it, the local floor: `cp -r` of the same tree
// (its CPU per file, cp_cpu_ms_per_file). CPU times are the process's (the copier threads' included).
//
// The pipeline copies one file at a time and has one push in flight; an item that waits for its turn
// waits in its state, untouched, until it comes.
//
// Also: one pass over 10,000 waiting items of which none is due (the cost of the pass itself), the
// storage manager's report of 1,000 and 10,000 waiting items (its tick once a second), and the
// copier's copy of one 1 GiB file (made durable before it counts) against `cp` followed by `sync` of
// the copy.
//
// The log is written as the agent writes it by default: level 5 (trace), to a file in the run folder,
// so the history lines and list dumps of the pipeline count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <ctime>

#include "Core/LogFile.h"
#include "Core/TimeTool.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "transfer/push/CopierThread.h"
#include "transfer/push/FilePushManager.h"
#include "BenchCpu.h"
#include "BenchFiles.h"
#include "config/TarvoClientSettings.h"
#include "platform_settings.h"
#include "protocol/TarvoMessage.h"
#include "scoreboard/ScoreboardStorageReport.h"
#include "win_sync.h"

namespace {

constexpr size_t kSmallFileSize = 4096;
constexpr uint64_t kLargeFileSize = 1ull << 30;

int64_t g_now = 1700000000;
int64_t BenchClock() { return g_now; }

std::wstring WindowsPath(const std::string& posix) {
  std::wstring path = L"Z:";
  for (char c : posix) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

struct Fixture {
  std::string folder;  // POSIX
  std::string largeFile;
  std::unique_ptr<TarvoClientSettings> settings;
  std::unique_ptr<LogFile> log;
};

Fixture& Setup() {
  static Fixture fixture = [] {
    Fixture f;
    // The folder holds the trees, the push cache and the copies of cp.
    f.folder = bench::MakeRunFolder("tarvo-push-bench");
    f.settings = std::make_unique<TarvoClientSettings>(false);
    f.settings->Init();
    f.log = std::make_unique<LogFile>();
    f.log->SetLevel(5);
    f.log->SetFile(WindowsPath(f.folder + "/TarvoService.log"), 26214400);
    SetEvent(f.settings->GetOnlineEvent());
    TimeTool::SetClockForTests(&BenchClock);
    // The engine thread's own passes are kept away: the benchmark runs them.
    CFilePushManager::SetPassIntervalForTests(24 * 3600 * 1000);

    std::string bytes(kSmallFileSize, 's');
    for (int files : {1000, 10000}) {
      for (int i = 0; i < files; ++i) {
        const std::string sub = f.folder + "/small" + std::to_string(files) + "/d" + std::to_string(i / 100);
        std::filesystem::create_directories(sub);
        bytes[0] = static_cast<char>('a' + i % 26);
        std::ofstream(sub + "/f" + std::to_string(i) + ".txt", std::ios::binary) << bytes;
      }
    }
    f.largeFile = f.folder + "/large/big.bin";
    std::filesystem::create_directories(f.folder + "/large");
    return f;
  }();
  return fixture;
}

// The fixture with its 1 GiB file, written at the first benchmark that needs it (the small-file runs
// do without those 10 s of writing).
Fixture& SetupLarge() {
  static Fixture& fixture = [] () -> Fixture& {
    Fixture& f = Setup();
    if (!bench::WriteNoiseFile(f.largeFile, kLargeFileSize)) std::abort();
    return f;
  }();
  return fixture;
}

// The manager, with a signal when a copier thread has ended its job, and the pushes it hands over,
// confirmed by the "server" after each pass.
class BenchManager : public CFilePushManager {
 public:
  BenchManager() : CFilePushManager(nullptr) {
    SetMessageSender([this](CTarvoMessage& message) {
      m_sent.emplace_back(message);
      return true;
    });
  }
  ~BenchManager() override { StopThreads(); }
  void OnThreadEnded(CCopierThread* thread) override {
    CFilePushManager::OnThreadEnded(thread);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_ended;
    }
    m_changed.notify_all();
  }
  // One pass 5 s after the last; then the server confirms what it sent, and a copy the pass started
  // is waited for until it has stored its result.
  void Pass() {
    g_now += 5;  // the pass interval
    const int before = Ended();
    RunPass();
    for (const CMessageEnvelope& envelope : m_sent) OnPushOK(envelope);
    m_confirmed += m_sent.size();
    m_sent.clear();
    if (Copying()) WaitForEnd(before);
  }
  // Passes until count pushes more are confirmed or the list is empty.
  void PushFiles(size_t count) {
    const size_t target = m_confirmed + count;
    while (m_confirmed < target && ItemCount() != 0) Pass();
  }

 private:
  bool Copying() { return ItemCount(PUSH_COPYING) != 0; }
  int Ended() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ended;
  }
  void WaitForEnd(int before) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_ended > before; });
  }
  std::vector<CMessageEnvelope> m_sent;
  size_t m_confirmed = 0;
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_ended = 0;
};

// The push list of every file of the folder.
std::wstring PushListOf(const std::string& folder) {
  std::wstring xml = L"<request><files priority=\"4\" giveup_minutes=\"30\">";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::wstring path = WindowsPath(entry.path().string());
    FolderBrowser::FileInfo info;
    FolderBrowser::GetFileInfo(info, path);
    xml += L"<file><path>" + path + L"</path><filesize>" + std::to_wstring(info.size) + L"</filesize><timestamp>" +
           std::to_wstring(info.writeTime) + L"</timestamp><offset>0</offset><server_md5/></file>";
  }
  return xml + L"</files></request>";
}

double ProcessCpuMs() { return bench::CpuMs(CLOCK_PROCESS_CPUTIME_ID); }

constexpr size_t kWindow = 20;  // pushes measured of a small tree

void Pipeline(benchmark::State& state, const std::string& folder, double files, double bytes) {
  Fixture& f = Setup();
  (void)f;
  XMLElement root;
  if (!XMLServices::LoadFromString(PushListOf(folder), root)) {
    state.SkipWithError("the push list does not parse");
    return;
  }
  const size_t window = std::min(kWindow, static_cast<size_t>(files));
  double onceMs = 0, pushesMs = 0;
  bench::ProcessUsage pushes;
  for (auto _ : state) {
    BenchManager manager;
    manager.Start();
    const double start = ProcessCpuMs();
    manager.HandlePushList(root, 4);
    g_now += 10;  // the new items are due
    manager.Pass();  // every item calms and is checked; the first copy starts
    const double firstPass = ProcessCpuMs();
    const bench::ProcessUsage before = bench::ProcessUsage::Now();
    manager.PushFiles(window);
    const double end = ProcessCpuMs();
    const bench::ProcessUsage spent = bench::ProcessUsage::Now() - before;
    pushes.userMs += spent.userMs;
    pushes.systemMs += spent.systemMs;
    pushes.minorFaults += spent.minorFaults;
    pushes.waits += spent.waits;
    if (window == files && manager.ItemCount() != 0) state.SkipWithError("items were left");
    manager.OnShutdown();
    onceMs += firstPass - start;
    pushesMs += end - firstPass;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["once_cpu_ms"] = onceMs / runs;
  state.counters["cpu_ms_per_push"] = pushesMs / runs / static_cast<double>(window);
  // Where a push's CPU goes: user and system time, page faults and waits (context switches) per push.
  const double perPush = runs * static_cast<double>(window);
  state.counters["user_ms_per_push"] = pushes.userMs / perPush;
  state.counters["sys_ms_per_push"] = pushes.systemMs / perPush;
  state.counters["faults_per_push"] = pushes.minorFaults / perPush;
  state.counters["waits_per_push"] = pushes.waits / perPush;
  state.counters["cpu_ms_per_file"] = onceMs / runs / files + pushesMs / runs / static_cast<double>(window);
  state.counters["backup_cpu_s"] = (onceMs / runs + files * pushesMs / runs / static_cast<double>(window)) / 1000.0;
  state.counters["bytes_per_s"] = benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate);
}

void CopyTree(benchmark::State& state, const std::string& folder, double files, double bytes) {
  Fixture& f = Setup();
  const std::string target = f.folder + "/cp-target";
  const double start = bench::ChildCpuMs();
  for (auto _ : state) {
    std::filesystem::remove_all(target);
    const std::string command = "cp -r '" + folder + "' '" + target + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  const double cpuMs = bench::ChildCpuMs() - start;
  std::filesystem::remove_all(target);
  state.counters["cp_cpu_ms_per_file"] = cpuMs / (files * static_cast<double>(state.iterations()));
  state.counters["files_per_s"] = benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes_per_s"] = benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PushPipeline_SmallFiles(benchmark::State& state) {
  const auto files = static_cast<double>(state.range(0));
  Pipeline(state, Setup().folder + "/small" + std::to_string(state.range(0)), files, files * kSmallFileSize);
}
void BM_CpReference_SmallFiles(benchmark::State& state) {
  const auto files = static_cast<double>(state.range(0));
  CopyTree(state, Setup().folder + "/small" + std::to_string(state.range(0)), files, files * kSmallFileSize);
}
void BM_PushPipeline_LargeFile(benchmark::State& state) {
  Pipeline(state, SetupLarge().folder + "/large", 1, static_cast<double>(kLargeFileSize));
}
void BM_CpReference_LargeFile(benchmark::State& state) {
  CopyTree(state, SetupLarge().folder + "/large", 1, static_cast<double>(kLargeFileSize));
}

// One pass over the items of a push list of the tree, all waiting (a new item is due 10 s after its
// request) and none due.
void BM_PushPass_NothingDue(benchmark::State& state) {
  Fixture& f = Setup();
  XMLElement root;
  if (!XMLServices::LoadFromString(PushListOf(f.folder + "/small" + std::to_string(state.range(0))), root)) {
    state.SkipWithError("the push list does not parse");
    return;
  }
  BenchManager manager;
  manager.Start();
  manager.HandlePushList(root, 4);
  manager.RunPass();  // the first pass looks at every new item once
  for (auto _ : state) manager.RunPass();
  if (manager.ItemCount() != static_cast<size_t>(state.range(0))) state.SkipWithError("items were lost");
  manager.OnShutdown();
  state.counters["items"] = static_cast<double>(state.range(0));
}

// The storage manager's report of the push items once a second: the rows of the items of a push list
// waiting for their turn (their calm check done, one copy under way), added to the report and written
// into its envelope, as the report tick does.
void BM_StatusReport_Waiting(benchmark::State& state) {
  Fixture& f = Setup();
  XMLElement root;
  if (!XMLServices::LoadFromString(PushListOf(f.folder + "/small" + std::to_string(state.range(0))), root)) {
    state.SkipWithError("the push list does not parse");
    return;
  }
  const auto items = static_cast<double>(state.range(0));
  BenchManager manager;
  manager.Start();
  manager.HandlePushList(root, 4);
  g_now += 10;  // the new items are due
  manager.Pass();
  size_t bytes = 0;
  for (auto _ : state) {
    g_now += 1;  // a tick a second
    CScoreboardStorageReport report;
    manager.AddStatusReport(report);
    CScoreboardNotification envelope(CScoreboardStorageReport::kName, CScoreboardStorageReport::kName);
    envelope.SetObject(report);
    bytes = envelope.GetText().size();
  }
  manager.OnShutdown();
  state.counters["rows"] = items;
  state.counters["us_per_row"] =
      benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["report_bytes"] = static_cast<double>(bytes);
}

// The copier's copy of the 1 GiB file into the push cache folder, against cp and sync of the copy.
class NullCopyOwner : public ICopierThreadCallback {
 public:
  void OnCopyProgress(const std::wstring&, int) override {}
  void OnDeltaProgress(const std::wstring&, int) override {}
  void OnThreadStarted(CCopierThread*) override {}
  void OnThreadEnded(CCopierThread*) override {}
};
class DirectCopier : public CCopierThread {
 public:
  DirectCopier(ICopierThreadCallback* owner, const std::wstring& source, const std::wstring& destination)
      : CCopierThread("BenchCopy", owner, source, source, destination) {}

 protected:
  void DoCopy() override {}
};

void BM_Copier_LargeFile(benchmark::State& state) {
  Fixture& f = SetupLarge();
  NullCopyOwner owner;
  const std::string target = f.folder + "/copier-target/big.bin";
  std::filesystem::create_directories(f.folder + "/copier-target");
  for (auto _ : state) {
    std::filesystem::remove(target);
    DirectCopier copier(&owner, WindowsPath(f.largeFile), WindowsPath(target));
    std::wstring md5;
    if (copier.DoCopyFile(md5) != CCopierThread::kCopied) state.SkipWithError("the copy failed");
  }
  std::filesystem::remove(target);
  state.counters["bytes_per_s"] =
      benchmark::Counter(static_cast<double>(kLargeFileSize), benchmark::Counter::kIsIterationInvariantRate);
}
void BM_CpSyncReference_LargeFile(benchmark::State& state) {
  Fixture& f = SetupLarge();
  const std::string target = f.folder + "/copier-target/big.bin";
  std::filesystem::create_directories(f.folder + "/copier-target");
  for (auto _ : state) {
    std::filesystem::remove(target);
    const std::string command = "cp '" + f.largeFile + "' '" + target + "' && sync '" + target + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  std::filesystem::remove(target);
  state.counters["bytes_per_s"] =
      benchmark::Counter(static_cast<double>(kLargeFileSize), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_PushPass_NothingDue)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusReport_Waiting)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpReference_SmallFiles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PushPipeline_SmallFiles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_CpSyncReference_LargeFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Copier_LargeFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CpReference_LargeFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PushPipeline_LargeFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
