// Stands in for Windows events, mutexes, semaphores, critical sections, interlocked operations and waits; objects are std::mutex + condition_variable behind handles.
#pragma once

#include "win_types.h"
