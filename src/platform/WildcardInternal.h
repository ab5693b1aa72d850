// Inside the Windows layer only: the wildcard matcher of PathMatchSpecW and of the listings.
#pragma once

#include <string_view>

namespace platform {
// Matches one pattern against a name: "*" any run (also across "\"), "?" one character, letters
// ignoring case, "[" literal; "*.*" matches every name, with a dot or not.
bool WildcardMatch(std::wstring_view pattern, std::wstring_view name);
}  // namespace platform
