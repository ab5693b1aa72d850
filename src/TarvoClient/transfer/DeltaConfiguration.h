// The server's delta configuration: which files are delta candidates (filters of case-sensitive regular
// expressions, each with a minimum size and a matcher) and free-form properties, from which comes the
// largest delta worth sending as a fraction of the file's size ("silly_delta_percentage" / 100).
// Every operation takes the configuration's own lock except LogSettings, which runs under it; a caller
// that holds the record cache's lock takes this one second, never the other way round.
//
//   DeltaMethod method; int64_t minSize;
//   if (configuration.Match(path, method, minSize) && size >= minSize) ...
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Core/CSLockable.h"
#include "win_regex.h"

class CXmlWriter;
class XMLElement;

// The matcher a filter asks for: "native" (the library's default, fast), "fast", "sbs", "precise".
enum DeltaMethod { DeltaMethodNative = 1, DeltaMethodFast = 2, DeltaMethodSbs = 3, DeltaMethodPrecise = 4 };

// "fast", "sbs" and "precise" exactly (case-sensitive); any other word reads as native.
DeltaMethod DeltaMethodFromWord(const std::wstring& word);
// The word of 2, 3 and 4; "native" for any other value.
std::wstring DeltaMethodWord(int method);

struct DeltaFilter {
  DeltaMethod method = DeltaMethodNative;
  int64_t minSize = 0;
  std::vector<std::wstring> expressions;
  std::vector<CRegexpW> compiled;  // the expressions, compiled when the filter is read
};

class DeltaConfiguration {
 public:
  DeltaConfiguration() = default;
  DeltaConfiguration(const DeltaConfiguration&) = delete;
  DeltaConfiguration& operator=(const DeltaConfiguration&) = delete;

  // The first filter one of whose expressions is found anywhere in the path; logs the outcome under "LFS".
  bool Match(const std::wstring& path, DeltaMethod& method, int64_t& minSize);
  // Replaces the filters and adds or replaces properties from the element's "delta-configuration"
  // child (no child: no filters), then logs the settings. Properties are read both as the server sends
  // them (attributes of each "properties" element) and as Write stores them ("property" children).
  void Parse(const XMLElement& element);
  // The "request" element of the record file.
  void Write(CXmlWriter& xml);
  // Every property and filter at Information under "LFS". Takes no lock.
  void LogSettings();
  double GetDeltaPercentage();
  int64_t GetMaxRecordAge();

 private:
  void SetProperty(const std::wstring& key, const std::wstring& value);

  CSLockable m_lock;  // guards every field below
  double m_deltaPercentage = 0.7;
  int64_t m_maxRecordAge = 864000;  // ten days; no message changes it
  std::vector<DeltaFilter> m_filters;
  std::map<std::wstring, std::wstring> m_properties;
};
