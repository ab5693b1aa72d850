// The "$configuration" report's XML form and the parsing of received notifications.
#include "config/ScoreboardNotification.h"

#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "Core/XMLServices.h"
#include "Core/XmlWriter.h"

const wchar_t* const CScoreboardConfigurationReport::kName = L"$configuration";

// The object's ReadXml runs only after the text has parsed, so malformed XML leaves the object
// untouched.
bool CScoreboardNotification::GetObject(IStreamableScoreboardNotification& object) const {
  XMLElement root;
  if (!XMLServices::LoadFromString(m_xml, root)) return false;
  return object.ReadXml(root);
}

void CScoreboardConfigurationReport::WriteXml(CXmlWriter& writer) {
  writer.StartElement(std::wstring(L"values"), false);
  // Ends the start tag before the children are written; for a prop, the name attribute has to come
  // before this call.
  writer.CloseStartTag();
  for (const auto& [key, value] : m_values) {
    writer.StartElement(std::wstring(L"prop"), false);
    writer.WriteAttribute(std::wstring(L"name"), key);
    writer.CloseStartTag();
    writer.WriteText(XmlEscape(value));
    writer.EndElement();
  }
  writer.EndElement();
}

// An empty element is refused before the map is cleared, so the earlier values survive. Otherwise
// the entries replace the old map, and of two props with the same name the later one wins.
bool CScoreboardConfigurationReport::ReadXml(const XMLElement& element) {
  if (element.IsEmpty()) return false;
  m_values.clear();
  XMLElement end = element.ChildrenEnd();
  for (XMLElement child = element.ChildrenBegin(); child != end; child.Next()) {
    if (child.NodeName() != L"prop") continue;
    m_values[child.GetAttribute(L"name")] = child.GetText();
  }
  return true;
}
