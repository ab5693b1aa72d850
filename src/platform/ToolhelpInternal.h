// Inside the Windows layer only: what the Toolhelp snapshots know about other processes, shared with the
// thread messages that reach them.
#pragma once

#include <sys/types.h>

#include "win_types.h"

namespace platform {

// The process of a thread of another process of the calling user (its thread group); false for a thread
// of this process, of another user, or that is gone.
bool ForeignThreadProcess(DWORD threadId, pid_t& process);

}  // namespace platform
