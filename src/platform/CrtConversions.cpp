// The MSVC C run time's conversions: numbers read from wide text (clamped to the type, never wrapped,
// as MSVC's _wtoi family does) and the local time of a 64-bit time value.
#include <cstdint>
#include <ctime>
#include <limits>
#include <type_traits>

#include "win_crt.h"

namespace {

bool IsCrtSpace(wchar_t ch) { return ch == L' ' || (ch >= L'\t' && ch <= L'\r'); }

// The value of the text in T's range: digits are gathered as a magnitude that stops growing once it
// passes the largest magnitude T can hold, so any number of digits clamps instead of wrapping.
template <class T>
T ReadDecimal(const wchar_t* text) {
  if (!text) {
    _set_errno(_MSVC_EINVAL);
    return 0;
  }
  while (IsCrtSpace(*text)) ++text;
  bool negative = false;
  if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
  using Magnitude = std::make_unsigned_t<T>;
  const Magnitude limit = negative ? Magnitude(std::numeric_limits<T>::max()) + 1u
                                   : Magnitude(std::numeric_limits<T>::max());
  Magnitude value = 0;
  bool overflow = false;
  for (; *text >= L'0' && *text <= L'9'; ++text) {
    const Magnitude digit = static_cast<Magnitude>(*text - L'0');
    if (overflow || value > (limit - digit) / 10) {
      overflow = true;
      continue;
    }
    value = value * 10 + digit;
  }
  if (overflow) {
    _set_errno(_MSVC_ERANGE);
    return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  // limit bounds value, so the negation of a magnitude up to max + 1 stays in range.
  return negative ? static_cast<T>(Magnitude(0) - value) : static_cast<T>(value);
}

// The last second _localtime64_s accepts: 3000-12-31 23:59:59 UTC.
constexpr __time64_t kLastTime64 = 32535215999LL;

}  // namespace

int _wtoi(const wchar_t* text) { return ReadDecimal<int32_t>(text); }

LONG _wtol(const wchar_t* text) { return ReadDecimal<int32_t>(text); }

int64_t _wtoi64(const wchar_t* text) { return ReadDecimal<int64_t>(text); }

errno_t _localtime64_s(struct tm* result, const __time64_t* time) {
  if (!result) return _MSVC_EINVAL;
  if (time && *time >= 0 && *time <= kLastTime64) {
    time_t t = static_cast<time_t>(*time);
    if (localtime_r(&t, result)) return 0;
  }
  result->tm_sec = result->tm_min = result->tm_hour = result->tm_mday = result->tm_mon = result->tm_year = -1;
  result->tm_wday = result->tm_yday = result->tm_isdst = -1;
  return _MSVC_EINVAL;
}
