/*
 * Owns the process-wide stop flag and its event, raised together.
 */
#include "Shutdown.h"

#include "LogFile.h"
#include "windows.h"

std::atomic<bool> g_ShuttingDown{false};
const HANDLE g_ShutdownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

void SignalShutdown() {
  if (LogLevelEnabled(3)) LogClient(L"XXX").Info(L"Shutdown Signalled!");
  g_ShuttingDown = true;
  SetEvent(g_ShutdownEvent);
}

void ResetShutdownForTests() {
  // Event first, so it is never set while the flag is clear.
  ResetEvent(g_ShutdownEvent);
  g_ShuttingDown = false;
}
