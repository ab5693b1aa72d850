// Stands in for Windows threads, thread ids, Sleep, tick counts and the performance counter; pthreads and CLOCK_MONOTONIC underneath.
#pragma once

#include "win_types.h"
