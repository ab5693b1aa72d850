// Reading settings numbers: the layer's _wtoi (clamping as the MSVC run time does) beside the C
// library's wcstol cast to int, which the settings code used before and which wraps beyond int.
#include <benchmark/benchmark.h>

#include <cwchar>

#include "win_crt.h"

namespace {

// Values as the configuration holds them: small counts, limits, a negative, blanks, text, one beyond int.
const wchar_t* const kTexts[] = {L"0", L"42", L"-1", L"300", L" 86399", L"2147483647", L"5368709120", L"abc"};

void BM_LayerWtoi(benchmark::State& state) {
  for (auto _ : state) {
    int sum = 0;
    for (const wchar_t* text : kTexts) sum += _wtoi(text);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizeof kTexts / sizeof kTexts[0]));
}
BENCHMARK(BM_LayerWtoi);

void BM_ReferenceWcstol(benchmark::State& state) {
  for (auto _ : state) {
    int sum = 0;
    for (const wchar_t* text : kTexts) sum += static_cast<int>(std::wcstol(text, nullptr, 10));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizeof kTexts / sizeof kTexts[0]));
}
BENCHMARK(BM_ReferenceWcstol);

}  // namespace

BENCHMARK_MAIN();
