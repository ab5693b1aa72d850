// Stands in for the Windows security descriptors of files (GetNamedSecurityInfoW, DACL only): owner, group and mode bits.
#pragma once

#include "win_types.h"
