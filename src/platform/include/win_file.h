// Stands in for the Windows file functions (CreateFileW, ReadFile, FindFirstFileW, MoveFileExW ...) over POSIX; attributes Linux lacks live in an xattr.
#pragma once

#include "win_types.h"
