// The C run time's conversions: _wtoi and its kin read as MSVC reads (a value beyond the type clamps to
// its maximum or minimum and records ERANGE), and _localtime64_s with its accepted range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "win_crt.h"

namespace {

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

// The 32-bit expectation for errno is not stored: the loop derives it from as32 and as64 being
// different. The 64-bit one needs its own flag, since kMax64 is the right result both for
// 9223372036854775807, which fits, and for 9223372036854775808, which is clamped.
struct NumberCase {
  const wchar_t* text;
  int32_t as32;  // _wtoi, _wtol, _ttoi
  int64_t as64;  // _wtoi64
  bool clamped64 = false;
};

// Starts from -1 so that a _get_errno that stores nothing cannot pass for "no error", which is 0.
int MsvcErrno() {
  int value = -1;
  _get_errno(&value);
  return value;
}

TEST(CrtNumbers, ReadDecimalTextAndClampBeyondTheType) {
  const NumberCase cases[] = {
      {L"42", 42, 42},
      {L" \t\r\n\v\f-17xyz", -17, -17},
      {L"+8", 8, 8},
      {L"12 34", 12, 12},
      {L"000000000000000000000000042", 42, 42},
      {L"", 0, 0},
      {L"abc", 0, 0},
      {L"- 5", 0, 0},
      {L"0x1A", 0, 0},
      {L"-0", 0, 0},
      {L"2147483647", kMax32, 2147483647LL},
      {L"2147483648", kMax32, 2147483648LL},
      {L"-2147483648", kMin32, -2147483648LL},
      {L"-2147483649", kMin32, -2147483649LL},
      // Wrapping would read these as 0 and 1073741824.
      {L"4294967296", kMax32, 4294967296LL},
      {L"5368709120", kMax32, 5368709120LL},
      {L"9223372036854775807", kMax32, kMax64},
      {L"9223372036854775808", kMax32, kMax64, true},
      {L"-9223372036854775808", kMin32, kMin64},
      {L"-99999999999999999999999999", kMin32, kMin64, true},
      {L"18446744073709551617", kMax32, kMax64, true},
  };
  for (const NumberCase& c : cases) {
    const std::string shown(c.text, c.text + wcslen(c.text));
    // L"2147483648" has as32 2147483647 and as64 2147483648, so ERANGE is expected; L"2147483647"
    // has both equal, so 0 is.
    const bool beyond32 = c.as64 != c.as32;
    _set_errno(0);
    EXPECT_EQ(_wtoi(c.text), c.as32) << shown;
    EXPECT_EQ(MsvcErrno(), beyond32 ? _MSVC_ERANGE : 0) << shown;
    EXPECT_EQ(_wtol(c.text), c.as32) << shown;
    EXPECT_EQ(_ttoi(c.text), c.as32) << shown;
    // The three 32-bit reads above may have left ERANGE for text that still fits 64 bits, such as
    // L"4294967296".
    _set_errno(0);
    EXPECT_EQ(_wtoi64(c.text), c.as64) << shown;
    EXPECT_EQ(MsvcErrno(), c.clamped64 ? _MSVC_ERANGE : 0) << shown;
  }
  _set_errno(0);
  EXPECT_EQ(_wtoi(nullptr), 0);
  EXPECT_EQ(MsvcErrno(), _MSVC_EINVAL);
}

// The time zone is state of the whole process, so it is put back after each test; an empty m_saved
// means TZ was not set and has to be removed again, not set to an empty text.
class LocalTime64 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) m_saved = tz;
    // POSIX counts the offset westward, so CET-1 is one hour ahead of UTC; without a summer time
    // rule the expected hours hold all year.
    setenv("TZ", "CET-1", 1);
    tzset();
  }
  void TearDown() override {
    if (m_saved) setenv("TZ", m_saved->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static std::string Shown(const struct tm& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return text;
  }
  std::optional<std::string> m_saved;
};

TEST_F(LocalTime64, ServesTheYears1970To3000InTheLocalZone) {
  struct tm parts {};
  __time64_t t = 0;
  EXPECT_EQ(_localtime64_s(&parts, &t), 0);
  EXPECT_EQ(Shown(parts), "1970-1-1 1:0:0");
  // The limit applies to the UTC time: this last accepted second already falls in the year 3001
  // locally.
  t = 32535215999LL;  // 3000-12-31 23:59:59 UTC
  EXPECT_EQ(_localtime64_s(&parts, &t), 0);
  EXPECT_EQ(Shown(parts), "3001-1-1 0:59:59");
  for (__time64_t outside : {__time64_t(-1), __time64_t(32535215999LL + 1)}) {
    // Zeroed first, so the -1 in each field must come from the refused call. Shown then prints -1
    // + 1900 = 1899 for the year and -1 + 1 = 0 for the month.
    parts = {};
    EXPECT_EQ(_localtime64_s(&parts, &outside), _MSVC_EINVAL) << outside;
    EXPECT_EQ(Shown(parts), "1899-0--1 -1:-1:-1") << outside;
    EXPECT_EQ(parts.tm_isdst, -1);
  }
  EXPECT_EQ(_localtime64_s(&parts, nullptr), _MSVC_EINVAL);
  EXPECT_EQ(_localtime64_s(nullptr, &t), _MSVC_EINVAL);
}

}  // namespace
