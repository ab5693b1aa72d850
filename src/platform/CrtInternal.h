// Inside the Windows layer only: the MSVC errno numbers of Linux errno values and Windows codes.
#pragma once

#include "win_crt.h"

namespace platform {
// The MSVC number of a Linux errno value, and of a Windows error code (as the CRT maps them).
int MsvcErrnoFromErrno(int err);
int MsvcErrnoFromWinError(DWORD code);
}  // namespace platform
