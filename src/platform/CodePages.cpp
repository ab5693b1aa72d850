#include <algorithm>
#include <cstring>
#include <string>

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

void EncodeOne(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::wstring Decode(const char* s, size_t len, bool& bad) {
  std::wstring out;
  out.reserve(len);
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < len) out += static_cast<wchar_t>(DecodeOne(u, len, i, bad));
  return out;
}

std::string Encode(const wchar_t* s, size_t len, bool& bad) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    char32_t cp = static_cast<char32_t>(s[i]);
    // A surrogate pair that arrived as two units (text built from UTF-16) is joined again.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < len && static_cast<char32_t>(s[i + 1]) >= 0xDC00 &&
        static_cast<char32_t>(s[i + 1]) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
      ++i;
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      bad = true;
      cp = kReplacement;
    }
    EncodeOne(cp, out);
  }
  return out;
}

bool IsUtf8(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_ACP || codePage == CP_OEMCP; }

// The Windows ending of both conversions: a strict flag refuses invalid input, a size of 0 asks for
// the size needed, a short buffer fails.
template <class Text, class Unit>
int Deliver(const Text& out, bool bad, bool strict, Unit* dst, int dstLen) {
  if (bad && strict) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (dstLen == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(dstLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(out.begin(), out.end(), dst);
  return static_cast<int>(out.size());
}

}  // namespace

std::wstring Utf8ToWide(const char* s, size_t len) {
  bool bad = false;
  return Decode(s, len, bad);
}

std::string WideToUtf8(const wchar_t* s, size_t len) {
  bool bad = false;
  return Encode(s, len, bad);
}

}  // namespace platform

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
  if (!platform::IsUtf8(codePage) || src == nullptr || srcLen < -1 || srcLen == 0 || dstLen < 0 ||
      (dstLen > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
  bool bad = false;
  std::wstring out = platform::Decode(src, len, bad);
  return platform::Deliver(out, bad, (flags & MB_ERR_INVALID_CHARS) != 0, dst, dstLen);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen, LPCSTR,
                        LPBOOL usedDefault) {
  if (!platform::IsUtf8(codePage) || src == nullptr || srcLen < -1 || srcLen == 0 || dstLen < 0 ||
      (dstLen > 0 && dst == nullptr) || usedDefault != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = srcLen == -1 ? std::wcslen(src) + 1 : static_cast<size_t>(srcLen);
  bool bad = false;
  std::string out = platform::Encode(src, len, bad);
  return platform::Deliver(out, bad, (flags & WC_ERR_INVALID_CHARS) != 0, dst, dstLen);
}

UINT GetACP() { return CP_UTF8; }
UINT GetOEMCP() { return CP_UTF8; }
