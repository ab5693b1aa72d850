// Inside the Windows layer only: the entry points of the modules that are built in without loading.
#pragma once

#include "win_module.h"

namespace platform {
// A built-in module's entry point; registered by the facility that implements it.
void RegisterBuiltinProc(const char* module, const char* proc, FARPROC address);
}  // namespace platform
