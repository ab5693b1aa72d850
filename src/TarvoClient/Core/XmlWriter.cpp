#include "XmlWriter.h"

#include "Check.h"
#include "StringUtil.h"
#include "Utf8Stream.h"

CXmlWriter::CXmlWriter(CUtf8Stream& stream, bool noDeclaration, bool escapeSpecial)
    : m_stream(stream), m_escapeSpecial(escapeSpecial) {
  if (!noDeclaration) m_stream << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
}

CXmlWriter::~CXmlWriter() = default;

std::string CXmlWriter::Esc(const std::string& utf8) const {
  if (!m_escapeSpecial) return utf8;
  return _W2S(EscapeSpecialChars(_S2W(utf8)));
}

std::string CXmlWriter::AttributeValue(const std::string& utf8) const {
  std::string value = Esc(XmlEscape(utf8));
  // Only the escape flag turns a double quote into "%22;"; without it a bare quote would end the
  // attribute early, so it is written as the entity every reader understands.
  size_t at = value.find('"');
  if (at == std::string::npos) return value;
  std::string safe;
  safe.reserve(value.size() + 8);
  for (char ch : value) {
    if (ch == '"') {
      safe += "&quot;";
    } else {
      safe += ch;
    }
  }
  return safe;
}

void CXmlWriter::StartElement(const std::wstring& name, bool close) { StartElement(_W2S(name), close); }

void CXmlWriter::StartElement(const std::string& name, bool close) {
  m_open.push_back(name);
  m_stream << "<" << Esc(name);
  if (close) m_stream << ">";
}

void CXmlWriter::WriteAttribute(const std::wstring& name, const std::wstring& value) {
  WriteAttribute(_W2S(name), _W2S(value));
}

void CXmlWriter::WriteAttribute(const std::string& name, const std::string& value) {
  m_stream << " " << Esc(name) << "=\"" << AttributeValue(value) << "\"";
}

void CXmlWriter::WriteAttribute(const std::wstring& name, int64_t value) { WriteAttribute(_W2S(name), value); }

void CXmlWriter::WriteAttribute(const std::string& name, int64_t value) {
  m_stream << " " << Esc(name) << "=\"" << Int64ToString(value, 10) << "\"";
}

void CXmlWriter::CloseStartTag() { m_stream << ">"; }

void CXmlWriter::WriteText(const std::wstring& text) { m_stream << Esc(_W2S(text)); }

void CXmlWriter::WriteText(const std::string& text) { m_stream << Esc(text); }

void CXmlWriter::WriteText(const wchar_t* text) {
  if (text != nullptr) WriteText(std::wstring(text));
}

void CXmlWriter::EndElement() {
  Check(!m_open.empty(), "!m_open.empty()", __LINE__, "XmlWriter");
  if (m_open.empty()) return;
  m_stream << "</" << Esc(m_open.back()) << ">\n";
  m_open.pop_back();
}

void CXmlWriter::WriteXml(const std::string& fragment) {
  if (fragment.size() < 3) return;
  if (fragment.compare(0, 2, "<?") == 0) {
    size_t next = fragment.find('<', 1);
    if (next != std::string::npos) m_stream << fragment.substr(next);
    return;
  }
  m_stream << fragment;
}
