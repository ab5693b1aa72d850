/*
 * Converts between FILETIME, POSIX time and calendar fields, and reads the current time in these
 * forms. The conversions pass through one signed 64-bit count of 100-ns units since 1601, which is
 * shifted by the epoch constant to reach POSIX seconds. The C library turns seconds into calendar
 * fields, while the way back uses the day arithmetic here and so does not depend on the time zone.
 * Local file times are the same count moved by the zone's offset.
 */
#include <ctime>

#include "TimeInternal.h"
#include "win_error.h"
#include "win_time.h"

namespace platform {

// Nanoseconds below a full 100 are dropped: 1 second and 250 ns give 10000002 units plus the
// epoch.
int64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  return seconds * 10000000LL + nanoseconds / 100 + kFileTimeUnixEpoch;
}

FILETIME ToFileTime(int64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
  return ft;
}

int64_t FromFileTime(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

namespace {

SYSTEMTIME FromTm(const std::tm& tm, int milliseconds) {
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  st.wMilliseconds = static_cast<WORD>(milliseconds);
  return st;
}

// Splits 100-ns units since 1601 into seconds since 1970 and the 100-ns remainder (floor division, so
// times before 1970 work).
void SplitFileTime(int64_t value, int64_t& seconds, int64_t& remainder) {
  int64_t sinceUnix = value - kFileTimeUnixEpoch;
  seconds = sinceUnix / 10000000LL;
  remainder = sinceUnix % 10000000LL;
  // C++ division rounds toward zero, so one unit before 1970 first gives 0 seconds and remainder
  // -1. This turns it into second -1 and remainder 9999999.
  if (remainder < 0) {
    remainder += 10000000LL;
    --seconds;
  }
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here. For 1970-01-01 the year is 1969, era 4, yoe 369, doy 306 and doe
  // 135080. 4 * 146097 + 135080 - 719468 is 0, as it must be.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The local time zone's offset from UTC at a FILETIME, in 100-ns units (per TZ).
int64_t UtcOffsetAt(int64_t value) {
  int64_t seconds, remainder;
  SplitFileTime(value, seconds, remainder);
  time_t t = static_cast<time_t>(seconds);
  std::tm tm;
  localtime_r(&t, &tm);
  // tm_gmtoff is in seconds and includes daylight saving time at that moment. One hour east of UTC
  // gives 36000000000.
  return static_cast<int64_t>(tm.tm_gmtoff) * 10000000LL;
}

}  // namespace
}  // namespace platform

using namespace platform;

void GetLocalTime(LPSYSTEMTIME time) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm;
  localtime_r(&ts.tv_sec, &tm);
  *time = FromTm(tm, static_cast<int>(ts.tv_nsec / 1000000));
}

void GetSystemTime(LPSYSTEMTIME time) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  *time = FromTm(tm, static_cast<int>(ts.tv_nsec / 1000000));
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *time = ToFileTime(FileTimeFromUnix(ts.tv_sec, ts.tv_nsec));
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  int64_t value = FromFileTime(*fileTime);
  // A FILETIME with its top bit set turns negative here and is refused.
  if (value < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t seconds, remainder;
  // The remainder is in 100-ns units, so dividing it by 10000 gives milliseconds from 0 to 999.
  SplitFileTime(value, seconds, remainder);
  time_t t = static_cast<time_t>(seconds);
  std::tm tm;
  if (!gmtime_r(&t, &tm)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *systemTime = FromTm(tm, static_cast<int>(remainder / 10000));
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME fileTime) {
  // wDayOfWeek is neither checked nor used, because the date alone fixes the result.
  if (st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999 || st->wYear < 1601) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  int64_t seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
  *fileTime = ToFileTime(FileTimeFromUnix(seconds, static_cast<int64_t>(st->wMilliseconds) * 1000000));
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  int64_t value = FromFileTime(*fileTime);
  *localFileTime = ToFileTime(value + UtcOffsetAt(value));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
  int64_t value = FromFileTime(*localFileTime);
  *fileTime = ToFileTime(value - UtcOffsetAt(value));
  return TRUE;
}
