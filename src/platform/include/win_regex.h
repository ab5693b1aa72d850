// Stands in for the regular-expression kit (Perl-like expressions searched for anywhere in a text) over
// PCRE2: the 32-bit library for wide text, the 8-bit one for narrow (UTF-8) text, always with UTF.
// Differs: an expression is compiled once per pattern and options and shared by every object made from
// it; a search that reaches the match or depth limit (catastrophic backtracking) counts as no match and
// is said once per expression on stderr; an expression that does not compile matches nothing.
#pragma once

#include <memory>
#include <string>

// Options of CRegexpW/CRegexpA; 0 is a case-sensitive search.
constexpr unsigned REGEX_IGNORECASE = 1;

namespace platform {
struct CompiledRegex;  // the compiled expression, shared through the layer's cache
}

// A wide regular expression. Cheap to copy; const operations are safe from any number of threads.
class CRegexpW {
 public:
  CRegexpW(const std::wstring& pattern, unsigned options = 0);

  // False when the expression did not compile (it then matches nothing); ErrorText says why.
  bool IsValid() const;
  std::wstring ErrorText() const;

  // True when the expression matches somewhere in text (it may anchor itself with ^ or $). Text that is
  // not valid Unicode is searched in its valid parts.
  bool Search(const std::wstring& text) const;

 private:
  std::shared_ptr<const platform::CompiledRegex> m_code;
};

// The same over narrow UTF-8 text (file names as the sync library keeps them).
class CRegexpA {
 public:
  CRegexpA(const std::string& pattern, unsigned options = 0);

  bool IsValid() const;
  std::string ErrorText() const;
  bool Search(const std::string& text) const;

 private:
  std::shared_ptr<const platform::CompiledRegex> m_code;
};
