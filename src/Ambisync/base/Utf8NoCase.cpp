#include "base/Utf8NoCase.h"

#include <utf8proc.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvo {

namespace {

using Bytes = const unsigned char*;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = kOnes * 0x80;

bool IsAscii(Bytes text, size_t length) {
  // Eight bytes at a time, the last eight overlapping the ones before (names are mostly ASCII and this
  // test runs on every comparison); shorter texts as two overlapping halves or byte by byte.
  if (length >= 8) {
    uint64_t word;
    for (size_t i = 0; i + 8 < length; i += 8) {
      std::memcpy(&word, text + i, sizeof word);
      if (word & kHighBits) return false;
    }
    std::memcpy(&word, text + length - 8, sizeof word);
    return (word & kHighBits) == 0;
  }
  if (length >= 4) {
    uint32_t first, last;
    std::memcpy(&first, text, sizeof first);
    std::memcpy(&last, text + length - 4, sizeof last);
    return ((first | last) & static_cast<uint32_t>(kHighBits)) == 0;
  }
  unsigned char any = 0;
  for (size_t i = 0; i < length; ++i) any |= text[i];
  return any < 0x80;
}

// The lower case of an ASCII unit, the same as the general mapping gives for it.
int LowerAscii(unsigned char unit) { return unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit; }

// Lower case of one UTF-16 unit; surrogates, and units whose lower case lies outside the basic plane,
// stay as they are.
int LowerUnit(char16_t unit) {
  if (unit < 0x80) return LowerAscii(static_cast<unsigned char>(unit));
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  utf8proc_int32_t lower = utf8proc_tolower(unit);
  return lower <= 0xFFFF ? lower : unit;
}

// How much lower the text that ended sorts than the one that goes on with this mapped unit: the unit
// itself (as a terminated comparison would give it), but at least 1, so that the end sorts before a
// zero unit too and the order stays total for texts that hold one.
int EndBefore(int nextUnit) { return nextUnit != 0 ? nextUnit : 1; }

// Two texts as units under the lower-case mapping Lower.
template <class Unit, int (*Lower)(Unit)>
int CompareMapped(const Unit* a, size_t lengthA, const Unit* b, size_t lengthB) {
  size_t n = lengthA < lengthB ? lengthA : lengthB;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    int ua = Lower(a[i]);
    int ub = Lower(b[i]);
    if (ua != ub) return ua - ub;
  }
  if (lengthA == lengthB) return 0;
  return lengthA < lengthB ? -EndBefore(Lower(b[n])) : EndBefore(Lower(a[n]));
}

// What CompareAscii answers when a text is not all ASCII; no difference of two units is this low.
constexpr int kNotAscii = INT32_MIN;

// CompareMapped of two texts that are both ASCII, else kNotAscii. Where the byte order allows it, eight
// bytes of each at a time: the common part is read once, and only what follows the deciding word is
// still checked for non-ASCII bytes (a later byte can make a text invalid, which changes its place).
int CompareAscii(Bytes a, size_t lengthA, Bytes b, size_t lengthB) {
  const size_t n = lengthA < lengthB ? lengthA : lengthB;
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 8) {
      // With every byte below 0x80 no addition carries into the next byte: the high bit of a byte of
      // the mask is set exactly for 'A' to 'Z', and two places down it is the 0x20 of the lower case.
      auto lower = [](uint64_t word) {
        const uint64_t upper = (word + kOnes * (0x80 - 'A')) & ~(word + kOnes * (0x80 - 'Z' - 1)) & kHighBits;
        return word | (upper >> 2);
      };
      // The last word overlaps the one before; the bytes seen twice are equal, so the first difference
      // found is still the first one.
      for (size_t i = 0;; i += 8) {
        if (i + 8 > n) i = n - 8;
        uint64_t wordA, wordB;
        std::memcpy(&wordA, a + i, sizeof wordA);
        std::memcpy(&wordB, b + i, sizeof wordB);
        if ((wordA | wordB) & kHighBits) return kNotAscii;
        if (wordA != wordB) {
          wordA = lower(wordA);
          wordB = lower(wordB);
          if (wordA != wordB) {
            if (!IsAscii(a + i, lengthA - i) || !IsAscii(b + i, lengthB - i)) return kNotAscii;
            // The first byte in memory that differs is the lowest one.
            const int shift = std::countr_zero(wordA ^ wordB) & ~7;
            return static_cast<int>((wordA >> shift) & 0xFF) - static_cast<int>((wordB >> shift) & 0xFF);
          }
        }
        if (i + 8 == n) break;
      }
      if (lengthA == lengthB) return 0;
      if (lengthA < lengthB) return IsAscii(b + n, lengthB - n) ? -EndBefore(LowerAscii(b[n])) : kNotAscii;
      return IsAscii(a + n, lengthA - n) ? EndBefore(LowerAscii(a[n])) : kNotAscii;
    }
  }
  if (!IsAscii(a, lengthA) || !IsAscii(b, lengthB)) return kNotAscii;
  return CompareMapped<unsigned char, LowerAscii>(a, lengthA, b, lengthB);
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

int CompareBytes(const char* a, size_t lengthA, const char* b, size_t lengthB) {
  size_t n = lengthA < lengthB ? lengthA : lengthB;
  int c = n ? std::memcmp(a, b, n) : 0;
  if (c != 0) return c;
  if (lengthA == lengthB) return 0;
  return lengthA < lengthB ? -1 : 1;
}

}  // namespace

bool IsAsciiText(const char* text, size_t length) { return IsAscii(reinterpret_cast<Bytes>(text), length); }

int CompareUtf8NoCase(size_t length1, const char* text1, size_t length2, const char* text2) {
  // ASCII text is its own normal form and one byte is one unit.
  const int ascii = CompareAscii(reinterpret_cast<Bytes>(text1), length1, reinterpret_cast<Bytes>(text2), length2);
  if (ascii != kNotAscii) return ascii;
  std::u16string units1, units2;
  bool valid1 = ToNfcUnits(text1, length1, units1);
  bool valid2 = ToNfcUnits(text2, length2, units2);
  if (valid1 && valid2) {
    return CompareMapped<char16_t, LowerUnit>(units1.data(), units1.size(), units2.data(), units2.size());
  }
  if (valid1 != valid2) return valid1 ? -1 : 1;
  return CompareBytes(text1, length1, text2, length2);
}

int Utf8NoCaseCollation(void* /*user*/, int length1, const void* text1, int length2, const void* text2) {
  return CompareUtf8NoCase(length1 > 0 ? static_cast<size_t>(length1) : 0, static_cast<const char*>(text1),
                           length2 > 0 ? static_cast<size_t>(length2) : 0, static_cast<const char*>(text2));
}

}  // namespace tarvo
