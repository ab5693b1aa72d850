// Stands in for the Windows SDK's WinHTTP header: includes the layer's automatic proxy lookup.
#pragma once

#include "windows.h"
#include "win_autoproxy.h"
