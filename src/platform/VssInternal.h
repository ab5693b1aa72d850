// Inside the Windows layer only: where the shadow-copy fake keeps the snapshots it took, for the path
// mapping of their device objects.
#pragma once

#include <string>

namespace platform {

// The device name that follows "\\?\GLOBALROOT\Device\" in a snapshot's device object.
inline constexpr wchar_t kShadowCopyDevicePrefix[] = L"HarddiskVolumeShadowCopy";

// The POSIX folder of a live snapshot by its device name ("HarddiskVolumeShadowCopy3"); false when the
// name is not a snapshot's or the snapshot is gone. Snapshots are shared by the processes of the
// runtime folder: the host that took one and the agent that reads from it. A snapshot that copies
// files from the drive as they are asked for gives the drive's folder as source (else source is
// empty); its folder then holds what was asked for so far.
bool ShadowCopyFolder(const std::wstring& deviceName, std::string& folder, std::string* source = nullptr);

// Brings the entry name of the drive folder relative (below source, "a/b" in on-disk names, empty for
// the root) into the folder of such a snapshot that stands for it, as it is now: a folder is made, a
// file copied (cloned where the file system shares extents), a link copied as a link; nothing below
// the source is opened through a link. An entry there already stays as it is. Missing when the drive
// has no such entry; Refused when a file could not be copied or is over the snapshot's allowance of
// copies (the log says which).
enum class ShadowCopyEntry { Brought, Missing, Refused };
ShadowCopyEntry BringIntoShadowCopy(const std::wstring& deviceName, const std::string& source,
                                    const std::string& relative, const std::string& name, const std::string& folder);

}  // namespace platform
