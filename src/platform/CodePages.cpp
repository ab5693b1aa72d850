#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "StringsInternal.h"
#include "win_error.h"
#include "win_string.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; advances i. Malformed input (bad lead, truncated, overlong,
// surrogate, out of range) yields U+FFFD and consumes the maximal invalid prefix, as Windows does.
char32_t DecodeOne(const unsigned char* s, size_t len, size_t& i, bool& bad) {
  unsigned char c = s[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  int need;
  char32_t cp;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; min = 0x10000; }
  else {
    ++i;
    bad = true;
    return kReplacement;
  }
  size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= len || (s[j] & 0xC0) != 0x80) {
      i = j;
      bad = true;
      return kReplacement;
    }
    cp = (cp << 6) | (s[j] & 0x3F);
    // Reject overlong and surrogate forms as early as the second byte allows.
    if (k == 0) {
      if ((c == 0xE0 && s[j] < 0xA0) || (c == 0xED && s[j] > 0x9F) || (c == 0xF0 && s[j] < 0x90) ||
          (c == 0xF4 && s[j] > 0x8F)) {
        i = j;
        bad = true;
        return kReplacement;
      }
    }
  }
  i = j;
  if (cp < min) {
    bad = true;
    return kReplacement;
  }
  return cp;
}

// The units of an ASCII run, a block at a time: returns how many bytes from s[0] were copied, each
// widened to one unit (count only when out is null). Stops before the first byte of 0x80 or above.
size_t WidenAscii(const unsigned char* s, size_t len, wchar_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= len; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    int high = _mm_movemask_epi8(bytes);
    if (high != 0) {
      // The ASCII bytes before the first other one end the run.
      size_t end = i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
      if (out)
        for (; i < end; ++i) out[i] = static_cast<wchar_t>(s[i]);
      return end;
    }
    if (out) {
      __m128i low = _mm_unpacklo_epi8(bytes, zero);
      __m128i top = _mm_unpackhi_epi8(bytes, zero);
      auto* dst = reinterpret_cast<__m128i*>(out + i);
      _mm_storeu_si128(dst, _mm_unpacklo_epi16(low, zero));
      _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(low, zero));
      _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(top, zero));
      _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(top, zero));
    }
  }
#endif
  for (; i < len && s[i] < 0x80; ++i)
    if (out) out[i] = static_cast<wchar_t>(s[i]);
  return i;
}

inline bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the UTF-8 bytes into out (at most one unit per byte, so len units of room always suffice), or
// only counts the units when out is null. Well-formed sequences take the short paths; everything else
// goes through DecodeOne, which decides what a malformed sequence becomes.
size_t Decode(const unsigned char* s, size_t len, wchar_t* out, bool& bad) {
  size_t i = 0;
  size_t n = 0;
  while (i < len) {
    unsigned char c = s[i];
    char32_t cp;
    if (c < 0x80) {
      // Short runs (words between accented letters) one byte at a time, long ones a block at a time.
      size_t end = len - i < 16 ? len : i + 16;
      do {
        if (out) out[n] = static_cast<wchar_t>(s[i]);
        ++n;
        ++i;
      } while (i < end && s[i] < 0x80);
      if (i == end && i < len && s[i] < 0x80) {
        size_t run = WidenAscii(s + i, len - i, out ? out + n : nullptr);
        i += run;
        n += run;
      }
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF && i + 1 < len && IsContinuation(s[i + 1])) {
      cp = (static_cast<char32_t>(c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < len && IsContinuation(s[i + 1]) && IsContinuation(s[i + 2])) {
      cp = (static_cast<char32_t>(c & 0x0F) << 12) | (static_cast<char32_t>(s[i + 1] & 0x3F) << 6) |
           (s[i + 2] & 0x3F);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF))
        i += 3;
      else
        cp = DecodeOne(s, len, i, bad);
    } else if ((c & 0xF8) == 0xF0 && i + 3 < len && IsContinuation(s[i + 1]) && IsContinuation(s[i + 2]) &&
               IsContinuation(s[i + 3])) {
      cp = (static_cast<char32_t>(c & 0x07) << 18) | (static_cast<char32_t>(s[i + 1] & 0x3F) << 12) |
           (static_cast<char32_t>(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF)
        i += 4;
      else
        cp = DecodeOne(s, len, i, bad);
    } else {
      cp = DecodeOne(s, len, i, bad);
    }
    if (out) out[n] = static_cast<wchar_t>(cp);
    ++n;
  }
  return n;
}

// The bytes of an ASCII run, a block at a time: returns how many units from s[0] were copied (counted
// only when out is null). Stops before the first unit outside 0 to 0x7F.
size_t NarrowAscii(const wchar_t* s, size_t len, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  static_assert(sizeof(wchar_t) == 4, "wide units are 32 bits");
  const __m128i high = _mm_set1_epi32(~0x7F);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= len; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 4));
    // One bit per byte of the eight units: set where the unit is ASCII.
    int ascii = _mm_movemask_epi8(_mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(a, high), zero),
                                                  _mm_cmpeq_epi32(_mm_and_si128(b, high), zero)));
    if (ascii != 0xFFFF) {
      size_t end = i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(~ascii))) / 2;
      if (out)
        for (; i < end; ++i) out[i] = static_cast<char>(s[i]);
      return end;
    }
    if (out) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(_mm_packs_epi32(a, b), zero));
  }
