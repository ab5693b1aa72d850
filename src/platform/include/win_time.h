// Stands in for the Windows time functions; FILETIME is 100-ns units since 1601 (unix_ns / 100 +
// 116,444,736,000,000,000), local time follows TZ.
#pragma once

#include <ctime>

#include "win_types.h"

void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);

namespace platform {
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
// 100-ns units since 1601 from seconds and nanoseconds since 1970, and back.
int64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
FILETIME ToFileTime(int64_t value);
int64_t FromFileTime(const FILETIME& time);
}  // namespace platform
