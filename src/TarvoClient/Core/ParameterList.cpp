/*
 * Holds named values as text and converts them to and from the request XML. Setters format into
 * text and the typed getters interpret it at the time of reading, so values from Parse and values
 * set by code are treated alike. GetInt and GetInt64 share ReadDecimal, and both text outputs go
 * through WriteXml.
 */
#include "ParameterList.h"

#include <limits>

#include "Utf8Stream.h"
#include "XMLElement.h"
#include "XMLServices.h"
#include "XmlWriter.h"

namespace {

// Space, or tab to carriage return (codes 9 to 13), independent of the locale.
bool IsBlank(wchar_t ch) { return ch == L' ' || (ch >= L'\t' && ch <= L'\r'); }

// Blanks, an optional sign, then decimal digits up to the first other character; clamped to the range.
int64_t ReadDecimal(const std::wstring& text, int64_t lowest, int64_t highest) {
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  // One sign at most is taken: "-12x" reads -12, but "+-5" stops at the second sign and reads 0.
  bool negative = false;
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) {
    negative = text[at] == L'-';
    ++at;
  }
  // Accumulate as a negative number: its range holds the lowest value.
  int64_t value = 0;
  bool clamped = false;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    int digit = text[at] - L'0';
    // Tests before multiplying, so the next line cannot overflow. Division rounds toward zero,
    // which makes the bound exact: at -922337203685477580 a digit 8 still fits and gives the
    // lowest int64_t, while a digit 9 clamps.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
      clamped = true;
      break;
    }
    value = value * 10 - digit;
  }
  if (clamped) return negative ? lowest : highest;
  if (!negative) {
    // This also catches the lowest int64_t, which could not be negated below. For int32_t,
    // "2147483648" is held as -2147483648, is below -2147483647 and returns the highest value.
    if (value < -highest) return highest;
    return -value;
  }
  return value < lowest ? lowest : value;
}

}  // namespace

CParameterList::CParameterList(const std::wstring& xml) { Parse(xml); }

CParameterList::~CParameterList() = default;

void CParameterList::Parse(const std::wstring& xml) {
  // Cleared before the text is examined, so values of an earlier Parse do not survive a failed
  // one.
  m_Parameters.clear();
  if (xml.empty()) return;
  XMLElement root;
  if (!XMLServices::LoadFromString(xml, root)) return;
  if (root.NodeName() != L"request") return;
  XMLElement parameters = root.FindChild(L"parameters");
  if (parameters.IsEmpty()) return;
  for (XMLElement it = parameters.ChildrenBegin(), end = parameters.ChildrenEnd(); it != end; it.Next()) {
    m_Parameters[it.NodeName()] = it.GetText();
  }
}

bool CParameterList::HasParameter(const std::wstring& name) const { return m_Parameters.count(name) != 0; }

std::wstring CParameterList::GetString(const std::wstring& name, const std::wstring& defaultValue) const {
  auto found = m_Parameters.find(name);
  // A name present with an empty value returns that empty text, not the default.
  return found == m_Parameters.end() ? defaultValue : found->second;
}

int32_t CParameterList::GetInt(const std::wstring& name, int32_t defaultValue) const {
  auto found = m_Parameters.find(name);
  if (found == m_Parameters.end()) return defaultValue;
  // The cast loses nothing, as the result is already clamped to the range of int32_t.
  return static_cast<int32_t>(
      ReadDecimal(found->second, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t CParameterList::GetInt64(const std::wstring& name, int64_t defaultValue) const {
  auto found = m_Parameters.find(name);
  if (found == m_Parameters.end()) return defaultValue;
  return ReadDecimal(found->second, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

bool CParameterList::GetBool(const std::wstring& name) const {
  auto found = m_Parameters.find(name);
  if (found == m_Parameters.end()) return false;
  const std::wstring& v = found->second;
  return v == L"true" || v == L"1" || v == L"yes" || v == L"TRUE";
}

void CParameterList::SetString(const std::wstring& name, const std::wstring& value) { m_Parameters[name] = value; }

void CParameterList::SetInt(const std::wstring& name, int32_t value) { m_Parameters[name] = IntToWString(value, 10); }

void CParameterList::SetInt64(const std::wstring& name, int64_t value) {
  m_Parameters[name] = Int64ToWString(value, 10);
}

// GetBool accepts "1", and "0" matches none of its words, so both values read back as set.
void CParameterList::SetBool(const std::wstring& name, bool value) { m_Parameters[name] = value ? L"1" : L"0"; }

void CParameterList::WriteXml(CUtf8Stream& stream, const std::wstring& root) const {
  CXmlWriter xml(stream, false, true);
  xml.StartElement(root, true);
  xml.StartElement(std::string("parameters"), true);
  for (const auto& [name, value] : m_Parameters) {
    xml.StartElement(name, true);
    // Markup characters are escaped here, before the text is handed to the writer.
    xml.WriteText(XmlEscape(value));
    xml.EndElement();
  }
  xml.EndElement();
  xml.EndElement();
}

std::string CParameterList::ToUtf8() const {
  CUtf8StreamMem stream;
  // WriteXml's writer is destroyed when it returns, before the text is taken from the stream.
  WriteXml(stream, L"request");
  return stream.GetText();
}

std::wstring CParameterList::ToXml() const { return _S2W(ToUtf8()); }
