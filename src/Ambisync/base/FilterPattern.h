// Name patterns of the engine's filter configuration. A pattern record holds its pattern text, a
// second text (used by the prefix and suffix operations; empty as the library builds its patterns)
// and its match operation; the filter configuration makes one record per pattern text, with the
// wildcard match, and asks each with Match.
//
// The wildcard match is the library's own, a copy beside the Windows layer's PathMatchSpecA on purpose
// (the library keeps its own rules and case mapping, whatever host loads it): "*" matches any run of
// characters (also across "\"), "?" exactly one character, letters compare without regard to case
// (Unicode simple lower-case mapping), "[" is an ordinary character, "*.*" matches every name, and ";"
// separates a list of patterns (leading blanks of each skipped). Characters are UTF-8 code points; a
// byte that is not valid UTF-8 counts as one character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

// A pattern or ";"-separated list of patterns taken apart and case-folded once, for matching many
// names (see above).
class CWildcardSpec {
 public:
  explicit CWildcardSpec(const std::string& spec);

  // Whether the name matches one of the patterns; never for an empty spec.
  bool Matches(const std::string& name) const;

 private:
  bool m_matchesAll = false;                      // one of the patterns is "*.*"
  std::vector<std::vector<int32_t>> m_patterns;   // the other patterns' characters, folded
};

}  // namespace tarvo

namespace tarvo::sync {

class CFilterPattern;

// A match operation: the pattern record, the name and a start offset into the name.
using MatchOperation = bool (*)(const CFilterPattern& pattern, const std::string& name, uint32_t offset);

class CFilterPattern {
 public:
  // The record of one pattern text: that text, an empty second text and the wildcard match.
  explicit CFilterPattern(std::string pattern);
  CFilterPattern(std::string pattern, std::string second, MatchOperation match);

  // The record's match operation applied to the name from its start; the offset given is not passed on.
  bool Match(const std::string& name, uint32_t offset = 0) const;

  const std::string& Pattern() const { return m_pattern; }
  const std::string& Second() const { return m_second; }
  // The pattern text ready for the wildcard match, folded when the record was made.
  const CWildcardSpec& Wildcards() const { return m_wildcards; }

 private:
  std::string m_pattern;
  std::string m_second;
  MatchOperation m_match;
  CWildcardSpec m_wildcards;
};

}  // namespace tarvo::sync

namespace tarvo {

// The wildcard test of a name against a pattern or a ";"-separated list of patterns (see above). An
// empty pattern matches nothing. CWildcardSpec does the same for many names without folding the
// pattern again for each.
bool MatchWildcardSpec(const std::string& spec, const std::string& name);

// The wildcard test of the name against the record's pattern text (folded once, with the record); the
// offset is not used.
bool MatchPattern(const sync::CFilterPattern& pattern, const std::string& name, uint32_t offset);
// True for every name.
bool MatchAll(const sync::CFilterPattern& pattern, const std::string& name, uint32_t offset);
// True when the name from the offset on begins with the second text (ASCII letters without case).
bool MatchPrefix(const sync::CFilterPattern& pattern, const std::string& name, uint32_t offset);
// True when the name from the offset on ends with the second text (ASCII letters without case).
bool MatchSuffix(const sync::CFilterPattern& pattern, const std::string& name, uint32_t offset);

}  // namespace tarvo
