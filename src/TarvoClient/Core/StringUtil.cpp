#include "StringUtil.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <type_traits>

#include "Check.h"
#include "win_crt.h"
#include "windows.h"

namespace {

// A long result that fills less than half the buffer it was converted into gives the rest back, so it
// does not hold up to four times its size; short texts keep their buffer (the copy would cost more).
template <class Text>
void GiveBackSlack(Text& result) {
  constexpr size_t kMaxSlackBytes = 65536;
  size_t slack = result.capacity() - result.size();
  if (slack > result.size() && slack * sizeof(result[0]) > kMaxSlackBytes) result.shrink_to_fit();
}

// The conversions proper, without the argument checks (a failed check logs, and the log sink converts
// through these). Both keep the last error; a length beyond what the platform call takes gives an
// empty result.
// Text that is all ASCII is its own UTF-8 (and UTF-8 that is all ASCII its own UTF-16): most texts
// converted (paths, log lines, protocol words) are, and copying them costs a fraction of the general
// conversion.
template <class To, class From>
bool CopyIfAscii(const From* text, size_t units, To& result) {
  for (size_t i = 0; i < units; ++i)
    if (static_cast<std::make_unsigned_t<From>>(text[i]) >= 0x80) return false;
  result.resize(units);
  for (size_t i = 0; i < units; ++i) result[i] = static_cast<typename To::value_type>(text[i]);
  return true;
}

std::string NarrowOf(const wchar_t* text, size_t units, UINT codePage) {
  std::string result;
  if (units == 0 || units > static_cast<size_t>(INT_MAX)) return result;
  if (codePage == CP_UTF8 && CopyIfAscii(text, units, result)) return result;
  platform::ScopedLastError keep;
  // A unit gives at most four bytes: a buffer of that size is filled in one pass.
  constexpr size_t kMaxBytesPerUnit = 4;
  int room = units <= static_cast<size_t>(INT_MAX) / kMaxBytesPerUnit ? static_cast<int>(units * kMaxBytesPerUnit)
                                                                       : INT_MAX;
  result.resize(static_cast<size_t>(room));
  int written = WideCharToMultiByte(codePage, 0, text, static_cast<int>(units), result.data(), room, nullptr, nullptr);
  result.resize(written > 0 ? static_cast<size_t>(written) : 0);
  GiveBackSlack(result);
  return result;
}

std::wstring WideOf(const char* text, size_t bytes, UINT codePage) {
  std::wstring result;
  if (bytes == 0 || bytes > static_cast<size_t>(INT_MAX)) return result;
  if (codePage == CP_UTF8 && CopyIfAscii(text, bytes, result)) return result;
  platform::ScopedLastError keep;
  // A byte gives at most one unit: a buffer of the input's length is filled in one pass.
  result.resize(bytes);
  int written = MultiByteToWideChar(codePage, 0, text, static_cast<int>(bytes), result.data(), static_cast<int>(bytes));
  result.resize(written > 0 ? static_cast<size_t>(written) : 0);
  GiveBackSlack(result);
  return result;
}

}  // namespace

std::string WideToMultiByte(const wchar_t* pStr, int len, UINT codePage) {
  Check(pStr != NULL, "pStr != NULL", 465, "StringUtil");
  Check(len >= 0 || len == -1, "len >= 0 || len == -1", 466, "StringUtil");
  if (pStr == NULL || len < -1) return std::string();
  return NarrowOf(pStr, len == -1 ? std::wcslen(pStr) : static_cast<size_t>(len), codePage);
}

std::wstring MultiByteToWString(const char* pStr, int len, UINT codePage) {
  Check(pStr != NULL, "pStr != NULL", 433, "StringUtil");
  Check(len >= 0 || len == -1, "len >= 0 || len == -1", 434, "StringUtil");
  if (pStr == NULL || len < -1) return std::wstring();
  return WideOf(pStr, len == -1 ? std::strlen(pStr) : static_cast<size_t>(len), codePage);
}

