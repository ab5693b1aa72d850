// Folder scans loaded into a share tree, beside the reference `find -type f | wc -l` over the same
// tree in the same run. The tree is generated once in /tmp (TARVO_BENCH_TREE overrides the place):
// 2,000 folders of 100 empty files each, 200,000 files, reached as drive S:.
//   ScanAndLoad: the scanner's request on the tree, then the result loaded into a fresh share tree.
//   ScanOnly: the scan without the load.
//   FindReference: find(1) listing the same files.
//   FindStatReference: find(1) printing each entry's size, time and type (one stat per entry, as a
//   listing that gives sizes and times needs).
//   LoadFreshFolder: a fresh scan of one 20,000-file folder loaded into a folder node (no disk).
// The product's yields (the scan's 50 ms every 50 entries, the tree walks' 10 ms every 800) are set to
// no pause here: they are fixed waits, the same for any implementation, and would bury the work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Core/CSleepThrottle.h"
#include "FileSystem/FileScanner.h"
#include "FileSystem/Storage.h"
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
    setenv("TARVO_DRIVE_S", TreeRoot().c_str(), 1);
    platform::ReloadSettings();
    DirectoryScanHandler::SetThrottlePauseForTests(0);
    delete new Node(L"first");  // reads the throttle settings once, then the pause is taken away
    g_NodeWalkThrottle().Reset(800, 0);
    return true;
  }();
  (void)ready;
}

void ScanAndLoad(benchmark::State& state) {
  Setup();
  CFileScanner scanner(nullptr);
  size_t files = 0;
  for (auto _ : state) {
    DirectoryScanHandler(&scanner, L"S:\\Share").Execute(nullptr);
    std::wstring folder;
    std::unique_ptr<ScanResultMap> result;
    scanner.TakeCompletedScan(folder, result);
    Storage storage;
    storage.SetShareRoot(L"S:\\Share", L":bench");
    uint64_t loaded = 0;
    ScanData data{folder, result.get(), &loaded, nullptr};
    storage.LoadThreadedScanData(data);
    files = loaded;
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(ScanAndLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// The scan alone, to tell its share of ScanAndLoad.
void ScanOnly(benchmark::State& state) {
  Setup();
  CFileScanner scanner(nullptr);
  for (auto _ : state) {
    DirectoryScanHandler(&scanner, L"S:\\Share").Execute(nullptr);
    scanner.DropScan(L"S:\\Share");
  }
}
BENCHMARK(ScanOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void FindReference(benchmark::State& state) {
  Setup();
  std::string command = "find '" + TreeRoot() + "/Share' -type f | wc -l";
  long files = 0;
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe || std::fscanf(pipe, "%ld", &files) != 1) state.SkipWithError("find failed");
    if (pipe) pclose(pipe);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(FindReference)->Unit(benchmark::kMillisecond)->Iterations(3);

void FindStatReference(benchmark::State& state) {
  Setup();
  std::string command = "find '" + TreeRoot() + "/Share' -printf '%s %T@ %y\\n' | wc -l";
  long entries = 0;
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe || std::fscanf(pipe, "%ld", &entries) != 1) state.SkipWithError("find failed");
    if (pipe) pclose(pipe);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(FindStatReference)->Unit(benchmark::kMillisecond)->Iterations(3);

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
