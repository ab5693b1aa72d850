// CPU times of the benchmarks, in milliseconds: of a clock of this process (CLOCK_PROCESS_CPUTIME_ID for
// all its threads, CLOCK_THREAD_CPUTIME_ID for the calling one) and of the child processes that ended
// and were waited for (user and system time, as a reference command such as cp or find spends it).
#pragma once

#include <sys/resource.h>
#include <time.h>

namespace bench {

inline double CpuMs(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return 1000.0 * static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e6;
}

inline double ChildCpuMs() {
  rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) {
    return 1000.0 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace bench
