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

inline double TimevalMs(const timeval& t) {
  return 1000.0 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1000.0;
}

inline double ChildCpuMs() {
  rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return TimevalMs(usage.ru_utime) + TimevalMs(usage.ru_stime);
}

// What this process has spent so far (all its threads): user and system time, page faults that needed
// no disk, and the times a thread gave up the processor to wait.
struct ProcessUsage {
  double userMs = 0;
  double systemMs = 0;
  double minorFaults = 0;
  double waits = 0;

  static ProcessUsage Now() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return {TimevalMs(usage.ru_utime), TimevalMs(usage.ru_stime), static_cast<double>(usage.ru_minflt),
            static_cast<double>(usage.ru_nvcsw)};
  }
  ProcessUsage operator-(const ProcessUsage& before) const {
    return {userMs - before.userMs, systemMs - before.systemMs, minorFaults - before.minorFaults,
            waits - before.waits};
  }
};

}  // namespace bench
