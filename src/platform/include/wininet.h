// Stands in for the Windows SDK's WinINet header: includes the layer's HTTP client facility.
#pragma once

#include "windows.h"
#include "win_internet.h"
