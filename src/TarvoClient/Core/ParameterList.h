// CParameterList is the one XML form in which the agent passes a set of named text values: over the
// pipes between the engines, inside server messages, in desktop-integration messages and scoreboard
// reports. Names are unique and kept (and written) in ordinal order of their UTF-16 code units; numbers
// are stored as decimal text and flags as "1" or "0". The form is, byte for byte,
//
//   <?xml version="1.0" encoding="utf-8" ?>LF<request><parameters><a>1</a>LF<b>x&lt;y</b>LF</parameters>LF</request>LF
//
// with values XML-escaped and names and values special-character escaped ("%" as "%25;", see
// EscapeSpecialChars). Parsing does not undo those escapes: readers that need the plain text apply
// UnescapeSpecialChars. Names must be valid XML element names; the list does not check them. A value
// object without locking; a base class whose derived classes read m_Parameters directly.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "StringUtil.h"

class CUtf8Stream;

class CParameterList {
 public:
  using ParameterMap = std::map<std::wstring, std::wstring, Utf16Less>;

  // An empty list, then Parse of the text.
  explicit CParameterList(const std::wstring& xml = std::wstring());
  virtual ~CParameterList();
  CParameterList(const CParameterList&) = default;
  CParameterList& operator=(const CParameterList&) = default;

  // Clears the list and reads the text. Unreadable XML, a root other than "request" or a missing
  // "parameters" child leave the list empty. Each child of "parameters" sets its tag name to its text
  // (a later duplicate wins); a child that is not an element sets the empty name to "".
  void Parse(const std::wstring& xml);

  bool HasParameter(const std::wstring& name) const;
  // Every parameter, in name order.
  const ParameterMap& GetParameters() const { return m_Parameters; }
  // The value, or the default when the name is missing.
  std::wstring GetString(const std::wstring& name, const std::wstring& defaultValue = std::wstring()) const;
  // The value read as a decimal integer (blanks, sign, digits up to the first other character; no
  // digits read 0); the default only when the name is missing. Out-of-range values are clamped.
  int32_t GetInt(const std::wstring& name, int32_t defaultValue = 0) const;
  int64_t GetInt64(const std::wstring& name, int64_t defaultValue = 0) const;
  // True when the value is exactly "true", "1", "yes" or "TRUE".
  bool GetBool(const std::wstring& name) const;

  void SetString(const std::wstring& name, const std::wstring& value);
  void SetInt(const std::wstring& name, int32_t value);
  void SetInt64(const std::wstring& name, int64_t value);
  // "1" or "0".
  void SetBool(const std::wstring& name, bool value);

  // Writes the XML form with this root element, the declaration and the special-character escape.
  void WriteXml(CUtf8Stream& stream, const std::wstring& root) const;
  // The XML form with the root "request" as UTF-8 bytes (line feeds are single bytes).
  std::string ToUtf8() const;
  // The same as wide text.
  std::wstring ToXml() const;

 protected:
  ParameterMap m_Parameters;
};
