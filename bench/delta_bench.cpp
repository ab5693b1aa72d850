// The delta library beside rdiff (librsync) on the same files in the same run: the signature (hash
// file) of a file, and the delta of a version with 1 % of its 2048-byte blocks changed at scattered
// places. rdiff runs with the same block size, MD4 and the rsync rolling sum (-b 2048 -H md4 -R
// rollsum), so both do the same job; each run is one pass over warm files. The size is
// TARVO_DELTA_BENCH_MB (default 256); the counters give the delta sizes side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "transfer/Lfs.h"

namespace {

const std::string kFolder = "/tmp/tarvo-delta-bench";

int64_t BenchBytes() {
  const char* mb = std::getenv("TARVO_DELTA_BENCH_MB");
  return (mb ? std::atoll(mb) : 256) << 20;
}

std::wstring Win(const std::string& name) {
  std::string path = "C:" + kFolder + "/" + name;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return std::wstring(path.begin(), path.end());
}

std::string Posix(const std::string& name) { return kFolder + "/" + name; }

// old.bin (random) and new.bin (one byte changed in every 100th block, at a varying place in it).
void MakeFiles() {
  static bool made = false;
  if (made) return;
  made = true;
  std::filesystem::create_directories(kFolder);
  const int64_t size = BenchBytes();
  std::mt19937_64 random(42);
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = random();
    memcpy(&bytes[static_cast<size_t>(i)], &v, 8);
  }
  std::ofstream(Posix("old.bin"), std::ios::binary).write(bytes.data(), size);
  for (int64_t block = 37; block * 2048 < size; block += 100) bytes[static_cast<size_t>(block * 2048 + block % 2048)] ^= 0x5A;
  std::ofstream(Posix("new.bin"), std::ios::binary).write(bytes.data(), size);
  lfs::ClfsDummyClient client;
  lfsConfig config;
  config.client = &client;
  config.verbose = false;
  lfs::istream_type in(Win("old.bin"));
  lfs::ostream_type out(Win("old.hash"));
  lfs::getFileHash(in, out, config);
  std::system(("rdiff -f -b 2048 -H md4 -R rollsum signature " + Posix("old.bin") + " " + Posix("old.sig")).c_str());
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

void BM_LfsSignature(benchmark::State& state) {
  MakeFiles();
  lfs::ClfsDummyClient client;
  lfsConfig config;
  config.client = &client;
  config.verbose = false;
  for (auto _ : state) {
    lfs::istream_type in(Win("old.bin"));
    lfs::ostream_type out(Win("bench.hash"));
    lfs::getFileHash(in, out, config);
  }
  state.SetBytesProcessed(state.iterations() * BenchBytes());
  state.counters["signature_bytes"] = static_cast<double>(std::filesystem::file_size(Posix("bench.hash")));
}

void BM_RdiffSignature(benchmark::State& state) {
  MakeFiles();
  for (auto _ : state) Run("rdiff -f -b 2048 -H md4 -R rollsum signature " + Posix("old.bin") + " " + Posix("bench.sig"));
  state.SetBytesProcessed(state.iterations() * BenchBytes());
  state.counters["signature_bytes"] = static_cast<double>(std::filesystem::file_size(Posix("bench.sig")));
}

void LfsDelta(benchmark::State& state, int mode) {
  MakeFiles();
  lfs::ClfsDummyClient client;
  lfsConfig config;
  config.client = &client;
  config.verbose = false;
  config.SetMode(mode);
  for (auto _ : state) {
    uint8_t md5[16];
    lfs::istream_type in(Win("new.bin")), old(Win("old.hash"));
    lfs::ostream_type hash(Win("new.hash")), delta(Win("bench.delta"));
    if (!lfs::getFileDiff(in, old, hash, delta, config, md5)) state.SkipWithError("not completed");
  }
  state.SetBytesProcessed(state.iterations() * BenchBytes());
  state.counters["delta_bytes"] = static_cast<double>(std::filesystem::file_size(Posix("bench.delta")));
}

void BM_LfsDeltaFast(benchmark::State& state) { LfsDelta(state, 2); }
void BM_LfsDeltaPrecise(benchmark::State& state) { LfsDelta(state, 1); }

void BM_RdiffDelta(benchmark::State& state) {
  MakeFiles();
  for (auto _ : state) Run("rdiff -f delta " + Posix("old.sig") + " " + Posix("new.bin") + " " + Posix("bench.rdelta"));
  state.SetBytesProcessed(state.iterations() * BenchBytes());
  state.counters["delta_bytes"] = static_cast<double>(std::filesystem::file_size(Posix("bench.rdelta")));
}

BENCHMARK(BM_LfsSignature)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RdiffSignature)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LfsDeltaFast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RdiffDelta)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LfsDeltaPrecise)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
