/*
 * Turns a map of settings into "prop" elements on the sending side and back into a map on the
 * receiving side.
 */
#include "scoreboard/ScoreboardConfigurationReport.h"

#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"

const wchar_t* const CScoreboardConfigurationReport::kName = L"$configuration";

void CScoreboardConfigurationReport::SetValues(const std::map<std::wstring, std::wstring>& values) {
  m_Values.clear();
  // The two maps have different comparators, so they are distinct types and cannot simply be
  // assigned.
  m_Values.insert(values.begin(), values.end());
}

void CScoreboardConfigurationReport::GetValues(std::map<std::wstring, std::wstring>& values) const {
  values.clear();
  values.insert(m_Values.begin(), m_Values.end());
}

void CScoreboardConfigurationReport::WriteXml(CXmlWriter& writer) {
  for (const auto& [key, value] : m_Values) {
    writer.StartElement(std::wstring(L"prop"), false);
    writer.WriteAttribute(std::wstring(L"n"), key);
    writer.CloseStartTag();
    // The value is escaped here, while WriteAttribute above is given the raw key.
    writer.WriteText(XmlEscape(value));
    writer.EndElement();
  }
}

bool CScoreboardConfigurationReport::ReadXml(const XMLElement& element) {
  m_Values.clear();
  for (XMLElement it = element.ChildrenBegin(), end = element.ChildrenEnd(); it != end; it.Next()) {
    if (it.NodeName() == L"prop") m_Values[it.GetAttribute(L"n")] = it.GetText();
  }
  // Holds even with no values: on false, GetObject would report a failed check.
  return true;
}
