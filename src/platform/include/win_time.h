// Stands in for the Windows time functions (SYSTEMTIME, FILETIME, local time); local time follows TZ.
#pragma once

#include "win_types.h"
