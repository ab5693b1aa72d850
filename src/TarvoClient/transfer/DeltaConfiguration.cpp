/*
 * Turns the server's XML into an ordered list of filters and a map of properties, and writes both
 * out again in a shape that Parse can read back. Parse compiles each expression once; Match then
 * tries the compiled forms on a path, while Write and LogSettings use the texts kept beside them.
 * The percentage is derived from its property, so saving the properties is enough to restore it.
 */
#include "transfer/DeltaConfiguration.h"

#include <cwchar>

#include "Core/LogFile.h"
#include "Core/StringUtil.h"
#include "Core/XMLElement.h"
#include "Core/XmlWriter.h"
#include "win_crt.h"

namespace {

// A decimal number at the start of the text as the C run time reads it; 0 when there is none.
double DecimalOf(const std::wstring& text) {
  // Point-decimal whatever the process locale: the texts come from the server.
  std::string narrow = _W2S(text);
  double value = 0;
  std::sscanf(narrow.c_str(), "%lf", &value);
  return value;
}

}  // namespace

DeltaMethod DeltaMethodFromWord(const std::wstring& word) {
  if (word == L"fast") return DeltaMethodFast;
  if (word == L"sbs") return DeltaMethodSbs;
  if (word == L"precise") return DeltaMethodPrecise;
  return DeltaMethodNative;
}

std::wstring DeltaMethodWord(int method) {
  switch (method) {
    case DeltaMethodFast: return L"fast";
    case DeltaMethodSbs: return L"sbs";
    case DeltaMethodPrecise: return L"precise";
    default: return L"native";
  }
}

bool DeltaConfiguration::Match(const std::wstring& path, DeltaMethod& method, int64_t& minSize) {
  CSLockGuard guard(m_lock);
  LogClient log("LFS");
  // Filters are tried in the order Parse read them and the first hit ends the search, so a later
  // filter with a smaller minimum is not consulted. The file's size is not compared here, and
  // without a hit method and minSize keep the caller's values.
  for (const DeltaFilter& filter : m_filters) {
    for (const CRegexpW& expression : filter.compiled) {
      if (!expression.Search(path)) continue;
      method = filter.method;
      minSize = filter.minSize;
      if (LogLevelEnabled(3))
        log.Info(L"Match found " + std::to_wstring(method) + L", minSize: " + std::to_wstring(minSize) + L" " + path);
      return true;
    }
  }
  if (LogLevelEnabled(3)) log.Info(L"No Match for: " + path);
  return false;
}

// Relies on the lock that Parse holds. A repeated key overwrites the earlier value; for the
// percentage, "70" becomes 0.7 and text without a leading number becomes 0.
void DeltaConfiguration::SetProperty(const std::wstring& key, const std::wstring& value) {
  m_properties[key] = value;
  if (key == L"silly_delta_percentage") m_deltaPercentage = DecimalOf(value) / 100;
}

void DeltaConfiguration::Parse(const XMLElement& element) {
  CSLockGuard guard(m_lock);
  // Only the filters start afresh: a property that the new message leaves out keeps its earlier
  // value, and so does the percentage derived from it.
  m_filters.clear();
  XMLElement configuration = element.FindChild(L"delta-configuration");
  if (!configuration.IsEmpty()) {
    for (XMLElement it = configuration.ChildrenBegin(), end = configuration.ChildrenEnd(); it != end; it.Next()) {
      const std::wstring name = it.NodeName();
      if (name == L"filter") {
        DeltaFilter filter;
        filter.method = DeltaMethodFromWord(it.GetAttribute(L"destination"));
        // Text that does not start with a number gives a minimum of 0.
        filter.minSize = _wtoi64(it.GetAttribute(L"minimumsize").c_str());
        for (XMLElement re = it.ChildrenBegin(), reEnd = it.ChildrenEnd(); re != reEnd; re.Next()) {
          if (re.NodeName() != L"regexp") continue;
          filter.expressions.push_back(re.GetAttribute(L"expression"));
          // Appended in step with the texts, from which Write recreates the filter. A filter
          // without a regexp stays in the list but matches no path.
          filter.compiled.emplace_back(filter.expressions.back(), 0);
        }
        m_filters.push_back(std::move(filter));
      } else if (name == L"properties") {
        // The stored form has a bare "properties" element, so this test keeps it from entering an
        // empty key in the map.
        if (!it.GetAttribute(L"key").empty() || !it.GetAttribute(L"value").empty())
          SetProperty(it.GetAttribute(L"key"), it.GetAttribute(L"value"));
        for (XMLElement p = it.ChildrenBegin(), pEnd = it.ChildrenEnd(); p != pEnd; p.Next())
          if (p.NodeName() == L"property") SetProperty(p.GetAttribute(L"key"), p.GetAttribute(L"value"));
      }
    }
  }
  LogSettings();
}

void DeltaConfiguration::Write(CXmlWriter& xml) {
  CSLockGuard guard(m_lock);
  xml.StartElement(L"request", true);
  xml.StartElement(L"delta-configuration", true);
  if (!m_properties.empty()) {
    xml.StartElement(L"properties", true);
    for (const auto& [key, value] : m_properties) {
      xml.StartElement(L"property", false);
      xml.WriteAttribute(L"key", key);
      xml.WriteAttribute(L"value", value);
      xml.CloseStartTag();
      xml.EndElement();
    }
    xml.EndElement();
  }
  for (const DeltaFilter& filter : m_filters) {
    xml.StartElement(L"filter", false);
    // Parse turns the word back into the same method; "native" has no case of its own there and is
    // reached as the fallback.
    xml.WriteAttribute(L"destination", DeltaMethodWord(filter.method));
    xml.WriteAttribute(L"minimumsize", filter.minSize);
    xml.CloseStartTag();
    for (const std::wstring& expression : filter.expressions) {
      xml.StartElement(L"regexp", false);
      xml.WriteAttribute(L"expression", expression);
      xml.CloseStartTag();
      xml.EndElement();
    }
    xml.EndElement();
  }
  xml.EndElement();
  xml.EndElement();
}

void DeltaConfiguration::LogSettings() {
  if (!LogLevelEnabled(3)) return;
  LogClient log("LFS");
  for (const auto& [key, value] : m_properties) log.Info(L"LFS-PROP " + key + L" = " + value);
  for (const DeltaFilter& filter : m_filters) {
    std::wstring line = L"LFS-FILTER Filter: Type=" + DeltaMethodWord(filter.method) +
                        L", MinSize=" + std::to_wstring(filter.minSize);
    for (const std::wstring& expression : filter.expressions) line += L" [" + expression + L"] ";
    log.Info(line);
  }
}

double DeltaConfiguration::GetDeltaPercentage() {
  CSLockGuard guard(m_lock);
  return m_deltaPercentage;
}

int64_t DeltaConfiguration::GetMaxRecordAge() {
  CSLockGuard guard(m_lock);
  return m_maxRecordAge;
}
