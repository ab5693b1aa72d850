// The process shutdown signal. SignalShutdown sets g_ShuttingDown and only then g_ShutdownEvent, so a
// worker that wakes on the event always finds the flag set. Worker loops test the flag (no lock needed)
// and wait on the event together with their own handles. Both are set once and never cleared.
#pragma once

#include <atomic>

#include "win_types.h"

// True once the process is ending.
extern std::atomic<bool> g_ShuttingDown;
// Manual-reset event, made before the entry point runs, set once the process is ending.
extern const HANDLE g_ShutdownEvent;

// Logs "Shutdown Signalled!", sets the flag, then the event. Calling it again only logs again.
void SignalShutdown();

// For tests: clears the flag and the event again.
void ResetShutdownForTests();
