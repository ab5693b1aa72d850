// Folder scans loaded into a share tree, beside find(1) over the same folders in the same run. The tree
// is generated once in /tmp (TARVO_BENCH_TREE overrides the place): 2,000 folders of 100 empty files
// each, 200,000 files, reached as drive S:, in twenty top folders of a hundred folders each.
// The scan keeps its own pauses (50 ms every 50 entries, the tree walks' 10 ms every 800), so its wall
// time is mostly those; what is compared is CPU: the scan's (this process) and find's (the child's user
// and system time). Argument: 1 scans one top folder (10,000 files), 20 the whole tree (its pauses take
// about 400 s).
//   ScanOnly: the scanner's request on the folder, with the service's backup configuration including the
//   share (so every folder and file is put to its rules, as in the service); counters scan_cpu_ms,
//   scan_unpaused_cpu_ms (the same scan with its pauses set to 0 ms: the difference is what the pauses
//   themselves cost this thread, the sleeps and the caches found cold after them), find_cpu_ms (find -type f),
//   find_stat_cpu_ms (find printing each entry's size, time and type: one stat per entry, as a
//   listing that gives sizes and times needs) and the ratios of the scan's CPU to each (x_find,
//   x_find_stat). find's figures are net of what the same command costs on an empty folder (the
//   shell, find and wc starting: find_start_cpu_ms), which would otherwise weigh on a small tree.
//   Beside them, on this thread, the least a listing that fills the scan's records does: a walk with
//   one statx per entry (walk_stat_cpu_ms) and one with the entry's list of extended attributes too
//   (walk_stat_list_cpu_ms, where the stored attributes - hidden, system - and the creation time lie;
//   x_walk_stat_list is the scan's CPU over it, x_unpaused_walk_stat_list the unpaused scan's), and the
//   latter walk again with the scan's pauses (50 ms every 25 entries: walk_paused_cpu_ms, x_walk_paused
//   the scan's CPU over it). A pause costs a thread here far more than the sleep's own work: this
//   machine's guest counts no stolen time, and a thread that wakes finds its caches cold. What the
//   pauses cost alone is measured too, once: as many 50 ms sleeps with nothing between them
//   (pauses_alone_cpu_ms), and the scan's CPU without it over find's with stat (x_find_stat_net). The
//   paced walk's CPU over find's with stat (x_find_stat_floor) is what no scan that keeps those pauses
//   and reads those attributes can go below on this machine.
//   ScanAndLoad: the scan, then the result loaded into a fresh share tree.
//   ScanUnpaced: the scan without pauses and the unpaced walk, alternated, twenty of each.
//   LoadFreshFolder: a fresh scan of one 20,000-file folder loaded into a folder node (no disk).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchCpu.h"
#include "BenchWalk.h"
#include "FileSystem/FileScanner.h"
#include "FileSystem/Storage.h"
#include "backup/TarvoBackupConfiguration.h"
#include "platform_settings.h"

namespace {

constexpr int kFolders = 2000;
constexpr int kFilesPerFolder = 100;

std::string TreeRoot() {
  const char* place = std::getenv("TARVO_BENCH_TREE");
  return place ? place : "/tmp/tarvo-share-tree-bench";
}

// Twenty top folders of a hundred sub-folders each; a hundred files in every sub-folder.
void GenerateTree(const std::string& root) {
  std::string done = root + "/.complete";
  if (std::filesystem::exists(done)) return;
  for (int f = 0; f < kFolders; ++f) {
    std::string folder = root + "/Share/top" + std::to_string(f / 100) + "/folder" + std::to_string(f);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) std::ofstream(folder + "/file" + std::to_string(i) + ".txt");
  }
  std::ofstream(done) << "generated";
}

void Setup() {
  static bool ready = [] {
    GenerateTree(TreeRoot());
    std::filesystem::create_directories(TreeRoot() + "/Empty");
    setenv("TARVO_DRIVE_S", TreeRoot().c_str(), 1);
    platform::ReloadSettings();
    return true;
  }();
  (void)ready;
}

// The scanned folder of the argument: the first top folder, or the whole share.
std::wstring ScannedFolder(int64_t tops) { return tops >= 20 ? L"S:\\Share" : L"S:\\Share\\top0"; }
std::string FoundFolder(int64_t tops) { return TreeRoot() + (tops >= 20 ? "/Share" : "/Share/top0"); }

