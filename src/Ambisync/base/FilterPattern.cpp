#include "base/FilterPattern.h"

#include <utf8proc.h>

#include <utility>
#include <vector>

#include "base/Utf8NoCase.h"

namespace tarvo::sync {

CFilterPattern::CFilterPattern(std::string pattern) : CFilterPattern(std::move(pattern), std::string(), &MatchPattern) {}

CFilterPattern::CFilterPattern(std::string pattern, std::string second, MatchOperation match)
    : m_pattern(std::move(pattern)), m_second(std::move(second)), m_match(match), m_wildcards(m_pattern) {}

bool CFilterPattern::Match(const std::string& name, uint32_t /*offset*/) const { return m_match(*this, name, 0); }

}  // namespace tarvo::sync

namespace tarvo {

namespace {

// The folded character at a byte offset of a UTF-8 text and the bytes it takes: code points
// lower-cased; a byte that does not start a valid sequence stands for the negative of its value, so
// it equals only the same byte. ASCII bytes fold without the library.
inline int32_t FoldedCharacterAt(const utf8proc_uint8_t* bytes, size_t length, size_t pos, size_t& step) {
  const utf8proc_uint8_t byte = bytes[pos];
  if (byte < 0x80) {
    step = 1;
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
  }
  utf8proc_int32_t cp = 0;
  const utf8proc_ssize_t taken = utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(length - pos), &cp);
  if (taken <= 0) {
    step = 1;
    return -static_cast<int32_t>(byte);
  }
  step = static_cast<size_t>(taken);
  return utf8proc_tolower(cp);
}

// The folded characters of a UTF-8 text (a pattern, folded once).
std::vector<int32_t> FoldedCharacters(const char* text, size_t length) {
  std::vector<int32_t> out;
  out.reserve(length);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text);
  for (size_t pos = 0, step = 0; pos < length; pos += step) out.push_back(FoldedCharacterAt(bytes, length, pos, step));
  return out;
}

// The folded character of an ASCII text at an index, the same as FoldedCharacters gives for it.
struct AsciiText {
  const unsigned char* bytes;
  size_t length;
  size_t size() const { return length; }
  int32_t operator[](size_t i) const { return bytes[i] >= 'A' && bytes[i] <= 'Z' ? bytes[i] + ('a' - 'A') : bytes[i]; }
};

// One pattern against the name: greedy "*" with a return to the last star on a mismatch.
template <class Pattern, class Name>
bool MatchOne(const Pattern& pattern, const Name& name) {
  size_t p = 0, n = 0;
  size_t starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The same match against a UTF-8 name read in place: each character is folded as the match reaches it
// (only characters outside ASCII need the library), so a name costs neither a decoded copy nor an
// allocation. Equal to MatchOne on the name's folded characters.
template <class Pattern>
bool MatchOneUtf8(const Pattern& pattern, const std::string& text) {
  const auto* name = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const size_t length = text.size();
  size_t p = 0, n = 0;
  size_t starP = std::string::npos, starN = 0;
  while (n < length) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
      continue;
    }
    size_t step = 0;
    const int32_t c = FoldedCharacterAt(name, length, n, step);
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == c)) {
      ++p;
      n += step;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      FoldedCharacterAt(name, length, starN, step);
      n = starN += step;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Calls take(start, length) for each pattern of a ";"-separated list, leading blanks skipped, empty
// ones left out, until it returns true; true when "*.*" (which matches every name) is among them before
// that. Returns whether it was stopped.
template <class Take>
bool ForEachPattern(const std::string& spec, Take take) {
  size_t start = 0;
  while (start <= spec.size()) {
    size_t end = spec.find(';', start);
    if (end == std::string::npos) end = spec.size();
    size_t first = start;
    while (first < end && spec[first] == ' ') ++first;
    if (first < end) {
      if (spec.compare(first, end - first, "*.*") == 0) return true;
      if (take(first, end - first)) return true;
    }
    start = end + 1;
  }
  return false;
}

bool AsciiEqualNoCase(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return true;
}

}  // namespace

CWildcardSpec::CWildcardSpec(const std::string& spec) {
  m_matchesAll = ForEachPattern(spec, [this, &spec](size_t start, size_t length) {
    m_patterns.push_back(FoldedCharacters(spec.data() + start, length));
    return false;
  });
  // Every name matches, so whatever else the list holds no longer matters.
  if (m_matchesAll) m_patterns.clear();
}

bool CWildcardSpec::Matches(const std::string& name) const {
  if (m_matchesAll) return true;
  if (m_patterns.empty()) return false;
  // An ASCII name folds byte by byte as it is read; any other character by character, in place.
  if (IsAsciiText(name.data(), name.size())) {
    const AsciiText ascii{reinterpret_cast<const unsigned char*>(name.data()), name.size()};
    for (const std::vector<int32_t>& pattern : m_patterns) {
      if (MatchOne(pattern, ascii)) return true;
    }
    return false;
  }
  for (const std::vector<int32_t>& pattern : m_patterns) {
    if (MatchOneUtf8(pattern, name)) return true;
  }
  return false;
}

bool MatchWildcardSpec(const std::string& spec, const std::string& name) {
  // An ASCII spec folds byte by byte as it is read, and so does an ASCII name; any other name folds
  // character by character, in place. Only a spec outside ASCII is folded ahead.
  if (!IsAsciiText(spec.data(), spec.size())) return CWildcardSpec(spec).Matches(name);
  const auto* bytes = reinterpret_cast<const unsigned char*>(spec.data());
  if (IsAsciiText(name.data(), name.size())) {
    const AsciiText ascii{reinterpret_cast<const unsigned char*>(name.data()), name.size()};
    return ForEachPattern(spec, [bytes, &ascii](size_t start, size_t length) {
      return MatchOne(AsciiText{bytes + start, length}, ascii);
    });
  }
  return ForEachPattern(spec, [bytes, &name](size_t start, size_t length) {
    return MatchOneUtf8(AsciiText{bytes + start, length}, name);
  });
}

bool MatchPattern(const sync::CFilterPattern& pattern, const std::string& name, uint32_t /*offset*/) {
  return pattern.Wildcards().Matches(name);
}

bool MatchAll(const sync::CFilterPattern& /*pattern*/, const std::string& /*name*/, uint32_t /*offset*/) {
  return true;
}

bool MatchPrefix(const sync::CFilterPattern& pattern, const std::string& name, uint32_t offset) {
  const std::string& prefix = pattern.Second();
  size_t from = offset < name.size() ? offset : name.size();
  if (name.size() - from < prefix.size()) return false;
  return AsciiEqualNoCase(name.data() + from, prefix.data(), prefix.size());
}

bool MatchSuffix(const sync::CFilterPattern& pattern, const std::string& name, uint32_t offset) {
  const std::string& suffix = pattern.Second();
  size_t from = offset < name.size() ? offset : name.size();
  if (name.size() - from < suffix.size()) return false;
  return AsciiEqualNoCase(name.data() + name.size() - suffix.size(), suffix.data(), suffix.size());
}

}  // namespace tarvo
