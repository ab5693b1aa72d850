// The one case-insensitive comparison of names in the sync engine, in code and as the SQLite collation
// "utf8ci" of the sync database. Both texts are normalised to Unicode form C, turned into UTF-16 code
// units, and compared unit by unit after a one-to-one lower-case mapping of each unit (utf8proc's
// simple case mapping; surrogate units stay as they are). So "Report.DOC" equals "report.doc", a
// composed accent equals its decomposed form, and "ß" does not equal "ss". Nothing depends on the
// process locale.
#pragma once

#include <cstddef>
#include <string>

namespace tarvo {

// Negative, 0 or positive: the difference of the first pair of mapped UTF-16 units that differ; a
// text that ends first compares lower than every text that goes on from there (by the next mapped
// unit, or by 1 when that unit is 0). The texts need no NUL; a zero byte is a unit like any other. A
// text that is not valid UTF-8 sorts after every valid one, and two invalid texts compare by their
// bytes. The order is total, as a collation must be: antisymmetric, transitive, and equal texts compare
// equal both ways.
int CompareUtf8NoCase(size_t length1, const char* text1, size_t length2, const char* text2);

// Whether the two texts are equal under CompareUtf8NoCase.
inline bool EqualUtf8NoCase(const std::string& a, const std::string& b) {
  return CompareUtf8NoCase(a.size(), a.data(), b.size(), b.data()) == 0;
}
// Whether every byte of the text is below 0x80: such text is its own normal form, one byte per
// character, and the comparison and the wildcard match take a short way for it.
bool IsAsciiText(const char* text, size_t length);

// The collation callback of "utf8ci" (registered with a null user pointer).
int Utf8NoCaseCollation(void* user, int length1, const void* text1, int length2, const void* text2);

}  // namespace tarvo
