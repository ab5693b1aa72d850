// Stands in for the system's power and device notifications (WM_POWERBROADCAST, WM_DEVICECHANGE and
// the service controls 13 and 11): the layer's own event source hands them to the process's service
// control handler, one at a time with the manager's controls. In a service process the login manager's
// PrepareForSleep signal on the system bus raises the suspend (4) and the resume from suspend (7), and
// SIGUSR1 raises the automatic resume (18). The same signal reaches every window of a process with
// windows (those of CreateWindowExW, from the first one on) as WM_POWERBROADCAST with 4 or 7, and the
// drives whose folders are mounted or unmounted reach them as WM_DEVICECHANGE (DBT_DEVICEARRIVAL or
// DBT_DEVICEREMOVECOMPLETE) with lParam pointing to a volume record that stays valid for the process's
// life.
#pragma once

#include <string>

#include "win_types.h"

// Power events: suspend, and the resumes from a critical suspend, from suspend and automatic.
constexpr DWORD PBT_APMSUSPEND = 4;
constexpr DWORD PBT_APMRESUMECRITICAL = 6;
constexpr DWORD PBT_APMRESUMESUSPEND = 7;
constexpr DWORD PBT_APMRESUMEAUTOMATIC = 18;

namespace platform::events {

// The power event reaches the handler of this process's service (nothing without one).
void RaisePower(DWORD eventType);
// A volume broadcast (bit i of the mask: drive "A" + i) arrives or is removed at the handler of this
// process's service, as device event DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE.
void RaiseVolumeArrival(DWORD unitMask);
void RaiseVolumeRemoval(DWORD unitMask);

}  // namespace platform::events

namespace platform::test {

// Sends a control with its event type and data (at most 256 bytes) to the running service of the name,
// as the system does for power and device events; the handler's result, or the error that kept the
// control from it (1061 when the service does not listen).
DWORD RaiseServiceEvent(const std::wstring& serviceName, DWORD control, DWORD eventType, const void* eventData,
                        DWORD dataSize);

}  // namespace platform::test
