// Cost of one log line (file opened and closed per line) and of a line dropped by the level pre-check.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Core/LogFile.h"
#include "platform_settings.h"

namespace {

struct BenchLog {
  std::string folder;
  LogFile sink;
  BenchLog() {
    folder = std::filesystem::temp_directory_path().string() + "/tarvo-bench-log";
    std::filesystem::create_directories(folder);
    setenv("TARVO_DRIVE_C", folder.c_str(), 1);
    platform::ReloadSettings();
    sink.SetFile(L"C:\\bench.log", 1 << 30);
  }
  ~BenchLog() { std::filesystem::remove_all(folder); }
};

void BM_WrittenLine(benchmark::State& state) {
  BenchLog log;
  LogClient client(L"BEN");
  for (auto _ : state) client.Info(L"a line of ordinary length for the benchmark");
}
BENCHMARK(BM_WrittenLine);

void BM_DroppedByLevel(benchmark::State& state) {
  BenchLog log;
  log.sink.SetLevel(3);
  for (auto _ : state) {
    if (LogLevelEnabled(5)) LogClient(L"BEN").Trace(L"never built");
  }
}
BENCHMARK(BM_DroppedByLevel);

}  // namespace

BENCHMARK_MAIN();
