// Inside the Windows layer only: the entry points of the modules that are built in without loading.
#pragma once

#include <string>

#include "win_module.h"

namespace platform {
// A built-in module's entry point; registered by the facility that implements it.
void RegisterBuiltinProc(const char* module, const char* proc, FARPROC address);
// The path of the running executable (/proc/self/exe); empty when it cannot be read.
std::string ExecutablePath();
}  // namespace platform
