#include <cwchar>
#include <string>
#include <string_view>

#include "PathsInternal.h"
#include "StringsInternal.h"
#include "WildcardInternal.h"
#include "shlwapi.h"
#include "win_path.h"
#include "win_string.h"

namespace platform {

bool WildcardMatch(std::wstring_view pattern, std::wstring_view name) {
  // A pattern of stars alone takes every name (as the walk below finds, without stepping through it).
  if (pattern.find_first_not_of(L'*') == std::wstring_view::npos && !pattern.empty()) return true;
  size_t p = 0;
  size_t n = 0;
  size_t starPattern = std::wstring::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starPattern = p++;
      starName = n;
      continue;
    }
    if (p < pattern.size() && (pattern[p] == L'?' || UpperChar(pattern[p]) == UpperChar(name[n]))) {
      ++p;
      ++n;
      continue;
    }
    if (starPattern != std::wstring::npos) {
      p = starPattern + 1;
      n = ++starName;
      continue;
    }
    return false;
  }
  // The name is used up: what is left may be stars and, as in "*.*", a ".*" that also matches no dot.
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  if (p + 1 < pattern.size() && pattern[p] == L'.' && pattern[p + 1] == L'*') {
    p += 2;
    while (p < pattern.size() && pattern[p] == L'*') ++p;
  }
  return p == pattern.size();
}

}  // namespace platform

BOOL PathMatchSpecW(LPCWSTR file, LPCWSTR spec) {
  if (!file || !spec) return FALSE;
  // Matched where the texts lie: a filter is put to every file of a scan.
  const std::wstring_view name(file, std::wcslen(file));
  const std::wstring_view list(spec, std::wcslen(spec));
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring_view::npos) end = list.size();
    size_t first = start;
    while (first < end && list[first] == L' ') ++first;
    const std::wstring_view one = list.substr(first, end - first);
    if (!one.empty() && platform::WildcardMatch(one, name)) return TRUE;
    start = end + 1;
  }
  return FALSE;
}

BOOL PathMatchSpecA(LPCSTR file, LPCSTR spec) {
  if (!file || !spec) return FALSE;
  std::wstring wideFile = platform::Utf8ToWide(file, std::char_traits<char>::length(file));
  std::wstring wideSpec = platform::Utf8ToWide(spec, std::char_traits<char>::length(spec));
  return PathMatchSpecW(wideFile.c_str(), wideSpec.c_str());
}
