// UTF-8 to wide text and back (_S2W, _W2S) beside glibc's iconv doing the same conversion into a
// string sized from the input, for ASCII, mixed European, CJK and emoji texts of a short (a name or a
// path) and a long (a document) size.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <stdexcept>
#include <string>

#include "Core/StringUtil.h"

namespace {

// Pieces repeated up to the wanted size; each is valid UTF-8.
const char* const kPieces[] = {
    "C:\\Users\\Public\\Documents\\report-2014-01-23.txt ",
    "Grüße aus Köln, déjà vu à la française, año nuevo ",
    "東京都の天気は晴れです。数据同步已完成。",
    "\xF0\x9F\x98\x80 \xF0\x9F\x8E\x89 \xF0\x9F\x9A\x80 \xF0\x9F\x91\x8D ",
};
const char* const kNames[] = {"ascii", "european", "cjk", "emoji"};

std::string Text(int kind, size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += kPieces[kind];
  // Cut at a character boundary.
  while (text.size() > bytes && text.size() > 1) {
    size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
    if (m_cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
  }
  ~Iconv() { iconv_close(m_cd); }
  // Converts into out, sized for the worst case and cut to what was written.
  template <class Out>
  void Convert(const void* in, size_t inBytes, Out& out, size_t maxUnits) {
    out.resize(maxUnits);
    char* src = const_cast<char*>(static_cast<const char*>(in));
    char* dst = reinterpret_cast<char*>(out.data());
    size_t left = out.size() * sizeof(out[0]);
    size_t start = left;
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    iconv(m_cd, &src, &inBytes, &dst, &left);
    out.resize((start - left) / sizeof(out[0]));
  }

 private:
  iconv_t m_cd;
};

void SetBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetLabel(kNames[state.range(0)]);
}

void BM_S2W(benchmark::State& state) {
  const std::string text = Text(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    std::wstring wide = _S2W(text);
    benchmark::DoNotOptimize(wide.data());
  }
  SetBytes(state, text.size());
}

void BM_IconvS2W(benchmark::State& state) {
  const std::string text = Text(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  Iconv cd("WCHAR_T", "UTF-8");
  for (auto _ : state) {
    std::wstring wide;
    cd.Convert(text.data(), text.size(), wide, text.size());
    benchmark::DoNotOptimize(wide.data());
  }
  SetBytes(state, text.size());
}

void BM_W2S(benchmark::State& state) {
  const std::wstring wide = _S2W(Text(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1))));
  const size_t bytes = _W2S(wide).size();
  for (auto _ : state) {
    std::string narrow = _W2S(wide);
    benchmark::DoNotOptimize(narrow.data());
  }
  SetBytes(state, bytes);
}

void BM_IconvW2S(benchmark::State& state) {
  const std::wstring wide = _S2W(Text(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1))));
  const size_t bytes = _W2S(wide).size();
  Iconv cd("UTF-8", "WCHAR_T");
  for (auto _ : state) {
    std::string narrow;
    cd.Convert(wide.data(), wide.size() * sizeof(wchar_t), narrow, wide.size() * 4);
    benchmark::DoNotOptimize(narrow.data());
  }
  SetBytes(state, bytes);
}

// Kind (ascii, european, cjk, emoji) x size in UTF-8 bytes.
void Texts(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 4; ++kind)
    for (int bytes : {48, 16384, 1 << 20}) b->Args({kind, bytes});
}

BENCHMARK(BM_S2W)->Apply(Texts);
BENCHMARK(BM_IconvS2W)->Apply(Texts);
BENCHMARK(BM_W2S)->Apply(Texts);
BENCHMARK(BM_IconvW2S)->Apply(Texts);

}  // namespace

BENCHMARK_MAIN();
