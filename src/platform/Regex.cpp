#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include "StringsInternal.h"
#include "win_regex.h"

static_assert(sizeof(wchar_t) == 4, "wide text is searched with the 32-bit PCRE2 library");

namespace platform {

namespace {
// Bounds of one search. Ordinary expressions over a path stay far below them; nested quantifiers over
// a long text reach them within milliseconds instead of running for minutes.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 50000;

// Distinct expressions kept compiled. The server replaces its rules as a whole, so old ones stop being
// asked for; when the cache is full it starts again (objects keep what they hold).
constexpr size_t kCacheSize = 1024;

const uint32_t kCompileOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
}  // namespace

struct CompiledRegex {
  pcre2_code_8* code8 = nullptr;
  pcre2_code_32* code32 = nullptr;
  std::string pattern;  // UTF-8, for the one line said when a search reaches a limit
  std::string error;    // why it did not compile; empty when it did
  mutable std::atomic<bool> limitSaid{false};

  ~CompiledRegex() {
    pcre2_code_free_8(code8);
    pcre2_code_free_32(code32);
  }
};

namespace {
std::string CompileError(int code, size_t offset) {
  PCRE2_UCHAR8 text[256];
  if (pcre2_get_error_message_8(code, text, sizeof text) < 0) text[0] = 0;
  return "at offset " + std::to_string(offset) + ": " + reinterpret_cast<const char*>(text);
}

std::shared_ptr<CompiledRegex> Compile8(const std::string& pattern, uint32_t options) {
  auto compiled = std::make_shared<CompiledRegex>();
  compiled->pattern = pattern;
  int code = 0;
  PCRE2_SIZE offset = 0;
  compiled->code8 = pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(pattern.data()), pattern.size(), options,
                                    &code, &offset, nullptr);
  if (!compiled->code8) compiled->error = CompileError(code, offset);
  return compiled;
}

std::shared_ptr<CompiledRegex> Compile32(const std::wstring& pattern, uint32_t options) {
  auto compiled = std::make_shared<CompiledRegex>();
  compiled->pattern = WideToUtf8(pattern.data(), pattern.size());
  int code = 0;
  PCRE2_SIZE offset = 0;
  compiled->code32 = pcre2_compile_32(reinterpret_cast<PCRE2_SPTR32>(pattern.data()), pattern.size(), options,
                                      &code, &offset, nullptr);
  if (!compiled->code32) compiled->error = CompileError(code, offset);
  return compiled;
}

// The compiled form of (width, options, pattern), compiled on first use. The key holds the pattern's
// code units as bytes after a width and options prefix, so wide and narrow entries never meet.
template <typename Text, typename CompileFn>
std::shared_ptr<const CompiledRegex> Cached(char width, const Text& pattern, unsigned options, CompileFn compile) {
  uint32_t pcreOptions = kCompileOptions | ((options & REGEX_IGNORECASE) ? PCRE2_CASELESS : 0);
  std::string key(1, width);
  key += static_cast<char>(options & REGEX_IGNORECASE);
  key.append(reinterpret_cast<const char*>(pattern.data()), pattern.size() * sizeof(pattern[0]));

  static std::mutex lock;  // guards cache
  static std::unordered_map<std::string, std::shared_ptr<const CompiledRegex>> cache;
  std::lock_guard<std::mutex> guard(lock);
  auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  if (cache.size() >= kCacheSize) cache.clear();
  // Compiling under the lock keeps one compilation per expression; it takes microseconds.
  std::shared_ptr<const CompiledRegex> compiled = compile(pattern, pcreOptions);
  cache.emplace(std::move(key), compiled);
  return compiled;
}

void SayLimitOnce(const CompiledRegex& compiled) {
  if (!compiled.limitSaid.exchange(true))
    std::fprintf(stderr, "platform: the regular expression \"%s\" reached its match limit; taken as no match\n",
                 compiled.pattern.c_str());
}

// One search's outcome: a match, no match, or a limit reached (said once, no match).
bool Outcome(int rc, const CompiledRegex& compiled) {
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
    SayLimitOnce(compiled);
  return false;
}

struct MatchData8 {
  pcre2_match_context_8* context = pcre2_match_context_create_8(nullptr);
  pcre2_match_data_8* data = pcre2_match_data_create_8(1, nullptr);
  MatchData8() {
    pcre2_set_match_limit_8(context, kMatchLimit);
    pcre2_set_depth_limit_8(context, kDepthLimit);
  }
  ~MatchData8() {
    pcre2_match_data_free_8(data);
    pcre2_match_context_free_8(context);
  }
};

struct MatchData32 {
  pcre2_match_context_32* context = pcre2_match_context_create_32(nullptr);
  pcre2_match_data_32* data = pcre2_match_data_create_32(1, nullptr);
  MatchData32() {
    pcre2_set_match_limit_32(context, kMatchLimit);
    pcre2_set_depth_limit_32(context, kDepthLimit);
  }
  ~MatchData32() {
    pcre2_match_data_free_32(data);
    pcre2_match_context_free_32(context);
  }
};
}  // namespace
}  // namespace platform

CRegexpW::CRegexpW(const std::wstring& pattern, unsigned options)
    : m_code(platform::Cached('W', pattern, options, platform::Compile32)) {}

bool CRegexpW::IsValid() const { return m_code->code32 != nullptr; }

std::wstring CRegexpW::ErrorText() const { return platform::Utf8ToWide(m_code->error.data(), m_code->error.size()); }

bool CRegexpW::Search(const std::wstring& text) const {
  if (!m_code->code32) return false;
  // Match data and limits per thread: a search allocates nothing.
  thread_local platform::MatchData32 match;
  int rc = pcre2_match_32(m_code->code32, reinterpret_cast<PCRE2_SPTR32>(text.data()), text.size(), 0, 0,
                          match.data, match.context);
  return platform::Outcome(rc, *m_code);
}

CRegexpA::CRegexpA(const std::string& pattern, unsigned options)
    : m_code(platform::Cached('A', pattern, options, platform::Compile8)) {}

bool CRegexpA::IsValid() const { return m_code->code8 != nullptr; }

std::string CRegexpA::ErrorText() const { return m_code->error; }

bool CRegexpA::Search(const std::string& text) const {
  if (!m_code->code8) return false;
  thread_local platform::MatchData8 match;
  int rc = pcre2_match_8(m_code->code8, reinterpret_cast<PCRE2_SPTR8>(text.data()), text.size(), 0, 0, match.data,
                         match.context);
  return platform::Outcome(rc, *m_code);
}
