// Inside the Windows layer only: the files through which the service control manager and a service's
// dispatcher share a service's state.
#pragma once

#include <string>
#include <sys/types.h>

#include "windows.h"

namespace platform {
// <runtime>/services
std::string ServicesFolder();
// <runtime>/services/<upper-cased name><suffix>
std::string ServiceFile(const std::wstring& name, const char* suffix);
// Replaces <name>.status with the status and the process id, atomically.
bool WriteServiceState(const std::wstring& name, const SERVICE_STATUS& status, pid_t pid);
// The most event data one control carries (a device broadcast record fits many times over).
constexpr DWORD kMaxServiceEventData = 256;
// Sends one control, with the event type and data its handler receives, to the service's dispatcher
// and reads the result and status record it answers.
DWORD SendControl(const std::wstring& name, DWORD control, SERVICE_STATUS& status, DWORD eventType = 0,
                  const void* eventData = nullptr, DWORD dataSize = 0);
}  // namespace platform
