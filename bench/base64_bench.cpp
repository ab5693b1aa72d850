// Base64Encode and Base64Decode beside OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock writing into a
// string sized from the input, for a short value (a ticket) and a long one (a protected blob).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "Core/Base64.h"

namespace {

// Fills n bytes from a linear congruential generator with a fixed seed, so runs of the same size
// work on identical data. Each byte is bits 16 to 23 of the state, because the low bits repeat
// quickly: the lowest byte has a period of only 256.
std::string Bytes(size_t n) {
  std::string data(n, '\0');
  uint32_t x = 777;
  for (auto& b : data) {
    x = x * 1103515245 + 12345;
    b = static_cast<char>(x >> 16);
  }
  return data;
}

void BM_Encode(benchmark::State& state) {
  const std::string data = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = Base64Encode(data);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_EvpEncode(benchmark::State& state) {
  const std::string data = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Allocated inside the loop so that its cost is timed. 48 bytes give 50 / 3 * 4 + 1 = 65; the
    // extra one holds the terminating NUL that EVP_EncodeBlock writes.
    std::string text((data.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    // The returned count leaves out the NUL, so 65 shrinks to 64.
    text.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Decode(benchmark::State& state) {
  const std::string text = Base64Encode(Bytes(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    std::string data = Base64Decode(text);
    benchmark::DoNotOptimize(data.data());
  }
  // Counts decoded bytes, not text length, so the rate compares with encoding.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_EvpDecode(benchmark::State& state) {
  const std::string text = Base64Encode(Bytes(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    std::string data(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(data.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // The count includes padding as zero bytes: 87384 characters give 65538, not 65536.
    data.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// 48 divides by 3 and needs no padding; 65536 leaves one byte over.
BENCHMARK(BM_Encode)->Arg(48)->Arg(65536);
BENCHMARK(BM_EvpEncode)->Arg(48)->Arg(65536);
BENCHMARK(BM_Decode)->Arg(48)->Arg(65536);
BENCHMARK(BM_EvpDecode)->Arg(48)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
