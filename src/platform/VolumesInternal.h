// Inside the Windows layer only: the volume devices "\\.\X:" that CreateFileW opens.
#pragma once

#include "win_types.h"

namespace platform {
// For CreateFileW: false when the path is not a volume device "\\.\X:"; true with a device handle, or
// with INVALID_HANDLE_VALUE and ERROR_FILE_NOT_FOUND when the letter is not a mapped drive.
bool OpenVolumeDevice(LPCWSTR path, HANDLE& device);
}  // namespace platform