// The scan runs on the calling thread: its CPU is this thread's (the process's other threads, which
// run through the scan's long pauses, are not the scan's).
double ThreadCpuMs() { return bench::CpuMs(CLOCK_THREAD_CPUTIME_ID); }

// Runs the command (its output a count) and gives its CPU; -1 when it fails.
double CommandCpuMs(const std::string& command, long& count) {
  const double before = bench::ChildCpuMs();
  FILE* pipe = popen(command.c_str(), "r");
  const bool read = pipe && std::fscanf(pipe, "%ld", &count) == 1;
  if (pipe) pclose(pipe);
  return read ? bench::ChildCpuMs() - before : -1;
}

void ScanAndLoad(benchmark::State& state) {
  Setup();
  CFileScanner scanner(nullptr);
  size_t files = 0;
  for (auto _ : state) {
    DirectoryScanHandler(&scanner, ScannedFolder(state.range(0))).Execute(nullptr);
    std::wstring folder;
    std::unique_ptr<ScanResultMap> result;
    scanner.TakeCompletedScan(folder, result);
    Storage storage;
    storage.SetShareRoot(ScannedFolder(state.range(0)), L":bench");
    uint64_t loaded = 0;
    ScanData data{folder, result.get(), &loaded, nullptr};
    storage.LoadThreadedScanData(data);
    files = loaded;
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(ScanAndLoad)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The service's backup configuration with the share included, so that the scan asks its rules for
// every folder and file as it does in the service.
std::unique_ptr<CTarvoBackupConfiguration> ShareRules() {
  const std::string file = TreeRoot() + "/backup.xml";
  std::ofstream(file) << "<configuration><folder-config><volume name='S:\\'><folder name='Share' state='1'/>"
                         "</volume></folder-config></configuration>";
  auto rules = std::make_unique<CTarvoBackupConfiguration>();
  rules->Initialize(L"S:\\backup.xml");
  return rules;
}

// What the scan benchmarks set up: the tree, the service's rules, the scanner and the scanned folder.
struct ScanSetup {
  explicit ScanSetup(int64_t tops) : folder(ScannedFolder(tops)), found(FoundFolder(tops)) {}
  // One scan on this thread, its result dropped; its CPU.
  double Scan() {
    const double before = ThreadCpuMs();
    DirectoryScanHandler(&scanner, folder).Execute(stop.GetHandle());
    const double spent = ThreadCpuMs() - before;
    scanner.DropScan(folder);
    return spent;
  }

  std::unique_ptr<CTarvoBackupConfiguration> rules = (Setup(), ShareRules());
  CFileScanner scanner{nullptr};
  EventObject stop{true};  // never set, as the request queue gives every scan
  const std::wstring folder;
  const std::string found;
};

// The scan alone, beside find over the same folder and the plain walks.
void ScanOnly(benchmark::State& state) {
  ScanSetup scan(state.range(0));
  const std::string& found = scan.found;
  double scanMs = 0, unpausedMs = 0, findMs = 0, findStatMs = 0, startMs = 0, walkMs = 0, walkListMs = 0,
         walkPausedMs = 0, pausesMs = -1;
  long files = 0, entries = 0, none = 0;
  auto find = [](const std::string& folder, long& count) {
    return CommandCpuMs("find '" + folder + "' -type f | wc -l", count);
  };
  auto findStat = [](const std::string& folder, long& count) {
    return CommandCpuMs("find '" + folder + "' -printf '%s %T@ %y\\n' | wc -l", count);
  };
  for (auto _ : state) {
    scanMs += scan.Scan();
    state.PauseTiming();
    // The same scan without its pauses: what the pauses themselves cost is the difference.
    const DWORD pause = DirectoryScanHandler::SetThrottlePauseForTests(0);
    unpausedMs += scan.Scan();
    DirectoryScanHandler::SetThrottlePauseForTests(pause);
    const double start = (find(TreeRoot() + "/Empty", none) + findStat(TreeRoot() + "/Empty", none)) / 2;
    const double listed = find(found, files);
    const double stated = findStat(found, entries);
    if (start < 0 || listed < 0 || stated < 0) state.SkipWithError("find failed");
    startMs += start;
    findMs += listed - start;
    findStatMs += stated - start;
    for (bool withList : {false, true}) {
      bench::WalkCounts walked;
      const double began = ThreadCpuMs();
      bench::PlainWalk(AT_FDCWD, found.c_str(), withList, false, walked);
      (withList ? walkListMs : walkMs) += ThreadCpuMs() - began;
      if (walked.files != files) state.SkipWithError("the plain walk counted other files");
    }
    bench::WalkCounts paced;
    const double began = ThreadCpuMs();
    bench::PlainWalk(AT_FDCWD, found.c_str(), true, true, paced);
    walkPausedMs += ThreadCpuMs() - began;
    if (pausesMs < 0) {
      const double slept = ThreadCpuMs();
      for (long pause = 0; pause < paced.pauses; ++pause) usleep(bench::kScanPauseMicroseconds);
      pausesMs = ThreadCpuMs() - slept;
    }
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(files);
  state.counters["scan_cpu_ms"] = scanMs / runs;
  state.counters["scan_unpaused_cpu_ms"] = unpausedMs / runs;
  state.counters["find_start_cpu_ms"] = startMs / runs;
  state.counters["find_cpu_ms"] = findMs / runs;
  state.counters["find_stat_cpu_ms"] = findStatMs / runs;
  state.counters["x_find"] = findMs > 0 ? scanMs / findMs : 0;
  state.counters["x_find_stat"] = findStatMs > 0 ? scanMs / findStatMs : 0;
  state.counters["walk_stat_cpu_ms"] = walkMs / runs;
  state.counters["walk_stat_list_cpu_ms"] = walkListMs / runs;
  state.counters["x_walk_stat_list"] = walkListMs > 0 ? scanMs / walkListMs : 0;
  state.counters["x_unpaused_walk_stat_list"] = walkListMs > 0 ? unpausedMs / walkListMs : 0;
  state.counters["walk_paused_cpu_ms"] = walkPausedMs / runs;
  state.counters["x_walk_paused"] = walkPausedMs > 0 ? scanMs / walkPausedMs : 0;
  state.counters["pauses_alone_cpu_ms"] = pausesMs;
  state.counters["x_find_stat_net"] = findStatMs > 0 ? (scanMs / runs - pausesMs) / (findStatMs / runs) : 0;
  // The least a listing with the scan's records and pauses costs here, over find's with stat.
  state.counters["x_find_stat_floor"] = findStatMs > 0 ? walkPausedMs / findStatMs : 0;
}
BENCHMARK(ScanOnly)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// The scan without its pauses beside the unpaced walk with the same two calls per entry, alternated in
// the same run (each iteration: one of each), so that the ratio compares like with like on a machine
// whose load changes; short enough to profile (perf record) the scan's own work per entry.
void ScanUnpaced(benchmark::State& state) {
  ScanSetup scan(state.range(0));
  const DWORD pause = DirectoryScanHandler::SetThrottlePauseForTests(0);
  double scanMs = 0, walkMs = 0;
  for (auto _ : state) {
    scanMs += scan.Scan();
    bench::WalkCounts walked;
    const double began = ThreadCpuMs();
    bench::PlainWalk(AT_FDCWD, scan.found.c_str(), true, false, walked);
    walkMs += ThreadCpuMs() - began;
  }
  DirectoryScanHandler::SetThrottlePauseForTests(pause);
  const double runs = static_cast<double>(state.iterations());
  state.counters["scan_unpaused_cpu_ms"] = scanMs / runs;
  state.counters["walk_stat_list_cpu_ms"] = walkMs / runs;
  state.counters["x_unpaused_walk_stat_list"] = walkMs > 0 ? scanMs / walkMs : 0;
}
BENCHMARK(ScanUnpaced)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

void LoadFreshFolder(benchmark::State& state) {
  Setup();
  std::vector<FolderBrowser::FileInfo> files(20000);
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].attributes = 0x20;
    files[i].name = files[i].shortName = "file" + std::to_string(i) + ".txt";
    files[i].writeTime = 1000;
  }
  for (auto _ : state) {
    Node root(L"S:\\");
    FolderBrowser::FileInfo folder;
    folder.attributes = 0x10;
    folder.name = folder.shortName = "Big";
    Node* big = root.AddChild(new Node(folder));
    benchmark::DoNotOptimize(big->InsertFiles(L"\\", files));
  }
}
BENCHMARK(LoadFreshFolder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
