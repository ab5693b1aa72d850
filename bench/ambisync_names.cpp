// The sync library's name comparison and wildcard match beside the C library's counterparts, on the
// same names in the same run: CompareUtf8NoCase against strcasecmp on ASCII names (the bulk of what the
// collation "utf8ci" sees), and the wildcard match (the free function and a pattern record built once)
// against fnmatch with FNM_CASEFOLD, on ASCII names and on names with an accented letter.
#include <benchmark/benchmark.h>

#include <fnmatch.h>
#include <strings.h>

#include <clocale>

#include <string>
#include <utility>
#include <vector>

#include "base/FilterPattern.h"
#include "base/Utf8NoCase.h"

namespace {

const char* const kNames[] = {
    "Quarterly Report 2023.docx", "IMG_20230512_101530.jpg", "~$budget.xlsx",       "notes.txt",
    "Project Plan (final).pptx",  "archive.tar.gz",          "README.md",           "index.html",
    "Thumbs.db",                  "invoice-000123.pdf",      "Meeting minutes.doc", "setup.exe",
    "photo_0001.JPG",             "photo_0002.JPG",          "desktop.ini",         "budget.xlsx",
    "draft.tmp",                  "report.docx",             "Report.DOCX",         "a",
    "src",                        "build.log",               "Makefile",            "customer-list.csv",
};

// Pairs as an index meets them: a neighbour in name order, the same name in another case, a prefix.
std::vector<std::pair<std::string, std::string>> ComparePairs(bool withAccents) {
  std::vector<std::string> names(std::begin(kNames), std::end(kNames));
  if (withAccents) {
    for (std::string& name : names) name += "\xC3\xA9";  // one é at the end of every name
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string upper = names[i];
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    pairs.emplace_back(names[i], names[(i + 1) % names.size()]);
    pairs.emplace_back(names[i], upper);
    pairs.emplace_back(names[i], names[i].substr(0, names[i].size() / 2));
  }
  return pairs;
}

template <class Compare>
void RunPairs(benchmark::State& state, bool withAccents, Compare compare) {
  const auto pairs = ComparePairs(withAccents);
  for (auto _ : state) {
    int sum = 0;
    for (const auto& [a, b] : pairs) sum += compare(a, b) < 0;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.size()));
}

int CompareNames(const std::string& a, const std::string& b) {
  return tarvo::CompareUtf8NoCase(a.size(), a.data(), b.size(), b.data());
}

void BM_CompareUtf8NoCase_Ascii(benchmark::State& state) { RunPairs(state, false, CompareNames); }
BENCHMARK(BM_CompareUtf8NoCase_Ascii);

void BM_Reference_strcasecmp(benchmark::State& state) {
  RunPairs(state, false, [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()); });
}
BENCHMARK(BM_Reference_strcasecmp);

// Names outside ASCII take the normalising path; no C library reference compares them the same way.
void BM_CompareUtf8NoCase_Accented(benchmark::State& state) { RunPairs(state, true, CompareNames); }
BENCHMARK(BM_CompareUtf8NoCase_Accented);

// Patterns of the kind a filter configuration holds; each is tried against every name.
const char* const kPatterns[] = {"*.tmp", "~$*", "*.jpg", "thumbs.db", "photo_????.*", "*report*"};

// The names with one accented letter in the middle of each (non-ASCII names take the decoding path).
std::vector<std::string> AccentedNames() {
  std::vector<std::string> names;
  for (const char* name : kNames) {
    std::string accented(name);
    accented.insert(accented.size() / 2, "\xC3\xA9");  // é
    names.push_back(accented);
  }
  return names;
}

template <class Match>
void RunPatterns(benchmark::State& state, Match match, bool accented = false) {
  const std::vector<std::string> names = accented ? AccentedNames() : std::vector<std::string>(std::begin(kNames), std::end(kNames));
  const size_t patternCount = std::size(kPatterns);
  for (auto _ : state) {
    int hits = 0;
    for (size_t p = 0; p < patternCount; ++p) {
      for (const std::string& name : names) hits += match(p, name);
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * patternCount * names.size()));
}

void BM_MatchWildcardSpec(benchmark::State& state) {
  RunPatterns(state, [](size_t p, const std::string& name) { return tarvo::MatchWildcardSpec(kPatterns[p], name); });
}
BENCHMARK(BM_MatchWildcardSpec);

void BM_CFilterPatternMatch(benchmark::State& state) {
  std::vector<tarvo::sync::CFilterPattern> records;
  for (const char* pattern : kPatterns) records.emplace_back(pattern);
  RunPatterns(state, [&records](size_t p, const std::string& name) { return records[p].Match(name); });
}
BENCHMARK(BM_CFilterPatternMatch);

void BM_Reference_fnmatch_casefold(benchmark::State& state) {
  RunPatterns(state, [](size_t p, const std::string& name) {
    return fnmatch(kPatterns[p], name.c_str(), FNM_CASEFOLD) == 0;
  });
}
BENCHMARK(BM_Reference_fnmatch_casefold);

// The same on non-ASCII names; fnmatch then runs in a UTF-8 locale, so that it reads characters.
void BM_MatchWildcardSpec_Accented(benchmark::State& state) {
  RunPatterns(state, [](size_t p, const std::string& name) { return tarvo::MatchWildcardSpec(kPatterns[p], name); }, true);
}
BENCHMARK(BM_MatchWildcardSpec_Accented);

void BM_CFilterPatternMatch_Accented(benchmark::State& state) {
  std::vector<tarvo::sync::CFilterPattern> records;
  for (const char* pattern : kPatterns) records.emplace_back(pattern);
  RunPatterns(state, [&records](size_t p, const std::string& name) { return records[p].Match(name); }, true);
}
BENCHMARK(BM_CFilterPatternMatch_Accented);

void BM_Reference_fnmatch_casefold_Accented(benchmark::State& state) {
  const std::string before = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "C.UTF-8")) {
    state.SkipWithError("no C.UTF-8 locale");
    return;
  }
  RunPatterns(state, [](size_t p, const std::string& name) {
    return fnmatch(kPatterns[p], name.c_str(), FNM_CASEFOLD) == 0;
  }, true);
  setlocale(LC_ALL, before.c_str());
}
BENCHMARK(BM_Reference_fnmatch_casefold_Accented);

// fnmatch in the C locale compares the bytes of an accented letter without folding it: less work than
// ours, a lower bound of what a match of these names can cost.
void BM_Reference_fnmatch_casefold_AccentedBytes(benchmark::State& state) {
  RunPatterns(state, [](size_t p, const std::string& name) {
    return fnmatch(kPatterns[p], name.c_str(), FNM_CASEFOLD) == 0;
  }, true);
}
BENCHMARK(BM_Reference_fnmatch_casefold_AccentedBytes);

}  // namespace

BENCHMARK_MAIN();
