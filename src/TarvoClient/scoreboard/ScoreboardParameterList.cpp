#include "scoreboard/ScoreboardParameterList.h"

#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"

CScoreboardParameterList::CScoreboardParameterList() : m_TypeName(L"CParameterList") {}

CScoreboardParameterList::~CScoreboardParameterList() = default;

std::wstring CScoreboardParameterList::GetName() const { return GetString(L"name"); }

void CScoreboardParameterList::WriteXml(CXmlWriter& writer) {
  writer.StartElement(std::wstring(L"params"), true);
  for (const auto& [name, value] : m_Parameters) {
    // A value kept under the empty name (a parsed list's text beside its elements) has no tag to go in.
    if (name.empty()) continue;
    writer.StartElement(name, true);
    writer.WriteText(XmlEscape(value));
    writer.EndElement();
  }
  writer.EndElement();
}

bool CScoreboardParameterList::ReadXml(const XMLElement& element) {
  XMLElement params = element.FindChild(L"params");
  if (params.IsEmpty()) return false;
  // Only elements are parameters: text, comments or instructions beside them have no name to be written
  // under, and an empty tag name would make the next copy of the list unreadable.
  for (XMLElement it = params.ChildrenBegin(), end = params.ChildrenEnd(); it != end; it.Next())
    if (!it.IsEmpty()) m_Parameters[it.NodeName()] = it.GetText();
  return true;
}
