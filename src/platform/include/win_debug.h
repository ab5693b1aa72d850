// Stands in for OutputDebugString: the debugger output goes to stderr only when TARVO_DEBUG_OUTPUT=1
// (read again after platform::ReloadSettings).
#pragma once

#include "win_types.h"

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