std::string _W2S(const wchar_t* text, size_t length) {
  if (text == NULL) return std::string();
  const wchar_t* nul = std::wmemchr(text, L'\0', length);
  return NarrowOf(text, nul ? static_cast<size_t>(nul - text) : length, CP_UTF8);
}

void AppendW2S(std::string& out, const wchar_t* text, size_t length) {
  if (text == NULL) return;
  const wchar_t* nul = std::wmemchr(text, L'\0', length);
  const size_t units = nul ? static_cast<size_t>(nul - text) : length;
  // Every log line comes through here, mostly ASCII: the units are looked at and copied eight at a
  // time, which the compiler makes vector instructions of, and any other text is converted whole.
  using Unit = std::make_unsigned_t<wchar_t>;
  constexpr size_t kBlock = 8;
  const size_t at = out.size();
  out.resize(at + units);
  char* to = out.data() + at;
  size_t i = 0;
  for (; i + kBlock <= units; i += kBlock) {
    Unit high = 0;
    for (size_t k = 0; k < kBlock; ++k) high |= static_cast<Unit>(text[i + k]);
    if (high >= 0x80) break;
    for (size_t k = 0; k < kBlock; ++k) to[i + k] = static_cast<char>(text[i + k]);
  }
  for (; i < units; ++i) {
    if (static_cast<Unit>(text[i]) >= 0x80) break;
    to[i] = static_cast<char>(text[i]);
  }
  if (i < units) {
    out.resize(at);
    out += NarrowOf(text, units, CP_UTF8);
  }
}

std::wstring _S2W(const char* text, size_t length) {
  if (text == NULL) return std::wstring();
  const void* nul = std::memchr(text, '\0', length);
  return WideOf(text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length, CP_UTF8);
}

std::string _W2S(const std::wstring& text) { return _W2S(text.data(), text.size()); }

std::wstring _S2W(const std::string& text) { return _S2W(text.data(), text.size()); }