#endif
  for (; i < len && static_cast<char32_t>(s[i]) < 0x80; ++i)
    if (out) out[i] = static_cast<char>(s[i]);
  return i;
}

// Encodes the wide units into out (at most four bytes per unit), or only counts the bytes when out is
// null.
size_t Encode(const wchar_t* s, size_t len, char* out, bool& bad) {
  size_t n = 0;
  size_t i = 0;
  while (i < len) {
    char32_t cp = static_cast<char32_t>(s[i]);
    if (cp < 0x80) {
      // Short runs (words between accented letters) one unit at a time, long ones a block at a time.
      size_t end = len - i < 8 ? len : i + 8;
      do {
        if (out) out[n] = static_cast<char>(s[i]);
        ++n;
        ++i;
      } while (i < end && static_cast<char32_t>(s[i]) < 0x80);
      if (i == end && i < len && static_cast<char32_t>(s[i]) < 0x80) {
        size_t run = NarrowAscii(s + i, len - i, out ? out + n : nullptr);
        i += run;
        n += run;
      }
      continue;
    }
    ++i;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate pair that arrived as two units (text built from UTF-16) is joined again.
      char32_t next = i < len ? static_cast<char32_t>(s[i]) : 0;
      if (cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        bad = true;
        cp = kReplacement;
      }
    } else if (cp > 0x10FFFF) {
      bad = true;
      cp = kReplacement;
    }
    if (cp < 0x800) {
      if (out) {
        out[n] = static_cast<char>(0xC0 | (cp >> 6));
        out[n + 1] = static_cast<char>(0x80 | (cp & 0x3F));
      }
      n += 2;
    } else if (cp < 0x10000) {
      if (out) {
        out[n] = static_cast<char>(0xE0 | (cp >> 12));
        out[n + 1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[n + 2] = static_cast<char>(0x80 | (cp & 0x3F));
      }
      n += 3;
    } else {
      if (out) {
        out[n] = static_cast<char>(0xF0 | (cp >> 18));
        out[n + 1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[n + 2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[n + 3] = static_cast<char>(0x80 | (cp & 0x3F));
      }
      n += 4;
    }
  }
  return n;
}

// Most output units one input unit can give.
constexpr size_t kMaxWidePerByte = 1;
constexpr size_t kMaxBytesPerWide = 4;

bool IsUtf8(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_ACP || codePage == CP_OEMCP; }

// The Windows form of both conversions over one codec: a size of 0 asks for the size needed; a buffer
// with room for the worst case is written in one pass, a smaller one only after a counting pass shows
// the result fits; a strict flag refuses invalid input (whatever reached the buffer is then not a
// result), a short buffer fails.
template <size_t kMaxPerUnit, class Unit, class OutUnit, size_t (*codec)(const Unit*, size_t, OutUnit*, bool&)>
int Convert(const Unit* src, size_t len, bool strict, OutUnit* dst, int dstLen) {
  bool bad = false;
  size_t n;
  if (dstLen > 0 && static_cast<size_t>(dstLen) / kMaxPerUnit >= len) {
    n = codec(src, len, dst, bad);
  } else {
    n = codec(src, len, nullptr, bad);
    if (dstLen > 0 && n <= static_cast<size_t>(dstLen) && !(bad && strict)) codec(src, len, dst, bad);
  }
  if (bad && strict) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (dstLen > 0 && n > static_cast<size_t>(dstLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(n);
}

}  // namespace

std::wstring Utf8ToWide(const char* s, size_t len) {
  bool bad = false;
  std::wstring out(len * kMaxWidePerByte, L'\0');
  out.resize(Decode(reinterpret_cast<const unsigned char*>(s), len, out.data(), bad));
  return out;
}

std::string WideToUtf8(const wchar_t* s, size_t len) {
  bool bad = false;
  std::string out(Encode(s, len, nullptr, bad), '\0');
  Encode(s, len, out.data(), bad);
  return out;
}

}  // namespace platform

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
  if (!platform::IsUtf8(codePage) || src == nullptr || srcLen < -1 || srcLen == 0 || dstLen < 0 ||
      (dstLen > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
  return platform::Convert<platform::kMaxWidePerByte, unsigned char, wchar_t, platform::Decode>(
      reinterpret_cast<const unsigned char*>(src), len, (flags & MB_ERR_INVALID_CHARS) != 0, dst, dstLen);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen, LPCSTR,
                        LPBOOL usedDefault) {
  if (!platform::IsUtf8(codePage) || src == nullptr || srcLen < -1 || srcLen == 0 || dstLen < 0 ||
      (dstLen > 0 && dst == nullptr) || usedDefault != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = srcLen == -1 ? std::wcslen(src) + 1 : static_cast<size_t>(srcLen);
  return platform::Convert<platform::kMaxBytesPerWide, wchar_t, char, platform::Encode>(
      src, len, (flags & WC_ERR_INVALID_CHARS) != 0, dst, dstLen);
}

UINT GetACP() { return CP_UTF8; }
UINT GetOEMCP() { return CP_UTF8; }
