// Maps Windows paths onto POSIX: drive roots from TARVO_DRIVE_<L>, "\\" to "/", \\?\ prefixes, case-insensitive lookup of names not found exactly.
#pragma once

#include "win_types.h"
