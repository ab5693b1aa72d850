// A Windows volume call that the file operations need and the Windows layer does not offer yet
// (GetDiskFreeSpaceExW). It is built here from the layer's drive table and path mapping, as the
// layer's design describes it, under a name of its own so that it never collides with the layer's
// function once it has one; the caller then moves to the layer's call and this file goes.
#pragma once

#include <cstdint>
#include <string>

#include "windows.h"

namespace tarvo::os::gaps {

// The bytes free to the caller on the volume of a folder (GetDiskFreeSpaceExW's first result): the
// drive's free= setting, else the file system's available blocks. "X:" alone means that drive's root.
// False with the last error set when the folder cannot be mapped or queried.
bool GetFreeBytesAvailable(const std::wstring& folder, uint64_t& bytes);

}  // namespace tarvo::os::gaps
