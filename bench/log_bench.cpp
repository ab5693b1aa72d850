// Cost of one log line (the file stays open, each line written to it before the call returns) beside
// libc appending the same bytes to an open file with fputs and fflush per line, and with fopen, fputs
// and fclose per line, in the same folder; the same from four threads at once into one file; and of a
// line dropped by the level pre-check.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Core/LogFile.h"
#include "platform_settings.h"

namespace {

struct BenchLog {
  std::string root;
  std::string folder;  // the log's
  LogFile sink;
  BenchLog() {
    root = std::filesystem::temp_directory_path().string() + "/tarvo-bench-log";
    folder = root + "/logs";
    std::filesystem::create_directories(folder);
    setenv("TARVO_DRIVE_C", root.c_str(), 1);
    platform::ReloadSettings();
    // A log in a folder of the drive, as the configuration folder's is.
    sink.SetFile(L"C:\\logs\\TarvoClient.log", 1 << 30);
  }
  ~BenchLog() { std::filesystem::remove_all(root); }
};

void BM_WrittenLine(benchmark::State& state) {
  BenchLog log;
  LogClient client(L"BEN");
  for (auto _ : state) client.Info(L"a line of ordinary length for the benchmark");
}
BENCHMARK(BM_WrittenLine);

// The reference: the bytes of a written line (timestamp, level, thread id, channel, text, CR LF).
void BM_FopenFputsFclose(benchmark::State& state) {
  BenchLog log;
  const std::string path = log.folder + "/reference.log";
  const char* line = "2014-01-23 01:34:56.789 Inf 000a1c BEN a line of ordinary length for the benchmark\r\n";
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "a+");
    if (!file) {
      state.SkipWithError("fopen failed");
      break;
    }
    std::fputs(line, file);
    std::fclose(file);
  }
}
BENCHMARK(BM_FopenFputsFclose);

// The reference of a file kept open: each line handed to the file at once.
void BM_FputsFflush(benchmark::State& state) {
  BenchLog log;
  const std::string path = log.folder + "/reference-open.log";
  const char* line = "2014-01-23 01:34:56.789 Inf 000a1c BEN a line of ordinary length for the benchmark\r\n";
  FILE* file = std::fopen(path.c_str(), "a+");
  if (!file) {
    state.SkipWithError("fopen failed");
    return;
  }
  for (auto _ : state) {
    std::fputs(line, file);
    std::fflush(file);
  }
  std::fclose(file);
}
BENCHMARK(BM_FputsFflush);

// Four threads logging at once into one sink, beside four threads appending to one open file with
// fputs and fflush (libc's own lock around each). The figure is each thread's time a line.
void BM_WrittenLineFourThreads(benchmark::State& state) {
  static BenchLog* log = nullptr;
  if (state.thread_index() == 0) log = new BenchLog;
  LogClient client(L"BEN");
  for (auto _ : state) client.Info(L"a line of ordinary length for the benchmark");
  if (state.thread_index() == 0) {
    delete log;
    log = nullptr;
  }
}
BENCHMARK(BM_WrittenLineFourThreads)->Threads(4)->UseRealTime();

void BM_FputsFflushFourThreads(benchmark::State& state) {
  static BenchLog* log = nullptr;
  static FILE* file = nullptr;
  if (state.thread_index() == 0) {
    log = new BenchLog;
    file = std::fopen((log->folder + "/reference-threads.log").c_str(), "a+");
  }
  const char* line = "2014-01-23 01:34:56.789 Inf 000a1c BEN a line of ordinary length for the benchmark\r\n";
  for (auto _ : state) {
    std::fputs(line, file);
    std::fflush(file);
  }
  if (state.thread_index() == 0) {
    std::fclose(file);
    delete log;
    log = nullptr;
  }
}
BENCHMARK(BM_FputsFflushFourThreads)->Threads(4)->UseRealTime();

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
