// Inside the Windows layer only: where the shadow-copy fake keeps the snapshots it took, for the path
// mapping of their device objects.
#pragma once

#include <string>

namespace platform {

// The device name that follows "\\?\GLOBALROOT\Device\" in a snapshot's device object.
inline constexpr wchar_t kShadowCopyDevicePrefix[] = L"HarddiskVolumeShadowCopy";

// The POSIX folder of a live snapshot by its device name ("HarddiskVolumeShadowCopy3"); false when the
// name is not a snapshot's or the snapshot is gone. Snapshots are shared by the processes of the
// runtime folder: the host that took one and the agent that reads from it.
bool ShadowCopyFolder(const std::wstring& deviceName, std::string& folder);

}  // namespace platform
