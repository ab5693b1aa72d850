// Windows volume and shell calls that the file operations need and the Windows layer does not offer
// yet (GetVolumeInformationW's file-system name, GetDiskFreeSpaceExW, SHCreateDirectoryExW). They are
// built here from the layer's drive table and path mapping, as the layer's design describes them,
// under names of their own so that they never collide with the layer's functions once it has them;
// the callers then move to the layer's calls and this file goes.
#pragma once

#include <cstdint>
#include <string>

#include "windows.h"

namespace tarvo::os::gaps {

// The file-system name of a volume root "X:\" (GetVolumeInformationW's name buffer): the drive's fs=
// setting, else "FAT32", "exFAT" or "CDFS" for those file systems under the drive's folder and "NTFS"
// for every other local one. False with the last error set: 123 for a root not of the form "X:\", 3
// for a drive that is not mapped.
bool GetVolumeFileSystemName(const std::wstring& root, std::wstring& name);

// The bytes free to the caller on the volume of a folder (GetDiskFreeSpaceExW's first result): the
// drive's free= setting, else the file system's available blocks. "X:" alone means that drive's root.
// False with the last error set when the folder cannot be mapped or queried.
bool GetFreeBytesAvailable(const std::wstring& folder, uint64_t& bytes);

// SHCreateDirectoryExW without window or security attributes: makes the folder and every missing
// folder above it. Returns ERROR_SUCCESS, ERROR_ALREADY_EXISTS (183) when the folder exists,
// ERROR_FILE_EXISTS (80) when a file stands in the way, ERROR_BAD_PATHNAME (161) for a relative path,
// or the error of the failing CreateDirectoryW.
DWORD CreateDirectoryPath(const std::wstring& path);

}  // namespace tarvo::os::gaps
