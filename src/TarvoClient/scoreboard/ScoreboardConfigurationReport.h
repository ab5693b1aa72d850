// CScoreboardConfigurationReport ("$configuration") carries a copy of a settings store's values to the
// peer engine, whose store takes them over. It is posted for the peer alone (PostRemoteNotification).
// Below the envelope's "object" element it writes one element per value in key order,
//
//   <prop n="key">value</prop>LF
//
// key and value XML-escaped (a double quote in the key as "&quot;"); no values write nothing.
#pragma once

#include <map>
#include <string>

#include "Core/StringUtil.h"
#include "scoreboard/ScoreboardNotification.h"

class CScoreboardConfigurationReport : public CStreamableScoreboardNotification {
 public:
  // Its name and its type.
  static const wchar_t* const kName;

  void SetValues(const std::map<std::wstring, std::wstring>& values);
  // Replaces the map's content with the report's values.
  void GetValues(std::map<std::wstring, std::wstring>& values) const;

  std::wstring GetTypeName() const override { return kName; }
  std::wstring GetName() const override { return kName; }
  void WriteXml(CXmlWriter& writer) override;
  // Empties the values, then takes every child element "prop": values[attribute "n"] = its text (a
  // missing "n" is the empty key, a later duplicate wins; other elements are skipped). Always true.
  bool ReadXml(const XMLElement& element) override;

 private:
  std::map<std::wstring, std::wstring, Utf16Less> m_Values;
};
