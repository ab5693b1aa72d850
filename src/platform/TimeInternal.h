// Inside the Windows layer only: FILETIME values from POSIX times and back.
#pragma once

#include <cstdint>

#include "win_types.h"

namespace platform {
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
// 100-ns units since 1601 from seconds and nanoseconds since 1970, and back.
int64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
FILETIME ToFileTime(int64_t value);
int64_t FromFileTime(const FILETIME& time);
}  // namespace platform
