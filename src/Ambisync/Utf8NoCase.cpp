#include "Utf8NoCase.h"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvo {

namespace {

bool IsAscii(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// Lower case of one UTF-16 unit; surrogates, and units whose lower case lies outside the basic plane,
// stay as they are.
int LowerUnit(char16_t unit) {
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  utf8proc_int32_t lower = utf8proc_tolower(unit);
  return lower <= 0xFFFF ? lower : unit;
}

// The text in form C as UTF-16 units; false when it is not valid UTF-8.
bool ToNfcUnits(const char* text, size_t length, std::u16string& units) {
  utf8proc_uint8_t* normalised = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text),
                                    static_cast<utf8proc_ssize_t>(length), &normalised,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) return false;
  units.clear();
  units.reserve(static_cast<size_t>(n));
  utf8proc_ssize_t pos = 0;
  while (pos < n) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t step = utf8proc_iterate(normalised + pos, n - pos, &cp);
    if (step <= 0) break;  // cannot happen: utf8proc produced the text
    pos += step;
    if (cp < 0x10000) {
      units.push_back(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  std::free(normalised);
  return true;
}

template <class Unit>
int CompareMapped(const Unit* a, size_t lengthA, const Unit* b, size_t lengthB) {
  size_t n = lengthA < lengthB ? lengthA : lengthB;
  for (size_t i = 0; i < n; ++i) {
    int ua = LowerUnit(static_cast<char16_t>(a[i]));
    int ub = LowerUnit(static_cast<char16_t>(b[i]));
    if (ua != ub) return ua - ub;
  }
  if (lengthA == lengthB) return 0;
  // As a terminated comparison would: the end (0) against the other text's next mapped unit.
  return lengthA < lengthB ? -LowerUnit(static_cast<char16_t>(b[n])) : LowerUnit(static_cast<char16_t>(a[n]));
}

int CompareBytes(const char* a, size_t lengthA, const char* b, size_t lengthB) {
  size_t n = lengthA < lengthB ? lengthA : lengthB;
  int c = n ? std::memcmp(a, b, n) : 0;
  if (c != 0) return c;
  if (lengthA == lengthB) return 0;
  return lengthA < lengthB ? -1 : 1;
}

}  // namespace

int CompareUtf8NoCase(size_t length1, const char* text1, size_t length2, const char* text2) {
  // ASCII text is its own normal form and one byte is one unit.
  if (IsAscii(text1, length1) && IsAscii(text2, length2)) {
    return CompareMapped(reinterpret_cast<const unsigned char*>(text1), length1,
                         reinterpret_cast<const unsigned char*>(text2), length2);
  }
  std::u16string units1, units2;
  bool valid1 = ToNfcUnits(text1, length1, units1);
  bool valid2 = ToNfcUnits(text2, length2, units2);
  if (valid1 && valid2) return CompareMapped(units1.data(), units1.size(), units2.data(), units2.size());
  if (valid1 != valid2) return valid1 ? -1 : 1;
  return CompareBytes(text1, length1, text2, length2);
}

int Utf8NoCaseCollation(void* /*user*/, int length1, const void* text1, int length2, const void* text2) {
  return CompareUtf8NoCase(length1 > 0 ? static_cast<size_t>(length1) : 0, static_cast<const char*>(text1),
                           length2 > 0 ? static_cast<size_t>(length2) : 0, static_cast<const char*>(text2));
}

}  // namespace tarvo
