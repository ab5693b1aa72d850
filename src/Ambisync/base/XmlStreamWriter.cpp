/*
 * Streams XML text straight to the borrowed output and keeps nothing but a stack of open element
 * names, pushed by StartElement and popped by EndElement or CloseEmptyElement. The stack supplies
 * the name for each end tag; whether a start tag is still open is not tracked.
 */
#include "base/XmlStreamWriter.h"

#include "base/StringUtil.h"
#include "base/SyncLog.h"

namespace tarvo::sync {

CXmlStreamWriter::CXmlStreamWriter(std::ostream& output) : m_Output(&output) {
  *m_Output << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
}

void CXmlStreamWriter::StartElement(const std::string& name, bool closeStartTag) {
  m_OpenElements.push_back(name);
  *m_Output << '<' << name;
  if (closeStartTag) *m_Output << '>';
}

void CXmlStreamWriter::WriteAttribute(const std::string& name, const std::string& value) {
  *m_Output << ' ' << name << "=\"" << XmlEscapeWhitespace(value) << '"';
}

void CXmlStreamWriter::CloseStartTag() { *m_Output << '>'; }

bool CXmlStreamWriter::CloseEmptyElement() {
  // The check comes first because pop_back on an empty vector is undefined behaviour.
  if (m_OpenElements.empty()) {
    LogError("CXmlStreamWriter::CloseEmptyElement: no open element");
    return false;
  }
  *m_Output << "/>\n";
  m_OpenElements.pop_back();
  return true;
}

void CXmlStreamWriter::WriteText(const std::string& text) { *m_Output << XmlEscapeWhitespace(text); }

bool CXmlStreamWriter::EndElement() {
  if (m_OpenElements.empty()) {
    LogError("CXmlStreamWriter::EndElement: no open element");
    return false;
  }
  *m_Output << "</" << m_OpenElements.back() << ">\n";
  m_OpenElements.pop_back();
  return true;
}

}  // namespace tarvo::sync
