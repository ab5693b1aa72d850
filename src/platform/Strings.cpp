/*
 * Compares wide strings by code point, and turns arbitrary names into single file names.
 */
#include <cstdio>
#include <cwchar>

#include "PathsInternal.h"
#include "StringsInternal.h"
#include "win_error.h"
#include "win_path.h"
#include "win_string.h"

int CompareStringOrdinal(LPCWSTR string1, int count1, LPCWSTR string2, int count2, BOOL ignoreCase) {
  // The result 0 marks failure and differs from every CSTR_ value. A count of -1 means the string
  // ends at its NUL.
  if (string1 == nullptr || string2 == nullptr || count1 < -1 || count2 < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t len1 = count1 == -1 ? std::wcslen(string1) : static_cast<size_t>(count1);
  const size_t len2 = count2 == -1 ? std::wcslen(string2) : static_cast<size_t>(count2);
  const size_t common = len1 < len2 ? len1 : len2;
  for (size_t i = 0; i < common; ++i) {
    wchar_t a = string1[i];
    wchar_t b = string2[i];
    if (a != b && ignoreCase) {
      a = platform::UpperChar(a);
      b = platform::UpperChar(b);
    }
    // Compared as unsigned code points, so the order does not depend on wchar_t's signedness.
    if (a != b) return static_cast<uint32_t>(a) < static_cast<uint32_t>(b) ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  // The common part is equal, so the shorter string sorts first: "ab" before "abc".
  if (len1 == len2) return CSTR_EQUAL;
  return len1 < len2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

namespace platform {

std::string EscapeFileNameBytes(const std::string& utf8) {
  std::string out;
  for (unsigned char c : utf8) {
    // Escaping "%" itself keeps different names apart: "a/b" gives "a%2Fb", while "a%2Fb" gives
    // "a%252Fb".
    if (c < 0x20 || c == '/' || c == '%' || c == 0x7F) {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  // Dots pass the loop unchanged, so these two names are caught whole.
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

}  // namespace platform
