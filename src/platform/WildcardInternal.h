// Inside the Windows layer only: the wildcard matcher of PathMatchSpecW and of the listings.
#pragma once

#include <string>

namespace platform {
// Matches one pattern against a name: "*" any run (also across "\"), "?" one character, letters
// ignoring case, "[" literal; "*.*" matches every name, with a dot or not.
bool WildcardMatch(const std::wstring& pattern, const std::wstring& name);
}  // namespace platform
