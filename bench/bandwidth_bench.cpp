// The cost of metering one sent block (COutboundBandwidthControl::RequestToSend, under a limit the run
// never reaches) and one received block (CInboundBandwidthControl::AddBytes), beside the least a
// per-second meter does: take a lock, read the tick count and add to a counter.
#include <benchmark/benchmark.h>

#include <mutex>

#include "protocol/network/BandwidthControl.h"
#include "win_thread.h"

namespace {

constexpr uint32_t kBlock = 64;

void BM_RequestToSend(benchmark::State& state) {
  COutboundBandwidthControl outbound;
  outbound.SetLimit(0xFFFFFFFFu);
  for (auto _ : state) benchmark::DoNotOptimize(outbound.RequestToSend(kBlock));
}

void BM_InboundAddBytes(benchmark::State& state) {
  CInboundBandwidthControl inbound;
  for (auto _ : state) inbound.AddBytes(kBlock);
  benchmark::DoNotOptimize(inbound.GetRate(0));
}

void BM_LockedTickCounter(benchmark::State& state) {
  std::mutex lock;
  uint64_t second = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(lock);
    const uint64_t now = GetTickCount() / 1000;
    if (now != second) {
      second = now;
      bytes = 0;
    }
    bytes += kBlock;
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_RequestToSend);
BENCHMARK(BM_InboundAddBytes);
BENCHMARK(BM_LockedTickCounter);

}  // namespace

BENCHMARK_MAIN();
