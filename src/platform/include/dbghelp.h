// Stands in for the crash-dump API: SetUnhandledExceptionFilter from fault signals, MiniDumpWriteDump writing a text crash report (never memory contents).
#pragma once

#include "win_types.h"