namespace {

template <class S>
size_t SplitAny(const S& text, const S& separators, std::list<S>& pieces) {
  size_t start = 0;
  for (;;) {
    size_t at = text.find_first_of(separators, start);
    if (at == S::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return pieces.size();
}

}  // namespace

size_t SplitString(const std::wstring& text, const std::wstring& separators, std::list<std::wstring>& pieces) {
  return SplitAny(text, separators, pieces);
}

size_t SplitString(const std::string& text, const std::string& separators, std::list<std::string>& pieces) {
  return SplitAny(text, separators, pieces);
}

std::wstring DoubleToWString(double value) {
  // snprintf in the "C" numeric locale: the process never changes LC_NUMERIC.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.5f", value);
  return std::wstring(buffer, buffer + std::strlen(buffer));
}

// ---------------------------------------------------------------------------------------------------
// UTF-16 forms

std::u16string ToUtf16(const std::wstring& text) {
  std::u16string units;
  units.reserve(text.size());
  for (wchar_t ch : text) {
    uint32_t cp = static_cast<uint32_t>(ch);
    if (cp > 0xFFFF && cp <= 0x10FFFF) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else if (cp > 0x10FFFF) {
      units.push_back(u'\uFFFD');
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  return units;
}

std::wstring FromUtf16(const std::u16string& units) {
  std::wstring text;
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      uint32_t cp = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      text.push_back(static_cast<wchar_t>(cp));
      ++i;
    } else {
      text.push_back(static_cast<wchar_t>(u));
    }
  }
  return text;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                      static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring MakeLower(std::wstring text) {
  for (wchar_t& c : text)
    if (static_cast<uint32_t>(c) <= 0xFF) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

std::wstring MakeUpper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::wstring InQuotes(const std::wstring& text) { return L"\"" + text + L"\""; }

int CompareUtf16(const std::wstring& a, const std::wstring& b) {
  // Equal leading characters have equal UTF-16 forms, so only the first difference matters; below
  // U+D800 code points order as their units do, above it the rest is compared in UTF-16 form.
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) {
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
  }
  uint32_t x = static_cast<uint32_t>(a[i]);
  uint32_t y = static_cast<uint32_t>(b[i]);
  if (x < 0xD800 && y < 0xD800) return x < y ? -1 : 1;
  std::u16string ua = ToUtf16(a.substr(i));
  std::u16string ub = ToUtf16(b.substr(i));
  int order = ua.compare(ub);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------------
// Conversions, numbers, times and sizes

int GetMultiByteLength(const wchar_t* text, UINT codePage) {
  if (text == NULL) return -1;
  size_t units = std::wcslen(text);
  if (units == 0) return 0;
  platform::ScopedLastError keep;
  int needed = WideCharToMultiByte(codePage, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
  return needed > 0 ? needed : -1;
}

std::wstring BoolToWString(bool value) { return value ? L"true" : L"false"; }

std::wstring BoolToWString(BOOL value) { return value != 0 ? L"true" : L"false"; }

std::string BoolToString(bool value) { return value ? "true" : "false"; }

namespace {

// Digits of the magnitude in the radix, with a minus sign when negative is set.
std::string Digits(uint64_t magnitude, bool negative, int radix) {
  if (radix < 2 || radix > 36) return std::string();
  char buffer[72];
  int at = sizeof buffer;
  do {
    int digit = static_cast<int>(magnitude % static_cast<uint64_t>(radix));
    buffer[--at] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    magnitude /= static_cast<uint64_t>(radix);
  } while (magnitude != 0);
  if (negative) buffer[--at] = '-';
  return std::string(buffer + at, buffer + sizeof buffer);
}

std::string Signed32(int32_t value, int radix) {
  if (radix == 10 && value < 0) return Digits(0 - static_cast<uint64_t>(static_cast<int64_t>(value)), true, radix);
  return Digits(static_cast<uint32_t>(value), false, radix);
}

std::string Signed64(int64_t value, int radix) {
  if (radix == 10 && value < 0) return Digits(0 - static_cast<uint64_t>(value), true, radix);
  return Digits(static_cast<uint64_t>(value), false, radix);
}

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

std::wstring IntToWString(int32_t value, int radix) { return Widen(Signed32(value, radix)); }

std::string IntToString(int32_t value, int radix) { return Signed32(value, radix); }

std::wstring LongToWString(LONG value, int radix) { return Widen(Signed32(value, radix)); }

std::wstring Int64ToWString(int64_t value, int radix) { return Widen(Signed64(value, radix)); }

std::string Int64ToString(int64_t value, int radix) { return Signed64(value, radix); }

std::wstring Int64ToDecimalWString(int64_t value) { return Int64ToWString(value, 10); }

std::wstring UIntToWString(uint32_t value, int radix) { return Widen(Digits(value, false, radix)); }

std::wstring UInt64ToWString(uint64_t value, int radix) { return Widen(Digits(value, false, radix)); }

std::wstring ToHexWString(uint32_t value) { return L"0x" + Widen(Digits(value, false, 16)); }

std::wstring TimeToWString(int64_t seconds, bool numeric) {
  char buffer[64];
  if (numeric) {
    std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(static_cast<uint32_t>(seconds)));
    return Widen(buffer);
  }
  // The local-time conversion serves 1970-01-01 00:00:00 through 3000-12-31 23:59:59 UTC; outside that
  // it sets every field to -1, and the text shows them so.
  struct tm parts {};
  const __time64_t t = seconds;
  _localtime64_s(&parts, &t);
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return Widen(buffer);
}

namespace {

// value in the unit with the given decimals, or as a whole number when the decimals are all zero.
std::wstring ScaledSize(double value, int decimals, const std::wstring& unit) {
  char withDecimals[64];
  char whole[64];
  std::snprintf(withDecimals, sizeof withDecimals, "%.*f", decimals, value);
  std::snprintf(whole, sizeof whole, "%.0f.%.*d", value, decimals, 0);
  if (std::strcmp(withDecimals, whole) == 0) std::snprintf(withDecimals, sizeof withDecimals, "%.0f", value);
  return Widen(withDecimals) + unit;
}

}  // namespace

std::wstring FormatByteSize(int64_t bytes, const std::wstring& bytesUnit, const std::wstring& kbUnit,
                            const std::wstring& mbUnit, const std::wstring& gbUnit) {
  constexpr int64_t kKB = 1024;
  constexpr int64_t kMB = 1024 * kKB;
  constexpr int64_t kGB = 1024 * kMB;
  if (bytes >= kGB) return ScaledSize(static_cast<double>(bytes) / static_cast<double>(kGB), 2, gbUnit);
  if (bytes >= kMB) return ScaledSize(static_cast<double>(bytes) / static_cast<double>(kMB), 1, mbUnit);
  if (bytes >= kKB) return ScaledSize(static_cast<double>(bytes) / static_cast<double>(kKB), 1, kbUnit);
  return Int64ToWString(bytes, 10) + bytesUnit;
}

// ---------------------------------------------------------------------------------------------------
// XML escapes

namespace {

template <class S>
S XmlEscapeAny(const S& text) {
  using Ch = typename S::value_type;
  const Ch markup[] = {Ch('&'), Ch('<'), Ch('>'), Ch(0)};
  if (text.find_first_of(markup) == S::npos) return text;
  S out;
  out.reserve(text.size() + 16);
  for (Ch ch : text) {
    if (ch == Ch('&')) {
      out.append({Ch('&'), Ch('a'), Ch('m'), Ch('p'), Ch(';')});
    } else if (ch == Ch('<')) {
      out.append({Ch('&'), Ch('l'), Ch('t'), Ch(';')});
    } else if (ch == Ch('>')) {
      out.append({Ch('&'), Ch('g'), Ch('t'), Ch(';')});
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

bool IsSpecialUnit(char16_t u) {
  if (u == 0x25 || u == 0x22) return true;
  if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) return true;
  if (u == 0xFFFF || u == 0xFFFE || u == 0xFEFF) return true;
  return u >= 0xD7FF && u <= 0xDFFF;
}

bool IsScanfSpace(char16_t u) { return u == ' ' || (u >= 0x09 && u <= 0x0D); }

int HexValue(char16_t u) {
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// The units read the way a scanf "%X" conversion reads them: blanks, an optional sign, an optional
// "0x", then hexadecimal digits up to the first other unit; no digits read as 0.
uint32_t ScanHex(const char16_t* p, const char16_t* end) {
  while (p < end && IsScanfSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexValue(p[2]) >= 0) p += 2;
  uint32_t value = 0;
  for (; p < end && HexValue(*p) >= 0; ++p) value = value * 16 + static_cast<uint32_t>(HexValue(*p));
  return negative ? 0u - value : value;
}

}  // namespace

std::wstring XmlEscape(const std::wstring& text) {
  platform::ScopedLastError keep;
  return XmlEscapeAny(text);
}

std::string XmlEscape(const std::string& text) {
  platform::ScopedLastError keep;
  return XmlEscapeAny(text);
}

void AppendSpecialCharEscape(std::string& out, char16_t unit) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[4];
  int count = 0;
  unsigned value = unit;
  do {
    digits[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out += '%';
  while (count > 0) out += digits[--count];
  out += ';';
}

std::wstring EscapeSpecialChars(const std::wstring& text) {
  // Text of Basic Multilingual Plane characters that are no surrogates is its own UTF-16 form: it is
  // escaped character by character. Anything else goes through UTF-16, where pairs split and join.
  bool plain = true;
  for (wchar_t c : text) {
    const uint32_t ch = static_cast<uint32_t>(c);
    if (ch >= 0xD800 && (ch <= 0xDFFF || ch > 0xFFFF)) {
      plain = false;
      break;
    }
  }
  std::string escape;
  if (plain) {
    std::wstring out;
    out.reserve(text.size() + 8);
    for (wchar_t c : text) {
      if (IsSpecialUnit(static_cast<char16_t>(c))) {
        escape.clear();
        AppendSpecialCharEscape(escape, static_cast<char16_t>(c));
        out.append(escape.begin(), escape.end());
      } else {
        out.push_back(c);
      }
    }
    return out;
  }
  platform::ScopedLastError keep;
  std::u16string units = ToUtf16(text);
  std::u16string out;
  out.reserve(units.size());
  for (char16_t u : units) {
    if (IsSpecialUnit(u)) {
      escape.clear();
      AppendSpecialCharEscape(escape, u);
      out.append(escape.begin(), escape.end());
    } else {
      out.push_back(u);
    }
  }
  std::wstring result = FromUtf16(out);
  return result;
}

size_t FindSpecialChar(const wchar_t* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint32_t ch = static_cast<uint32_t>(text[i]);
    // Nearly every character lies between the control codes and U+D7FF, where only two are escaped.
    if (ch >= 0x20 && ch < 0xD7FF) {
      if (ch == 0x25 || ch == 0x22) return i;
    } else if (ch > 0xFFFF || IsSpecialUnit(static_cast<char16_t>(ch))) {
      return i;
    }
  }
  return length;
}

std::wstring UnescapeSpecialChars(const std::wstring& text) {
  platform::ScopedLastError keep;
  std::u16string units = ToUtf16(text);
  std::u16string out;
  out.reserve(units.size());
  size_t at = 0;
  for (;;) {
    size_t percent = units.find(u'%', at);
    if (percent == std::u16string::npos) {
      out.append(units, at, std::u16string::npos);
      break;
    }
    out.append(units, at, percent - at);
    size_t semicolon = units.find(u';', percent);
    // A malformed escape ends the text: what follows it is dropped.
    if (semicolon == std::u16string::npos || semicolon == percent + 1) break;
    uint32_t value = ScanHex(units.data() + percent + 1, units.data() + semicolon);
    if (value != 0) out.push_back(static_cast<char16_t>(value & 0xFFFF));
    at = semicolon + 1;
  }
  std::wstring result = FromUtf16(out);
  return result;
}

// ---------------------------------------------------------------------------------------------------
// Splitting

std::wstring TrimWhiteSpace(const std::wstring& text) {
  size_t first = 0;
  while (first < text.size() && IsWhiteSpace(text[first])) ++first;
  size_t last = text.size();
  while (last > first && IsWhiteSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

size_t SplitStringToVector(const std::wstring& text, const std::wstring& separators,
                           std::vector<std::wstring>& pieces) {
  if (text.find_first_of(separators) == std::wstring::npos) return pieces.size();
  std::list<std::wstring> list;
  SplitString(text, separators, list);
  pieces.insert(pieces.end(), list.begin(), list.end());
  return pieces.size();
}

namespace {

template <class S>
bool SplitAtFirstAny(const S& text, const S& separators, S& left, S& right) {
  size_t at = text.find_first_of(separators);
  if (at == S::npos) return false;
  left = text.substr(0, at);
  right = text.substr(at + 1);
  return true;
}

}  // namespace

bool SplitAtFirst(const std::string& text, const std::string& separators, std::string& left, std::string& right) {
  return SplitAtFirstAny(text, separators, left, right);
}

bool SplitAtFirst(const std::wstring& text, const std::wstring& separators, std::wstring& left,
                  std::wstring& right) {
  return SplitAtFirstAny(text, separators, left, right);
}

// ---------------------------------------------------------------------------------------------------
// Placeholders

CPlaceholderMap::CPlaceholderMap(const std::map<std::wstring, std::wstring>& values)
    : m_values(values.begin(), values.end()) {}

std::wstring CPlaceholderMap::Expand(const std::wstring& text) const {
  std::wstring result(text.c_str());
  for (const auto& [name, value] : m_values) {
    const std::wstring pattern = L"%" + name + L"%";
    size_t at = result.find(pattern);
    if (at == std::wstring::npos) continue;
    std::wstring replaced;
    size_t from = 0;
    for (; at != std::wstring::npos; at = result.find(pattern, from)) {
      replaced.append(result, from, at - from);
      replaced.append(value);
      from = at + pattern.size();
    }
    replaced.append(result, from, std::wstring::npos);
    result.swap(replaced);
  }
  return result;
}
