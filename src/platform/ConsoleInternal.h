// Inside the Windows layer only: the console's devices as the C run time opens them.
#pragma once

#include "win_console.h"

namespace platform {
// Opens "CONOUT$" or "CONIN$" (any case) for the CRT: a descriptor on /dev/tty when the process has one,
// else a duplicate of stdout or stdin; -1 with errno for other names (ENOENT) or failures.
int OpenConsoleDevice(const wchar_t* name, bool write);
// Whether the name is "CONOUT$" or "CONIN$" (any case).
bool IsConsoleDeviceName(const wchar_t* name);
}  // namespace platform
