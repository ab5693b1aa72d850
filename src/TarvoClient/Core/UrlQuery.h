// CUrlQuery takes a URL (the program's own URI commands, "settings?a=1&b=x%20y") apart into its base and
// its query parameters, percent-decoded. Names are case-sensitive and unique (a later one replaces an
// earlier one). A value type without locking; never fails.
#pragma once

#include <map>
#include <string>

class CUrlQuery {
 public:
  explicit CUrlQuery(const std::wstring& url);

  // The base is the text up to the first "?" (leading "?" skipped); the rest is split at "&" (empty
  // pieces skipped); "name=value" pieces are trimmed at both ends and the value percent-decoded; a
  // piece without "=" is a name with the empty value.
  void Parse(const std::wstring& url);
  // The value, or "" when the name is missing.
  std::wstring GetParam(const std::wstring& name) const;
  // Whether the base equals the text exactly.
  bool IsCommand(const std::wstring& command) const { return m_base == command; }
  const std::wstring& GetBase() const { return m_base; }
  // The name of the first parameter in name order ("" without parameters): a command's positional
  // argument ("Logging?4" gives "4").
  std::wstring GetFirstName() const { return m_params.empty() ? std::wstring() : m_params.begin()->first; }
  // Every parameter, by name.
  const std::map<std::wstring, std::wstring>& GetParams() const { return m_params; }

 private:
  std::wstring m_base;
  std::map<std::wstring, std::wstring> m_params;
};

// The text with each "%" and the two characters after it turned into one byte of its UTF-8 form ("+"
// stays as it is), read back up to the first NUL byte. A "%" without two characters after it is kept.
std::wstring UrlDecode(const std::wstring& text);

// 0-9 for "0"-"9", 10-15 for "A"-"F" and "a"-"f", 0 for every other character.
int HexDigitValue(wchar_t ch);
